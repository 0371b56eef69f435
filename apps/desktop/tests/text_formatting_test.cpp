// The composer's formatting: the whole lines of a selection, cutting a
// selection out of the spans, and the text-format command on a signed-in
// chat's composer (toggles, blocks, links from the clipboard, the span limit
// and where formatting is available).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/message_tools/formatting.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace text_formatting_test {

using Kind = protocol::FormatStyle::Kind;
using protocol::TextFormat;
using Range = std::pair<std::size_t, std::size_t>;

// Offsets are bytes of the UTF-8 text and the end is exclusive. The link stays empty for kinds
// other than Link.
TextFormat span(std::uint64_t start, std::uint64_t end, Kind kind, std::string link = {}) {
  return TextFormat{start, end, protocol::FormatStyle{kind, std::move(link)}};
}

// --- The pure rules ---

TEST(SelectionLineRange, WholeLinesStopAtABreakJustBeforeTheSelectionEnd) {
  // Six Cyrillic letters take 12 bytes, so the break is byte 12 and the second line covers [13,
  // 19). A caret at 15 lies after its first letter.
  const std::string six_letters = "абвгде\nжзи";
  struct Case {
    const char* name;
    std::string text;
    std::size_t start, end;
    Range expected;
  };
  // In "ab\ncd\nef" the breaks are bytes 2 and 5. The selection [3, 6) ends just behind the second
  // break and must not pull in the third line, so it gives {3, 5}. By the same rule a caret at 3,
  // with a break right before it, gets the empty range {3, 3}. Caret 0 has nothing before it and
  // takes its whole line. A carriage return is ordinary text here, as only the line feed separates
  // lines.
  const Case cases[] = {
      {"caret inside the second line", "ab\ncd\nef", 4, 4, {3, 5}},
      {"ends just after the second break", "ab\ncd\nef", 3, 6, {3, 5}},
      {"two lines touched", "ab\ncd\nef", 1, 4, {0, 5}},
      {"caret at a line start", "ab\ncd\nef", 3, 3, {3, 3}},
      {"last line runs to the end", "ab\ncd\nef", 7, 7, {6, 8}},
      {"no line feed", "abcdef", 2, 4, {0, 6}},
      {"caret 0 before a leading break", "\nab", 0, 0, {0, 0}},
      {"caret 0 without breaks", "abc", 0, 0, {0, 3}},
      {"Cyrillic bytes", six_letters, 15, 15, {13, 19}},
      {"carriage return belongs to its line", "a\r\nb", 1, 1, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selection_line_range(c.text, c.start, c.end), c.expected);
  }
}

