#pragma once

/// Animated emoji: the server's manifest, the download of one emoji's WebP
/// file, the disk cache of downloaded files and the process-wide limit on
/// decodes.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/semaphore.hpp"

namespace veska::runtime {
class Runtime;
}

namespace veska::client_core {

namespace json = protocol::json;

/// The digest and size of the animation file of one emoji key; read as
/// given, the manifest check narrows both.
struct AnimatedEmojiItem {
  std::string sha256;
  std::uint32_t bytes = 0;

  static const json::RecordDesc& json_record();
  friend bool operator==(const AnimatedEmojiItem&, const AnimatedEmojiItem&) = default;
};

/// The server's list of animated emoji (object or array of the four values).
/// The empty manifest (all zero, no items) stands for a server without them.
struct AnimatedEmojiManifest {
  std::uint16_t version = 0;
  std::string pack_hash;
  std::uint16_t cell_px = 0;
  std::map<std::string, AnimatedEmojiItem> items;

  static const json::RecordDesc& json_record();
  /// is_valid_animated_emoji_manifest on the four parts.
  [[nodiscard]] bool is_valid() const;
  friend bool operator==(const AnimatedEmojiManifest&, const AnimatedEmojiManifest&) = default;
};

/// Files and manifests are at most 512 KiB.
inline constexpr std::size_t k_animated_emoji_max_bytes = 524288;

/// At least 12 bytes, "RIFF" at 0 and "WEBP" at 8.
[[nodiscard]] bool has_webp_signature(std::string_view bytes) noexcept;
/// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

/// GET /api/v1/emoji/animated/manifest (no authorisation, 512 KiB at most,
/// the client's own time limit); 404 gives the empty manifest, a manifest
/// that fails its check is Incompatible "Некорректный манифест анимированных эмодзи".
runtime::Async<std::expected<AnimatedEmojiManifest, ClientError>> fetch_animated_emoji_manifest(ApiClient api,
                                                                                                Connection connection);

/// How many animated-emoji downloads run at once in the whole process.
inline constexpr std::size_t k_emoji_download_permits = 3;
/// The process-wide permits of the animated-emoji downloads, made on first use.
[[nodiscard]] const std::shared_ptr<runtime::Semaphore>& animated_emoji_download_permits();

/// GET /api/v1/emoji/animated/{key} with a 20-second limit: the file's
/// bytes, proven to be WebP and, when `expected_sha256` is given, to have
/// that checksum (the format is tested first). An invalid key fails before
/// anything is sent. Each download holds one of the permits of
/// `animated_emoji_download_permits` while it runs; later ones wait.
runtime::Async<std::expected<std::string, ClientError>> download_animated_emoji(
    ApiClient api, Connection connection, std::string key, std::optional<std::string> expected_sha256);

// ---- the disk cache ---------------------------------------------------------

/// Pruning starts above 64 MiB of cache files and deletes the oldest until
/// less than 85 % of that (rounded up) remains.
inline constexpr std::uint64_t k_emoji_cache_limit = 67108864;
inline constexpr std::uint64_t k_emoji_cache_target = 57042535;
/// Every this many successful stores, the folder is pruned.
inline constexpr std::uint64_t k_emoji_cache_prune_every = 16;

/// The cache folder inside the local data folder: "animated-emoji".
[[nodiscard]] std::filesystem::path animated_emoji_cache_folder(const std::filesystem::path& data_dir);

/// "emoji-" + key + "-" + the first 8 to 16 hexadecimal digits of the
/// checksum (other characters skipped), lower-cased, + ".webp"; nothing for an
/// invalid key or fewer than 8 digits.
[[nodiscard]] std::optional<std::string> animated_emoji_file_name(std::string_view key, std::string_view sha256);

/// The cached file's bytes, or nothing (missing, a folder or link, not 1 to
/// 512 KiB). A file without the WebP signature is deleted; a good one has
/// its modification time set to now, so pruning sees it as recent. Blocking.
std::optional<std::string> read_cached_animated_emoji(const std::filesystem::path& folder, std::string_view key,
                                                      std::string_view sha256);

/// The process-wide count of successful stores.
std::atomic<std::uint64_t>& animated_emoji_store_counter();

/// Stores a WebP file of at most 512 KiB atomically (temporary file renamed
/// over the target); every 16th successful store prunes the folder. Failures
/// are swallowed and leave no partial file. Blocking.
void store_cached_animated_emoji(const std::filesystem::path& folder, std::string_view key, std::string_view sha256,
                                 std::string_view bytes,
                                 std::atomic<std::uint64_t>& stores = animated_emoji_store_counter());

/// Deletes the oldest cache files ("emoji-*.webp" regular files) when they
/// add up to more than 64 MiB, until less than 57,042,535 bytes remain. Blocking.
void prune_animated_emoji_cache(const std::filesystem::path& folder);

// ---- the load task ------------------------------------------------------------

/// The file of one emoji: from the cache when it holds it, else downloaded
/// and then stored in the cache (both on `rt`'s blocking threads); nothing
/// on any failure.
runtime::Async<std::optional<std::string>> load_animated_emoji_file(runtime::Runtime& rt, ApiClient api,
                                                                     Connection connection,
                                                                     std::filesystem::path folder, std::string key,
                                                                     std::string sha256);

/// The process-wide limit of three animated-emoji decodes at a time.
const std::shared_ptr<runtime::Semaphore>& animated_emoji_decode_limit();

/// Runs `decode` on `rt`'s blocking threads once a permit of the decode limit
/// is free; the permit is held by the job and given back when it ends,
/// whether it succeeds or not. False when the job could not run.
runtime::Async<bool> run_animated_emoji_decode(runtime::Runtime& rt, std::move_only_function<void()> decode);

}  // namespace veska::client_core
