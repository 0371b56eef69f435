/*
 * Drives the startup update flow from a pending check to one of two ends: the main window opens,
 * or the app restarts and quits. The fixture replaces the windows' platform and its clock with
 * test ones, while the check and the installation run as tasks on a worker runtime. Each task
 * waits on its own Notify, so the test decides when it may finish. Callbacks record what the flow
 * asked for, and the tests compare those records after the flow has ended.
 */
#include "veska/desktop/startup_update_flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::startup_update {
namespace {

using namespace std::chrono_literals;
using updates::CheckResult;
using updates::UpdateOutcome;
using updates::UpdateProgressValue;
using updates::UpdateRelease;

// Visible and full bounds are equal, so no panel or dock shifts the expected window positions.
quirn::PlatformDisplay display(std::uint64_t id, quirn::Bounds bounds) {
  quirn::PlatformDisplay out;
  out.id = id;
  out.bounds = bounds;
  out.visible_bounds = bounds;
  return out;
}

UpdateRelease release(std::string version) {
  UpdateRelease out;
  out.version = std::move(version);
  return out;
}

// The parameters are taken by value because the coroutine outlives the call; its frame then owns a
// share of the Notify. Some tests notify before this task waits, so they rely on an early
// notify_one being kept for it.
runtime::Async<CheckResult> answer_after(std::shared_ptr<runtime::Notify> go, CheckResult result) {
  // g++12: the awaited pollable is a named local.
  auto woken = go->notified();
  co_await runtime::wait(woken);
  co_return result;
}

runtime::Async<UpdateOutcome> install_after(std::shared_ptr<runtime::Notify> go, UpdateOutcome outcome,
                                            updates::UpdateProgress progress) {
  auto woken = go->notified();
  co_await runtime::wait(woken);
  // Published whatever the outcome is, so a Finished value may precede a failed result; only the
  // returned outcome tells them apart.
  progress.publish(UpdateProgressValue::Phase::Finished, 100);
  co_return outcome;
}

/// What the main-window opener saw.
struct MainOpened {
  // Does not own its text; the tests pass string literals, which live long enough.
  std::optional<std::string_view> message;
  std::optional<std::string> offered;
  // Counted while the opener runs. The opener opens no window itself, so 1 means that the progress
  // window was still there.
  std::size_t windows_open = 0;
};

// The callbacks made in start() capture this, so a fixture must stay in place and outlive the flow
// it started. Set the outcome and failure switches before calling start(), since a check that has
// already been released can carry the flow on at once.
struct FlowFixture {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::shared_ptr<runtime::Runtime> worker =
      std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"veska-test-update", 1, 1, nullptr});
  std::shared_ptr<runtime::Notify> check_go = std::make_shared<runtime::Notify>();
  std::shared_ptr<runtime::Notify> install_go = std::make_shared<runtime::Notify>();
  // One entry for each attempt to open a progress window, including attempts that fail.
  std::vector<ProgressState> openings;
  std::optional<MainOpened> main;
  int installations = 0;
  int restarts = 0;
  bool restart_fails = false;
  bool opening_fails = false;
  UpdateOutcome outcome = UpdateOutcome::Installed;
  bool installation_aborted = false;
  std::function<void(updates::UpdateProgress&)> before_installation;

  FlowFixture() {
    // The id 7 must match inputs.display and the id given to open_progress_window in start().
    platform->set_displays({display(7, {{0, 0}, {1920, 1080}})});
  }

  // Returns when the platform is idle, which is not the end of the flow: it may still be waiting
  // for the check or the installation. Use ended() to wait for that.
  void start(runtime::JoinHandle<CheckResult> check, std::optional<std::string_view> message = std::nullopt) {
    StartupState state;
    state.message = message;
    StartupUpdateInputs inputs;
    inputs.display = 7;
    inputs.open_main_window = [this](quirn::App& cx, StartupState opened) {
      main = MainOpened{opened.message, std::nullopt, cx.window_ids().size()};
      if (opened.pending_release) main->offered = opened.pending_release->version;
    };
    inputs.open_window = [this](quirn::App& cx, ProgressState initial) -> auto {
      openings.push_back(initial);
      if (opening_fails) {
        // The return type is deduced from both returns, so this branch has to spell out the same
        // type that open_progress_window gives.
        return std::expected<quirn::WindowHandle<ProgressWindow>, quirn::Error>(
            std::unexpected(quirn::Error("no window")));
      }
      return open_progress_window(cx, std::move(initial), 7, true);
    };
    inputs.start_installation = [this](UpdateRelease offered, updates::InstalledLayout,
                                       updates::UpdateProgress progress) {
      ++installations;
      EXPECT_EQ(offered.version, "0.4.16");
      // Runs before the installation task is spawned, so whatever it publishes is in place before
      // the flow gets the task's handle.
      if (before_installation) before_installation(progress);
      auto handle = worker->spawn(install_after(install_go, outcome, std::move(progress)));
      // The task cannot have completed by now, because install_go is notified only after this
      // callback has been seen to run. The abort therefore always gives an abnormal end.
      if (installation_aborted) handle.abort();
      return handle;
    };
    inputs.restart = [this](const updates::InstalledLayout&) -> std::expected<void, std::error_code> {
      ++restarts;
      if (restart_fails) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
      return {};
    };
    app->update([&](quirn::App& cx) { run_startup_update(cx, std::move(state), std::move(check), std::move(inputs)); });
    platform->run_until_idle();
  }
  runtime::JoinHandle<CheckResult> check(CheckResult result) {
    return worker->spawn(answer_after(check_go, std::move(result)));
  }
  // The flow has two ends, and the quit request stands for the one where no main window opens.
  [[nodiscard]] bool ended() const { return main.has_value() || platform->quit_requested(); }
  // Gives nullptr unless exactly one window is open and its root is a ProgressWindow. The pointer
  // refers to state held by the app, so fetch it again after the window may have closed.
  [[nodiscard]] const ProgressWindow* progress() {
    auto ids = app->window_ids();
    if (ids.size() != 1) return nullptr;
    auto root = quirn::downcast<ProgressWindow>(app->window(ids.front())->root());
    return root ? &app->read(*root) : nullptr;
  }
};

