#include "veska/ui/message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/assets.hpp"
#include "dump_bounds.hpp"

namespace veska::ui {
namespace {

const std::string k_smile = "\U0001F600";

void install_fixture_emoji() {
  install_emoji_set_source([] { return std::vector<std::string>{"\U0001F600", "\U0001F44D", "\u2764\uFE0F"}; });
}

using testing::bounds_of;
using testing::centre;

std::size_t particle_count(const quirn::Scene& scene) {
  std::size_t n = 0;
  for (const auto& q : scene.quads()) n += q.bounds.width < 1.2f && q.bounds.height < 1.2f ? 1 : 0;
  return n;
}

TEST(MessageBubble, ShapeRules) {
  struct Radii {
    bool own, group_start, tail;
    BubbleRadii want;
  };
  for (const auto& c : {Radii{true, false, true, {12, 5, 0, 12}}, Radii{true, true, false, {12, 12, 5, 12}},
                        Radii{false, true, true, {12, 12, 12, 0}}, Radii{false, false, false, {5, 12, 12, 5}}}) {
    EXPECT_EQ(MessageBubble::radii(c.own, c.group_start, c.tail), c.want) << c.own << c.group_start << c.tail;
  }
  struct Room {
    const char* time;
    bool edited, own, ticks;
    float want;
  };
  for (const auto& c : {Room{"12:34", false, false, false, 36}, Room{"12:34 PM", false, false, false, 57},
                        Room{"12:34", true, true, true, 100}, Room{"12:34", false, false, true, 36}}) {
    MessageBubble b("m", "x", c.own);
    b.time = c.time;
    b.edited = c.edited;
    if (c.ticks) b.status = ReadStatus::Sent;
    EXPECT_EQ(b.time_room_width(), c.want) << c.time;
  }
  install_fixture_emoji();
  struct Jumbo {
    std::string text;
    bool no_jumbo, formatted;
    float want_size;  // 0: a bubble
  };
  const Jumbo jumbos[] = {
      {k_smile, false, false, 38},
      {k_smile + k_smile, false, false, 34},
      {k_smile + " " + k_smile + " " + k_smile, false, false, 30},
      {k_smile + k_smile + k_smile + k_smile, false, false, 0},
      {k_smile + "a", false, false, 0},
      {k_smile, true, false, 0},
      {k_smile, false, true, 0},
  };
  for (const auto& c : jumbos) {
    MessageBubble b("m", c.text, false);
    b.no_jumbo = c.no_jumbo;
    if (c.formatted) b.formats.push_back({0, c.text.size(), {protocol::FormatStyle::Kind::Bold, {}}});
    const auto emoji = b.enlarged_emoji();
    EXPECT_EQ(emoji ? MessageBubble::enlarged_emoji_size(13, emoji->size()) : 0, c.want_size) << c.text;
  }
}

TEST(MessageBubble, GoldenForms) {
  install_fixture_emoji();
  struct Form {
    const char* golden;
    bool own;
    std::string text;
    std::optional<std::string> time;
    bool edited = false;
    bool group_start = true;
    bool tail = true;
    bool notice = false;
    bool code = false;
    bool footer = false;
  };
  const Form forms[] = {
      {"bubble_own_ticks_edited", true, "Привет, мир", "12:34", true, false, true},
      {"bubble_peer_no_tail", false, "see https://example.com/a", "12:34 PM", false, true, false},
      {"bubble_emoji_pill", true, k_smile + k_smile, "09:05"},
      {"bubble_notice", false, "hello", "12:34", false, true, true, true},
      {"bubble_code_block", false, "code\nint x;", "12:34", false, true, true, false, true},
      // One emoji with a footer under the time pill; three without a time have no pill.
      {"bubble_emoji_one_footer", false, k_smile, "12:34", false, true, true, false, false, true},
      {"bubble_emoji_three_no_time", true, k_smile + " " + k_smile + " " + k_smile, std::nullopt},
      // Four emoji, or an emoji and a letter, fall back to a bubble.
      {"bubble_emoji_four_fallback", true, k_smile + k_smile + k_smile + k_smile, "12:34"},
      {"bubble_emoji_letter_fallback", false, k_smile + "a", "12:34"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.golden);
    quirn::TestWindow w({480, 200}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      MessageBubble b("msg", f.text, f.own);
      b.time = f.time;
      b.edited = f.edited;
      b.group_start = f.group_start;
      b.tail = f.tail;
      if (f.own) b.status = ReadStatus::Read;
      if (f.notice) b.notice = quirn::AnyElement(quirn::div().id("notice").h(10).w(40));
      if (f.code) b.formats.push_back({5, f.text.size(), {protocol::FormatStyle::Kind::CodeBlock, {}}});
      if (f.footer) b.footer = quirn::AnyElement(quirn::div().id("footer").h(10).w(30));
      return quirn::AnyElement(quirn::div().flex().flex_col().items_start().p(8).child(std::move(b)));
    });
    quirn::TestWindow::expect_golden(f.golden, w.dump());
    quirn::TestWindow::expect_golden(std::string(f.golden) + "_a11y", w.dump_accessibility());
  }
  EmbeddedAssets assets;
  for (const char* icon : {"icons/bubble-tail-left.svg", "icons/bubble-tail-right.svg", "icons/check.svg",
                           "icons/check-check.svg", "icons/quote.svg", "icons/copy.svg"}) {
    EXPECT_TRUE(assets.load(icon)) << icon;
  }
}

// The rectangle of the first text in a dump that starts with `start` (a
// text of several paragraphs spans several dump lines).
quirn::Bounds text_bounds(const std::string& dump, const std::string& start) {
  const auto at = dump.find("text \"" + start);
  const auto end = at == std::string::npos ? at : dump.find("\" ", at + 6 + start.size());
  float x = 0, y = 0, w = 0, h = 0;
  if (end == std::string::npos || std::sscanf(dump.c_str() + end + 2, "%f,%f %fx%f", &x, &y, &w, &h) != 4) {
    ADD_FAILURE() << "no text " << start << " in\n" << dump;
    return {};
  }
  return {{x, y}, {w, h}};
}

bool intersect(quirn::Bounds a, quirn::Bounds b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// A last paragraph read from the right would put the time's room at its
// left, under nothing: its time stands on a row of its own, clear of the
// text on one row and wrapped, and inside the bubble however short the text.
TEST(MessageBubble, TimeOfATextReadFromTheRightStaysClearOfIt) {
  struct Case {
    const char* golden;
    std::string text;
    bool own;
  };
  const std::string long_hebrew = "שלום עולם, מה שלומך היום? אני כותב הודעה ארוכה מאוד כדי שהשורה תישבר לשתיים";
  const std::string long_arabic = "مرحبا بالعالم، كيف حالك اليوم؟ أكتب رسالة طويلة جدا حتى ينكسر السطر إلى سطرين";
  const Case cases[] = {
      {"bubble_rtl_hebrew", "שלום", true},
      {"bubble_rtl_arabic", "مرحبا بالعالم", false},
      {"bubble_rtl_mixed", "שלום עולם, מה שלומך? 123 abc", true},
      {"bubble_rtl_hebrew_wrapped", long_hebrew, false},
      {"bubble_rtl_arabic_wrapped", long_arabic, true},
      {"bubble_rtl_mixed_wrapped", long_hebrew + " and some English words after it", true},
      // Only the last paragraph decides: the room stands after a right-to-left one.
      {"bubble_rtl_last_paragraph", "hello\nשלום", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    quirn::TestWindow w({480, 240}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      MessageBubble b("msg", c.text, c.own);
      b.time = "12:34";
      b.edited = true;
      if (c.own) b.status = ReadStatus::Read;
      return quirn::AnyElement(quirn::div().flex().flex_col().items_start().p(8).child(std::move(b)));
    });
    const std::string dump = w.dump();
    const quirn::Bounds text = text_bounds(dump, c.text.substr(0, 5));
    const quirn::Bounds time = text_bounds(dump, "12:34");
    const quirn::Bounds bubble = bounds_of(dump, "msg");
    EXPECT_FALSE(intersect(text, time)) << dump;
    EXPECT_GE(time.origin.x, bubble.origin.x) << dump;
    EXPECT_LE(time.origin.y + time.size.height, bubble.origin.y + bubble.size.height) << dump;
    // No room of spaces is added after such a text.
    EXPECT_EQ(dump.find("\u00A0"), std::string::npos) << dump;
    quirn::TestWindow::expect_golden(c.golden, dump);
  }
}

// A text a little wider than the bubble's content (400 px) but narrower
// than the column (444 px) wraps inside the bubble: the bubble is as tall
// as the rows it paints, and the time stands on the last of them, clear of
// the rows above it.
TEST(MessageBubble, ATextWiderThanTheBubbleButNotTheColumnGetsItsRows) {
  // Characters of "aaaaa aaaaa ...": with the time's room after them, 55 to
  // 60 of them are wider than 400 px and narrower than 444; 120 wrap to
  // three rows at 400 px and to two at 444.
  struct Case {
    std::size_t length;
    int rows;
  };
  const Case cases[] = {{50, 1}, {55, 2}, {56, 2}, {58, 2}, {60, 2}, {62, 2}, {64, 2}, {70, 2}, {120, 3}};
  std::string words;
  while (words.size() < 200) words += "aaaaa ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text = words.substr(0, c.length);
    quirn::TestWindow w({480, 200}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      MessageBubble b("msg", text, false);
      b.time = "12:34";
      return quirn::AnyElement(quirn::div().flex().flex_col().items_start().p(8).child(std::move(b)));
    });
    const std::string dump = w.dump();
    const quirn::Bounds shown = text_bounds(dump, "aaaaa");
    const quirn::Bounds time = text_bounds(dump, "12:34");
    const quirn::Bounds bubble = bounds_of(dump, "msg");
    // A text of one row has no row count in the dump.
    int rows = 1;
    const auto line = dump.find("text \"aaaaa");
    const auto at = dump.find(" rows=", line);
    if (at < dump.find('\n', line)) {
      ASSERT_EQ(std::sscanf(dump.c_str() + at, " rows=%d", &rows), 1) << dump;
    }
    EXPECT_EQ(rows, c.rows) << dump;
    const float row_height = shown.size.height / static_cast<float>(rows);
    EXPECT_LE(shown.size.width, 400) << dump;
    // The painted rows fit the bubble (its padding 4 above and below).
    EXPECT_EQ(bubble.size.height, shown.size.height + 8) << dump;
    // The time lies within the last row, never over an earlier one.
    EXPECT_GE(time.origin.y, shown.origin.y + shown.size.height - row_height) << dump;
    EXPECT_LE(time.origin.y + time.size.height, bubble.origin.y + bubble.size.height) << dump;
  }
}

