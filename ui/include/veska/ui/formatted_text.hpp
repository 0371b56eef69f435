#pragma once

/// Formatted text prepared for the text system: the text as shown (masked,
/// tabs expanded, hidden characters blanked) with its offset map, runs cut at
/// formatting spans with their attributes, and runs cut to one block. Shared
/// by the text input's layout and the message text elements.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/protocol/draft.hpp"
#include "veska/protocol/text_format.hpp"
#include "veska/quirn/text.hpp"

namespace veska::ui {

/// The monospace family of code.
inline constexpr std::string_view k_code_font_family = "Consolas";

/// One block of a text: quotes and code blocks stand apart from plain text.
/// The values are fixed; the editor layout marks its lines with them.
enum class BlockKind : std::uint8_t { Quote = 0, CodeBlock = 1, Plain = 2 };

struct BlockRange {
  std::size_t start = 0;
  std::size_t end = 0;
  BlockKind kind = BlockKind::Plain;
  friend bool operator==(const BlockRange&, const BlockRange&) = default;
};

/// The text as shown and the map between source and display offsets: one
/// pair per source character (its source offset, the display length before
/// it), then (source length, display length).
struct DisplayText {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> offsets;
};

/// Masked text shows U+2022 for every character; tabs become spaces to the
/// next multiple of 4 columns; characters of `hidden` ranges other than
/// white space show as U+2800, so the text still wraps where it would.
[[nodiscard]] DisplayText build_display_text(std::string_view source, bool masked,
                                             std::span<const protocol::ByteRange> hidden = {});

/// The runs cut at span boundaries (on character boundaries) and at the
/// highlight, each piece carrying the attributes of the spans covering it,
/// in the spans' order; a highlight wins last.
[[nodiscard]] std::vector<quirn::TextRun> formatted_text_runs(std::span<const quirn::TextRun> runs,
                                                              std::string_view text,
                                                              std::span<const protocol::TextFormat> formats,
                                                              std::optional<protocol::ByteRange> highlight);

/// The runs cut to `range`, lengths from its start; a code block's runs take
/// the monospace family.
[[nodiscard]] std::vector<quirn::TextRun> runs_in_range(std::span<const quirn::TextRun> runs, const BlockRange& range);

}  // namespace veska::ui
