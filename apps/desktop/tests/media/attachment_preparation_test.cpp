/*
 * Prepares picked files and clipboard pictures as attachments in a scratch folder, then compares
 * the resulting items with the files on disk. Test pictures are generated and encoded on the spot,
 * written to one folder and prepared into another, so that counting the entries of the second
 * shows what a preparation left behind. The tables cover accepted and refused input with the exact
 * Russian text of each refusal. The last tests build items directly, without files, to check
 * names, badges and the picture and GIF rules.
 */
#include "veska/desktop/chat_preview/message_tools/attachment_preparation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../account_files_support.hpp"
#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::media::downloads {
namespace {
namespace attachment_preparation_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A photograph-like picture: smooth colour with a little noise, so that its
// JPEG has a realistic size.
imaging::Bitmap photo(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255, unsigned noise = 24) {
  // The product is computed in std::size_t, four bytes a pixel in the order blue, green, red,
  // alpha.
  imaging::Bitmap picture{width, height, Bytes(std::size_t{width} * height * 4)};
  // The fixed seed gives the same noise on every run, so the encoded sizes that the tests rely on
  // do not vary between runs.
  std::minstd_rand random(7);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = picture.bgra.data() + (std::size_t{y} * width + x) * 4;
      // Zero noise needs its own branch, since the remainder by zero is undefined. With 256 the
      // jitter covers a whole byte, which makes a picture that PNG compresses badly.
      const unsigned jitter = noise == 0 ? 0 : random() % noise;
      pixel[0] = static_cast<std::uint8_t>((x * 255 / width + jitter) & 255);
      pixel[1] = static_cast<std::uint8_t>((y * 255 / height + jitter) & 255);
      pixel[2] = static_cast<std::uint8_t>(((x + y) & 255) ^ jitter);
      pixel[3] = alpha;
    }
  }
  return picture;
}

