// The download index: record files beside the storage settings, one per
// saved file, and the in-memory index of a downloads folder. Every failure
// here is an absence of knowledge, never an error shown to the user.

#include "veska/desktop/chat_preview/media/downloads/download_index.hpp"
#include "veska/desktop/chat_preview/media/downloads/device_names.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <iterator>

#include "veska/base/text.hpp"
#include "veska/client_core/files/file_io.hpp"
#include "veska/client_core/files/file_metadata.hpp"
#include "veska/client_core/files/open_folder.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::desktop::chat_preview::media::downloads {
namespace fs = std::filesystem;
namespace json = protocol::json;
namespace files = client_core::files;
namespace {

/// Record files are about 200 bytes; a larger one is not a record.
constexpr std::size_t k_max_record_bytes = 4096;
constexpr std::string_view k_hex_digits = "0123456789abcdef";

std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    out.push_back(k_hex_digits[byte >> 4]);
    out.push_back(k_hex_digits[byte & 0x0F]);
  }
  return out;
}

/// The name of the record of the file whose path is `path_text`.
RecordName record_name_of(std::string_view path_text) {
  const Sha256 digest = sha256_of_bytes(path_text);
  RecordName name{};
  std::size_t at = 0;
  for (const std::uint8_t byte : digest) {
    name[at++] = k_hex_digits[byte >> 4];
    name[at++] = k_hex_digits[byte & 0x0F];
  }
  for (const char c : std::string_view(".json")) name[at++] = c;
  return name;
}

// A path's UTF-8 text, as the records name the files they describe, and the
// path of such a text (the system's own form on Windows is UTF-16).
std::string text_of(const fs::path& path) { return utf8_of_native(path.native()); }
fs::path path_of(std::string_view text) { return path_of_utf8(text); }

// An entry's key as the index's map compares it: the text itself where a
// path is its bytes; on Windows the UTF-16 path (the text alone would be
// taken as the narrow code page's, which may not even hold its characters).
#if defined(_WIN32)
fs::path entry_key(std::string_view text) { return path_of(text); }
#else
std::string_view entry_key(std::string_view text) { return text; }
#endif

/// "<folder>/<name>" (the system's separator) for the entries of one
/// folder, built in one buffer.
class EntryPathText {
 public:
  explicit EntryPathText(const fs::path& folder) : m_text(text_of(folder)) {
    constexpr char k_separator = static_cast<char>(fs::path::preferred_separator);
    if (!m_text.ends_with(k_separator)) m_text.push_back(k_separator);
    m_folder_length = m_text.size();
  }
  /// Valid until the next call.
  std::string_view of(std::string_view name) {
    m_text.resize(m_folder_length);
    m_text.append(name);
    return m_text;
  }

 private:
  std::string m_text;
  std::size_t m_folder_length = 0;
};

/// The record files of one index folder, opened once and read by the path
/// of the file they describe; one walk of the cache.
class RecordStore {
 public:
  RecordStore(const std::optional<fs::path>& index_dir, RecordCache& cache)
      : m_cache(cache), m_walk(cache.begin_walk()) {
    if (index_dir) {
      if (auto opened = files::OpenFolder::open(*index_dir)) m_folder.emplace(std::move(*opened));
    }
  }
  /// The record of the file at `path_text`: the kept one while its record
  /// file is the same version, else read (and kept).
  [[nodiscard]] std::optional<DownloadRecord> find(std::string_view path_text) {
    if (!m_folder) return std::nullopt;
    const std::optional<RecordCache::Entry> kept = m_cache.find(path_text, m_walk);
    if (kept) {
      // One look at the record file tells whether the kept record stands.
      const auto metadata = m_folder->metadata(kept->name.data());
      if (!metadata || metadata->kind != files::EntryKind::Regular) {
        m_cache.forget(path_text);
        return std::nullopt;
      }
      if (metadata->identity && RecordCache::Version{metadata->stamp, *metadata->identity} == kept->version) {
        return kept->record;
      }
    }
    RecordCache::Entry entry;
    entry.name = kept ? kept->name : record_name_of(path_text);
    // The version is the opened file's, taken before its bytes are read: a
    // rewrite during the read gives the next look another version.
    auto opened = m_folder->open_regular_file_with_metadata(entry.name.data());
    if (!opened) {
      if (kept) m_cache.forget(path_text);
      return std::nullopt;
    }
    const files::FileMetadata metadata = opened->metadata;
    auto record = DownloadRecord::read_from_file(std::move(opened->file));
    if (!record || !metadata.identity) {
      if (kept) m_cache.forget(path_text);
      if (!record) return std::nullopt;
      return *record;
    }
    entry.version = {metadata.stamp, *metadata.identity};
    entry.record = *record;
    m_cache.keep(path_text, entry, m_walk);
    return *record;
  }
  /// The record of the file at `path_text` as its record file holds it now, past the cache.
  [[nodiscard]] std::optional<DownloadRecord> read_again(std::string_view path_text) const {
    if (!m_folder) return std::nullopt;
    return read(record_name_of(path_text));
  }
  void forget(std::string_view path_text) { m_cache.forget(path_text); }

