// The platform object on real Win32 (under Wine in the cross build): its run
// loop and quit, the windowing modes, power requests, restart and the order
// in which it lets go of what it owns.

#include "veska/windows_backend/windows_platform.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "directwrite/directwrite_gpu_state.hpp"
#include "directx/directx_devices.hpp"
#include "directx/directx_renderer.hpp"

#include "veska/base/log.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/gate.hpp"
#include "veska/windows_backend/restart_script.hpp"
#include "veska/windows_backend/shared_resources.hpp"
#include "veska/windows_backend/windows_window.hpp"
#include "windows/window/window_state.hpp"
#include "windows/log_records.hpp"

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;
using quirn::WindowingMode;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Kind = quirn::WindowingMode::Kind;

// Both answers are captured by value, so the query stays valid after the arguments are gone. An
// empty session means that the session can't be told; visible answers for the window station,
// apart from the session.
SessionQuery fake_session(std::optional<std::uint32_t> session, bool visible = true) {
  return {[session] { return session; }, [visible] { return visible; }};
}

// A failed creation is recorded as a test failure here and comes back as null, so each caller
// still has to stop on a null platform. The error is read only when the expectation fails, because
// the streamed message is not evaluated otherwise.
std::shared_ptr<WindowsPlatform> make_platform(Headless headless, WindowsPlatformSystem system = {}) {
  WindowsPlatformOptions options;
  options.headless = headless;
  options.system = std::move(system);
  auto created = WindowsPlatform::create(std::move(options));
  EXPECT_TRUE(created.has_value()) << created.error().message;
  return created ? std::move(*created) : nullptr;
}

// Queues the work for the loop instead of calling it, so it runs in a later turn even when posted
// from the interface thread itself. Low priority puts it behind more urgent work.
void on_main_thread(WindowsPlatform& platform, std::move_only_function<void()> work) {
  platform.foreground_executor().dispatcher()->dispatch_on_main_thread(quirn::Runnable::from_fn(std::move(work)),
                                                                       quirn::TaskPriority::Low);
}

// Ends a loop that the code under test failed to end, so a fault fails the
// test instead of hanging it.
class LoopDeadline {
 public:
  // Has to be built on the thread that will run the loop: the id taken here is where the quit
  // message goes. The limit counts from construction, so whatever happens between here and run
  // uses it up too.
  explicit LoopDeadline(std::chrono::milliseconds limit) : m_thread_id(GetCurrentThreadId()) {
    m_watch = std::thread([this, limit] {
      std::unique_lock lock(m_mutex);
      // The predicate covers a finish that comes before this wait begins and wakeups without
      // cause: in both cases the flag decides, not the notification. False means the limit passed
      // with the flag still unset.
      if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
        m_fired = true;
        // WM_QUIT on the thread's queue makes GetMessage return 0, which ends a message loop
        // whatever the platform's own quit state is.
        PostThreadMessageW(m_thread_id, WM_QUIT, 0, 0);
      }
    });
  }
  // Joins on early returns as well: a failed ASSERT leaves the test before its own finish, and
  // destroying a std::thread that is still joinable terminates the program.
  ~LoopDeadline() { finish(); }
  // Whether the loop had to be ended from here.
  bool finish() {
    {
      // The flag changes under the lock, so the watch can't test it, miss the notification and
      // then sleep through to the limit.
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    // The join makes the read of m_fired below sound without the lock, since its only writer has
    // ended. The destructor's second call finds nothing to join and returns the same answer.
    if (m_watch.joinable()) m_watch.join();
    return m_fired;
  }

 private:
  DWORD m_thread_id;
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  bool m_fired = false;
  // Started in the constructor's body, when the mutex, the condition and both flags already exist
  // for it to use.
  std::thread m_watch;
};

TEST(WindowsPlatformTest, QueuedWorkRunsBeforeQuitAndTheQuitCallbackRunsOnce) {
  auto platform = make_platform(Headless::Yes);
  ASSERT_TRUE(platform);
  std::vector<std::string> ran;
  int quits = 0;
  platform->on_quit([&] {
    ran.push_back("quit callback");
    ++quits;
    return true;
  });
  // Watches from before run, so a quit that gets lost shows as a failed expectation after ten
  // seconds.
  LoopDeadline deadline(10s);
  platform->run([&] {
    ran.push_back("launch");
    on_main_thread(*platform, [&] { ran.push_back("first"); });
    // The join inside the launch callback guarantees that this work is queued before quit is
    // called. Without it the expected order below would depend on which thread got there first.
    std::thread([&] { on_main_thread(*platform, [&] { ran.push_back("from another thread"); }); }).join();
    // Twice: the loop still ends once.
    platform->quit();
    platform->quit();
  });
  EXPECT_FALSE(deadline.finish()) << "quit did not end the loop";
  EXPECT_THAT(ran, ElementsAre("launch", "first", "from another thread", "quit callback"));
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(platform->windowing_mode().kind, Kind::Headless) << "created headless";
  // Headless at creation is final: a later switch to windowed is refused with its own message,
  // unlike a platform that was only started in headless mode.
  EXPECT_EQ(platform->set_windowing_mode({Kind::Windowed, 0}).error().message(), quirn::k_created_headless);
}

TEST(WindowsPlatformTest, SessionEndDuringTheLoopEndsItAndTheQuitCallbackRunsAgainAfter) {
  auto platform = make_platform(Headless::Yes);
  ASSERT_TRUE(platform);
  int quits = 0;
  // The callback refuses with false, and still the loop has to end: the session's end does not
  // wait for the application's consent.
  platform->on_quit([&] {
    ++quits;
    return false;  // the application could not shut down at that moment
  });
  LoopDeadline deadline(10s);
  platform->run([&] {
    on_main_thread(*platform, [&] {
      // The window belongs to this thread, so SendMessageW calls its procedure directly and each
      // message is fully handled before the next line. The answer 1 agrees to the end of the
      // session.
      EXPECT_EQ(SendMessageW(platform->message_window(), WM_QUERYENDSESSION, 0, 0), 1);
      // A wParam of 1 says that the session really is ending; 0 would mean that the end was called
      // off after the query.
      SendMessageW(platform->message_window(), WM_ENDSESSION, 1, 0);
    });
  });
  EXPECT_FALSE(deadline.finish());
  // One call comes while the session end is handled, the other once the loop is over. The false
  // answer to the first does not hold back the second.
  EXPECT_EQ(quits, 2);
}

