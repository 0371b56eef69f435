// Downloading an attachment into the media cache. The cache lookup and the
// store run on the runtime's blocking pool; the temporary file is made on the
// worker and owned by the task until the store takes it, so an error or a
// dropped task deletes it.

#include "veska/desktop/chat_preview/media/downloads/cache_download.hpp"

#include <memory>
#include <string>

#include "veska/client_core/message_actions/download.hpp"
#include "veska/client_core/message_actions/thumbnails.hpp"

namespace veska::desktop::chat_preview::media::downloads {

namespace {

// The temporary file of the download: in the cache folder when it can be
// made there, else in the system's temporary folder.
std::expected<client_core::files::TempFile, std::error_code> download_target(
    const std::optional<std::filesystem::path>& data_folder) {
  if (const auto folder = media_cache_folder(data_folder)) {
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (!error) {
      auto file = client_core::files::TempFile::create(*folder);
      if (file) return file;
    }
  }
  std::error_code error;
  const std::filesystem::path system_folder = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(error);
  return client_core::files::TempFile::create(system_folder);
}

}  // namespace

runtime::Async<std::expected<std::optional<CachedImage>, client_core::ClientError>> download_attachment_to_cache(
    runtime::Runtime& rt, client_core::ApiClient api, client_core::session::Session session,
    client_core::dm::Attachment record, std::optional<std::filesystem::path> data_folder, MediaCacheQuota quota) {
  const std::string scope = client_core::message_actions::thumbnail_cache_scope(session);
  const std::uint64_t size = record.size > 0 ? static_cast<std::uint64_t>(record.size) : 0;
  auto lookup_job = [data_folder, scope, id = record.id, key = record.sha256, size] {
    return read_cached_media(data_folder, scope, id, key, size);
  };
  auto lookup = rt.spawn_blocking(std::move(lookup_job));
  auto found = co_await runtime::wait(lookup);
  // A failed lookup job counts as a miss.
  if (found && *found) co_return std::move(*found);

  auto target = download_target(data_folder);
  if (!target) co_return std::unexpected(client_core::ClientError::file_io(target.error()));
  auto temporary = std::make_shared<client_core::files::TempFile>(std::move(*target));
  client_core::files::OpenFile destination = temporary->take_file();
  if (!destination.is_open()) {
    co_return std::unexpected(client_core::ClientError::file_io(std::make_error_code(std::errc::bad_file_descriptor)));
  }
  // g++12: the download's operation is built as a named local before it is awaited.
  auto download = client_core::message_actions::download_file(rt, api, session, record, std::move(destination));
  auto downloaded = co_await std::move(download);
  if (!downloaded) co_return std::unexpected(downloaded.error());

  auto store_job = [data_folder, scope, id = record.id, key = record.sha256, temporary, quota] {
    return store_downloaded_media(data_folder, scope, id, key, std::move(*temporary), quota);
  };
  auto store = rt.spawn_blocking(std::move(store_job));
  auto stored = co_await runtime::wait(store);
  // A failed store job gives no picture.
  if (!stored) co_return std::optional<CachedImage>();
  co_return std::move(*stored);
}

std::optional<CachedImage> prepare_local_attachment(const std::filesystem::path& path) {
  return load_cached_image(path);
}

}  // namespace veska::desktop::chat_preview::media::downloads
