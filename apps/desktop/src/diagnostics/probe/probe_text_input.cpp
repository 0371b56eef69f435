// The probe window's message field: its edits, its answers to the window's
// input-method seam, its box with the commands and the pointer, and the
// element that shapes, scrolls and paints its one line.

#include "veska/desktop/diagnostics/probe/probe_text_input.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "veska/protocol/unicode.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/platform.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::diagnostics::probe {

namespace hardware_probe_input {
// The list macro calls this once for each action name, which registers the action types here.
// `render` applies the same list to route them to the field, so a new name is registered and
// routed together; it still needs a branch in `perform`, and a row in `k_bindings` if a key is to
// trigger it.
#define VESKA_PROBE_REGISTER_INPUT_ACTION(Name) VESKA_QUIRN_ACTION(Name);
VESKA_PROBE_INPUT_ACTIONS(VESKA_PROBE_REGISTER_INPUT_ACTION)
#undef VESKA_PROBE_REGISTER_INPUT_ACTION
}  // namespace hardware_probe_input

namespace {

namespace action = hardware_probe_input;

constexpr std::uint32_t k_field_rgb = 0x161821;
constexpr std::uint32_t k_placeholder_rgb = 0x8B8D94;
constexpr std::uint32_t k_caret_rgb = 0x4A9FD8;
constexpr float k_selection_alpha = 96.0F / 255.0F;
constexpr float k_caret_width = 2;
/// The caret stays this far inside the right edge.
constexpr float k_scroll_margin = 12;

// ---- UTF-16 offsets ----------------------------------------------------------
// The field's text is always whole UTF-8 (every edit goes through
// `utf8_lossy`), so a character is its lead byte: a byte scan counts them
// without decoding, where a 16 KiB line is asked for several times a frame.

/// Bytes of the character a lead byte starts.
std::size_t char_length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

/// UTF-16 units of the characters whose lead bytes lie in `bytes`.
std::size_t utf16_units(std::string_view bytes) {
  // A byte of the form 10xxxxxx continues a character and adds nothing. Any other byte adds one
  // unit, and a lead from F0 on adds a second, since its character needs a surrogate pair: "я" (D1
  // 8F) gives 1, an emoji of four bytes gives 2.
  std::size_t units = 0;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    units += static_cast<std::size_t>((b & 0xC0) != 0x80) + static_cast<std::size_t>(b >= 0xF0);
  }
  return units;
}

/// The bytes of the longest run of whole characters from the start whose
/// UTF-16 length does not pass `units`: an offset between the halves of a
/// pair lands before that character, one past the end on the end.
std::size_t byte_of_utf16(std::string_view text, std::size_t units) {
  // For "a" followed by a four-byte emoji, 2 units give byte 1, because the emoji would bring the
  // count to 3; 3 units give byte 5, the end.
  constexpr std::size_t k_block = 64;
  std::size_t byte = 0;
  std::size_t counted = 0;
  // Whole blocks first: every character that starts in a block that fits fits.
  while (text.size() - byte >= k_block) {
    // A block may begin in the middle of a character. Its leading continuation bytes count for
    // nothing here, as the character was already counted with the block that holds its lead byte.
    const std::size_t block = utf16_units(text.substr(byte, k_block));
    if (counted + block > units) break;
    counted += block;
    byte += k_block;
  }
  // The block's last character may run on past it.
  while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
  // What remains is the block that did not fit, or a tail shorter than a block, so this walk by
  // characters stays short whatever the length of the text.
  while (byte < text.size()) {
    const auto lead = static_cast<unsigned char>(text[byte]);
    const std::size_t width = lead >= 0xF0 ? 2 : 1;
    if (counted + width > units) break;
    counted += width;
    byte = std::min(text.size(), byte + char_length(lead));
  }
  return byte;
}

/// UTF-16 units of the characters that start before `byte`.
std::size_t utf16_of_byte(std::string_view text, std::size_t byte) {
  // The clamp lets a caller pass any large number to get the length of the whole text, as
  // `text_length` does.
  return utf16_units(text.substr(0, std::min(byte, text.size())));
}

// ---- the shaped line -----------------------------------------------------------

/// How far past the field's edges glyphs are still painted: a glyph whose
/// origin lies outside may reach in.
constexpr float k_paint_overhang = 48;

/// Pieces of at least this many bytes are shaped apart: small enough that
/// reshaping one costs little, large enough that looking up the others does.
constexpr std::size_t k_shape_piece = 128;

// Whether a character may take text right to left (the bidi algorithm then
// has to see the whole line at once).
bool may_be_rtl(char32_t cp) {
  // The last four are control characters that set the direction without any right-to-left letter,
  // so the ranges of the scripts alone would not be enough.
  return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
         (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF) || cp == 0x200F || cp == 0x202B ||
         cp == 0x202E || cp == 0x2067;
}

/// Whether a grapheme ends after the space just before `at`. A mark or a
/// joiner after the space belongs to it; an ASCII character or a basic
/// Cyrillic letter (U+0400–U+047F) never does.
bool boundary_after_space(std::string_view text, std::size_t at) {
  // `at` must be inside the text and the byte before it a space. `shape_cuts` keeps to this by
  // asking only while a whole piece still follows the cut.
  const auto next = static_cast<unsigned char>(text[at]);
  if (next < 0x80 || next == 0xD0 || next == 0xD1) return true;
  // The view handed on begins at the space itself, so a boundary at 1 means that the grapheme is
  // the space alone. With a combining accent of two bytes after the space the boundary lies at 3,
  // and no cut is made there.
  const std::size_t window = protocol::floor_char_boundary(text, std::min(text.size(), at + 32));
  return protocol::next_grapheme_boundary(text.substr(at - 1, window - (at - 1)), 0) == 1;
}

