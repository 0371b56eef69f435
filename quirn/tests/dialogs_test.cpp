// What views ask of the user and of their window: file dialogs and the
// user's programs through the app (the test platform's fakes), prompts as
// modal windows of the framework's own, and the window services.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

/// A view that asks for files and keeps what the dialog answered.
struct Attachments {
  // The outer optional stays empty both while the dialog is open and after it ended without an
  // answer; the flag below tells these two states apart.
  std::optional<PathsAnswer> answer;
  bool ended_without_answer = false;
  AnyElement render(ElementContext&, Context<Attachments>&) { return div().size_full(); }
};

// The parameters are taken by value because they must live in the coroutine's frame across the
// wait. The view is held weakly, so a pending dialog does not keep it alive, and the result of the
// update is dropped because a view that has gone needs no answer.
Task<void> wait_for_paths(WeakEntity<Attachments> view, AsyncApp cx, PathsReceiver paths) {
  // An empty result means that the sending side went away, not that the user chose an empty list.
  std::optional<PathsAnswer> answer = co_await paths;
  (void)cx.update_entity(view, [&](Attachments& a, Context<Attachments>& c) {
    if (answer) {
      a.answer = std::move(*answer);
    } else {
      a.ended_without_answer = true;
    }
    c.notify();
  });
}

// Fixture with one 800x600 owner window that holds the keyboard focus and records the keys it
// gets. Tests play the user and the system through the fake platform, and read the owner's keys to
// learn whether a prompt was blocking it.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The constructor already draws a frame, and the focus handle can only come from the app that
    // the constructor creates. The closure therefore copes with an unset handle and reads the
    // member anew in later frames.
    owner = std::make_unique<TestWindow>(Size{800, 600}, 1.0f, [this](ElementContext&) -> AnyElement {
      if (!owner_focus) return div();  // the first frame comes before the handle
      return div().track_focus(*owner_focus).size_full().on_key_down([this](const KeyDownEvent& e, KeyEventControl&) {
        owner_keys.push_back(e.key_press.key);
      });
    });
    // The order matters: the first draw puts the new handle into the tree, the focus call then has
    // an element to land on, and the second draw shows the window with that focus. Without it the
    // owner would record no keys.
    owner_focus = owner->app().focus_handle();
    owner->draw();
    owner->cx().focus(*owner_focus);
    owner->draw();
  }
  App& app() { return owner->app(); }
  TestPlatform& platform() { return owner->platform(); }

  /// Opens a prompt over the owner and drives its window.
  TestWindow open_prompt(PromptRequest request, std::optional<PromptReceiver>& receiver) {
    // Counted beforehand so that a prompt left open earlier cannot be taken for the new one.
    const std::size_t before = owner->window().open_prompts().size();
    // The receiver goes out through a parameter because its lifetime matters to the caller: once
    // it is dropped, the prompt closes itself.
    app().update([&](App&) { receiver = owner->window().prompt(std::move(request)); });
    const std::vector<WindowId> prompts = owner->window().open_prompts();
    if (prompts.size() != before + 1) fatal("no prompt opened");
    // The newest prompt is the last in the list. The wrapper shares the owner's app instead of
    // making one, so both windows run on the same fake platform and clock.
    return TestWindow(app().shared_from_this(), AnyWindowHandle(prompts.back()));
  }

  std::unique_ptr<TestWindow> owner;
  // Unset only until SetUp() has the owner's app to ask; the owner's render closure checks for
  // that.
  std::optional<FocusHandle> owner_focus;
  std::vector<std::string> owner_keys;
};

// The order of the answers is part of the tests: a receiver yields an index into this list, so 0
// means the confirm answer and 1 the cancel answer.
PromptRequest delete_chat() {
  PromptRequest request;
  request.level = PromptLevel::Warning;
  request.message = "Удалить чат?";
  request.detail = "Историю сообщений нельзя будет восстановить.";
  request.answers = {{PromptAnswer::Kind::Confirm, "Удалить"}, {PromptAnswer::Kind::Cancel, "Отмена"}};
  return request;
}