TEST(CutFormats, SplitsOverlappingSpansAndKeepsTheRestInOrder) {
  const std::string url = "https://example.org/a";
  struct Case {
    const char* name;
    std::vector<TextFormat> spans;
    // Inline spans are cut by the selection, block spans such as quotes by the whole lines around
    // it, which is why a case needs both ranges.
    Range selection, lines;
    // With Yes the inline spans stay whole and blocks alone are cut. In the quote row bold [8, 10)
    // overlaps the selection [8, 9) and survives, while quote [0, 20) loses the lines [7, 13) and
    // leaves [0, 7) and [13, 20).
    KeepInline keep;
    std::vector<TextFormat> expected;
  };
  const Case cases[] = {
      {"bold split around the selection", {span(0, 10, Kind::Bold)}, {3, 5}, {0, 10}, KeepInline::No,
       {span(0, 3, Kind::Bold), span(5, 10, Kind::Bold)}},
      {"bold inside the selection goes", {span(3, 5, Kind::Bold)}, {3, 5}, {0, 10}, KeepInline::No, {}},
      {"touching bold stays", {span(0, 3, Kind::Bold)}, {3, 5}, {0, 10}, KeepInline::No, {span(0, 3, Kind::Bold)}},
      {"link pieces keep the address", {span(0, 10, Kind::Link, url)}, {2, 4}, {0, 10}, KeepInline::No,
       {span(0, 2, Kind::Link, url), span(4, 10, Kind::Link, url)}},
      {"quote cut by the lines, inline kept",
       {span(8, 10, Kind::Bold), span(0, 20, Kind::Quote)}, {8, 9}, {7, 13}, KeepInline::Yes,
       {span(8, 10, Kind::Bold), span(0, 7, Kind::Quote), span(13, 20, Kind::Quote)}},
      {"empty list", {}, {1, 2}, {0, 3}, KeepInline::No, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = cut_formats(c.spans, c.selection.first, c.selection.second, c.lines.first, c.lines.second,
                                    c.keep);
    // An empty list of spans is a result as well; nullopt is kept for a cut that would leave too
    // many spans.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.expected);
  }
  // 32 spans of which one is split are 33: nothing.
  std::vector<TextFormat> full;
  // Touching two-byte spans from [0, 2) to [62, 64). The first is then replaced by bold [0, 10).
  // Cutting out [3, 5) trims [2, 4) to [2, 3) and [4, 6) to [5, 6), so no span disappears, and
  // bold splits into [0, 3) and [5, 10): 33 in all.
  for (std::uint64_t i = 0; i < 32; ++i) full.push_back(span(2 * i, 2 * i + 2, Kind::Italic));
  full[0] = span(0, 10, Kind::Bold);
  EXPECT_EQ(cut_formats(full, 3, 5, 0, 64, KeepInline::No), std::nullopt);
}

TEST(FormatSelection, TogglesAddsAndClears) {
  // Line one [0, 8), break 8, line two [9, 17), break 17, line three [18, 26).
  const std::string text = "line one\nline two\nline tre";
  const std::string url = "https://example.org/x";
  const auto bold = protocol::FormatStyle{Kind::Bold, {}};
  const auto quote = protocol::FormatStyle{Kind::Quote, {}};
  const auto link = protocol::FormatStyle{Kind::Link, url};
  struct Case {
    const char* name;
    std::vector<TextFormat> spans;
    Range selection;
    // Without a style the command clears formatting instead of adding any.
    std::optional<protocol::FormatStyle> style;
    std::vector<TextFormat> expected;
  };
  // Toggling off needs the same style over exactly the same range: bold on [2, 7) over bold on [2,
  // 6) adds a second span. A quote widens [11, 12) to its line [9, 17) and cuts the code block
  // there, while bold [1, 2) is left alone and the new span goes last. A link that meets an older
  // one replaces it whole: [0, 6) is removed, not shortened to [0, 4).
  const Case cases[] = {
      {"bold added", {}, {2, 6}, bold, {span(2, 6, Kind::Bold)}},
      {"bold twice toggles off", {span(2, 6, Kind::Bold)}, {2, 6}, bold, {}},
      {"bold on another range adds", {span(2, 6, Kind::Bold)}, {2, 7}, bold,
       {span(2, 6, Kind::Bold), span(2, 7, Kind::Bold)}},
      {"quote takes the line", {}, {11, 12}, quote, {span(9, 17, Kind::Quote)}},
      {"quote over a code block cuts it", {span(0, 26, Kind::CodeBlock), span(1, 2, Kind::Bold)}, {11, 12}, quote,
       {span(0, 9, Kind::CodeBlock), span(17, 26, Kind::CodeBlock), span(1, 2, Kind::Bold),
        span(9, 17, Kind::Quote)}},
      {"clear inside bold leaves two", {span(0, 26, Kind::Bold)}, {10, 12}, std::nullopt,
       {span(0, 10, Kind::Bold), span(12, 26, Kind::Bold)}},
      {"link over part of a link replaces it", {span(0, 6, Kind::Link, "https://example.org/old")}, {4, 8}, link,
       {span(4, 8, Kind::Link, url)}},
      {"same link removes it", {span(4, 8, Kind::Link, url)}, {4, 8}, link, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = format_selection(text, c.spans, c.selection.first, c.selection.second, c.style);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->spans, c.expected);
  }
  // A caret selects nothing, and this is refused even for an inline style that would need no
  // lines.
  EXPECT_EQ(format_selection(text, {}, 3, 3, bold), std::unexpected(FormatRefusal::NoSelection));
  // A selection of a line break alone between two empty lines has no line to quote.
  EXPECT_EQ(format_selection("\n\n", {}, 1, 2, quote), std::unexpected(FormatRefusal::EmptyRange));
  std::vector<TextFormat> full;
  // All 32 spans end at byte 8 or earlier, so the selection [10, 12) meets none of them and the
  // new bold would be the 33rd.
  for (std::uint64_t i = 0; i < 32; ++i) full.push_back(span(0, 1 + i % 8, Kind::Italic));
  EXPECT_EQ(format_selection(text, full, 10, 12, bold), std::unexpected(FormatRefusal::TooManySpans));
  // Clearing can exceed the limit too: taking [10, 12) out of bold [0, 26) leaves two pieces, and
  // with the 31 untouched spans that makes 33.
  full[0] = span(0, 26, Kind::Bold);
  EXPECT_EQ(format_selection(text, full, 10, 12, std::nullopt), std::unexpected(FormatRefusal::TooManySpans));
}

TEST(ClipboardLinkAddress, OneWebLinkOnly) {
  const std::string long_link = "https://example.org/" + std::string(1005, 'a');  // 1025 bytes
  struct Case {
    std::string text;
    std::optional<std::string_view> expected;
  };
  // White space around the address is trimmed, but white space inside means more than one word and
  // is refused, even when both parts are links. The ftp row shows that being an address is not
  // enough.
  const Case cases[] = {
      {"  https://example.org/a \n", "https://example.org/a"},
      {"", std::nullopt},
      {"https://example.org/a https://example.org/b", std::nullopt},
      {long_link, std::nullopt},
      {"ftp://example.org/a", std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace is shortened because the long link would otherwise fill the failure output.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(clipboard_link_address(c.text), c.expected);
  }
}

// --- The command on the chat view ---

constexpr std::size_t k_chat = 0;

/// A signed-in root view with one direct conversation, selected, on a
/// server that announced the batch details and the reading state.
struct FormatView {
  FormatView() {
    NewViewArgs args;
    // Has to be set before new_view, which takes the arguments and builds the online part that the
    // next lines fill in.
    args.online = true;
    args.online_setup = fx.setup();
    fx.view = fx.app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview view = ChatPreview::new_view(std::move(args), cx);
      // The session comes first, since the account key under which the server features are stored
      // below is derived from it.
      view.online->session = testing::test_session();
      ChatEntry entry;
      entry.composer = message_tools::composer::new_composer_input(view, k_chat, false, true, cx);
      entry.may_write = true;
      entry.direct.emplace();
      entry.direct->first_member = protocol::Uuid::parse(testing::k_account).value();
      entry.direct->second_member = protocol::Uuid::parse(testing::person_id(2)).value();
      entry.message_list = quirn::ListState(1, quirn::ListAlignment::Bottom, 300, {});
      view.chats.push_back(std::move(entry));
      return view;
    });
    fx.update([](ChatPreview& view, ViewContext& cx) {
      if (!view.message_tools) view.message_tools = MessageTools::create(cx);
      // Features are recorded per account. Without both entries under this session's key
      // formatting is unavailable and the command would silently do nothing.
      const auto key = view.online->session->account_key();
      view.message_tools->capability_sets.batch_details.insert(key);
      view.message_tools->capability_sets.reading_state.insert(key);
      // Selected last, when the chat and its composer exist; formatting is unavailable while no
      // chat is selected.
      reading::select_chat(view, k_chat, cx);
    });
  }
  /// Types `text` into the composer and selects the bytes [start, end).
  void type(const std::string& text, std::size_t start, std::size_t end) {
    // The text is set before the range is converted, because the conversion reads the draft. The
    // input selects in UTF-16 units: bytes [0, 12) of "Привет мир" are the units [0, 6).
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      cx.update_entity(view.chats[k_chat].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(text, ui::InputWindow{}, icx);
        const auto range = input.draft().utf16_range(start, end);
        input.select_utf16_range(range.start, range.end, ui::InputWindow{}, icx);
      });
    });
  }
  // An empty style asks for clearing. A Link style comes without an address, which the command
  // takes from the clipboard.
  void apply(std::optional<protocol::FormatStyle> style) {
    fx.update([&](ChatPreview& view, ViewContext& cx) { apply_text_format(view, k_chat, style, cx); });
  }
  void copy(std::string text) {
    fx.platform->write_to_clipboard(quirn::ClipboardContent{{quirn::ClipboardText{std::move(text), std::nullopt}}});
  }
  // Refers to text owned by the composer, so tests call it again after every command instead of
  // keeping the reference.
  [[nodiscard]] const protocol::DraftText& draft() const {
    return fx.app->read(fx.read().chats[k_chat].composer).draft();
  }
  // Missing tools, a chat without composer state and a state without a hint all read as "no hint".
  [[nodiscard]] std::optional<std::string> hint() const {
    const auto& tools = fx.read().message_tools;
    if (!tools) return std::nullopt;
    const auto found = tools->composer_states.find(k_chat);
    return found == tools->composer_states.end() ? std::nullopt : found->second.hint;
  }

  testing::OnlineFixture fx;
};

