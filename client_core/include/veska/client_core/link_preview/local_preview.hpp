#pragma once

/// The preview card the client builds itself for a link: the page preview
/// of an ordinary page, or, for a YouTube, Vimeo or RUTUBE video, the
/// service's own metadata (oEmbed, RUTUBE's video API) completed from the
/// video page, with a thumbnail only from the service's image hosts.
///
///   auto card = co_await fetch_local_link_preview(link, production_fetch_environment(network));
///   if (card) … to_link_preview(std::move(*card)) …

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/client_core/link_preview/page_preview.hpp"
#include "veska/client_core/link_preview/thumbnail.hpp"
#include "veska/client_core/link_preview/video_link.hpp"
#include "veska/client_core/message_actions/link_preview.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::link_preview {

/// A video service's metadata answer (an object, or an array of the five
/// values in this order).
struct VideoRecord {
  std::optional<std::string> type;
  std::optional<std::string> title;
  std::optional<std::string> author_name;
  std::optional<std::string> description;
  std::optional<std::string> thumbnail_url;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const VideoRecord&, const VideoRecord&) = default;
};

/// The finished card.
struct LocalLinkPreview {
  std::string site_name;
  std::string title;
  std::optional<std::string> description;
  std::optional<PreviewThumbnail> thumbnail;
  bool is_video = false;
};

/// The metadata answer's limit and Accept value.
inline constexpr std::size_t k_video_record_limit = 0x10000;
inline constexpr std::string_view k_video_record_accept = "application/json";
/// The time a YouTube page may take beside its oEmbed answer.
inline constexpr std::chrono::seconds k_youtube_page_deadline{2};

/// `endpoint` with "url" (the page's address) and "format=json" appended to
/// its query in form encoding; the endpoint's parse failure otherwise.
[[nodiscard]] std::expected<protocol::Url, protocol::UrlError> oembed_request_url(std::string_view endpoint,
                                                                                  const protocol::Url& page);

/// The record of a metadata answer: one JSON value, an object (unknown keys
/// skipped) or an array of five strings or nulls; nothing when malformed, a
/// key repeats or a field holds another type.
[[nodiscard]] std::optional<VideoRecord> read_video_record(std::string_view body);

/// The addresses of a recognised video's card.
struct VideoAddresses {
  std::string site_label;
  protocol::Url page;
  protocol::Url metadata;
  std::optional<std::string> fixed_thumbnail;
};
/// The page address, metadata request and fixed thumbnail of `video`.
[[nodiscard]] std::optional<VideoAddresses> video_addresses(const VideoLink& video);

/// The draft of a video's card from what arrived: the accepted record (if
/// any), the page preview (if any) and the fixed thumbnail (YouTube only).
[[nodiscard]] PreviewDraft compose_video_draft(const VideoLink& video, const VideoAddresses& addresses,
                                               const std::optional<VideoRecord>& record,
                                               const std::optional<PreviewDraft>& page);

/// Fetches and reads a metadata answer; nothing on any failure.
runtime::Async<std::optional<VideoRecord>> fetch_video_record(protocol::Url request, FetchEnvironment environment);
/// The page preview of a video page, only when the page announces a video.
runtime::Async<std::optional<PreviewDraft>> fetch_video_page(protocol::Url page, FetchEnvironment environment);

/// The card of `link`, or nothing (an unsafe or unparsable link, nothing
/// usable fetched). Dropping the operation abandons every fetch.
runtime::Async<std::optional<LocalLinkPreview>> fetch_local_link_preview(std::string link,
                                                                         FetchEnvironment environment);

/// The card in the form the chat screens draw for service answers too.
[[nodiscard]] message_actions::LinkPreview to_link_preview(LocalLinkPreview preview);

}  // namespace veska::client_core::link_preview
