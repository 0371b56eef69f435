// The storage settings file, the downloads folder it names and the folder of
// the last save dialog. Every reader degrades to the defaults; nothing here fails.

#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "veska/base/text.hpp"
#include "veska/client_core/files/file_io.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/desktop/path_compare_key.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/platform/folders.hpp"
#include "veska/protocol/json.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::desktop::chat_preview::media::downloads {
namespace fs = std::filesystem;
namespace json = protocol::json;
namespace {

// The first three names share one folder, the parent of storage_settings_path. Renaming one leaves
// whatever was stored under the old name unread.
constexpr std::string_view k_settings_name = "storage-settings-v1.json";
constexpr std::string_view k_index_name = "download-index-v1";
constexpr std::string_view k_last_save_name = "last-save-directory-v1.json";
constexpr std::string_view k_app_folder = "Veska Desktop";
/// Settings files are tiny; anything larger is not ours.
constexpr std::size_t k_max_settings_bytes = 65536;

/// At most `k_max_settings_bytes`, never read through a link.
std::optional<std::string> read_small_file(const fs::path& path) {
  auto file = client_core::files::open_regular_file(path);
  if (!file) return std::nullopt;
  std::string text;
  // The size test covers a read that reports no error yet yields more than the bound: 65,536 bytes
  // pass, 65,537 do not.
  if (client_core::files::read_bounded(*file, k_max_settings_bytes, text) || text.size() > k_max_settings_bytes) {
    return std::nullopt;
  }
  return text;
}

/// A limit: a non-negative integer that fits in 64 bits, or null.
bool read_limit(json::TextReader& reader, std::optional<std::uint64_t>& out) {
  json::Kind kind{};
  // Peeking first tells null from a number before either is consumed; null means no limit is set.
  if (!reader.peek(kind)) return false;
  if (kind == json::Kind::Null) {
    out.reset();
    return reader.take_null();
  }
  json::Number number;
  if (!reader.take_number(number)) return false;
  // A number of any other type, such as 1.5, fails the whole record; it is not rounded or clamped.
  if (number.type != json::Number::Type::UnsignedInteger) return reader.fail("limit is not a non-negative integer");
  out = number.u;
  return true;
}

// Null clears the folder and a string is converted from UTF-8 to a native path. Whether the folder
// exists or is allowed is not checked here, and effective_downloads_dir passes over an empty path.
bool read_folder(json::TextReader& reader, std::optional<fs::path>& out) {
  json::Kind kind{};
  if (!reader.peek(kind)) return false;
  if (kind == json::Kind::Null) {
    out.reset();
    return reader.take_null();
  }
  std::string text;
  if (!reader.take_string(text)) return false;
  out = path_of_utf8(text);
  return true;
}

// The order is part of the stored format: read_field switches on the index and read_array maps
// elements by position. Reordering the names would make an existing array file load its values
// into the wrong fields.
constexpr std::array<std::string_view, 4> k_keys = {"downloads_dir", "downloads_quota_bytes", "ask_download_path",
                                                     "media_cache_quota_bytes"};

// Both callers pass an index below four, so the default case stands for index 3.
bool read_field(json::TextReader& reader, std::size_t index, StorageConfig& out) {
  switch (index) {
    case 0: return read_folder(reader, out.downloads_dir);
    case 1: return read_limit(reader, out.downloads_quota_bytes);
    case 2: return reader.take_bool(out.ask_download_path);
    default: return read_limit(reader, out.media_cache_quota_bytes);
  }
}

// Keys may come in any order, and one that is absent keeps its default in out.
bool read_object(json::TextReader& reader, StorageConfig& out) {
  if (!reader.begin_object()) return false;
  std::array<bool, k_keys.size()> seen{};
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return false;
    if (!more) return true;
    const auto found = std::find(k_keys.begin(), k_keys.end(), key);
    if (found == k_keys.end()) {
      // The value of an unknown key still has to be consumed, or the next next_key call would
      // start in the middle of it. A malformed value fails the record even here.
      if (!reader.colon() || !reader.skip_value()) return false;
      continue;
    }
    const auto index = static_cast<std::size_t>(found - k_keys.begin());
    // Only known keys are tracked, so a repeated unknown key passes while a repeated downloads_dir
    // fails the record.
    if (seen[index]) return reader.fail("duplicate field");
    seen[index] = true;
    if (!reader.colon() || !read_field(reader, index, out)) return false;
  }
}

/// At most four elements in field order; missing trailing ones keep their defaults.
bool read_array(json::TextReader& reader, StorageConfig& out) {
  if (!reader.begin_array()) return false;
  for (std::size_t i = 0; i < k_keys.size(); ++i) {
    bool more = false;
    if (!reader.next_element(more)) return false;
    // A short array is valid: one with two elements sets the folder and the downloads quota and
    // leaves the other two fields alone.
    if (!more) return true;
    if (!read_field(reader, i, out)) return false;
  }
  return reader.end_fixed_array(k_keys.size());
}

// The null written for an unset limit is what read_limit turns back into an unset one.
std::string limit_text(const std::optional<std::uint64_t>& limit) {
  return limit ? std::to_string(*limit) : std::string("null");
}

/// The protected folder and the checked one are the same folder: equal keys
/// as given, else the checked path's key equals the protected folder's
/// canonical form's.
bool same_folder(const fs::path& given, const fs::path& checked, const fs::path& protected_folder) {
  // This comparison needs no disk access, so it still works for a protected folder that cannot be
  // resolved. The canonical form below catches links, as checked has already been resolved by the
  // caller where possible.
  if (path_compare_key(given) == path_compare_key(protected_folder)) return true;
  std::error_code error;
  const fs::path canonical = fs::canonical(protected_folder, error);
  return !error && path_compare_key(checked) == path_compare_key(canonical);
}

}  // namespace