TEST(WindowsPlatformTest, WindowingModeAtTheStartFollowsTheSessionAndTheWindowStation) {
  // Each row gives the mode chosen before the start, what the fake session answers, the mode seen
  // once running and the exact info lines that explain a forced headless start.
  struct Case {
    const char* what;
    std::optional<WindowingMode> initial;
    std::optional<std::uint32_t> session;
    bool visible;
    WindowingMode after_start;
    std::vector<std::string> info;
  };
  // Two rules meet here. A session that is known must match the chosen one: 5 against 1 goes
  // headless, while 5 against an unknown session becomes plain windowed. A window station that
  // can't show windows goes headless whatever the session. A headless start that was asked for
  // logs no reason.
  const Case cases[] = {
      {"no mode chosen: this process's session", std::nullopt, 1, true, {Kind::WindowedInSession, 1}, {}},
      {"no mode chosen and no session known", std::nullopt, std::nullopt, true, {Kind::Windowed, 0}, {}},
      {"another session",
       WindowingMode{Kind::WindowedInSession, 5},
       1,
       true,
       {Kind::Headless, 0},
       {"starting headless: windows can only be shown in this process's session (1), not session 5"}},
      {"session unknown: only the window station decides", WindowingMode{Kind::WindowedInSession, 5}, std::nullopt,
       true, {Kind::Windowed, 0}, {}},
      {"a service's window station",
       std::nullopt,
       1,
       false,
       {Kind::Headless, 0},
       {"starting headless: this process's window station is not interactive, so it can't show windows"}},
      {"headless asked for", WindowingMode{Kind::Headless, 0}, 1, true, {Kind::Headless, 0}, {}},
      {"any session", WindowingMode{Kind::Windowed, 0}, 1, true, {Kind::WindowedInSession, 1}, {}},
  };
  for (const Case& c : cases) {
    // One set of records for each row, made before the platform, so that lines logged during
    // construction are caught and none carry over from the row before.
    Records records;
    WindowsPlatformSystem system;
    system.session = fake_session(c.session, c.visible);
    auto platform = make_platform(Headless::No, std::move(system));
    ASSERT_TRUE(platform) << c.what;
    // Has to come before run, which settles the mode. A row without a choice skips the call, which
    // is a case of its own and not the same as asking for plain windowed.
    if (c.initial) platform->set_initial_windowing_mode(*c.initial);
    WindowingMode seen;
    platform->run([&] {
      // Read in the launch callback, the first moment at which the settled mode can be seen while
      // the loop is still running.
      seen = platform->windowing_mode();
      platform->quit();
    });
    EXPECT_EQ(seen, c.after_start) << c.what;
    // A windowed start makes the GPU devices, and says on which adapter; the
    // text system, made with the platform, names the interface font.
    std::vector<std::string> info;
    std::size_t devices_made = 0;
    std::size_t ui_fonts = 0;
    // Sorts the info lines into three: device lines are counted, font lines are counted and
    // dropped, and what remains must be just the reasons for going headless. A new info line at
    // the start would land in that rest and fail every row.
    for (std::string& line : records.at(log::Level::Info)) {
      if (line.starts_with("Using GPU: ")) ++devices_made;
      if (line.starts_with("Use ") && line.ends_with(" as UI font.")) {
        ++ui_fonts;
        continue;
      }
      if (!line.starts_with("Using GPU: ") && !line.starts_with("Created device with")) info.push_back(std::move(line));
    }
    EXPECT_EQ(ui_fonts, 1U) << c.what;
    EXPECT_EQ(info, c.info) << c.what;
    // Headless must not touch the GPU at all; windowed makes its devices once, not once for each
    // service that uses them.
    EXPECT_EQ(devices_made, c.after_start.kind == Kind::Headless ? 0U : 1U) << c.what;
    // The error is looked at only for headless rows, where opening has to fail. In the windowed
    // rows the result is left unchecked.
    const auto opened = platform->open_window(quirn::WindowId{1}, {});
    if (c.after_start.kind == Kind::Headless) {
      EXPECT_EQ(opened.error().message(), k_cannot_open_while_headless) << c.what;
    }
  }
}

TEST(WindowsPlatformTest, SwitchingModesWhileRunning) {
  WindowsPlatformSystem system;
  system.session = fake_session(1);
  auto platform = make_platform(Headless::No, std::move(system));
  ASSERT_TRUE(platform);
  std::vector<std::string> answers;
  // The text system's GPU state for colour glyphs exists exactly while windowed.
  auto text = std::dynamic_pointer_cast<DirectWriteTextSystem>(platform->text_system());
  ASSERT_TRUE(text);
  std::vector<bool> gpu_state;
  // Each call adds one entry to both lists, so the answers and the GPU states can be read side by
  // side, switch by switch.
  auto answer = [&](WindowingMode mode) {
    const auto switched = platform->set_windowing_mode(mode);
    answers.push_back(switched ? "ok" : switched.error().message());
    gpu_state.push_back(text->state().gpu != nullptr);
  };
  platform->run([&] {
    // With no initial mode and session 1 the platform starts windowed, so this asks for what it
    // already has and is refused. The refusal leaves the GPU state in place, hence the first true.
    answer({Kind::Windowed, 0});
    answer({Kind::Headless, 0});
    answer({Kind::Headless, 0});
    // Asked while headless and for a session that isn't this one: the switch is refused and the
    // platform stays headless without GPU state. The next call names session 1 and brings both
    // back.
    answer({Kind::WindowedInSession, 2});
    answer({Kind::WindowedInSession, 1});
    platform->quit();
  });
  EXPECT_THAT(answers, ElementsAre("already windowed", "ok", "already headless",
                                   "windows can only be shown in this process's session (1), not session 2", "ok"));
  EXPECT_THAT(gpu_state, ElementsAre(true, false, false, false, true));
  EXPECT_EQ(platform->windowing_mode(), (WindowingMode{Kind::WindowedInSession, 1}));
}

// Devices that cannot be made keep a running platform headless.
class NoAdapters final : public AdapterSource {
 public:
  std::expected<ComPtr<IDXGIFactory6>, quirn::Error> create_factory() override {
    return system_adapter_source()->create_factory();
  }
  // An empty list and not an error: the enumeration itself works, so the failure arises where an
  // adapter is picked, which is the message the test expects.
  std::expected<std::vector<EnumeratedAdapter>, quirn::Error> enumerate(IDXGIFactory6&) override {
    return std::vector<EnumeratedAdapter>{};
  }
  // With nothing listed there is no entry to hand in. Should this ever be called, its text would
  // show up in the compared answer.
  std::expected<CreatedDevice, quirn::Error> create_device(const EnumeratedAdapter&) override {
    return std::unexpected(quirn::Error("unreachable"));
  }
};

TEST(WindowsPlatformTest, GoingWindowedWithoutDevicesFailsAndStaysHeadless) {
  WindowsPlatformSystem system;
  system.session = fake_session(1);
  system.adapters = std::make_shared<NoAdapters>();
  auto platform = make_platform(Headless::No, std::move(system));
  ASSERT_TRUE(platform);
  // Starting headless moves the making of the devices from the start to the switch, where the
  // failure comes back as a value that the test can read.
  platform->set_initial_windowing_mode({Kind::Headless, 0});
  std::string answer;
  WindowingMode after;
  platform->run([&] {
    const auto switched = platform->set_windowing_mode({Kind::Windowed, 0});
    answer = switched ? "ok" : switched.error().message();
    after = platform->windowing_mode();
    platform->quit();
  });
  // The whole chain is compared: each layer puts its own step in front of the cause, from the
  // platform down to the choice of adapter.
  EXPECT_EQ(answer, "Creating DirectX devices: Getting DXGI adapter: No compatible Direct3D 11 graphics adapter");
  // A failed switch must not leave a half windowed platform: the mode is read right after the
  // refusal and is what it was before.
  EXPECT_EQ(after, (WindowingMode{Kind::Headless, 0}));
}

