/*
 * Checks animated emoji from the server's manifest to the decoder. Manifest and file downloads run
 * against the loopback service, with size, format, checksum and time limits; the disk cache is
 * tested on a temporary folder with files of chosen size and age; and one test joins both by
 * loading a file twice and counting requests. Downloads and decodes draw on process-wide permits,
 * so the tests that count them expect every permit to be back at the end.
 */
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_fixture.hpp"
#include "support/records.hpp"
#include "veska/client_core/connection/animated_emoji.hpp"
#include "veska/client_core/message_actions/gif_media.hpp"

namespace veska::client_core {
namespace {

namespace fs = std::filesystem;
using test::LoopbackFixture;
using veska::testing::BodyFraming;
using test::Case;
using test::expand;
using test::outcome;

// Builds a file that passes the header check and no more: the body is filler and the length field
// stays the same for each size. The explicit 12 keeps the zero bytes, at which a plain C string
// would end. A size under 12 cuts the header itself.
std::string webp(std::size_t size) {
  std::string out("RIFF\x10\0\0\0WEBP", 12);
  out.resize(size, 'v');
  return out;
}

// `version` and `cell` are pasted in as bare JSON numbers, and `items` goes between the braces of
// the map, so an empty string gives an empty map.
std::string manifest_json(std::string_view version, std::string_view cell, std::string_view items) {
  return R"({"version":)" + std::string(version) + R"(,"pack_hash":"ab12","cell_px":)" + std::string(cell) +
         R"(,"items":{)" + std::string(items) + "}}";
}

// Both helpers set the route anew before the call, so one test can go through many answers on the
// same path.
struct Emoji : LoopbackFixture {
  std::expected<AnimatedEmojiManifest, ClientError> manifest(std::string body, int status = 200) {
    server->route("GET", "/api/v1/emoji/animated/manifest", {.status = status, .chunks = {std::move(body)}});
    return run(fetch_animated_emoji_manifest(api, connection()));
  }
  std::expected<std::string, ClientError> download(std::string key, std::optional<std::string> sha,
                                                   veska::testing::Response answer = {}) {
    server->route("GET", "/api/v1/emoji/animated/" + key, std::move(answer));
    return run(download_animated_emoji(api, connection(), key, std::move(sha)));
  }
};

TEST_F(Emoji, Manifest) {
  const std::string sha(64, 'a');
  const std::string item = R"("1f600":{"sha256":")" + sha + R"(","bytes":10})";
  const ClientError bad = ClientError::incompatible("Некорректный манифест анимированных эмодзи");
  // A 404 means that the server has no animated emoji: the result is an empty manifest, not an
  // error. A 500 below stays an error.
  EXPECT_EQ(manifest("", 404).value(), AnimatedEmojiManifest{});
  EXPECT_EQ(manifest(manifest_json("1", "64", item)).value().items.size(), 1U);
  // A cell of 16 passes while there are no items, but the same cell with an item is refused below.
  EXPECT_TRUE(manifest(manifest_json("1", "16", "")).has_value());
  EXPECT_EQ(manifest(manifest_json("2", "64", item)).error(), bad);
  EXPECT_EQ(manifest(manifest_json("1", "16", item)).error(), bad);
  // A size of zero is refused, and so is a checksum in upper case, even at the right length.
  EXPECT_EQ(manifest(manifest_json("1", "64", R"("1f600":{"sha256":")" + sha + R"(","bytes":0})")).error(), bad);
  EXPECT_EQ(manifest(manifest_json("1", "64", R"("1f600":{"sha256":")" + std::string(64, 'A') + R"(","bytes":1})")).error(), bad);
  // The manifest may also come as an array, with its fields read by position: version, pack hash,
  // cell size, items.
  EXPECT_EQ(manifest("[1,\"\",64,{}]").value().version, 1U);
  EXPECT_EQ(manifest("{}", 500).error(), ClientError::status(500));
}

TEST_F(Emoji, Download) {
  const std::string file = webp(100);
  const std::string sha = sha256_hex(file);
  const ClientError bad_key = ClientError::incompatible("Некорректный код анимированного эмодзи");
  const ClientError bad_format = ClientError::incompatible("Некорректный формат анимированного эмодзи");
  // Refused keys: upper-case hex, an empty part between two underscores, thirteen parts, and a
  // surrogate, which is not a character of its own.
  for (const std::string_view key : {"1F600", "1f600__1f601", "1_2_3_4_5_6_7_8_9_a_b_c_d", "d800"}) {
    EXPECT_EQ(run(download_animated_emoji(api, connection(), std::string(key), std::nullopt)).error(), bad_key);
  }
  EXPECT_EQ(download("1f600", sha, {.chunks = {file}}).value(), file);
  // Without a checksum the changed file is accepted, since only the format can be checked.
  EXPECT_EQ(download("1f600", std::nullopt, {.chunks = {file + "x"}}).value(), file + "x");
  std::string other = sha;
  // Changes one digit, so the checksum stays well formed and fails only in the comparison.
  other[5] = other[5] == 'a' ? 'b' : 'a';
  EXPECT_EQ(download("1f600", other, {.chunks = {file}}).error(),
            ClientError::incompatible("Контрольная сумма анимированного эмодзи не совпала"));
  const std::string gif = "GIF89a" + std::string(20, 'g');
  // The checksum matches here, which shows that the format is checked in its own right.
  EXPECT_EQ(download("1f600", sha256_hex(gif), {.chunks = {gif}}).error(), bad_format);
  // Eleven bytes end at "WEB", one short of the full header.
  EXPECT_EQ(download("1f600", std::nullopt, {.chunks = {webp(11)}}).error(), bad_format);
  EXPECT_EQ(download("1f600", std::nullopt, {.status = 404}).error(), ClientError::status(404));

  // The limit is inclusive: a file of exactly this size passes and one more byte fails. Both
  // framings are tried because Content-Length announces the size beforehand, while a chunked body
  // shows it only as the bytes arrive.
  const std::string max = webp(k_animated_emoji_max_bytes);
  EXPECT_EQ(download("1f600", std::nullopt, {.chunks = {max}}).value().size(), max.size());
  for (const auto framing : {BodyFraming::ContentLength, BodyFraming::Chunked}) {
    EXPECT_EQ(download("1f600", std::nullopt, {.chunks = {max, "x"}, .framing = framing}).error(),
              ClientError::response_too_large());
  }
}

TEST_F(Emoji, DownloadHasItsOwnTimeLimit) {
  server->route("GET", "/api/v1/emoji/animated/1f600", {.chunks = {webp(20)}, .stall = true});
  const Connection conn = connection();
  auto handle = rt.spawn(download_animated_emoji(api, conn, "1f600", std::nullopt));
  wait_for_hits("GET", "/api/v1/emoji/animated/1f600");
  // Past the ordinary request limit the download must still be running. The second step adds just
  // the difference, so the clock ends exactly at the download's own limit.
  clock->advance(k_api_request_timeout);
  EXPECT_FALSE(handle.is_finished());
  clock->advance(k_emoji_download_timeout - k_api_request_timeout);
  auto result = runtime::wait_blocking(handle).value();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().transport_error()->is_timeout());
  server->release_stalls();
}

TEST_F(Emoji, AtMostThreeDownloadsRunAndGifDecodesDoNotHoldThemUp) {
  // Three GIF decodes hold every decode permit meanwhile.
  std::vector<runtime::Semaphore::Permit> decodes;
  // Held until the test ends. If downloads shared these permits, the first three would never reach
  // the server.
  for (int i = 0; i < 3; ++i) decodes.push_back(message_actions::gif_decode_permits()->try_acquire().value());
  server->route("GET", "/api/v1/emoji/animated/1f600", {.chunks = {webp(20)}, .stall = true});
  server->route("GET", "/api/v1/emoji/animated/1f601", {.chunks = {webp(20)}});
  const Connection conn = connection();
  std::vector<runtime::JoinHandle<std::expected<std::string, ClientError>>> running;
  for (int i = 0; i < 3; ++i) running.push_back(rt.spawn(download_animated_emoji(api, conn, "1f600", std::nullopt)));
  // Once three requests have arrived, three permits are surely taken, and the fourth download has
  // to queue.
  wait_for_hits("GET", "/api/v1/emoji/animated/1f600", 3);
  auto fourth = rt.spawn(download_animated_emoji(api, conn, "1f601", std::nullopt));
  // Real time, not the test clock: a request that must not come cannot be waited for, so the
  // fourth download gets a moment in which it could wrongly start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server->hits("GET", "/api/v1/emoji/animated/1f601"), 0u);
  EXPECT_FALSE(fourth.is_finished());
  server->release_stalls();
  for (auto& handle : running) EXPECT_TRUE(runtime::wait_blocking(handle).value().has_value());
  EXPECT_EQ(runtime::wait_blocking(fourth).value().value().size(), 20u);
  EXPECT_EQ(animated_emoji_download_permits()->available_permits(), k_emoji_download_permits);
}

// Gives each test its own folder, named after the process and the test so that parallel runs do
// not meet. It is cleared before and after, and it does not exist until something is put there.
struct EmojiCache : ::testing::Test {
  EmojiCache() : folder(fs::temp_directory_path() / ("veska-emoji-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(folder);
  }
  ~EmojiCache() override { fs::remove_all(folder); }

  void put(const std::string& name, std::size_t size, int age_seconds) {
    fs::create_directories(folder);
    // The stream is a temporary and closes at the end of this statement. The time is set
    // afterwards, since a later write would replace it.
    std::ofstream(folder / name, std::ios::binary) << webp(size);
    fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  }

  fs::path folder;
};

TEST_F(EmojiCache, FileNames) {
  // The checksum part is put in lower case, stripped of dashes and cut to 16 characters. After
  // that "ab-cd" leaves four digits, which are too few, while "ab-cd-ef-01" leaves eight, which
  // are enough.
  EXPECT_EQ(animated_emoji_file_name("1f600", "ABCDEF0123456789ffff"), "emoji-1f600-abcdef0123456789.webp");
  EXPECT_EQ(animated_emoji_file_name("1f600", "0123456789abcdefXYZ"), "emoji-1f600-0123456789abcdef.webp");
  EXPECT_EQ(animated_emoji_file_name("1f600", "ab-cd"), std::nullopt);
  EXPECT_EQ(animated_emoji_file_name("1f600", "ab-cd-ef-01"), "emoji-1f600-abcdef01.webp");
  // The key is checked as well: upper case, a sign and a length of 65 give no name, so such a key
  // never becomes part of a path.
  EXPECT_EQ(animated_emoji_file_name("1F600", std::string(64, 'a')), std::nullopt);
  EXPECT_EQ(animated_emoji_file_name("+1f600", std::string(64, 'a')), std::nullopt);
  EXPECT_EQ(animated_emoji_file_name(std::string(65, '1'), std::string(64, 'a')), std::nullopt);
  EXPECT_EQ(animated_emoji_cache_folder("/data"), fs::path("/data/animated-emoji"));
}

TEST_F(EmojiCache, ReadAndStore) {
  const std::string sha(64, 'c');
  const fs::path file = folder / *animated_emoji_file_name("1f600", sha);
  std::atomic<std::uint64_t> stores = 0;
  // Neither of these two is written: the first lacks the header and the second is one byte over
  // the limit. They do not count as stores either, as the counter of 1 below shows.
  store_cached_animated_emoji(folder, "1f600", sha, "GIF89a-not-webp", stores);
  store_cached_animated_emoji(folder, "1f600", sha, webp(k_animated_emoji_max_bytes + 1), stores);
  EXPECT_FALSE(fs::exists(file));
  store_cached_animated_emoji(folder, "1f600", sha, webp(50), stores);
  EXPECT_EQ(read_cached_animated_emoji(folder, "1f600", sha), webp(50));
  EXPECT_EQ(stores.load(), 1U);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporary left

  // Wrong sizes are misses and stay; a wrong header is deleted.
  std::ofstream(file, std::ios::binary | std::ios::trunc);
  EXPECT_EQ(read_cached_animated_emoji(folder, "1f600", sha), std::nullopt);
  EXPECT_TRUE(fs::exists(file));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << webp(k_animated_emoji_max_bytes + 1);
  EXPECT_EQ(read_cached_animated_emoji(folder, "1f600", sha), std::nullopt);
  EXPECT_TRUE(fs::exists(file));
  // Long enough to be read, but the mark at offset 8 is WEBX.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "RIFF1234WEBX-body";
  EXPECT_EQ(read_cached_animated_emoji(folder, "1f600", sha), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(EmojiCache, PruneThresholds) {
  constexpr std::size_t mib = 1 << 20;
  // Exactly 64 MiB stays.
  for (int i = 0; i < 64; ++i) put("emoji-" + std::to_string(1000 + i) + "-00000000.webp", mib, 1000 - i);
  // These two are the oldest files and would bring the total to 68 MiB. They stay, and do not set
  // off a prune, because the cache counts only names of the form emoji-*.webp: 64 + 2 = 66
  // entries.
  put("notes.webp", 2 * mib, 5000);
  put("emoji-1f600.tmp", 2 * mib, 5000);
  prune_animated_emoji_cache(folder);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 66);
  // Six more MiB: the oldest go until less than 57,042,535 bytes remain (54 files of 1 MiB).
  for (int i = 0; i < 6; ++i) put("emoji-" + std::to_string(2000 + i) + "-00000000.webp", mib, 10);
  // 70 MiB is now over the limit. 55 files are 57,671,680 bytes, still too many, and 54 are
  // 56,623,104, so the 16 oldest go, numbers 1000 to 1015.
  prune_animated_emoji_cache(folder);
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("emoji-") && name.ends_with(".webp")) total += entry.file_size();
  }
  EXPECT_LT(total, k_emoji_cache_target);
  // Less than one file under the target, so pruning stopped as soon as it could.
  EXPECT_GE(total, k_emoji_cache_target - mib);
  EXPECT_FALSE(fs::exists(folder / "emoji-1000-00000000.webp"));  // the oldest
  EXPECT_TRUE(fs::exists(folder / "emoji-2005-00000000.webp"));
  EXPECT_TRUE(fs::exists(folder / "notes.webp"));
  EXPECT_TRUE(fs::exists(folder / "emoji-1f600.tmp"));
}

TEST_F(EmojiCache, EverySixteenthStorePrunes) {
  constexpr std::size_t mib = 1 << 20;
  // 70 MiB is over the limit from the start, so whether files vanish depends only on when a prune
  // runs.
  for (int i = 0; i < 70; ++i) put("emoji-" + std::to_string(1000 + i) + "-00000000.webp", mib, 1000 - i);
  std::atomic<std::uint64_t> stores = 0;
  const auto count = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator()); };
  for (int i = 0; i < 15; ++i) store_cached_animated_emoji(folder, "1f6" + std::to_string(10 + i), std::string(64, 'a'), webp(20), stores);
  // 70 + 15 = 85: no store so far has pruned. The sixteenth would make 86, and fewer remain.
  EXPECT_EQ(count(), 85);
  store_cached_animated_emoji(folder, "1f650", std::string(64, 'a'), webp(20), stores);
  EXPECT_LT(count(), 86);
}

