#pragma once

/// Finding web links in texts, word by word, the same way everywhere: in the
/// message list, the composer, the link previews and the media library.
///
/// Split the text into words (`next_word`), create one `LinkCursor` for the
/// text and hand each word to `next_link` in order; `find_links` does all of
/// that. A word counts as a link when, after stripping opening quotes and
/// brackets in front and closing punctuation behind, it begins with "http://"
/// or "https://" (lower case) and parses as an address with a host.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace veska::protocol {

/// The whole text being scanned and how far the scan has come.
struct LinkCursor {
  std::string_view text;
  std::size_t position = 0;
};

/// A link found in a text: bytes [start, end) of the whole text, and the link
/// as it stands there (a view into the scanned text, not a normalised form).
struct FoundLink {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;

  friend bool operator==(const FoundLink&, const FoundLink&) = default;
};

/// Finds `word` in the cursor's text at or after its position, moves the
/// cursor past it and returns the link the word holds, if any. A word that
/// does not occur leaves the cursor where it was and gives none.
std::optional<FoundLink> next_link(LinkCursor& cursor, std::string_view word);

/// Every link of the text, in order.
std::vector<FoundLink> find_links(std::string_view text);
/// The first link of the text, if any.
std::optional<FoundLink> first_link(std::string_view text);

inline constexpr std::size_t k_link_url_max_bytes = 1024;

/// At most 1024 bytes and a single link with nothing stripped around it: the
/// whole text is the link.
bool is_valid_link_url(std::string_view text);

}  // namespace veska::protocol