/// The centre of the element `#id` in a dump ("div#id x,y wxh …").
Point centre_of(const std::string& dump, std::string_view id) {
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    // The '#' and the trailing space make the match exact: looking for "prompt-answer-1" does not
    // stop at "prompt-answer-10".
    const std::size_t at = line.find("#" + std::string(id) + " ");
    if (at == std::string::npos) continue;
    float x = 0, y = 0, w = 0, h = 0;
    // The 2 skips the '#' and the space around the id. In "div#ok 10,20 30x40" the match is at 3,
    // so reading starts at 3 + 2 + 2 = 7, on "10,20", and the centre comes out as 25,40.
    std::sscanf(line.c_str() + at + id.size() + 2, "%f,%f %fx%f", &x, &y, &w, &h);
    return {x + w / 2, y + h / 2};
  }
  fatal("no element in the dump: ", id);
}

// Follows three fates of a dialog: answered by the user, dropped by the platform, and abandoned by
// its caller. The fake platform queues the requests together with their answer channels, and the
// test acts on those.
TEST_F(Dialogs, FileDialogsGoToThePlatformForTheActiveWindowAndAnswerTheViewsTask) {
  auto view = app().new_entity<Attachments>([](Context<Attachments>&) { return Attachments{}; });
  PathPromptOptions options;
  options.multiple = true;
  options.prompt = "Прикрепить";
  app().update_entity(view, [&](Attachments&, Context<Attachments>& cx) {
    // The capture is evaluated before the task is spawned, so the platform has the request as soon
    // as this update returns. The lambda is mutable because the receiver is moved out of it.
    cx.spawn([paths = cx.app().prompt_for_paths(options)](WeakEntity<Attachments> weak, AsyncApp async) mutable {
        // The values are moved into the coroutine's own parameters, so nothing it uses after the
        // wait belongs to this lambda.
        return wait_for_paths(std::move(weak), std::move(async), std::move(paths));
      }).detach();
  });
  ASSERT_EQ(platform().path_prompts().size(), 1u);
  EXPECT_EQ(platform().path_prompts().front().options, options);
  // The options name no window; the owner is filled in from the active one.
  EXPECT_EQ(platform().path_prompts().front().owner, owner->window().id());

  platform().path_prompts().front().answer.send(std::vector<std::string>{"/home/u/Фото/a b.png"});
  platform().path_prompts().pop_front();
  // Sending only makes the answer available; the waiting task resumes and updates the view when
  // the app's work is run.
  owner->run_until_idle();
  EXPECT_EQ(app().read(view).answer, PathsAnswer(std::vector<std::string>{"/home/u/Фото/a b.png"}));

  // A dialog dropped by the platform ends the receiver without an answer.
  std::optional<NewPathReceiver> saved = app().prompt_for_new_path("/home/u/Загрузки", std::string("отчёт.pdf"));
  ASSERT_EQ(platform().new_path_prompts().size(), 1u);
  EXPECT_EQ(platform().new_path_prompts().front().directory, "/home/u/Загрузки");
  EXPECT_EQ(platform().new_path_prompts().front().suggested_name, "отчёт.pdf");
  // Clearing the queue destroys the request and the sending end of its answer with it.
  platform().new_path_prompts().clear();
  const std::optional<NewPathAnswer> got = saved->try_recv();
  EXPECT_FALSE(got.has_value());

  // A caller that stops waiting closes the dialog: the platform sees it.
  {
    // The receiver dies at the end of this block, which is what the sending end reports below.
    PathsReceiver dropped = app().prompt_for_paths({});
  }
  EXPECT_TRUE(platform().path_prompts().back().answer.is_closed());
}

// Covers both directions: typing hides the pointer, and the next move brings it back.
TEST_F(Dialogs, AKeyPressHidesThePointerUntilItMoves) {
  owner->mouse_move({10, 10});
  EXPECT_TRUE(platform().is_cursor_shown());
  owner->keystroke("a");
  EXPECT_FALSE(platform().is_cursor_shown());
  owner->mouse_move({12, 10});
  EXPECT_TRUE(platform().is_cursor_shown());
}

// The same path goes to opening and to revealing, and the platform lists them apart, so a call
// sent to the wrong one would show as a missing entry in one list and an extra one in the other.
TEST_F(Dialogs, LinksFilesAndFoldersGoToTheUsersProgramsThroughTheApp) {
  app().open_url("https://veska.example/invite/abc");
  app().open_with_system("/home/u/Загрузки/отчёт.pdf");
  app().reveal_path("/home/u/Загрузки/отчёт.pdf");
  EXPECT_EQ(platform().opened_urls(), std::vector<std::string>{"https://veska.example/invite/abc"});
  EXPECT_EQ(platform().opened_paths(), std::vector<std::string>{"/home/u/Загрузки/отчёт.pdf"});
  EXPECT_EQ(platform().revealed_paths(), std::vector<std::string>{"/home/u/Загрузки/отчёт.pdf"});
}