TEST(MessageBubble, MentionsBecomeLinksForAnOwner) {
  struct Case {
    const char* text;
    bool on_link;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"@Anna", true, {"@Anna"}},
      {"@все", true, {}},
      {"@ВСЕ", true, {}},
      {"@Anna", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    quirn::TestWindow w({480, 100}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      MessageBubble b("msg", c.text, false);
      if (c.on_link) b.on_link = [&](std::string_view link, quirn::ElementContext&) { got.emplace_back(link); };
      return quirn::AnyElement(quirn::div().flex().items_start().child(std::move(b)));
    });
    w.click({14, 12});
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(MessageBubble, LinksOpenOnlyAsWebAddresses) {
  struct Case {
    const char* link;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"https://Example.com/a?b", "https://example.com/a?b"},
      {"HTTP://example.com", "http://example.com/"},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https:///x", std::nullopt},
      {"https://exa mple.com", std::nullopt},
  };
  quirn::TestWindow w({100, 100}, 1, [](quirn::ElementContext&) { return quirn::AnyElement(quirn::div()); });
  for (const auto& c : cases) {
    std::optional<std::string> opened;
    install_url_opener(w.app(), [&](std::string_view url) { opened = std::string(url); });
    open_message_link(c.link, nullptr, w.cx());
    EXPECT_EQ(opened, c.opened) << c.link;
  }
  std::vector<std::string> owner;
  open_message_link("javascript:x", [&](std::string_view l, quirn::ElementContext&) { owner.emplace_back(l); }, w.cx());
  EXPECT_EQ(owner, std::vector<std::string>{"javascript:x"});
}