// Wine's one adapter listed under the names a test gives it: each comes up
// as the real adapter, so the platform's windowed services run on it.
class RenamedWineAdapters final : public AdapterSource {
 public:
  explicit RenamedWineAdapters(std::vector<std::string> identities) : m_identities(std::move(identities)) {}
  std::expected<ComPtr<IDXGIFactory6>, quirn::Error> create_factory() override { return m_system->create_factory(); }
  // Gives one entry for each identity, in the order given. A real failure is passed on, and an
  // empty real list becomes an error of its own, since front needs an entry to copy.
  std::expected<std::vector<EnumeratedAdapter>, quirn::Error> enumerate(IDXGIFactory6& factory) override {
    auto real = m_system->enumerate(factory);
    if (!real) return real;
    if (real->empty()) return std::unexpected(quirn::Error("Wine lists no adapter"));
    std::vector<EnumeratedAdapter> entries;
    for (const std::string& identity : m_identities) {
      // The copy keeps what refers to the real adapter and changes only the name and the identity.
      // That is why create_device can pass the entry straight to the system source.
      EnumeratedAdapter entry = real->front();
      entry.name = "Adapter " + identity;
      entry.identity = identity;
      entries.push_back(std::move(entry));
    }
    return entries;
  }
  std::expected<CreatedDevice, quirn::Error> create_device(const EnumeratedAdapter& entry) override {
    return m_system->create_device(entry);
  }

 private:
  std::shared_ptr<AdapterSource> m_system = system_adapter_source();
  std::vector<std::string> m_identities;
};

// The stored choice over two starts: honoured while its adapter is listed,
// forgotten (the callback that clears the stored file) at the start that no
// longer lists it, and the devices come up on another adapter there.
TEST(WindowsPlatformTest, AStoredAdapterChoiceIsKeptAcrossAStartAndForgottenWhenItsAdapterIsGone) {
  // Lives outside the loop over the starts, so each start sees what the one before it left behind,
  // as a stored file would.
  std::optional<std::string> stored = "id-b";
  struct Start {
    std::vector<std::string> listed;
    std::string active;
    bool fell_back;
    std::optional<std::string> stored_after;
  };
  // Traced: with a and b listed, the stored b is used and kept. With only a listed, b is missing,
  // so a is used, the fallback is reported and the stored choice is cleared. The third start has
  // nothing stored, so using a is an ordinary choice and no fallback.
  for (const Start& start : {Start{{"id-a", "id-b"}, "id-b", false, "id-b"}, Start{{"id-a"}, "id-a", true, std::nullopt},
                             Start{{"id-a"}, "id-a", false, std::nullopt}}) {
    SCOPED_TRACE(start.listed.size());
    // The selection takes the stored value as it is now and later calls back with the identity to
    // forget. The comparison clears the value only if that identity is still the one stored.
    auto selection = std::make_shared<quirn::GpuAdapterSelection>(stored, [&](const std::string& identity) {
      if (stored == identity) stored.reset();
    });
    WindowsPlatformOptions options;
    options.headless = Headless::No;
    options.system.session = fake_session(1);
    options.system.adapters = std::make_shared<RenamedWineAdapters>(start.listed);
    options.gpu_adapters = selection;
    auto created = WindowsPlatform::create(std::move(options));
    ASSERT_TRUE(created.has_value()) << created.error().message;
    auto platform = std::move(*created);
    // The adapter is then chosen in the explicit switch, whose result can be checked, and not
    // during the start.
    platform->set_initial_windowing_mode({Kind::Headless, 0});
    std::string answer;
    platform->run([&] {
      const auto switched = platform->set_windowing_mode({Kind::Windowed, 0});
      answer = switched ? "ok" : switched.error().message();
      platform->quit();
    });
    EXPECT_EQ(answer, "ok");
    // The test keeps its own share of the selection, so it can read what the platform's choice
    // wrote into it after the loop has ended.
    const auto status = selection->status();
    ASSERT_TRUE(status.active.has_value());
    EXPECT_EQ(status.active->identity, start.active);
    EXPECT_EQ(status.fell_back, start.fell_back);
    EXPECT_EQ(stored, start.stored_after);
  }
}

TEST(WindowsPlatformTest, WineShowsWindowsInItsOwnSession) {
  DWORD session = 0;
  // The expected session is asked from the system, because its number depends on where the test
  // runs. One more than it is certain to be another session.
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_TRUE(check_can_show_windows({Kind::WindowedInSession, session}, {}).has_value());
  EXPECT_EQ(check_can_show_windows({Kind::WindowedInSession, session + 1}, {}).error().message(),
            "windows can only be shown in this process's session (" + std::to_string(session) + "), not session " +
                std::to_string(session + 1));
}

TEST(WindowsPlatformTest, ConstructionReadsTheEnvironmentAndThePackage) {
  Records records;
  struct Case {
    const wchar_t* value;
    bool disabled;
  };
  // Only the exact texts "true" and "1" switch composition off: capitals, other words and a
  // leading space do not count. The null row removes the variable.
  const Case cases[] = {{L"true", true}, {L"1", true}, {L"TRUE", false}, {L"yes", false}, {L" 1", false},
                        {nullptr, false}};
  for (const Case& c : cases) {
    // Has to be set before the platform is made, since the value is read during construction.
    SetEnvironmentVariableW(L"TOVRA_DISABLE_DIRECT_COMPOSITION", c.value);
    auto platform = make_platform(Headless::Yes);
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->direct_composition_disabled(), c.disabled) << (c.value ? "set" : "unset");
    EXPECT_FALSE(platform->has_package_identity());
  }
  // The environment belongs to the whole process, so the loop's last row would otherwise leave the
  // variable unset for tests that run later.
  SetEnvironmentVariableW(L"TOVRA_DISABLE_DIRECT_COMPOSITION", L"1");
  EXPECT_THAT(records.at(log::Level::Warn), IsEmpty()) << "no package is no warning";
}

// A DirectComposition that answers its check as told and makes nothing.
class CheckedComposition final : public DirectComposition {
 public:
  explicit CheckedComposition(HRESULT answer) : m_answer(answer) {}
  // Lets a test tell a check that was skipped from one that was made and answered.
  int checks = 0;
  std::expected<ComPtr<IDXGISwapChain1>, quirn::Error> create_swap_chain(IDXGIFactory6&, ID3D11Device&,
                                                                         const DXGI_SWAP_CHAIN_DESC1&) override {
    // Composed windows can't be made with this object, so a test that uses it may open a window
    // only once composition is off.
    return std::unexpected(quirn::Error("no composed swap chain here"));
  }
  std::expected<std::unique_ptr<CompositionObjects>, quirn::Error> create_objects(IDXGIDevice&, HWND) override {
    return std::unexpected(quirn::Error("no composition objects here"));
  }
  HRESULT check_available(IDXGIFactory6&, ID3D11Device&) override {
    ++checks;
    return m_answer;
  }