/// Whether any character of `text` may take it right to left. Only
/// characters from U+0590 on may, and their lead bytes (D6–DF, E0, E2, EF,
/// F0) are above every other byte but the leads of U+0580–U+058F and of
/// characters beyond: blocks without such a byte are passed over whole.
bool may_run_right_to_left(std::string_view text) {
  constexpr std::size_t k_block = 64;
  for (std::size_t block = 0; block < text.size(); block += k_block) {
    const std::size_t end = std::min(text.size(), block + k_block);
    unsigned char highest = 0;
    for (std::size_t i = block; i < end; ++i) highest = std::max(highest, static_cast<unsigned char>(text[i]));
    // No byte in the block can start a character of interest, so the second pass over it is
    // skipped. Plain Latin and basic Cyrillic text takes this way, its leads D0 and D1 being below
    // the limit.
    if (highest < 0xD6) continue;
    for (std::size_t i = block; i < end; ++i) {
      const auto lead = static_cast<unsigned char>(text[i]);
      // A byte from D6 on is always a character's first.
      if (!((lead >= 0xD6 && lead <= 0xE0) || lead == 0xE2 || lead == 0xEF || lead == 0xF0)) continue;
      // The character is decoded from the whole text, not from the block, so one that runs over
      // the block's end is still read complete.
      if (may_be_rtl(protocol::decode_char_at(text, i).value)) return true;
    }
  }
  return false;
}

/// Where the line may be shaped apart: after a space that ends a grapheme,
/// each piece at least `k_shape_piece` bytes; none for a line that may run
/// right to left. Nothing is shaped across a space but kerning, which no
/// font of ours does there.
std::vector<std::size_t> shape_cuts(std::string_view text) {
  std::vector<std::size_t> cuts;
  // Below 256 bytes no cut could leave two pieces of full size, so the line stays whole.
  if (text.size() < 2 * k_shape_piece || may_run_right_to_left(text)) return cuts;
  cuts.reserve(text.size() / k_shape_piece);
  // The first space whose cut leaves a piece long enough behind it.
  std::size_t from = k_shape_piece - 1;
  while (from < text.size()) {
    // The search starts one byte short of a full piece, because the cut falls after the space: a
    // space at byte 127 gives a cut at 128 and a piece of exactly 128 bytes.
    const void* found = std::memchr(text.data() + from, ' ', text.size() - from);
    if (found == nullptr) break;
    const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
    // Later cuts would leave even less behind them, so the search ends here. In 300 bytes with
    // spaces at 127 and 255, the cut at 128 leaves 172 bytes and is taken; the one at 256 would
    // leave 44 and is not.
    if (text.size() - cut < k_shape_piece) break;
    if (boundary_after_space(text, cut)) {
      cuts.push_back(cut);
      from = cut + k_shape_piece - 1;
    } else {
      // The space belongs to a longer grapheme. The search goes on just behind it, so it moves
      // forward and the piece under way simply grows.
      from = cut;
    }
  }
  return cuts;
}

/// `text` shaped in pieces: a keystroke changes one piece, and the text
/// system keeps the others shaped from the last frame, where a 16 KiB line
/// shaped whole took milliseconds a keystroke.
ProbeFieldLine shape_field_line(quirn::WindowTextSystem& system, std::shared_ptr<const std::string> shared,
                                float font_size, std::span<const quirn::TextRun> runs) {
  const std::string_view text = *shared;
  ProbeFieldLine line;
  // `text` still points into this string after the move: the line now holds it, and keeps it alive
  // for as long as the pieces' byte offsets are used.
  line.text = std::move(shared);
  const std::vector<std::size_t> cuts = shape_cuts(text);
  line.pieces.reserve(cuts.size() + 1);
  std::vector<quirn::TextRun> piece_runs;
  std::size_t from = 0;
  // There is one piece more than there are cuts, the last one reaching to the end of the text. An
  // empty text therefore still gives one empty piece.
  for (std::size_t p = 0; p <= cuts.size(); ++p) {
    const std::size_t to = p < cuts.size() ? cuts[p] : text.size();
    // The runs over [from, to), cut at its ends.
    piece_runs.clear();
    std::size_t run_start = 0;
    // `runs` must cover the line in order without gaps, as only their lengths say where they lie.
    // With runs of 100, 40 and 160 bytes and a cut at 128, the first piece gets 100 and 28, the
    // second 12 and 160.
    for (const quirn::TextRun& run : runs) {
      const std::size_t start = std::max(run_start, from);
      const std::size_t end = std::min(run_start + run.len, to);
      if (start < end) {
        piece_runs.push_back(run);
        piece_runs.back().len = end - start;
      }
      run_start += run.len;
    }
    // The piece starts where the line ended so far, in x and in bytes. The width is added only
    // afterwards, or the piece would be placed behind itself.
    ProbeFieldLine::Piece piece{system.shape_line(text.substr(from, to - from), font_size, piece_runs), line.width,
                                from};
    line.width += piece.shaped.width();
    line.pieces.push_back(std::move(piece));
    from = to;
  }
  return line;
}

quirn::PaintQuad filled(quirn::Bounds bounds, quirn::Hsla colour) {
  quirn::PaintQuad quad;
  quad.bounds = bounds;
  quad.background = quirn::solid_background(colour);
  return quad;
}

// The format drops trailing zeros, so 12.0 is written as "12" in the recorded dump.
std::string number(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
  return buffer;
}

// A keystroke and the function that makes its action, so the table itself holds no action objects.
struct Binding {
  std::string_view keystroke;
  quirn::AnyAction (*make)();
};

template <class A>
quirn::AnyAction make_action() {
  return quirn::AnyAction(A{});
}

