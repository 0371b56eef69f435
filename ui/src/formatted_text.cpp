/*
 * Prepares text for shaping: first the display text with its offset map, then the style runs cut
 * at formatting edges, then the part of those runs that falls in one block. The editor layout
 * calls the three steps in this order. The run functions work in byte offsets of the display text,
 * so formats have to be mapped to it beforehand.
 */
#include "veska/ui/formatted_text.hpp"

#include <algorithm>

#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/quirn/color.hpp"
#include "text_offsets.hpp"

namespace veska::ui {

namespace {

constexpr std::string_view k_bullet = "\u2022";
// Looks empty but is not white space in Unicode, so hidden words keep their shape as words.
constexpr std::string_view k_blank = "\u2800";
constexpr std::size_t k_tab_columns = 4;

using detail::on_boundary;

bool in_hidden(std::span<const protocol::ByteRange> hidden, std::size_t offset) {
  return std::ranges::any_of(hidden, [offset](const protocol::ByteRange& r) { return offset >= r.start && offset < r.end; });
}

}  // namespace

// The map holds one pair for each character start and one for the end, ascending on both sides, as
// binary searches over it require. Masking takes precedence over hidden ranges.
DisplayText build_display_text(std::string_view source, bool masked, std::span<const protocol::ByteRange> hidden) {
  DisplayText out;
  out.offsets.reserve(source.size() + 1);
  if (!masked && hidden.empty() && source.find('\t') == std::string_view::npos) {
    // Shown as written (the common case, on every keystroke of an editor):
    // only the character starts are mapped, each to itself.
    out.text = source;
    for (std::size_t offset = 0; offset < source.size();) {
      out.offsets.emplace_back(offset, offset);
      // ASCII bytes skip the decoder.
      offset += static_cast<unsigned char>(source[offset]) < 0x80 ? 1 : protocol::decode_char_at(source, offset).length;
    }
    out.offsets.emplace_back(source.size(), source.size());
    return out;
  }
  out.text.reserve(source.size());
  std::size_t column = 0;
  for (std::size_t offset = 0; offset < source.size();) {
    const protocol::DecodedChar c = protocol::decode_char_at(source, offset);
    out.offsets.emplace_back(offset, out.text.size());
    if (masked) {
      // Line feeds and tabs become bullets too, so masked text has one line and needs no column
      // count.
      out.text += k_bullet;
    } else if (c.value == U'\t') {
      // Fills up to the next multiple of four: after "ab" a tab gives 2 spaces, at column 4 it
      // gives 4.
      const std::size_t spaces = k_tab_columns - column % k_tab_columns;
      out.text.append(spaces, ' ');
      column += spaces;
    } else {
      // White space stays as it is even when hidden, so the line breaks remain.
      if (!in_hidden(hidden, offset) || protocol::is_white_space(c.value)) {
        out.text.append(source.substr(offset, c.length));
      } else {
        out.text += k_blank;
      }
      column = c.value == U'\n' ? 0 : column + 1;
    }
    offset += c.length;
  }
  // Lets a caret behind the last character be mapped as well.
  out.offsets.emplace_back(source.size(), out.text.size());
  return out;
}

// Each run is cut where a format or the highlight begins or ends, and every piece is styled on its
// own. Bold over 2 to 6 in a run of 10 gives pieces of 2, 4 and 4. The total length is unchanged,
// and empty runs disappear.
std::vector<quirn::TextRun> formatted_text_runs(std::span<const quirn::TextRun> runs, std::string_view text,
                                                std::span<const protocol::TextFormat> formats,
                                                std::optional<protocol::ByteRange> highlight) {
  std::vector<quirn::TextRun> out;
  out.reserve(runs.size());
  std::vector<std::size_t> cuts;
  std::size_t g = 0;
  for (const quirn::TextRun& run : runs) {
    const std::size_t end = g + run.len;
    cuts.assign({g, end});
    const auto consider = [&](std::size_t point) {
      // Points inside a character are ignored, as a piece must not split its bytes.
      if (point > g && point < end && on_boundary(text, point)) cuts.push_back(point);
    };
    for (const protocol::TextFormat& span : formats) {
      consider(span.start);
      consider(span.end);
    }
    if (highlight) {
      consider(highlight->start);
      consider(highlight->end);
    }
    std::ranges::sort(cuts);
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const std::size_t s = cuts[i];
      const std::size_t r = cuts[i + 1];
      quirn::TextRun piece = run;
      piece.len = r - s;
      for (const protocol::TextFormat& span : formats) {
        // A format applies to pieces it covers completely. Formats work in order, so a later one
        // replaces a property set by an earlier one.
        if (span.start > s || span.end < r) continue;
        using Kind = protocol::FormatStyle::Kind;
        switch (span.style.kind) {
          case Kind::Bold: piece.font.weight = 700; break;
          case Kind::Italic: piece.font.style = quirn::FontStyle::Italic; break;
          case Kind::Underline:
          case Kind::Link: piece.underline = quirn::UnderlineStyle{1, std::nullopt, false}; break;
          case Kind::Strike: piece.strikethrough = quirn::StrikethroughStyle{1, std::nullopt}; break;
          case Kind::Code:
            piece.font.family = k_code_font_family;
            piece.background = quirn::rgb_alpha(0x4A9FD8, 0.20F);
            break;
          case Kind::Spoiler: piece.background = quirn::rgb_alpha(0x4A9FD8, 0.19F); break;
          case Kind::CodeBlock:
          // These change no run here; the code font of a block comes from `runs_in_range`, its
          // indent from the layout.
          case Kind::Quote: break;
        }
      }
      // Comes last and so overrides the weight and background set by formats, bold included.
      if (highlight && highlight->start <= s && highlight->end >= r) {
        piece.background = quirn::rgb_alpha(0x0B0D12, 0.72F);
        piece.font.weight = 500;
      }
      out.push_back(std::move(piece));
    }
    g = end;
  }
  return out;
}

// Clips the runs to the block, so their lengths add up to the block's text. Runs of 4 and 6
// clipped to 3–8 give 1 and 4.
std::vector<quirn::TextRun> runs_in_range(std::span<const quirn::TextRun> runs, const BlockRange& range) {
  std::vector<quirn::TextRun> out;
  std::size_t d = 0;
  for (const quirn::TextRun& run : runs) {
    const std::size_t start = std::max(d, range.start);
    const std::size_t end = std::min(d + run.len, range.end);
    // Advances before the skip below, so that runs outside the block still count towards the
    // offset.
    d += run.len;
    if (start >= end) continue;
    quirn::TextRun piece = run;
    piece.len = end - start;
    if (range.kind == BlockKind::CodeBlock) piece.font.family = k_code_font_family;
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace veska::ui