TEST(MessageAnimationClock, OriginIsTakenOnceForTheProcess) {
  quirn::TestWindow w({100, 100}, 1, [](quirn::ElementContext&) { return quirn::AnyElement(quirn::div()); });
  const quirn::Instant origin = animation_clock_origin(w.app());
  w.platform().advance_clock(std::chrono::seconds(5));
  EXPECT_EQ(animation_clock_origin(w.app()), origin);
}

TEST(MessageBubble, AccessibleLabel) {
  struct Case {
    bool own;
    std::optional<std::string> author, time;
    std::string text;
    std::vector<protocol::ByteRange> hidden;
    std::string value;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {true, std::nullopt, "12:34", "Привет", {}, "Вы в 12:34: Привет", "ru-RU"},
      {false, std::nullopt, "12:34", "hi", {}, "Собеседник в 12:34: hi", std::nullopt},
      {false, "Анна", "12:34", "a secret b", {{2, 8}}, "Анна в 12:34: a Скрытый текст b", "ru-RU"},
      {false, std::nullopt, std::nullopt, "hi", {}, "hi", std::nullopt},
  };
  for (const auto& c : cases) {
    MessageBubble b("msg-7", c.text, c.own);
    b.author = c.author;
    b.time = c.time;
    b.hidden.ranges = c.hidden;
    const auto node = b.accessibility_node();
    EXPECT_EQ(node.role, quirn::AccessibilityRole::Label);
    EXPECT_EQ(node.value, c.value);
    EXPECT_EQ(node.automation_id, "msg-7");
    EXPECT_EQ(node.language, c.language);
  }
}

