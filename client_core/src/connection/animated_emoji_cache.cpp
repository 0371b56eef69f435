// The disk cache of animated-emoji files and the load task around it.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "veska/client_core/connection/animated_emoji.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::client_core {

namespace fs = std::filesystem;

namespace {

// Checks the structure only: the lead byte gives the length and the following bytes must have the
// form 10xxxxxx. For E2 82 AC the lead gives 3 and both followers fit; E2 82 alone fails because
// the sequence runs past the end.
bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Expects exactly size bytes, as measured by the caller. A file that shrank since then fails the
// read, and one that grew fails the peek, so a file changing underneath counts as a miss.
std::optional<std::string> read_whole(const fs::path& path, std::uintmax_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  if (in.peek() != std::ifstream::traits_type::eof()) return std::nullopt;  // grew meanwhile
  return bytes;
}

}  // namespace

fs::path animated_emoji_cache_folder(const fs::path& data_dir) { return data_dir / "animated-emoji"; }

// Builds the name from the key and the first 16 hex digits of the digest, lowercased, with other
// characters skipped. A digest starting "ABCDEF0123456789FF" gives "abcdef0123456789". Fewer than
// 8 digits give no name, and then the cache neither reads nor stores. A new digest leads to a new
// name, so an updated emoji misses the old file.
std::optional<std::string> animated_emoji_file_name(std::string_view key, std::string_view sha256) {
  if (!protocol::is_valid_emoji_key(key)) return std::nullopt;
  std::string digits;
  for (const char c : sha256) {
    if (digits.size() == 16) break;
    if (c >= '0' && c <= '9') digits += c;
    else if (c >= 'a' && c <= 'f') digits += c;
    else if (c >= 'A' && c <= 'F') digits += static_cast<char>(c - 'A' + 'a');
  }
  if (digits.size() < 8) return std::nullopt;
  std::string name = "emoji-";
  name += key;
  name += '-';
  name += digits;
  name += ".webp";
  return name;
}

std::optional<std::string> read_cached_animated_emoji(const fs::path& folder, std::string_view key,
                                                      std::string_view sha256) {
  const auto name = animated_emoji_file_name(key, sha256);
  if (!name || folder.empty()) return std::nullopt;
  const fs::path path = folder / *name;
  std::error_code ec;
  // symlink_status does not follow links, so a link under the cache name is a miss rather than a
  // way to another file.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size == 0 || size > k_animated_emoji_max_bytes) return std::nullopt;
  auto bytes = read_whole(path, size);
  if (!bytes) return std::nullopt;
  if (!has_webp_signature(*bytes)) {
    // A file with the wrong signature is deleted so that the next download can replace it; a
    // failed removal is ignored.
    fs::remove(path, ec);
    return std::nullopt;
  }
  // The modification time is the file's age for pruning: a used file is young.
  fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
  return bytes;
}

std::atomic<std::uint64_t>& animated_emoji_store_counter() {
  static std::atomic<std::uint64_t> counter = 0;
  return counter;
}

// Storing is best effort: each failure returns silently and the caller keeps its bytes. The data
// goes to a temporary file first and takes its final name only once it is fully written.
void store_cached_animated_emoji(const fs::path& folder, std::string_view key, std::string_view sha256,
                                 std::string_view bytes, std::atomic<std::uint64_t>& stores) {
  if (bytes.size() > k_animated_emoji_max_bytes || !has_webp_signature(bytes)) return;
  const auto name = animated_emoji_file_name(key, sha256);
  if (!name || folder.empty()) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  static std::atomic<std::uint64_t> temp_serial = 0;
  // The thread hash and the serial keep parallel stores in this process from sharing a temporary
  // file. The file lies in the cache folder itself, so the rename stays on one file system, and
  // its name does not match what pruning looks for.
  const fs::path temp = folder / (".store-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) +
                                  "-" + std::to_string(++temp_serial) + ".part");
  {
    // The enclosing block closes the stream before the rename below.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return;
    }
  }
  // Readers open only the final name, so they do not meet a half-written file.
  fs::rename(temp, folder / *name, ec);
  if (ec) {
    fs::remove(temp, ec);
    return;
  }
  // Only completed stores count. With an interval of 10, the tenth, twentieth and so on would
  // prune, which spares the other stores a folder scan.
  if (++stores % k_emoji_cache_prune_every == 0) prune_animated_emoji_cache(folder);
}

