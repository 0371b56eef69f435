// Page previews (see page_preview.hpp): the head fetched, then one forward
// scan over a lower-case copy for meta tags and the first title element,
// and the fixed precedence of the values found.

#include "veska/client_core/link_preview/page_preview.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::client_core::link_preview {
namespace {

constexpr std::size_t k_site_name_length = 60;
constexpr std::size_t k_title_length = 140;
constexpr std::size_t k_description_length = 200;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The separators of tags and attributes: tab, line feed, form feed, carriage return, space.
bool is_tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto c = protocol::decode_char_at(text, start);
    if (!protocol::is_white_space(c.value)) break;
    start += c.length;
  }
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    const auto c = protocol::decode_char_at(text, i);
    i += c.length;
    if (!protocol::is_white_space(c.value)) end = i;
  }
  return text.substr(start, end - start);
}

struct NamedEntity {
  std::string_view name;
  std::string_view text;
};
constexpr std::array<NamedEntity, 13> k_entities{{
    {"amp", "&"},
    {"lt", "<"},
    {"gt", ">"},
    {"quot", "\""},
    {"apos", "'"},
    {"#39", "'"},
    {"#x27", "'"},
    {"nbsp", " "},
    {"mdash", "\u2014"},
    {"ndash", "\u2013"},
    {"laquo", "\u00AB"},
    {"raquo", "\u00BB"},
    {"hellip", "\u2026"},
}};

// A numeric reference's character ("#65", "#x41", "#X+41"), or nothing.
std::optional<char32_t> numeric_reference(std::string_view name) {
  if (name.empty() || name[0] != '#') return std::nullopt;
  name.remove_prefix(1);
  int base = 10;
  if (!name.empty() && (name[0] == 'x' || name[0] == 'X')) {
    base = 16;
    name.remove_prefix(1);
  }
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value, base);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// The slots of the metadata keys: the first non-empty value of each wins.
struct MetaSlots {
  std::optional<std::string> og_title;
  std::optional<std::string> twitter_title;
  std::optional<std::string> og_description;
  std::optional<std::string> twitter_description;
  std::optional<std::string> plain_description;
  std::optional<std::string> og_image;
  std::optional<std::string> twitter_image;
  std::optional<std::string> site_name;
  bool is_video = false;
};

void fill(std::optional<std::string>& slot, std::string value) {
  if (!slot) slot = std::move(value);
}

void take_meta(MetaSlots& slots, std::string_view key, std::string value, const protocol::Url& page_url) {
  if (key == "og:title") {
    fill(slots.og_title, std::move(value));
  } else if (key == "twitter:title") {
    fill(slots.twitter_title, std::move(value));
  } else if (key == "og:description") {
    fill(slots.og_description, std::move(value));
  } else if (key == "twitter:description") {
    fill(slots.twitter_description, std::move(value));
  } else if (key == "description") {
    fill(slots.plain_description, std::move(value));
  } else if (key == "og:image" || key == "og:image:secure_url") {
    fill(slots.og_image, std::move(value));
  } else if (key == "twitter:image") {
    fill(slots.twitter_image, std::move(value));
  } else if (key == "og:site_name") {
    fill(slots.site_name, std::move(value));
  } else if (key == "og:type") {
    if (value == "video" || value.starts_with("video.")) slots.is_video = true;
  } else if (key == "twitter:card") {
    if (value == "player") slots.is_video = true;
  } else if (key == "og:video" || key == "og:video:url" || key == "og:video:secure_url") {
    const auto video = protocol::Url::parse(value, page_url);
    if (video && (video->scheme() == "http" || video->scheme() == "https")) slots.is_video = true;
  }
}

