#include "veska/protocol/materials.hpp"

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
        // A balanced closer ends the stripping altogether, so punctuation before it is kept.
        if (surplus <= 0) return candidate;
        --surplus;
        candidate.remove_suffix(1);
        continue;
      }
      default:
        // Both bytes are compared, because 0xBB alone can also end some other character.
        if (candidate.ends_with(k_right_guillemet)) {
          candidate.remove_suffix(k_right_guillemet.size());
          continue;
        }
        return candidate;
    }
  }
  return candidate;
}

}  // namespace

std::optional<FoundLink> next_link(LinkCursor& cursor, std::string_view word) {
  const auto found = cursor.text.find(word, cursor.position);
  if (found == std::string_view::npos) return std::nullopt;
  // The cursor passes the whole word even when it turns out to be no link. In "a a" the second
  // search then starts at 1 and finds the word at 2, not the first one again.
  cursor.position = found + word.size();

  // Openers go first, so the "(" of "(address)" is no longer counted and its ")" becomes surplus.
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

std::vector<FoundLink> find_links(std::string_view text) {
  std::vector<FoundLink> links;
  LinkCursor cursor{text, 0};
  std::size_t position = 0;
  while (auto word = next_word(text, position)) {
    if (auto link = next_link(cursor, *word)) links.push_back(*link);
  }
  return links;
}

std::optional<FoundLink> first_link(std::string_view text) {
  LinkCursor cursor{text, 0};
  std::size_t position = 0;
  while (auto word = next_word(text, position)) {
    if (auto link = next_link(cursor, *word)) return link;
  }
  return std::nullopt;
}

bool is_valid_link_url(std::string_view text) {
  if (text.size() > k_link_url_max_bytes) return false;
  LinkCursor cursor{text, 0};
  std::size_t position = 0;
  while (auto word = next_word(text, position)) {
    auto link = next_link(cursor, *word);
    // The link must cover the text exactly: a leading quote moves the start off 0, and a final
    // full stop leaves the end one byte short.
    if (link && link->start == 0 && link->end == text.size()) return true;
  }
  return false;
}

}  // namespace veska::protocol
