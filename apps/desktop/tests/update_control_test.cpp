/*
 * Drives the update control through its whole cycle: a background check offers a release, a click
 * starts an installation, and its outcome leads to a message or to a restart and quit.
 * Installations and checks are scripted coroutines on a separate runtime, while the control lives
 * on the test platform, whose clock the tests move by hand. Tests therefore use `run_until` where
 * an answer must cross from that runtime, and `run_until_idle` where the work is local.
 * `ControlFixture` records restarts and notifications; the last tests draw the control inside a
 * title bar.
 */
#include "veska/desktop/update_control.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::startup_update {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace update_control_test {

using updates::UpdateOutcome;
using updates::UpdateRelease;

UpdateRelease release(std::string version) {
  UpdateRelease out;
  out.version = std::move(version);
  return out;
}

// Owns an app with one control and records what the control does. The callbacks capture `this`, so
// a fixture must stay where it was built. `observer` is declared last and so is released before
// the control and the app.
struct ControlFixture {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::vector<launcher::NativeArguments> restarts;
  bool restart_fails = false;
  int notifications = 0;
  quirn::Entity<UpdateControl> control;
  quirn::Subscription observer;

  explicit ControlFixture(UpdateControl initial) {
    // Two arguments, so that the restart test can tell which are passed on: `--autostart` is
    // dropped and `--x` stays.
    initial.layout.forwarded_args = {launcher::native_text("--autostart"), launcher::native_text("--x")};
    initial.restart = [this](const updates::InstalledLayout& layout) -> std::expected<void, std::error_code> {
      // Recorded before the failure is decided, so a failed restart counts as an attempt too.
      restarts.push_back(layout.forwarded_args);
      if (restart_fails) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
      return {};
    };
    control = app->insert_entity(std::move(initial));
    // Observes after the insertion, so the count covers changes made by the test and not the
    // initial state.
    observer = app->observe(control, [this](const quirn::Entity<UpdateControl>&, quirn::App&) { ++notifications; });
  }
  template <typename F>
  void update(F&& fn) {
    app->update_entity(control, std::forward<F>(fn));
    // Drains the queue, so that notifications are counted before the caller checks them.
    platform->run_until_idle();
  }
  [[nodiscard]] const UpdateControl& read() const { return app->read(control); }
};

