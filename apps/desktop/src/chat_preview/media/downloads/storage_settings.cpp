// The least of the storage settings: read here, written by the settings
// page later. Every reader degrades to the defaults; nothing here fails.

#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "veska/base/text.hpp"
#include "veska/client_core/files/temp_file.hpp"
#include "veska/desktop/path_compare_key.hpp"
#include "veska/platform/folders.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::desktop::chat_preview::media::downloads {
namespace fs = std::filesystem;
namespace json = protocol::json;
namespace {

constexpr std::string_view k_settings_name = "storage-settings-v1.json";
constexpr std::string_view k_index_name = "download-index-v1";
constexpr std::string_view k_last_save_name = "last-save-directory-v1.json";
constexpr std::string_view k_app_folder = "Veska Desktop";
/// Settings files are tiny; anything larger is not ours.
constexpr std::uintmax_t k_max_settings_bytes = 65536;

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > k_max_settings_bytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > k_max_settings_bytes) return std::nullopt;
  return text;
}

std::optional<fs::path> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

std::optional<std::uint64_t> unsigned_value(const json::Value& value) {
  if (value.kind != json::Kind::Number || value.number.type != json::Number::Type::UnsignedInteger) return std::nullopt;
  return value.number.u;
}

/// The same folder: loosely equal as given, else loosely equal canonical forms.
bool same_folder(const fs::path& folder, const fs::path& candidate) {
  if (path_compare_key(folder) == path_compare_key(candidate)) return true;
  std::error_code error;
  const fs::path a = fs::canonical(folder, error);
  if (error) return false;
  const fs::path b = fs::canonical(candidate, error);
  if (error) return false;
  return path_compare_key(a) == path_compare_key(b);
}

}  // namespace

StorageConfig StorageConfig::parse(std::string_view text) {
  StorageConfig config;
  auto value = json::deserialize<json::Value>(text);
  if (!value || value->kind != json::Kind::Object) return config;
  for (const auto& [key, field] : value->members) {
    if (key == "downloads_dir") {
      config.downloads_dir = field.kind == json::Kind::String ? std::optional<fs::path>(field.string) : std::nullopt;
    } else if (key == "downloads_quota_bytes") {
      config.downloads_quota_bytes = unsigned_value(field);
    } else if (key == "ask_download_path") {
      config.ask_download_path = field.kind == json::Kind::Boolean && field.boolean;
    } else if (key == "media_cache_quota_bytes") {
      // null is "no limit"; a value of another kind keeps the default.
      if (field.kind == json::Kind::Null) {
        config.media_cache_quota_bytes.reset();
      } else if (auto quota = unsigned_value(field)) {
        config.media_cache_quota_bytes = *quota;
      }
    }
  }
  return config;
}

StorageConfig StorageConfig::load() {
  const auto path = storage_settings_path();
  if (!path) return {};
  const auto text = read_small_file(*path);
  return text ? parse(*text) : StorageConfig{};
}

std::optional<fs::path> storage_settings_path() {
  auto folder = platform::app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / k_settings_name;
}

std::optional<fs::path> download_index_dir() {
  auto path = storage_settings_path();
  if (!path) return std::nullopt;
  return path->parent_path() / k_index_name;
}

std::optional<fs::path> user_downloads_dir() { return platform::user_downloads_dir(); }

fs::path effective_downloads_dir(const StorageConfig& config) {
  if (config.downloads_dir && !config.downloads_dir->empty()) return *config.downloads_dir;
  if (auto downloads = user_downloads_dir()) return *downloads / k_app_folder;
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (error) temporary = "/tmp";
  return temporary / k_app_folder;
}

bool is_allowed_downloads_dir(const fs::path& folder) {
  std::error_code error;
  fs::path canonical = fs::canonical(folder, error);
  if (error) canonical = folder;
  if (!canonical.is_absolute() || canonical == canonical.root_path() || !canonical.has_relative_path()) return false;
  std::vector<fs::path> refused;
  for (const char* name : {"HOME", "LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME"}) {
    if (auto value = variable(name)) refused.push_back(*value);
  }
  if (auto downloads = user_downloads_dir()) refused.push_back(*downloads);
  refused.emplace_back("/usr");
  refused.emplace_back("/etc");
  for (const fs::path& candidate : refused) {
    if (same_folder(folder, candidate)) return false;
  }
  return true;
}

std::optional<fs::path> load_last_save_directory() {
  const auto settings = storage_settings_path();
  if (!settings) return std::nullopt;
  const auto text = read_small_file(settings->parent_path() / k_last_save_name);
  if (!text) return std::nullopt;
  auto folder = json::deserialize<std::string>(*text);
  if (!folder) return std::nullopt;
  const fs::path path(*folder);
  std::error_code error;
  if (!path.is_absolute() || !fs::is_directory(path, error)) return std::nullopt;
  return path;
}

std::expected<void, std::string> save_last_save_directory(const fs::path& folder) {
  const std::string text = folder.string();
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  const auto settings = storage_settings_path();
  if (!settings) return std::unexpected(std::string("no data folder"));
  const fs::path settings_folder = settings->parent_path();
  std::error_code error;
  fs::create_directories(settings_folder, error);
  if (error) return std::unexpected(error.message());
  auto temporary = client_core::files::TempFile::create(settings_folder);
  if (!temporary) return std::unexpected(temporary.error().message());
  client_core::files::OpenFile file = temporary->take_file();
  const std::string body = json::serialize(text);
  if (auto written = file.write_all(body.data(), body.size())) return std::unexpected(written.message());
  if (auto synced = file.sync()) return std::unexpected(synced.message());
  if (auto closed = file.close()) return std::unexpected(closed.message());
  fs::rename(temporary->path(), settings_folder / k_last_save_name, error);
  if (error) return std::unexpected(error.message());
  (void)temporary->release();
  return {};
}

}  // namespace veska::desktop::chat_preview::media::downloads