 private:
  HRESULT m_answer;
};

// Wine's DirectComposition answers E_NOTIMPL: the windowed start then turns
// composition off, so windows open on their own swap chains without the
// environment variable. Any other refusal keeps composition on, and so does
// a system that has it.
TEST(WindowsPlatformTest, WindowsOpenWithoutCompositionWhereItIsNotImplemented) {
  struct Case {
    const char* name;
    const wchar_t* variable;
    std::optional<HRESULT> answer;  // none: the system's own DirectComposition
    bool disabled;
    int checks;
  };
  // Only E_NOTIMPL turns composition off by itself; E_FAIL leaves it on. With the variable set the
  // result is known already and the check is not made at all, hence its 0. The first row's 0 is
  // not compared, as there is no fake to count.
  const Case cases[] = {
      {"Wine's own, unset", nullptr, std::nullopt, true, 0},
      {"not implemented", nullptr, E_NOTIMPL, true, 1},
      {"another failure", nullptr, E_FAIL, false, 1},
      {"available", nullptr, S_OK, false, 1},
      {"disabled by the variable", L"1", E_NOTIMPL, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records records;
    SetEnvironmentVariableW(L"TOVRA_DISABLE_DIRECT_COMPOSITION", c.variable);
    WindowsPlatformSystem system;
    std::shared_ptr<CheckedComposition> composition;
    if (c.answer) {
      composition = std::make_shared<CheckedComposition>(*c.answer);
      system.composition = composition;
    }
    auto platform = make_platform(Headless::No, std::move(system));
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->direct_composition_disabled(), c.variable != nullptr)
        << "a missing DirectComposition is found at the windowed start";
    LoopDeadline deadline(60s);
    bool disabled = false;
    // Stays empty unless a window really opened, so the later check can tell a missing window from
    // a window without the style.
    std::optional<LONG_PTR> style;
    platform->run([&] {
      disabled = platform->direct_composition_disabled();
      // A window is opened only in the rows where composition is off: the fake can't make composed
      // swap chains or composition objects, so opening in the others would fail for a reason that
      // is not under test.
      if (disabled) {
        auto window = platform->open_window(quirn::WindowId{1}, {});
        if (window) {
          style = GetWindowLongPtrW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>((*window)->native_handle())),
                                    GWL_EXSTYLE);
        } else {
          ADD_FAILURE() << window.error().message();
        }
      }
      platform->quit();
    });
    EXPECT_FALSE(deadline.finish()) << "the loop did not end";
    EXPECT_EQ(disabled, c.disabled);
    if (composition) {
      EXPECT_EQ(composition->checks, c.checks);
    }
    if (c.disabled) {
      ASSERT_TRUE(style) << "no window opened";
      // This style asks for a window without a redirection surface, as composed content uses. A
      // window that presents through its own swap chain must be created without it.
      EXPECT_EQ(*style & WS_EX_NOREDIRECTIONBITMAP, 0);
    }
    // The notice belongs to the automatic fallback alone. Switching off by the variable is the
    // user's choice and logs nothing, so that row expects 0 lines.
    const bool fell_back = c.disabled && c.variable == nullptr;
    EXPECT_EQ(records.starting_with("DirectComposition is not implemented here (0x80004001").size(),
              fell_back ? 1U : 0U);
  }
  SetEnvironmentVariableW(L"TOVRA_DISABLE_DIRECT_COMPOSITION", L"1");
}

// --- Power ---

class RecordingPowerRequests final : public PowerRequests {
 public:
  std::expected<Handle, std::uint32_t> create(const wchar_t* reason) override {
    calls.push_back("create");
    reasons.emplace_back(reason);
    // The reason is added first, so the first handle is 0x41 and the second 0x42: never null and
    // different for each request. They are only numbers and must not reach the real system.
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(0x40 + reasons.size()));
  }
  std::expected<void, std::uint32_t> set(Handle) override {
    calls.push_back("set");
    // The call is recorded before it fails, so a refused set still shows in the list.
    // ERROR_ACCESS_DENIED is 5, which the error text shows as 0x80070005.
    if (fail_set) return std::unexpected(std::uint32_t{ERROR_ACCESS_DENIED});
    return {};
  }
  std::expected<void, std::uint32_t> clear(Handle) override {
    calls.push_back("clear");
    // ERROR_INVALID_HANDLE is 6, shown in the log as 0x80070006.
    if (fail_clear) return std::unexpected(std::uint32_t{ERROR_INVALID_HANDLE});
    return {};
  }
  std::expected<void, std::uint32_t> close(Handle) override {
    calls.push_back("close");
    return {};
  }
  // Both flags are read at each call, so a test can let one request succeed and the next one fail
  // on the same object.
  bool fail_set = false;
  bool fail_clear = false;
  std::vector<std::string> calls;
  std::vector<std::wstring> reasons;
};

TEST(WindowsPlatformTest, TheDisplaysAreTheMonitorsWithThePrimaryAmongThem) {
  auto platform = make_platform(Headless::Yes);
  ASSERT_TRUE(platform);
  const std::vector<quirn::PlatformDisplay> displays = platform->displays();
  // SM_CMONITORS counts the monitors that are part of the desktop, a second source for the number
  // besides the enumeration.
  ASSERT_EQ(displays.size(), static_cast<std::size_t>(GetSystemMetrics(SM_CMONITORS)));
  const std::optional<quirn::PlatformDisplay> primary = platform->primary_display();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->id, reinterpret_cast<std::uintptr_t>(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)));
  // Id and uuid are compared together: the primary display and the list are asked for separately,
  // and both must describe the same monitor alike.
  EXPECT_TRUE(std::ranges::any_of(displays, [&](const quirn::PlatformDisplay& display) {
    return display.id == primary->id && display.uuid == primary->uuid;
  }));
  // Windows puts the primary monitor's upper left corner at the origin of the virtual screen, and
  // the logical bounds must keep that.
  EXPECT_EQ(primary->bounds.origin, (quirn::Point{0, 0}));
  EXPECT_FLOAT_EQ(primary->bounds.size.width * primary->scale_factor,
                  static_cast<float>(GetSystemMetrics(SM_CXSCREEN)));
}

