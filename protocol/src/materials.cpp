#include "veska/protocol/materials.hpp"

#include <cstdint>

#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/url.hpp"

namespace veska::protocol {
namespace {

// Left and right guillemets in UTF-8.
constexpr std::string_view k_left_guillemet = "\xC2\xAB";
constexpr std::string_view k_right_guillemet = "\xC2\xBB";

std::size_t count_of(std::string_view text, char c) {
  std::size_t count = 0;
  for (char x : text) count += x == c ? 1 : 0;
  return count;
}

// Strips opening quotes and brackets: " ' ( < [ «
std::string_view strip_openers(std::string_view word) {
  while (!word.empty()) {
    const char c = word.front();
    if (c == '"' || c == '\'' || c == '(' || c == '<' || c == '[') {
      word.remove_prefix(1);
    } else if (word.starts_with(k_left_guillemet)) {
      word.remove_prefix(k_left_guillemet.size());
    } else {
      break;
    }
  }
  return word;
}

// Strips closing punctuation; a closing parenthesis or bracket goes only while
// the candidate has more of them than openers, counted once when the first
// one is met, so "(…)" inside an address stays and "(address)" loses its ")".
std::string_view strip_closers(std::string_view candidate) {
  bool counted = false;
  std::ptrdiff_t parentheses = 0;
  std::ptrdiff_t brackets = 0;
  while (!candidate.empty()) {
    const char c = candidate.back();
    switch (c) {
      case '!': case '"': case '\'': case ',': case '.': case ';': case '>': case '?':
        candidate.remove_suffix(1);
        continue;
      case ')':
      case ']': {
        if (!counted) {
          parentheses = static_cast<std::ptrdiff_t>(count_of(candidate, ')')) -
                        static_cast<std::ptrdiff_t>(count_of(candidate, '('));
          brackets = static_cast<std::ptrdiff_t>(count_of(candidate, ']')) -
                     static_cast<std::ptrdiff_t>(count_of(candidate, '['));
          counted = true;
        }
        std::ptrdiff_t& surplus = c == ')' ? parentheses : brackets;
        if (surplus <= 0) return candidate;
        --surplus;
        candidate.remove_suffix(1);
        continue;
      }
      default:
        if (candidate.ends_with(k_right_guillemet)) {
          candidate.remove_suffix(k_right_guillemet.size());
          continue;
        }
        return candidate;
    }
  }
  return candidate;
}

// The offset of the first occurrence of `word` in `text` at or after
// `position`. Callers usually hand over words that are slices of the text
// just past the position: then only the few bytes between need a look.
std::size_t find_word(std::string_view text, std::size_t position, std::string_view word) {
  // Addresses compared as integers: the word may belong to another buffer.
  const auto base = reinterpret_cast<std::uintptr_t>(text.data());
  const auto at = reinterpret_cast<std::uintptr_t>(word.data());
  if (!word.empty() && position <= text.size() && at >= base + position && at - base <= text.size() &&
      word.size() <= text.size() - (at - base)) {
    const auto offset = static_cast<std::size_t>(at - base);
    bool earlier = false;
    for (std::size_t i = position; i < offset && !earlier; ++i) earlier = text[i] == word.front();
    if (!earlier) return offset;
  }
  return text.find(word, position);
}

// Whether a word can begin at `offset`: at the start of the text or right
// after a white-space character (one to three bytes long).
bool starts_word(std::string_view text, std::size_t offset) {
  if (offset == 0) return true;
  const auto last = static_cast<unsigned char>(text[offset - 1]);
  if (last < 0x80) return is_white_space(last);
  // A slice made only of white space ends with a white-space character; its
  // lead byte cannot be the tail of a longer character.
  for (std::size_t length = 2; length <= 3 && length <= offset; ++length) {
    if (trim_white_space(text.substr(offset - length, length)).empty()) return true;
  }
  return false;
}

}  // namespace

std::optional<FoundLink> next_link(LinkCursor& cursor, std::string_view word) {
  const auto found = find_word(cursor.text, cursor.position, word);
  if (found == std::string_view::npos) return std::nullopt;
  cursor.position = found + word.size();

  const std::string_view rest = strip_openers(word);
  // The cheap test first: nearly every word fails here.
  if (!rest.starts_with("http://") && !rest.starts_with("https://")) return std::nullopt;
  const std::string_view candidate = strip_closers(rest);
  if (candidate.empty()) return std::nullopt;
  // Supported addresses (http and https here) always have a host once parsed.
  if (!Url::parse(candidate)) return std::nullopt;

  const std::size_t start = found + (word.size() - rest.size());
  return FoundLink{start, start + candidate.size(), cursor.text.substr(start, candidate.size())};
}

namespace {

// Runs the link finder over the words of the text and hands each link to
// `found`, which returns false to stop. The result is the same as handing
// every word to `next_link`, but only words that can hold a link are looked
// at: a link word holds "http" right after the openers at its start, so the
// scan jumps from one "http" to the next and checks that a word starts there.
template <class Found>
void scan_links(std::string_view text, Found found) {
  LinkCursor cursor{text, 0};
  std::size_t from = 0;
  while (true) {
    const auto scheme = text.find("http", from);
    if (scheme == std::string_view::npos) return;
    std::size_t start = scheme;
    while (start > 0) {
      const char c = text[start - 1];
      if (c == '"' || c == '\'' || c == '(' || c == '<' || c == '[') {
        --start;
      } else if (start >= 2 && text.substr(start - 2, 2) == k_left_guillemet) {
        start -= 2;
      } else {
        break;
      }
    }
    if (!starts_word(text, start)) {
      from = scheme + 1;
      continue;
    }
    std::size_t end = start;
    const auto word = next_word(text, end);
    cursor.position = start;
    if (auto link = next_link(cursor, *word)) {
      if (!found(*link)) return;
    }
    from = end;
  }
}

}  // namespace

std::vector<FoundLink> find_links(std::string_view text) {
  std::vector<FoundLink> links;
  scan_links(text, [&](const FoundLink& link) {
    links.push_back(link);
    return true;
  });
  return links;
}

std::optional<FoundLink> first_link(std::string_view text) {
  std::optional<FoundLink> first;
  scan_links(text, [&](const FoundLink& link) {
    first = link;
    return false;
  });
  return first;
}

bool is_valid_link_url(std::string_view text) {
  if (text.size() > k_link_url_max_bytes) return false;
  bool whole = false;
  scan_links(text, [&](const FoundLink& link) {
    whole = link.start == 0 && link.end == text.size();
    return !whole;
  });
  return whole;
}

}  // namespace veska::protocol
