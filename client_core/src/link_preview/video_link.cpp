// Video-link recognition (see video_link.hpp).

#include "veska/client_core/link_preview/video_link.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "veska/client_core/link_preview/fetch.hpp"

namespace veska::client_core::link_preview {
namespace {

bool is_one_of(std::string_view host, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), host) != names.end();
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_youtube_id(std::string_view id) {
  return id.size() == 11 && std::all_of(id.begin(), id.end(), [](char c) {
           return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
         });
}

bool is_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit); }

bool is_rutube_id(std::string_view id) { return id.size() == 32 && std::all_of(id.begin(), id.end(), is_hex_digit); }

// The path without its leading and trailing slashes, split at each "/".
std::vector<std::string_view> path_segments(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string_view> out;
  for (;;) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::optional<std::string> first_query_value(const protocol::Url& link, std::string_view name) {
  if (!link.query()) return std::nullopt;
  for (auto& [key, value] : protocol::parse_form_urlencoded(*link.query())) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::optional<VideoLink> youtube(std::string_view id) {
  if (!is_youtube_id(id)) return std::nullopt;
  return YouTubeVideo{std::string(id)};
}

std::optional<VideoLink> vimeo(const protocol::Url& link) {
  auto secure = link.with_scheme("https");
  if (!secure) return std::nullopt;
  return VimeoVideo{secure->without_fragment()};
}

}  // namespace

std::optional<VideoLink> parse_video_link(const protocol::Url& link) {
  if (link.port()) return std::nullopt;
  const std::string& host = link.host().serialized();
  if (host.empty()) return std::nullopt;
  const auto segments = path_segments(link.path());
  const auto& hosts = k_video_hosts;
  const std::size_t count = segments.size();

  if (count == 1 && segments[0] == "watch" &&
      (is_one_of(host, hosts.youtube_main) || is_one_of(host, hosts.youtube_music))) {
    const auto id = first_query_value(link, "v");
    if (!id) return std::nullopt;
    return youtube(*id);
  }
  if (count == 1 && is_one_of(host, hosts.youtube_short)) return youtube(segments[0]);
  if (count == 2 && is_one_of(host, hosts.youtube_main) &&
      (segments[0] == "live" || segments[0] == "embed" || segments[0] == "shorts")) {
    return youtube(segments[1]);
  }
  if (count == 2 && is_one_of(host, hosts.youtube_embed) && segments[0] == "embed") return youtube(segments[1]);
  if ((count == 1 || count == 2) && is_one_of(host, hosts.vimeo_main) && is_digits(segments[0])) return vimeo(link);
  if (count == 2 && is_one_of(host, hosts.vimeo_player) && segments[0] == "video" && is_digits(segments[1])) {
    return vimeo(link);
  }
  const bool rutube_form =
      is_one_of(host, hosts.rutube_main) &&
      ((count == 2 && (segments[0] == "video" || segments[0] == "shorts") && is_rutube_id(segments[1])) ||
       (count == 3 && segments[0] == "play" && segments[1] == "embed" && is_rutube_id(segments[2])));
  if (rutube_form) {
    // A private video's link carries its access key in "p": not previewed.
    if (first_query_value(link, "p")) return std::nullopt;
    return RutubeVideo{std::string(segments[count - 1])};
  }
  return std::nullopt;
}

bool video_thumbnail_allowed(const VideoLink& video, std::string_view thumbnail) {
  const auto url = protocol::Url::parse(thumbnail);
  if (!url || url->scheme() != "https" || url->port()) return false;
  if (!is_previewable_url(thumbnail)) return false;
  const std::string& host = url->host().serialized();
  if (std::holds_alternative<YouTubeVideo>(video)) return is_one_of(host, k_video_hosts.youtube_thumbnail);
  if (std::holds_alternative<VimeoVideo>(video)) return is_one_of(host, k_video_hosts.vimeo_thumbnail);
  return is_one_of(host, k_video_hosts.rutube_thumbnail);
}

}  // namespace veska::client_core::link_preview