// The viewer opens on the active window's display: the platform names its
// own active window, and none while a native dialog (any window not one of
// its UI windows) or nothing is active.
TEST(WindowsPlatformTest, TheActiveWindowIsOneOfItsOwnOrNone) {
  auto platform = make_platform(Headless::No);
  ASSERT_TRUE(platform);
  LoopDeadline deadline(60s);
  std::vector<std::optional<quirn::WindowId>> seen;
  platform->run([&] {
    std::vector<std::unique_ptr<quirn::PlatformWindow>> windows;
    // Neither id is 0, which is kept below as the mark for a window that the system did not
    // activate.
    for (const std::uint64_t id : {7U, 8U}) {
      auto window = platform->open_window(quirn::WindowId{id}, {});
      if (!window) {
        ADD_FAILURE() << window.error().message();
        platform->quit();
        return;
      }
      windows.push_back(std::move(*window));
    }
    const auto handle = [](const quirn::PlatformWindow& window) {
      return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.native_handle()));
    };
    // A dialog window of the system's own class, as a native dialog is.
    const HWND dialog = CreateWindowExW(WS_EX_DLGMODALFRAME, L"#32770", L"native", WS_POPUP | WS_CAPTION | WS_VISIBLE,
                                        10, 10, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(dialog, nullptr);
    // The second window comes first, so that the answer has to follow the activation and not the
    // order of opening. The dialog comes last, right after one of the platform's own windows, to
    // show that the earlier answer is not kept.
    for (const HWND target : {handle(*windows[1]), handle(*windows[0]), dialog}) {
      SetActiveWindow(target);
      // The platform is asked only if the system really activated the target. Otherwise the 0
      // tells a refusal by the system from a wrong answer by the platform.
      seen.push_back(GetActiveWindow() == target ? platform->active_window() : std::optional{quirn::WindowId{0}});
    }
    DestroyWindow(dialog);
    SetActiveWindow(nullptr);
    seen.push_back(GetActiveWindow() == nullptr ? platform->active_window() : std::optional{quirn::WindowId{0}});
    // The windows go while the platform and its loop are still there; quit comes after them.
    windows.clear();
    platform->quit();
  });
  EXPECT_FALSE(deadline.finish()) << "the loop did not end";
  EXPECT_THAT(seen, ElementsAre(std::optional{quirn::WindowId{8}}, std::optional{quirn::WindowId{7}}, std::nullopt,
                                std::nullopt))
      << "0 marks a window the system did not activate";
}

TEST(WindowsPlatformTest, EachCursorStyleShowsItsSystemCursor) {
  using quirn::CursorStyle;
  // Several styles share a cursor. Both hands and DragCopy show the arrow's, DragLink shows the
  // pointing hand's, and a resize in one direction shows the same cursor as the resize both ways
  // along that axis.
  const std::pair<CursorStyle, std::uint32_t> rows[] = {
      {CursorStyle::Arrow, 32512},          {CursorStyle::IBeam, 32513},
      {CursorStyle::Crosshair, 32515},      {CursorStyle::ClosedHand, 32512},
      {CursorStyle::OpenHand, 32512},       {CursorStyle::PointingHand, 32649},
      {CursorStyle::ResizeLeft, 32644},     {CursorStyle::ResizeLeftRight, 32644},
      {CursorStyle::ResizeUp, 32645},       {CursorStyle::ResizeUpDown, 32645},
      {CursorStyle::ResizeUpLeftDownRight, 32642}, {CursorStyle::ResizeUpRightDownLeft, 32643},
      {CursorStyle::ResizeColumn, 32644},   {CursorStyle::ResizeRow, 32645},
      {CursorStyle::IBeamCursorForVerticalLayout, 32513}, {CursorStyle::OperationNotAllowed, 32648},
      {CursorStyle::DragLink, 32649},       {CursorStyle::DragCopy, 32512},
  };
  for (const auto& [style, id] : rows) EXPECT_EQ(system_cursor_id(style), id) << static_cast<int>(style);
}

// A cursor change reaches every open window through its queue; a window
// that was destroyed leaves the list the change goes to.
TEST(WindowsPlatformTest, ACursorStyleReachesEveryOpenWindow) {
  auto platform = make_platform(Headless::No);
  ASSERT_TRUE(platform);
  std::vector<std::unique_ptr<quirn::PlatformWindow>> windows;
  std::vector<HCURSOR> seen;
  // The posted changes and the queue's wake share one message queue:
  // look again until both arrived or 20 s went by.
  const auto beam = static_cast<HCURSOR>(system_cursor(32513));
  // Calls itself again through the queue, by reference, so it has to outlive the loop and is
  // declared outside run. A std::function is needed because a lambda can't name itself in its own
  // initializer.
  std::function<void(int)> look = [&](int tries) {
    seen.clear();
    for (const auto& window : windows) {
      const auto& state = static_cast<WindowsWindow&>(*window).state();
      // A window without a cursor yet counts as null and so keeps the search going.
      seen.push_back(state->current_cursor.value_or(nullptr));
    }
    // 4000 tries with 5 ms between them make the 20 s. Giving up quits as well, and the list as
    // last seen then fails the comparison.
    if (std::ranges::count(seen, beam) == 2 || tries > 4000) {
      platform->quit();
      return;
    }
    const auto dispatcher = platform->foreground_executor().dispatcher();
    // Two steps: the delay runs out first, and only then is the look posted to the main thread,
    // where the windows' state may be read. The inner work takes the dispatcher by value, so it
    // stays alive until then.
    dispatcher->dispatch_after(std::chrono::milliseconds(5), quirn::Runnable::from_fn([dispatcher, &look, tries] {
                                 dispatcher->dispatch_on_main_thread(
                                     quirn::Runnable::from_fn([&look, tries] { look(tries + 1); }),
                                     quirn::TaskPriority::Low);
                               }));
  };
  platform->run([&] {
    for (int i = 0; i < 2; ++i) {
      auto window = platform->open_window(quirn::WindowId{static_cast<std::uint64_t>(i + 1)}, {});
      if (!window) {
        ADD_FAILURE() << window.error().message();
        platform->quit();
        return;
      }
      windows.push_back(std::move(*window));
    }
    // Set after both windows are open and looked for in later turns, since the change is posted to
    // the windows and not applied within this call.
    platform->set_cursor_style(quirn::CursorStyle::IBeam);
    on_main_thread(*platform, [&] { look(0); });
  });
  EXPECT_THAT(seen, ElementsAre(beam, beam));
  // Both windows are still held here, so the platform's list must have them both: a cursor change
  // takes nobody off it.
  EXPECT_EQ(platform->state()->windows->snapshot().size(), 2U);
  EXPECT_TRUE(platform->is_cursor_shown());
  windows.clear();
}