// The size has to match the number of rows. Too large a size would leave rows with a null `make`,
// which `probe_input_bindings` calls for every row.
constexpr std::array<Binding, 13> k_bindings = {{
    {"backspace", make_action<action::Backspace>},
    {"delete", make_action<action::Delete>},
    {"left", make_action<action::Left>},
    {"right", make_action<action::Right>},
    {"shift-left", make_action<action::SelectLeft>},
    {"shift-right", make_action<action::SelectRight>},
    {"ctrl-a", make_action<action::SelectAll>},
    {"ctrl-v", make_action<action::Paste>},
    {"ctrl-c", make_action<action::Copy>},
    {"ctrl-x", make_action<action::Cut>},
    {"home", make_action<action::Home>},
    {"end", make_action<action::End>},
    {"enter", make_action<action::Submit>},
}};

/// Runs `fn(input, cx)` in an update of the field, if it still exists.
template <class F>
void with_input(const quirn::WeakEntity<ProbeTextInput>& weak, quirn::App* app, F&& fn) {
  // The event handlers hold the field weakly. If it is gone, or there is no application to update
  // it in, the event is dropped without a word.
  auto strong = weak.upgrade();
  if (!strong || app == nullptr) return;
  app->update_entity(*strong, [&](ProbeTextInput& input, ProbeTextInput::Cx& cx) { fn(input, cx); });
}

// Every action ends in `perform`, whichever type it has: the handler only wraps it up again and
// passes it on within an update.
template <class A>
void route(quirn::Div& box, const quirn::WeakEntity<ProbeTextInput>& weak) {
  box.on_action<A>([weak](const A& a, quirn::ActionEvent& event) {
    quirn::ElementContext* ecx = event.element_context();
    with_input(weak, ecx != nullptr ? ecx->app() : nullptr,
               [&](ProbeTextInput& input, ProbeTextInput::Cx& cx) { input.perform(quirn::AnyAction(a), cx); });
  });
}

}  // namespace

std::vector<quirn::KeyBinding> probe_input_bindings() {
  std::vector<quirn::KeyBinding> bindings;
  bindings.reserve(k_bindings.size());
  for (const Binding& b : k_bindings) {
    // The bindings are tied to the key context that `render` gives the field's box; both must name
    // the same one.
    bindings.push_back(quirn::KeyBinding::builtin(b.keystroke, b.make(), k_probe_input_context));
  }
  return bindings;
}

// ---- the field's line ------------------------------------------------------------

namespace {

/// The piece that holds byte `index`; the last one for the line's end.
std::size_t piece_of_byte(const ProbeFieldLine& line, std::size_t index) {
  // The pieces are sorted by their first byte, and the one before the first that starts later
  // holds the index. For starts 0, 128 and 256, index 127 gives piece 0 and index 128 gives piece
  // 1, so a cut belongs to the piece that begins there.
  const auto after = std::upper_bound(line.pieces.begin(), line.pieces.end(), index,
                                      [](std::size_t i, const ProbeFieldLine::Piece& p) { return i < p.byte; });
  return after == line.pieces.begin() ? 0 : static_cast<std::size_t>(after - line.pieces.begin()) - 1;
}

/// The last piece that starts at or before `x`; the first for an `x` before the line.
std::size_t piece_of_x(const ProbeFieldLine& line, float x) {
  const auto after = std::upper_bound(line.pieces.begin(), line.pieces.end(), x,
                                      [](float v, const ProbeFieldLine::Piece& p) { return v < p.x; });
  return after == line.pieces.begin() ? 0 : static_cast<std::size_t>(after - line.pieces.begin()) - 1;
}

}  // namespace

// The x of an offset is the origin of the first glyph at or after it, so an offset inside a
// cluster drawn as one glyph lands on the next glyph. The search begins in the piece that holds
// the offset and may run on into later ones.
float ProbeFieldLine::x_of(std::size_t index) const {
  for (std::size_t p = piece_of_byte(*this, index); p < pieces.size(); ++p) {
    const Piece& piece = pieces[p];
    for (const quirn::ShapedRun& run : piece.shaped.layout->runs) {
      for (const quirn::ShapedGlyph& glyph : run.glyphs) {
        if (piece.byte + glyph.index >= index) return piece.x + glyph.position.x;
      }
    }
  }
  // No glyph starts at or after the offset, which is the case for the end of the line.
  return width;
}

std::size_t ProbeFieldLine::closest_index(float x) const {
  if (pieces.empty()) return 0;
  // A line in one piece is left to the library's own search. The loop below is for several pieces,
  // whose glyph positions and indices each count from the piece's own start.
  if (pieces.size() == 1) return quirn::closest_index_for_x(*pieces.front().shaped.layout, x);
  // From the piece before, so that the glyph before the one found is known.
  std::size_t previous_index = 0;
  float previous_x = 0;
  const std::size_t first = piece_of_x(*this, x);
  for (std::size_t p = first == 0 ? 0 : first - 1; p < pieces.size(); ++p) {
    const Piece& piece = pieces[p];
    for (const quirn::ShapedRun& run : piece.shaped.layout->runs) {
      for (const quirn::ShapedGlyph& glyph : run.glyphs) {
        const float at = piece.x + glyph.position.x;
        // The first glyph at or past `x` is compared with the one before it, and a tie goes to the
        // earlier. With origins at 10 and 20, 14 and 15 give the first glyph and 16 the second.
        if (at >= x) return at - x < x - previous_x ? piece.byte + glyph.index : previous_index;
        previous_index = piece.byte + glyph.index;
        previous_x = at;
      }
    }
  }
  // Every glyph starts before `x`, so the answer is the end of the text.
  return text->size();
}

// Rounds down where `closest_index` rounds to the nearest: with glyph origins at 10 and 20, an `x`
// of 19 gives the glyph at 10 here and the one at 20 there. This suits the question of which
// character lies under a point.
std::size_t ProbeFieldLine::glyph_at_or_before(float x) const {
  std::size_t index = 0;
  if (pieces.empty()) return index;
  const std::size_t first = piece_of_x(*this, x);
  // Begins one piece early, because the first glyph of the found piece may itself start past `x`;
  // the answer is then the last glyph of the piece before.
  for (std::size_t p = first == 0 ? 0 : first - 1; p < pieces.size(); ++p) {
    const Piece& piece = pieces[p];
    for (const quirn::ShapedRun& run : piece.shaped.layout->runs) {
      for (const quirn::ShapedGlyph& glyph : run.glyphs) {
        if (piece.x + glyph.position.x > x) return index;
        index = piece.byte + glyph.index;
      }
    }
  }
  return index;
}

