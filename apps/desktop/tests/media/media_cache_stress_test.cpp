// Eight threads store and read the same cache entries while another trims the
// folder: a read sees a whole entry of one writer or misses, and no
// temporary file is left behind.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../account_files_support.hpp"
#include "veska/desktop/chat_preview/media/downloads/media_cache.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview::media::downloads {
namespace {
namespace media_cache_stress_test {

namespace fs = std::filesystem;

// A preview of 4,000 bytes whose every byte after the signature is `fill`.
std::string preview_of(char fill) {
  std::string bytes(4000, fill);
  bytes[0] = '\xff';
  bytes[1] = '\xd8';
  bytes[2] = '\xff';
  return bytes;
}

TEST(MediaCacheStress, ReadersSeeWholeEntriesWhileStoresAndTrimsRun) {
  desktop::testing::TemporaryFolder data;
  const std::optional<fs::path> data_folder = data.path();
  const std::string scope(64, 'e');
  const protocol::Uuid id = *protocol::Uuid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");
  const veska::testing::BusyCores busy;
  std::atomic<bool> torn = false;
  std::atomic<int> hits = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string mine = preview_of(static_cast<char>('a' + t));
      for (int round = 0; round < 150; ++round) {
        const std::string key = std::to_string(round % 4);
        store_thumbnail(data_folder, scope, id, key, mine, 20'000);
        const auto read = read_cached_thumbnail(data_folder, scope, id, key);
        if (!read) continue;
        hits.fetch_add(1);
        // One writer's preview, whole.
        if (read->size() != 4000 || read->find_first_not_of((*read)[3], 3) != std::string::npos) torn = true;
      }
    });
  }
  threads.emplace_back([&] {
    const auto folder = *media_cache_folder(data_folder);
    for (int round = 0; round < 300; ++round) trim_media_cache(folder, 8'000);
  });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn.load());
  EXPECT_GT(hits.load(), 0);
  for (const auto& item : fs::directory_iterator(*media_cache_folder(data_folder))) {
    EXPECT_TRUE(item.path().filename().string().starts_with("thumb-")) << item.path();
  }
}

}  // namespace media_cache_stress_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::downloads
