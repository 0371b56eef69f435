// The media cache on the data folder. Reads look at an entry's metadata
// (without following links) before reading a byte; stores write a private
// temporary file and rename it over the entry; trimming lists and sorts the
// folder and runs only on every 16th store or after a large file.

#include "veska/desktop/chat_preview/media/downloads/media_cache.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/client_core/files/file_io.hpp"
#include "veska/client_core/files/file_metadata.hpp"
#include "veska/client_core/files/open_folder.hpp"
#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::media::downloads {

namespace {

using client_core::message_actions::media_cache_file_name;
using client_core::message_actions::MediaCacheEntry;

// The test is strictly greater, so a stored file of 524,288 bytes counts as large and one of
// 524,287 does not.
constexpr std::uint64_t k_large_file = 524'287;
constexpr std::uint64_t k_cache_max_pixels = 64'000'000;
constexpr std::uint64_t k_reencode_decode_limit = 201'326'592;
constexpr std::uint64_t k_trim_every = 16;

// Stops at the 64-bit maximum instead of wrapping. The check subtracts from the maximum first, so
// it cannot overflow itself. A wrapped total would look small and keep trimming from running.
std::uint64_t cache_saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The size of the regular file `path` itself (a link is not followed); none
// for anything else.
std::optional<std::uint64_t> regular_size(const std::filesystem::path& path) {
  const auto metadata = client_core::files::metadata_of_path(path);
  if (!metadata || metadata->kind != client_core::files::EntryKind::Regular) return std::nullopt;
  return metadata->stamp.size;
}

// Looks only at the leading signature, JPEG or WebP, and decodes nothing. In a RIFF file bytes 4
// to 7 hold the length, so they are skipped and "WEBP" is expected at offset 8. A PNG is refused.
bool is_preview_content(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xff &&
      static_cast<unsigned char>(bytes[1]) == 0xd8 && static_cast<unsigned char>(bytes[2]) == 0xff) {
    return true;
  }
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

// Reads a whole regular file of at most `limit` bytes, never through a link.
std::optional<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  const auto file = client_core::files::open_regular_file(path);
  if (!file) return std::nullopt;
  const auto length = file->length();
  if (!length || *length > limit) return std::nullopt;
  std::string bytes;
  // The length was checked before reading, but the file can grow in between, so the bytes actually
  // read are measured against the limit again.
  if (client_core::files::read_bounded(*file, static_cast<std::size_t>(limit), bytes) || bytes.size() > limit) {
    return std::nullopt;
  }
  return bytes;
}

// Thumbnail and full-size reads and stores all get their path here, so the scope check cannot be
// bypassed. No path means a miss for a read. A thumbnail store then writes nothing, and a
// full-size store falls back to its temporary file.
std::optional<std::filesystem::path> entry_path(const std::optional<std::filesystem::path>& data_folder,
                                                std::string_view scope, const protocol::Uuid& id, std::string_view key,
                                                MediaCacheEntry kind) {
  const auto folder = media_cache_folder(data_folder);
  if (!folder || !is_media_cache_namespace(scope)) return std::nullopt;
  return *folder / media_cache_file_name(scope, id, key, kind);
}

// After a store while a quota is set: every 16th store, or a large one, trims.
void count_store(const std::filesystem::path& folder, MediaCacheQuota quota, bool large) {
  if (!quota) return;
  const std::uint64_t before = media_cache_trim_counter().fetch_add(1);
  // fetch_add returns the value before the increment: the 16th counted store sees 15, and 15 % 16
  // == 15 starts a trim; the next one comes at 31. Stores without a quota return earlier and do
  // not advance the counter.
  if (before % k_trim_every == k_trim_every - 1 || large) trim_media_cache(folder, *quota);
}

// Ownership is released only after the rename succeeded. On failure the temporary still owns its
// path, which lets the caller keep reading from it.
bool publish(client_core::files::TempFile& temporary, const std::filesystem::path& entry) {
  if (client_core::files::rename_replacing(temporary.path(), entry)) return false;
  (void)temporary.release();
  return true;
}

// What trimming remembers of one cache file while it sorts. The name is relative to the open
// folder.
struct Entry {
  std::string name;
  std::uint64_t size = 0;
  client_core::files::EpochTime modified;
};