// Does nothing until the total exceeds the limit, then deletes the oldest files until it falls
// below the target. With a limit of 100, a target of 80 and four files of 30, the total goes 120,
// 90, 60 and two files remain. The gap between the two values keeps the next few stores from
// pruning again.
void prune_animated_emoji_cache(const fs::path& folder) {
  struct Entry {
    fs::path path;
    std::uintmax_t size;
    fs::file_time_type written;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    // Foreign files in the folder are neither counted nor deleted.
    if (!is_valid_utf8(name) || name.size() < 6 || !name.starts_with("emoji-") || !name.ends_with(".webp")) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    entries.push_back(Entry{it->path(), size, written});
  }
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    // The sum stops at the largest value instead of wrapping to a small one, which would look like
    // a cache within its limit.
    total = entry.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                           : total + entry.size;
  }
  if (total <= k_emoji_cache_limit) return;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.written < b.written; });
  for (const auto& entry : entries) {
    if (total < k_emoji_cache_target) break;
    std::error_code remove_ec;
    // Only what was really removed is subtracted; if a file cannot be deleted, the loop goes on to
    // the next oldest.
    if (fs::remove(entry.path, remove_ec) && !remove_ec) total = entry.size > total ? 0 : total - entry.size;
  }
}

// Tries the disk, then the network, then stores what it downloaded. File work runs as blocking
// jobs off the task, and the jobs capture copies so that they do not depend on this coroutine's
// frame. A failed download gives an empty result without the reason.
runtime::Async<std::optional<std::string>> load_animated_emoji_file(runtime::Runtime& rt, ApiClient api,
                                                                     Connection connection, fs::path folder,
                                                                     std::string key, std::string sha256) {
  // g++12: a temporary of an awaited expression may be destroyed twice; jobs and handles are named locals.
  auto read_job = [folder, key, sha256] { return read_cached_animated_emoji(folder, key, sha256); };
  auto reading = rt.spawn_blocking(std::move(read_job));
  auto cached = co_await runtime::wait(reading);
  // Two levels: the outer one is empty if the job did not finish, the inner one if the cache had
  // no usable file. Both lead to the download.
  if (cached && *cached) co_return std::move(**cached);
  auto bytes = co_await download_animated_emoji(std::move(api), std::move(connection), key, sha256);
  if (!bytes) co_return std::nullopt;
  auto shared = std::make_shared<const std::string>(std::move(*bytes));
  auto store_job = [folder, key, sha256, shared] { store_cached_animated_emoji(folder, key, sha256, *shared); };
  auto storing = rt.spawn_blocking(std::move(store_job));
  (void)co_await runtime::wait(storing);
  // Copied, not moved, because the shared string is const. The result does not depend on whether
  // storing worked.
  co_return std::string(*shared);
}

const std::shared_ptr<runtime::Semaphore>& animated_emoji_decode_limit() {
  static const std::shared_ptr<runtime::Semaphore> limit = runtime::Semaphore::create(3);
  return limit;
}

// Runs decode as a blocking job, at most three at a time. True means that the job ran to its end,
// not that the image was good, since decode returns nothing.
runtime::Async<bool> run_animated_emoji_decode(runtime::Runtime& rt, std::move_only_function<void()> decode) {
  auto acquire = animated_emoji_decode_limit()->acquire();
  auto acquired = co_await runtime::wait(acquire);
  if (!acquired) co_return false;
  // The job owns the permit: it is given back when the job ends, also when
  // this task is dropped while the job runs.
  auto permit = std::make_shared<runtime::Semaphore::Permit>(std::move(*acquired));
  auto job = [permit, decode = std::move(decode)]() mutable {
    decode();
    // Released explicitly because the coroutine holds a second reference to the permit, so the end
    // of the job alone would not give it back at once.
    permit->release();
  };
  auto running = rt.spawn_blocking(std::move(job));
  auto done = co_await runtime::wait(running);
  co_return done.has_value();
}

}  // namespace veska::client_core