 private:
  [[nodiscard]] std::optional<DownloadRecord> read(const RecordName& name) const {
    auto file = m_folder->open_regular_file(name.data());
    if (!file) return std::nullopt;
    auto record = DownloadRecord::read_from_file(std::move(*file));
    if (!record) return std::nullopt;
    return *record;
  }

  std::optional<files::OpenFolder> m_folder;
  RecordCache& m_cache;
  RecordCache::Walk m_walk;
};

}  // namespace

std::expected<files::OpenFile, std::error_code> open_regular_file(const fs::path& path) {
  return files::open_regular_file(path);
}

namespace {

/// The entry's metadata when it is a regular file.
std::optional<files::FileStamp> regular_stamp(const fs::path& path) {
  auto metadata = files::metadata_of_path(path);
  if (!metadata || metadata->kind != files::EntryKind::Regular) return std::nullopt;
  return metadata->stamp;
}

/// The same for the entry `name` of an open folder.
std::optional<files::FileStamp> regular_stamp_in(const files::OpenFolder& folder, const char* name) {
  auto metadata = folder.metadata(name);
  if (!metadata || metadata->kind != files::EntryKind::Regular) return std::nullopt;
  return metadata->stamp;
}

/// The SHA-256 of the file at `path`, when it is (and stays) the regular file of `stamp`.
std::optional<Sha256> verified_hash(const fs::path& path, const files::FileStamp& stamp) {
  auto file = open_regular_file(path);
  if (!file) return std::nullopt;
  auto digest = file_sha256(file->descriptor());
  (void)file->close();
  if (!digest) return std::nullopt;
  const auto now = regular_stamp(path);
  if (!now || *now != stamp) return std::nullopt;
  return *digest;
}

/// A number 2…9999 as an unsigned 16-bit parse accepts it: an optional "+", digits.
bool is_copy_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint16_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc{} && end == text.data() + text.size() && number >= 2 && number <= 9999;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool earlier(const files::EpochTime& a, const files::EpochTime& b) {
  return a.secs_since_epoch != b.secs_since_epoch ? a.secs_since_epoch < b.secs_since_epoch
                                                  : a.nanos_since_epoch < b.nanos_since_epoch;
}

}  // namespace

const json::RecordDesc& DownloadRecord::json_record() {
  static const json::RecordDesc desc("DownloadRecord", {
      json::required("stamp", &DownloadRecord::stamp),
      json::required("sha256", &DownloadRecord::sha256),
  });
  return desc;
}

std::expected<DownloadRecord, std::string> DownloadRecord::read_from_file(files::OpenFile file) {
  // One byte past the limit tells a record from a larger file.
  std::array<char, k_max_record_bytes + 1> text;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled by the reads
  std::size_t length = 0;
  while (true) {
    auto read = file.read_some(text.data() + length, text.size() - length);
    if (!read) return std::unexpected(read.error().message());
    if (*read == 0) break;
    length += *read;
    if (length > k_max_record_bytes) return std::unexpected(std::string("record too large"));
  }
  (void)file.close();
  auto record = json::deserialize<DownloadRecord>(std::string_view(text.data(), length));
  if (!record) return std::unexpected(record.error().text());
  return *record;
}

