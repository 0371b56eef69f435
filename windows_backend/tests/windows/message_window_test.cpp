// The message window and the dispatcher on real Win32 (under Wine in the
// cross build): creation, the validation number, and the round trip of
// main-thread work posted from other threads.

#include "veska/windows_backend/message_window.hpp"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/base/log.hpp"

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;
using quirn::TaskPriority;
using ::testing::ElementsAre;

// Exercises the message window and its dispatcher through real window messages. The fixture builds
// the window with create, and work given to the dispatcher stays queued until deliver_wakes takes
// the wake message off the thread's queue and dispatches it, in place of a run loop. Runnables
// made by record leave their name and a thread check in two vectors, while a log sink installed
// for the fixture's lifetime collects error lines. The tests send messages straight to the window
// procedure or post and pump them, then read the outcome from callbacks, those vectors and
// errors().
class MessageWindowTest : public ::testing::Test {
 protected:
  // The sink may be called on a thread other than the test's, hence the lock. It captures this, so
  // the destructor has to put the previous sink back before the members go.
  MessageWindowTest() {
    m_previous_sink = log::set_sink([this](const log::Record& record) {
      std::lock_guard lock(m_mutex);
      if (record.level == log::Level::Error) m_errors.emplace_back(record.text);
    });
  }
  // The window goes first, while the sink is still installed, so an error logged during its
  // destruction still finds m_errors alive. A test that never called create has a null window and
  // skips that step.
  ~MessageWindowTest() override {
    if (platform.window != nullptr) destroy_message_window(platform.window);
    log::set_sink(std::move(m_previous_sink));
  }

  // A test passes its own DispatcherSystem to replace what the dispatcher takes from its
  // surroundings, such as the clock that the budget test advances by hand.
  void create(DispatcherSystem system = {}) {
    auto created = create_platform_message_window(std::move(system));
    ASSERT_TRUE(created.has_value()) << created.error().message;
    platform = std::move(*created);
  }

  // Returns a copy made under the lock, so a matcher can walk it while the sink goes on appending.
  std::vector<std::string> errors() {
    std::lock_guard lock(m_mutex);
    return m_errors;
  }

  // Removes the wake messages waiting for the message window and dispatches
  // them, as the run loop would; answers how many there were.
  int deliver_wakes() {
    int count = 0;
    MSG message;
    // Lower and upper filter are the same message, so other messages posted to the window keep
    // their place in the queue. PeekMessageW does not wait, and a wake posted by a handler during
    // this loop is picked up and counted too.
    while (PeekMessageW(&message, platform.window, k_msg_main_thread_tasks, k_msg_main_thread_tasks, PM_REMOVE)) {
      ++count;
      DispatchMessageW(&message);
    }
    return count;
  }

  // The name moves into the closure, but this is captured as a bare pointer, so the fixture has to
  // outlive the runnable. The thread question is asked when the runnable runs, not when it is
  // posted.
  quirn::Runnable record(std::string name) {
    return quirn::Runnable::from_fn([this, name = std::move(name)] {
      ran.push_back(name);
      ran_on_main_thread.push_back(platform.dispatcher->is_main_thread());
    });
  }

  PlatformMessageWindow platform;
  std::vector<std::string> ran;
  // Runs parallel to ran: entry i tells whether the runnable named in ran[i] found itself on the
  // main thread.
  std::vector<bool> ran_on_main_thread;

 private:
  // Guards m_errors alone. The two vectors above have no lock and rely on the runnables running on
  // the test's own thread.
  std::mutex m_mutex;
  std::vector<std::string> m_errors;
  log::Sink m_previous_sink;
};