// Files with other names in the cache folder are neither counted as usage nor removed by trimming.
bool is_entry_name(std::string_view name) {
  return (name.starts_with("thumb-") || name.starts_with("full-")) && base::is_valid_utf8(name);
}

// Calls `visit(name, size, modified)` for each entry of the cache folder: a
// regular file with an entry's name, looked up by name in the open folder.
template <typename Visit>
void for_each_entry(const client_core::files::OpenFolder& folder, Visit&& visit) {
  auto names = folder.names();
  while (const char* name = names.next()) {
    if (!is_entry_name(name)) continue;
    const auto metadata = folder.metadata(name);
    // A file that disappears between the listing and this lookup is skipped like any other
    // non-entry.
    if (!metadata || metadata->kind != client_core::files::EntryKind::Regular) continue;
    visit(name, metadata->stamp.size, metadata->stamp.modified);
  }
}

// The formats whose file bytes can be handed to the interface as they are. An empty result sends
// load_cached_image down its decode and PNG path.
std::optional<quirn::ImageFormat> drawable_format(imaging::ImageFormat format) {
  switch (format) {
    case imaging::ImageFormat::Png:
      return quirn::ImageFormat::Png;
    case imaging::ImageFormat::Jpeg:
      return quirn::ImageFormat::Jpeg;
    case imaging::ImageFormat::Gif:
      return quirn::ImageFormat::Gif;
    case imaging::ImageFormat::Webp:
      return quirn::ImageFormat::Webp;
    default:
      return std::nullopt;
  }
}

class FolderMediaCache final : public client_core::message_actions::MediaCache {
 public:
  FolderMediaCache(std::optional<std::filesystem::path> data_folder, std::function<MediaCacheQuota()> quota)
      : m_data_folder(std::move(data_folder)), m_quota(std::move(quota)) {}

  std::optional<std::string> read_cached_thumbnail(std::string_view scope, const protocol::Uuid& id,
                                                   std::string_view tag) override {
    // The qualification is needed: inside the class the bare name finds this member function,
    // which hides the free function of the same name.
    return downloads::read_cached_thumbnail(m_data_folder, scope, id, tag);
  }

  bool store_cached_thumbnail(std::string_view scope, const protocol::Uuid& id, std::string_view tag,
                              std::string_view bytes) override {
    // The quota function is asked at every store, so a changed setting counts from the next one.
    // An empty function gives no quota, and then nothing is trimmed.
    store_thumbnail(m_data_folder, scope, id, tag, bytes, m_quota ? m_quota() : MediaCacheQuota{});
    return true;
  }

 private:
  std::optional<std::filesystem::path> m_data_folder;
  std::function<MediaCacheQuota()> m_quota;
};

}  // namespace

std::optional<std::filesystem::path> media_cache_folder(const std::optional<std::filesystem::path>& data_folder) {
  // An empty path is refused too: joined with the folder name it would become a relative path and
  // put the cache in the working directory.
  if (!data_folder || data_folder->empty()) return std::nullopt;
  return *data_folder / "media-cache";
}

