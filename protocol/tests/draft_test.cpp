/*
 * Drives a text-editing model through edits, caret moves, format spans, input-method composition
 * and undo, checking text and state after each step. Positions are UTF-8 byte offsets, except
 * where a call or type names UTF-16. An edit reports true for a change, false when there was
 * nothing to do, and DraftTooLong for a refusal that must leave the draft as it was. Steps within
 * a test build on the state left by the ones before, so their order matters; each test makes its
 * own drafts.
 */
#include "veska/protocol/draft.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace veska::protocol {
namespace {

using Kind = FormatStyle::Kind;

// Offsets are bytes and the end is exclusive: span(0, 5) covers "hello".
TextFormat span(std::uint64_t start, std::uint64_t end, Kind kind = Kind::Bold, std::string link = {}) {
  return TextFormat{start, end, FormatStyle{kind, std::move(link)}};
}

// The draft comes back with the caret at the end of the text and no undo step, which later tests
// rely on. EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
DraftText draft_with(std::string_view text, DraftLines lines = DraftLines::Multi,
                     std::optional<std::size_t> limit = std::nullopt) {
  DraftText draft(limit, lines);
  EXPECT_TRUE(draft.set_text(text).has_value());
  return draft;
}

// The ends come in ascending order even when the selection was made backwards.
ByteRange selection(const DraftText& draft) { return {draft.selection_start(), draft.selection_end()}; }

TEST(DraftTextTest, LineBreaksFollowTheInput) {
  struct Case {
    std::string_view pasted;
    DraftLines lines;
    std::string_view expected;
  };
  // CR LF counts as one break. A single-line draft turns each break and tab into a space; a
  // multi-line one keeps tabs and writes breaks as LF, so "\r\r\n" becomes two LFs. Other control
  // characters pass through.
  const Case cases[] = {
      {"a\r\nb\tc", DraftLines::Single, "a b c"},
      {"a\r\nb\tc", DraftLines::Multi, "a\nb\tc"},
      {"a\rb\nc", DraftLines::Single, "a b c"},
      {"a\rb\r\r\nc", DraftLines::Multi, "a\nb\n\nc"},
      {"\x01z\x7F", DraftLines::Single, "\x01z\x7F"},
      // Ill-formed bytes never enter the model.
      {"a\xC3(b", DraftLines::Single, "a\xEF\xBF\xBD(b"},
  };
  for (const auto& c : cases) {
    DraftText draft(std::nullopt, c.lines);
    EXPECT_EQ(draft.replace_range(0, 0, c.pasted), DraftEdit(true)) << c.pasted;
    EXPECT_EQ(draft.text(), c.expected) << c.pasted;
    EXPECT_EQ(selection(draft), (ByteRange{c.expected.size(), c.expected.size()}));
  }
}

TEST(DraftTextTest, ByteCeilingRefusesWholeEdits) {
  DraftText draft = draft_with(std::string(16000, 'x'));
  ASSERT_EQ(draft.replace_range(16000, 16000, "y"), DraftEdit(true));
  // Kept to prove that the refusals below leave neither a new revision nor an undo step.
  const auto revision = draft.revision();
  const auto depth = draft.undo_depth();

  // 16001 of 16384 bytes are used, which leaves room for 383; this is one too many.
  EXPECT_EQ(draft.replace_range(16001, 16001, std::string(384, 'p')), std::unexpected(DraftTooLong{}));
  // Twice the room and more is refused before normalising; CR LF pairs that
  // would shrink to fit are still judged by their normalised length.
  EXPECT_EQ(draft.replace_range(16001, 16001, std::string(1000, 'p')), std::unexpected(DraftTooLong{}));
  EXPECT_EQ(draft.text().size(), 16001u);
  EXPECT_EQ(draft.revision(), revision);
  EXPECT_EQ(draft.undo_depth(), depth);

  // 383 pairs are 766 raw bytes but 383 after normalising, which fills the draft exactly to 16384.
  std::string pairs;
  for (int i = 0; i < 383; ++i) pairs += "\r\n";
  EXPECT_EQ(draft.replace_range(16001, 16001, pairs), DraftEdit(true));
  EXPECT_EQ(draft.text().size(), 16384u);
  EXPECT_EQ(draft.set_text(std::string(16385, 'z')), std::unexpected(DraftTooLong{}));
  EXPECT_EQ(draft.text().size(), 16384u);
}

TEST(DraftTextTest, ResetTextCutsAtAWholeCluster) {
  DraftText draft(std::size_t{10}, DraftLines::Single);
  // 16383 letters, then an e with a combining accent: the cluster would end
  // at byte 16386, so the whole cluster goes.
  EXPECT_FALSE(draft.reset_text(std::string(16383, 'a') + "e\xCC\x81"));
  EXPECT_EQ(draft.text(), std::string(16383, 'a'));
  EXPECT_EQ(draft.cursor(), 16383u);
  EXPECT_EQ(draft.undo_depth(), 0u);
  EXPECT_TRUE(draft.reset_text("short"));
}

TEST(DraftTextTest, OwnLimitAllowsOnlyShortening) {
  DraftText draft(std::size_t{10}, DraftLines::Single);
  // The answer is false because twelve letters exceed the limit of ten, yet all twelve are kept.
  // From there an edit that keeps the length is refused, while a deletion passes even though
  // eleven is still too many.
  EXPECT_FALSE(draft.reset_text("abcdefghijkl"));
  EXPECT_EQ(draft.replace_range(0, 1, "z"), std::unexpected(DraftTooLong{}));
  EXPECT_EQ(draft.replace_range(12, 12, "z"), std::unexpected(DraftTooLong{}));
  EXPECT_EQ(draft.delete_adjacent(CaretDirection::Backward, CaretStep::Grapheme), DraftEdit(true));
  EXPECT_EQ(draft.text(), "abcdefghijk");

  // A character above U+FFFF counts two units.
  DraftText emoji(std::size_t{3}, DraftLines::Single);
  ASSERT_EQ(emoji.replace_range(0, 0, "ab"), DraftEdit(true));
  // Two units plus two make four, over the limit of three. Replacing the b instead gives 1 + 2 =
  // 3, which fits.
  EXPECT_EQ(emoji.replace_range(2, 2, "\xF0\x9F\x98\x80"), std::unexpected(DraftTooLong{}));
  EXPECT_EQ(emoji.replace_range(1, 2, "\xF0\x9F\x98\x80"), DraftEdit(true));
}

TEST(DraftTextTest, Utf16Offsets) {
  // a, U+1F600 (4 bytes, 2 units), b.
  const DraftText draft = draft_with("a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(draft.utf16_range(0, 6), (Utf16Range{0, 4}));
  EXPECT_EQ(draft.utf16_range(1, 5), (Utf16Range{1, 3}));
  // Byte 3 lies inside the emoji and moves back to its start, unit 1; 99 is cut to the end, unit
  // 4.
  EXPECT_EQ(draft.utf16_range(3, 99), (Utf16Range{1, 4}));
  struct Case {
    Utf16Range units;
    ByteRange bytes;
  };
  // Unit 2 falls between the two halves of the emoji and goes back to byte 1. Reversed ends are
  // put in order, and positions past the end become 6.
  const Case cases[] = {
      {{0, 1}, {0, 1}}, {{2, 2}, {1, 1}}, {{1, 3}, {1, 5}}, {{4, 1}, {1, 6}}, {{9, 9}, {6, 6}},
  };
  for (const auto& c : cases) EXPECT_EQ(draft.byte_range_from_utf16(c.units), c.bytes) << c.units.start;
  EXPECT_EQ(DraftText(std::nullopt, DraftLines::Single).utf16_range(0, 0), (Utf16Range{0, 0}));
  EXPECT_EQ(utf16_len_before("\xF0\x9F\x98\x80x", 4), 2u);
  // The platform's raw text keeps CR LF; the model holds one byte for it.
  EXPECT_EQ(insertion_offset_from_utf16("a\r\nb", 3), 2u);
  EXPECT_EQ(insertion_offset_from_utf16("a\r\nb", 9), 3u);
}

TEST(DraftTextTest, SpansFollowEdits) {
  struct Case {
    std::string_view name;
    std::vector<TextFormat> spans;
    ByteRange range;
    std::string_view inserted;
    std::vector<TextFormat> expected;
  };
  // The text is "hello world" in every case.
  const Case cases[] = {
      {"typing at a bold end", {span(0, 5)}, {5, 5}, "!", {span(0, 5)}},
      {"typing inside bold", {span(0, 5)}, {2, 2}, "!", {span(0, 6)}},
      {"typing before bold", {span(0, 5)}, {0, 0}, "!", {span(1, 6)}},
      {"typing at a quote end", {span(0, 5, Kind::Quote)}, {5, 5}, "!", {span(0, 6, Kind::Quote)}},
      {"typing at a quote start", {span(6, 11, Kind::Quote)}, {6, 6}, "!", {span(6, 12, Kind::Quote)}},
      {"replacing exactly the span", {span(0, 5)}, {0, 5}, "hi", {span(0, 2)}},
      {"deleting exactly the span", {span(0, 5)}, {0, 5}, "", {}},
      {"range covering its end", {span(0, 5)}, {3, 8}, "", {span(0, 3)}},
      {"span inside the range", {span(1, 3), span(6, 11)}, {0, 5}, "X", {span(2, 7)}},
      {"range covering its start", {span(6, 11, Kind::Italic)}, {4, 8}, "XY", {span(6, 9, Kind::Italic)}},
      {"before the range", {span(0, 2), span(9, 11)}, {4, 6}, "", {span(0, 2), span(7, 9)}},
  };
  for (const auto& c : cases) {
    DraftText draft = draft_with("hello world");
    // Setting the spans must come before the edit, since the edit is what moves them.
    ASSERT_TRUE(draft.set_spans(c.spans, RecordUndo::No)) << c.name;
    ASSERT_TRUE(draft.replace_range(c.range.start, c.range.end, c.inserted).has_value()) << c.name;
    EXPECT_EQ(draft.spans(), c.expected) << c.name;
  }
}

TEST(DraftTextTest, EnterGrowsAQuoteThenLeavesIt) {
  DraftText draft = draft_with("quoted");
  ASSERT_TRUE(draft.set_spans({span(0, 6, Kind::Quote)}, RecordUndo::No));
  ASSERT_TRUE(draft.replace_range(6, 6, "\n").has_value());
  EXPECT_EQ(draft.spans(), std::vector{span(0, 7, Kind::Quote)});
  // The second Enter lands on the quote's empty last line. The text keeps both line feeds, but the
  // quote shrinks back to its six letters, so what is typed next is outside it.
  ASSERT_TRUE(draft.replace_range(7, 7, "\n").has_value());
  EXPECT_EQ(draft.text(), "quoted\n\n");
  EXPECT_EQ(draft.spans(), std::vector{span(0, 6, Kind::Quote)});
}

TEST(DraftTextTest, SetSpansRefusals) {
  DraftText draft = draft_with("привет world");
  // Refused in turn: 33 spans when 32 is the most, an end at byte 3 in the middle of a two-byte
  // letter, a link that is no address, and a list equal to the present one, which would change
  // nothing.
  EXPECT_FALSE(draft.set_spans(std::vector<TextFormat>(33, span(0, 2)), RecordUndo::Yes));
  EXPECT_FALSE(draft.set_spans({span(0, 3)}, RecordUndo::Yes));
  EXPECT_FALSE(draft.set_spans({span(0, 2, Kind::Link, "not a link")}, RecordUndo::Yes));
  EXPECT_FALSE(draft.set_spans({}, RecordUndo::Yes));
  EXPECT_EQ(draft.undo_depth(), 0u);
  const auto revision = draft.revision();
  EXPECT_TRUE(draft.set_spans(std::vector<TextFormat>(32, span(0, 2)), RecordUndo::Yes));
  EXPECT_EQ(draft.revision(), revision + 1);
  EXPECT_EQ(draft.undo_depth(), 1u);
}

TEST(DraftTextTest, LinkJoinsTheLinesOfItsRange) {
  DraftText draft = draft_with("a\n\nb");
  // The run of two line feeds becomes one space, so the link's end moves from 4 to 3. Text and
  // spans change in one undo step.
  EXPECT_TRUE(draft.set_spans_joining_lines({span(0, 4, Kind::Link, "https://a.example/")}, 0, 4));
  EXPECT_EQ(draft.text(), "a b");
  EXPECT_EQ(draft.spans(), std::vector{span(0, 3, Kind::Link, "https://a.example/")});
  EXPECT_EQ(selection(draft), (ByteRange{0, 3}));
  ASSERT_TRUE(draft.undo());
  EXPECT_EQ(draft.text(), "a\n\nb");

  // A break that lies partly outside the range collapses only its inner part;
  // a range without line feeds touches only the spans.
  DraftText partial = draft_with("x \n y \tz");
  // The range 0 to 5 holds "x \n y". The blanks around the line feed go with it into one space,
  // while the blank and tab after y lie outside and stay.
  EXPECT_TRUE(partial.set_spans_joining_lines({span(0, 5, Kind::Link, "https://a.example/")}, 0, 5));
  EXPECT_EQ(partial.text(), "x y \tz");
  EXPECT_EQ(partial.spans(), std::vector{span(0, 3, Kind::Link, "https://a.example/")});
  DraftText plain = draft_with("one\ntwo");
  EXPECT_TRUE(plain.set_spans_joining_lines({span(4, 7, Kind::Link, "https://a.example/")}, 4, 7));
  EXPECT_EQ(plain.text(), "one\ntwo");
  EXPECT_FALSE(plain.set_spans_joining_lines({span(0, 3)}, 0, 99));
  // Offset 1 is inside the two-byte letter, so the range is refused.
  EXPECT_FALSE(draft_with("ж\n").set_spans_joining_lines({}, 1, 3));
}

TEST(DraftTextTest, UndoKeepsThirtyTwoSteps) {
  DraftText draft(std::nullopt, DraftLines::Single);
  // One step more than the history holds, so the oldest is dropped and undo cannot get back to the
  // empty text.
  for (int i = 0; i < 33; ++i) ASSERT_EQ(draft.replace_range(draft.text().size(), draft.text().size(), "x"), DraftEdit(true));
  EXPECT_EQ(draft.undo_depth(), 32u);
  while (draft.undo()) {
  }
  EXPECT_EQ(draft.text(), "x");
  EXPECT_EQ(draft.redo_depth(), 32u);
  EXPECT_TRUE(draft.redo());
  EXPECT_EQ(draft.text(), "xx");
  EXPECT_EQ(draft.cursor(), 2u);
  // A new edit after an undo discards the steps that could have been redone.
  ASSERT_TRUE(draft.replace_range(0, 0, "y").has_value());
  EXPECT_EQ(draft.redo_depth(), 0u);
  EXPECT_FALSE(draft.redo());
}

TEST(DraftTextTest, CompositionIsOneUndoStep) {
  DraftText draft = draft_with("ab");
  ASSERT_TRUE(draft.replace_and_mark(std::nullopt, "n", std::nullopt).has_value());
  // Without a range the marked text is replaced, so "n" becomes "ni" instead of "nni". No undo
  // step exists while the composition is open.
  ASSERT_TRUE(draft.replace_and_mark(std::nullopt, "ni", std::nullopt).has_value());
  EXPECT_EQ(draft.text(), "abni");
  EXPECT_EQ(draft.marked(), (ByteRange{2, 4}));
  EXPECT_FALSE(draft.redo());
  EXPECT_EQ(draft.undo_depth(), 0u);

  // Undo during the composition goes back to before it and leaves the
  // histories alone.
  EXPECT_TRUE(draft.undo());
  EXPECT_EQ(draft.text(), "ab");
  EXPECT_FALSE(draft.marked().has_value());
  EXPECT_EQ(draft.undo_depth(), 0u);
  EXPECT_EQ(draft.redo_depth(), 0u);

  // Marked text with its own selection, then committed: one step.
  ASSERT_TRUE(draft.replace_and_mark(Utf16Range{2, 2}, "\xE4\xBD\xA0\xE5\xA5\xBD", Utf16Range{1, 1}).has_value());
  EXPECT_EQ(selection(draft), (ByteRange{5, 5}));
  EXPECT_TRUE(draft.finish_undo_group());
  EXPECT_EQ(draft.undo_depth(), 1u);
  EXPECT_TRUE(draft.undo());
  EXPECT_EQ(draft.text(), "ab");

  // A composition that ends where it began adds nothing; typing over the
  // marked text commits one step holding the state before it.
  ASSERT_TRUE(draft.replace_and_mark(std::nullopt, "x", std::nullopt).has_value());
  ASSERT_TRUE(draft.replace_and_mark(std::nullopt, "", std::nullopt).has_value());
  const auto depth = draft.undo_depth();
  EXPECT_TRUE(draft.finish_undo_group());
  EXPECT_EQ(draft.undo_depth(), depth);
  ASSERT_TRUE(draft.replace_and_mark(std::nullopt, "k", std::nullopt).has_value());
  // Spans cannot be set while text is marked. The next edit has no range, so it replaces the
  // marked "k" and ends the composition.
  EXPECT_FALSE(draft.set_spans({span(0, 1)}, RecordUndo::Yes));
  EXPECT_EQ(draft.replace_in_utf16_range(std::nullopt, "ok"), DraftEdit(true));
  EXPECT_EQ(draft.text(), "abok");
  EXPECT_FALSE(draft.marked().has_value());
  EXPECT_TRUE(draft.undo());
  EXPECT_EQ(draft.text(), "ab");
  EXPECT_FALSE(draft.cancel_composition());
}

TEST(DraftTextTest, RefusedEditsChangeNothing) {
  DraftText draft(std::size_t{3}, DraftLines::Single);
  ASSERT_TRUE(draft.replace_and_mark(std::nullopt, "abc", std::nullopt).has_value());
  const auto revision = draft.revision();
  // The refused update leaves the composition open with its old text, which is why cancelling it
  // afterwards still succeeds and empties the draft.
  EXPECT_EQ(draft.replace_and_mark(std::nullopt, "abcd", std::nullopt), std::unexpected(DraftTooLong{}));
  EXPECT_EQ(draft.text(), "abc");
  EXPECT_EQ(draft.revision(), revision);
  EXPECT_TRUE(draft.cancel_composition());
  EXPECT_EQ(draft.text(), "");
}

TEST(DraftTextTest, WordMovementAndDeletion) {
  DraftText draft = draft_with("hello world");
  // Moving forward by a word stops at the start of the next one, past the space, or at the end of
  // the text. Moving backward stops at a word's start.
  EXPECT_EQ(draft.word_boundary(2, CaretDirection::Forward), 6u);
  EXPECT_EQ(draft.word_boundary(6, CaretDirection::Forward), 11u);
  EXPECT_EQ(draft.word_boundary(6, CaretDirection::Backward), 0u);
  EXPECT_EQ(draft.delete_adjacent(CaretDirection::Backward, CaretStep::Word), DraftEdit(true));
  EXPECT_EQ(draft.text(), "hello ");
  draft = draft_with("hello world");
  draft.move_to(0, ExtendSelection::No);
  EXPECT_EQ(draft.delete_adjacent(CaretDirection::Forward, CaretStep::Word), DraftEdit(true));
  EXPECT_EQ(draft.text(), "world");
  // At the start of the text there is nothing to delete, which is reported as no change, not as an
  // error.
  EXPECT_EQ(draft.delete_adjacent(CaretDirection::Backward, CaretStep::Grapheme), DraftEdit(false));

  // Cyrillic words, an emoji family joined by ZWJ (18 bytes) and spaces.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string mixed = "привет " + family + " мир";  // 12 + 1 + 18 + 1 + 6 bytes
  struct Move {
    std::size_t from;
    CaretDirection direction;
    CaretStep step;
    std::size_t to;
  };
  // The words start at 0, 13 (the family) and 32, and the text ends at 38. By word the family is
  // left together with its space, 13 to 32; by grapheme it is one step of 18 bytes, 13 to 31.
  const Move moves[] = {
      {0, CaretDirection::Forward, CaretStep::Word, 13},      {13, CaretDirection::Forward, CaretStep::Word, 32},
      {32, CaretDirection::Forward, CaretStep::Word, 38},     {38, CaretDirection::Backward, CaretStep::Word, 32},
      {32, CaretDirection::Backward, CaretStep::Word, 13},    {13, CaretDirection::Forward, CaretStep::Grapheme, 31},
      {31, CaretDirection::Backward, CaretStep::Grapheme, 13}, {2, CaretDirection::Backward, CaretStep::Grapheme, 0},
      {38, CaretDirection::Forward, CaretStep::Grapheme, 38},
  };
  DraftText walker = draft_with(mixed);
  for (const auto& move : moves) {
    walker.move_to(move.from, ExtendSelection::No);
    walker.move_cursor(move.direction, ExtendSelection::No, move.step);
    EXPECT_EQ(walker.cursor(), move.to) << move.from;
  }
  walker.move_to(31, ExtendSelection::No);
  EXPECT_EQ(walker.delete_adjacent(CaretDirection::Backward, CaretStep::Grapheme), DraftEdit(true));
  EXPECT_EQ(walker.text(), "привет  мир");
}

TEST(DraftTextTest, SelectionMovesAndWordSelection) {
  DraftText draft = draft_with("hello world");
  draft.move_to(3, ExtendSelection::No);
  // The anchor stays at 3 while the caret moves to 6 and later back to 0, so the selection flips
  // to the other side of the anchor. The last grapheme step finds the caret already at the start.
  draft.move_cursor(CaretDirection::Forward, ExtendSelection::Yes, CaretStep::Word);
  EXPECT_EQ(selection(draft), (ByteRange{3, 6}));
  draft.move_cursor(CaretDirection::Backward, ExtendSelection::Yes, CaretStep::Word);
  draft.move_cursor(CaretDirection::Backward, ExtendSelection::Yes, CaretStep::Grapheme);
  EXPECT_EQ(selection(draft), (ByteRange{0, 3}));
  EXPECT_TRUE(draft.cursor_at_start());
  // Without extend a selection only collapses.
  draft.move_cursor(CaretDirection::Forward, ExtendSelection::No, CaretStep::Word);
  EXPECT_EQ(selection(draft), (ByteRange{3, 3}));
  draft.move_to(9, ExtendSelection::Yes);
  draft.move_cursor(CaretDirection::Backward, ExtendSelection::No, CaretStep::Grapheme);
  EXPECT_EQ(selection(draft), (ByteRange{3, 3}));
  draft.move_to(8, ExtendSelection::Yes);
  // With a selection, only the selected bytes 3 to 8 go, whatever step is asked for.
  EXPECT_EQ(draft.delete_adjacent(CaretDirection::Forward, CaretStep::Word), DraftEdit(true));
  EXPECT_EQ(draft.text(), "helrld");

  DraftText words = draft_with("hello world");
  words.select_word_at_cursor();
  // At the end of the text the word before the caret is taken. On the space at 5 the space itself
  // is selected.
  EXPECT_EQ(selection(words), (ByteRange{6, 11}));
  words.move_to(5, ExtendSelection::No);
  words.select_word_at_cursor();
  EXPECT_EQ(selection(words), (ByteRange{5, 6}));
  DraftText empty(std::nullopt, DraftLines::Single);
  empty.select_word_at_cursor();
  EXPECT_EQ(selection(empty), (ByteRange{0, 0}));
  const auto revision = words.revision();
  // The caret is cut to the text's length, and moving it does not count as a revision.
  words.move_to(99, ExtendSelection::No);
  EXPECT_EQ(words.cursor(), 11u);
  EXPECT_EQ(words.revision(), revision);
  draft = draft_with("жж");
  // Byte 3 is inside the second letter, so the caret goes back to that letter's start.
  draft.move_to(3, ExtendSelection::No);
  EXPECT_EQ(draft.cursor(), 2u);
}

TEST(DraftTextTest, ASecretKeepsNoHistoryAndItsStorageNeverMoves) {
  DraftText draft(256, DraftLines::Single);
  ASSERT_TRUE(draft.replace_range(0, 0, "ab").has_value());
  draft.keep_secret();
  EXPECT_EQ(draft.undo_depth(), 0U) << "the step from before is dropped";
  // Taken after the switch to secret, so that the comparison below covers just the typing. The 200
  // letters add 400 bytes but only 200 units, which keeps the text under its limit of 256.
  const char* storage = draft.text().data();
  std::string typed;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(draft.replace_range(draft.text().size(), draft.text().size(), "ё").has_value());
    typed += "ё";
  }
  EXPECT_EQ(draft.text(), "ab" + typed);
  EXPECT_EQ(draft.text().data(), storage) << "typing up to the limit never moves the text";
  EXPECT_FALSE(draft.undo());
  EXPECT_FALSE(draft.redo());
  // A composition still cancels back to where it began, and leaves no step.
  ASSERT_TRUE(draft.replace_and_mark(std::nullopt, "x", std::nullopt).has_value());
  EXPECT_TRUE(draft.finish_undo_group());
  EXPECT_EQ(draft.undo_depth(), 0U);
  // A fresh text stays a secret.
  ASSERT_TRUE(draft.set_text("pass").has_value());
  EXPECT_TRUE(draft.secret());
  ASSERT_TRUE(draft.replace_range(4, 4, "word").has_value());
  EXPECT_FALSE(draft.undo());
  draft.wipe();
  EXPECT_EQ(draft.text(), "");
  EXPECT_EQ(selection(draft), (ByteRange{0, 0}));
  EXPECT_EQ(std::string_view(draft.text().data(), 8), std::string_view("\0\0\0\0\0\0\0\0", 8))
      << "the storage itself is zeroed";
}

TEST(DraftTextTest, SecondsUntil) {
  using namespace std::chrono_literals;
  const std::chrono::steady_clock::time_point now{100s};
  // Part of a second counts as a whole one: 400 ms gives 1 and 2100 ms gives 3, while an exact 3 s
  // stays 3. A moment already past gives 0.
  EXPECT_EQ(seconds_until(now + 400ms, now), 1u);
  EXPECT_EQ(seconds_until(now + 2100ms, now), 3u);
  EXPECT_EQ(seconds_until(now + 3s, now), 3u);
  EXPECT_EQ(seconds_until(now, now), 0u);
  EXPECT_EQ(seconds_until(now - 5s, now), 0u);
}

}  // namespace
}  // namespace veska::protocol