TEST(UpdateControlResults, ChecksReplaceTheOfferOnlyWithADifferentVersion) {
  struct Case {
    const char* name;
    std::optional<std::string> offered;
    bool installing;
    std::optional<std::string> found;
    std::optional<std::string> expected_offer;
    bool message_kept;
    int notifications;
  };
  // A notification goes out exactly when the offer changes, and the same change clears the old
  // message. A check that finds nothing, or the version already offered, leaves both alone. While
  // installing, even 0.4.17 does not replace 0.4.16, so the offer on show stays the one being
  // installed.
  const Case cases[] = {
      {"a first offer", std::nullopt, false, "0.4.16", "0.4.16", false, 1},
      {"the same version again", "0.4.16", false, "0.4.16", "0.4.16", true, 0},
      {"a newer version clears the message", "0.4.16", false, "0.4.17", "0.4.17", false, 1},
      {"nothing found", "0.4.16", false, std::nullopt, "0.4.16", true, 0},
      {"dropped while installing", "0.4.16", true, "0.4.17", "0.4.16", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateControl initial;
    if (c.offered) initial.available = release(*c.offered);
    initial.installing = c.installing;
    initial.message = "old message";
    ControlFixture f(std::move(initial));
    std::optional<UpdateRelease> found;
    if (c.found) found = release(*c.found);
    f.update([&](UpdateControl& control, auto& cx) { control.on_update_checked(found, cx); });
    // Stops the case before the next line reads through an empty optional.
    ASSERT_TRUE(f.read().available.has_value());
    EXPECT_EQ(f.read().available->version, *c.expected_offer);
    EXPECT_EQ(f.read().message.has_value(), c.message_kept);
    EXPECT_EQ(f.notifications, c.notifications);
  }
}

TEST(UpdateControlResults, InstallationOutcomesShowTheirTextOrRestart) {
  struct Case {
    const char* name;
    // Empty when the installation task itself failed and so has no outcome to report.
    std::optional<UpdateOutcome> outcome;
    bool restart_fails;
    std::optional<std::string> message;
    bool quits;
  };
  const Case cases[] = {
      {"task failed", std::nullopt, false, "Установка прервана. Повторите попытку.", false},
      {"network", UpdateOutcome::NetworkError, false, "Прервалась загрузка обновления. Повторите попытку.", false},
      {"signature", UpdateOutcome::SignatureError, false, "Не удалось проверить подпись обновления. Повторите попытку.",
       false},
      {"installation", UpdateOutcome::InstallationError, false, "Не удалось завершить установку. Повторите попытку.",
       false},
      {"installed: restart and quit", UpdateOutcome::Installed, false, std::nullopt, true},
      {"installed, restart failed", UpdateOutcome::Installed, true, "Не удалось перезапустить Veska. Повторите попытку.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateControl initial;
    initial.available = release("0.4.16");
    // The state a started installation leaves behind; each outcome must clear it.
    initial.installing = true;
    ControlFixture f(std::move(initial));
    f.restart_fails = c.restart_fails;
    f.update([&](UpdateControl& control, auto& cx) { control.on_update_installed(c.outcome, cx); });
    EXPECT_FALSE(f.read().installing);
    EXPECT_EQ(f.read().message, c.message);
    // The offer stays, so a failed installation can start again.
    ASSERT_TRUE(f.read().available.has_value());
    EXPECT_EQ(f.platform->quit_requested(), c.quits);
    // A successful restart quits without notifying; the five other cases notify once, for the new
    // message.
    EXPECT_EQ(f.notifications, c.quits ? 0 : 1);
    // Covers both installed cases: the restart is tried once whether it works or not. An empty
    // outcome compares unequal and is skipped.
    if (c.outcome == UpdateOutcome::Installed) {
      ASSERT_EQ(f.restarts.size(), 1u);
      EXPECT_EQ(f.restarts[0], launcher::NativeArguments{launcher::native_text("--x")});
    }
  }
}

/// An installation that ends with `outcome` once the test lets it.
runtime::Async<UpdateOutcome> scripted_installation(std::shared_ptr<runtime::Notify> finish, UpdateOutcome outcome) {
  // g++12: the awaited pollable is a named local.
  auto finished = finish->notified();
  // The coroutine holds its own copy of the shared pointer, so the Notify stays alive for as long
  // as this waits.
  co_await runtime::wait(finished);
  co_return outcome;
}

TEST(UpdateControlResults, TwoClicksInstallOnceAndTheOutcomeComesBack) {
  auto installer = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"veska-test-update", 1, 1, nullptr});
  UpdateControl initial;
  initial.available = release("0.4.16");
  int started = 0;
  auto finish = std::make_shared<runtime::Notify>();
  // `started` is captured by reference and declared before the fixture, so it outlives the control
  // that holds this callback.
  initial.start_installation = [&started, installer, finish](UpdateRelease offered, updates::InstalledLayout) {
    ++started;
    EXPECT_EQ(offered.version, "0.4.16");
    return installer->spawn(scripted_installation(finish, UpdateOutcome::NetworkError));
  };
  ControlFixture f(std::move(initial));
  quirn::TestWindow w(f.app, *f.app->open_window(quirn::WindowOptions{"", 400, 40}, [&](quirn::Window&, quirn::App&) {
    return f.control;
  }));
  const std::string before = w.dump();
  ASSERT_NE(before.find("Обновить до 0.4.16"), std::string::npos) << before;
  w.click({20, 12});
  // Arrives while the first installation is still held at its wait, so `installing` is set and
  // nothing new starts.
  w.click({20, 12});
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(f.read().installing);
  // May run before the installer's thread has reached its wait; the test relies on the
  // notification being kept for it.
  finish->notify_one();
  // The outcome comes from the installer's thread, so draining the local queue once could be too
  // early.
  f.platform->run_until([&] { return !f.read().installing; });
  EXPECT_EQ(f.read().message, "Прервалась загрузка обновления. Повторите попытку.");
  // Without an offer a click does nothing either.
  f.update([](UpdateControl& control, auto& cx) {
    // `installing` is false again by now, so the missing offer alone is what stops this start.
    control.available.reset();
    control.install_action(cx);
  });
  EXPECT_EQ(started, 1);
}

TEST(UpdateControlStress, EveryInstallationOutcomeComesBackWhileTheCoresAreBusy) {
  const veska::testing::BusyCores busy;
  auto installer = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"veska-test-update", 1, 1, nullptr});
  auto finish = std::make_shared<runtime::Notify>();
  UpdateControl initial;
  initial.available = release("0.4.16");
  initial.start_installation = [installer, finish](UpdateRelease, updates::InstalledLayout) {
    return installer->spawn(scripted_installation(finish, UpdateOutcome::SignatureError));
  };
  ControlFixture f(std::move(initial));
  // One control, one runtime and one Notify serve every round, so a round must leave nothing
  // behind for the next. The offer survives a signature error, which is what lets the next round
  // start.
  for (int round = 0; round < 200; ++round) {
    f.update([](UpdateControl& control, auto& cx) {
      // Two starts but a single notification below: the second call must be ignored, or an extra
      // installation would be left waiting.
      control.install_action(cx);
      control.install_action(cx);
    });
    // Still set after the queue is drained, because the installation waits for `finish`. The
    // message reads the same after each round, so this flag is what shows that a new installation
    // began.
    ASSERT_TRUE(f.read().installing);
    finish->notify_one();
    f.platform->run_until([&] { return !f.read().installing; });
    ASSERT_EQ(f.read().message, "Не удалось проверить подпись обновления. Повторите попытку.");
  }
}

