/*
 * Fetches the animated emoji manifest and single emoji files from the server and checks them
 * before handing them on. Both requests resolve the server first and cap the size of the body. A
 * file download also waits for one of a shared set of permits, and its bytes must look like WebP
 * and, if the caller knows the digest, match it. Failures come back as ClientError values.
 */
#include "veska/client_core/connection/animated_emoji.hpp"

#include <openssl/evp.h>

#include "veska/client_core/connection/animated_emoji_rules.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/runtime/select.hpp"

namespace veska::client_core {

namespace {

constexpr std::string_view k_bad_manifest = "Некорректный манифест анимированных эмодзи";
constexpr std::string_view k_bad_key = "Некорректный код анимированного эмодзи";
constexpr std::string_view k_bad_format = "Некорректный формат анимированного эмодзи";
constexpr std::string_view k_bad_checksum = "Контрольная сумма анимированного эмодзи не совпала";
constexpr std::string_view k_downloads_stopped = "Загрузка анимированных эмодзи остановлена";

}  // namespace

const json::RecordDesc& AnimatedEmojiItem::json_record() {
  static const json::RecordDesc desc("AnimatedEmojiItem", {
      json::required("sha256", &AnimatedEmojiItem::sha256),
      json::required("bytes", &AnimatedEmojiItem::bytes),
  });
  return desc;
}

const json::RecordDesc& AnimatedEmojiManifest::json_record() {
  static const json::RecordDesc desc("AnimatedEmojiManifest", {
      json::required("version", &AnimatedEmojiManifest::version),
      json::required("pack_hash", &AnimatedEmojiManifest::pack_hash),
      json::required("cell_px", &AnimatedEmojiManifest::cell_px),
      json::required("items", &AnimatedEmojiManifest::items),
  });
  return desc;
}

bool AnimatedEmojiManifest::is_valid() const {
  return is_valid_animated_emoji_manifest(version, pack_hash, cell_px, items);
}

// A WebP file starts with RIFF, four length bytes and WEBP; the length bytes are not compared. The
// size test has to come first, since substr(8, 4) throws on a shorter view and this function is
// noexcept. Only the header is looked at, so a true result does not mean the image decodes.
bool has_webp_signature(std::string_view bytes) noexcept {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

// Gives 64 lowercase characters for the 32 digest bytes, high half first: 0xAF becomes "af".
// Lowercase matters because the result is compared as text with the manifest's sha256, which must
// be lowercase as well.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += k_hex[digest[i] >> 4];
    out += k_hex[digest[i] & 0xF];
  }
  return out;
}

runtime::Async<std::expected<AnimatedEmojiManifest, ClientError>> fetch_animated_emoji_manifest(ApiClient api,
                                                                                                Connection connection) {
  auto resolved = co_await resolve_server(api, connection);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  PreparedRequest request(api.http, HttpMethod::Get, with_path(connection.base_url, "/api/v1/emoji/animated/manifest"));
  auto manifest = co_await send_json<AnimatedEmojiManifest>(std::move(request), k_animated_emoji_max_bytes);
  if (!manifest) {
    // A 404 is taken as a server without animated emoji: the caller gets an empty manifest, not an
    // error. This return skips is_valid, which applies only to a manifest that was actually
    // received.
    if (manifest.error() == ClientError::status(404)) co_return AnimatedEmojiManifest{};
    co_return std::unexpected(std::move(manifest).error());
  }
  if (!manifest->is_valid()) co_return std::unexpected(ClientError::incompatible(k_bad_manifest));
  co_return std::move(*manifest);
}

// One semaphore for the whole process, so downloads share the limit whichever connection they
// belong to.
const std::shared_ptr<runtime::Semaphore>& animated_emoji_download_permits() {
  static const std::shared_ptr<runtime::Semaphore> permits = runtime::Semaphore::create(k_emoji_download_permits);
  return permits;
}

// The key is checked before anything else because it becomes part of the URL path, and so that a
// malformed key does not wait for a permit.
runtime::Async<std::expected<std::string, ClientError>> download_animated_emoji(
    ApiClient api, Connection connection, std::string key, std::optional<std::string> expected_sha256) {
  if (!protocol::is_valid_emoji_key(key)) co_return std::unexpected(ClientError::incompatible(k_bad_key));
  // g++12: the acquire is a named local, not a temporary inside co_await.
  auto acquire = animated_emoji_download_permits()->acquire();
  // The permit is a local of the coroutine and lives until it ends, so the limit covers resolving
  // the server, the request and the checks, not just the transfer.
  auto permit = co_await runtime::wait(acquire);
  // The permits are never closed; a closed one would mean the process ends.
  if (!permit) co_return std::unexpected(ClientError::incompatible(k_downloads_stopped));
  auto resolved = co_await resolve_server(api, connection);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  PreparedRequest request(api.http, HttpMethod::Get, with_path(connection.base_url, "/api/v1/emoji/animated/" + key));
  request.timeout(k_emoji_download_timeout);
  auto bytes = co_await send_for_body(std::move(request), k_animated_emoji_max_bytes);
  if (!bytes) co_return std::unexpected(std::move(bytes).error());
  if (!has_webp_signature(*bytes)) co_return std::unexpected(ClientError::incompatible(k_bad_format));
  // Without an expected digest only the size cap and the signature are checked. An expected value
  // in uppercase would not match, as the computed one is lowercase.
  if (expected_sha256 && sha256_hex(*bytes) != *expected_sha256) {
    co_return std::unexpected(ClientError::incompatible(k_bad_checksum));
  }
  co_return std::move(*bytes);
}

}  // namespace veska::client_core