std::string DownloadRecord::to_json() const { return json::serialize(*this); }

fs::path index_record_path(const fs::path& index_dir, const fs::path& file) {
  return index_dir / record_name_of(text_of(file)).data();
}

namespace {

/// Whether the file last changed at least `settle` before `time`; a change
/// time more than 146 years from 1970 (only a strange file system has one) never is.
bool settled_before(const files::FileIdentity& identity, std::chrono::system_clock::time_point time,
                    std::chrono::nanoseconds settle) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t k_range_secs = std::numeric_limits<std::int64_t>::max() / 2'000'000'000;
  if (identity.changed_secs > k_range_secs || identity.changed_secs < -k_range_secs) return false;
  const nanoseconds changed = std::chrono::seconds(identity.changed_secs) + nanoseconds(identity.changed_nanos);
  const nanoseconds now = std::chrono::duration_cast<nanoseconds>(time.time_since_epoch());
  // Both lie within ±146 years of 1970 in nanoseconds, so the difference fits.
  return now - changed >= settle;
}

}  // namespace

std::size_t RecordCache::cost_of(const std::string& key) {
  // The key's text, the node with its entry, and a bucket's pointer.
  return key.capacity() + sizeof(std::pair<const std::string, Kept>) + 3 * sizeof(void*);
}

RecordCache::Walk RecordCache::begin_walk() {
  const std::lock_guard held(m_lock);
  return {++m_walks, std::chrono::system_clock::now()};
}

std::optional<RecordCache::Entry> RecordCache::find(std::string_view path_text, const Walk& walk) {
  const std::lock_guard held(m_lock);
  const auto at = m_kept.find(path_text);
  if (at == m_kept.end()) return std::nullopt;
  at->second.seen = std::max(at->second.seen, walk.number);
  return at->second.entry;
}

void RecordCache::keep(std::string_view path_text, const Entry& entry, const Walk& walk) {
  const bool settled = settled_before(entry.version.identity, walk.began, m_limits.settle);
  const std::lock_guard held(m_lock);
  ++m_reads;
  if (const auto at = m_kept.find(path_text); at != m_kept.end()) {
    if (settled) {
      at->second = {entry, std::max(at->second.seen, walk.number)};
    } else {
      m_bytes -= cost_of(at->first);
      m_kept.erase(at);
    }
    return;
  }
  if (!settled) return;
  std::string key(path_text);
  const std::size_t cost = cost_of(key);
  const auto fits = [&] { return m_kept.size() < m_limits.entries && m_bytes + cost <= m_limits.bytes; };
  if (!fits() && m_swept_walk != walk.number) {
    // Once a walk: what this walk has not seen (files gone, another
    // folder's records) makes room for what it sees.
    m_swept_walk = walk.number;
    std::erase_if(m_kept, [&](const auto& kept) {
      if (kept.second.seen >= walk.number) return false;
      m_bytes -= cost_of(kept.first);
      return true;
    });
  }
  if (!fits()) return;
  m_kept.emplace(std::move(key), Kept{entry, walk.number});
  m_bytes += cost;
}

void RecordCache::forget(std::string_view path_text) {
  const std::lock_guard held(m_lock);
  if (const auto at = m_kept.find(path_text); at != m_kept.end()) {
    m_bytes -= cost_of(at->first);
    m_kept.erase(at);
  }
}

RecordCache::Stats RecordCache::stats() const {
  const std::lock_guard held(m_lock);
  return {m_kept.size(), m_bytes, m_reads};
}

RecordCache& recorded_downloads_cache() {
  static RecordCache cache;
  return cache;
}