// Exactly 64 lowercase hexadecimal digits. Since the scope goes into a file name, this also rules
// out separators and dots; uppercase digits are refused as well.
bool is_media_cache_namespace(std::string_view scope) {
  return scope.size() == 64 &&
         std::ranges::all_of(scope, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One counter for the whole process, shared by every cache object and folder, so the sixteen
// stores between trims may come from different callers.
std::atomic<std::uint64_t>& media_cache_trim_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

std::optional<std::string> read_cached_thumbnail(const std::optional<std::filesystem::path>& data_folder,
                                                 std::string_view scope, const protocol::Uuid& id,
                                                 std::string_view key) {
  const auto path = entry_path(data_folder, scope, id, key, MediaCacheEntry::Thumbnail);
  if (!path) return std::nullopt;
  const auto size = regular_size(*path);
  // The size comes from metadata, so an empty or oversized entry is a miss without being opened.
  if (!size || *size == 0 || *size > k_cached_thumbnail_limit) {
    return std::nullopt;
  }
  auto bytes = read_file(*path, k_cached_thumbnail_limit);
  if (!bytes) return std::nullopt;
  // An entry with the wrong signature is deleted, so later reads miss at the metadata step until a
  // new store fills the place. A failed removal is ignored, as the result is a miss either way.
  if (!is_preview_content(*bytes)) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
    return std::nullopt;
  }
  // Trimming removes the oldest modification times first, so renewing the time on a hit makes it
  // drop the least recently used entries.
  touch_modified_time(*path);
  return bytes;
}

// Storing is best effort: every failure returns silently and leaves an existing entry as it was,
// because the entry path is touched only by the final rename.
void store_thumbnail(const std::optional<std::filesystem::path>& data_folder, std::string_view scope,
                     const protocol::Uuid& id, std::string_view key, std::string_view bytes, MediaCacheQuota quota) {
  const auto path = entry_path(data_folder, scope, id, key, MediaCacheEntry::Thumbnail);
  if (!path) return;
  if (bytes.size() < 3 || bytes.size() > k_cached_thumbnail_limit || !is_preview_content(bytes)) return;
  const std::filesystem::path folder = path->parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return;
  // The temporary file is created in the cache folder itself so that the rename stays on one
  // volume and replaces the entry in a single step.
  auto temporary = client_core::files::TempFile::create(folder);
  if (!temporary) return;
  {
    client_core::files::OpenFile file = temporary->take_file();
    // Closing is checked as well, since a write error may show up only then; a file that failed
    // here must not be published.
    if (file.write_all(bytes.data(), bytes.size()) || file.close()) return;
  }
  if (!publish(*temporary, *path)) return;
  count_store(folder, quota, bytes.size() >= k_cached_thumbnail_limit);
}

std::optional<CachedImage> read_cached_media(const std::optional<std::filesystem::path>& data_folder,
                                             std::string_view scope, const protocol::Uuid& id, std::string_view key,
                                             std::uint64_t expected_size) {
  const auto path = entry_path(data_folder, scope, id, key, MediaCacheEntry::Full);
  if (!path) return std::nullopt;
  const auto size = regular_size(*path);
  // Any size other than the expected one is a miss, which keeps a partial or different file from
  // being shown as this attachment.
  if (!size || *size != expected_size) {
    return std::nullopt;
  }
  touch_modified_time(*path);
  return load_cached_image(*path);
}

// Takes over the downloaded file and tries to return its image even when caching fails. The result
// is empty only if the image cannot be loaded from wherever the file ended up.
std::optional<CachedImage> store_downloaded_media(const std::optional<std::filesystem::path>& data_folder,
                                                  std::string_view scope, const protocol::Uuid& id,
                                                  std::string_view key, client_core::files::TempFile downloaded,
                                                  MediaCacheQuota quota) {
  // Loads the image straight from the download when it cannot be cached. Loading has to come
  // before the temporary is given up, because its path is read here.
  auto fall_back = [&]() {
    auto image = load_cached_image(downloaded.path());
    { [[maybe_unused]] auto dropped = std::move(downloaded); }
    return image;
  };
  const auto path = entry_path(data_folder, scope, id, key, MediaCacheEntry::Full);
  if (!path) return fall_back();
  const std::filesystem::path folder = path->parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fall_back();
  // Measured before publishing, since after a successful rename nothing is left at the temporary
  // path.
  const auto size = regular_size(downloaded.path());
  const bool large = size && *size > k_large_file;
  if (!publish(downloaded, *path)) {
    // Another volume: copy into a temporary file of the cache folder.
    auto copy = client_core::files::TempFile::create(folder);
    if (!copy) return fall_back();
    auto source = client_core::files::OpenFile::open_for_reading(downloaded.path());
    if (!source) return fall_back();
    {
      client_core::files::OpenFile target = copy->take_file();
      std::array<char, 65536> buffer{};
      for (;;) {
        const auto got = source->read_some(buffer.data(), buffer.size());
        // Copying only reads the download, so any failure here can still fall back to it.
        if (!got) return fall_back();
        if (*got == 0) break;
        if (target.write_all(buffer.data(), *got)) return fall_back();
      }
      if (target.close()) return fall_back();
    }
    if (!publish(*copy, *path)) return fall_back();
    { [[maybe_unused]] auto dropped = std::move(downloaded); }
  }
  count_store(folder, quota, large);
  return load_cached_image(*path);
}

// The checks run from cheap to costly: file size, format signature, image dimensions, and only
// then decoding. Failing any of them gives no image.
std::optional<CachedImage> load_cached_image(const std::filesystem::path& path) {
  const auto file_size = regular_size(path);
  if (!file_size || *file_size == 0 || *file_size > k_cached_image_limit) {
    return std::nullopt;
  }
  const auto text = read_file(path, k_cached_image_limit);
  if (!text) return std::nullopt;
  std::vector<std::uint8_t> bytes(text->begin(), text->end());
  const auto format = imaging::sniff_format(bytes);
  if (!format) return std::nullopt;
  const auto size = imaging::read_size(bytes);
  // Widened to 64 bits before multiplying so large dimensions cannot wrap. 8000 x 8000 is exactly
  // 64,000,000 and passes; 8001 x 8000 is refused.
  if (!size || std::uint64_t{size->first} * size->second > k_cache_max_pixels) return std::nullopt;
  if (const auto drawable = drawable_format(*format)) {
    return CachedImage{quirn::ImageSource::from_bytes(std::move(bytes), *drawable), size->first, size->second};
  }
  imaging::DecodeLimits limits;
  limits.max_decoded_bytes = k_reencode_decode_limit;
  // Only the first frame is used for the PNG below, so decoding more would be wasted memory.
  limits.max_frames = 1;
  const auto decoded = imaging::decode_image(bytes, *format, limits);
  if (!decoded || decoded->frames.empty()) return std::nullopt;
  auto png = imaging::encode_png(decoded->frames.front().bgra, decoded->width, decoded->height);
  // Re-encoding can make the data larger than the source file, so the limit is applied again to
  // the PNG.
  if (!png || png->size() > k_cached_image_limit) return std::nullopt;
  return CachedImage{quirn::ImageSource::from_bytes(std::move(*png), quirn::ImageFormat::Png), decoded->width,
                     decoded->height};
}

// A failure is ignored: the entry stays readable and merely keeps its older place in the trimming
// order.
void touch_modified_time(const std::filesystem::path& path) { (void)client_core::files::set_modified_now(path); }

// Counts entries by the same rule trimming uses. A missing or unopenable folder reports zero and
// is not created.
MediaCacheUsage media_cache_usage(const std::optional<std::filesystem::path>& data_folder) {
  const auto folder = media_cache_folder(data_folder);
  if (!folder) return {};
  const auto opened = client_core::files::OpenFolder::open(*folder);
  if (!opened) return {};
  MediaCacheUsage usage;
  for_each_entry(*opened, [&](const char*, std::uint64_t size, const client_core::files::EpochTime&) {
    ++usage.entries;
    usage.bytes = cache_saturating_add(usage.bytes, size);
  });
  return usage;
}

void trim_media_cache(const std::filesystem::path& folder, std::uint64_t quota) {
  const auto opened = client_core::files::OpenFolder::open(folder);
  if (!opened) return;
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  for_each_entry(*opened, [&](const char* name, std::uint64_t size, const client_core::files::EpochTime& modified) {
    entries.push_back({name, size, modified});
    total = cache_saturating_add(total, size);
  });
  // Nothing is removed while the total is within the quota, even if it is above the 85 percent
  // target used below.
  if (total <= quota) return;
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
    return a.modified.secs_since_epoch != b.modified.secs_since_epoch
               ? a.modified.secs_since_epoch < b.modified.secs_since_epoch
               : a.modified.nanos_since_epoch < b.modified.nanos_since_epoch;
  });
  // Trimming goes down to 85 percent of the quota, leaving room so the next stores do not exceed
  // it at once. With a quota of 1000 and a total of 1200, the oldest entries go until at most 850
  // remain. The product is capped so that a huge quota does not wrap into a tiny target.
  const std::uint64_t scaled =
      quota > std::numeric_limits<std::uint64_t>::max() / 85 ? std::numeric_limits<std::uint64_t>::max() : quota * 85;
  const std::uint64_t target = scaled / 100;
  for (const Entry& entry : entries) {
    if (total <= target) break;
    // The total drops only when the removal succeeded; after a failure the loop goes on to newer
    // entries to make up the space.
    if (!opened->remove_file(entry.name.c_str())) total = entry.size > total ? 0 : total - entry.size;
  }
}

// Without a data folder the returned cache still works: each read is a miss and each store writes
// nothing.
std::shared_ptr<client_core::message_actions::MediaCache> make_media_cache(
    std::optional<std::filesystem::path> data_folder, std::function<MediaCacheQuota()> quota) {
  return std::make_shared<FolderMediaCache>(std::move(data_folder), std::move(quota));
}

}  // namespace veska::desktop::chat_preview::media::downloads