// Joins the glyphs with origins in [`from`, `to`) into one layout that still counts as the whole
// line: positions and indices are those of the line, not of the part. That lets the decorations,
// which cover the line from its first byte, and the unchanged paint origin fit the result.
quirn::ShapedLine ProbeFieldLine::visible(float from, float to,
                                          const std::vector<quirn::DecorationRun>& decorations) const {
  auto part = std::make_shared<quirn::LineLayout>();
  part->width = width;
  part->len = text->size();
  for (std::size_t p = piece_of_x(*this, from); p < pieces.size() && pieces[p].x < to; ++p) {
    const Piece& piece = pieces[p];
    const quirn::LineLayout& shaped = *piece.shaped.layout;
    part->font_size = shaped.font_size;
    part->ascent = std::max(part->ascent, shaped.ascent);
    part->descent = std::max(part->descent, shaped.descent);
    for (const quirn::ShapedRun& run : shaped.runs) {
      // Each glyph is copied before it is moved, since the piece's own layout must keep positions
      // relative to the piece.
      for (quirn::ShapedGlyph glyph : run.glyphs) {
        glyph.position.x += piece.x;
        if (glyph.position.x < from || glyph.position.x >= to) continue;
        glyph.index += piece.byte;
        // A new run starts only when the font changes, so neighbouring pieces in the same font
        // share one run.
        if (part->runs.empty() || part->runs.back().font_id != run.font_id) part->runs.push_back({run.font_id, {}});
        part->runs.back().glyphs.push_back(glyph);
      }
    }
  }
  quirn::ShapedLine line;
  line.layout = std::move(part);
  line.decorations = decorations;
  return line;
}

// ---- edits -----------------------------------------------------------------------

ProbeTextInput::ProbeTextInput(std::string placeholder, quirn::FocusHandle focus)
    : m_focus(std::move(focus)), m_text(std::make_shared<const std::string>()), m_placeholder(std::move(placeholder)) {}

// Besides the text this forgets the painted line and its box, so pointer and input-method
// questions get no answer from the old text before the next paint. The placeholder and the focus
// stay.
void ProbeTextInput::clear(Cx& cx) {
  m_text = std::make_shared<const std::string>();
  m_selection = {};
  m_reversed = false;
  m_composition.reset();
  m_scroll_x = 0;
  m_last_line.reset();
  m_last_bounds.reset();
  m_dragging = false;
  cx.notify();
}

// `m_reversed` may keep its old value, since both ends are equal. If it is set with the caret at 5
// and the selection is then extended to 8, the ends come out swapped and `extend_selection` puts
// the flag right.
void ProbeTextInput::move_caret(std::size_t offset, Cx& cx) {
  m_selection = {offset, offset};
  cx.notify();
}

// Moves the end where the caret is and leaves the other fixed. When the caret passes the fixed end
// the two change places: 3..7 extended to 1 becomes 1..3 with the flag set, and 3 is still the
// anchor.
void ProbeTextInput::extend_selection(std::size_t offset, Cx& cx) {
  if (m_reversed) {
    m_selection.start = offset;
  } else {
    m_selection.end = offset;
  }
  if (m_selection.end < m_selection.start) {
    std::swap(m_selection.start, m_selection.end);
    m_reversed = !m_reversed;
  }
  cx.notify();
}

// Picks what an edit replaces: the range asked for, else the running composition, else the
// selection. The composition comes before the selection so that each step of an input method
// replaces its previous one. Offsets past the text land on its end, and a range given backwards is
// turned round.
ProbeByteRange ProbeTextInput::target_of(std::optional<quirn::Utf16Range> range) const {
  if (range) {
    const std::size_t start = byte_of_utf16(*m_text, range->start);
    const std::size_t end = byte_of_utf16(*m_text, range->end);
    return {std::min(start, end), std::max(start, end)};
  }
  return m_composition ? *m_composition : m_selection;
}

bool ProbeTextInput::within_limit(ProbeByteRange target, std::size_t added, Cx& cx) {
  // The replaced bytes are taken off before the new ones are added, so a full field still accepts
  // a replacement of the same size. `target` must lie within the text, or the subtraction would
  // wrap.
  if (m_text->size() - (target.end - target.start) + added <= k_max_text_bytes) return true;
  cx.emit(ProbeInputEvent::TextLimitReached);
  return false;
}

// Builds a new string instead of changing the old one, which the last painted line may still
// share. `index_at_point` depends on this when it compares the two texts. The ends of `target`
// must fall between characters to keep the text whole UTF-8.
void ProbeTextInput::replace(ProbeByteRange target, std::string_view text) {
  std::string next;
  next.reserve(m_text->size() - (target.end - target.start) + text.size());
  next.append(*m_text, 0, target.start).append(text).append(*m_text, target.end);
  m_text = std::make_shared<const std::string>(std::move(next));
}

void ProbeTextInput::insert_text(std::optional<quirn::Utf16Range> range, std::string_view text, Cx& cx) {
  const ProbeByteRange target = target_of(range);
  // The size is checked before the text is read: a hostile megabyte costs nothing.
  if (!within_limit(target, text.size(), cx)) return;
  // Cleaning can lengthen the text, as one bad byte may turn into a replacement character of three
  // bytes, so the limit is checked a second time.
  const std::string clean = protocol::utf8_lossy(text);
  if (!within_limit(target, clean.size(), cx)) return;
  replace(target, clean);
  // The caret goes behind the new text: "xyz" put over bytes 1..3 of "abcd" gives "axyzd" with the
  // caret at 4.
  m_selection = {target.start + clean.size(), target.start + clean.size()};
  m_composition.reset();
  cx.notify();
}