TEST(FormattedText, HiddenWordIsBlankedCoveredAndRevealed) {
  std::vector<std::pair<std::size_t, std::size_t>> revealed;
  // "секрет" is 12 bytes; the link after it stays clickable.
  const std::string text = "секрет ok";
  bool animate = true;
  quirn::TestWindow w({480, 100}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
    MessageBubble b("msg", text, false);
    b.hidden.ranges = {{0, 12}};
    b.hidden.animate = animate;
    b.hidden.on_reveal = [&](std::size_t s, std::size_t e, quirn::ElementContext&) { revealed.emplace_back(s, e); };
    return quirn::AnyElement(quirn::div().flex().items_start().child(std::move(b)));
  });
  // The word is drawn as six blank cells; the hidden text is nowhere in the dump.
  const std::string dump = w.dump();
  quirn::TestWindow::expect_golden("formatted_text_hidden_word", dump);
  EXPECT_EQ(dump.find("секрет"), std::string::npos);
  // Six glyphs of 6.5 px on a 16 px band: 39 × 16 / 13 = 48 particles, over the word only.
  EXPECT_EQ(particle_count(w.scene()), 48U);
  const quirn::Bounds text_box = bounds_of(dump, "msg.links.spoilers");
  for (const auto& q : w.scene().quads()) {
    if (q.bounds.width >= 1.2f) continue;
    EXPECT_GE(q.bounds.x, text_box.origin.x);
    EXPECT_LE(q.bounds.x, text_box.origin.x + 39);
  }
  ASSERT_TRUE(w.app().has_global<SpoilerAnimation>());
  EXPECT_EQ(w.app().global<SpoilerAnimation>().scheduled.size(), 1U);

  // A click on the word reveals it; keyboard activation reveals the first hidden range.
  w.click({text_box.origin.x + 3, text_box.origin.y + 5});
  w.keystroke("enter");
  EXPECT_EQ(revealed, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 12}, {0, 12}}));
  // A click on the shown word reveals nothing.
  w.click({text_box.origin.x + 7 * 6.5f + 3, text_box.origin.y + 5});
  EXPECT_EQ(revealed.size(), 2U);
  // A screen reader sees a button and activating it reveals the first hidden range.
  quirn::TestWindow::expect_golden("formatted_text_hidden_word_a11y", w.dump_accessibility());
  std::uint64_t spoilers = 0;
  for (const auto& [id, node] : w.window().accessibility_tree()->nodes) {
    if (node.name == k_spoiler_label) spoilers = id;
  }
  w.platform_window().accessibility().request_action({quirn::AccessibilityAction::Click, spoilers, std::nullopt, std::nullopt});
  w.run_until_idle();
  EXPECT_EQ(revealed.size(), 3U);

  // One timer per window: the step redraws the window, which schedules the next one.
  const auto frames = w.frame_count();
  w.platform().advance_clock(k_spoiler_step);
  EXPECT_GT(w.frame_count(), frames);
  EXPECT_EQ(w.app().global<SpoilerAnimation>().scheduled.size(), 1U);

  // Still particles schedule nothing.
  animate = false;
  w.platform().advance_clock(k_spoiler_step);
  w.draw();
  EXPECT_TRUE(w.app().global<SpoilerAnimation>().scheduled.empty());
  EXPECT_EQ(particle_count(w.scene()), 48U);
}