// The end of the tag that starts at `open`: the first ">" outside quotes.
std::size_t tag_end(std::string_view text, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

void scan_meta_tags(std::string_view text, std::string_view lower, const protocol::Url& page_url, MetaSlots& slots) {
  constexpr std::string_view k_open = "<meta";
  std::size_t position = 0;
  for (;;) {
    const std::size_t open = lower.find(k_open, position);
    if (open == std::string_view::npos) return;
    const std::size_t after = open + k_open.size();
    if (after >= text.size()) return;
    if (!is_tag_space(text[after]) && text[after] != '/') {
      position = after;  // a longer name, such as "metadata"
      continue;
    }
    const std::size_t close = tag_end(text, after);
    if (close == std::string_view::npos) return;
    const std::string_view tag = text.substr(open, close - open + 1);
    position = close + 1;

    auto key = tag_attribute(tag, "property");
    if (!key) key = tag_attribute(tag, "name");
    const auto content = tag_attribute(tag, "content");
    if (!key || !content) continue;
    std::string value = collapse_whitespace(decode_html_entities(*content));
    if (value.empty()) continue;
    take_meta(slots, ascii_lowered(trim_white_space(*key)), std::move(value), page_url);
  }
}

std::optional<std::string> page_title(std::string_view text, std::string_view lower) {
  const std::size_t open = lower.find("<title");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t gt = lower.find('>', open);
  if (gt == std::string_view::npos) return std::nullopt;
  const std::size_t close = lower.find("</title>", gt + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string title = collapse_whitespace(decode_html_entities(text.substr(gt + 1, close - gt - 1)));
  if (title.empty()) return std::nullopt;
  return title;
}

std::string host_name(const protocol::Url& page_url) {
  std::string_view host = page_url.host().serialized();
  while (host.starts_with("www.")) host.remove_prefix(4);
  if (host.empty()) return "Ссылка";
  return std::string(host);
}

// The host's first label with its first character in upper case.
std::string site_from_host(const std::string& host) {
  const std::string_view label = std::string_view(host).substr(0, host.find('.'));
  if (label.empty()) return host;
  const auto first = protocol::decode_char_at(label, 0);
  std::string out = protocol::to_upper_full(label.substr(0, first.length));
  out += label.substr(first.length);
  return out;
}

}  // namespace

std::optional<std::string_view> tag_attribute(std::string_view tag, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t p = 1; p + name.size() <= tag.size(); ++p) {
    if (!is_tag_space(tag[p - 1]) || !ascii_iequals(tag.substr(p, name.size()), name)) continue;
    std::size_t q = p + name.size();
    while (q < tag.size() && is_tag_space(tag[q])) ++q;
    if (q >= tag.size() || tag[q] != '=') continue;
    // The first counting candidate decides, even when its value is broken.
    if (q + 1 == tag.size()) return std::nullopt;
    ++q;
    while (q < tag.size() && is_tag_space(tag[q])) ++q;
    if (q >= tag.size()) return std::nullopt;
    if (tag[q] == '"' || tag[q] == '\'') {
      const std::size_t close = tag.find(tag[q], q + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return tag.substr(q + 1, close - q - 1);
    }
    std::size_t end = q;
    while (end < tag.size() && !is_tag_space(tag[end]) && tag[end] != '>') ++end;
    return tag.substr(q, end - q);
  }
  return std::nullopt;
}

std::string decode_html_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    i = amp + 1;
    const std::size_t semi = text.find(';', i);
    if (semi == std::string_view::npos) {
      out += '&';
      continue;
    }
    const std::string_view name = text.substr(i, semi - i);
    bool decoded = false;
    if (name.size() >= 2 && name.size() <= 12) {
      for (const auto& entity : k_entities) {
        if (entity.name == name) {
          out += entity.text;
          decoded = true;
          break;
        }
      }
      if (!decoded) {
        if (const auto c = numeric_reference(name)) {
          base::append_utf8(out, *c);
          decoded = true;
        }
      }
    }
    if (decoded) {
      i = semi + 1;
    } else {
      out += '&';
    }
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = protocol::decode_char_at(text, i);
    if (protocol::is_white_space(c.value)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  std::size_t seen = 0;
  while (end < text.size() && seen < count) {
    end += protocol::decode_char_at(text, end).length;
    ++seen;
  }
  if (end >= text.size()) return std::string(text);
  std::string out(text.substr(0, end));
  std::size_t keep = 0;
  for (std::size_t i = 0; i < out.size();) {
    const auto c = protocol::decode_char_at(out, i);
    i += c.length;
    if (!protocol::is_white_space(c.value)) keep = i;
  }
  out.resize(keep);
  out += "\u2026";
  return out;
}

PreviewDraft extract_page_meta(std::string_view text, const protocol::Url& page_url) {
  const std::string lower = ascii_lowered(text);
  MetaSlots slots;
  scan_meta_tags(text, lower, page_url, slots);
  const auto title_element = page_title(text, lower);
  const std::string host = host_name(page_url);

  PreviewDraft draft;
  draft.is_video = slots.is_video;
  if (slots.og_title) {
    draft.title = std::move(*slots.og_title);
  } else if (slots.twitter_title) {
    draft.title = std::move(*slots.twitter_title);
  } else if (title_element) {
    draft.title = *title_element;
  } else {
    draft.title = host;
  }
  draft.site_name = slots.site_name ? std::move(*slots.site_name) : site_from_host(host);
  if (slots.og_description) {
    draft.description = std::move(slots.og_description);
  } else if (slots.twitter_description) {
    draft.description = std::move(slots.twitter_description);
  } else {
    draft.description = std::move(slots.plain_description);
  }
  if (draft.description && ascii_iequals(*draft.description, draft.title)) draft.description.reset();
  // A filled og image that does not resolve leaves no image: the twitter one
  // is only the choice when there is no og image at all.
  const std::optional<std::string>& image = slots.og_image ? slots.og_image : slots.twitter_image;
  if (image) {
    const auto resolved = protocol::Url::parse(trim_white_space(*image), page_url);
    if (resolved) draft.image_url = resolved->href();
  }
  draft.site_name = truncate_with_ellipsis(draft.site_name, k_site_name_length);
  draft.title = truncate_with_ellipsis(draft.title, k_title_length);
  if (draft.description) draft.description = truncate_with_ellipsis(*draft.description, k_description_length);
  return draft;
}

runtime::Async<std::optional<PreviewDraft>> fetch_page_preview(protocol::Url url, FetchEnvironment environment) {
  auto fetching = fetch_limited(std::move(url), std::string(k_page_accept), k_page_limit, ReadMode::StopAtHead,
                                std::move(environment));
  auto page = co_await std::move(fetching);
  if (!page) co_return std::nullopt;
  if (page->content_type) {
    const std::string type = ascii_lowered(*page->content_type);
    if (type.find("text/html") == std::string::npos && type.find("application/xhtml") == std::string::npos) {
      co_return std::nullopt;
    }
  }
  const std::string text = protocol::utf8_lossy(page->body);
  co_return extract_page_meta(text, page->final_url);
}

}  // namespace veska::client_core::link_preview