// Like `insert_text`, but the new text stays marked as a composition, so the next call without a
// range replaces it. With the caret at 2, "ni" marks 2..4; "nih" then replaces those bytes and
// marks 2..5.
void ProbeTextInput::compose_text(std::optional<quirn::Utf16Range> range, std::string_view text,
                                  std::optional<quirn::Utf16Range> selection, Cx& cx) {
  const ProbeByteRange target = target_of(range);
  if (!within_limit(target, text.size(), cx)) return;
  const std::string clean = protocol::utf8_lossy(text);
  if (!within_limit(target, clean.size(), cx)) return;
  replace(target, clean);
  // An empty text ends the composition. An empty mark left behind would still be preferred to the
  // selection by `target_of`.
  if (clean.empty()) {
    m_composition.reset();
  } else {
    m_composition = ProbeByteRange{target.start, target.start + clean.size()};
  }
  // The selection counts from the start of the composed text, not of the field, so it is converted
  // against `clean` and then moved by `target.start`.
  if (selection && !clean.empty()) {
    const std::size_t a = byte_of_utf16(clean, selection->start);
    const std::size_t b = byte_of_utf16(clean, selection->end);
    m_selection = {target.start + std::min(a, b), target.start + std::max(a, b)};
  } else {
    m_selection = {target.start + clean.size(), target.start + clean.size()};
  }
  cx.notify();
}

// Only the mark goes; the composed text stays in the field as ordinary text.
void ProbeTextInput::end_composition(Cx& cx) {
  m_composition.reset();
  cx.notify();
}

void ProbeTextInput::insert_clipboard_item(std::string_view text, Cx& cx) { insert_text(std::nullopt, text, cx); }

void ProbeTextInput::copy_selection(quirn::App& app) const {
  // With nothing selected the clipboard keeps what it has.
  if (m_selection.empty()) return;
  quirn::ClipboardContent content;
  content.entries.emplace_back(
      quirn::ClipboardText{m_text->substr(m_selection.start, m_selection.end - m_selection.start), std::nullopt});
  app.platform().write_to_clipboard(std::move(content));
}

void ProbeTextInput::perform(const quirn::AnyAction& a, Cx& cx) {
  // This refers to the string `m_text` owns now. An edit puts another in its place, so no branch
  // may read `text` after calling `insert_text`.
  const std::string& text = *m_text;
  const std::size_t caret = caret_offset();
  if (a.get<action::Left>() != nullptr) {
    // With a selection the arrow only collapses it, to its start for left and its end for right:
    // 3..7 gives caret 3 or 7. Without one the caret moves by a whole grapheme, so an emoji joined
    // from several characters is one step.
    move_caret(m_selection.empty() ? protocol::prev_grapheme_boundary(text, caret) : m_selection.start, cx);
  } else if (a.get<action::Right>() != nullptr) {
    move_caret(m_selection.empty() ? protocol::next_grapheme_boundary(text, m_selection.end) : m_selection.end, cx);
  } else if (a.get<action::SelectLeft>() != nullptr) {
    extend_selection(protocol::prev_grapheme_boundary(text, caret), cx);
  } else if (a.get<action::SelectRight>() != nullptr) {
    extend_selection(protocol::next_grapheme_boundary(text, caret), cx);
  } else if (a.get<action::Home>() != nullptr) {
    move_caret(0, cx);
  } else if (a.get<action::End>() != nullptr) {
    move_caret(text.size(), cx);
  } else if (a.get<action::SelectAll>() != nullptr) {
    // The anchor is set at 0 first and the caret then taken to the end, which gives the whole text
    // whatever `m_reversed` held before.
    move_caret(0, cx);
    extend_selection(m_text->size(), cx);
  } else if (a.get<action::Backspace>() != nullptr) {
    // Deleting is selecting and then inserting nothing: without a selection, one grapheme before
    // the caret is selected first.
    if (m_selection.empty()) extend_selection(protocol::prev_grapheme_boundary(text, caret), cx);
    insert_text(std::nullopt, {}, cx);
  } else if (a.get<action::Delete>() != nullptr) {
    if (m_selection.empty()) extend_selection(protocol::next_grapheme_boundary(text, caret), cx);
    insert_text(std::nullopt, {}, cx);
  } else if (a.get<action::Copy>() != nullptr) {
    copy_selection(cx.app());
  } else if (a.get<action::Cut>() != nullptr) {
    // Without this return the empty insert below would fall on a running composition, since
    // `target_of` prefers that to an empty selection.
    if (m_selection.empty()) return;
    // The copy has to come first, because the insert removes the selected text and collapses the
    // selection.
    copy_selection(cx.app());
    insert_text(std::nullopt, {}, cx);
  } else if (a.get<action::Paste>() != nullptr) {
    const std::optional<quirn::ClipboardContent> content = cx.app().platform().read_from_clipboard();
    if (!content) return;
    for (const quirn::ClipboardEntry& entry : content->entries) {
      // The first text entry is used and entries of other kinds are passed over; after it the loop
      // is left, so a clipboard with several texts pastes one.
      const auto* item = std::get_if<quirn::ClipboardText>(&entry);
      if (item == nullptr) continue;
      // A one-line field: line feeds become spaces, nothing else changes.
      if (!within_limit(target_of(std::nullopt), item->text.size(), cx)) return;
      std::string line = item->text;
      std::replace(line.begin(), line.end(), '\n', ' ');
      insert_text(std::nullopt, line, cx);
      return;
    }
  } else if (a.get<action::Submit>() != nullptr) {
    // While a composition is open, enter does not send the message.
    if (!m_composition) cx.emit(ProbeInputEvent::Submit);
  }
  // ShowCharacterPalette: no window layer of this program opens a palette.
}

