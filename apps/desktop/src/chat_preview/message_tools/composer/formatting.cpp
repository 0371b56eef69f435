// The composer's formatting rules: the whole lines a selection touches,
// cutting a selection out of the span list, and the text-format command's
// span arithmetic (toggle, add, clear) that the chat view writes back into
// the composer input.

#include "veska/desktop/chat_preview/message_tools/formatting.hpp"

#include <algorithm>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/protocol/materials.hpp"

namespace veska::desktop::chat_preview {
namespace {

using Kind = protocol::FormatStyle::Kind;

bool is_block_style(Kind kind) { return kind == Kind::Quote || kind == Kind::CodeBlock; }

bool overlaps(const protocol::TextFormat& span, std::size_t start, std::size_t end) {
  return span.start < end && start < span.end;
}

/// Step a of the command: removes the span of exactly `style` over [start, end)
/// (a link also with the byte-equal address); whether one was there.
bool remove_same_span(std::vector<protocol::TextFormat>& spans, const protocol::FormatStyle& style,
                      std::size_t start, std::size_t end) {
  const auto same = std::ranges::find_if(spans, [&](const protocol::TextFormat& span) {
    if (span.start != start || span.end != end || span.style.kind != style.kind) return false;
    return style.kind != Kind::Link || span.style.link == style.link;
  });
  if (same == spans.end()) return false;
  spans.erase(same);
  return true;
}

}  // namespace

std::pair<std::size_t, std::size_t> selection_line_range(std::string_view text, std::size_t start, std::size_t end) {
  end = std::min(end, text.size());
  start = std::min(start, end);
  const std::size_t before = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
  const std::size_t line_start = before == std::string_view::npos ? 0 : before + 1;
  std::size_t line_end = 0;
  if (end > 0 && text[end - 1] == '\n') {
    // A selection ending just after a line break does not take the next line.
    line_end = end - 1;
  } else {
    const std::size_t after = text.find('\n', end);
    line_end = after == std::string_view::npos ? text.size() : after;
  }
  return {line_start, std::max(line_start, line_end)};
}

bool selection_has_formatting(std::string_view text, std::span<const protocol::TextFormat> spans, std::size_t start,
                              std::size_t end) {
  // Block styles act on whole lines, so they count when they touch the
  // selection's lines; inline styles only when they touch the selection.
  const auto [line_start, line_end] = selection_line_range(text, start, end);
  return std::ranges::any_of(spans, [&](const protocol::TextFormat& span) {
    const bool block = is_block_style(span.style.kind);
    return overlaps(span, block ? line_start : start, block ? line_end : end);
  });
}

std::optional<std::vector<protocol::TextFormat>> cut_formats(std::span<const protocol::TextFormat> spans,
                                                             std::size_t selection_start, std::size_t selection_end,
                                                             std::size_t line_start, std::size_t line_end,
                                                             KeepInline keep_inline) {
  std::vector<protocol::TextFormat> kept;
  kept.reserve(spans.size());
  for (const protocol::TextFormat& span : spans) {
    const bool block = is_block_style(span.style.kind);
    if (keep_inline == KeepInline::Yes && !block) {
      kept.push_back(span);
      continue;
    }
    const std::size_t cut_start = block ? line_start : selection_start;
    const std::size_t cut_end = block ? line_end : selection_end;
    if (!overlaps(span, cut_start, cut_end)) {
      kept.push_back(span);
      continue;
    }
    if (span.start < cut_start) kept.push_back({span.start, cut_start, span.style});
    if (span.end > cut_end) kept.push_back({cut_end, span.end, span.style});
  }
  // The limit holds for the result as a whole: a split of 32 spans into 33 fails.
  if (kept.size() > protocol::k_text_formats_max) return std::nullopt;
  return kept;
}

std::expected<FormattedSpans, FormatRefusal> format_selection(std::string_view text,
                                                              std::span<const protocol::TextFormat> spans,
                                                              std::size_t start, std::size_t end,
                                                              const std::optional<protocol::FormatStyle>& style) {
  if (start >= end) return std::unexpected(FormatRefusal::NoSelection);
  const auto [line_start, line_end] = selection_line_range(text, start, end);
  if (!style) {
    auto cleared = cut_formats(spans, start, end, line_start, line_end, KeepInline::No);
    if (!cleared) return std::unexpected(FormatRefusal::TooManySpans);
    return FormattedSpans{std::move(*cleared), std::nullopt};
  }
  const bool block = is_block_style(style->kind);
  const std::size_t range_start = block ? line_start : start;
  const std::size_t range_end = block ? line_end : end;
  if (range_start >= range_end) return std::unexpected(FormatRefusal::EmptyRange);

  std::vector<protocol::TextFormat> list(spans.begin(), spans.end());
  if (remove_same_span(list, *style, range_start, range_end)) return FormattedSpans{std::move(list), std::nullopt};
  if (block) {
    auto cut = cut_formats(list, start, end, line_start, line_end, KeepInline::Yes);
    if (!cut) return std::unexpected(FormatRefusal::TooManySpans);
    list = std::move(*cut);
  }
  if (style->kind == Kind::Link) {
    // A new link replaces every link it overlaps; other styles stay.
    std::erase_if(list, [&](const protocol::TextFormat& span) {
      return span.style.kind == Kind::Link && overlaps(span, range_start, range_end);
    });
  }
  if (list.size() >= protocol::k_text_formats_max) return std::unexpected(FormatRefusal::TooManySpans);
  list.push_back({range_start, range_end, *style});
  std::optional<std::pair<std::size_t, std::size_t>> link_range;
  if (style->kind == Kind::Link) link_range = std::pair{range_start, range_end};
  return FormattedSpans{std::move(list), link_range};
}

std::optional<std::string_view> clipboard_link_address(std::string_view clipboard_text) {
  const std::string_view address = base::trim_white_space(clipboard_text);
  if (address.empty() || !protocol::is_valid_link_url(address)) return std::nullopt;
  return address;
}

}  // namespace veska::desktop::chat_preview
