// The history-load mode through a headless window: the 100 000-message room
// and its drafts, the stability panel and its jump buttons, the scroll
// probe's frames on the test clock and the 120-switch check's verdicts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "element_centre.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/diagnostics/main_window_diagnostics.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::diagnostics::history_fixture_test {
namespace {

using namespace std::chrono_literals;
using chat_preview::ChatPreview;
using chat_preview::ViewContext;

// Binary mode keeps line ends as written, which matters because some expected texts contain "\n".
// A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

/// The lines of `dump` from the first one holding `needle` to the last one
/// indented deeper than it: one element's subtree.
std::string subtree(const std::string& dump, std::string_view needle) {
  std::istringstream lines(dump);
  std::string line, out;
  // Empty until the needle is found, then the indent of its line. With the needle at indent 4,
  // lines at 6 and 8 are kept and the next line at 4 or less ends the subtree.
  std::optional<std::size_t> depth;
  while (std::getline(lines, line)) {
    // A blank line gives npos here, which is larger than any indent, so it stays in the subtree
    // and does not end it.
    const std::size_t indent = line.find_first_not_of(' ');
    if (depth) {
      if (indent <= *depth) break;
      out += line + "\n";
    } else if (line.find(needle) != std::string::npos) {
      depth = indent;
      out += line + "\n";
    }
  }
  // Empty when no line holds the needle.
  return out;
}

/// The local example in the history-load mode, in a 1280×800 window with
/// the key table and the probe's key bound.
struct FixtureScreen {
  // With `fixture` false the same window is built, but the history mode is never loaded, so
  // diagnostics.fixture stays empty.
  explicit FixtureScreen(bool fixture = true)
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // Batches are numbered from 1, and the last one is included.
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    // measure_key() relies on this binding, which is added on top of the key table.
    app->keymap().add_bindings({history_probe_binding()});
    chat_preview::NewViewArgs args;
    args.preview_account = chat_preview::PreviewAccount{"veska_demo", "demo@example.invalid", "Вы", true};
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      // The entity is kept in `view` as well as returned as the window's content, so tests read
      // and change the same object that the window draws.
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        ChatPreview made = ChatPreview::new_view(std::move(args), cx);
        made.animations_enabled = false;
        return made;
      });
      return view;
    }));
    // The window is made active before anything is measured; a scroll run ends early once it is
    // inactive.
    window->platform_window().simulate_active(true);
    window->run_until_idle();
    if (fixture) {
      app->update_entity(view, [](ChatPreview& self, ViewContext& cx) { load_history_fixture(self, cx); });
      window->run_until_idle();
    }
  }
  // Removes the reports that report() asked for. The error_code overload does not throw when a
  // file is absent, which a destructor must not do.
  ~FixtureScreen() {
    std::error_code ignored;
    for (const std::filesystem::path& path : written) std::filesystem::remove(path, ignored);
  }
  const ChatPreview& read() const { return app->read(view); }
  // Dereferences the optional unchecked, so it may be called only on a screen built with the
  // fixture; room_list() has the same precondition.
  const HistoryFixture& fixture() const { return *read().diagnostics.fixture; }
  const quirn::ListState& room_list() const { return read().chats[fixture().room_index].message_list; }
  /// A click on `id`, the frames it asks for left to the test: a
  /// measurement asks for one frame after the other, so running until idle
  /// would run it whole (or, without the clock moving, never end it).
  void click(std::string_view id) {
    // The centre is looked up anew for each click, so the element must already be laid out at that
    // moment.
    const quirn::Point at = desktop::testing::centre_of(*window, id);
    window->platform_window().simulate_input(quirn::MouseDownEvent{quirn::MouseButton::Left, at, {}, 1});
    window->platform_window().simulate_input(quirn::MouseUpEvent{quirn::MouseButton::Left, at, {}, 1});
  }
  /// Ctrl+Shift+F9, the same way.
  void measure_key() {
    quirn::KeyDownEvent key;
    key.key_press.key = "f9";
    key.key_press.modifiers.control = true;
    key.key_press.modifiers.shift = true;
    window->platform_window().simulate_input(key);
  }
  /// One frame of the frame clock `step` after the last.
  void frame(quirn::Duration step) {
    // The clock moves first, so the frame that follows sees the new time. In the other order each
    // frame would work with the time of the one before.
    platform->clock().advance(step);
    window->platform_window().simulate_frame();
  }
  /// Frames `step` apart while a measurement runs, at most `limit` of them;
  /// then the background write.
  int frames_while_running(quirn::Duration step, int limit) {
    // The frame that ends the run is counted too. A result equal to `limit` can mean that the run
    // never finished, so callers check `running` or keep the limit well above the expected count.
    int frames = 0;
    while (fixture().running && frames < limit) {
      frame(step);
      ++frames;
    }
    // Without this the report may not be on disk yet when report() reads it.
    window->run_until_idle();
    return frames;
  }
  std::string report(const std::string& name) {
    const std::filesystem::path path = stability_report_path(diagnostics_base().value(), name);
    // The path is noted before the read, so the file is removed even if a later check ends the
    // test.
    written.push_back(path);
    return read_file(path);
  }
  // Edits the composer's input entity directly, without key events, so it can reach a chat
  // whatever the check has selected at that moment.
  void edit_composer(std::size_t chat, std::string_view text) {
    app->update_entity(view, [&](ChatPreview& self, ViewContext& cx) {
      cx.update_entity(chat_preview::message_tools::composer::chat_composer_input(self, chat),
                       [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
                         input.replace_selection(text, ui::InputWindow{}, icx);
                       });
    });
  }

  // The order of these members matters: `app` is initialised from `platform`, and destruction runs
  // in reverse, so the window goes before the app and the platform.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
  std::vector<std::filesystem::path> written;
};

