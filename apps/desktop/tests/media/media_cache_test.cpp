/*
 * Runs the on-disk media cache against real files in a temporary data folder and checks the
 * results both through the cache's own reads and straight on the disk. Entries go in through
 * preview stores and finished downloads, come back through reads that check them first, and leave
 * through trims that go by last-write time. The tests therefore set file sizes and times by hand
 * before calling a trim. The count that decides when a store trims is shared by the whole process,
 * so tests that depend on it read its current value instead of assuming zero.
 */
#include "veska/desktop/chat_preview/media/downloads/media_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../account_files_support.hpp"
#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::media::downloads {
namespace {
namespace media_cache_test {

namespace fs = std::filesystem;
using client_core::message_actions::media_cache_file_name;
using client_core::message_actions::MediaCacheEntry;

// Sixty-four hex digits, a form the cache accepts as a namespace; "../x" below is one it turns
// away.
const std::string k_scope(64, 'c');
// The parse result is dereferenced while globals are initialised, so the literal must stay a
// well-formed UUID.
const protocol::Uuid k_id = *protocol::Uuid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");

// Only the three signature bytes are real, so the result passes a signature check but cannot be
// decoded. The size must be at least 3, because those bytes are written by index.
std::string jpeg_preview(std::size_t size) {
  std::string bytes(size, 'x');
  bytes[0] = '\xff';
  bytes[1] = '\xd8';
  bytes[2] = '\xff';
  return bytes;
}

// The stream is a temporary that closes at the end of the statement, so the file has its final
// size when this returns. An existing file is truncated first.
void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Sets a file's last-write time to `seconds` after the epoch.
void age(const fs::path& path, std::time_t seconds) {
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Growing the file by resizing gives it the wanted length without writing that many bytes; the
// content reads as zeros. It also touches the modification time, so a test that needs an old entry
// calls age() afterwards.
void sparse(const fs::path& path, std::uint64_t size) {
  write(path, "");
  fs::resize_file(path, size);
}

// One temporary data folder per instance. The folder must stay the first member, since the two
// paths after it are initialised from it. The cache folder itself is not created here: a test
// makes it, or a store does.
struct Cache {
  desktop::testing::TemporaryFolder data;
  fs::path folder = data.path() / "media-cache";
  std::optional<fs::path> data_folder = data.path();
  // Asks the production naming function for the path, so the tests follow a change of the file
  // name layout without edits.
  fs::path thumb(std::string_view key = "ab") const {
    return folder / media_cache_file_name(k_scope, k_id, key, MediaCacheEntry::Thumbnail);
  }
  fs::path full(std::string_view key = "ab") const {
    return folder / media_cache_file_name(k_scope, k_id, key, MediaCacheEntry::Full);
  }
  // A downloaded file in the cache folder, as the download makes it.
  client_core::files::TempFile downloaded(const std::vector<std::uint8_t>& bytes) const {
    // Does nothing when the folder is already there, so it can be called for each download of a
    // test.
    fs::create_directories(folder);
    auto file = client_core::files::TempFile::create(folder);
    const auto open = file->take_file();
    // A true result would mean a write error, hence the expectation of false.
    EXPECT_FALSE(open.write_all(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return std::move(*file);
  }
};

// Encodes an opaque white picture from four bytes per pixel. Widening the width first keeps the
// product in size_t. Encoding has to succeed, as the result is dereferenced unchecked.
std::vector<std::uint8_t> png(std::uint32_t width, std::uint32_t height) {
  return *imaging::encode_png(std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255), width, height);
}

// The size limit is inclusive: 524,288 bytes are stored and 524,289 are not. What counts as a
// picture is decided from the leading bytes alone, so a bare three-byte JPEG signature is
// accepted, while PNG is refused as a preview.
TEST(MediaCache, PreviewsAreStoredOnlyWhenTheyArePictures) {
  struct Case {
    const char* name;
    std::string bytes;
    bool stored;
  };
  // The WebP bytes need the explicit length of 16, since a string built from a plain literal would
  // end at the first zero byte.
  const Case cases[] = {
      {"largest preview", jpeg_preview(524'288), true},
      {"one byte over", jpeg_preview(524'289), false},
      {"two bytes", "\xff\xd8", false},
      {"three bytes of JPEG signature", "\xff\xd8\xff", true},
      {"WebP", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), true},
      {"short RIFF", "RIFF\0\0\0\0WEB", false},
      {"PNG", "\x89PNG\r\n\x1a\n....", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache per case, so that an entry stored by one case cannot satisfy the next.
    Cache cache;
    store_thumbnail(cache.data_folder, k_scope, k_id, "AB-12:cd", c.bytes, std::nullopt);
    // The key is normalised before it becomes a file name: "AB-12:cd" lands under "ab12cd", with
    // letters lowered and punctuation dropped.
    EXPECT_EQ(fs::exists(cache.thumb("ab12cd")), c.stored);
    EXPECT_EQ(read_cached_thumbnail(cache.data_folder, k_scope, k_id, "AB-12:cd"),
              c.stored ? std::optional(c.bytes) : std::nullopt);
  }
}

TEST(MediaCache, ReadsMissWithoutChangingWhatIsNotAnEntry) {
  Cache cache;
  EXPECT_EQ(read_cached_thumbnail(cache.data_folder, k_scope, k_id, "ab"), std::nullopt);
  EXPECT_FALSE(fs::exists(cache.folder)) << "a read never creates the folder";
  fs::create_directories(cache.folder);

  // A preview holding PNG bytes is deleted at its first read.
  write(cache.thumb(), "\x89PNG\r\n\x1a\n");
  // The miss also removes the file, which the next check confirms.
  EXPECT_EQ(read_cached_thumbnail(cache.data_folder, k_scope, k_id, "ab"), std::nullopt);
  EXPECT_FALSE(fs::exists(cache.thumb()));
  // An empty one and a link stay.
  write(cache.thumb("01"), "");
  EXPECT_EQ(read_cached_thumbnail(cache.data_folder, k_scope, k_id, "01"), std::nullopt);
  EXPECT_TRUE(fs::exists(cache.thumb("01")));
  // The link's target holds an acceptable preview, so the miss below can only come from the entry
  // being a link.
  write(cache.data.path() / "outside.jpg", jpeg_preview(10));
  fs::create_symlink(cache.data.path() / "outside.jpg", cache.thumb("02"));
  EXPECT_EQ(read_cached_thumbnail(cache.data_folder, k_scope, k_id, "02"), std::nullopt);
  // is_symlink looks at the link itself, whereas exists would follow it and report on the target.
  EXPECT_TRUE(fs::is_symlink(cache.thumb("02")));

  // A whole file of another size than expected misses and stays.
  write_bytes(cache.full(), png(3, 2));
  const auto size = fs::file_size(cache.full());
  // The caller states the size it expects, and one byte of difference is a miss that leaves the
  // entry in place.
  EXPECT_FALSE(read_cached_media(cache.data_folder, k_scope, k_id, "ab", size + 1).has_value());
  EXPECT_TRUE(fs::exists(cache.full()));
  // The exact size hits and refreshes the entry's time.
  age(cache.full(), 1000);
  const auto hit = read_cached_media(cache.data_folder, k_scope, k_id, "ab", size);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->image.format(), quirn::ImageFormat::Png);
  EXPECT_EQ(hit->width, 3u);
  // stat gives seconds since the Unix epoch, the same scale age() writes, so the two values can be
  // compared directly.
  struct stat info {};
  ASSERT_EQ(::stat(cache.full().c_str(), &info), 0);
  EXPECT_GT(info.st_mtim.tv_sec, 1000) << "a hit refreshes the entry's time";

  // A namespace that is not an account key never reaches the disk.
  store_thumbnail(cache.data_folder, "../x", k_id, "ab", jpeg_preview(10), std::nullopt);
  EXPECT_FALSE(read_cached_media(cache.data_folder, "../x", k_id, "ab", size).has_value());
  // Joined to the cache folder, "../x" would lead to this path beside it, so its absence shows
  // that nothing was written there.
  EXPECT_FALSE(fs::exists(cache.data.path() / "x"));
  EXPECT_FALSE(read_cached_thumbnail(std::nullopt, k_scope, k_id, "ab").has_value());
}

// Trimming starts only when the total exceeds the quota; a total equal to it deletes nothing.
// Deletion goes by last-write time, oldest first, and ends as soon as enough is gone.
TEST(MediaCache, TrimsDeleteTheOldestDownToTheTarget) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::time_t>> entries;  // size, time
    std::uint64_t quota;
    std::vector<bool> kept;
  };
  // Worked example for "newest kept": 900 bytes against 500. Dropping the entry of time 100 leaves
  // 600, still too much, so time 200 goes as well and 300 bytes remain. With a quota of 800 the
  // first deletion already suffices.
  const Case cases[] = {
      {"older one goes", {{600'000, 100}, {500'000, 200}}, 1'000'000, {false, true}},
      {"within the quota", {{600'000, 100}, {500'000, 200}}, 1'100'000, {true, true}},
      {"equal to the quota", {{600'000, 100}, {400'000, 200}}, 1'000'000, {true, true}},
      {"quota zero", {{10, 300}, {20, 100}}, 0, {false, false}},
      {"newest kept", {{300, 300}, {300, 100}, {300, 200}}, 500, {true, false, false}},
      {"stops at the target", {{300, 300}, {300, 100}, {300, 200}}, 800, {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cache cache;
    fs::create_directories(cache.folder);
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      // The index serves as the key, and several cases list times out of order, so a deletion
      // order taken from names or table position would fail.
      const fs::path path = cache.full(std::to_string(i));
      // The size has to be set before the time, because resizing would replace the time just set.
      sparse(path, c.entries[i].first);
      age(path, c.entries[i].second);
    }
    trim_media_cache(cache.folder, c.quota);
    for (std::size_t i = 0; i < c.entries.size(); ++i)
      EXPECT_EQ(fs::exists(cache.full(std::to_string(i))), c.kept[i]) << i;
  }

  // Entries of one time: as many go as the target needs.
  Cache cache;
  fs::create_directories(cache.folder);
  for (int i = 0; i < 4; ++i) {
    sparse(cache.full(std::to_string(i)), 100);
    age(cache.full(std::to_string(i)), 500);
  }
  trim_media_cache(cache.folder, 399);
  // Four entries of 100 bytes exceed 399 by one byte, so exactly one goes. Which one is left open,
  // so only the count and the total are checked.
  EXPECT_EQ(media_cache_usage(cache.data_folder), (MediaCacheUsage{3, 300}));
}

TEST(MediaCache, UsageCountsOnlyEntriesAndStoresWithoutQuotaNeverTrim) {
  Cache cache;
  // The cache folder does not exist yet; that counts as empty, just as having no data folder does.
  EXPECT_EQ(media_cache_usage(cache.data_folder), (MediaCacheUsage{}));
  EXPECT_EQ(media_cache_usage(std::nullopt), (MediaCacheUsage{}));
  // A hundred stores pass the every-sixteenth mark several times, yet without a quota all 100
  // entries of 100 bytes survive.
  for (int i = 0; i < 100; ++i) {
    store_thumbnail(cache.data_folder, k_scope, k_id, std::to_string(i), jpeg_preview(100), std::nullopt);
  }
  // The names of this directory and of the link below begin like entries, but neither is a regular
  // file, so they stay out of the count.
  fs::create_directory(cache.folder / "thumb-folder");
  write(cache.folder / "notes.txt", "notes");
  write(cache.folder / ".tmpAbC123", "left by a crash");
  fs::create_symlink(cache.folder / "notes.txt", cache.folder / "full-link");
  EXPECT_EQ(media_cache_usage(cache.data_folder), (MediaCacheUsage{100, 10'000}));
  // A quota of zero deletes every entry, but the directory and the files that are not entries must
  // survive.
  trim_media_cache(cache.folder, 0);
  EXPECT_EQ(media_cache_usage(cache.data_folder), (MediaCacheUsage{}));
  EXPECT_TRUE(fs::exists(cache.folder / "thumb-folder"));
  EXPECT_TRUE(fs::exists(cache.folder / "notes.txt"));
  EXPECT_TRUE(fs::exists(cache.folder / ".tmpAbC123"));
}

TEST(MediaCache, StoresTrimEverySixteenthTimeOrAfterALargeFile) {
  Cache cache;
  fs::create_directories(cache.folder);
  const fs::path old_entry = cache.full("0ld");
  sparse(old_entry, 2000);
  age(old_entry, 100);
  // Quota 1,000 bytes: only a trim removes the old entry. Small stores count
  // up to the 16th; the largest preview trims at once.
  int stores = 0;
  // Earlier tests may have left the counter at any value, so the number of stores needed varies
  // from 1 to 16. Starting at 5, for example, the eleventh store reaches 16 and trims.
  while (fs::exists(old_entry) && stores < 16) {
    store_thumbnail(cache.data_folder, k_scope, k_id, std::to_string(stores), jpeg_preview(10), 1000);
    ++stores;
    // Checked after each store: the old entry is there until the counter reaches a multiple of 16,
    // and gone exactly then.
    EXPECT_EQ(fs::exists(old_entry), media_cache_trim_counter().load() % 16 != 0);
  }
  EXPECT_FALSE(fs::exists(old_entry));

  sparse(old_entry, 2000);
  age(old_entry, 100);
  const std::uint64_t before = media_cache_trim_counter().load();
  // At 15 modulo 16 the next store would trim because of the count, hiding whether size alone does
  // it. A filler store uses up that turn; since it may delete the old entry, the entry is made
  // again below.
  if (before % 16 == 15) store_thumbnail(cache.data_folder, k_scope, k_id, "77", jpeg_preview(10), 1000);
  sparse(old_entry, 2000);
  age(old_entry, 100);
  // The store is over its quota with this one file of 524,288 bytes, and the old entry, having the
  // earlier time, is the first to go.
  store_thumbnail(cache.data_folder, k_scope, k_id, "88", jpeg_preview(524'288), 100'000);
  EXPECT_FALSE(fs::exists(old_entry));
}

TEST(MediaCache, DownloadedFilesBecomeEntriesOrAreShownOnce) {
  Cache cache;
  // A PNG is handed on as it is; a BMP is re-encoded as PNG.
  const auto picture = png(5, 4);
  const auto shown = store_downloaded_media(cache.data_folder, k_scope, k_id, "ab", cache.downloaded(picture), 1 << 30);
  ASSERT_TRUE(shown.has_value());
  // Byte equality shows that the PNG was not decoded and encoded again.
  EXPECT_EQ(*shown->image.bytes(), picture);
  EXPECT_EQ(shown->width, 5u);
  EXPECT_EQ(media_cache_usage(cache.data_folder), (MediaCacheUsage{1, picture.size()}));
  EXPECT_TRUE(read_cached_media(cache.data_folder, k_scope, k_id, "ab", picture.size()).has_value());

  const auto bmp = *imaging::encode_bmp24(std::vector<std::uint8_t>(6 * 4, 9), 3, 2);
  const auto converted = store_downloaded_media(cache.data_folder, k_scope, k_id, "cd", cache.downloaded(bmp), {});
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(converted->image.format(), quirn::ImageFormat::Png);
  // The format tag alone could be set without converting, so the bytes themselves are checked too.
  EXPECT_EQ(imaging::sniff_format(*converted->image.bytes()), imaging::ImageFormat::Png);

  // 30 MiB is stored but never shown.
  auto big = cache.downloaded({});
  fs::resize_file(big.path(), 30u << 20);
  EXPECT_FALSE(store_downloaded_media(cache.data_folder, k_scope, k_id, "ef", std::move(big), {}).has_value());
  // An empty result does not mean the store failed: the file is kept as an entry although there is
  // nothing to show.
  EXPECT_TRUE(fs::exists(cache.full("ef")));
  // The expected size matches here, so the miss comes from the file being unfit to show, not from
  // the size comparison.
  EXPECT_FALSE(read_cached_media(cache.data_folder, k_scope, k_id, "ef", 30u << 20).has_value());

  // Without a data folder the downloaded file is shown and deleted.
  auto loose = cache.downloaded(picture);
  // The path is copied first, because the file object is moved away in the next statement.
  const fs::path loose_path = loose.path();
  EXPECT_TRUE(store_downloaded_media(std::nullopt, k_scope, k_id, "ab", std::move(loose), {}).has_value());
  EXPECT_FALSE(fs::exists(loose_path));
  // No temporary name may be left over, whether a download became an entry or was only shown.
  for (const auto& item : fs::directory_iterator(cache.folder)) {
    EXPECT_FALSE(item.path().filename().string().starts_with(".tmp")) << item.path();
  }
}

TEST(MediaCache, PicturesAreBoundedBeforeDecoding) {
  desktop::testing::TemporaryFolder folder;
  // A BMP header announcing 10,000 × 7,000 pixels is refused from the header.
  auto header = *imaging::encode_bmp24(std::vector<std::uint8_t>(4, 0), 1, 1);
  const std::uint32_t width = 10'000, height = 7'000;
  // A BMP file keeps its width at byte 18 and its height at byte 22, four little-endian bytes
  // each. The pixel data stays that of a 1 × 1 picture, so only the header claims 70 million
  // pixels.
  std::memcpy(header.data() + 18, &width, 4);
  std::memcpy(header.data() + 22, &height, 4);
  write_bytes(folder.path() / "huge.bmp", header);
  write(folder.path() / "text", "not a picture");
  write(folder.path() / "empty", "");
  sparse(folder.path() / "big.png", 26'214'401);
  // "missing" is never created; an absent file gives no picture, like the unusable ones.
  for (const char* name : {"huge.bmp", "text", "empty", "big.png", "missing"}) {
    EXPECT_FALSE(load_cached_image(folder.path() / name).has_value()) << name;
  }
}

}  // namespace media_cache_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::downloads