// The title comes from the prompt's level, not from its message; the message, the detail and the
// buttons are in the golden dumps.
TEST_F(Dialogs, APromptIsAModalWindowWithTheLevelsTitleHeadingTextAndButtons) {
  std::optional<PromptReceiver> receiver;
  TestWindow prompt = open_prompt(delete_chat(), receiver);
  EXPECT_EQ(prompt.platform_window().title(), "Warning");
  EXPECT_EQ(prompt.platform_window().options().kind, WindowKind::Dialog);
  EXPECT_FALSE(prompt.platform_window().options().resizable);
  TestWindow::expect_golden("prompt_delete_chat", prompt.dump());
  TestWindow::expect_golden("prompt_delete_chat_a11y", prompt.dump_accessibility());

  // The owner takes no keys while the prompt is open.
  owner->keystroke("a");
  // The owner still has its focused element, so an empty list shows that the prompt blocked the
  // key, not that nobody listened.
  EXPECT_TRUE(owner_keys.empty());

  // The confirm answer has the focus: Enter chooses it and the prompt closes.
  const WindowId id = prompt.window().id();
  prompt.keystroke("enter");
  EXPECT_EQ(receiver->try_recv(), std::optional<std::size_t>(0));
  // A closed window is no longer found by its id, which is why the id was copied before the key
  // press.
  EXPECT_EQ(app().window(id), nullptr);
}

