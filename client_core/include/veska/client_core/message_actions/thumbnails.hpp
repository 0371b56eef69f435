#pragma once

/// Attachment thumbnails: fetched into memory and checked to be a picture by
/// their first bytes, and, for the chat view, kept in the local media cache
/// per server and account.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::client_core::message_actions {

inline constexpr std::size_t k_thumbnail_limit = 524288;
inline constexpr std::chrono::seconds k_thumbnail_timeout{30};

/// Whether WebP and PNG are offered and accepted besides JPEG.
enum class AnyImageFormat : std::uint8_t { No, Yes };

/// Whether a body is a picture of an accepted format by its first bytes: a
/// JPEG always; a PNG or WebP only with `any`.
[[nodiscard]] bool is_thumbnail_picture(std::string_view bytes, AnyImageFormat any);

/// The 64 lower-case hex digits of SHA-256 over "installation/account/base
/// URL" of the session, separating the cached thumbnails of servers and accounts.
[[nodiscard]] std::string thumbnail_cache_scope(const session::Session& session);

/// The hexadecimal digits of a digest text, at most the first 16, lower-cased;
/// "none" when it holds none.
[[nodiscard]] std::string media_cache_tag(std::string_view sha256);

enum class MediaCacheEntry : std::uint8_t { Thumbnail, Full };

/// "thumb-" or "full-", the scope, "-", the id, "-", the tag and ".jpg" or ".bin".
[[nodiscard]] std::string media_cache_file_name(std::string_view scope, const protocol::Uuid& id,
                                                std::string_view tag, MediaCacheEntry entry);

/// The media cache's thumbnail files, as the thumbnail fetch uses them. Both
/// calls block (they run on the blocking pool) and may be called from any
/// thread. The media library owns the implementation on the data folder.
class MediaCache {
 public:
  virtual ~MediaCache() = default;
  /// The bytes of the thumbnail file of that key, if there is one.
  [[nodiscard]] virtual std::optional<std::string> read_cached_thumbnail(std::string_view scope,
                                                                        const protocol::Uuid& id,
                                                                        std::string_view tag) = 0;
  /// Stores the bytes under that key and trims the cache to its quota.
  /// False when that failed.
  virtual bool store_cached_thumbnail(std::string_view scope, const protocol::Uuid& id, std::string_view tag,
                                      std::string_view bytes) = 0;
};

/// GET /api/v1/files/{id}/thumbnail (30 s; with `any` the accept header
/// "image/webp, image/png, image/jpeg"): at most 524,288 bytes
/// (ResponseTooLarge past it), a picture by `is_thumbnail_picture` or
/// Incompatible "Некорректный ответ сервера переписки".
[[nodiscard]] runtime::Async<std::expected<std::string, ClientError>> fetch_thumbnail(ApiClient api, session::Session session,
                                                                                     protocol::Uuid attachment,
                                                                                     AnyImageFormat any);

enum class BypassCache : std::uint8_t { No, Yes };

/// The chat view's thumbnail: from the media cache when it holds it (no
/// request), else fetched in any format and offered to the cache (a failed
/// store is ignored).
/// With `bypass` (videos and animations) fetched in any format and never cached.
[[nodiscard]] runtime::Async<std::expected<std::string, ClientError>> fetch_cached_thumbnail(
    runtime::Runtime& rt, ApiClient api, session::Session session, std::shared_ptr<MediaCache> cache,
    protocol::Uuid attachment, std::string sha256, BypassCache bypass);

/// The media library's thumbnail, never cached, with the caller's tag.
template <class Tag>
struct TaggedThumbnail {
  Tag tag;
  std::expected<std::string, ClientError> result;
};

template <class Tag>
runtime::Async<TaggedThumbnail<Tag>> fetch_library_thumbnail(ApiClient api, session::Session session,
                                                             protocol::Uuid attachment, AnyImageFormat any, Tag tag) {
  auto result = co_await fetch_thumbnail(std::move(api), std::move(session), attachment, any);
  co_return TaggedThumbnail<Tag>{std::move(tag), std::move(result)};
}

}  // namespace veska::client_core::message_actions