TEST_F(Emoji, LoadTaskUsesTheCacheFirst) {
  const fs::path folder = fs::temp_directory_path() / ("veska-emoji-load-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const std::string file = webp(64);
  const Connection conn = connection();
  server->route("GET", "/api/v1/emoji/animated/1f601", {.status = 500});
  EXPECT_EQ(run(load_animated_emoji_file(rt, api, conn, folder, "1f601", sha256_hex(file))), std::nullopt);
  EXPECT_FALSE(fs::exists(folder));  // nothing stored after a failed download
  server->route("GET", "/api/v1/emoji/animated/1f600", {.chunks = {file}});
  EXPECT_EQ(run(load_animated_emoji_file(rt, api, conn, folder, "1f600", sha256_hex(file))), file);
  // Served from the folder: the request count stays at 1.
  EXPECT_EQ(run(load_animated_emoji_file(rt, api, conn, folder, "1f600", sha256_hex(file))), file);
  EXPECT_EQ(server->hits("GET", "/api/v1/emoji/animated/1f600"), 1U);
  fs::remove_all(folder);
}

TEST(EmojiDecodeLimit, ThreeAtATime) {
  // Eight blocking threads for five decodes, so the pool is not what limits them. With a single
  // worker, three at once also shows that decodes do not run on it.
  runtime::Runtime rt(runtime::RuntimeOptions{.name = "decode", .workers = 1, .blocking_threads = 8, .clock = {}});
  std::atomic<int> running = 0;
  std::atomic<int> peak = 0;
  std::atomic<bool> go = false;
  std::vector<runtime::JoinHandle<bool>> handles;
  for (int i = 0; i < 5; ++i) {
    handles.push_back(rt.spawn(run_animated_emoji_decode(rt, [&] {
      const int now = ++running;
      int seen = peak.load();
      // Raises the peak without losing a higher value from another thread: a failed exchange
      // reloads `seen`, and the loop ends once `now` is no longer above it.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      while (!go) std::this_thread::yield();
      --running;
    })));
  }
  while (running.load() < 3) std::this_thread::yield();
  EXPECT_EQ(animated_emoji_decode_limit()->available_permits(), 0U);
  go = true;
  for (auto& handle : handles) EXPECT_TRUE(runtime::wait_blocking(handle).value());
  EXPECT_EQ(peak.load(), 3);
  EXPECT_EQ(animated_emoji_decode_limit()->available_permits(), 3U);
}

TEST(ConnectionAnimatedEmoji, ReadsTheItemsMap) {
  // An item is read as an object or as an array of two, unknown fields are skipped, and the last
  // of two equal keys wins. `bytes` ends at 4294967295, and one more is an error. Columns count
  // from 1 and point at the last character read: in the second case column 17 is the closing quote
  // of "1024".
  const Case items[] = {
      {R"({"😀":{"sha256":"ab","bytes":1024,"x":1},"😀":["cd",4294967295]})", R"({"😀":{"sha256":"cd","bytes":4294967295}})"},
      {R"({"a":["cd","1024"]})", "error: invalid type: string, expected u32 at line 1 column 17"},
      {R"({"a":{"sha256":"cd","bytes":4294967296}})", "error: invalid value: integer, expected u32 at line 1 column 38"},
      {R"({"a":{"bytes":1}})", "error: missing field `sha256` at line 1 column 16"},
      {R"({"a":{}})", "error: missing field `sha256` at line 1 column 7"},
      {R"({"a":[]})", "error: invalid length 0, expected struct AnimatedEmojiItem with 2 elements at line 1 column 7"},
      {R"({"a":["x",1,2]})", "error: trailing characters at line 1 column 13"},
      {R"([])", "error: invalid type: sequence, expected a map at line 1 column 0"},
  };
  for (const auto& c : items) {
    EXPECT_EQ((outcome<std::map<std::string, AnimatedEmojiItem>>(c.input)), expand(c.expected)) << c.input;
  }
}

}  // namespace
}  // namespace veska::client_core