/// The unsigned number of the report's member `name`.
std::uint64_t number_member(const std::string& text, std::string_view name) {
  // The quotes, colon and space are part of the key, so only a whole member name matches.
  // std::stoull stops at the first character that is not a digit: "601,\n" reads as 601.
  const std::string key = "\"" + std::string(name) + "\": ";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(text.substr(at + key.size()));
}

// Report names carry the process id, so test processes running side by side read their own files.
std::string pid_text() { return std::to_string(process_id()); }

TEST(HistoryFixture, FillsTheRoomAndTheDrafts) {
  FixtureScreen screen;
  const ChatPreview& view = screen.read();
  const std::size_t room = screen.fixture().room_index;
  ASSERT_TRUE(view.chats[room].room.has_value());
  EXPECT_EQ(view.chats[room].room->community, 0U);
  EXPECT_EQ(view.chats[room].room->room, 1U);
  EXPECT_EQ(view.selected_chat, room);
  EXPECT_FALSE(view.chats[room].may_write);
  const auto& messages = view.chats[room].messages;
  ASSERT_EQ(messages.size(), k_fixture_messages);
  // The list has one item more than there are messages: 100 001 for 100 000.
  EXPECT_EQ(screen.room_list().item_count(), k_fixture_messages + 1);
  // Ids must rise by exactly one. ASSERT stops at the first gap, where EXPECT could print a
  // failure for nearly every message.
  for (std::size_t k = 1; k < messages.size(); ++k) ASSERT_EQ(messages[k].id, messages[k - 1].id + 1);
  EXPECT_EQ(view.next_local_message_id, messages.back().id + 1);
  struct Case {
    std::size_t index;
    const char* text;
    bool own;
  };
  // The number in a text is the index plus one. Indexes 3 and 99 999 share a body, and both leave
  // 3 when divided by 4, so the last message also shows that the pattern holds to the end.
  const Case cases[] = {
      {0, "Сообщение 1. Привет! Встречаемся вечером?", true},
      {1, "Сообщение 2. English and русский текст \U0001F469\U0001F3FD\u200D\U0001F4BB — проверяем длинную историю.",
       false},
      {2, "Сообщение 3. План встречи:\nОбсудить идеи.\nПодготовить материалы.\nДоговориться о времени.", false},
      {3, "Сообщение 4. Важная подробность для разговора. Важная подробность для разговора. Важная подробность для "
          "разговора. Важная подробность для разговора. Важная подробность для разговора. Важная подробность для "
          "разговора. Важная подробность для разговора. Важная подробность для разговора. ",
       true},
      {99'999, "Сообщение 100000. Важная подробность для разговора. Важная подробность для разговора. Важная "
               "подробность для разговора. Важная подробность для разговора. Важная подробность для разговора. Важная "
               "подробность для разговора. Важная подробность для разговора. Важная подробность для разговора. ",
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messages[c.index].text, c.text) << c.index;
    EXPECT_EQ(messages[c.index].outgoing, c.own) << c.index;
    EXPECT_EQ(messages[c.index].author, c.own ? "Вы" : "Алексей") << c.index;
    EXPECT_EQ(messages[c.index].time_label, "12:34") << c.index;
  }
  const std::string personal = screen.app->read(view.chats[1].composer).text();
  EXPECT_EQ(personal, "Черновик личной беседы \U0001F469\U0001F3FD\u200D\U0001F4BB");
  // Counted in bytes, not characters: 43 for the Cyrillic words and spaces, and 15 for the emoji
  // sequence (4 + 4 + 3 + 4).
  EXPECT_EQ(personal.size(), 58U);
  const std::string long_draft = screen.app->read(view.chats[6].composer).text();
  EXPECT_EQ(long_draft.size(), 16'384U);
  // The ending is checked as well as the size, so a draft cut off on its way into the input would
  // not pass.
  EXPECT_TRUE(long_draft.ends_with("ABя text"));
  EXPECT_EQ(screen.fixture().status, "Нагрузка: 100 000 сообщений · временные данные");
}

TEST(HistoryFixtureDeathTest, NeedsTheExampleRoom) {
  // The example data cut before community 0's second room (chat 5).
  EXPECT_DEATH(
      {
        FixtureScreen screen(false);
        screen.app->update_entity(screen.view, [](ChatPreview& self, ViewContext& cx) {
          // Chats 0 to 4 remain. The whole statement runs in the death test's child process, so
          // the cut data never reaches the other tests.
          self.chats.resize(5);
          load_history_fixture(self, cx);
        });
      },
      "history fixture room");
}

TEST(HistoryFixture, PanelJumpsAndIsRefusedWhileRunning) {
  FixtureScreen screen;
  // Only the panel's subtree is compared, so changes elsewhere in the window leave these two
  // golden files alone.
  quirn::TestWindow::expect_golden("stability_panel", subtree(screen.window->dump(), "div#history-probe-tools"));
  quirn::TestWindow::expect_golden("stability_panel_a11y",
                                   subtree(screen.window->dump_accessibility(), "\"Проверка стабильности\""));
  struct Jump {
    const char* button;
    std::size_t top;
  };
  // The middle is visited twice, first from the opening position and then from the top, so a jump
  // is shown not to depend on where the list stood.
  for (const Jump jump : {Jump{"probe-middle", 50'000}, Jump{"probe-top", 0}, Jump{"probe-middle", 50'000}}) {
    screen.click(jump.button);
    screen.window->run_until_idle();
    EXPECT_EQ(screen.room_list().logical_scroll_top().item_ix, jump.top) << jump.button;
  }
  screen.click("probe-end");
  screen.window->run_until_idle();
  // The end is checked by shows_end(), because which item is on top there depends on the height of
  // the rows.
  EXPECT_TRUE(screen.room_list().shows_end());

  // While the check runs every button is disabled and a jump moves nothing.
  screen.click("probe-cycle");
  ASSERT_TRUE(screen.fixture().running);
  // A frame has to be drawn before the accessibility tree shows the buttons as disabled.
  screen.frame(1ms);
  const auto& tree = screen.window->window().accessibility_tree();
  ASSERT_TRUE(tree.has_value());
  int disabled = 0;
  for (const auto& [id, node] : tree->nodes) {
    // The four buttons are the ones clicked above: middle, top, end and cycle. The panel's own id
    // begins with "history-", so this prefix leaves it out.
    if (node.automation_id && node.automation_id->starts_with("probe-") && node.states.disabled) ++disabled;
  }
  EXPECT_EQ(disabled, 4);
  const auto before = screen.room_list().logical_scroll_top();
  // The jump is called directly, not through its disabled button, so it is the function's own
  // refusal that is tested.
  screen.app->update_entity(screen.view, [](ChatPreview& self, ViewContext& cx) { history_fixture_to_start(self, cx); });
  EXPECT_EQ(screen.room_list().logical_scroll_top(), before);
}

// The main window the run measures is gone (closed and opened anew): the
// next step ends the run, and the panel's buttons work again.
TEST(HistoryFixture, AMainWindowGoneMidRunLeavesThePanelUsable) {
  // Both kinds of run are covered, each on a fresh screen: the key starts the scroll probe and the
  // button starts the switching check.
  for (const bool scroll : {true, false}) {
    SCOPED_TRACE(scroll ? "the scroll probe" : "the switching check");
    FixtureScreen screen;
    if (scroll) {
      screen.measure_key();
    } else {
      screen.click("probe-cycle");
    }
    ASSERT_TRUE(screen.fixture().running);
    screen.frame(16ms);
    screen.app->update_entity(screen.view, [](ChatPreview& self, ViewContext&) {
      // The stored id is shifted to one that no window here has, which stands in for the closed
      // window while the real one goes on drawing frames.
      self.main_window = quirn::WindowId{self.main_window->value + 1000};
    });
    // Ten frames are far fewer than either run needs to finish by itself, so stopping within them
    // comes from the missing window.
    screen.frames_while_running(16ms, 10);
    EXPECT_FALSE(screen.fixture().running) << "the panel stays locked";
    // The view keeps a running flag of its own beside the fixture's, and both have to be cleared.
    EXPECT_FALSE(screen.read().history_probe_running);
  }
}

TEST(HistoryFixture, WithoutTheModeNothingShowsOrRuns) {
  FixtureScreen screen(false);
  EXPECT_EQ(screen.window->dump().find("history-probe-tools"), std::string::npos);
  // The key is bound on this screen too; pressing it must not create the fixture.
  screen.measure_key();
  EXPECT_FALSE(screen.read().diagnostics.fixture.has_value());
}

TEST(ScrollProbe, CountsTheFramesThatMovedAtSixtyHertz) {
  FixtureScreen screen;
  screen.measure_key();
  ASSERT_TRUE(screen.fixture().running);
  // A second press while it runs starts nothing.
  screen.measure_key();
  EXPECT_EQ(screen.fixture().runs, 1U);
  // 600 frames of 16.667 ms make 10.0002 s, which is where the bounds below come from. The limit
  // of 700 only keeps a run that never ends from hanging the test.
  const int frames = screen.frames_while_running(std::chrono::microseconds(16'667), 700);
  EXPECT_GE(frames, 600);
  EXPECT_LE(frames, 602);
  const std::string text = screen.report("scroll-" + pid_text() + "-1.json");
  // The commas, line breaks and ".0" are part of the match, so the report's layout is pinned along
  // with its values. The viewport is the size the test window was opened with.
  for (const char* member : {"\"complete\": true,", "\"messages\": 100000,", "\"requested_px\": 9000.0,",
                             "\"start_item\": 50000,", "\"viewport\": [\n    1280.0,\n    800.0\n  ],",
                             "\"scale\": 1.0\n}", "\"gpu\": null,"}) {
    EXPECT_NE(text.find(member), std::string::npos) << member << "\n" << text;
  }
  // The frames the key press drew itself may be steps too.
  const std::uint64_t callbacks = number_member(text, "callbacks");
  EXPECT_GE(callbacks, static_cast<std::uint64_t>(frames)) << text;
  EXPECT_LE(callbacks, static_cast<std::uint64_t>(frames) + 2) << text;
  // The bound is looser than the roughly 600 frames, which leaves room for some that do not move
  // the list.
  EXPECT_GT(number_member(text, "moving_steps"), 500U) << text;
  EXPECT_GT(screen.room_list().logical_scroll_top().item_ix, 50'000U);
}

TEST(ScrollProbe, AListAtItsEndKeepsCountingFramesWithoutMoves) {
  FixtureScreen screen;
  screen.measure_key();
  // Thirty frames of 16 ms let the run move normally for 0.48 s before the list is sent to its
  // end.
  for (int i = 0; i < 30; ++i) screen.frame(16ms);
  // The history's end reached: the rest of the run asks and nothing moves.
  screen.app->update_entity(screen.view, [](ChatPreview& self, ViewContext&) {
    self.chats[self.diagnostics.fixture->room_index].message_list.scroll_to_end();
  });
  screen.frame(16ms);
  // Steps of a whole second shorten the wait: 31 frames have used 0.496 s, so about ten more pass
  // the ten-second mark.
  const int later = screen.frames_while_running(std::chrono::seconds(1), 20);
  const std::string text = screen.report("scroll-" + pid_text() + "-1.json");
  // Every frame is counted; only those before the end moved the list.
  EXPECT_GE(number_member(text, "callbacks"), static_cast<std::uint64_t>(31 + later)) << text;
  // 31 short frames were driven by the test, and one more may have been drawn by the key press
  // itself.
  EXPECT_LE(number_member(text, "moving_steps"), 32U) << text;
  EXPECT_GE(later, 9);
  // The requested distance is still the full 9000 px, since it adds up what was asked for and not
  // what the list moved.
  EXPECT_NE(text.find("\"requested_px\": 9000.0,"), std::string::npos) << text;
}

TEST(ScrollProbe, SixteenKibibyteMessagesInEveryRowAreScrolledTheWholeDistance) {
  FixtureScreen screen;
  // Each row the probe passes holds 16 KiB: wrapped words, or one unbroken
  // run of letters that has to be cut anywhere.
  std::string words;
  while (words.size() + 24 <= 16'384) words += "Очень длинное сообщение ";
  // The phrase is 24 characters but 45 bytes. 364 copies make 16 380 bytes, so this adds four dots
  // and cuts no two-byte letter in half.
  words.resize(16'384, '.');
  // The letter takes two bytes, so 8192 of them make exactly 16 384.
  std::string run;
  while (run.size() < 16'384) run += "я";
  screen.app->update_entity(screen.view, [&](ChatPreview& self, ViewContext& cx) {
    auto& messages = self.chats[self.diagnostics.fixture->room_index].messages;
    // The run starts at item 50 000, so the range covers ten rows before it and a hundred from
    // there on. Even rows get the words and odd rows the unbroken run, so both kinds are passed.
    for (std::size_t k = 49'990; k < 50'100; ++k) messages[k].text = k % 2 == 0 ? words : run;
    // The texts were changed in place, so the view must be told to draw again; the idle run below
    // lets that finish before measuring starts.
    cx.notify();
  });
  screen.window->run_until_idle();
  screen.measure_key();
  const int frames = screen.frames_while_running(std::chrono::microseconds(16'667), 700);
  EXPECT_GE(frames, 600);
  EXPECT_LE(frames, 602);
  const std::string text = screen.report("scroll-" + pid_text() + "-1.json");
  EXPECT_NE(text.find("\"complete\": true,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"requested_px\": 9000.0,"), std::string::npos) << text;
  // Rows many screens high still move the list in nearly every frame, and
  // 9000 px pass only a few of them.
  EXPECT_GT(number_member(text, "moving_steps"), 500U) << text;
  EXPECT_GE(screen.room_list().logical_scroll_top().item_ix, 50'000U);
  // The upper bound keeps the final position well inside the rows that were made long, so no
  // ordinary row took part in the distance.
  EXPECT_LT(screen.room_list().logical_scroll_top().item_ix, 50'010U);
}

TEST(ScrollProbe, EndsEarlyWhenAnotherChatIsSelected) {
  FixtureScreen screen;
  screen.measure_key();
  for (int i = 0; i < 10; ++i) screen.frame(16ms);
  // Making the window inactive is what ends this run, after ten frames or about 0.16 s.
  screen.window->platform_window().simulate_active(false);
  screen.frames_while_running(16ms, 5);
  EXPECT_FALSE(screen.fixture().running);
  const std::string text = screen.report("scroll-" + pid_text() + "-1.json");
  // A stopped run still writes its report, marked as not complete and with less than the full
  // distance requested.
  EXPECT_NE(text.find("\"complete\": false,"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"requested_px\": 9000.0,"), std::string::npos) << text;
}

// One way the check can go: what disturbs it, the status shown afterwards and three pieces of text
// its report must contain.
struct CheckCase {
  const char* name;
  /// At step 20: 0 nothing, 1 a character typed into chat 1's composer,
  /// 2 the clock 31 s on.
  int disturbance;
  const char* status;
  const char* members[3];
};

TEST(SwitchCheck, KeepsDraftsAndCachesOrFailsWithItsReason) {
  const CheckCase cases[] = {
      {"undisturbed", 0, "120 переключений: черновики и кеш сохранены.",
       {"\"completed_switches\": 120,", "\"layout_cache_reused\": true,", "\"passed\": true,"}},
      {"draft edited", 1, "Проверка не пройдена; смотрите отчёт.",
       {"\"drafts_and_selection_preserved\": false,", "\"timed_out\": false,", "\"passed\": false,"}},
      {"timed out", 2, "Проверка не пройдена; смотрите отчёт.",
       {"\"timed_out\": true,", "\"drafts_and_selection_preserved\": true,", "\"passed\": false,"}},
  };
  for (const CheckCase& c : cases) {
    // Each case has its own screen. Its destructor removes the report before the next case starts,
    // so the same file name can be read again without finding old content.
    FixtureScreen screen;
    screen.click("probe-cycle");
    // The progress text must be there straight after the click, before any frame has been driven.
    EXPECT_EQ(screen.fixture().status, "Автопроверка: 120 переключений… Закройте окно для остановки.") << c.name;
    for (int i = 0; i < 20; ++i) screen.frame(1ms);
    // Chat 1 already holds one of the fixture's drafts, so a single extra character makes it
    // differ from what the check has to preserve.
    if (c.disturbance == 1) screen.edit_composer(1, "!");
    // Only the clock moves here; the check can notice the 31 s at the next frame. The drafts stay
    // untouched, so the report must blame the time alone.
    if (c.disturbance == 2) screen.platform->clock().advance(31s);
    // The limit of 200 leaves room for all 120 switches at one or slightly more frames each.
    screen.frames_while_running(1ms, 200);
    EXPECT_FALSE(screen.fixture().running) << c.name;
    EXPECT_EQ(screen.fixture().status, c.status) << c.name;
    // Whether it passes or fails, the check must end with the history room selected again.
    EXPECT_EQ(screen.read().selected_chat, screen.fixture().room_index) << c.name;
    const std::string text = screen.report(pid_text() + "-1.json");
    for (const char* member : c.members) EXPECT_NE(text.find(member), std::string::npos) << c.name << "\n" << text;
    // A disturbed run has to stop short, so its report must not claim the full 120 switches.
    if (c.disturbance != 0) {
      EXPECT_EQ(text.find("\"completed_switches\": 120,"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace veska::desktop::diagnostics::history_fixture_test
