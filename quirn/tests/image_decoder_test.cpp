/*
 * Checks that image formats are recognised from their leading bytes, then replaces the installed
 * decoder and asset source while other threads read them. Both replacement tests install a first
 * object before any reader starts, swap it 20,000 times, and then stop and join the readers before
 * looking at the failure count. Each ends by installing null, which checks the empty state and
 * leaves nothing installed behind it.
 */
#include "veska/quirn/image_decoder.hpp"

#include "veska/quirn/asset_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <thread>

namespace veska::quirn {
namespace {

// Ignores its input and reports the width it was built with, so the width of a result tells which
// decoder produced it.
class SizeDecoder final : public ImageDecoder {
 public:
  explicit SizeDecoder(std::uint32_t width) : m_width(width) {}
  std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t>, ImageFormat,
                                                  const ImageLimits&) const override {
    DecodedImage image;
    image.width = m_width;
    image.height = 1;
    return image;
  }

 private:
  std::uint32_t m_width;
};

// The span borrows the text, so the characters must outlive it; the callers here pass string
// literals or views of them.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ImageDecoderSeam, SniffsFormatsByTheirFirstBytes) {
  struct Case {
    std::string_view bytes;
    std::optional<ImageFormat> format;
  };
  // Texts with zero bytes inside are given an explicit length, because a view made from a plain
  // literal ends at the first zero: the TIFF case would shrink to "II*" and the ICO case to
  // nothing.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n....", ImageFormat::Png},
      {"\xff\xd8\xff\xe0", ImageFormat::Jpeg},
      {std::string_view("RIFF\1\0\0\0WEBPVP8 ", 16), ImageFormat::Webp},
      {"GIF89a", ImageFormat::Gif},
      {std::string_view("II*\0\x08\0\0\0", 8), ImageFormat::Tiff},
      {"BM....", ImageFormat::Bmp},
      {std::string_view("\0\0\1\0\1\0", 6), ImageFormat::Ico},
      {"P6\n1 1\n255\n", ImageFormat::Pnm},
      {"<?xml version=\"1.0\"?>\n<svg viewBox=\"0 0 1 1\"/>", ImageFormat::Svg},
      {"hello <svg>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_image_format(bytes_of(c.bytes)), c.format) << c.bytes;
}

// Decoding threads read the installed decoder while another thread replaces
// it: every decode sees one whole decoder or the other.
TEST(ImageDecoderSeam, InstallingWhileOtherThreadsDecodeIsSafe) {
  install_image_decoder(std::make_shared<SizeDecoder>(1));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  // hardware_concurrency may return 0 when the count is unknown, so at least two readers are
  // started.
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    readers.emplace_back([&] {
      // Relaxed order is enough, since the flag only ends the loop; the joins make the final count
      // visible.
      while (!stop.load(std::memory_order_relaxed)) {
        const auto image = decode_image(bytes_of("x"), ImageFormat::Png);
        if (!image || (image->width != 1 && image->width != 2)) bad.fetch_add(1);
      }
    });
  }
  // Widths alternate 1, 2, 1, 2, which are the two values the readers accept.
  for (int i = 0; i < 20000; ++i) install_image_decoder(std::make_shared<SizeDecoder>(1 + i % 2));
  stop = true;
  // The join must come before null is installed, or a reader still running would find no decoder
  // and count a failure.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  install_image_decoder(nullptr);
  EXPECT_FALSE(decode_image(bytes_of("x"), ImageFormat::Png).has_value());
}

class OneFileSource final : public AssetSource {
 public:
  explicit OneFileSource(std::string path) : m_path(std::move(path)) {}
  std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override {
    if (path != m_path) return std::nullopt;
    // The content of the file is its own path, and the span points into this object, so it is
    // valid only while the source lives.
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(m_path.data()), m_path.size());
  }
  std::vector<std::string> list(std::string_view) const override { return {m_path}; }

 private:
  std::string m_path;
};

// Rasterising threads read the asset source while it is replaced.
TEST(AssetSourceSeam, InstallingWhileOtherThreadsLoadIsSafe) {
  install_asset_source(std::make_shared<OneFileSource>("a.svg"));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        const auto source = asset_source();
        // Both names are asked of the one source fetched above. Fetching again for the second name
        // could meet a swap in between and miss both.
        if (!source || (!source->load("a.svg") && !source->load("b.svg"))) bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20000; ++i) install_asset_source(std::make_shared<OneFileSource>(i % 2 ? "a.svg" : "b.svg"));
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  install_asset_source(nullptr);
  EXPECT_EQ(asset_source(), nullptr);
}

}  // namespace
}  // namespace veska::quirn
