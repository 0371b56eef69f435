// The client's own link-preview card (see local_preview.hpp): a page
// preview, or a video service's metadata with its page, then the thumbnail.

#include "veska/client_core/link_preview/local_preview.hpp"

#include <memory>
#include <utility>

#include "chat_sync/abort_guard.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::client_core::link_preview {
namespace json = protocol::json;

namespace {

// These limits cut text taken from a video record only; a page's draft comes with its text already
// made and is used as it stands.
constexpr std::size_t k_record_title_length = 140;
constexpr std::size_t k_record_description_length = 200;
constexpr std::size_t k_record_author_length = 120;

std::string https_address(std::string_view host, std::string_view path) {
  std::string out = "https://";
  out += host;
  out += path;
  return out;
}

// The text collapsed and cut to `count` characters, or nothing when empty.
std::optional<std::string> cleaned(const std::optional<std::string>& text, std::size_t count) {
  if (!text) return std::nullopt;
  std::string out = truncate_with_ellipsis(collapse_whitespace(*text), count);
  if (out.empty()) return std::nullopt;
  return out;
}

std::shared_ptr<const std::string> shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Whether the record counts: YouTube and Vimeo answers must be of type
// "video" exactly; RUTUBE's API has no such type.
bool accepted(const VideoLink& video, const VideoRecord& record) {
  // A YouTube or Vimeo record without a type is turned down too, as a missing type never equals
  // "video".
  return std::holds_alternative<RutubeVideo>(video) || record.type == "video";
}

}  // namespace

// Every field is optional, so an object with none of them still reads as a record; the checks on
// what it holds come later, in accepted and compose_video_draft.
const json::RecordDesc& VideoRecord::json_record() {
  static const json::RecordDesc desc("VideoRecord", {
                                                        json::optional("type", &VideoRecord::type),
                                                        json::optional("title", &VideoRecord::title),
                                                        json::optional("author_name", &VideoRecord::author_name),
                                                        json::optional("description", &VideoRecord::description),
                                                        json::optional("thumbnail_url", &VideoRecord::thumbnail_url),
                                                    });
  return desc;
}

// Adds the page address and the wish for JSON to whatever query the endpoint already has. Form
// encoding keeps the page's own "?" and "&" from splitting the outer query: "?v=a" arrives within
// the url value as "%3Fv%3Da".
std::expected<protocol::Url, protocol::UrlError> oembed_request_url(std::string_view endpoint,
                                                                    const protocol::Url& page) {
  auto url = protocol::Url::parse(endpoint);
  if (!url) return std::unexpected(url.error());
  std::string query = url->query().value_or("");
  protocol::append_form_urlencoded(query, "url", page.href());
  protocol::append_form_urlencoded(query, "format", "json");
  url->set_query(query);
  return url;
}