TEST(StartupUpdateFlow, DecidesFromTheCheckWhatOpens) {
  enum class Check : std::uint8_t { NoRelease, Failed, Aborted, Release };
  // In openings, each entry is the version a progress window starts with, and an empty one means
  // it opens while still checking. The message "before" is the one handed to start(); it must come
  // through unchanged whenever no installation was begun.
  struct Case {
    const char* name;
    Check check;
    bool late;
    bool user_closes_window;
    bool opening_fails;
    UpdateOutcome outcome;
    bool installation_aborted;
    bool restart_fails;
    std::vector<std::optional<std::string>> openings;
    int installations;
    bool main_opens;
    std::optional<std::string_view> message;
  };
  // Left empty on purpose: a window opened before the answer has no version to show.
  const std::optional<std::string> checking;
  const std::optional<std::string> v16 = "0.4.16";
  const Case cases[] = {
      {"nothing new within 150 ms: no window", Check::NoRelease, false, false, false, {}, false, false, {}, 0, true,
       "before"},
      {"failed after 150 ms: checking shown, then closed", Check::Failed, true, false, false, {}, false, false,
       {checking}, 0, true, "before"},
      {"check task ended abnormally", Check::Aborted, true, false, false, {}, false, false, {checking}, 0, true,
       "before"},
      {"a release within 150 ms opens with the version", Check::Release, false, false, false,
       UpdateOutcome::NetworkError, false, false, {v16}, 1, true,
       "Прервалась загрузка обновления. Повторите попытку."},
      {"signature refused", Check::Release, true, false, false, UpdateOutcome::SignatureError, false, false,
       {checking}, 1, true, "Не удалось проверить подпись обновления. Повторите попытку."},
      {"installation refused", Check::Release, false, false, false, UpdateOutcome::InstallationError, false, false,
       {v16}, 1, true, "Не удалось завершить установку. Повторите попытку."},
      {"installation task ended abnormally", Check::Release, false, false, false, UpdateOutcome::Installed, true, false,
       {v16}, 1, true, "Установка прервана. Повторите попытку."},
      {"installed: restart and quit", Check::Release, false, false, false, UpdateOutcome::Installed, false, false,
       {v16}, 1, false, std::nullopt},
      {"installed, restart failed", Check::Release, false, false, false, UpdateOutcome::Installed, false, true, {v16},
       1, true, "Не удалось перезапустить Veska. Повторите попытку."},
      {"window closed by the user while checking", Check::Release, true, true, false, {}, false, false, {checking}, 0,
       true, "before"},
      {"window cannot open", Check::Release, false, false, true, {}, false, false, {v16}, 0, true, "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowFixture f;
    f.outcome = c.outcome;
    f.installation_aborted = c.installation_aborted;
    f.restart_fails = c.restart_fails;
    f.opening_fails = c.opening_fails;
    // A check has three answers: an empty optional for no release, an optional holding the
    // release, or an error. The fourth case, a task that ends without an answer, needs the
    // completer below.
    CheckResult answer = std::optional<UpdateRelease>();
    if (c.check == Check::Failed) answer = std::unexpected(updates::UpdateError::Network);
    if (c.check == Check::Release) answer = std::optional<UpdateRelease>(release("0.4.16"));
    // The abnormal end comes from a completer the test drops once the
    // checking window shows: a task aborted on the worker thread would end
    // whenever that thread gets to it, before or after the flow starts.
    std::optional<runtime::JoinCompleter<CheckResult>> abnormal_end;
    runtime::JoinHandle<CheckResult> handle;
    if (c.check == Check::Aborted) {
      auto [made, completer] = runtime::JoinHandle<CheckResult>::create();
      handle = std::move(made);
      abnormal_end.emplace(std::move(completer));
    } else {
      handle = f.check(answer);
    }
    // An early answer is released before the flow starts, and this path never advances the test
    // clock towards the 150 ms limit.
    if (!c.late) f.check_go->notify_one();
    f.start(std::move(handle), "before");
    if (c.late) {
      EXPECT_FALSE(f.ended());
      // Pins the delay from both sides: at 149 ms nothing has opened, and one more millisecond
      // brings the checking window.
      f.platform->advance_clock(149ms);
      EXPECT_TRUE(f.openings.empty());
      f.platform->advance_clock(1ms);
      // Closing comes before the answer is released, so the flow learns of the release with its
      // window already gone. It then installs nothing but still passes the release on to the main
      // window.
      if (c.user_closes_window) f.app->update([](quirn::App& cx) { cx.close_window(cx.window_ids().front()); });
      f.check_go->notify_one();
      abnormal_end.reset();
    }
    // Waiting for the end alone would hang here, since a started installation stays blocked until
    // install_go is notified. Where none was started, that notification has no effect.
    f.platform->run_until([&] { return f.ended() || f.installations > 0; });
    f.install_go->notify_one();
    f.platform->run_until([&] { return f.ended(); });
    f.platform->run_until_idle();

    ASSERT_EQ(f.openings.size(), c.openings.size());
    for (std::size_t i = 0; i < c.openings.size(); ++i) EXPECT_EQ(f.openings[i].version, c.openings[i]);
    EXPECT_EQ(f.installations, c.installations);
    EXPECT_EQ(f.main.has_value(), c.main_opens);
    // Exactly one of the two ends may happen, so quitting is the reverse of opening the main
    // window.
    EXPECT_EQ(f.platform->quit_requested(), !c.main_opens);
    if (f.main) {
      EXPECT_EQ(f.main->message, c.message);
      // A found release stays offered by the main window's update control.
      EXPECT_EQ(f.main->offered.has_value(), c.check == Check::Release);
      // The main window opens before the progress window closes.
      const bool shown = !c.openings.empty() && !c.opening_fails && !c.user_closes_window;
      // Zero is right in three situations: the answer came without a window, opening failed, or
      // the user had closed it.
      EXPECT_EQ(f.main->windows_open, shown ? 1u : 0u);
      EXPECT_TRUE(f.app->window_ids().empty());
    } else {
      EXPECT_EQ(f.restarts, 1);
      // The progress window goes with the quitting process.
      EXPECT_EQ(f.app->window_ids().size(), 1u);
    }
  }
}

TEST(StartupUpdateFlow, TheWindowJumpsToTheLatestProgressAndAClosedWindowNeverStopsTheInstallation) {
  FlowFixture f;
  f.outcome = UpdateOutcome::NetworkError;
  // Three values published before the interface reads: only the last is shown.
  f.before_installation = [](updates::UpdateProgress& progress) {
    progress.publish(UpdateProgressValue::Phase::Downloading, 10);
    progress.publish(UpdateProgressValue::Phase::Downloading, 20);
    progress.publish(UpdateProgressValue::Phase::Downloading, 65);
  };
  // Released before the check is even spawned, so the answer does not wait for anything later in
  // the test.
  f.check_go->notify_one();
  f.start(f.check(std::optional<UpdateRelease>(release("0.4.16"))));
  // The installation is still held by install_go, so 65 stays the latest value and the window can
  // be examined without a race.
  f.platform->run_until([&] { return f.progress() != nullptr && f.progress()->state.percent == 65; });
  const ProgressWindow* shown = f.progress();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->state.version, "0.4.16");
  EXPECT_FALSE(shown->state.installing);
  EXPECT_EQ(f.platform->window(f.app->window_ids().front())->title(), "Veska — обновление");
  // The user closes the window during the download: the installation runs on.
  f.app->update([](quirn::App& cx) { cx.close_window(cx.window_ids().front()); });
  f.install_go->notify_one();
  f.platform->run_until([&] { return f.ended(); });
  ASSERT_TRUE(f.main.has_value());
  // The failure still reaches the main window although no progress window is left to report it.
  EXPECT_EQ(f.main->message, "Прервалась загрузка обновления. Повторите попытку.");
}