// ---- the input-method seam ---------------------------------------------------

quirn::Utf16Selection ProbeTextInput::selection_utf16() const {
  // The field counts in bytes and the seam in UTF-16 units, so each offset that leaves the field
  // is converted here, with the flag saying at which end the caret is.
  return {{utf16_of_byte(*m_text, m_selection.start), utf16_of_byte(*m_text, m_selection.end)}, m_reversed};
}

std::optional<quirn::Utf16Range> ProbeTextInput::composition_utf16() const {
  if (!m_composition) return std::nullopt;
  return quirn::Utf16Range{utf16_of_byte(*m_text, m_composition->start), utf16_of_byte(*m_text, m_composition->end)};
}

std::string ProbeTextInput::text_in_range(quirn::Utf16Range range, quirn::Utf16Range* adjusted) const {
  const ProbeByteRange bytes = target_of(range);
  // Reports the range really covered, which can be smaller than the one asked for. In "a" and an
  // emoji, 0..2 would split the surrogate pair, so the text is "a" and the adjusted range 0..1.
  if (adjusted != nullptr) *adjusted = {utf16_of_byte(*m_text, bytes.start), utf16_of_byte(*m_text, bytes.end)};
  return m_text->substr(bytes.start, bytes.end - bytes.start);
}

std::optional<quirn::Bounds> ProbeTextInput::range_bounds(quirn::Utf16Range range, quirn::Bounds element) const {
  // The positions come from the line last painted, so before the first paint there is no answer.
  if (!m_last_line) return std::nullopt;
  const ProbeByteRange bytes = target_of(range);
  const float start = m_last_line->x_of(bytes.start);
  const float end = m_last_line->x_of(bytes.end);
  return quirn::Bounds{{element.origin.x + start - m_scroll_x, element.origin.y}, {end - start, element.size.height}};
}

std::optional<std::size_t> ProbeTextInput::index_at_point(quirn::Point point) const {
  if (!m_last_bounds || !m_last_line) return std::nullopt;
  const quirn::Bounds& b = *m_last_bounds;
  if (point.x < b.origin.x || point.x > b.origin.x + b.size.width || point.y < b.origin.y ||
      point.y > b.origin.y + b.size.height) {
    return std::nullopt;
  }
  // An edit since the last paint leaves the line's indices stale.
  if (*m_last_line->text != *m_text) return std::nullopt;
  // From the window to the line: with the box at 100 and the line scrolled by 40, a point at 130
  // lies at 70 in the line.
  const float x = point.x - b.origin.x + m_scroll_x;
  // To the right of the text there is no character under the point, unlike in `index_for_pointer`,
  // where a click there means the end.
  if (x >= m_last_line->width) return std::nullopt;
  const std::size_t index = m_last_line->glyph_at_or_before(x);
  return utf16_of_byte(*m_text, index);
}

// ---- the pointer ---------------------------------------------------------------

std::size_t ProbeTextInput::index_for_pointer(quirn::Point position) const {
  // An empty field answers 0 before the line is looked at, which matters because the line last
  // painted is then the placeholder's.
  if (m_text->empty() || !m_last_bounds || !m_last_line) return 0;
  // Above the box means the start of the text and below it the end, whatever the x, so a drag out
  // of the field at the top or bottom selects all the way.
  if (position.y < m_last_bounds->origin.y) return 0;
  if (position.y > m_last_bounds->origin.y + m_last_bounds->size.height) return m_text->size();
  const float x = position.x - m_last_bounds->origin.x + m_scroll_x;
  // The painted line may be older than the text and longer, so the index is held within the text.
  return std::min(m_last_line->closest_index(x), m_text->size());
}

// A press starts a drag. With shift it extends the selection from its present anchor; otherwise it
// sets a new anchor, from which the following moves extend.
void ProbeTextInput::mouse_down(quirn::Point position, bool shift, Cx& cx) {
  m_dragging = true;
  const std::size_t at = index_for_pointer(position);
  if (shift) {
    extend_selection(at, cx);
  } else {
    move_caret(at, cx);
  }
}

void ProbeTextInput::mouse_move(quirn::Point position, Cx& cx) {
  // `render` forwards every move over the box, and those without a press before them are ignored
  // here.
  if (m_dragging) extend_selection(index_for_pointer(position), cx);
}

void ProbeTextInput::mouse_up(Cx&) { m_dragging = false; }

// Called during prepaint, as `set_painted` is during paint; neither notifies, since they record
// what the current frame shows rather than change it.
void ProbeTextInput::set_scroll_x(float scroll_x) { m_scroll_x = scroll_x; }

// The line and its box are stored together, because the questions about a point need both from the
// same paint.
void ProbeTextInput::set_painted(ProbeFieldLine line, quirn::Bounds bounds) {
  m_last_line = std::move(line);
  m_last_bounds = bounds;
}

// ---- the box ---------------------------------------------------------------------