TEST_F(MessageWindowTest, CreationBuildsTheDispatcherAndSharedState) {
  create();
  ASSERT_NE(platform.window, nullptr);
  EXPECT_EQ(platform.state->dispatcher, platform.dispatcher);
  EXPECT_EQ(platform.state->validation_number, platform.dispatcher->validation_number());
  EXPECT_EQ(platform.dispatcher->message_window(), platform.window);

  wchar_t class_name[64] = {};
  GetClassNameW(platform.window, class_name, 64);
  EXPECT_EQ(std::wstring_view(class_name), k_platform_window_class);
  EXPECT_FALSE(IsWindowVisible(platform.window));
  // The mask picks out one bit, since other extended styles may be set beside it. A tool window
  // gets no taskbar button and no place in the Alt+Tab list.
  EXPECT_EQ(GetWindowLongPtrW(platform.window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);

  EXPECT_TRUE(platform.dispatcher->is_main_thread());
  bool elsewhere = true;
  // The flag starts as true, so a lambda that never wrote it would fail the check below. Joining
  // at once makes the write visible here before it is read.
  std::thread([&] { elsewhere = platform.dispatcher->is_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
  // Answering 1 lets the session end go ahead; the shutting down itself is tested with
  // WM_ENDSESSION.
  EXPECT_EQ(SendMessageW(platform.window, WM_QUERYENDSESSION, 0, 0), 1);
}

TEST_F(MessageWindowTest, ValidationNumbersAreDrawnFresh) {
  const std::uint64_t numbers[] = {draw_validation_number(), draw_validation_number(), draw_validation_number()};
  // Neighbouring draws are compared, which catches a constant; the first and third are not
  // compared with each other.
  EXPECT_NE(numbers[0], numbers[1]);
  EXPECT_NE(numbers[1], numbers[2]);
}

TEST_F(MessageWindowTest, MissingChannelEndsFailCreation) {
  // The cases call create_message_window directly, so the class is registered by hand here;
  // otherwise a case could fail for want of a class and not for the missing channel end.
  register_platform_window_class();
  struct Case {
    bool sender;
    bool receiver;
    std::string_view error;
  };
  // With both ends missing the sender's error is expected, which fixes the order of the checks:
  // sender first, then receiver.
  const Case cases[] = {
      {false, true, k_missing_main_sender},
      {false, false, k_missing_main_sender},
      {true, false, k_missing_main_receiver},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh channel, because its ends are moved into the context.
    auto [sender, receiver] = quirn::MainQueue::create();
    MessageWindowCreateContext context;
    if (c.sender) context.main_sender = std::move(sender);
    if (c.receiver) context.main_receiver = std::move(receiver);
    const auto created = create_message_window(context);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message, c.error);
  }
}

TEST_F(MessageWindowTest, CrossThreadPostsRunOnTheMainThreadInPriorityOrderAfterOneWake) {
  create();
  // The posting thread is joined before anything is delivered, so the queue is complete and the
  // order below does not depend on timing.
  std::thread([&] {
    auto& dispatcher = *platform.dispatcher;
    dispatcher.dispatch_on_main_thread(record("low 1"), TaskPriority::Low);
    dispatcher.dispatch_on_main_thread(record("medium"), TaskPriority::Medium);
    dispatcher.dispatch_on_main_thread(record("high"), TaskPriority::High);
    dispatcher.dispatch_on_main_thread_default(record("low 2"));
    for (int i = 0; i < 6; ++i) dispatcher.dispatch_on_main_thread(record("more"), TaskPriority::Low);
  }).join();
  EXPECT_TRUE(ran.empty());

  // Ten posts, four named ones and six of "more", share a single wake: posting while one is
  // pending adds no second message.
  EXPECT_EQ(deliver_wakes(), 1);
  ASSERT_EQ(ran.size(), 10u);
  // "high" was posted third and runs first. "low 2" comes after "low 1" and ahead of the "more"
  // tasks posted later as Low, so the default priority queues together with Low.
  EXPECT_THAT(std::vector(ran.begin(), ran.begin() + 4), ElementsAre("high", "medium", "low 1", "low 2"));
  EXPECT_THAT(ran_on_main_thread, ::testing::Each(true));

  // A dispatch from the interface thread itself never runs inline either.
  platform.dispatcher->dispatch_on_main_thread(record("from main"), TaskPriority::High);
  EXPECT_EQ(ran.size(), 10u);
  // Draining the queue has re-armed the wake, so this later post brings a message of its own.
  EXPECT_EQ(deliver_wakes(), 1);
  EXPECT_EQ(ran.back(), "from main");
}

TEST_F(MessageWindowTest, WrongValidationNumberIsLoggedAndNotActedOn) {
  create();
  platform.dispatcher->dispatch_on_main_thread(record("queued"), TaskPriority::High);
  // One above the real number, so it cannot match even if the addition wraps.
  const WPARAM wrong = static_cast<WPARAM>(platform.state->validation_number + 1);

  // SendMessageW calls the procedure directly and leaves the posted wake in the queue. The
  // rejected message must not use up the task either, which is why "queued" can still run at the
  // end.
  EXPECT_EQ(SendMessageW(platform.window, k_msg_main_thread_tasks, wrong, 0), 0);
  EXPECT_TRUE(ran.empty());
  EXPECT_THAT(errors(), ElementsAre("Wrong validation number while processing message: 1027"));

  // Other private messages are checked the same way; 1029 is not one of them.
  SendMessageW(platform.window, k_msg_displays_changed, wrong, 0);
  SendMessageW(platform.window, 1029, wrong, 0);
  // errors() accumulates over the test, so the first line shows up again; message 1029 adds no
  // third line.
  EXPECT_THAT(errors(), ElementsAre("Wrong validation number while processing message: 1027",
                                    "Wrong validation number while processing message: 1034"));

  EXPECT_EQ(deliver_wakes(), 1);
  EXPECT_THAT(ran, ElementsAre("queued"));
}

TEST_F(MessageWindowTest, SpentBudgetEndsTheSliceAndWakesAgainBehindWaitingMessages) {
  // Time moves only when a task runs, 4 ms each, so where the slice ends depends on the number of
  // tasks and not on the speed of the machine.
  quirn::Instant clock{};
  DispatcherSystem system;
  system.now = [&clock] { return clock; };
  create(std::move(system));
  for (int i = 0; i < 5; ++i) {
    platform.dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([&, i] {
                                                   ran.push_back(std::to_string(i));
                                                   clock += 4ms;
                                                 }),
                                                 TaskPriority::Medium);
  }
  // A message that was waiting before the slice ran out runs before the next slice.
  PostMessageW(platform.window, WM_NULL, 0, 0);

  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, platform.window, k_msg_main_thread_tasks, k_msg_main_thread_tasks, PM_REMOVE));
  DispatchMessageW(&message);
  // After two tasks the clock stands at 8 ms and a third still starts; after three it stands at 12
  // ms and the slice ends with two tasks left.
  EXPECT_EQ(ran.size(), 3u);

  // No filter from here on, because the order in which messages leave the queue is the point:
  // WM_NULL was posted before the slice ended, so it must come ahead of the new wake.
  ASSERT_TRUE(PeekMessageW(&message, platform.window, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_NULL));
  ASSERT_TRUE(PeekMessageW(&message, platform.window, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, k_msg_main_thread_tasks);
  EXPECT_EQ(message.wParam, static_cast<WPARAM>(platform.state->validation_number));
  DispatchMessageW(&message);
  // The second slice starts with the clock at 12 ms and still runs both remaining tasks, so the
  // budget is counted from the start of each slice.
  EXPECT_THAT(ran, ElementsAre("0", "1", "2", "3", "4"));
}