// Puts an EXIF block with the orientation tag right after the JPEG's start marker.
Bytes with_orientation(Bytes jpeg, std::uint8_t orientation) {
  // "Exif", a little-endian TIFF header, one entry: tag 0x0112, SHORT, one value.
  const Bytes exif = {'E',  'x', 'i', 'f', 0, 0, 'I', 'I', 42,          0, 8, 0, 0, 0, 1, 0,
                      0x12, 1,   3,   0,   1, 0, 0,   0,   orientation, 0, 0, 0, 0, 0, 0, 0};
  // The segment length counts its own two bytes but not the marker: 32 bytes of EXIF give 34. The
  // high byte is fixed at 0, so the block has to stay below 254 bytes.
  Bytes segment = {0xff, 0xe1, 0, static_cast<std::uint8_t>(exif.size() + 2)};
  segment.insert(segment.end(), exif.begin(), exif.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

Bytes jpeg_of(const imaging::Bitmap& picture, int quality = 85) {
  return *imaging::encode_jpeg(picture.bgra, picture.width, picture.height, quality);
}
Bytes png_of(const imaging::Bitmap& picture) {
  return *imaging::encode_png(picture.bgra, picture.width, picture.height);
}

void write(const fs::path& path, const Bytes& bytes) {
  // The stream is a temporary and closes at the end of the statement, so the file is complete when
  // the function returns. An empty vector still creates the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read(const fs::path& path) {
  // A file that cannot be opened reads as an empty vector, not as an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::pair<std::uint32_t, std::uint32_t> size_of_file(const fs::path& path) { return *imaging::read_size(read(path)); }

// Counts the direct entries only, subfolders included but not their contents.
std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

struct Folders {
  // Has to be declared before the two paths, whose initialisers read it.
  desktop::testing::TemporaryFolder root;
  fs::path picked = root.path() / "picked";
  fs::path temporary = root.path() / "tmp";
  Folders() {
    fs::create_directories(picked);
    fs::create_directories(temporary);
  }
};

TEST(AttachmentPreparation, PicturesGetPreviewAndUploadCopyWherePaying) {
  Folders folders;
  const imaging::Bitmap small = photo(1000, 800);
  const Bytes small_jpeg = jpeg_of(small, 70);
  // The rows for photo.jpg and turned.jpg share these bytes. The first expects no upload copy, so
  // the file must be small enough that its size alone does not call for one.
  ASSERT_LE(small_jpeg.size(), 409'600u);
  Bytes noisy_png = png_of(photo(500, 500, 255, 256));
  ASSERT_GT(noisy_png.size(), 400'000u);
  imaging::Bitmap corner = photo(500, 500);
  // Clears the alpha of the top left pixel only: a single transparent pixel is enough to keep a
  // picture from becoming a JPEG.
  corner.bgra[3] = 0;
  imaging::Bitmap big_corner = photo(3000, 3000, 255, 0);
  big_corner.bgra[3] = 0;
  const Bytes gif = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255,  0, 0, 0,   0,
                     255, 0x2c, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, 0x3b};
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  struct Case {
    const char* name;
    Bytes bytes;
    Size preview;
    // Name of the separate upload copy, or nullopt when the original is sent as it is;
    // variant_size is compared only when a name is set.
    std::optional<std::string> variant_name;
    Size variant_size;
  };
  // The longer side of a preview is 768, for small pictures too: 1000x800 gives 768x614, as 800 *
  // 768 / 1000 is 614.4, and 2x2 is enlarged to 768x768. An upload copy is expected for three
  // reasons: a large picture shrinks to 2048 on its longer side, a turned one is stored upright,
  // and the noisy opaque PNG becomes a JPEG of the same dimensions. Transparent pictures stay PNG,
  // so "big corner.png" keeps its name.
  const Case cases[] = {
      {"big.jpeg", jpeg_of(photo(4000, 3000)), {768, 576}, "big.jpg", {2048, 1536}},
      {"photo.jpg", small_jpeg, {768, 614}, std::nullopt, {}},
      {"turned.jpg", with_orientation(small_jpeg, 6), {614, 768}, "turned.jpg", {800, 1000}},
      {"corner.png", png_of(corner), {768, 768}, std::nullopt, {}},
      {"big corner.png", png_of(big_corner), {768, 768}, "big corner.png", {2048, 2048}},
      {"noisy.png", noisy_png, {768, 768}, "noisy.jpg", {500, 500}},
      {"tiny.png", png_of(photo(2, 2)), {768, 768}, std::nullopt, {}},
      {"anim.gif", gif, {768, 768}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folders.picked / c.name;
    write(path, c.bytes);
    auto item = prepare_file_attachment(path, PickedAs::PhotoOrVideo, folders.temporary);
    ASSERT_TRUE(item.has_value()) << item.error().text.view();
    ASSERT_NE(item->preview_image, nullptr);
    EXPECT_EQ(item->pixel_size, c.preview);
    // The size is read from the encoded preview as well, so the recorded size cannot drift from
    // the real picture. For turned.jpg this shows that the rotation is in the pixels.
    EXPECT_EQ(imaging::read_size(*item->preview_image->bytes()), c.preview);
    EXPECT_EQ(item->preview_image->format(), quirn::ImageFormat::Jpeg);
    EXPECT_TRUE(item->inline_media);
    EXPECT_FALSE(item->video);
    EXPECT_EQ(item->name, c.name);
    EXPECT_EQ(item->size, c.bytes.size());
    // Both sizes describe the original even when there is an upload copy, whose own size is in
    // media_file_size.
    EXPECT_EQ(item->upload_size, c.bytes.size());
    EXPECT_EQ(read(item->file->path()), c.bytes);
    EXPECT_EQ(item->media_file_name, c.variant_name);
    if (c.variant_name) {
      ASSERT_NE(item->media_file, nullptr);
      EXPECT_EQ(size_of_file(item->media_file->path()), c.variant_size);
      EXPECT_EQ(item->media_file_size, fs::file_size(item->media_file->path()));
    } else {
      EXPECT_EQ(item->media_file, nullptr);
    }
    // The path is copied out first, because the next line drops the item's file handles. The item
    // owns its files: replacing it with an empty one removes the prepared file and the upload
    // copy.
    const fs::path prepared = item->file->path();
    item.value() = AttachmentItem{};
    EXPECT_FALSE(fs::exists(prepared));
    EXPECT_EQ(files_in(folders.temporary), 0u);
  }
}

TEST(AttachmentPreparation, EveryRefusalHasItsTextAndLeavesNoFile) {
  Folders folders;
  const fs::path& picked = folders.picked;
  write(picked / "notes.exe", {1, 2, 3});
  write(picked / "report.pdf", {'%', 'P', 'D', 'F'});
  write(picked / "fake.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  // The folder, the link and the pipe all have the extension of an accepted format, so their
  // refusal comes from the kind of file. The link is refused even though its target is accepted
  // when picked directly.
  fs::create_directory(picked / "folder.pdf");
  fs::create_symlink(picked / "report.pdf", picked / "link.pdf");
  // A plain blocking open of a pipe with no writer would wait forever, so this row also shows that
  // the refusal comes without hanging.
  ASSERT_EQ(::mkfifo((picked / "pipe.pdf").c_str(), 0600), 0);
  // Sparse files of exactly the limit and one byte more.
  for (const auto& [name, size] :
       {std::pair{"movie.mkv", k_attachment_limit}, {"bigger.mkv", k_attachment_limit + 1}}) {
    // The file has to exist before resize_file can extend it.
    write(picked / name, {});
    fs::resize_file(picked / name, size);
  }
  // A valid PNG that is refused for its dimensions, with the same text as a damaged file. Leaving
  // out the noise keeps it small.
  const Bytes wide = png_of(photo(9000, 100, 255, 0));
  write(picked / "wide.png", wide);
  write(picked / "drawing.bmp", *imaging::encode_bmp24(photo(4, 4).bgra, 4, 4));

  struct Case {
    const char* name;
    PickedAs picked;
    // Without a value the file is accepted.
    std::optional<std::string_view> refusal;
  };
  // The same file can pass or fail depending on how it was picked: fake.jpg holds plain text,
  // which is refused as a photo but accepted as a file. The .mkv files hold only zeros, so a video
  // is accepted without its content being decoded. The limit itself is still allowed, one byte
  // more is not.
  const Case cases[] = {
      {"notes.exe", PickedAs::File, "Формат файла не поддерживается."},
      {"report.pdf", PickedAs::PhotoOrVideo, "Формат не поддерживается для фото и видео."},
      {"report.pdf", PickedAs::File, std::nullopt},
      {"fake.jpg", PickedAs::PhotoOrVideo, "Формат изображения не поддерживается или файл повреждён."},
      {"fake.jpg", PickedAs::File, std::nullopt},
      {"wide.png", PickedAs::PhotoOrVideo, "Формат изображения не поддерживается или файл повреждён."},
      {"drawing.bmp", PickedAs::PhotoOrVideo, "Формат не поддерживается для фото и видео."},
      {"drawing.bmp", PickedAs::File, std::nullopt},
      {"folder.pdf", PickedAs::File, "Выберите обычный файл."},
      {"link.pdf", PickedAs::File, "Выберите обычный файл."},
      {"pipe.pdf", PickedAs::File, "Выберите обычный файл."},
      {"missing.pdf", PickedAs::File, "Не удалось открыть выбранный файл."},
      {"movie.mkv", PickedAs::PhotoOrVideo, std::nullopt},
      {"bigger.mkv", PickedAs::PhotoOrVideo, "Файл слишком большой (макс. 100 МБ)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.picked == PickedAs::File ? " as a file" : " as a photo"));
    auto item = prepare_file_attachment(picked / c.name, c.picked, folders.temporary);
    if (c.refusal) {
      ASSERT_FALSE(item.has_value());
      EXPECT_EQ(item.error().text.view(), *c.refusal);
      // Accepted items from earlier rows are gone by now, each destroyed at the end of its turn,
      // so the count also catches a file that one of them left.
      EXPECT_EQ(files_in(folders.temporary), 0u);
      continue;
    }
    ASSERT_TRUE(item.has_value()) << item.error().text.view();
    // Accepted without a picture: no preview and no picture flag.
    EXPECT_EQ(item->preview_image, nullptr);
    EXPECT_FALSE(item->inline_media);
    EXPECT_EQ(item->video, std::string_view(c.name).ends_with(".mkv"));
    EXPECT_EQ(item->size, fs::file_size(picked / c.name));
    EXPECT_EQ(item->upload_name, c.name);
    EXPECT_EQ(item->content_hash.size(), 64u);
    EXPECT_TRUE(item->client_id.has_value());
  }
}

TEST(AttachmentPreparation, CopyStopsAtTheLimitWhenTheFileGrew) {
  Folders folders;
  write(folders.picked / "ten", Bytes(10, 1));
  write(folders.picked / "eleven", Bytes(11, 1));
  // The bound is inclusive: with a limit of 10, ten bytes are copied and eleven are refused. The
  // limit applies to the bytes read during the copy, so it holds whatever size the file had when
  // it was chosen.
  for (const auto& [name, copied] : {std::pair{"ten", std::optional<std::uint64_t>(10)}, {"eleven", std::nullopt}}) {
    auto source = open_chosen_file(folders.picked / name);
    ASSERT_TRUE(source.has_value());
    auto target = client_core::files::TempFile::create(folders.temporary);
    ASSERT_TRUE(target.has_value());
    const auto result = copy_bounded(source->first, target->take_file(), 10);
    if (copied) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *copied);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text.view(), "Файл слишком большой (макс. 100 МБ).");
    }
  }
}

TEST(AttachmentPreparation, ClipboardPicturesAreKeptOrTurnedIntoPng) {
  Folders folders;
  const imaging::Bitmap picture = photo(30, 20);
  const Bytes png = png_of(picture);
  auto kept = prepare_clipboard_image(png, quirn::ImageFormat::Png, folders.temporary);
  ASSERT_TRUE(kept.has_value()) << kept.error().text.view();
  // A PNG is stored byte for byte and not encoded again.
  EXPECT_EQ(read(kept->file->path()), png);
  EXPECT_TRUE(kept->name.starts_with("image-") && kept->name.ends_with(".png")) << kept->name;
  // The middle of the name varies between runs, so only its two ends and its total length are
  // compared.
  EXPECT_EQ(kept->name.size(), std::string_view("image-20261218-114500.png").size());
  EXPECT_TRUE(kept->inline_media);
  // Enlarged like a picked picture: 20 * 768 / 30 is 512.
  EXPECT_EQ(kept->pixel_size, (std::pair<std::uint32_t, std::uint32_t>{768, 512}));

  auto converted =
      prepare_clipboard_image(*imaging::encode_bmp24(picture.bgra, 30, 20), quirn::ImageFormat::Bmp, folders.temporary);
  ASSERT_TRUE(converted.has_value()) << converted.error().text.view();
  EXPECT_TRUE(converted->name.ends_with(".png"));
  // Looks at the stored bytes, since a changed name alone would not prove the conversion.
  EXPECT_EQ(imaging::sniff_format(read(converted->file->path())), imaging::ImageFormat::Png);
  EXPECT_EQ(converted->size, fs::file_size(converted->file->path()));
  kept.value() = AttachmentItem{};
  converted.value() = AttachmentItem{};
  EXPECT_EQ(files_in(folders.temporary), 0u);

  struct Case {
    Bytes bytes;
    quirn::ImageFormat format;
    std::string_view refusal;
  };
  // The order of the checks shows in the texts. The oversized buffer is all zeros and no PNG, yet
  // it gets the size text, so the size is tested before the content. Unknown bytes declared as BMP
  // are not recognised, while the start of a real PNG declared as TIFF is recognised but fails to
  // decode. Unknown bytes declared as PNG have a text of their own.
  const Case cases[] = {
      {{}, quirn::ImageFormat::Png, "Буфер обмена не содержит изображение."},
      {Bytes(k_attachment_limit + 1), quirn::ImageFormat::Png, "Изображение слишком большое (макс. 100 МБ)."},
      {{1, 2, 3, 4}, quirn::ImageFormat::Bmp, "Не удалось распознать изображение из буфера."},
      {Bytes(png.begin(), png.begin() + 40), quirn::ImageFormat::Tiff,
       "Не удалось декодировать изображение из буфера."},
      {{1, 2, 3, 4}, quirn::ImageFormat::Png, "Буфер обмена не содержит корректное изображение."},
  };
  for (const Case& c : cases) {
    auto item = prepare_clipboard_image(c.bytes, c.format, folders.temporary);
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error().text.view(), c.refusal);
    EXPECT_EQ(files_in(folders.temporary), 0u);
  }
}

TEST(AttachmentPreparation, UploadNamesAndHashes) {
  // Outer white space goes first, then outer dots, and the space that the dots uncovered stays: ".
  // x ." becomes " x ". Separators, reserved and control characters each become an underscore,
  // inner dots are kept, and a name with nothing left becomes "file".
  const std::pair<std::string_view, std::string_view> names[] = {
      {"", "file"},
      {"...", "file"},
      {". .", " "},
      {"a/b:c?.txt", "a_b_c_.txt"},
      {"a\tb", "a_b"},
      {". x .", " x "},
      {"..hidden", "hidden"},
      {"report.pdf...", "report.pdf"},
      {"  x\x7f.txt ", "x_.txt"},
      {"отчёт.pdf", "отчёт.pdf"},
  };
  for (const auto& [name, sanitized] : names) EXPECT_EQ(sanitize_file_name(name), sanitized) << name;

  desktop::testing::TemporaryFolder folder;
  write(folder.path() / "empty", {});
  // The name passes through the same cleaning as above, and the digest is that of zero bytes.
  const auto empty = hash_upload_file(" a:b ", folder.path() / "empty", 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty->file_name, "a_b");
  const auto vanished = hash_upload_file("x", folder.path() / "gone", 0);
  ASSERT_FALSE(vanished.has_value());
  // A missing file comes back as an error value that compares with std::errc, not as an exception.
  EXPECT_EQ(vanished.error(), std::errc::no_such_file_or_directory);
}

AttachmentItem server_item(std::string name, std::string media_type, bool picture) {
  client_core::dm::Attachment record;
  record.name = std::move(name);
  record.media_type = std::move(media_type);
  // The picture flag sets the record's thumbnail, which decides below whether an mp4 is shown as a
  // GIF.
  record.thumbnail = picture;
  record.size = 10;
  record.sha256 = std::string(64, 'a');
  return AttachmentItem::from_attachment(std::move(record));
}

// Sets only what the display rules read; there is no file behind the item.
AttachmentItem local_item(std::string name, bool picture = false) {
  AttachmentItem item;
  item.name = std::move(name);
  item.inline_media = picture;
  return item;
}

TEST(AttachmentPreparation, DisplayRules) {
  const std::string name36 = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя.pdf";  // 37 characters
  // One byte less leaves 36 characters, which fit although they take 69 bytes: the limit counts
  // characters, not bytes.
  ASSERT_EQ(local_item(name36.substr(0, name36.size() - 1)).display_name(36).size(), name36.size() - 1);
  // Of 37 characters the first 18 and the last 17 stay around the ellipsis, 36 in all, so the
  // extension remains visible.
  EXPECT_EQ(local_item(name36).display_name(36), "абвгдеёжзийклмнопр…уфхцчшщъыьэюя.pdf");
  EXPECT_EQ(local_item("short.txt").display_name(28), "short.txt");
  EXPECT_EQ(server_item("clip.mp4", "video/mp4", true).display_name(36), "GIF");
  EXPECT_EQ(server_item("clip.mp4", "video/mp4", false).display_name(36), "clip.mp4");

  // The badge is the text after the last dot, trimmed, in capitals and cut to four characters. It
  // is "FILE" when there is no dot, nothing follows it, or the name begins with its only dot.
  const std::pair<std::string, std::string> badges[] = {
      {"report.PDF", "PDF"},  {".gitignore", "FILE"}, {"name.", "FILE"},  {"photo.jpeg", "JPEG"},
      {"x.markdown", "MARK"}, {"a.tar.gz", "GZ"},     {"README", "FILE"}, {"x. md ", "MD"},
  };
  for (const auto& [name, badge] : badges) EXPECT_EQ(local_item(name).extension_badge(), badge) << name;

  // Any one sign is enough: the media type, a picture extension in either case, or the inline
  // flag, which wins even over a .pdf name.
  EXPECT_TRUE(server_item("picture", "image/png", false).is_visual_media());
  EXPECT_TRUE(local_item("clip.WEBP").is_visual_media());
  EXPECT_FALSE(local_item("report.pdf").is_visual_media());
  EXPECT_TRUE(local_item("report.pdf", true).is_visual_media());

  const AttachmentItem anim = local_item("anim.GIF", true);
  // The catalogue decides only whether the item is treated as a GIF; is_gif does not depend on it.
  // A bare name "gif" has no extension and does not count.
  EXPECT_TRUE(anim.treat_as_gif(GifCatalog::Present));
  EXPECT_FALSE(anim.treat_as_gif(GifCatalog::Absent));
  EXPECT_TRUE(anim.is_gif());
  EXPECT_FALSE(local_item("gif").is_gif());

  const AttachmentItem server = server_item(" a:b.png ", "image/png", true);
  EXPECT_EQ(server.upload_name, "a_b.png");
  EXPECT_EQ(server.content_hash, std::string(64, 'a'));
  EXPECT_EQ(server.upload_size, 10u);
}

}  // namespace attachment_preparation_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::downloads
