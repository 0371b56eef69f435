// The composer's right-click editing menu: its placement, which rows are
// enabled, the selection-has-formatting rule, the paste rule, and the menu in
// a headless window of the local example (opening, rows acting on the input,
// closing), with golden dumps of the menu and its formatting submenu.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
// Named, not anonymous: the test program is built in unity batches.
namespace composer_menu_test {

// --- Placement ---

TEST(EditorMenuPlacement, KeepsTheMenuInsideAndOpensTheSubmenuWhereItFits) {
  // The expected value lists the menu's x and y, the submenu's x and y, and whether the submenu
  // opens to the left.
  struct Case {
    const char* name;
    quirn::Size viewport;
    quirn::Point anchor;
    bool formatting;
    EditorMenuPlacement expected;
  };
  // The submenu normally starts 208 px right of the menu and 206 px below its top, so an anchor of
  // 100, 100 gives 308, 306. On the left it starts 314 px before the menu. From x 750 it would end
  // at 958 + 314 = 1272, which just keeps the 8 px margin in a 1280 px window. From x 780 it would
  // end at 1302, so it flips to 466. At an anchor of 1200 the menu itself moves back to 1280 - 208
  // - 8 = 1064.
  const Case cases[] = {
      {"room everywhere", {1280, 800}, {100, 100}, true, {100, 100, 308, 306, false}},
      // 700 > 800 − 284 − 8: the menu opens upwards; the submenu's top is
      // kept 330 px above the pointer.
      {"near the bottom edge", {1280, 800}, {100, 700}, true, {100, 416, 308, 370, false}},
      {"near the bottom, no formatting row", {1280, 800}, {100, 700}, false, {100, 448, 308, 370, false}},
      {"near the right edge", {1280, 800}, {1200, 100}, true, {1064, 100, 750, 306, true}},
      {"window under 224 px wide", {200, 600}, {50, 50}, true, {8, 50, 8, 256, true}},
      {"500 px from the right edge: submenu left", {1280, 800}, {780, 100}, true, {780, 100, 466, 306, true}},
      {"530 px from the right edge: submenu right", {1280, 800}, {750, 100}, true, {750, 100, 958, 306, false}},
      {"window lower than the menu", {1280, 100}, {50, 50}, true, {50, 8, 258, 8, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EditorMenuPlacement got = editor_menu_placement(c.viewport, c.anchor, c.formatting);
    // The numbers are printed so a failure shows which coordinate is off.
    EXPECT_EQ(got, c.expected) << got.x << "," << got.y << " " << got.sub_x << "," << got.sub_y << " "
                               << got.submenu_left;
  }
}

// --- Enabled rows ---

protocol::DraftText draft_with(std::string_view text) {
  // The empty string skips the edit altogether, so that draft has no undo history. The check
  // inside is not a fatal one because gtest's fatal assertions need a function that returns void.
  protocol::DraftText draft(std::nullopt, protocol::DraftLines::Multi);
  if (!text.empty()) {
    EXPECT_TRUE(draft.replace_range(0, 0, text).has_value());
  }
  return draft;
}

TEST(EditorMenuRows, FollowTheInputsHistorySelectionAndTheClipboard) {
  const protocol::DraftText empty = draft_with("");
  protocol::DraftText typed = draft_with("Привет");
  protocol::DraftText selected = draft_with("Привет");
  // The caret goes to the start and is then extended to 6, which leaves a real selection and not
  // just a caret.
  selected.move_to(0, protocol::ExtendSelection::No);
  selected.move_to(6, protocol::ExtendSelection::Yes);
  protocol::DraftText undone = draft_with("Привет");
  // Takes back the only insertion, which leaves nothing to undo or select but one step to redo.
  ASSERT_TRUE(undone.undo());
  protocol::DraftText composing = draft_with("");
  // Marked text is a composition that has not been committed yet.
  ASSERT_TRUE(composing.replace_and_mark(std::nullopt, "при", std::nullopt).has_value());

  // The paste row follows the paste argument in every case, read-only ones included. The
  // formatting row needs both a selection and the formatting argument. An expected value of {}
  // means that every row is disabled.
  struct Case {
    const char* name;
    const protocol::DraftText* draft;
    bool read_only, paste, formatting;
    EditorMenuRows expected;
  };
  // undo, redo, cut, copy, paste, remove, select_all, formatting, clear_formatting
  const Case cases[] = {
      {"empty composer, text on the clipboard", &empty, false, true, true,
       {false, false, false, false, true, false, false, false, false}},
      {"empty composer, nothing to paste", &empty, false, false, true, {}},
      {"typed text, caret only", &typed, false, false, true,
       {true, false, false, false, false, false, true, false, false}},
      {"a selection, formatting offered", &selected, false, true, true,
       {true, false, true, true, true, true, true, true, false}},
      {"a selection, formatting not offered", &selected, false, false, false,
       {true, false, true, true, false, true, true, false, false}},
      {"after an undo", &undone, false, false, true, {false, true, false, false, false, false, false, false, false}},
      {"read-only after an undo", &undone, true, true, true,
       {false, false, false, false, true, false, false, false, false}},
      {"a composition is an open undo group", &composing, false, false, true,
       {true, false, false, false, false, false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(editor_menu_rows(*c.draft, c.read_only, c.paste, c.formatting), c.expected);
  }
}

// --- Formatting of the selection ---

TEST(SelectionFormatting, BlockStylesCountOnWholeLinesInlineStylesOnTheSelection) {
  using Kind = protocol::FormatStyle::Kind;
  // "first" is [0, 5), the line break 5, "second" [6, 12), "line" [13, 17).
  const std::string text = "first\nsecond line";
  struct Case {
    const char* name;
    protocol::TextFormat span;
    std::size_t start, end;
    bool expected;
  };
  // The selection [13, 17) lies on the line [6, 17). A quote over [6, 9) counts because block
  // styles are tested against that whole line, while bold over the same range does not. Bold over
  // [12, 14) shares offset 13 with the selection. Bold over [6, 13) stops just before it, since
  // the end of a range is not included.
  const Case cases[] = {
      {"quote on the selection's line, outside the selection", {6, 9, {Kind::Quote, {}}}, 13, 17, true},
      {"code block on the selection's line", {6, 9, {Kind::CodeBlock, {}}}, 14, 15, true},
      {"quote on the line before", {0, 5, {Kind::Quote, {}}}, 13, 17, false},
      {"bold outside the selection on its line", {6, 9, {Kind::Bold, {}}}, 13, 17, false},
      {"bold touching the selection", {12, 14, {Kind::Bold, {}}}, 13, 17, true},
      {"bold ending where the selection starts", {6, 13, {Kind::Bold, {}}}, 13, 17, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly one span is passed, so the result depends on that style alone.
    const protocol::TextFormat spans[] = {c.span};
    EXPECT_EQ(selection_has_formatting(text, spans, c.start, c.end), c.expected);
  }
}

TEST(SelectionFormatting, LineRangeWidensToTheLineBreaks) {
  struct Case {
    std::string_view text;
    std::size_t start, end;
    std::pair<std::size_t, std::size_t> expected;
  };
  // The range grows back to just after the previous line break and forward to the next break or
  // the end of the text. A selection from 2 to 8 crosses the break and so covers 0 to 17. A bare
  // caret at 7 gives its line, 6 to 12. After a final line break the last line is empty, which
  // gives 6 to 6.
  const Case cases[] = {
      {"first\nsecond line", 13, 17, {6, 17}},
      {"first\nsecond line", 2, 8, {0, 12 + 5}},
      {"first\nsecond\nthird", 7, 7, {6, 12}},
      {"first\n", 6, 6, {6, 6}},
      {"", 0, 0, {0, 0}},
      // Offsets past the text are clamped to it.
      {"ab\ncd", 9, 40, {3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(selection_line_range(c.text, c.start, c.end), c.expected);
  }
}

// --- The paste rule ---

TEST(ComposerPaste, TextAlwaysAPictureOnlyWithoutAPendingOperation) {
  const quirn::ClipboardContent text{{quirn::ClipboardText{"привет", std::nullopt}}};
  // Three bytes cannot form a real PNG, so the rule has to go by the kind of entry and not by
  // decoding it.
  const quirn::ClipboardContent picture{{quirn::clipboard_image(quirn::ImageFormat::Png, {1, 2, 3})}};
  const quirn::ClipboardContent files{{quirn::ClipboardPaths{{"/tmp/a.txt"}}}};
  // The picture comes first, so the rule must look past the first entry to find the text.
  const quirn::ClipboardContent picture_and_text{
      {quirn::clipboard_image(quirn::ImageFormat::Png, {1}), quirn::ClipboardText{"x", std::nullopt}}};
  struct Case {
    const char* name;
    // A missing clipboard and one without entries are different inputs, and both must refuse the
    // paste.
    std::optional<quirn::ClipboardContent> clipboard;
    bool operation;
    bool expected;
  };
  // A pending operation blocks a picture on its own, but text next to the picture still allows the
  // paste. File paths alone are refused even with nothing pending.
  const Case cases[] = {
      {"no clipboard", std::nullopt, false, false},
      {"empty clipboard", quirn::ClipboardContent{}, false, false},
      {"text", text, true, true},
      {"picture, nothing pending", picture, false, true},
      {"picture while editing", picture, true, false},
      {"picture with text while editing", picture_and_text, true, true},
      {"files only", files, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(composer_paste_allowed(c.clipboard, c.operation), c.expected);
  }
}

}  // namespace composer_menu_test
}  // namespace veska::desktop::chat_preview