// The frame clock invalidates every listed window from its own thread: a
// window closed by its title bar leaves the list before its close returns,
// not when the message window's notice comes round, so the clock's next
// frames never meet a handle that is gone.
TEST(WindowsPlatformTest, AClosedWindowLeavesTheFrameClockAtOnce) {
  Records records;
  auto platform = make_platform(Headless::No);
  ASSERT_TRUE(platform);
  LoopDeadline deadline(60s);
  bool left_at_once = false;
  int frames_after_close = 0;
  platform->run([&] {
    std::vector<std::unique_ptr<quirn::PlatformWindow>> windows;
    for (int i = 0; i < 2; ++i) {
      auto window = platform->open_window(quirn::WindowId{static_cast<std::uint64_t>(i + 1)}, {});
      if (!window) {
        ADD_FAILURE() << window.error().message();
        platform->quit();
        return;
      }
      windows.push_back(std::move(*window));
    }
    // Both handles are taken before the close. The numeric value is still needed afterwards, to
    // ask the system and the list about a window that no longer exists.
    const auto closing = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(windows[0]->native_handle()));
    const auto open = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(windows[1]->native_handle()));
    // Sent and not posted: when this returns, the close has been handled in full, so the next line
    // sees the state right after it, with no message handled in between.
    SendMessageW(closing, WM_CLOSE, 0, 0);
    // Both halves are needed. A window that is gone but still listed is what the frame clock would
    // trip over; one off the list but still there was not closed.
    left_at_once = !IsWindow(closing) && !platform->state()->windows->contains(reinterpret_cast<WindowHandle>(closing));
    // This thread handles no message meanwhile, so the message window's
    // notice stays queued: wait for the clock to invalidate the other window
    // three times, which walks the whole list each time.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (frames_after_close < 3 && std::chrono::steady_clock::now() < limit) {
      // Empties the update region, so an update area found afterwards must come from a new
      // invalidation by the clock. Without it one old invalidation would be counted three times.
      ValidateRect(open, nullptr);
      while (!GetUpdateRect(open, nullptr, FALSE) && std::chrono::steady_clock::now() < limit) Sleep(2);
      // Asked again because the wait above may also have ended at the time limit, which must not
      // count as a frame.
      if (GetUpdateRect(open, nullptr, FALSE)) ++frames_after_close;
    }
    windows.clear();
    platform->quit();
  });
  EXPECT_FALSE(deadline.finish()) << "the loop did not end";
  EXPECT_TRUE(left_at_once) << "the closed window stayed on the list";
  EXPECT_EQ(frames_after_close, 3) << "the frame clock invalidated nothing within 20 s";
  // An invalidation of the closed window's handle would have been logged under this text, even
  // while the other window's frames went on.
  EXPECT_THAT(records.starting_with("Invalidating a window"), IsEmpty());
}

TEST(WindowsPlatformTest, WinePowerRequestsAreRefusedWithTheCreationError) {
  auto platform = make_platform(Headless::Yes);
  ASSERT_TRUE(platform);
  const auto request = platform->begin_power_request(quirn::PowerRequestKind::Sleep, "Звонок");
  // The refusal has to come back as an error value, with no guard to release. It carries the text
  // for the creation step and not the one for set, so the message tells which call was refused.
  ASSERT_FALSE(request.has_value()) << "Wine 8 implements PowerCreateRequest now: the fake cases stand alone";
  EXPECT_THAT(request.error().message(), HasSubstr(std::string(k_power_request_create_failed) + ": 0x80070078"));
}

TEST(WindowsPlatformTest, PowerRequestGuardsEndTheirOwnRequest) {
  Records records;
  auto requests = std::make_shared<RecordingPowerRequests>();
  WindowsPlatformSystem system;
  system.power_requests = requests;
  auto platform = make_platform(Headless::Yes, std::move(system));
  ASSERT_TRUE(platform);

  // A request is two calls, create and then set; its guard ends with clear and then close. The two
  // guards here hold separate requests, so releasing the first must leave the second running.
  auto call = platform->begin_power_request(quirn::PowerRequestKind::Sleep, "Идёт звонок");
  auto empty = platform->begin_power_request(quirn::PowerRequestKind::Display, "");
  ASSERT_TRUE(call.has_value());
  ASSERT_TRUE(empty.has_value());
  // The UTF-8 reason arrives as the same text in wide characters, and an empty reason is handed on
  // as an empty string.
  EXPECT_THAT(requests->reasons, ElementsAre(L"Идёт звонок", L""));
  EXPECT_THAT(requests->calls, ElementsAre("create", "set", "create", "set"));
  // A guard may go on any thread.
  std::thread([&] { call->release(); }).join();
  EXPECT_THAT(requests->calls, ElementsAre("create", "set", "create", "set", "clear", "close"));

  // From here clear fails. The second guard must still go on to close, or its handle would leak;
  // the failure goes to the log, as release has no result to return it in.
  requests->fail_clear = true;
  empty->release();
  EXPECT_THAT(requests->calls, ElementsAre("create", "set", "create", "set", "clear", "close", "clear", "close"))
      << "a refused clear still closes the handle";
  EXPECT_THAT(records.at(log::Level::Error),
              ElementsAre(HasSubstr(std::string(k_power_request_clear_failed) + ": 0x80070006")));

  // Starts the list anew, so the last check sees the refused request alone.
  requests->calls.clear();
  requests->fail_set = true;
  const auto refused = platform->begin_power_request(quirn::PowerRequestKind::Sleep, "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), HasSubstr(std::string(k_power_request_set_failed) + ": 0x80070005"));
  // When set fails, the handle just created is closed before the error returns. There is no clear,
  // since the request was never in force.
  EXPECT_THAT(requests->calls, ElementsAre("create", "set", "close"));
}

TEST(WindowsPlatformTest, PowerCallbacksReachTheApplicationAndRegisterOnce) {
  Records records;
  auto platform = make_platform(Headless::Yes);
  ASSERT_TRUE(platform);
  std::vector<std::string> calls;
  platform->on_system_suspend([&] { calls.push_back("suspend"); });
  platform->on_system_resume([&] { calls.push_back("old resume"); });
  // A second registration takes the place of the first: "old resume" must not appear among the
  // calls. The power saving callback below is replaced in the same way.
  platform->on_system_resume([&] { calls.push_back("resume"); });
  platform->on_power_saving_change([&] { calls.push_back("old saver"); });
  platform->on_power_saving_change([&] {
    // Asks for the state inside the callback, which shows that the new state is already stored
    // when the application is told.
    calls.push_back(platform->power_saving_state() == quirn::PowerSavingState::On ? "saver on" : "saver off");
  });
  const HWND window = platform->message_window();
  SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  // The system's structure ends in a Data array declared with one byte, while the value is a
  // DWORD. The extra member makes sure that there is room behind it for all four bytes.
  struct Setting {
    POWERBROADCAST_SETTING header;
    DWORD rest;
  };
  // Four messages, two calls: the first 1 switches the saver on, the second 1 and the 2 change
  // nothing that the application has to hear of, and the 0 switches it off.
  for (const DWORD value : {DWORD{1}, DWORD{1}, DWORD{2}, DWORD{0}}) {
    Setting setting{};
    setting.header.PowerSetting = {0xE00958C0, 0xC213, 0x4ACE, {0xAC, 0x77, 0xFE, 0xCC, 0xED, 0x2E, 0xEE, 0xA5}};
    setting.header.DataLength = sizeof(DWORD);
    std::memcpy(setting.header.Data, &value, sizeof(value));
    // Each message is answered with 1, also when it brings no callback.
    EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&setting)), 1);
  }
  EXPECT_THAT(calls, ElementsAre("suspend", "resume", "saver on", "saver off"));
  EXPECT_THAT(records.at(log::Level::Error), IsEmpty()) << "Wine registers both broadcasts";
}