namespace {

/// The recorded downloads of `folder` in listing order, by name: the folder
/// and the index folder are opened once and each entry is looked up by its
/// name in both.
std::vector<ListedDownload> list_downloads_by_name(const fs::path& index_dir, const fs::path& folder,
                                                   RecordCache& cache) {
  std::vector<ListedDownload> out;
  const auto opened = files::OpenFolder::open(folder);
  if (!opened) return out;
  RecordStore records(index_dir, cache);
  EntryPathText path(folder);
  auto names = opened->names();
  while (const char* name = names.next()) {
    const auto metadata = opened->metadata(name);
    if (!metadata || metadata->kind != files::EntryKind::Regular) continue;
    const auto record = records.find(path.of(name));
    if (!record || record->stamp != metadata->stamp) continue;
    out.push_back({name, record->sha256, metadata->stamp});
  }
  return out;
}

}  // namespace

std::vector<RecordedDownload> list_recorded_downloads(const fs::path& index_dir, const fs::path& folder,
                                                      RecordCache& cache) {
  std::vector<RecordedDownload> out;
  for (ListedDownload& listed : list_downloads_by_name(index_dir, folder, cache)) {
    fs::path path = folder / path_of(listed.name);
    fs::path record_path = index_record_path(index_dir, path);
    out.push_back({std::move(path), std::move(record_path), listed.sha256, listed.stamp});
  }
  return out;
}

void DownloadIndex::refresh(const fs::path& folder) {
  Entries old = std::exchange(m_entries, {});
  m_hashed.clear();
  m_unhashed.clear();
  m_folder.reset();
  std::error_code error;
  const fs::path canonical = fs::canonical(folder, error);
  if (error) return;
  auto opened = files::OpenFolder::open(canonical);
  if (!opened) return;
  m_folder.emplace(std::move(*opened));
  // The listing reads on its own, so the folder kept for lookups by name
  // never shares a read position with it.
  auto listing = m_folder->names();
  RecordStore records(download_index_dir(), recorded_downloads_cache());
  // One buffer holds "<folder>/<name>" for every entry: an entry already
  // known is found by that text and its map node moves over as it is.
  EntryPathText path(canonical);
  while (const char* listed = listing.next()) {
    const std::string_view name = listed;
    const auto stamp = regular_stamp_in(*m_folder, listed);
    if (!stamp) continue;
    const std::string_view path_text = path.of(name);
    if (const auto known = old.find(entry_key(path_text)); known != old.end()) {
      auto node = old.extract(known);
      Entry& entry = node.mapped();
      if (entry.stamp != *stamp || !entry.hash) {
        entry.stamp = *stamp;
        entry.hash.reset();
        if (const auto record = records.find(path_text); record && record->stamp == *stamp) {
          entry.hash = hex_of(record->sha256);
        }
      }
      m_entries.insert(std::move(node));
      continue;
    }
    Entry entry{*stamp, std::nullopt};
    if (const auto record = records.find(path_text); record && record->stamp == *stamp) {
      entry.hash = hex_of(record->sha256);
    }
    m_entries.emplace(path_of(path_text), std::move(entry));
  }
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->second.hash) {
      m_hashed[HashKey{it->second.stamp.size, *it->second.hash}].push_back(it);
    } else {
      m_unhashed[it->second.stamp.size].push_back(it);
    }
  }
}

