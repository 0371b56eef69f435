// The CLIPBOARD selection between two X clients under Xvfb: one platform
// writes (serving the selection from its own thread's loop), another reads.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "veska/imaging/image.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/image.hpp"

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

/// A platform on its own thread that owns the clipboard with `content` and
/// serves it until the test ends.
class ClipboardOwner {
 public:
  explicit ClipboardOwner(ClipboardContent content) {
    m_thread = std::thread([this, content = std::move(content)]() mutable {
      m_platform = LinuxPlatform::create();
      m_platform->write_to_clipboard(std::move(content));
      m_ready.count_down();
      m_platform->run_until([] { return false; });
    });
    m_ready.wait();
  }
  ~ClipboardOwner() {
    m_platform->quit();
    m_thread.join();
  }

 private:
  std::latch m_ready{1};
  std::shared_ptr<LinuxPlatform> m_platform;
  std::thread m_thread;
};

TEST(X11Clipboard, TextAndMetadataCrossToAnotherClientSmallAndInPieces) {
  struct Row {
    const char* name;
    std::size_t repeat;
  };
  // 600 KB is more than one piece: it travels in INCR pieces.
  const Row rows[] = {{"small", 1}, {"incremental", 50000}};
  for (const Row& r : rows) {
    std::string text;
    for (std::size_t i = 0; i < r.repeat; ++i) text += "Привет, мир";
    ClipboardOwner owner(ClipboardContent{{ClipboardText{text, std::string("{\"mentions\":[]}")}}});
    auto reader = LinuxPlatform::create();
    ASSERT_FALSE(reader->is_headless());
    std::optional<ClipboardContent> read = reader->read_from_clipboard();
    ASSERT_TRUE(read.has_value()) << r.name;
    ASSERT_EQ(read->entries.size(), 1u) << r.name;
    const auto& entry = std::get<ClipboardText>(read->entries[0]);
    EXPECT_EQ(entry.text.size(), text.size()) << r.name;
    EXPECT_TRUE(entry.text == text) << r.name;
    EXPECT_EQ(entry.metadata, std::optional<std::string>("{\"mentions\":[]}")) << r.name;
  }
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(X11Clipboard, PicturesCrossUnderTheirTypesInTheOwnersOrder) {
  struct Row {
    const char* name;
    std::vector<ClipboardEntry> written;
    std::vector<ClipboardEntry> read;  // empty: nothing readable
  };
  const ClipboardImage png = clipboard_image(ImageFormat::Png, bytes_of("\x89PNG\r\n\x1a\nfake"));
  const ClipboardImage jpeg = clipboard_image(ImageFormat::Jpeg, bytes_of("\xFF\xD8\xFFjpeg"));
  const ClipboardImage svg = clipboard_image(ImageFormat::Svg, bytes_of("<svg xmlns='http://www.w3.org/2000/svg'/>"));
  const ClipboardImage webp = clipboard_image(ImageFormat::Webp, bytes_of("RIFF....WEBP"));
  const ClipboardText text{"подпись", std::nullopt};
  // A real picture in a format other programs seldom read goes out as PNG
  // too; one that cannot be decoded does not.
  const std::vector<std::uint8_t> bgra = {10, 20, 30, 255, 40, 50, 60, 255};
  const ClipboardImage bmp = clipboard_image(ImageFormat::Bmp, *imaging::encode_bmp24(bgra, 2, 1));
  const ClipboardImage bmp_as_png = clipboard_image(ImageFormat::Png, *imaging::encode_png(bgra, 2, 1));
  const Row rows[] = {
      {"text then picture", {text, png}, {text, png}},
      {"picture then text", {jpeg, text}, {jpeg, text}},
      {"the first readable picture only", {webp, svg, png}, {svg}},
      {"a picture nobody reads", {webp}, {}},
      {"a picture read as its PNG copy", {bmp, text}, {bmp_as_png, text}},
      {"no copy beside a PNG of its own", {bmp, png}, {png}},
  };
  for (const Row& r : rows) {
    ClipboardOwner owner(ClipboardContent{r.written});
    auto reader = LinuxPlatform::create();
    ASSERT_FALSE(reader->is_headless());
    std::optional<ClipboardContent> read = reader->read_from_clipboard();
    if (r.read.empty()) {
      EXPECT_FALSE(read.has_value()) << r.name;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << r.name;
    EXPECT_EQ(read->entries, r.read) << r.name;
  }
  EXPECT_EQ(png.id, image_content_hash(png.bytes));
}

TEST(X11Clipboard, OwnWritesReadBackAndNulBytesBecomeSpaces) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  platform->write_to_clipboard(ClipboardContent{{ClipboardText{std::string("a\0b", 3), std::nullopt}}});
  std::optional<ClipboardContent> read = platform->read_from_clipboard();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::get<ClipboardText>(read->entries[0]).text, "a b");
}

TEST(X11Clipboard, EmptyClipboardReadsAsNothing) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  // Nobody owns the selection in a fresh server unless a test above left it;
  // take it and drop it to be sure.
  platform->write_to_clipboard(ClipboardContent{});
  std::optional<ClipboardContent> read = platform->read_from_clipboard();
  EXPECT_TRUE(!read || read->entries.empty());
}

}  // namespace
}  // namespace veska::linux_backend