quirn::AnyElement ProbeTextInput::render(quirn::ElementContext&, Cx& input_cx) {
  // The handlers below capture this weak handle, so the element tree does not keep the field alive
  // through them.
  const quirn::WeakEntity<ProbeTextInput> weak = input_cx.weak_entity();
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::TextInput;
  node.name = m_placeholder;
  node.value = *m_text;
  auto box = quirn::div()
                 .id("probe-input")
                 .w_full()
                 .bg(quirn::rgb(k_field_rgb))
                 .overflow_hidden()
                 .text_size(15)
                 .line_height_px(24)
                 .text_color(quirn::rgb(0xFFFFFF))
                 .key_context(std::string(k_probe_input_context))
                 .track_focus(m_focus)
                 .cursor(quirn::CursorStyle::IBeam)
                 .accessibility(std::move(node));
// The same list that registers the action types gives the box one handler for each of them.
#define VESKA_PROBE_ROUTE_INPUT_ACTION(Name) route<action::Name>(box, weak);
  VESKA_PROBE_INPUT_ACTIONS(VESKA_PROBE_ROUTE_INPUT_ACTION)
#undef VESKA_PROBE_ROUTE_INPUT_ACTION
  box.on_mouse_down(quirn::MouseButton::Left,
                    [weak, focus = m_focus](const quirn::MouseDownEvent& e, quirn::ElementContext& ecx) {
                      // The press takes the focus before the caret is set, and does so even if the
                      // field behind the weak handle is gone.
                      ecx.focus(focus);
                      with_input(weak, ecx.app(), [&](ProbeTextInput& input, Cx& cx) {
                        input.mouse_down(e.position, e.modifiers.shift, cx);
                      });
                    });
  box.on_mouse_move([weak](const quirn::MouseMoveEvent& e, quirn::ElementContext& ecx) {
    with_input(weak, ecx.app(), [&](ProbeTextInput& input, Cx& cx) { input.mouse_move(e.position, cx); });
  });
  // The inner box is 32 high with 4 of padding on each side, which leaves the 24 of the line
  // height for the text element.
  box.child(quirn::div()
                .w_full()
                .h(quirn::px(32))
                .p(4)
                .bg(quirn::rgb(k_field_rgb))
                .child(ProbeInputElement(input_cx.entity())));
  return quirn::AnyElement(std::move(box));
}

// ---- the input-method handler ---------------------------------------------------

ProbeInputHandler::ProbeInputHandler(quirn::App& app, quirn::Entity<ProbeTextInput> input, quirn::Bounds bounds)
    : m_app(app), m_input(std::move(input)), m_bounds(bounds) {}

// The questions read the field directly, while the changes further down run in an update, which
// gives the field the context it needs to notify and to emit its events.
std::optional<quirn::Utf16Selection> ProbeInputHandler::selected_text_range() {
  return m_app.read(m_input).selection_utf16();
}

std::optional<quirn::Utf16Range> ProbeInputHandler::marked_text_range() {
  return m_app.read(m_input).composition_utf16();
}

std::optional<std::string> ProbeInputHandler::text_for_range(quirn::Utf16Range range, quirn::Utf16Range* adjusted) {
  return m_app.read(m_input).text_in_range(range, adjusted);
}

// Without a range the text goes over the composition, if there is one, and ends it; this is how an
// input method commits.
void ProbeInputHandler::replace_text_in_range(std::optional<quirn::Utf16Range> range, std::string_view text) {
  m_app.update_entity(m_input, [&](ProbeTextInput& input, ProbeTextInput::Cx& cx) { input.insert_text(range, text, cx); });
}

void ProbeInputHandler::replace_and_mark_text_in_range(std::optional<quirn::Utf16Range> range, std::string_view text,
                                                       std::optional<quirn::Utf16Range> selection) {
  m_app.update_entity(m_input, [&](ProbeTextInput& input, ProbeTextInput::Cx& cx) {
    input.compose_text(range, text, selection, cx);
  });
}

void ProbeInputHandler::replace_with_clipboard(std::optional<quirn::Utf16Range>, std::string_view clipboard_text) {
  m_app.update_entity(m_input, [&](ProbeTextInput& input, ProbeTextInput::Cx& cx) {
    input.insert_clipboard_item(clipboard_text, cx);
  });
}

void ProbeInputHandler::unmark_text() {
  m_app.update_entity(m_input, [&](ProbeTextInput& input, ProbeTextInput::Cx& cx) { input.end_composition(cx); });
}

// The box is that of the paint which made this handler, and the positions come from the line
// stored by the last paint.
std::optional<quirn::Bounds> ProbeInputHandler::bounds_for_range(quirn::Utf16Range range) {
  return m_app.read(m_input).range_bounds(range, m_bounds);
}

std::optional<std::size_t> ProbeInputHandler::character_index_for_point(quirn::Point point) {
  return m_app.read(m_input).index_at_point(point);
}

// The offset past any text is clamped to its end, so this is the full length in UTF-16 units, not
// in bytes.
std::size_t ProbeInputHandler::text_length() { return utf16_of_byte(m_app.read(m_input).text(), SIZE_MAX); }

// ---- the text element -------------------------------------------------------------

quirn::LayoutId ProbeInputElement::request_layout(quirn::ElementContext& cx) {
  // The element takes the full width offered and one line of height without measuring the text, so
  // a long line scrolls instead of widening the field.
  m_style.width = quirn::relative(1);
  m_style.height = quirn::px(cx.text_style().line_height_px());
  return cx.request_layout(m_style, {});
}

