/*
 * Checks how picked picture files are accepted or refused, how previews, backdrops and avatar
 * crops come out of them, and how a QR code is sized, placed and revealed. Sample pictures are
 * built in memory, and tests that need a path write them through Folder, which removes them when
 * the test ends. Refusals are compared with the exact message constants, so the reason counts as
 * well as the failure. Avatar crops run both as executor jobs, polled after the platform has gone
 * idle, and as direct calls from several threads sharing one constant bitmap.
 */
#include "veska/desktop/chat_preview/profiles/pictures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../../../imaging/tests/support/hostile_pictures.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {
namespace profile_pictures_test {

using Bytes = std::vector<std::uint8_t>;

imaging::Bitmap flat(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> bgra) {
  imaging::Bitmap picture{width, height, {}};
  // Widening before the multiplication keeps the byte count from wrapping in 32 bits; the loop
  // bound below does the same.
  picture.bgra.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    picture.bgra.insert(picture.bgra.end(), bgra.begin(), bgra.end());
  return picture;
}

Bytes jpeg_of(std::uint32_t width, std::uint32_t height) {
  // The temporary bitmap lives until the full expression ends, so its pixels stay valid throughout
  // the encoding.
  return *imaging::encode_jpeg(flat(width, height, {40, 90, 160, 255}).bgra, width, height, 85);
}

// The JPEG stored turned (EXIF orientation 6), its segment right after the start.
Bytes turned_jpeg(std::uint32_t width, std::uint32_t height) {
  Bytes jpeg = jpeg_of(width, height);
  // The length field, 34, counts itself and what follows but not the two marker bytes, so the
  // array holds 36 bytes. After the little-endian header comes one directory entry: tag 0x0112,
  // type 3, count 1, value 6. Adding or removing a byte means changing the length too.
  const Bytes segment = {0xff, 0xe1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                         1,    0,    0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  // Offset 2 skips the start-of-image marker, which has to stay first.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// Owns one temporary directory for the length of a test. The path depends only on the process id,
// so two of these alive in one process would share it, and the first destroyed would delete the
// other's files.
class Folder {
 public:
  Folder() { std::filesystem::create_directories(m_path); }
  ~Folder() {
    // With the error code overload, a failed removal is ignored instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  // The bytes in a file, padded with zeros (after the picture's end) to `size`.
  std::filesystem::path file(const std::string& name, const Bytes& bytes, std::uint64_t size = 0) const {
    const auto path = m_path / name;
    // The stream is a temporary, closed at the end of this statement, so the resize below sees the
    // written bytes. Opening it also truncates, which lets a name be reused.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (size > bytes.size()) std::filesystem::resize_file(path, size);
    return path;
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path =
      std::filesystem::temp_directory_path() / ("veska-profile-pictures-" + std::to_string(::getpid()));
};

TEST(ProfilePictures, AChosenFileIsCheckedBeforeItIsDecoded) {
  const Folder folder;
  const Bytes jpeg = jpeg_of(64, 48);
  const Bytes pixel(4 * 4 * 4, 200);
  struct Case {
    const char* name;
    std::filesystem::path path;
    bool community;
    // The expected refusal text; nullopt means that the file must be accepted.
    std::optional<std::string_view> failure;
  };
  // The same oversized file appears with both values of `community`, showing that the limit
  // depends on that flag. The two claimed PNG sizes fail differently: 6,000 x 6,000 is refused for
  // its resolution, while 20,000 x 10 has far fewer pixels yet counts as unreadable.
  const Case cases[] = {
      {"10 MiB exactly", folder.file("ten.jpg", jpeg, k_own_photo_file_limit), false, std::nullopt},
      {"one byte over 10 MiB", folder.file("over.jpg", jpeg, k_own_photo_file_limit + 1), false,
       k_own_photo_size_text},
      {"one byte over 10 MiB for a community", folder.file("over.jpg", jpeg, k_own_photo_file_limit + 1), true,
       std::nullopt},
      {"one byte over 50 MiB for a community", folder.file("huge.jpg", jpeg, k_community_picture_file_limit + 1), true,
       k_community_picture_size_text},
      {"bmp", folder.file("a.bmp", *imaging::encode_bmp24(pixel, 4, 4)), false, k_picture_format_text},
      {"tiff", folder.file("a.tif", {'I', 'I', 42, 0, 8, 0, 0, 0}), false, k_picture_format_text},
      {"a text named .png", folder.file("text.png", {'h', 'e', 'l', 'l', 'o'}), false, k_picture_unreadable_text},
      {"empty", folder.file("empty.png", {}), false, k_picture_unreadable_text},
      {"no such file", folder.path() / "missing.png", false, k_picture_file_text},
      {"a folder", folder.path(), false, k_picture_unreadable_text},
      {"6,000 x 6,000 pixels", folder.file("big.png", imaging::hostile::png_claiming(6000, 6000)), false,
       k_picture_resolution_text},
      {"20,000 pixels wide", folder.file("wide.png", imaging::hostile::png_claiming(20000, 10)), false,
       k_picture_unreadable_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepared = prepare_picture_file(c.path, c.community);
    if (c.failure) {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(prepared.error(), *c.failure);
    } else {
      ASSERT_TRUE(prepared.has_value()) << prepared.error();
      EXPECT_EQ(prepared->community, c.community);
      // Each accepted case uses the 64 x 48 JPEG, so padding after the picture's end must not
      // alter the decoded width.
      EXPECT_EQ(prepared->picture->width, 64u);
    }
  }
}

// The preview fits 1,400 × 1,400, a small picture enlarged; the picture
// itself stays at full size, upright.
TEST(ProfilePictures, ThePreviewFitsItsSquareAndThePictureIsUpright) {
  const Folder folder;
  struct Case {
    Bytes bytes;
    std::pair<std::uint32_t, std::uint32_t> picture, preview;
  };
  // One factor scales both sides: 100 x 50 grows 14 times to 1400 x 700, and 4000 x 3000 shrinks
  // by 0.35 to 1400 x 1050. The turned 40 x 20 becomes 20 x 40 first, then grows 35 times to 700 x
  // 1400.
  const Case cases[] = {
      {jpeg_of(100, 50), {100, 50}, {1400, 700}},
      {jpeg_of(4000, 3000), {4000, 3000}, {1400, 1050}},
      {turned_jpeg(40, 20), {20, 40}, {700, 1400}},
      {jpeg_of(1, 1), {1, 1}, {1400, 1400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.picture.first << " x " << c.picture.second);
    const auto prepared = prepare_picture_file(folder.file("picked.jpg", c.bytes), false);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    EXPECT_EQ(std::pair(prepared->picture->width, prepared->picture->height), c.picture);
    EXPECT_EQ(prepared->preview.format(), quirn::ImageFormat::Png);
    EXPECT_EQ(imaging::read_size(*prepared->preview.bytes()), c.preview);
  }
}

TEST(ProfilePictures, APhotoAlwaysBecomesAPictureAndABackdropWhenItDecodes) {
  const Bytes photo = jpeg_of(512, 512);
  const ProfilePhotoImages images = profile_photo_images(photo);
  // The photo's bytes are passed on unchanged, not encoded again.
  EXPECT_EQ(*images.photo.bytes(), photo);
  EXPECT_EQ(images.photo.format(), quirn::ImageFormat::Jpeg);
  ASSERT_TRUE(images.backdrop.has_value());
  EXPECT_EQ(images.backdrop->format(), quirn::ImageFormat::Jpeg);
  EXPECT_EQ(imaging::read_size(*images.backdrop->bytes()), std::pair(288u, 144u));

  // Starts like a JPEG but holds no picture: the photo is still handed over, and only the backdrop
  // is missing.
  const Bytes broken = {0xff, 0xd8, 0xff, 0xe0, 1, 2, 3};
  const ProfilePhotoImages without = profile_photo_images(broken);
  EXPECT_EQ(*without.photo.bytes(), broken);
  EXPECT_FALSE(without.backdrop.has_value());
}

TEST(ProfilePictures, TheAvatarIsCutOnTheBackgroundExecutor) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  const SharedPicture picture = std::make_shared<const imaging::Bitmap>(flat(1000, 600, {10, 200, 30, 255}));
  // This square fits, as 269 + 462 = 731 of 1000 and 69 + 462 = 531 of 600. The next one ends at
  // 600 + 462 = 1062, past the right edge, and the third has no picture at all.
  auto cropped = spawn_crop_avatar_image(platform->background_executor(), picture, 269, 69, 462);
  auto outside = spawn_crop_avatar_image(platform->background_executor(), picture, 600, 0, 462);
  auto nothing = spawn_crop_avatar_image(platform->background_executor(), nullptr, 0, 0, 1);
  platform->run_until_idle();
  const auto jpeg = cropped.poll(runtime::Waker());
  // Each dereference is a separate layer: the poll has an answer, the job delivered a result, and
  // the crop succeeded.
  ASSERT_TRUE(jpeg && *jpeg && **jpeg);
  EXPECT_EQ(imaging::read_size(***jpeg), std::pair(512u, 512u));
  for (auto* failed : {&outside, &nothing}) {
    const auto text = failed->poll(runtime::Waker());
    ASSERT_TRUE(text && *text);
    ASSERT_FALSE(text->value().has_value());
    EXPECT_EQ(text->value().error(), k_picture_unreadable_text);
  }
}

// Crop jobs on many threads read one shared picture: each gives the bytes
// one job alone gives.
TEST(ProfilePictures, CropJobsShareTheirPictureUnderLoad) {
  const veska::testing::BusyCores busy;
  imaging::Bitmap noisy = flat(700, 500, {0, 0, 0, 255});
  for (std::size_t i = 0; i < noisy.bgra.size(); ++i) {
    // Every fourth byte is alpha and stays 255. The others take bits 24 to 31 of the product, so
    // byte 1 becomes 158; a flat picture would hide pixels read from the wrong place.
    if (i % 4 != 3) noisy.bgra[i] = static_cast<std::uint8_t>(i * 2654435761U >> 24);
  }
  const SharedPicture picture = std::make_shared<const imaging::Bitmap>(std::move(noisy));
  const auto alone = crop_avatar_image(picture, 100, 20, 470);
  ASSERT_TRUE(alone.has_value());
  std::vector<std::jthread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<Bytes> results(8);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      // A failed crop leaves an empty result, which cannot equal the reference bytes. Each round
      // overwrites the last, so the third is the one compared.
      for (int round = 0; round < 3; ++round) results[t] = crop_avatar_image(picture, 100, 20, 470).value_or(Bytes{});
    });
  }
  // Destroying the jthreads joins them, which must happen before the results are read.
  threads.clear();
  for (const Bytes& result : results) EXPECT_TRUE(result == *alone);
}

TEST(QrCard, TheCodesSizeCellsAndReveal) {
  EXPECT_EQ(qr_code_side(1280, 800), 236);
  // At a width of 300, raising the height from 300 to 400 lifts the side from 112 to 188, so here
  // the height is what limits it.
  EXPECT_EQ(qr_code_side(300, 300), 112);
  EXPECT_EQ(qr_code_side(400, 500), 236);
  EXPECT_EQ(qr_code_side(300, 400), 188);

  // Cells are whole pixels, 10 here although 300 / 21 would allow 14, which leaves a margin. The
  // code is then 210 wide and centred: (300 - 210) / 2 = 45 and (400 - 210) / 2 = 95.
  const QrCells cells = qr_cells(21, 300, 400);
  EXPECT_EQ(cells.cell, 10);
  EXPECT_EQ(cells.left, 45);
  EXPECT_EQ(cells.top, 95);
  EXPECT_EQ(qr_cells(177, 236, 236).cell, 1);
  // A code without modules gives a zero cell rather than a division by zero.
  EXPECT_EQ(qr_cells(0, 236, 236).cell, 0);

  struct Reveal {
    float progress;
    float centre, corner;
  };
  // Growth spreads from the centre: module (10, 10) is full by 0.38, while the corner has not
  // started at 0.6 and is full at 1. Module (15, 15), checked last, lies halfway out and starts at
  // 0.31, so progress 0.5 is 0.19 into its 0.38 of growth.
  const Reveal reveals[] = {{0.0f, 0.0f, 0.0f}, {0.38f, 1.0f, 0.0f}, {0.6f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
  for (const Reveal& r : reveals) {
    SCOPED_TRACE(r.progress);
    EXPECT_FLOAT_EQ(qr_module_scale(21, 10, 10, r.progress), r.centre);
    EXPECT_FLOAT_EQ(qr_module_scale(21, 0, 0, r.progress), r.corner);
  }
  // Half-way out, half-grown at its own moment: t = 0.5 gives 1 - 0.125.
  EXPECT_NEAR(qr_module_scale(21, 15, 15, 0.5f * 0.38f + 0.62f * 0.5f), 0.875f, 1e-5f);
}

}  // namespace profile_pictures_test
}  // namespace
}  // namespace veska::desktop::chat_preview::profiles