// Centring halves the free space. For 356 by 148 on 1920 by 1080 that is (1920 - 356) / 2 = 782
// and (1080 - 148) / 2 = 466. On the second display it is 462 and 438, with x moved by that
// display's left edge of 1920.
TEST(StartupUpdateFlow, TheProgressWindowIsCentredOnItsDisplay) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  platform->set_displays({display(1, {{0, 0}, {1920, 1080}}), display(2, {{1920, 0}, {1280, 1024}})});
  struct Case {
    std::optional<std::uint64_t> display;
    quirn::Point origin;
  };
  // With no display, or with the unknown id 9, the position comes from the first display.
  for (const Case& c : {Case{2, {1920 + 462, 438}}, Case{std::nullopt, {782, 466}}, Case{9, {782, 466}}}) {
    app->update([&](quirn::App& cx) {
      auto opened = open_progress_window(cx, {}, c.display, false);
      // A failed ASSERT leaves only this lambda, so the loop would go on to the next case.
      ASSERT_TRUE(opened.has_value());
      const quirn::WindowOptions& options = platform->window(opened->id())->options();
      EXPECT_EQ(*options.origin, c.origin);
      // The requested id is passed on as given, even 9, which matches no display; only the origin
      // falls back.
      EXPECT_EQ(options.display, c.display);
      EXPECT_EQ(options.width, 356);
      EXPECT_EQ(options.height, 148);
      EXPECT_FALSE(options.focus);
      cx.close_window(opened->id());
    });
  }
}

}  // namespace
}  // namespace veska::desktop::startup_update