TEST(ApplyTextFormat, CyrillicBoldTogglesAndTheSpanHasEvenByteLength) {
  FormatView view;
  // Selects the first word: six letters of two bytes each.
  view.type("Привет мир", 0, 12);
  view.apply(protocol::FormatStyle{Kind::Bold, {}});
  ASSERT_EQ(view.draft().spans().size(), 1U);
  EXPECT_EQ(view.draft().spans()[0], span(0, 12, Kind::Bold));
  EXPECT_EQ(view.hint(), std::nullopt);
  // The message sent from the composer carries the span.
  const ChatPreview& preview = view.fx.read();
  // Asks the function that supplies a message's extras, so a span that exists in the draft but
  // would be lost on sending is noticed.
  const auto extras = message_tools::composer::composer_message_extras(
      preview, k_chat, view.fx.app->read(preview.chats[k_chat].composer));
  EXPECT_EQ(extras.formats, view.draft().spans());
  // The selection is still [0, 12) after the first command, so the second one meets an identical
  // span and removes it.
  view.apply(protocol::FormatStyle{Kind::Bold, {}});
  EXPECT_TRUE(view.draft().spans().empty());
}

TEST(ApplyTextFormat, RefusalsShowTheirHintAndChangeNothing) {
  const std::string long_link = "https://example.org/" + std::string(1005, 'a');
  struct Case {
    const char* name;
    std::size_t start, end;
    // Empty leaves the clipboard of the new view as it is, which is the "empty clipboard" row.
    std::optional<std::string> clipboard;
    std::optional<protocol::FormatStyle> style;
    std::size_t spans_before;
    const char* hint;
  };
  const auto bold = protocol::FormatStyle{Kind::Bold, {}};
  const auto link = protocol::FormatStyle{Kind::Link, {}};
  const Case cases[] = {
      {"no selection", 3, 3, std::nullopt, bold, 0, "Выделите текст сообщения"},
      {"empty clipboard", 0, 4, std::nullopt, link, 0, "Скопируйте адрес ссылки, затем выделите её подпись"},
      {"two links", 0, 4, "https://a.example/ https://b.example/", link, 0,
       "Скопируйте адрес ссылки, затем выделите её подпись"},
      {"1025-byte link", 0, 4, long_link, link, 0, "Скопируйте адрес ссылки, затем выделите её подпись"},
      {"33rd span", 0, 4, std::nullopt, bold, 32, "Слишком много фрагментов форматирования"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new view for each row keeps a hint from an earlier row from passing for this one.
    FormatView view;
    // One byte and one UTF-16 unit per letter, so the case's offsets serve for both the spans and
    // the selection.
    const std::string text(40, 'x');
    view.type(text, 0, 0);
    std::vector<TextFormat> spans;
    // One-byte italic spans side by side. In the last row they are [0, 1) to [31, 32), and bold
    // over [0, 4) would be added to them without replacing any.
    for (std::size_t i = 0; i < c.spans_before; ++i) spans.push_back(span(i, i + 1, Kind::Italic));
    view.fx.update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(v.chats[k_chat].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        // A rejected set_spans would leave fewer spans than the row needs and make it test
        // something else. ASSERT inside a lambda leaves the lambda alone, yet the failure is still
        // recorded.
        ASSERT_TRUE(spans.empty() || input.set_spans(spans, ui::InputWindow{}, icx));
        input.select_utf16_range(c.start, c.end, ui::InputWindow{}, icx);
      });
    });
    if (c.clipboard) view.copy(*c.clipboard);
    view.apply(c.style);
    EXPECT_EQ(view.hint(), std::optional<std::string>(c.hint));
    // Comparing with the original list shows that a refused command leaves no half-made change
    // behind.
    EXPECT_EQ(view.draft().spans(), spans);
    EXPECT_EQ(view.draft().text(), text);
  }
}

