#pragma once

/// The video links the client previews from the services' own metadata:
/// one YouTube, Vimeo or RUTUBE video, recognised from a parsed link, and
/// the image hosts its thumbnail may come from. Pure computation.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "veska/protocol/url.hpp"

namespace veska::client_core::link_preview {

/// The services' public hosts by role. The order inside a role matters where
/// addresses are built: the bare form first, then the www form.
struct VideoServiceHosts {
  std::array<std::string_view, 3> youtube_main;       ///< bare, www, mobile
  std::array<std::string_view, 1> youtube_music;
  std::array<std::string_view, 2> youtube_short;      ///< bare, www
  std::array<std::string_view, 2> youtube_embed;      ///< privacy-enhanced embeds: bare, www
  std::array<std::string_view, 2> youtube_thumbnail;  ///< the domain's image host, the image CDN
  std::array<std::string_view, 2> vimeo_main;         ///< bare, www
  std::array<std::string_view, 1> vimeo_player;
  std::array<std::string_view, 1> vimeo_thumbnail;    ///< the image CDN
  std::array<std::string_view, 2> rutube_main;        ///< bare, www
  std::array<std::string_view, 2> rutube_thumbnail;   ///< the domain's picture host, the picture CDN
};

inline constexpr VideoServiceHosts k_video_hosts{
    .youtube_main = {"youtube.com", "www.youtube.com", "m.youtube.com"},
    .youtube_music = {"music.youtube.com"},
    .youtube_short = {"youtu.be", "www.youtu.be"},
    .youtube_embed = {"youtube-nocookie.com", "www.youtube-nocookie.com"},
    .youtube_thumbnail = {"img.youtube.com", "i.ytimg.com"},
    .vimeo_main = {"vimeo.com", "www.vimeo.com"},
    .vimeo_player = {"player.vimeo.com"},
    .vimeo_thumbnail = {"i.vimeocdn.com"},
    .rutube_main = {"rutube.ru", "www.rutube.ru"},
    .rutube_thumbnail = {"pic.rutube.ru", "pic.rtbcdn.ru"},
};

/// A YouTube video: its 11-byte id.
struct YouTubeVideo {
  std::string id;
  friend bool operator==(const YouTubeVideo&, const YouTubeVideo&) = default;
};
/// A Vimeo video: the link with scheme https and no fragment.
struct VimeoVideo {
  protocol::Url url;
  friend bool operator==(const VimeoVideo&, const VimeoVideo&) = default;
};
/// A RUTUBE video: its 32 hexadecimal digits, in the link's letter case.
struct RutubeVideo {
  std::string id;
  friend bool operator==(const RutubeVideo&, const RutubeVideo&) = default;
};
using VideoLink = std::variant<YouTubeVideo, VimeoVideo, RutubeVideo>;

/// The video a link points to, or nothing for every other link (an explicit
/// port, another host or path form, a malformed id).
[[nodiscard]] std::optional<VideoLink> parse_video_link(const protocol::Url& link);

/// Whether `thumbnail` may be fetched as the picture of `video`: an https
/// address without explicit port, previewable, on that service's image hosts.
[[nodiscard]] bool video_thumbnail_allowed(const VideoLink& video, std::string_view thumbnail);

}  // namespace veska::client_core::link_preview