TEST_F(MessageWindowTest, AfterTheStateIsGoneMessagesAreIgnored) {
  create();
  platform.dispatcher->dispatch_on_main_thread(record("queued"), TaskPriority::High);
  // Read before the reset, since the number lives in the state.
  const std::uint64_t validation = platform.state->validation_number;
  platform.state.reset();  // the platform object released it
  // The number is the right one, so the silence comes from the missing state: no task runs and no
  // error is logged.
  EXPECT_EQ(SendMessageW(platform.window, k_msg_main_thread_tasks, static_cast<WPARAM>(validation), 0), 0);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(errors().empty());
}

// A power-setting broadcast as the system sends it: the setting's GUID, the
// data length and the data.
struct PowerSetting {
  // The Windows structure declares a single byte of Data at its end, at offset 20 of 24. With the
  // four bytes that follow, eight bytes lie behind it, as many as the "data length 8" case claims.
  POWERBROADCAST_SETTING header;
  BYTE more[4];
};

// Four bytes of value are written whatever length says, so a case can announce a length that does
// not fit its data. The remaining bytes are zero.
PowerSetting power_setting(const GUID& guid, DWORD length, DWORD value) {
  PowerSetting setting{};
  setting.header.PowerSetting = guid;
  setting.header.DataLength = length;
  std::memcpy(setting.header.Data, &value, sizeof(value));
  return setting;
}