std::vector<std::pair<float, float>> particle_places(const quirn::Scene& scene) {
  std::vector<std::pair<float, float>> places;
  for (const auto& q : scene.quads()) {
    if (q.bounds.width < 1.2f && q.bounds.height < 1.2f) places.emplace_back(q.bounds.x, q.bounds.y);
  }
  return places;
}

TEST(FormattedText, TwoSpoilersShareOneTimerAndAnInactiveWindowStartsNone) {
  quirn::TestWindow w({480, 200}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
    auto column = quirn::div().flex().flex_col().items_start();
    for (const char* id : {"first", "second"}) {
      MessageBubble b(id, "тайна и ещё", false);
      b.hidden.ranges = {{0, 10}};
      column.child(std::move(b));
    }
    return quirn::AnyElement(std::move(column));
  });
  const auto scheduled = [&] { return w.app().global<SpoilerAnimation>().scheduled.size(); };
  // Five glyphs of 6.5 px on a 16 px band in each bubble.
  EXPECT_EQ(particle_count(w.scene()), 2 * spoiler_particle_count(16, 5 * 6.5f));
  EXPECT_EQ(scheduled(), 1U);
  w.platform().advance_clock(k_spoiler_step);
  EXPECT_EQ(scheduled(), 1U);

  // Inactive: the pending step redraws once, the particles stand still and no step follows.
  w.platform_window().simulate_active(false);
  w.platform().advance_clock(k_spoiler_step);
  w.draw();
  EXPECT_EQ(scheduled(), 0U);
  const auto still = particle_places(w.scene());
  EXPECT_EQ(still.size(), 2 * spoiler_particle_count(16, 5 * 6.5f));
  w.platform().advance_clock(5 * k_spoiler_step);
  w.draw();
  EXPECT_EQ(particle_places(w.scene()), still);
  EXPECT_EQ(scheduled(), 0U);
}

