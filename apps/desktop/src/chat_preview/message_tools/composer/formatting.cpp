// The composer's formatting rules the editing menu reads: the whole lines a
// selection touches, and whether the selection already carries formatting.

#include <algorithm>

#include "veska/desktop/chat_preview/message_tools/overlays.hpp"

namespace veska::desktop::chat_preview {

std::pair<std::size_t, std::size_t> selection_line_range(std::string_view text, std::size_t start, std::size_t end) {
  end = std::min(end, text.size());
  start = std::min(start, end);
  const std::size_t before = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
  const std::size_t line_start = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t after = text.find('\n', end);
  const std::size_t line_end = after == std::string_view::npos ? text.size() : after;
  return {line_start, line_end};
}

bool selection_has_formatting(std::string_view text, std::span<const protocol::TextFormat> spans, std::size_t start,
                              std::size_t end) {
  // Block styles act on whole lines, so they count when they touch the
  // selection's lines; inline styles only when they touch the selection.
  const auto [line_start, line_end] = selection_line_range(text, start, end);
  return std::ranges::any_of(spans, [&](const protocol::TextFormat& span) {
    using Kind = protocol::FormatStyle::Kind;
    const bool block = span.style.kind == Kind::Quote || span.style.kind == Kind::CodeBlock;
    const std::size_t range_start = block ? line_start : start;
    const std::size_t range_end = block ? line_end : end;
    return span.start < range_end && range_start < span.end;
  });
}

}  // namespace veska::desktop::chat_preview
