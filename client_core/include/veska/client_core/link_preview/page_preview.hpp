#pragma once

/// The preview of an ordinary web page: its head fetched through the guarded
/// fetcher, and its Open Graph, Twitter card and plain HTML metadata read by
/// a small forgiving scanner (not an HTML parser) into a `PreviewDraft` that
/// always has a site name and a title.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/protocol/url.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::link_preview {

/// A card under construction.
struct PreviewDraft {
  std::string site_name = {};              ///< at most 60 characters (and "…")
  std::string title = {};                  ///< at most 140 characters (and "…")
  std::optional<std::string> description = {};  ///< at most 200 characters (and "…")
  std::optional<std::string> image_url = {};    ///< absolute, as the URL parser writes it
  /// A second picture to try when `image_url` gives none (video links only).
  std::optional<std::string> fallback_image_url = {};
  bool is_video = false;

  friend bool operator==(const PreviewDraft&, const PreviewDraft&) = default;
};

/// The page fetch's settings.
inline constexpr std::string_view k_page_accept = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1";
inline constexpr std::size_t k_page_limit = 0x40000;

/// The raw value of attribute `name` in the text of one start tag, or
/// nothing (no entity decoding).
[[nodiscard]] std::optional<std::string_view> tag_attribute(std::string_view tag, std::string_view name);
/// The text with the character references the previews meet replaced.
[[nodiscard]] std::string decode_html_entities(std::string_view text);
/// Every run of white space (the White_Space property) one space, both ends trimmed.
[[nodiscard]] std::string collapse_whitespace(std::string_view text);
/// The text when it has at most `count` characters; else its first `count`
/// characters, trailing white space removed, and "…".
[[nodiscard]] std::string truncate_with_ellipsis(std::string_view text, std::size_t count);

/// The draft of a page's text found at `page_url` (after redirects); never fails.
[[nodiscard]] PreviewDraft extract_page_meta(std::string_view text, const protocol::Url& page_url);

/// Fetches the page's head and reads it; nothing when the fetch fails or
/// the answer is not HTML.
runtime::Async<std::optional<PreviewDraft>> fetch_page_preview(protocol::Url url, FetchEnvironment environment);

}  // namespace veska::client_core::link_preview