runtime::Async<updates::CheckResult> scripted_check(updates::CheckResult result) { co_return result; }

runtime::Async<updates::CheckResult> scripted_hang(std::shared_ptr<runtime::Notify> never) {
  // g++12: the awaited pollable is a named local.
  auto woken = never->notified();
  // The test gives no notification, so the task ends by being aborted.
  co_await runtime::wait(woken);
  co_return std::optional<UpdateRelease>();
}

TEST(UpdateControlBackgroundCheck, WaitsFifteenSecondsAfterALogonStartThenFiveMinutes) {
  using namespace std::chrono_literals;
  auto checker = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"veska-test-check", 1, 1, nullptr});
  for (const bool autostart : {true, false}) {
    SCOPED_TRACE(autostart ? "logon start" : "plain start");
    ControlFixture f(UpdateControl{});
    int checks = 0;
    // Handed out in order by the running count: the first check gets 0.4.16, the second a network
    // error.
    std::vector<updates::CheckResult> answers = {std::optional<UpdateRelease>(release("0.4.16")),
                                                 std::unexpected(updates::UpdateError::Network),
                                                 std::optional<UpdateRelease>(release("0.4.17"))};
    startup_update::start_background_check(*f.app, f.control.downgrade(), [&] {
      return checker->spawn(scripted_check(answers[static_cast<std::size_t>(checks++)]));
    }, autostart);
    // Lets the task reach its timer first; a clock moved before that would not count towards the
    // wait.
    f.platform->run_until_idle();
    const quirn::Duration first = autostart ? quirn::Duration(15s) : quirn::Duration(300s);
    // Stops one second short, at 14 s or 299 s, so that the next second pins the exact moment of
    // the first check.
    f.platform->advance_clock(first - 1s);
    EXPECT_EQ(checks, 0);
    f.platform->advance_clock(1s);
    EXPECT_EQ(checks, 1);
    // The answer crosses from the checker's thread. The next wait starts once it has been handed
    // over, so the clock must not move before that.
    f.platform->run_until([&] { return f.read().available.has_value(); });
    EXPECT_EQ(f.read().available->version, "0.4.16");
    // The next check comes 300 s after the answer was handed over.
    f.platform->advance_clock(299s);
    EXPECT_EQ(checks, 1);
    f.platform->advance_clock(1s);
    EXPECT_EQ(checks, 2);
  }
}

TEST(UpdateControlBackgroundCheck, AFailedCheckTaskEndsTheChecks) {
  using namespace std::chrono_literals;
  auto checker = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"veska-test-check", 1, 1, nullptr});
  ControlFixture f(UpdateControl{});
  auto never = std::make_shared<runtime::Notify>();
  int checks = 0;
  startup_update::start_background_check(*f.app, f.control.downgrade(), [&] {
    ++checks;
    // A check that never ends by itself, cancelled: its task fails.
    auto handle = checker->spawn(scripted_hang(never));
    // Aborted before it is returned, so the control gets a task that ends without a result, unlike
    // a check that answers with an error.
    handle.abort();
    return handle;
  }, false);
  f.platform->run_until_idle();
  f.platform->advance_clock(300s);
  EXPECT_EQ(checks, 1);
  // Once the failure is handed over nothing waits any more.
  f.platform->run_until([&] { return f.platform->dispatcher().wakes() > 0; });
  // Three more full intervals: a loop that had survived would check again in each.
  for (int i = 0; i < 3; ++i) f.platform->advance_clock(300s);
  EXPECT_EQ(checks, 1);
}

