#pragma once

/// The download index: one small record file per file the client saved
/// into the downloads folder (its stamp and content hash), and the
/// in-memory index of one downloads folder built from the listing and those
/// records. Everything here blocks and runs on background threads.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "veska/client_core/files/file_metadata.hpp"
#include "veska/client_core/files/file_stamp.hpp"
#include "veska/client_core/files/open_folder.hpp"
#include "veska/client_core/files/temp_file.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"

namespace veska::desktop::chat_preview::media::downloads {

/// A record file's content: {"stamp":{…},"sha256":[32 numbers]}.
struct DownloadRecord {
  client_core::files::FileStamp stamp;
  Sha256 sha256{};

  static const protocol::json::RecordDesc& json_record();
  /// Reads the record (object in any key order or [stamp, sha256]); closes the file.
  [[nodiscard]] static std::expected<DownloadRecord, std::string> read_from_file(client_core::files::OpenFile file);
  /// The record's text, without whitespace.
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const DownloadRecord&, const DownloadRecord&) = default;
};

/// "<64 hex digits>.json" and its terminating zero: a record file's name.
using RecordName = std::array<char, 64 + 5 + 1>;

/// The records last read, in memory, each with the version of its record
/// file (size, times, device, inode, change time), so a walk over thousands
/// of recorded downloads reads only the records whose file changed. Bounded
/// in count and bytes; shared by the threads that walk.
class RecordCache {
 public:
  struct Limits {
    std::size_t entries = 50'000;
    std::size_t bytes = std::size_t{16} << 20;
    /// A record file changed less than this before a walk began is not
    /// kept: a rewrite within the file system's time granularity could
    /// leave the very same version.
    std::chrono::nanoseconds settle = std::chrono::seconds(2);
  };
  /// A record file's version: what must match for its kept record to stand.
  struct Version {
    client_core::files::FileStamp stamp;
    client_core::files::FileIdentity identity;
    friend bool operator==(const Version&, const Version&) = default;
  };
  struct Entry {
    RecordName name{};
    Version version;
    DownloadRecord record;
  };
  struct Stats {
    std::size_t entries = 0;
    std::size_t bytes = 0;
    /// Records read from their files rather than taken from memory.
    std::uint64_t reads = 0;
  };

  RecordCache() : RecordCache(Limits{}) {}
  explicit RecordCache(Limits limits) : m_limits(limits) {}

  /// Starts a walk: the walk's number, and the time against which its
  /// records' change times are judged settled.
  struct Walk {
    std::uint64_t number = 0;
    std::chrono::system_clock::time_point began;
  };
  [[nodiscard]] Walk begin_walk();
  /// The entry kept for the file whose path is `path_text`, marked as seen by the walk.
  [[nodiscard]] std::optional<Entry> find(std::string_view path_text, const Walk& walk);
  /// Keeps the record just read, when its file had settled and the bounds
  /// allow: when full, entries the walk has not seen make room first.
  void keep(std::string_view path_text, const Entry& entry, const Walk& walk);
  void forget(std::string_view path_text);
  [[nodiscard]] Stats stats() const;

 private:
  struct Kept {
    Entry entry;
    std::uint64_t seen = 0;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  static std::size_t cost_of(const std::string& key);

  const Limits m_limits;
  mutable std::mutex m_lock;
  std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> m_kept;
  std::size_t m_bytes = 0;
  std::uint64_t m_walks = 0;
  std::uint64_t m_swept_walk = 0;
  std::uint64_t m_reads = 0;
};

/// The process-wide cache of the download index's records.
[[nodiscard]] RecordCache& recorded_downloads_cache();

/// `index_dir` joined with the lowercase hex SHA-256 of `file`'s bytes and ".json".
[[nodiscard]] std::filesystem::path index_record_path(const std::filesystem::path& index_dir,
                                                      const std::filesystem::path& file);

/// A saved file whose record is valid.
struct RecordedDownload {
  std::filesystem::path path;
  std::filesystem::path record_path;
  Sha256 sha256{};
  client_core::files::FileStamp stamp;
};

/// The recorded downloads of `folder` (not recursive), in listing order.
[[nodiscard]] std::vector<RecordedDownload> list_recorded_downloads(
    const std::filesystem::path& index_dir, const std::filesystem::path& folder,
    RecordCache& cache = recorded_downloads_cache());

/// Orders the paths of one folder as their names compare byte for byte: the
/// folder part is shared and a name holds no "/", so comparing the whole
/// texts gives the component order without parsing components.
/// Transparent: a path text can be looked up without making a path.
struct SameFolderPathLess {
  using is_transparent = void;
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return a.native() < b.native();
  }
  /// A path text in the system's own form (UTF-16 on Windows).
  using NativeView = std::basic_string_view<std::filesystem::path::value_type>;
  bool operator()(const std::filesystem::path& a, NativeView b) const { return a.native() < b; }
  bool operator()(NativeView a, const std::filesystem::path& b) const { return a < b.native(); }
};

/// The in-memory index of one downloads folder.
class DownloadIndex {
 public:
  struct Entry {
    client_core::files::FileStamp stamp;
    /// Lowercase hex; none while unknown.
    std::optional<std::string> hash;
  };
  using Entries = std::map<std::filesystem::path, Entry, SameFolderPathLess>;