std::optional<fs::path> DownloadIndex::find_saved_copy(const DownloadItem& item) {
  std::string wanted = item.sha256;
  for (char& c : wanted) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  const auto path_less = [](const Entries::iterator& a, const Entries::iterator& b) {
    return a->first.native() < b->first.native();
  };
  const auto hashed = m_hashed.find(HashKey{item.size, wanted});
  const auto unhashed = m_unhashed.find(item.size);
  const bool any_known = hashed != m_hashed.end() && !hashed->second.empty();
  const bool any_unknown = unhashed != m_unhashed.end() && !unhashed->second.empty();
  // The entries of the item's size that can answer, merged in key order;
  // mostly only one of the two lists has any, and it is walked in place.
  std::vector<Entries::iterator> merged;
  std::span<const Entries::iterator> candidates;
  if (any_known && any_unknown) {
    merged.reserve(hashed->second.size() + unhashed->second.size());
    std::merge(hashed->second.begin(), hashed->second.end(), unhashed->second.begin(), unhashed->second.end(),
               std::back_inserter(merged), path_less);
    candidates = merged;
  } else if (any_known) {
    // Walked in place: every entry here has its hash, so the walk below
    // never moves an entry between the tables.
    candidates = hashed->second;
  } else if (any_unknown) {
    // Copied: hashing an entry moves it out of this list.
    merged = unhashed->second;
    candidates = merged;
  }
  for (const Entries::iterator& at : candidates) {
    const fs::path& path = at->first;
    Entry& entry = at->second;
    const std::string name = text_of(path.filename());
    if (!entry.hash) {
      const std::string_view file_name = name;
      if (!base::is_valid_utf8(file_name) || !is_numbered_variant(item.name, file_name)) continue;
      const auto digest = verified_hash(path, entry.stamp);
      if (!digest) continue;
      entry.hash = hex_of(*digest);
      // The entry moves to the hashed table, in key order, for later lookups.
      auto& sized = m_unhashed[entry.stamp.size];
      sized.erase(std::find(sized.begin(), sized.end(), at));
      auto& same = m_hashed[HashKey{entry.stamp.size, *entry.hash}];
      same.insert(std::lower_bound(same.begin(), same.end(), at, path_less), at);
    }
    if (*entry.hash != wanted) continue;
    if (!m_folder) continue;
    const auto now = regular_stamp_in(*m_folder, name.c_str());
    if (now && *now == entry.stamp) return path;
  }
  return std::nullopt;
}

bool is_windows_device_name(std::string_view name) {
  std::string_view device = name.substr(0, name.find('.'));
  while (!device.empty() && device.back() == ' ') device.remove_suffix(1);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto starts_as = [&](std::string_view word) {
    if (device.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (lower(device[i]) != word[i]) return false;
    }
    return true;
  };
  for (const std::string_view whole : {"con", "prn", "aux", "nul"}) {
    if (device.size() == whole.size() && starts_as(whole)) return true;
  }
  if (!starts_as("com") && !starts_as("lpt")) return false;
  const std::string_view digit = device.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // The superscripts one, two and three in UTF-8.
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

NameParts split_file_name(std::string_view name) {
  std::string_view stem = name;
  const auto dot = k_device_names_reserved && is_windows_device_name(name) ? name.find('.') : name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && name != "..") stem = name.substr(0, dot);
  if (stem.empty() || !base::is_valid_utf8(stem)) {
    constexpr std::string_view k_file = "file";
    return {std::string(k_file), name.starts_with(k_file) ? std::string(name.substr(k_file.size())) : std::string()};
  }
  return {std::string(stem), std::string(name.substr(stem.size()))};
}

bool is_numbered_variant(std::string_view item_name, std::string_view file_name) {
  if (file_name == item_name) return true;
  const NameParts parts = split_file_name(item_name);
  const std::string head = parts.stem + " (";
  const std::string tail = ")" + parts.rest;
  if (file_name.size() < head.size() + tail.size() || !file_name.starts_with(head) || !file_name.ends_with(tail)) {
    return false;
  }
  return is_copy_number(file_name.substr(head.size(), file_name.size() - head.size() - tail.size()));
}

DownloadUsage download_index_usage(const fs::path& folder) {
  const auto index_dir = download_index_dir();
  if (!index_dir) return {};
  std::error_code error;
  const fs::path canonical = fs::canonical(folder, error);
  if (error) return {};
  DownloadUsage usage;
  for (const RecordedDownload& recorded : list_recorded_downloads(*index_dir, canonical)) {
    ++usage.files;
    usage.bytes = saturating_add(usage.bytes, recorded.stamp.size);
  }
  return usage;
}

std::mutex& download_index_lock() {
  static std::mutex lock;
  return lock;
}

