#pragma once

/// The media cache: local copies of attachment previews ("thumb-" entries)
/// and of whole attachments opened for viewing ("full-" entries) in the
/// folder "media-cache" of the user data folder. The folder is the index: a
/// name carries its key, the last-write time its recency (refreshed on every
/// hit), the size its weight against the quota. Every operation blocks on the
/// file system and runs on a blocking thread; none reports an error: a
/// failure is a miss or does nothing. Stores publish an entry by one rename of
/// a temporary file, so concurrent readers see the old or the new entry whole.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/files/temp_file.hpp"
#include "veska/client_core/message_actions/thumbnails.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::media::downloads {

/// The largest preview entry (512 KiB) and the largest picture handed to the
/// viewer (25 MiB). (The quota's default, 2 GiB, is the storage settings'.)
inline constexpr std::uint64_t k_cached_thumbnail_limit = 524'288;
inline constexpr std::uint64_t k_cached_image_limit = 26'214'400;

/// The cache's byte quota; none means no limit (stores never trim).
using MediaCacheQuota = std::optional<std::uint64_t>;

/// A picture for the viewer: the encoded image (PNG, JPEG, WebP or GIF,
/// bytes shared) and its size in pixels.
struct CachedImage {
  quirn::ImageSource image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// Number of entries and their total size (additions saturate).
struct MediaCacheUsage {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const MediaCacheUsage&, const MediaCacheUsage&) = default;
};

/// The cache folder: `data_folder`/media-cache; none without a data folder.
[[nodiscard]] std::optional<std::filesystem::path> media_cache_folder(
    const std::optional<std::filesystem::path>& data_folder);

/// Whether a namespace is one the cache accepts: 64 lower-case hexadecimal
/// digits (the account's folder key). Any other makes every read a miss and
/// every store a no-op, so no name can step outside the folder.
[[nodiscard]] bool is_media_cache_namespace(std::string_view scope);

/// Counts the successful stores made while a quota is set; every 16th trims.
[[nodiscard]] std::atomic<std::uint64_t>& media_cache_trim_counter();

/// The preview bytes of an entry (1 to 524,288 bytes of JPEG or WebP);
/// an entry of other content is deleted. Never creates the folder.
[[nodiscard]] std::optional<std::string> read_cached_thumbnail(const std::optional<std::filesystem::path>& data_folder,
                                                               std::string_view scope, const protocol::Uuid& id,
                                                               std::string_view key);
/// Stores a JPEG or WebP preview of 3 to 524,288 bytes; trims on every 16th
/// store and after a preview of the largest size, when there is a quota.
void store_thumbnail(const std::optional<std::filesystem::path>& data_folder, std::string_view scope,
                     const protocol::Uuid& id, std::string_view key, std::string_view bytes, MediaCacheQuota quota);

/// The picture of a whole-file entry whose length is exactly `expected_size`.
[[nodiscard]] std::optional<CachedImage> read_cached_media(const std::optional<std::filesystem::path>& data_folder,
                                                           std::string_view scope, const protocol::Uuid& id,
                                                           std::string_view key, std::uint64_t expected_size);
/// Moves (or copies, across volumes) a downloaded file into its entry and
/// gives its picture; without a usable cache, the picture of the downloaded
/// file itself, which is then deleted.
[[nodiscard]] std::optional<CachedImage> store_downloaded_media(const std::optional<std::filesystem::path>& data_folder,
                                                                std::string_view scope, const protocol::Uuid& id,
                                                                std::string_view key,
                                                                client_core::files::TempFile downloaded,
                                                                MediaCacheQuota quota);

/// A picture file of 1 byte to 25 MiB, recognised by its content, of at most
/// 64,000,000 pixels: PNG, JPEG, GIF and WebP as they are, other formats
/// decoded (within 192 MiB) and re-encoded as PNG.
[[nodiscard]] std::optional<CachedImage> load_cached_image(const std::filesystem::path& path);

/// Sets a file's last-write time to now; failures are ignored.
void touch_modified_time(const std::filesystem::path& path);

/// The entries of the cache folder: regular files named "thumb-…" or "full-…".
[[nodiscard]] MediaCacheUsage media_cache_usage(const std::optional<std::filesystem::path>& data_folder);

/// Deletes the oldest entries until their total is at most 85 % of the quota,
/// when it is above the quota.
void trim_media_cache(const std::filesystem::path& folder, std::uint64_t quota);

/// The media cache behind the thumbnail fetch, on one data folder, reading
/// its quota afresh at each store.
[[nodiscard]] std::shared_ptr<client_core::message_actions::MediaCache> make_media_cache(
    std::optional<std::filesystem::path> data_folder, std::function<MediaCacheQuota()> quota);

}  // namespace veska::desktop::chat_preview::media::downloads