TEST(ApplyTextFormat, ALinkOverLinesJoinsThemAndTheHintGoesAfterFourAndAHalfSeconds) {
  FormatView view;
  // "подпись" (14 bytes), a line break, "ссылки" (12 bytes).
  view.type("подпись\nссылки", 0, 27);
  // The space and the line feed around the address must not end up in the link.
  view.copy(" https://example.org/page\n");
  view.apply(protocol::FormatStyle{Kind::Link, {}});
  // The break becomes a space, one byte for one byte, so the text keeps its 14 + 1 + 12 = 27 bytes
  // and the link covers [0, 27).
  EXPECT_EQ(view.draft().text(), "подпись ссылки");
  ASSERT_EQ(view.draft().spans().size(), 1U);
  EXPECT_EQ(view.draft().spans()[0], span(0, 27, Kind::Link, "https://example.org/page"));

  // A refusal's hint is a conversation hint: it goes 4.5 s later.
  view.type("abc", 1, 1);
  view.apply(protocol::FormatStyle{Kind::Italic, {}});
  EXPECT_EQ(view.hint(), "Выделите текст сообщения");
  // The fixture's clock is moved by hand, so nothing really waits, and the hint must be gone at
  // exactly 4500 ms.
  view.fx.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(std::chrono::milliseconds(4500)));
  EXPECT_EQ(view.hint(), std::nullopt);
}