std::uint64_t trim_downloads_folder(const fs::path& folder, std::optional<std::uint64_t> limit) {
  std::lock_guard held(download_index_lock());
  const auto index_dir = download_index_dir();
  if (!index_dir) return 0;
  std::error_code error;
  const fs::path canonical = fs::canonical(folder, error);
  if (error || !is_allowed_downloads_dir(canonical)) return 0;
  return trim_recorded_downloads(*index_dir, canonical, limit, std::nullopt);
}

std::uint64_t trim_recorded_downloads(const fs::path& index_dir, const fs::path& canonical_folder,
                                      std::optional<std::uint64_t> limit,
                                      const std::optional<fs::path>& protected_path, RecordCache& cache) {
  return carry_out_trim(plan_trim(index_dir, canonical_folder, limit, protected_path, cache), cache);
}

TrimPlan plan_trim(const fs::path& index_dir, const fs::path& canonical_folder, std::optional<std::uint64_t> limit,
                   const std::optional<fs::path>& protected_path, RecordCache& cache) {
  TrimPlan plan{index_dir, canonical_folder, limit, protected_path, {}, 0};
  // Listed by name: the paths are made only for the files that may go.
  plan.oldest_first = list_downloads_by_name(index_dir, canonical_folder, cache);
  for (const ListedDownload& entry : plan.oldest_first) plan.total = saturating_add(plan.total, entry.stamp.size);
  if (limit && plan.total <= *limit) {
    plan.oldest_first.clear();
    return plan;
  }
  std::stable_sort(plan.oldest_first.begin(), plan.oldest_first.end(),
                   [](const ListedDownload& a, const ListedDownload& b) {
                     return earlier(a.stamp.modified, b.stamp.modified);
                   });
  return plan;
}

std::uint64_t carry_out_trim(const TrimPlan& plan, RecordCache& cache) {
  RecordStore records(plan.index_dir, cache);
  std::uint64_t total = plan.total;
  std::uint64_t deleted = 0;
  for (const ListedDownload& entry : plan.oldest_first) {
    if (plan.limit && total <= *plan.limit) break;
    const fs::path path = plan.canonical_folder / path_of(entry.name);
    if (plan.protected_path && *plan.protected_path == path) continue;
    // Only a file that still is what its record says goes, and only while
    // the record is still the one listed: the listing may have come from
    // memory, or the record may have been replaced since.
    const std::string path_text = text_of(path);
    const auto record = records.read_again(path_text);
    if (!record || *record != DownloadRecord{entry.stamp, entry.sha256}) {
      records.forget(path_text);
      continue;
    }
    const auto digest = verified_hash(path, entry.stamp);
    if (!digest || *digest != entry.sha256) continue;
    std::error_code error;
    if (!fs::remove(path, error) || error) continue;
    fs::remove(index_record_path(plan.index_dir, path), error);
    records.forget(path_text);
    ++deleted;
    total = total > entry.stamp.size ? total - entry.stamp.size : 0;
  }
  return deleted;
}

std::string format_byte_size(std::uint64_t bytes) {
  constexpr std::uint64_t k_kib = 1024;
  constexpr std::uint64_t k_mib = k_kib * 1024;
  constexpr std::uint64_t k_gib = k_mib * 1024;
  std::array<char, 64> text{};
  if (bytes < k_kib) {
    std::snprintf(text.data(), text.size(), "%llu Б", static_cast<unsigned long long>(bytes));
  } else if (bytes < k_mib) {
    std::snprintf(text.data(), text.size(), "%.1f КБ", static_cast<double>(bytes) / static_cast<double>(k_kib));
  } else if (bytes < k_gib) {
    std::snprintf(text.data(), text.size(), "%.1f МБ", static_cast<double>(bytes) / static_cast<double>(k_mib));
  } else {
    std::snprintf(text.data(), text.size(), "%.2f ГБ", static_cast<double>(bytes) / static_cast<double>(k_gib));
  }
  return text.data();
}

}  // namespace veska::desktop::chat_preview::media::downloads