constexpr GUID k_battery_saver = {0xE00958C0, 0xC213, 0x4ACE, {0xAC, 0x77, 0xFE, 0xCC, 0xED, 0x2E, 0xEE, 0xA5}};
constexpr GUID k_other_setting = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

bool take_quit_message() {
  MSG message;
  // WM_QUIT belongs to the thread and not to a window, hence the null handle. Removing it lets the
  // next call see only a quit posted since.
  return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

TEST_F(MessageWindowTest, PowerBroadcastsReachTheirCallbacks) {
  create();
  auto& callbacks = platform.state->callbacks;
  int suspends = 0, resumes = 0, changes = 0;
  callbacks.system_suspend = [&] { ++suspends; };
  callbacks.system_resume = [&] { ++resumes; };
  callbacks.power_saving_change = [&] { ++changes; };
  // A known starting value, so that the first "saver on" counts as a change.
  platform.state->battery_saver_on = false;

  EXPECT_EQ(SendMessageW(platform.window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), 1);
  EXPECT_EQ(SendMessageW(platform.window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), 1);
  EXPECT_EQ(suspends, 1);
  EXPECT_EQ(resumes, 1);

  struct Case {
    const char* what;
    PowerSetting setting;
    bool on_after;
    // Running total over the cases, which share one window and its state, so their order matters.
    int changes_after;
  };
  // Two cases change something: "saver on" takes the flag from false to true, "saver off" takes it
  // back. "data length 8" and "another setting" carry the value 0, so accepting either would
  // switch the saver off and show up as a change.
  const Case cases[] = {
      {"saver on", power_setting(k_battery_saver, 4, 1), true, 1},
      {"saver on again", power_setting(k_battery_saver, 4, 1), true, 1},
      {"data length 8", power_setting(k_battery_saver, 8, 0), true, 1},
      {"data 2", power_setting(k_battery_saver, 4, 2), true, 1},
      {"another setting", power_setting(k_other_setting, 4, 0), true, 1},
      {"saver off", power_setting(k_battery_saver, 4, 0), false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendMessageW(platform.window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                           reinterpret_cast<LPARAM>(&c.setting)),
              1);
    EXPECT_EQ(platform.state->battery_saver_on, c.on_after);
    EXPECT_EQ(changes, c.changes_after);
  }
  // A null setting pointer is answered like the others and leaves the count at 2.
  EXPECT_EQ(SendMessageW(platform.window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, 0), 1);
  EXPECT_EQ(changes, 2);
}

TEST_F(MessageWindowTest, DisplayAndLayoutChangesRunTheirCallbacksBySlotRule) {
  create();
  auto& callbacks = platform.state->callbacks;
  std::vector<std::string> calls;
  callbacks.keyboard_layout_change = [&] { calls.push_back("layout"); };
  callbacks.displays_changed = [&] {
    calls.push_back("displays");
    // Stored while the old one runs: dropped, the old one stays.
    callbacks.displays_changed = [&] { calls.push_back("replacement"); };
  };

  const auto validation = static_cast<WPARAM>(platform.state->validation_number);
  SendMessageW(platform.window, k_msg_keyboard_layout_changed, validation, 0);
  // The call returns before the displays callback has run: the procedure posts
  // k_msg_displays_changed to the window, and the test fetches it by hand below.
  EXPECT_EQ(SendMessageW(platform.window, WM_DISPLAYCHANGE, 32, 0), 0);
  EXPECT_THAT(calls, ElementsAre("layout")) << "the display change arrives as a posted message";

  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, platform.window, k_msg_displays_changed, k_msg_displays_changed, PM_REMOVE));
  EXPECT_EQ(message.wParam, validation);
  DispatchMessageW(&message);
  // A second delivery adds "displays" again and not "replacement", which shows that the running
  // callback went back into its slot.
  SendMessageW(platform.window, k_msg_displays_changed, validation, 0);
  EXPECT_THAT(calls, ElementsAre("layout", "displays", "displays"));
}