std::optional<VideoRecord> read_video_record(std::string_view body) {
  auto record = json::deserialize<VideoRecord>(body);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Builds the addresses from the parsed link without any request. Nothing is returned unless the
// page and metadata addresses, and the fixed thumbnail if there is one, all parse.
std::optional<VideoAddresses> video_addresses(const VideoLink& video) {
  const auto& hosts = k_video_hosts;
  VideoAddresses out{.site_label = {}, .page = {}, .metadata = {}, .fixed_thumbnail = {}};
  // Both start as errors, so metadata that is never built because its page failed to parse is
  // caught by the check at the end. MissingHost itself is never reported to the caller.
  std::expected<protocol::Url, protocol::UrlError> page = std::unexpected(protocol::UrlError::MissingHost);
  std::expected<protocol::Url, protocol::UrlError> metadata = std::unexpected(protocol::UrlError::MissingHost);
  if (const auto* youtube = std::get_if<YouTubeVideo>(&video)) {
    out.site_label = "YouTube";
    std::string query;
    protocol::append_form_urlencoded(query, "v", youtube->id);
    page = protocol::Url::parse(https_address(hosts.youtube_main[1], "/watch?" + query));
    if (page) metadata = oembed_request_url(https_address(hosts.youtube_main[1], "/oembed"), *page);
    // Only YouTube gets a picture address made from the id alone; this lets the card exist even
    // when neither request answers.
    out.fixed_thumbnail = https_address(hosts.youtube_thumbnail[1], "/vi/" + youtube->id + "/mqdefault.jpg");
  } else if (const auto* vimeo = std::get_if<VimeoVideo>(&video)) {
    out.site_label = "Vimeo";
    page = vimeo->url;
    metadata = oembed_request_url(https_address(hosts.vimeo_main[0], "/api/oembed.json"), *page);
  } else {
    const auto& rutube = std::get<RutubeVideo>(video);
    out.site_label = "RUTUBE";
    page = protocol::Url::parse(https_address(hosts.rutube_main[0], "/video/" + rutube.id + "/"));
    metadata = protocol::Url::parse(https_address(hosts.rutube_main[0], "/api/video/" + rutube.id + "/"));
  }
  if (!page || !metadata) return std::nullopt;
  if (out.fixed_thumbnail && !protocol::Url::parse(*out.fixed_thumbnail)) return std::nullopt;
  out.page = std::move(*page);
  out.metadata = std::move(*metadata);
  return out;
}

// Each part has its own order of preference: the title comes from the record first, the
// description from the page first, and the picture from the page, then the fixed address, then the
// record. Either source may be missing, or both.
PreviewDraft compose_video_draft(const VideoLink& video, const VideoAddresses& addresses,
                                 const std::optional<VideoRecord>& record, const std::optional<PreviewDraft>& page) {
  PreviewDraft draft;
  draft.site_name = addresses.site_label;
  draft.is_video = true;

  std::optional<std::string> record_title = record ? cleaned(record->title, k_record_title_length) : std::nullopt;
  if (record_title) {
    draft.title = std::move(*record_title);
  } else if (page) {
    draft.title = page->title;
  } else {
    draft.title = "Видео на " + addresses.site_label;
  }

  if (page && page->description) {
    draft.description = page->description;
  } else if (record) {
    // Reached also when the page exists but has no description. The author's name stands in only
    // if the record's description is missing or blank.
    draft.description = cleaned(record->description, k_record_description_length);
    if (!draft.description) draft.description = cleaned(record->author_name, k_record_author_length);
  }
  if (draft.description == draft.title) draft.description.reset();

  // Pictures only from the service's own image hosts.
  std::optional<std::string> from_page;
  if (page && page->image_url && video_thumbnail_allowed(video, *page->image_url)) from_page = page->image_url;
  std::optional<std::string> from_record;
  if (record && record->thumbnail_url && video_thumbnail_allowed(video, *record->thumbnail_url)) {
    from_record = record->thumbnail_url;
  }
  const std::optional<std::string>& fixed = addresses.fixed_thumbnail;
  // A page picture is shown with the fixed one as its fallback, and the record's picture then goes
  // unused. Without a page picture the fixed one is shown and the record's is the fallback. Equal
  // addresses leave the fallback empty, so the same picture is not asked for twice.
  if (from_page) {
    draft.image_url = from_page;
    if (fixed && *fixed != *from_page) draft.fallback_image_url = fixed;
  } else if (fixed) {
    draft.image_url = fixed;
    if (from_record && *from_record != *fixed) draft.fallback_image_url = from_record;
  } else {
    draft.image_url = from_record;
  }
  return draft;
}

runtime::Async<std::optional<VideoRecord>> fetch_video_record(protocol::Url request, FetchEnvironment environment) {
  auto fetching = fetch_limited(std::move(request), std::string(k_video_record_accept), k_video_record_limit,
                                ReadMode::Strict, std::move(environment));
  auto answer = co_await std::move(fetching);
  if (!answer) co_return std::nullopt;
  co_return read_video_record(answer->body);
}

runtime::Async<std::optional<PreviewDraft>> fetch_video_page(protocol::Url page, FetchEnvironment environment) {
  auto fetching = fetch_page_preview(std::move(page), std::move(environment));
  auto draft = co_await std::move(fetching);
  // A page not marked as a video is dropped, so its title and picture cannot end up on the video
  // card.
  if (!draft || !draft->is_video) co_return std::nullopt;
  co_return draft;
}

namespace {

using PageWithin = std::expected<std::optional<PreviewDraft>, runtime::TimedOut>;

// The metadata and, as the service needs, the page.
struct VideoAnswers {
  std::optional<VideoRecord> record;
  std::optional<PreviewDraft> page;
};

runtime::Async<VideoAnswers> fetch_video_answers(VideoLink video, VideoAddresses addresses,
                                                 FetchEnvironment environment) {
  VideoAnswers out;
  if (std::holds_alternative<YouTubeVideo>(video)) {
    // The page runs beside the oEmbed request, cut off after 2 s: a slow
    // page never holds back a card the oEmbed answer alone can give.
    const auto clock = environment.clock ? environment.clock : runtime::real_clock();
    auto paging = runtime::with_timeout(fetch_video_page(addresses.page, environment), clock, k_youtube_page_deadline);
    // Spawned before the record is awaited, so both requests are under way together; awaiting the
    // page here instead would add its time to the record's.
    chat_sync::OwnedTask<PageWithin> page_task(runtime::Runtime::spawn_here(std::move(paging)));
    auto recording = fetch_video_record(addresses.metadata, environment);
    out.record = co_await std::move(recording);
    auto page_waiting = runtime::wait(page_task.handle());
    auto page = co_await std::move(page_waiting);
    // Three layers are opened in turn: the task's own result, the time-out, and whether a video
    // page was found. A failure in any of them leaves the page empty.
    if (page && *page && **page) out.page = std::move(***page);
    co_return out;
  }
  auto recording = fetch_video_record(addresses.metadata, environment);
  out.record = co_await std::move(recording);
  // Whether to ask the page is decided before the record's type is checked.
  if (!out.record || !out.record->thumbnail_url) {
    // Here the two requests follow each other, and a record that already has a picture saves the
    // second one. A Vimeo record with a picture but another type therefore ends with neither
    // record nor page, and no card is made.
    auto paging = fetch_video_page(addresses.page, std::move(environment));
    out.page = co_await std::move(paging);
  }
  co_return out;
}

}  // namespace

runtime::Async<std::optional<LocalLinkPreview>> fetch_local_link_preview(std::string link,
                                                                         FetchEnvironment environment) {
  // Refuses an unfit link before anything is fetched, even though a YouTube or RUTUBE card is then
  // requested from rebuilt addresses and not from the link itself.
  if (!is_previewable_url(link)) co_return std::nullopt;
  auto url = protocol::Url::parse(link);
  if (!url) co_return std::nullopt;
  const auto video = parse_video_link(*url);
  PreviewDraft draft;
  if (!video) {
    auto paging = fetch_page_preview(std::move(*url), environment);
    auto page = co_await std::move(paging);
    if (!page) co_return std::nullopt;
    draft = std::move(*page);
  } else {
    auto addresses = video_addresses(*video);
    if (!addresses) co_return std::nullopt;
    auto answering = fetch_video_answers(*video, *addresses, environment);
    VideoAnswers answers = co_await std::move(answering);
    if (answers.record && !accepted(*video, *answers.record)) answers.record.reset();
    // YouTube always passes, since its fixed thumbnail is always set: with both answers missing,
    // the card has the stock title and tries that picture.
    if (!answers.record && !answers.page && !addresses->fixed_thumbnail) co_return std::nullopt;
    draft = compose_video_draft(*video, *addresses, answers.record, answers.page);
  }

  // At most two downloads: the fallback only when the first gives nothing.
  std::optional<PreviewThumbnail> thumbnail;
  if (draft.image_url) {
    auto fetching = fetch_thumbnail(*draft.image_url, environment);
    thumbnail = co_await std::move(fetching);
  }
  if (!thumbnail && draft.fallback_image_url) {
    auto fetching = fetch_thumbnail(*draft.fallback_image_url, environment);
    thumbnail = co_await std::move(fetching);
  }
  // The thumbnail may still be empty here: failed downloads cost the card its picture, not its
  // text.
  co_return LocalLinkPreview{.site_name = std::move(draft.site_name), .title = std::move(draft.title),
                             .description = std::move(draft.description), .thumbnail = std::move(thumbnail),
                             .is_video = draft.is_video};
}

// Takes the preview by value so its texts can be moved into shared strings. A missing description
// or thumbnail leaves the matching fields at their defaults, and image and image_size are set
// together or not at all.
message_actions::LinkPreview to_link_preview(LocalLinkPreview preview) {
  message_actions::LinkPreview out;
  out.site_name = shared_text(std::move(preview.site_name));
  out.title = shared_text(std::move(preview.title));
  if (preview.description) out.description = shared_text(std::move(*preview.description));
  if (preview.thumbnail) {
    out.image = std::move(preview.thumbnail->image);
    out.image_size = std::pair{preview.thumbnail->width, preview.thumbnail->height};
  }
  out.video = preview.is_video;
  return out;
}

}  // namespace veska::client_core::link_preview
