// The general page's storage numbers and its downloads limit:
//   BM_MediaCacheUsage/veska: `media_cache_usage` over a media cache of
//     10,000 entry files; BM_MediaCacheUsage/plain_walk: readdir and fstatat
//     of the same folder, the least any count can do. Target: veska's rate at
//     least 0.8× plain_walk's in one run.
//   BM_TrimDownloads: `trim_downloads_folder` of a folder of 10,000 recorded
//     files just over the 500 MB limit (listing and checking every record,
//     sorting them, verifying and deleting the 14 oldest); the deleted files
//     come back outside the timing. Sparse files, so the folder takes no
//     disk space. The records were written more than two seconds before, as
//     a user's are, so the process's record cache keeps them: the first
//     round reads every record, the later ones only the 14 written again.
//     Target: at most 100 ms.
//   BM_TrimDownloadsCold: the same trim with an empty record cache every
//     round, as the first trim after a start.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "veska/client_core/files/file_metadata.hpp"
#include "veska/desktop/chat_preview/media/downloads/download_index.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/media/downloads/media_cache.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veska::desktop::chat_preview::media::downloads;

constexpr int k_files = 10'000;

fs::path fresh_root(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data());
}

void write_bytes(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  const std::string bytes(size, 'x');
  out << bytes;
}

/// The media cache of `data`: 10,000 entries of 2 KiB.
void fill_cache(const fs::path& data) {
  const fs::path cache = data / "media-cache";
  fs::create_directories(cache);
  for (int i = 0; i < k_files; ++i) write_bytes(cache / ("thumb-" + std::to_string(i)), 2048);
}

void BM_MediaCacheUsage(benchmark::State& state, bool plain) {
  const fs::path root = fresh_root("veska-cache-bench");
  fill_cache(root);
  const std::optional<fs::path> data = root;
  const std::string folder = (root / "media-cache").string();
  std::uint64_t seen = 0;
  for (auto _ : state) {
    if (plain) {
      DIR* dir = ::opendir(folder.c_str());
      std::uint64_t bytes = 0;
      while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
          bytes += static_cast<std::uint64_t>(info.st_size);
        }
      }
      ::closedir(dir);
      benchmark::DoNotOptimize(bytes);
      seen = bytes;
    } else {
      const MediaCacheUsage usage = media_cache_usage(data);
      benchmark::DoNotOptimize(usage);
      seen = usage.bytes;
    }
  }
  if (seen != static_cast<std::uint64_t>(k_files) * 2048) state.SkipWithError("the walk missed files");
  state.SetItemsProcessed(state.iterations() * k_files);
  fs::remove_all(root);
}
BENCHMARK_CAPTURE(BM_MediaCacheUsage, veska, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MediaCacheUsage, plain_walk, true)->Unit(benchmark::kMillisecond);

/// A sparse file of `size` bytes (no disk space), recorded in `index` as the downloads handling records it.
void recorded_file(const fs::path& index, const fs::path& path, std::uint64_t size) {
  { std::ofstream(path, std::ios::binary); }
  fs::resize_file(path, size);
  const fs::path canonical = fs::canonical(path);
  const auto metadata = veska::client_core::files::metadata_of_path(canonical);
  auto file = open_regular_file(canonical);
  if (!metadata || !file) std::abort();
  const DownloadRecord record{metadata->stamp, *file_sha256(file->descriptor())};
  std::ofstream(index_record_path(index, canonical), std::ios::binary) << record.to_json();
}

void trim_downloads(benchmark::State& state, bool cold) {
  constexpr std::uint64_t k_size = 52'500;  // 10,000 of them: 525,000,000 bytes, just over the limit
  const fs::path root = fresh_root("veska-trim-bench");
  const char* old = std::getenv("LOCALAPPDATA");
  const std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
  const fs::path index = *download_index_dir();
  const fs::path folder = root / "downloads";
  fs::create_directories(index);
  fs::create_directories(folder);
  const auto name = [&](int i) { return folder / ("file-" + std::to_string(i) + ".bin"); };
  for (int i = 0; i < k_files; ++i) recorded_file(index, name(i), k_size);
  // Records changed within the last two seconds are never kept in memory.
  std::this_thread::sleep_for(std::chrono::milliseconds(2'100));
  const fs::path canonical = fs::canonical(folder);
  std::uint64_t deleted = 0;
  for (auto _ : state) {
    if (cold) {
      RecordCache empty;
      const std::lock_guard held(download_index_lock());
      deleted = trim_recorded_downloads(index, canonical, 524'288'000ULL, std::nullopt, empty);
    } else {
      deleted = trim_downloads_folder(folder, 524'288'000ULL);
    }
    state.PauseTiming();
    // The deleted files come back (as the newest) for the next round.
    for (int i = 0; i < k_files; ++i) {
      if (!fs::exists(name(i))) recorded_file(index, name(i), k_size);
    }
    state.ResumeTiming();
  }
  // 712,000 bytes over the limit: 14 files of 52,500.
  if (deleted != 14) state.SkipWithError(("the trim deleted " + std::to_string(deleted) + " files").c_str());
  if (saved) {
    ::setenv("LOCALAPPDATA", saved->c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
  fs::remove_all(root);
}
void BM_TrimDownloads(benchmark::State& state) { trim_downloads(state, false); }
void BM_TrimDownloadsCold(benchmark::State& state) { trim_downloads(state, true); }
BENCHMARK(BM_TrimDownloads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrimDownloadsCold)->Unit(benchmark::kMillisecond);

}  // namespace