TEST_F(MessageWindowTest, SessionEndQuitsTheLoopWhenTheApplicationCouldNotShutDown) {
  create();
  int quits = 0;
  EXPECT_NE(SendMessageW(platform.window, WM_ENDSESSION, 0, 0), 1);
  EXPECT_FALSE(take_quit_message()) << "wParam 0: the session is not ending";

  EXPECT_EQ(SendMessageW(platform.window, WM_ENDSESSION, 1, 0), 0);
  EXPECT_TRUE(take_quit_message()) << "without a quit callback";

  // Returning false says that the application has not shut down, so the window falls back to a
  // quit message. The death test at the end takes the true path.
  platform.state->callbacks.quit = [&] {
    ++quits;
    return false;
  };
  EXPECT_EQ(SendMessageW(platform.window, WM_ENDSESSION, 1, 0), 0);
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(take_quit_message());

  // The slot rule: the callback goes back into its slot after running, and
  // one stored into the slot while it ran is dropped.
  platform.state->callbacks.quit = [&] {
    ++quits;
    platform.state->callbacks.quit = [&] {
      quits += 100;
      return false;
    };
    return false;
  };
  SendMessageW(platform.window, WM_ENDSESSION, 1, 0);
  SendMessageW(platform.window, WM_ENDSESSION, 1, 0);
  // One from the first callback and one for each of the two sends. Had the inner callback kept the
  // slot, the second send would have added 100 and the total would be 102.
  EXPECT_EQ(quits, 3);
  EXPECT_TRUE(take_quit_message());
}

// Empty action types: the test tells them apart by asking AnyAction for the type, not by any
// content.
struct OpenChats {
  static constexpr std::string_view k_action_name = "dock::OpenChats";
};
struct NewMessage {
  static constexpr std::string_view k_action_name = "dock::NewMessage";
};

TEST_F(MessageWindowTest, DockMenuActionsRunByIndexAndAnUnknownIndexIsLogged) {
  create();
  platform.state->dock_menu_actions = {quirn::AnyAction(OpenChats{}), quirn::AnyAction(NewMessage{})};
  // Hides the fixture's vector of the same name, which holds strings.
  std::vector<bool> ran;  // whether each call got a NewMessage
  platform.state->callbacks.app_menu_action = [&](const quirn::AnyAction& action) {
    ran.push_back(action.get<NewMessage>() != nullptr);
  };
  const auto validation = static_cast<WPARAM>(platform.state->validation_number);
  // The index travels in lParam, beside the validation number in wParam. Index 1 is sent before
  // index 0, so the result true, false shows a lookup by index. Index 2 is one past the end and
  // reaches no callback.
  EXPECT_EQ(SendMessageW(platform.window, k_msg_dock_menu_action, validation, 1), 0);
  EXPECT_EQ(SendMessageW(platform.window, k_msg_dock_menu_action, validation, 0), 0);
  EXPECT_EQ(SendMessageW(platform.window, k_msg_dock_menu_action, validation, 2), 0);
  EXPECT_THAT(ran, ElementsAre(true, false));
  EXPECT_THAT(errors(), ElementsAre("Dock menu for index 2 not found"));
}

using MessageWindowDeathTest = MessageWindowTest;

// The block runs in the death test's child process, so the exit does not end the test program. If
// the send came back, std::abort would end the child with something other than exit code 0 and the
// test would fail.
TEST_F(MessageWindowDeathTest, SessionEndExitsAtOnceWhenTheApplicationHasShutDown) {
  EXPECT_EXIT(
      {
        create();
        platform.state->callbacks.quit = [] { return true; };
        SendMessageW(platform.window, WM_ENDSESSION, 1, 0);
        std::abort();  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veska::windows_backend
