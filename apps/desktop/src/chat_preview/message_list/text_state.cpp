/*
 * Works out which byte ranges of a message's text to highlight or hide. Searching lower-cases a
 * copy of the text and maps matches back to the original bytes, because case conversion can change
 * a character's length. Row highlighting picks one range among selection, excerpt and search hit,
 * while spoiler spans are merged before the revealed ones are filtered out.
 */
#include "veska/desktop/chat_preview/message_list/text_state.hpp"

#include <algorithm>
#include <string>

#include "veska/base/text.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::desktop::chat_preview::message_list {

namespace {

// A lower-cased copy of a text with, per character, where it starts in the
// copy and in the original; a last pair holds both ends.
struct LoweredText {
  std::string copy;
  // Copy offsets never decrease, which the binary searches in find_in_chat_range depend on.
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // (copy offset, original offset)
};

void append_lowered(std::string& out, std::string_view character, char32_t value) {
  if (value >= U'A' && value <= U'Z') {
    out.push_back(static_cast<char>(value + 32));
  } else if (value < 0xC0) {
    // Below U+00C0 only A to Z have a lower-case form, so these characters are copied as they are
    // and skip the full conversion.
    out.append(character);
  } else {
    out.append(protocol::to_lower_full(character));
  }
}

LoweredText lowered(std::string_view text) {
  LoweredText result;
  result.copy.reserve(text.size());
  result.starts.reserve(text.size() + 1);
  for (std::size_t at = 0; at < text.size();) {
    const protocol::DecodedChar c = protocol::decode_char_at(text, at);
    result.starts.emplace_back(result.copy.size(), at);
    append_lowered(result.copy, text.substr(at, c.length), c.value);
    at += c.length;
  }
  // The closing pair lets a match that runs to the end of the text find its end offset like any
  // other.
  result.starts.emplace_back(result.copy.size(), text.size());
  return result;
}

bool on_char_boundary(std::string_view text, std::size_t offset) {
  return offset == 0 || offset == text.size() ||
         (offset < text.size() && protocol::floor_char_boundary(text, offset) == offset);
}

}  // namespace

// With AtPosition the stored position is tried first, and if the text there no longer matches, the
// first occurrence is used instead. In the other mode an excerpt equal to the whole text gives no
// range.
std::optional<protocol::ByteRange> excerpt_range(std::string_view text, const Excerpt& excerpt) {
  if (excerpt.mode == ExcerptMode::AtPosition) {
    const std::size_t at = excerpt.position;
    // The boundary test rejects offsets past the end, so substr is never called with a position
    // that would throw.
    if (on_char_boundary(text, at) && at <= text.size() && text.substr(at).starts_with(excerpt.text)) {
      return protocol::ByteRange{at, at + excerpt.text.size()};
    }
  } else if (text == excerpt.text) {
    return std::nullopt;
  }
  const std::size_t found = text.find(excerpt.text);
  if (found == std::string_view::npos) return std::nullopt;
  return protocol::ByteRange{found, found + excerpt.text.size()};
}

// Returns the first match, ignoring case and blank edges of the query. For "Hi Bob" and "bob" the
// copy matches from 3 to 6, and the end resolves through the closing pair, giving bytes 3 to 6.
std::optional<protocol::ByteRange> find_in_chat_range(std::string_view text, std::string_view query) {
  const std::string_view trimmed = base::trim_white_space(query);
  if (trimmed.empty()) return std::nullopt;
  const LoweredText haystack = lowered(text);
  const std::string needle = lowered(trimmed).copy;
  const std::size_t match = haystack.copy.find(needle);
  if (match == std::string::npos) return std::nullopt;
  const auto& starts = haystack.starts;
  const auto by_copy = [](const std::pair<std::size_t, std::size_t>& entry, std::size_t offset) {
    return entry.first < offset;
  };
  // The character holding the match's start: the last one starting at or before it.
  auto first = std::upper_bound(starts.begin(), starts.end(), match,
                                [](std::size_t offset, const auto& entry) { return offset < entry.first; });
  // Stepping back is valid because the first pair starts at copy offset 0, so upper_bound cannot
  // return the beginning.
  const std::size_t start = std::prev(first)->second;
  // The end is rounded up to the next character start, so a match that ends inside a longer
  // lowered form still covers the whole original character.
  const auto last = std::lower_bound(starts.begin(), starts.end(), match + needle.size(), by_copy);
  if (last == starts.end() || last->second > text.size()) return std::nullopt;
  return protocol::ByteRange{start, last->second};
}

RowHighlight row_highlight(std::string_view text, const HighlightSources& sources) {
  RowHighlight highlight;
  std::optional<protocol::ByteRange> excerpt;
  if (sources.excerpt) {
    excerpt = excerpt_range(text, *sources.excerpt);
    highlight.excerpt_active = excerpt.has_value() && !sources.excerpt_dismissed;
  }
  // A non-empty selection takes precedence over the excerpt, and the excerpt over the search hit.
  // An empty one, with equal ends, falls through to the others.
  if (sources.selection && sources.selection->first != sources.selection->second) {
    const auto [anchor, head] = *sources.selection;
    highlight.range = protocol::ByteRange{std::min(anchor, head), std::max(anchor, head)};
  } else if (excerpt) {
    highlight.range = excerpt;
  } else if (sources.find_query) {
    highlight.range = find_in_chat_range(text, *sources.find_query);
  }
  // This depends on a query being present without an excerpt range, not on the query having
  // matched.
  highlight.find_hit_background = sources.find_query.has_value() && !excerpt;
  return highlight;
}

std::vector<protocol::ByteRange> spoiler_ranges(std::span<const protocol::TextFormat> spans) {
  std::vector<protocol::ByteRange> ranges;
  for (const protocol::TextFormat& span : spans) {
    if (span.style.kind == protocol::FormatStyle::Kind::Spoiler) {
      ranges.push_back({static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end)});
    }
  }
  if (ranges.size() < 2) return ranges;
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<protocol::ByteRange> merged;
  for (const protocol::ByteRange& range : ranges) {
    // The comparison is strict: 0 to 5 and 3 to 8 merge into 0 to 8, while 0 to 5 and 5 to 8 stay
    // two separate spoilers. Taking the larger end keeps a span nested in a longer one from
    // shortening it.
    if (!merged.empty() && range.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// Lookup uses the merged bounds, so an entry in revealed takes effect only when its start and end
// equal those of a merged range.
std::vector<protocol::ByteRange> hidden_spoiler_ranges(std::span<const protocol::TextFormat> spans,
                                                       const std::set<SpoilerKey>& revealed, std::uint64_t chat,
                                                       std::uint64_t message) {
  std::vector<protocol::ByteRange> ranges = spoiler_ranges(spans);
  std::erase_if(ranges, [&](const protocol::ByteRange& range) {
    return revealed.contains(SpoilerKey{chat, message, range.start, range.end});
  });
  return ranges;
}

// Looks at the spans alone, so a spoiler counts even after it has been revealed.
bool has_spoiler_span(std::span<const protocol::TextFormat> spans) {
  return std::any_of(spans.begin(), spans.end(), [](const protocol::TextFormat& span) {
    return span.style.kind == protocol::FormatStyle::Kind::Spoiler;
  });
}

}  // namespace veska::desktop::chat_preview::message_list