TEST(FormattingAvailable, ModalScheduledEditAndServerFeatures) {
  struct Case {
    const char* name;
    // Applied to a view where formatting is available, so each false row is explained by its one
    // change.
    std::function<void(ChatPreview&, ViewContext&)> change;
    bool expected;
  };
  const Case cases[] = {
      {"signed in with both features", [](ChatPreview&, ViewContext&) {}, true},
      {"a modal dialog is open",
       [](ChatPreview& v, ViewContext&) { v.profiles->qr_dialog = profiles::QrDialog{}; }, false},
      {"a scheduled message is edited", [](ChatPreview& v, ViewContext& cx) { testing::show_scheduled_queue(v, k_chat, cx, true); },
       false},
      {"no reading state", [](ChatPreview& v, ViewContext&) { v.message_tools->capability_sets.reading_state = {}; }, false},
      {"no batch details", [](ChatPreview& v, ViewContext&) { v.message_tools->capability_sets.batch_details = {}; }, false},
      {"no chat selected", [](ChatPreview& v, ViewContext&) { v.selected_chat.reset(); }, false},
      {"without a session the features are not asked",
       [](ChatPreview& v, ViewContext&) {
         // Both features are cleared as well, to show that they are not consulted without a
         // session; with a session either one missing is enough to say no.
         v.online->session.reset();
         v.message_tools->capability_sets = {};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormatView view;
    view.fx.update([&](ChatPreview& v, ViewContext& cx) { c.change(v, cx); });
    // Asked before the text is typed: availability depends on the view's state, not on a selection
    // being present.
    EXPECT_EQ(formatting_available(view.fx.read(), k_chat), c.expected);
    // Unavailable: the command does nothing, not even a hint.
    view.type("abc", 0, 3);
    view.apply(protocol::FormatStyle{Kind::Bold, {}});
    // Text and selection are valid in every row, so a missing span comes from availability and not
    // from a refusal.
    EXPECT_EQ(view.draft().spans().size(), c.expected ? 1U : 0U);
    // Sets this case apart from the refusals above, which do show a hint.
    EXPECT_EQ(view.hint(), std::nullopt);
  }
}

}  // namespace text_formatting_test
}  // namespace
}  // namespace veska::desktop::chat_preview