// Runs the ways to choose an answer on a fresh prompt each time. The confirm answer starts with
// the focus, so Tab leads to index 1, and Tab followed by Shift-Tab leads back to index 0.
TEST_F(Dialogs, KeysAndTheCloseBoxChooseAnswers) {
  struct Case {
    std::string name;
    // The close box case expects false from the platform's request: the window does not let the
    // platform close it, but chooses the cancel answer and closes itself while the app runs until
    // idle.
    std::function<void(TestWindow&)> act;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {"escape", [](TestWindow& w) { w.keystroke("escape"); }, 1},
      {"tab then enter", [](TestWindow& w) { w.keystroke("tab"); w.keystroke("enter"); }, 1},
      {"shift-tab then space", [](TestWindow& w) { w.keystroke("tab"); w.keystroke("shift-tab"); w.keystroke("space"); }, 0},
      {"close box", [](TestWindow& w) { EXPECT_FALSE(w.platform_window().simulate_close()); w.run_until_idle(); }, 1},
      {"click", [](TestWindow& w) { w.click(centre_of(w.dump(), "prompt-answer-1")); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PromptReceiver> receiver;
    TestWindow prompt = open_prompt(delete_chat(), receiver);
    const WindowId id = prompt.window().id();
    c.act(prompt);
    EXPECT_EQ(receiver->try_recv(), c.chosen);
    // With the prompt gone, the next case starts without an open one.
    EXPECT_EQ(app().window(id), nullptr);
  }
  // Closed, the prompt lets the owner have its keys again.
  owner->keystroke("a");
  EXPECT_EQ(owner_keys, std::vector<std::string>{"a"});
}

// Escape and the close box stand for the cancel answer, so a prompt that has none must be answered
// by its buttons. An answer of the kind Other does not count as a way out.
TEST_F(Dialogs, WithoutACancelAnswerEscapeAndTheCloseBoxAreRefused) {
  PromptRequest request;
  // The level is left at its default, which the title "Info" checked below shows.
  request.message = "Обновление установлено";
  request.answers = {{PromptAnswer::Kind::Confirm, "Перезапустить"}, {PromptAnswer::Kind::Other, "Позже"}};
  std::optional<PromptReceiver> receiver;
  TestWindow prompt = open_prompt(std::move(request), receiver);
  EXPECT_EQ(prompt.platform_window().title(), "Info");
  prompt.keystroke("escape");
  EXPECT_FALSE(prompt.platform_window().simulate_close());
  // Lets pending work run first, so a close that was merely postponed would be seen by the two
  // checks that follow.
  prompt.run_until_idle();
  EXPECT_EQ(prompt.platform_window().title(), "Info");  // still open
  EXPECT_EQ(receiver->try_recv(), std::nullopt);
  // The refused attempts left the focus on the first answer, so one Tab reaches index 1.
  prompt.keystroke("tab");
  prompt.keystroke("enter");
  EXPECT_EQ(receiver->try_recv(), std::optional<std::size_t>(1));
}

TEST_F(Dialogs, APromptClosesWithoutAnAnswerWhenItsOwnerClosesOrNobodyWaits) {
  // Nobody waits any more: within 100 ms the prompt goes.
  {
    std::optional<PromptReceiver> receiver;
    TestWindow prompt = open_prompt(delete_chat(), receiver);
    const WindowId id = prompt.window().id();
    // Dropping the receiver sends the prompt no event here; it goes as the clock moves on.
    receiver.reset();
    // The two steps straddle the limit: at 50 ms the prompt is still there, and at 50 + 60 = 110
    // ms it has gone.
    platform().advance_clock(std::chrono::milliseconds(50));
    EXPECT_NE(app().window(id), nullptr);
    platform().advance_clock(std::chrono::milliseconds(60));
    EXPECT_EQ(app().window(id), nullptr);
  }
  // The owner closes: so does its prompt, and the receiver ends empty.
  std::optional<PromptReceiver> receiver;
  TestWindow prompt = open_prompt(delete_chat(), receiver);
  const WindowId id = prompt.window().id();
  // Both ids are taken while the windows exist, because afterwards the windows can only be looked
  // up by id.
  const WindowId owner_id = owner->window().id();
  app().update([&](App& a) { a.close_window(owner_id); });
  owner->run_until_idle();
  EXPECT_EQ(app().window(id), nullptr);
  // Empty here means that no choice was made, as distinct from index 1, which the cancel answer
  // would give.
  std::optional<std::size_t> value = receiver->try_recv();
  EXPECT_EQ(value, std::nullopt);
}

// A window closed within an update can still be reached through its reference until that update
// ends, so a view may ask for a prompt too late. It gets a receiver that yields nothing, and no
// window appears.
TEST_F(Dialogs, APromptAskedOnAClosedWindowShowsNothing) {
  std::optional<PromptReceiver> receiver;
  const std::size_t windows = app().window_ids().size();
  app().update([&](App& a) {
    Window& window = owner->window();
    a.close_window(window.id());
    receiver = window.prompt(delete_chat());  // still in the update that closed it
  });
  // One fewer means that the owner went and nothing took its place; a prompt opened in spite of
  // the closing would have kept the count unchanged.
  EXPECT_EQ(app().window_ids().size(), windows - 1);
  EXPECT_EQ(receiver->try_recv(), std::nullopt);
}

// --- window services ---

struct Settings {
  // What the should-close hook returns: false refuses the closing, true lets it go on.
  bool may_close = false;
  std::vector<std::string> heard;
  // Kept in the view's state so that the observers last as long as the view does.
  std::vector<Subscription> subscriptions;
  AnyElement render(ElementContext&, Context<Settings>&) { return div().size_full(); }
};

// Drives a window's services in one sequence and has the view log what it is told. The order of
// the operations below is the order expected in the log, so a step added in between may need an
// entry there.
TEST(WindowServices, QueriesOperationsObserversAndTheShouldCloseHook) {
  auto app = App::create(std::make_shared<TestPlatform>());
  // The cast holds because the app was created with a TestPlatform in the line above.
  auto& platform = static_cast<TestPlatform&>(app->platform());
  PlatformDisplay left, right;
  left.id = 1;
  left.bounds = {{0, 0}, {1920, 1080}};
  right.id = 2;
  right.bounds = {{1920, 0}, {2560, 1440}};
  // Set before the window opens, as the window is placed with respect to these displays.
  platform.set_displays({left, right});
  WindowOptions options;
  options.title = "Настройки";
  options.origin = Point{2100, 200};
  options.width = 640;
  options.height = 480;
  TestWindow w = TestWindow::open(app, options, [](Window&, App& cx) {
    return cx.new_entity<Settings>([](Context<Settings>&) { return Settings{}; });
  });
  auto settings = *downcast<Settings>(w.window().root());
  app->update_entity(settings, [&](Settings& s, Context<Settings>& cx) {
    Window& window = w.window();
    s.subscriptions.push_back(cx.observe_window_bounds(window, [](Settings& s, Window& win, Context<Settings>&) {
      s.heard.push_back(win.is_maximized() ? "bounds: maximized" : "bounds: windowed");
    }));
    s.subscriptions.push_back(cx.observe_window_appearance(window, [](Settings& s, Window& win, Context<Settings>&) {
      s.heard.push_back(win.appearance() == WindowAppearance::Dark ? "appearance: dark" : "appearance: light");
    }));
    cx.on_window_should_close(window, [](Settings& s, Window&, Context<Settings>&) {
      s.heard.emplace_back("asked to close");
      return s.may_close;
    });
  });

  Window& window = w.window();
  // The centre is 2100 + 320 = 2420 across and 200 + 240 = 440 down, and the right display spans
  // 1920 to 4480.
  EXPECT_EQ(window.display()->id, 2u);  // its centre lies on the right display
  EXPECT_EQ(window.bounds(), (Bounds{{2100, 200}, {640, 480}}));
  w.mouse_move({30, 40});
  EXPECT_EQ(window.mouse_position(), (Point{30, 40}));
  EXPECT_FALSE(window.is_hidden());

  window.zoom();
  // A maximized window keeps the rectangle it will return to, here the one it was opened with.
  EXPECT_EQ(window.window_bounds(), (WindowBounds{WindowBoundsKind::Maximized, {{2100, 200}, {640, 480}}}));
  // The second zoom restores the window and the resize changes it again, which gives the two
  // "bounds: windowed" entries in a row.
  window.zoom();
  window.resize({700, 500});
  EXPECT_EQ(window.window_bounds().restore_bounds.size, (Size{700, 500}));
  window.minimize();
  EXPECT_TRUE(window.is_hidden());
  w.platform_window().simulate_appearance(WindowAppearance::Dark);

  // The hook refuses while the view says so; the window stays.
  EXPECT_FALSE(w.platform_window().simulate_close());
  app->update_entity(settings, [](Settings& s, Context<Settings>&) { s.may_close = true; });
  // Read before the accepted close, since that one asks the hook too and would add a second "asked
  // to close". Hiding the window added no entry.
  EXPECT_EQ(app->read(settings).heard,
            (std::vector<std::string>{"bounds: maximized", "bounds: windowed", "bounds: windowed", "appearance: dark",
                                      "asked to close"}));
  const WindowId id = window.id();
  EXPECT_TRUE(w.platform_window().simulate_close());
  platform.run_until_idle();
  EXPECT_EQ(app->window(id), nullptr);
}

// A 200 % monitor right of a 100 % primary starts half-way across it in
// logical pixels: a window there has its centre on both, and only the
// platform knows which monitor it is on.
TEST(WindowServices, TheDisplayIsThePlatformWindowsOwnWhileListedElseTheOneUnderTheCentre) {
  auto app = App::create(std::make_shared<TestPlatform>());
  auto& platform = static_cast<TestPlatform&>(app->platform());
  PlatformDisplay primary, dense;
  primary.id = 1;
  primary.bounds = {{0, 0}, {1920, 1080}};
  dense.id = 2;
  // A 2560x1440 monitor at scale 2 measures 1280x720 in logical pixels, and its left edge at 1920
  // becomes 960, inside the primary's 0 to 1920.
  dense.bounds = {{960, 0}, {1280, 720}};
  dense.scale_factor = 2;
  platform.set_displays({primary, dense});
  WindowOptions options;
  options.origin = Point{1000, 100};
  TestWindow w = TestWindow::open(app, options, [](Window&, App& cx) {
    return cx.new_entity<Settings>([](Context<Settings>&) { return Settings{}; });
  });
  struct Row {
    const char* name;
    // What the platform window reports as its display. The 9 in the last row is an id that is not
    // in the list, so the lookup falls back to the centre and takes the first match, the primary.
    std::optional<std::uint64_t> own;
    std::uint64_t expected;
  };
  const Row rows[] = {
      {"the platform's own, where the centre lies on both", 2, 2},
      {"the platform does not say: the first under the centre", std::nullopt, 1},
      {"the platform's own is gone: the one under the centre", 9, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    w.platform_window().simulate_display(r.own);
    // Stops the test before the next line dereferences an empty display.
    ASSERT_TRUE(w.window().display());
    EXPECT_EQ(w.window().display()->id, r.expected);
  }
}

}  // namespace
}  // namespace veska::quirn
