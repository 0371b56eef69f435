#pragma once

/// Opening an attachment that is not at hand: it comes from the media cache,
/// downloaded into it first when the cache does not hold it yet.

#include <expected>
#include <filesystem>
#include <optional>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/media/downloads/media_cache.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::chat_preview::media::downloads {

/// The attachment's picture from the cache of the session's account (no
/// request on a hit), else downloaded into a temporary file (in the cache
/// folder, or the system's temporary folder without one), proved and moved
/// into the cache. Cache failures are misses or no picture; FileIo ("Ошибка
/// чтения или записи вложения") when no temporary file can be made; download
/// errors pass unchanged, and no temporary file stays behind.
[[nodiscard]] runtime::Async<std::expected<std::optional<CachedImage>, client_core::ClientError>>
download_attachment_to_cache(runtime::Runtime& rt, client_core::ApiClient api, client_core::session::Session session,
                             client_core::dm::Attachment record, std::optional<std::filesystem::path> data_folder,
                             MediaCacheQuota quota);

/// The picture of an attachment already at hand as a local file.
[[nodiscard]] std::optional<CachedImage> prepare_local_attachment(const std::filesystem::path& path);

}  // namespace veska::desktop::chat_preview::media::downloads