TEST(FormattedText, AHiddenRangeAcrossBlocksIsBlankedInBothAndRevealedWhole) {
  // A quote line, then a code block; the hidden range runs from the quote's
  // last word into the code.
  const std::string text = "цитата конец\nint x;";
  const std::size_t code = text.find("int");
  const protocol::ByteRange hidden{text.find("конец"), code + 3};
  std::vector<std::pair<std::size_t, std::size_t>> revealed;
  quirn::TestWindow w({480, 200}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
    MessageBubble b("msg", text, false);
    b.formats.push_back({0, code - 1, {protocol::FormatStyle::Kind::Quote, {}}});
    b.formats.push_back({code, text.size(), {protocol::FormatStyle::Kind::CodeBlock, {}}});
    b.hidden.ranges = {hidden};
    b.hidden.on_reveal = [&](std::size_t s, std::size_t e, quirn::ElementContext&) { revealed.emplace_back(s, e); };
    return quirn::AnyElement(quirn::div().flex().items_start().child(std::move(b)));
  });
  // Both blocks draw their part of the range as blank cells.
  const std::string dump = w.dump();
  quirn::TestWindow::expect_golden("formatted_text_hidden_across_blocks", dump);
  EXPECT_EQ(dump.find("конец"), std::string::npos);
  EXPECT_EQ(dump.find("int"), std::string::npos);
  // The code block's copy button is locked while part of it is hidden.
  w.click(centre(bounds_of(dump, "msg.block-1.copy")));
  EXPECT_FALSE(w.platform().read_from_clipboard());

  // Each block's spoiler is activated on its own and reveals the range as the owner gave it.
  quirn::TestWindow::expect_golden("formatted_text_hidden_across_blocks_a11y", w.dump_accessibility());
  ASSERT_TRUE(w.window().accessibility_tree());
  std::vector<std::uint64_t> spoilers;
  for (const auto& [id, node] : w.window().accessibility_tree()->nodes) {
    if (node.name == k_spoiler_label) spoilers.push_back(id);
  }
  ASSERT_EQ(spoilers.size(), 2U);
  for (const std::uint64_t id : spoilers) {
    w.platform_window().accessibility().request_action({quirn::AccessibilityAction::Click, id, std::nullopt, std::nullopt});
    w.run_until_idle();
  }
  const std::pair<std::size_t, std::size_t> whole{hidden.start, hidden.end};
  EXPECT_EQ(revealed, (std::vector<std::pair<std::size_t, std::size_t>>{whole, whole}));
}

TEST(FormattedText, TabsWithoutHiddenTextNeedNoSpoilerWrapperAndLinksStillOpen) {
  std::vector<std::string> opened;
  quirn::TestWindow w({480, 100}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
    // In a quote, so the block's text goes through the formatted text element.
    const std::string text = "a\tb https://example.com/x";
    MessageBubble b("msg", text, false);
    b.formats.push_back({0, text.size(), {protocol::FormatStyle::Kind::Quote, {}}});
    b.on_link = [&](std::string_view link, quirn::ElementContext&) { opened.emplace_back(link); };
    return quirn::AnyElement(quirn::div().flex().items_start().child(std::move(b)));
  });
  // The tab is drawn as three spaces, and no spoiler wrapper is in the tree.
  quirn::TestWindow::expect_golden("formatted_text_tabs_link", w.dump());
  EXPECT_EQ(w.app().has_global<SpoilerAnimation>() ? w.app().global<SpoilerAnimation>().scheduled.size() : 0U, 0U);
  // The quote's text starts at x 19. The link starts at source offset 4 but
  // at display cell 6, after the tab's three spaces: a click on the "b" at
  // cell 4 opens nothing, one inside the link opens it.
  w.click({19 + 4 * 6.5f + 3, 15});
  EXPECT_TRUE(opened.empty());
  w.click({19 + 6 * 6.5f + 20, 15});
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/x"});
}

TEST(FormattedText, ParticleCountStaysWithinBounds) {
  struct Case {
    float band, width;
    std::size_t want;
  };
  for (const auto& c : {Case{16, 1, 2}, Case{16, 39, 48}, Case{16, 10000, 500}, Case{1, 0, 2}}) {
    EXPECT_EQ(spoiler_particle_count(c.band, c.width), c.want) << c.width;
  }
}

TEST(FormattedText, CodeBlockCopyIsLockedBySpoiler) {
  struct Case {
    bool hidden;
    std::optional<std::string> copied;
  };
  for (const auto& c : {Case{false, "int x;"}, Case{true, std::nullopt}}) {
    const std::string text = "code\nint x;";
    quirn::TestWindow w({480, 200}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      MessageBubble b("msg", text, false);
      b.formats.push_back({5, text.size(), {protocol::FormatStyle::Kind::CodeBlock, {}}});
      if (c.hidden) b.hidden.ranges = {{9, 10}};
      return quirn::AnyElement(quirn::div().flex().items_start().child(std::move(b)));
    });
    w.click(centre(bounds_of(w.dump(), "msg.block-1.copy")));
    std::optional<std::string> copied;
    if (const auto content = w.platform().read_from_clipboard()) {
      copied = std::get<quirn::ClipboardText>(content->entries.at(0)).text;
    }
    EXPECT_EQ(copied, c.copied) << c.hidden;
  }
}

}  // namespace
}  // namespace veska::ui