// A check waiting for its next turn is owned by its control and holds
// nothing that holds it: the control going (the application living on) or
// the application going releases it at once, whether it waits for its first
// check or for the one after an answer.
TEST(UpdateControlBackgroundCheck, AWaitingCheckIsReleasedWithItsControl) {
  using namespace std::chrono_literals;
  auto checker = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"veska-test-check", 1, 1, nullptr});
  for (const bool answered : {false, true}) {
    for (const bool only_the_control : {true, false}) {
      SCOPED_TRACE(std::string(answered ? "after an answer" : "before the first check") +
                   (only_the_control ? ", the control goes" : ", the application goes"));
      // Held by the check's starter, which the task holds.
      auto kept = std::make_shared<int>(0);
      // Watches the starter's lifetime without extending it: it expires once the last copy of
      // `kept` is gone.
      const std::weak_ptr<int> watch = kept;
      {
        ControlFixture f(UpdateControl{});
        int checks = 0;
        // `kept` is captured by copy, which ties it to the callback and so to the waiting task.
        startup_update::start_background_check(*f.app, f.control.downgrade(), [&checks, &checker, kept] {
          ++checks;
          return checker->spawn(scripted_check(std::optional<UpdateRelease>(release("0.4.16"))));
        }, false);
        // Drops the test's own reference, leaving the callback's as the one that counts.
        kept.reset();
        f.platform->run_until_idle();
        if (answered) {
          f.platform->advance_clock(300s);
          f.platform->run_until([&] { return f.read().available.has_value(); });
          // Lets the task go on from the answer to its next wait, which is the state this case is
          // about.
          f.platform->run_until_idle();
          ASSERT_EQ(checks, 1);
        }
        // Shows that the task is still waiting; without this, the later expiry could come from a
        // task that had already ended.
        ASSERT_FALSE(watch.expired());
        if (only_the_control) {
          // The observer goes first, then the fixture's handle to the control. The check was given
          // a downgraded handle, so it does not keep the control alive.
          f.observer = {};
          f.control = {};
          f.platform->run_until_idle();
          EXPECT_TRUE(watch.expired());
          // A full interval after the release must start no further check: the count stays at 1
          // after an answer and at 0 before the first check.
          f.platform->advance_clock(300s);
          EXPECT_EQ(checks, answered ? 1 : 0);
        }
      }
      // For the application cases the release happens at the end of the block above, when the
      // fixture is destroyed.
      EXPECT_TRUE(watch.expired());
    }
  }
}

TEST(UpdateControlResults, TheViewFollowsTheState) {
  UpdateControl control;
  EXPECT_FALSE(control.view().offered_version.has_value());
  control.available = release("0.4.16");
  control.installing = true;
  control.message = "m";
  const UpdateControlView view = control.view();
  EXPECT_EQ(view.offered_version, "0.4.16");
  EXPECT_EQ(view.message, "m");
  EXPECT_TRUE(view.installing);
}

/// A window whose whole view is a title bar drawn from `with_update_control`.
struct TitleBarProbe {
  bool with_content = false;
  bool local = false;
  quirn::AnyElement render(quirn::ElementContext& ecx, quirn::Context<TitleBarProbe>& cx) {
    // Left empty, it makes the title bar take its brand form, the one that can show the local
    // badge.
    std::optional<quirn::AnyElement> content;
    if (with_content) content = quirn::AnyElement(quirn::div().id("title-content").w(100).h(20));
    return std::move(with_update_control(std::move(content), local, 0, cx.app())).render(ecx);
  }
};

TEST(TitleBarDescription, CarriesTheContentTheLocalFlagAndTheApplicationsControl) {
  constexpr std::string_view k_badge = "Локально · до закрытия окна";
  struct Case {
    const char* name;
    bool with_content;
    bool local;
    // Whether the control is registered as the application's global, which is where the title bar
    // finds it.
    bool installed;
    bool badge;
  };
  const Case cases[] = {
      // The brand form shows the badge when the flag is set.
      {"no content, local", false, true, false, true},
      {"no content, not local", false, false, false, false},
      // A bar with content (the main window's) draws no badge of its own.
      {"content, local", true, true, false, false},
      {"an installed copy's local bar", false, true, true, true},
      {"an installed copy's bar with content", true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateControl initial;
    // Each case has an offer, so whether the update button appears depends on the global alone.
    initial.available = release("0.4.16");
    ControlFixture f(std::move(initial));
    if (c.installed) f.app->set_global(UpdateControlGlobal{f.control});
    auto w = quirn::TestWindow::open(f.app, {"", 640, 40}, [&](quirn::Window&, quirn::App& cx) {
      return cx.new_entity<TitleBarProbe>([&](quirn::Context<TitleBarProbe>&) {
        return TitleBarProbe{c.with_content, c.local};
      });
    });
    const std::string dump = w.dump();
    EXPECT_EQ(dump.find(k_badge) != std::string::npos, c.badge) << dump;
    EXPECT_EQ(dump.find("#title-content") != std::string::npos, c.with_content);
    EXPECT_EQ(dump.find("Обновить до 0.4.16") != std::string::npos, c.installed) << dump;
    // The close button is drawn in every form of the bar.
    EXPECT_NE(dump.find("#window-close"), std::string::npos);
  }
}

}  // namespace update_control_test
}  // namespace
}  // namespace veska::desktop::startup_update
