// Pictures between the program and other Windows programs through the Wine
// clipboard: a picture the viewer copies is what a paint program pastes (its
// device-independent bitmap and its PNG), and a picture a paint program
// copied (a bitmap alone) becomes a pasted attachment of the composer.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <variant>
#include <vector>

#include "veska/desktop/chat_preview/media/downloads/clipboard_images.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_intake.hpp"
#include "veska/imaging/image.hpp"
#include "windows/clipboard.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// Another program's side of the clipboard: its own window, opened and
/// closed around each use.
class PaintProgram {
 public:
  PaintProgram() {
    m_window = CreateWindowExW(0, L"STATIC", L"paint", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  PaintProgram(const PaintProgram&) = delete;
  PaintProgram& operator=(const PaintProgram&) = delete;
  ~PaintProgram() {
    if (m_window != nullptr) DestroyWindow(m_window);
  }

  std::vector<std::uint8_t> read(UINT format) {
    std::vector<std::uint8_t> bytes;
    if (!OpenClipboard(m_window)) return bytes;
    if (HANDLE block = GetClipboardData(format)) {
      if (const auto* data = static_cast<const std::uint8_t*>(GlobalLock(block))) {
        bytes.assign(data, data + GlobalSize(block));
        GlobalUnlock(block);
      }
    }
    CloseClipboard();
    return bytes;
  }

  /// Replaces the clipboard with one block of `format`, as a paint program's copy does.
  bool write(UINT format, const std::vector<std::uint8_t>& bytes) {
    if (!OpenClipboard(m_window)) return false;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    bool placed = false;
    if (block != nullptr) {
      std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
      GlobalUnlock(block);
      placed = SetClipboardData(format, block) != nullptr;
      if (!placed) GlobalFree(block);
    }
    CloseClipboard();
    return placed;
  }

 private:
  HWND m_window = nullptr;
};

/// A 3 × 2 picture of six different opaque colours, BGRA.
std::vector<std::uint8_t> six_colours() {
  return {0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0xFF, 0x70, 0x80, 0x90, 0xFF,
          0xA0, 0xB0, 0xC0, 0xFF, 0xD0, 0xE0, 0xF0, 0xFF, 0x05, 0x15, 0x25, 0xFF};
}

std::vector<std::uint8_t> pixels_of(const std::vector<std::uint8_t>& file) {
  auto decoded = imaging::decode_image(file);
  if (!decoded || decoded->frames.empty()) return {};
  return decoded->frames.front().bgra;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

TEST(PicturesOnTheWineClipboard, AViewersCopyIsAPaintProgramsBitmapAndPng) {
  auto png = imaging::encode_png(six_colours(), 3, 2);
  ASSERT_TRUE(png);
  // What the viewer's copy writes, through the platform's clipboard.
  const auto content = media::downloads::decode_image_for_clipboard(quirn::clipboard_image(quirn::ImageFormat::Png, *png));
  ASSERT_TRUE(content);
  windows_backend::write_clipboard(*content);

  PaintProgram paint;
  const std::vector<std::uint8_t> dib = paint.read(CF_DIB);
  ASSERT_GE(dib.size(), 40u + 2 * 12u);  // the header, then two rows of three 24-bit pixels padded to 12 bytes
  EXPECT_EQ(u32_at(dib, 0), 40u);
  EXPECT_EQ(u32_at(dib, 4), 3u);
  EXPECT_EQ(u32_at(dib, 8), 2u);  // bottom row first
  // The bottom row's first pixel, blue green red.
  EXPECT_EQ((std::vector<std::uint8_t>(dib.begin() + 40, dib.begin() + 43)), (std::vector<std::uint8_t>{0xA0, 0xB0, 0xC0}));
  EXPECT_EQ(pixels_of(paint.read(windows_backend::clipboard_png_format())), six_colours());
}

TEST(PicturesOnTheWineClipboard, APaintProgramsBitmapIsPastedAsAPictureAttachment) {
  auto bmp = imaging::encode_bmp24(six_colours(), 3, 2);
  ASSERT_TRUE(bmp);
  PaintProgram paint;
  // A paint program copies the bitmap without its 14-byte file header.
  ASSERT_TRUE(paint.write(CF_DIB, std::vector<std::uint8_t>(bmp->begin() + 14, bmp->end())));

  // What the composer's paste reads, through the platform's clipboard.
  const auto content = windows_backend::read_clipboard();
  ASSERT_TRUE(content && !content->entries.empty());
  const auto* image = std::get_if<quirn::ClipboardImage>(&content->entries.front());
  ASSERT_NE(image, nullptr);

  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "veska-pasted-pictures";
  std::filesystem::create_directories(folder);
  {
    const PreparedSet prepared = prepare_pasted_image(*image, folder);
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_EQ(prepared->files.size(), 1u);
    const AttachmentItem& item = prepared->files.front();
    EXPECT_TRUE(item.inline_media);
    ASSERT_NE(item.file, nullptr);
    std::ifstream file(item.file->path(), std::ios::binary);
    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(imaging::sniff_format(written), imaging::ImageFormat::Png);
    EXPECT_EQ(pixels_of(written), six_colours());
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
