#include "veska/client_core/message_actions/thumbnails.hpp"

#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/connection/animated_emoji.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"

namespace veska::client_core::message_actions {
namespace {

constexpr std::string_view k_jpeg = "\xFF\xD8\xFF";
constexpr std::string_view k_png = "\x89PNG\r\n\x1A\n";

}  // namespace

bool is_thumbnail_picture(std::string_view bytes, AnyImageFormat any) {
  if (bytes.starts_with(k_jpeg)) return true;
  if (any == AnyImageFormat::No) return false;
  if (bytes.starts_with(k_png)) return true;
  return has_webp_signature(bytes);
}

std::string thumbnail_cache_scope(const session::Session& session) {
  std::string text = session.connection().info.installation_id.to_string();
  text += '/';
  text += session.account_id().to_string();
  text += '/';
  text += session.connection().base_url;
  return sha256_hex(text);
}

std::string media_cache_tag(std::string_view sha256) {
  std::string tag;
  for (const char c : sha256) {
    if (tag.size() == 16) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      tag.push_back(c);
    } else if (c >= 'A' && c <= 'F') {
      tag.push_back(static_cast<char>(c - 'A' + 'a'));
    }
  }
  return tag.empty() ? std::string("none") : tag;
}

std::string media_cache_file_name(std::string_view scope, const protocol::Uuid& id, std::string_view tag,
                                  MediaCacheEntry entry) {
  std::string name = entry == MediaCacheEntry::Thumbnail ? "thumb-" : "full-";
  name += scope;
  name += '-';
  id.append_to(name);
  name += '-';
  name += media_cache_tag(tag);
  name += entry == MediaCacheEntry::Thumbnail ? ".jpg" : ".bin";
  return name;
}

runtime::Async<std::expected<std::string, ClientError>> fetch_thumbnail(ApiClient api, session::Session session,
                                                                       protocol::Uuid attachment, AnyImageFormat any) {
  std::string path = "/api/v1/files/";
  attachment.append_to(path);
  path += "/thumbnail";
  endpoint::Call call{.path = std::move(path), .limit = k_thumbnail_limit, .timeout = k_thumbnail_timeout};
  if (any == AnyImageFormat::Yes) call.headers.push_back({"accept", "image/webp, image/png, image/jpeg"});
  VESKA_CO_ASSIGN_OR_RETURN(std::string bytes,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  if (!is_thumbnail_picture(bytes, any)) co_return std::unexpected(ClientError::incompatible(k_bad_messaging_answer));
  co_return std::move(bytes);
}

runtime::Async<std::expected<std::string, ClientError>> fetch_cached_thumbnail(runtime::Runtime& rt, ApiClient api,
                                                                              session::Session session,
                                                                              std::shared_ptr<MediaCache> cache,
                                                                              protocol::Uuid attachment,
                                                                              std::string sha256, BypassCache bypass) {
  if (bypass == BypassCache::Yes) {
    co_return co_await fetch_thumbnail(std::move(api), std::move(session), attachment, AnyImageFormat::Yes);
  }
  const std::string scope = thumbnail_cache_scope(session);
  const std::string tag = media_cache_tag(sha256);
  auto read_job = [cache, scope, attachment, tag] { return cache->read_cached_thumbnail(scope, attachment, tag); };
  auto reading = rt.spawn_blocking(std::move(read_job));
  auto cached = co_await runtime::wait(reading);
  // A lookup that failed counts as a miss.
  if (cached && *cached) co_return std::move(**cached);
  // Any format the service has: the chat shows a PNG preview as well, and
  // the cache keeps only the formats it stores (a PNG is asked for again).
  VESKA_CO_ASSIGN_OR_RETURN(std::string bytes, co_await fetch_thumbnail(std::move(api), std::move(session), attachment,
                                                                         AnyImageFormat::Yes));
  auto stored = std::make_shared<const std::string>(bytes);
  auto store_job = [cache, scope, attachment, tag, stored] {
    return cache->store_cached_thumbnail(scope, attachment, tag, *stored);
  };
  auto storing = rt.spawn_blocking(std::move(store_job));
  (void)co_await runtime::wait(storing);
  co_return std::move(bytes);
}

}  // namespace veska::client_core::message_actions