StorageConfig StorageConfig::parse(std::string_view text) {
  // A broken file is never used in part: any fault gives the whole default record.
  if (text.size() > k_max_settings_bytes) return {};
  json::TextReader reader(text);
  StorageConfig config;
  json::Kind kind{};
  if (!reader.peek(kind)) return {};
  bool ok = false;
  // The record is accepted in a keyed and a positional shape, though to_json writes only the keyed
  // one. Any other top-level kind leaves ok false and ends in the defaults.
  if (kind == json::Kind::Object) {
    ok = read_object(reader, config);
  } else if (kind == json::Kind::Array) {
    ok = read_array(reader, config);
  }
  if (!ok || !reader.finish()) return {};
  return config;
}

// Returns nothing only when the folder name is not valid UTF-8; an unset folder or limit is
// written as null.
std::optional<std::string> StorageConfig::to_json() const {
  std::string folder = "null";
  if (downloads_dir) {
    const std::string text = utf8_of_native(downloads_dir->native());
    if (!base::is_valid_utf8(text)) return std::nullopt;
    // The serializer supplies the quotes and escapes, which the bare null above must not have.
    folder = json::serialize(text);
  }
  std::string out;
  out.reserve(160);
  out += "{\n  \"downloads_dir\": " + folder;
  out += ",\n  \"downloads_quota_bytes\": " + limit_text(downloads_quota_bytes);
  out += ",\n  \"ask_download_path\": ";
  out += ask_download_path ? "true" : "false";
  out += ",\n  \"media_cache_quota_bytes\": " + limit_text(media_cache_quota_bytes);
  out += "\n}";
  return out;
}

// False covers a missing data folder, a name that cannot be stored and a failed write; the caller
// cannot tell them apart.
bool StorageConfig::save() const {
  const auto path = storage_settings_path();
  if (!path) return false;
  // A folder name that is not UTF-8 cannot be stored: nothing is written.
  const auto text = to_json();
  if (!text) return false;
  return write_json_atomically(*path, *text);
}

// A missing, oversized or broken file gives the same defaults as no data folder at all.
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

// A configured folder is used exactly as given, while the fallbacks get the app's own subfolder: a
// downloads folder of /home/u/Downloads gives /home/u/Downloads/Veska Desktop. Nothing is created
// here.
fs::path effective_downloads_dir(const StorageConfig& config) {
  if (config.downloads_dir && !config.downloads_dir->empty()) return *config.downloads_dir;
  if (auto downloads = user_downloads_dir()) return *downloads / k_app_folder;
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  // On error the call returns an empty path, and appending to that would give a folder relative to
  // the working directory.
  if (error) temporary = "/tmp";
  return temporary / k_app_folder;
}

bool is_allowed_downloads_dir(const fs::path& folder) {
  std::error_code error;
  fs::path checked = fs::canonical(folder, error);
  // A folder that does not exist yet has no canonical form, so it is judged by the path as given.
  if (error) checked = folder;
  // Refuses relative paths and a bare root: / is absolute but has no relative part.
  if (!checked.is_absolute() || !checked.has_relative_path()) return false;
  // Only the protected folders themselves are refused, never what lies inside them.
  std::vector<fs::path> protected_folders;
#if defined(_WIN32)
  // The profile, the system's and the programs' folders and both data roots.
  for (const char* name :
       {"USERPROFILE", "WINDIR", "SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA", "APPDATA"}) {
    if (auto named = platform::environment_folder(name)) protected_folders.push_back(*named);
  }
#else
  if (auto home = platform::user_home_dir()) protected_folders.push_back(*home);
  for (const char* system : {"/usr", "/etc", "/opt"}) protected_folders.emplace_back(system);
  if (auto local = platform::local_app_data_dir()) protected_folders.push_back(local->parent_path());
  if (auto data = platform::app_data_dir()) protected_folders.push_back(data->parent_path());
#endif
  // The downloads folder itself is refused, yet the default subfolder that effective_downloads_dir
  // makes from it passes.
  if (auto downloads = user_downloads_dir()) protected_folders.push_back(*downloads);
  for (const fs::path& candidate : protected_folders) {
    if (same_folder(folder, checked, candidate)) return false;
  }
  return true;
}

std::optional<fs::path> load_last_save_directory() {
  const auto settings = storage_settings_path();
  if (!settings) return std::nullopt;
  const auto text = read_small_file(settings->parent_path() / k_last_save_name);
  if (!text) return std::nullopt;
  // The file holds a single JSON string, not an object.
  auto folder = json::deserialize<std::string>(*text);
  if (!folder) return std::nullopt;
  const fs::path path = path_of_utf8(*folder);
  std::error_code error;
  // The folder may have been removed since it was saved, so it is tested on every load. A failed
  // test counts as not being a directory.
  if (!path.is_absolute() || !fs::is_directory(path, error)) return std::nullopt;
  return path;
}

std::expected<void, std::string> save_last_save_directory(const fs::path& folder) {
  const std::string text = utf8_of_native(folder.native());
  // The name is checked before anything on disk is touched, so a refused folder leaves the earlier
  // record in place.
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  const auto settings = storage_settings_path();
  if (!settings) return std::unexpected(std::string("no data folder"));
  const fs::path settings_folder = settings->parent_path();
  std::error_code error;
  // The data folder may not exist yet on a first save; one that already exists is no error.
  fs::create_directories(settings_folder, error);
  if (error) return std::unexpected(error.message());
  if (auto failed = client_core::files::replace_file(settings_folder / k_last_save_name, json::serialize(text))) {
    return std::unexpected(failed.message());
  }
  return {};
}

}  // namespace veska::desktop::chat_preview::media::downloads