  // Move-only: the size table points into the map, whose nodes a move keeps.
  DownloadIndex() = default;
  DownloadIndex(DownloadIndex&&) noexcept = default;
  DownloadIndex& operator=(DownloadIndex&&) noexcept = default;
  DownloadIndex(const DownloadIndex&) = delete;
  DownloadIndex& operator=(const DownloadIndex&) = delete;
  ~DownloadIndex() = default;

  /// Rebuilds the map from the folder's current content, keeping the
  /// hashes of files whose stamp did not change.
  void refresh(const std::filesystem::path& folder);
  /// The canonical path of a file in the folder with the item's content;
  /// may hash (and remember) files the client could have named so.
  [[nodiscard]] std::optional<std::filesystem::path> find_saved_copy(const DownloadItem& item);
  [[nodiscard]] const Entries& entries() const { return m_entries; }

 private:
  Entries m_entries;
  /// The folder of the last refresh, open: its entries are looked up by name.
  std::optional<client_core::files::OpenFolder> m_folder;
  // A lookup looks only at the entries that can answer it, in key order:
  // those of the item's size and hash, and those of its size whose hash is
  // not known yet.
  /// Stamp size and lowercase hash (a view of the entry's own text, which
  /// lives as long as the map node) → the entries with that size and hash.
  struct HashKey {
    std::uint64_t size = 0;
    std::string_view hash;
    friend bool operator==(const HashKey&, const HashKey&) = default;
  };
  struct HashKeyHash {
    std::size_t operator()(const HashKey& key) const noexcept {
      return std::hash<std::string_view>{}(key.hash) ^ (std::hash<std::uint64_t>{}(key.size) * 0x9E3779B97F4A7C15ULL);
    }
  };
  std::unordered_map<HashKey, std::vector<Entries::iterator>, HashKeyHash> m_hashed;
  /// Size → the entries of that size without a known hash.
  std::unordered_map<std::uint64_t, std::vector<Entries::iterator>> m_unhashed;
};

/// Whether `file_name` is a name the client could have given an attachment
/// named `item_name`: the name itself or stem + " (" + 2…9999 + ")" + rest.
[[nodiscard]] bool is_numbered_variant(std::string_view item_name, std::string_view file_name);
/// The name's stem and the rest after it, as the saving names files.
struct NameParts {
  std::string stem;
  std::string rest;
};
[[nodiscard]] NameParts split_file_name(std::string_view name);

/// Opens a regular file for reading: never through a final link, never
/// blocking on a FIFO or device (anything but a regular file fails).
[[nodiscard]] std::expected<client_core::files::OpenFile, std::error_code> open_regular_file(
    const std::filesystem::path& path);

struct DownloadUsage {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const DownloadUsage&, const DownloadUsage&) = default;
};
/// The recorded downloads of `folder`: their number and total size.
[[nodiscard]] DownloadUsage download_index_usage(const std::filesystem::path& folder);

/// The one process-wide lock of placing, recording and trimming.
[[nodiscard]] std::mutex& download_index_lock();
/// Deletes the oldest verifiable recorded downloads of `folder` until the
/// total fits `limit` (none: all of them); the number deleted. Takes the lock.
std::uint64_t trim_downloads_folder(const std::filesystem::path& folder, std::optional<std::uint64_t> limit);
/// The trimming itself, with the lock held by the caller: `plan_trim`, then `carry_out_trim`.
std::uint64_t trim_recorded_downloads(const std::filesystem::path& index_dir,
                                      const std::filesystem::path& canonical_folder, std::optional<std::uint64_t> limit,
                                      const std::optional<std::filesystem::path>& protected_path,
                                      RecordCache& cache = recorded_downloads_cache());

/// A recorded download as a trim lists it: its name in the folder, no path.
struct ListedDownload {
  std::string name;
  Sha256 sha256{};
  client_core::files::FileStamp stamp;
};
/// What a trim found: the recorded downloads oldest first (none when the
/// total already fits) and their total.
struct TrimPlan {
  std::filesystem::path index_dir;
  std::filesystem::path canonical_folder;
  std::optional<std::uint64_t> limit;
  std::optional<std::filesystem::path> protected_path;
  std::vector<ListedDownload> oldest_first;
  std::uint64_t total = 0;
};
[[nodiscard]] TrimPlan plan_trim(const std::filesystem::path& index_dir, const std::filesystem::path& canonical_folder,
                                 std::optional<std::uint64_t> limit,
                                 const std::optional<std::filesystem::path>& protected_path, RecordCache& cache);
/// Deletes the plan's files, oldest first, until the total fits. A file goes
/// only while its record, read again from its file, is still the one
/// listed and the file's bytes still hash to it; the number deleted.
std::uint64_t carry_out_trim(const TrimPlan& plan, RecordCache& cache);

/// "0 Б", "512 Б", "1.5 КБ", "3.0 МБ", "2.00 ГБ" (1024-based, a decimal point).
[[nodiscard]] std::string format_byte_size(std::uint64_t bytes);

}  // namespace veska::desktop::chat_preview::media::downloads