void ProbeInputElement::prepaint(quirn::Bounds bounds, quirn::ElementContext& cx) {
  const ProbeTextInput& input = cx.app()->read(m_input);
  const std::string& text = input.text();
  const quirn::TextStyle& style = cx.text_style();
  Frame frame;
  frame.placeholder = text.empty();
  // The field's text is shared, not copied, for the frame; only the placeholder needs a string of
  // its own.
  const std::shared_ptr<const std::string> shown =
      frame.placeholder ? std::make_shared<const std::string>(input.placeholder()) : input.shared_text();
  quirn::TextRun run = quirn::run_for_style(style, 0);
  if (frame.placeholder) run.color = quirn::rgb(k_placeholder_rgb);
  std::vector<quirn::TextRun> runs;
  const std::optional<ProbeByteRange> composition = frame.placeholder ? std::nullopt : input.composition();
  // Adds a stretch of the line to `runs`, leaving out empty ones, so a composition at either end
  // of the text makes no run of length zero. For 10 bytes with a composition at 4..7 the runs are
  // 4, 3 underlined and 3.
  const auto add = [&](std::size_t len, bool underlined) {
    if (len == 0) return;
    runs.push_back(run);
    runs.back().len = len;
    if (underlined) runs.back().underline = quirn::UnderlineStyle{1, std::nullopt, false};
  };
  if (composition) {
    add(composition->start, false);
    add(composition->end - composition->start, true);
    add(shown->size() - composition->end, false);
  } else {
    add(shown->size(), false);
  }
  // The decorations are made from the runs of the whole line, before shaping cuts them at the
  // pieces, and match the glyph indices `visible` gives.
  for (const quirn::TextRun& r : runs) {
    frame.decorations.push_back({r.len, r.color, r.background, r.underline, r.strikethrough});
  }
  frame.line = shape_field_line(cx.text_system(), shown, style.font_size, runs);

  const ProbeFieldLine& line = frame.line;
  const ProbeByteRange selection = input.selection();
  const float caret = line.x_of(input.caret_offset());
  float scroll = input.scroll_x();
  const float width = bounds.size.width;
  // The scroll moves only as far as the caret needs. At a width of 300 a caret at 500 sets it to
  // 212, which shows the caret at 288; when the caret then goes back to 100, the next line sets it
  // to 100 and the caret stands at the left edge.
  if (caret - scroll > width - k_scroll_margin) scroll = caret - width + k_scroll_margin;
  if (scroll > caret) scroll = caret;
  if (scroll <= 0) scroll = 0;
  // The offset is stored so that the next frame starts from it and pointer positions are read with
  // the scroll that was shown.
  cx.app()->update_entity(m_input, [&](ProbeTextInput& self, ProbeTextInput::Cx&) {
    self.set_scroll_x(scroll);
  });

  const float left = bounds.origin.x;
  const float top = bounds.origin.y;
  frame.origin = {left - scroll, top};
  // A frame has either a caret or a selection, never both.
  if (selection.empty()) {
    frame.caret = quirn::Bounds{{left + caret - scroll, top}, {k_caret_width, bounds.size.height}};
  } else {
    const float from = line.x_of(selection.start);
    const float to = line.x_of(selection.end);
    frame.selection = quirn::Bounds{{left + from - scroll, top}, {to - from, bounds.size.height}};
  }
  m_frame = std::move(frame);
}

void ProbeInputElement::paint(quirn::Bounds bounds, quirn::ElementContext& cx) {
  // Each prepaint is good for one paint: the frame is taken out and cleared below, so painting
  // twice from it would end the program here too.
  if (!m_frame) quirn::fatal("the probe input painted without its prepaint");
  Frame frame = std::move(*m_frame);
  m_frame.reset();
  quirn::App& app = *cx.app();
  const ProbeTextInput& input = app.read(m_input);
  const bool focused = cx.is_focused(input.focus_handle());
  // The handler is given only while the field has the focus, and is made anew with each paint so
  // that it knows the present box.
  if (focused) cx.set_input_handler(std::make_shared<ProbeInputHandler>(app, m_input, bounds), bounds);
  // A drag ends wherever the button comes up.
  cx.on_mouse_event<quirn::MouseUpEvent>(
      [weak = m_input.downgrade()](const quirn::MouseUpEvent& e, quirn::DispatchPhase phase, quirn::ElementContext& ecx) {
        // Acting in one phase only keeps a release from being handled twice. The event's position
        // is not tested, so a release outside the field ends the drag as well.
        if (phase != quirn::DispatchPhase::Capture || e.button != quirn::MouseButton::Left) return;
        with_input(weak, ecx.app(), [](ProbeTextInput& self, ProbeTextInput::Cx& self_cx) { self.mouse_up(self_cx); });
      });

  // A recorded frame also gets a text form of the field. The caret is listed under the same
  // condition as it is painted, so the dump does not show one that is not on the screen.
  if (cx.recording()) {
    std::string head = "probe-input " + quirn::format_bounds(bounds);
    if (input.scroll_x() != 0) head += " scroll=" + number(input.scroll_x());
    if (focused) head += " focused";
    if (frame.placeholder) head += " placeholder";
    cx.dump(std::move(head));
    cx.dump_children([&] {
      cx.dump("line \"" + *frame.line.text + "\" at " + number(frame.origin.x) + "," + number(frame.origin.y));
      if (const auto composition = input.composition()) {
        cx.dump("composition " + std::to_string(composition->start) + ".." + std::to_string(composition->end));
      }
      if (frame.selection) cx.dump("selection " + quirn::format_bounds(*frame.selection));
      if (frame.caret && focused) cx.dump("caret " + quirn::format_bounds(*frame.caret));
    });
  }

  // The selection is painted first, so the glyphs lie over its translucent colour, and the caret
  // last, on top of both.
  if (frame.selection) cx.paint_quad(filled(*frame.selection, quirn::rgb_alpha(k_caret_rgb, k_selection_alpha)));
  quirn::WrappedLine wrapped;
  // Prepaint moved the line's origin left by the scroll, and the difference gives it back. A
  // scroll of 212 in a field 300 wide asks for the glyphs from 164 to 560.
  const float scroll = bounds.origin.x - frame.origin.x;
  // Only the glyphs in view: every painted glyph costs a sprite even where
  // the field's mask hides it.
  wrapped.unwrapped =
      frame.line.visible(scroll - k_paint_overhang, scroll + bounds.size.width + k_paint_overhang, frame.decorations);
  cx.paint_line(frame.origin, wrapped, cx.text_style().line_height_px());
  if (frame.caret && focused) cx.paint_quad(filled(*frame.caret, quirn::rgb(k_caret_rgb)));
  // The line is moved into the field last, as the dump and the glyphs above still read it. From
  // here on it answers the pointer and the input method until the next paint.
  cx.app()->update_entity(m_input, [&](ProbeTextInput& self, ProbeTextInput::Cx&) {
    self.set_painted(std::move(frame.line), bounds);
  });
}

}  // namespace veska::desktop::diagnostics::probe