// --- Restart ---

struct RestartRig {
  std::vector<HiddenProcess> started;
  std::optional<std::string> powershell = "C:\\Program Files\\PowerShell\\7\\pwsh.exe";
  std::optional<std::string> start_error;

  // Both functions hold a pointer to the rig, so the rig must outlive the platform and must not
  // move. Its fields are read at the time of the call, so they may be set up to then.
  WindowsPlatformSystem system() {
    WindowsPlatformSystem out;
    out.find_powershell = [this] { return powershell; };
    out.start_process = [this](const HiddenProcess& process) -> std::expected<void, std::string> {
      // Recorded before the error is returned, so a refused start counts as one attempt.
      started.push_back(process);
      if (start_error) return std::unexpected(*start_error);
      return {};
    };
    return out;
  }
};

TEST(WindowsPlatformTest, RestartHandsEverythingToTheScriptThroughItsEnvironmentAndQuits) {
  RestartRig rig;
  auto platform = make_platform(Headless::Yes, rig.system());
  ASSERT_TRUE(platform);
  LoopDeadline deadline(10s);
  // Each argument tests another rule: a plain one, one with spaces that ends in a backslash, and
  // one with quotes inside. In the expected text the last backslash is doubled, as a single one
  // would escape the closing quote.
  const std::vector<std::string> arguments = {"--preview-account", "C:\\folder with space\\", "say \"hi\""};
  // Nothing here calls quit: a started restart has to end the loop by itself, and the deadline
  // catches the case where it does not.
  platform->run([&] { platform->restart("C:\\Veska\\veska-desktop.exe", arguments); });
  EXPECT_FALSE(deadline.finish()) << "the started restart did not quit";

  ASSERT_EQ(rig.started.size(), 1u);
  const HiddenProcess& process = rig.started.front();
  EXPECT_EQ(process.program, *rig.powershell);
  // The script is passed word for word and is the same at each restart. What varies goes through
  // the environment, so no path or argument has to be quoted for PowerShell.
  EXPECT_THAT(process.arguments, ElementsAre("-command", std::string(k_restart_script)));
  EXPECT_THAT(process.environment,
              ElementsAre(std::pair{std::string(k_restart_pid_variable), std::to_string(GetCurrentProcessId())},
                          std::pair{std::string(k_restart_executable_variable), std::string("C:\\Veska\\veska-desktop.exe")},
                          std::pair{std::string(k_restart_arguments_variable),
                                    std::string(R"("--preview-account" "C:\folder with space\\" "say \"hi\"")")}));
}

TEST(WindowsPlatformTest, RestartWithoutPowerShellOrAFailedStartKeepsRunning) {
  struct Case {
    const char* what;
    std::optional<std::string> powershell;
    std::optional<std::string> start_error;
    std::string logged;
    std::size_t started;
  };
  // The first row fails before any process is tried, so started is 0. The second gets as far as
  // the start and is refused there, so it is 1 and the system's error ends the logged text.
  const Case cases[] = {
      {"no PowerShell", std::nullopt, std::nullopt, std::string(k_powershell_unavailable), 0},
      {"the start refused", "C:\\pwsh.exe", "0x80070005", "failed to spawn restart script: 0x80070005", 1},
  };
  for (const Case& c : cases) {
    Records records;
    RestartRig rig;
    rig.powershell = c.powershell;
    rig.start_error = c.start_error;
    auto platform = make_platform(Headless::Yes, rig.system());
    ASSERT_TRUE(platform);
    bool ran_after = false;
    LoopDeadline deadline(10s);
    platform->run([&] {
      // The program's own path: the running test program.
      platform->restart(std::nullopt, {});
      // Posted after the failed restart: that it runs at all proves the loop is still going. Its
      // quit then ends the test.
      on_main_thread(*platform, [&] {
        ran_after = true;
        platform->quit();
      });
    });
    EXPECT_FALSE(deadline.finish()) << c.what;
    EXPECT_TRUE(ran_after) << c.what << ": the program went on";
    EXPECT_THAT(records.at(log::Level::Error), ElementsAre(c.logged)) << c.what;
    ASSERT_EQ(rig.started.size(), c.started) << c.what;
    if (c.started == 1) {
      // Entries 1 and 2 are the executable and the arguments, in the fixed order of the
      // environment list. Without a path given, the program's own is used.
      EXPECT_EQ(rig.started.front().environment[1].second, platform->app_path().value()) << c.what;
      EXPECT_EQ(rig.started.front().environment[2].second, "") << c.what << ": no arguments, no list";
    }
  }
}

TEST(WindowsPlatformTest, RestartArgumentsReachTheNewProgramUnchanged) {
  // The system's own reading of a command line is the oracle.
  const std::vector<std::vector<std::string>> cases = {
      {"plain"},
      {"with spaces", ""},
      {R"(a "quoted" word)", R"(back\"slash quote)"},
      {R"(C:\trailing\)", R"(C:\two\\)"},
      {"it's", "$HOME", "`tick`", "two\nlines", "Привет"},
  };
  for (const auto& arguments : cases) {
    // A program name goes in front because CommandLineToArgvW treats the first word as the program
    // and reads it by other quoting rules. The arguments under test therefore begin at index 1.
    const std::wstring line = L"program.exe " + [&] {
      const std::string text = restart_argument_string(arguments);
      // The length is given, so the count has no terminator in it and the wide string is exactly
      // as long as the text. The first call only measures; the second converts.
      const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
      std::wstring wide(static_cast<std::size_t>(n), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
      return wide;
    }();
    int count = 0;
    LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::string> read;
    for (int i = 1; i < count; ++i) {
      // A length of -1 reads up to the terminator and counts it: "plain" gives 6. The resize below
      // takes that last character off again, leaving 5.
      const int n = WideCharToMultiByte(CP_UTF8, 0, parsed[i], -1, nullptr, 0, nullptr, nullptr);
      std::string text(static_cast<std::size_t>(n), '\0');
      WideCharToMultiByte(CP_UTF8, 0, parsed[i], -1, text.data(), n, nullptr, nullptr);
      text.resize(static_cast<std::size_t>(n) - 1);
      read.push_back(text);
    }
    // The pointers and their texts lie in one block, so a single LocalFree ends both. The texts
    // were copied out before.
    LocalFree(parsed);
    EXPECT_EQ(read, arguments);
  }
}

// --- Release ---

TEST(WindowsPlatformTest, ReleaseGoesInItsFixedOrder) {
  Records records;
  HWND window = nullptr;
  {
    auto platform = make_platform(Headless::No);
    ASSERT_TRUE(platform);
    // With both callbacks set there are suspend, resume and power setting notifications to undo
    // when the platform goes.
    platform->on_system_resume([] {});
    platform->on_power_saving_change([] {});
    // Kept outside the block, so that the handle can be tested after the platform is gone. The
    // records live outside it too and so catch what the destructor logs.
    window = platform->message_window();
    ASSERT_TRUE(IsWindow(window));
  }
  EXPECT_THAT(records.starting_with("release: "),
              ElementsAre("release: frame clock", "release: suspend and resume notifications",
                          "release: power setting notifications", "release: drop target helper",
                          "release: message window", "release: OLE"));
  // The message window goes before OLE is released and must really be destroyed, not only logged
  // as such.
  EXPECT_FALSE(IsWindow(window));
  EXPECT_THAT(records.at(log::Level::Error), IsEmpty());
}

TEST(WindowsPlatformTest, StoredCallbacksAreReleasedSlotBySlot) {
  std::vector<std::string> released;
  // Writes its name when the callback that holds it is destroyed. Its move constructor rules out
  // copying, so it only fits into slots that accept callables which can't be copied.
  struct Mark {
    std::vector<std::string>* out;
    std::string name;
    Mark(std::vector<std::string>* o, std::string n) : out(o), name(std::move(n)) {}
    // Empties the source's pointer, so a moved-from mark says nothing. Storing a lambda moves its
    // mark at least once, and without this a name would appear early and more than once.
    Mark(Mark&& other) noexcept : out(std::exchange(other.out, nullptr)), name(std::move(other.name)) {}
    ~Mark() {
      if (out != nullptr) out->push_back(name);
    }
  };
  {
    PlatformCallbacks callbacks;
    // The order of these assignments has no part in the result: members are destroyed in the
    // reverse order of their declaration, not in the order in which they were filled. Moving a
    // slot in the struct would change the list below.
    callbacks.displays_changed = [m = Mark(&released, "displays_changed")] {};
    callbacks.power_saving_change = [m = Mark(&released, "power_saving_change")] {};
    callbacks.system_resume = [m = Mark(&released, "system_resume")] {};
    callbacks.system_suspend = [m = Mark(&released, "system_suspend")] {};
    callbacks.keyboard_layout_change = [m = Mark(&released, "keyboard_layout_change")] {};
    callbacks.validate_app_menu_command = [m = Mark(&released, "validate_app_menu_command")](
                                              const quirn::AnyAction&) { return true; };
    callbacks.will_open_app_menu = [m = Mark(&released, "will_open_app_menu")] {};
    callbacks.app_menu_action = [m = Mark(&released, "app_menu_action")](const quirn::AnyAction&) {};
    callbacks.reopen = [m = Mark(&released, "reopen")] {};
    callbacks.quit = [m = Mark(&released, "quit")] { return true; };
    callbacks.open_urls = [m = Mark(&released, "open_urls")](std::vector<std::string>) {};
  }
  EXPECT_THAT(released, ElementsAre("open_urls", "quit", "reopen", "app_menu_action", "will_open_app_menu",
                                    "validate_app_menu_command", "keyboard_layout_change", "system_suspend",
                                    "system_resume", "power_saving_change", "displays_changed"));
}

// --- Stress ---

// Eight threads post main-thread work, delayed work and realtime spawns while
// the loop quits: nothing runs twice, and nothing queued for the interface
// thread runs once run has returned.
TEST(WindowsPlatformStress, PostingWhileTheLoopQuits) {
  testing::BusyCores busy;
  constexpr int k_threads = 8;
  // 50,000 tasks over 8 threads are 6250 each.
  constexpr int k_tasks_per_thread = 50'000 / k_threads;
  auto platform = make_platform(Headless::Yes);
  ASSERT_TRUE(platform);
  // One counter for each task, sized once because atomics can't be moved. The tasks share
  // ownership, so a task still queued late in the test has a counter to refer to.
  auto runs = std::make_shared<std::vector<std::atomic<int>>>(k_threads * k_tasks_per_thread);
  std::atomic<bool> returned = false;
  std::atomic<int> after_return = 0;
  std::atomic<int> realtime_runs = 0;
  std::atomic<int> delayed_runs = 0;
  const auto dispatcher = platform->foreground_executor().dispatcher();
  // Nine places: the eight posters and the interface thread, which arrives from inside the running
  // loop. Posting and quitting thus start together.
  testing::Gate start(k_threads + 1);
  std::vector<std::thread> posters;
  for (int t = 0; t < k_threads; ++t) {
    posters.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < k_tasks_per_thread; ++i) {
        // Gives each task its own counter: thread 1 starts at 6250, right after thread 0's last,
        // 6249.
        const int index = t * k_tasks_per_thread + i;
        dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([runs, index, &returned, &after_return] {
                                              (*runs)[index].fetch_add(1);
                                              // Counts a task that runs after run has returned,
                                              // which must not happen, whichever thread runs it.
                                              if (returned.load()) after_return.fetch_add(1);
                                            }),
                                            static_cast<quirn::TaskPriority>(1 + index % 3));
        // True for 0, 1000 and so on to 6000, which makes seven delayed tasks and seven realtime
        // spawns for each thread.
        if (i % 1000 == 0) {
          dispatcher->dispatch_after(std::chrono::microseconds(i % 7),
                                     quirn::Runnable::from_fn([&delayed_runs] { delayed_runs.fetch_add(1); }));
          dispatcher->spawn_realtime([&realtime_runs] { realtime_runs.fetch_add(1); });
        }
      }
    });
  }
  LoopDeadline deadline(60s);
  platform->run([&] {
    start.arrive_and_wait();
    // Posted and not called directly, so the quit has to make its way through a queue that the
    // eight threads are filling at the same time.
    on_main_thread(*platform, [&] { platform->quit(); });
  });
  // Set before the posters are joined: they may still be posting, and what they post from now on
  // must stay unrun.
  returned = true;
  for (std::thread& poster : posters) poster.join();
  EXPECT_FALSE(deadline.finish());
  // The message window goes with the platform: what is still queued is released unrun.
  platform.reset();
  // Hands out whatever messages are left on this thread, to give a stray wake the chance to run a
  // task and be counted.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(after_return.load(), 0);
  // At most once, not exactly once: tasks still queued when the loop ended are allowed to stay at
  // 0.
  for (std::size_t i = 0; i < runs->size(); ++i) ASSERT_LE((*runs)[i].load(), 1) << "task " << i << " ran twice";
  // Rounds up: (6250 + 999) / 1000 is 7, and 8 threads make 56 of each kind.
  const auto spawned = k_threads * ((k_tasks_per_thread + 999) / 1000);
  // Delayed work and realtime spawns do not depend on the loop, so all 56 of each must still
  // arrive. The wait ends as soon as they have, or after 500 rounds of 10 ms, which is 5 s.
  for (int waited = 0; waited < 500 && (realtime_runs.load() < spawned || delayed_runs.load() < spawned); ++waited) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(realtime_runs.load(), spawned);
  EXPECT_EQ(delayed_runs.load(), spawned);
}

}  // namespace
}  // namespace veska::windows_backend
