// Preview thumbnails (see thumbnail.hpp).

#include "veska/client_core/link_preview/thumbnail.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <span>
#include <utility>

#include "veska/imaging/image.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::client_core::link_preview {
namespace {

constexpr std::uint32_t k_max_side = 4096;
constexpr std::uint64_t k_max_decoded_bytes = 0x2000000;

std::optional<PreviewThumbnail> thumbnail_of(std::span<const std::uint8_t> data) {
  const auto format = imaging::sniff_format(data);
  if (!format || (*format != imaging::ImageFormat::Png && *format != imaging::ImageFormat::Jpeg &&
                  *format != imaging::ImageFormat::Gif && *format != imaging::ImageFormat::Webp)) {
    return std::nullopt;
  }
  const auto header_size = imaging::read_size(data);
  if (!header_size) return std::nullopt;
  const auto [width, height] = *header_size;
  if (width < k_thumbnail_min_side || height < k_thumbnail_min_side) return std::nullopt;
  const auto [target_width, target_height] = thumbnail_size(width, height);

  // A JPEG is decoded straight at the smallest of libjpeg's scales that still
  // covers the target; the box reduction does the rest.
  imaging::DecodeLimits limits;
  limits.max_side = k_max_side;
  limits.max_decoded_bytes = k_max_decoded_bytes;
  limits.max_frames = 1;
  limits.jpeg_at_least_width = target_width;
  limits.jpeg_at_least_height = target_height;
  auto decoded = imaging::decode_image(data, *format, limits);
  if (!decoded || decoded->frames.empty() || decoded->width == 0 || decoded->height == 0) return std::nullopt;

  imaging::Bitmap picture{decoded->width, decoded->height, std::move(decoded->frames.front().bgra)};
  if (picture.width != target_width || picture.height != target_height) {
    picture = imaging::resize(picture, target_width, target_height, imaging::ResizeFilter::Box);
  }
  PreviewThumbnail out;
  out.width = picture.width;
  out.height = picture.height;
  std::expected<std::vector<std::uint8_t>, std::string> encoded;
  if (imaging::has_translucent_pixel(picture.bgra)) {
    out.image.format = message_actions::EncodedImage::Format::Png;
    encoded = imaging::encode_png(picture.bgra, picture.width, picture.height);
  } else {
    out.image.format = message_actions::EncodedImage::Format::Jpeg;
    encoded = imaging::encode_jpeg(picture.bgra, picture.width, picture.height, k_thumbnail_jpeg_quality);
  }
  if (!encoded) return std::nullopt;
  out.image.bytes = std::make_shared<const std::string>(encoded->begin(), encoded->end());
  return out;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  if (width <= k_thumbnail_width && height <= k_thumbnail_height) return {width, height};
  const double scale = std::min(static_cast<double>(k_thumbnail_width) / width,
                                static_cast<double>(k_thumbnail_height) / height);
  const auto side = [&](std::uint32_t length) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(length * scale)));
  };
  return {side(width), side(height)};
}

std::optional<PreviewThumbnail> make_thumbnail(std::string bytes) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return thumbnail_of(data);
}

runtime::Async<std::optional<PreviewThumbnail>> fetch_thumbnail(std::string address, FetchEnvironment environment) {
  if (!is_previewable_url(address)) co_return std::nullopt;
  auto url = protocol::Url::parse(address);
  if (!url) co_return std::nullopt;
  auto fetching = fetch_limited(std::move(*url), std::string(k_image_accept), k_image_limit, ReadMode::Strict,
                                std::move(environment));
  auto image = co_await std::move(fetching);
  if (!image || image->body.empty()) co_return std::nullopt;
  // g++12: the job is a named local, made before the co_await.
  auto job = runtime::Runtime::spawn_blocking_here([bytes = std::move(image->body)]() mutable {
    // Nothing may leave a blocking thread: running out of memory is no picture.
    try {
      return make_thumbnail(std::move(bytes));
    } catch (const std::exception&) {
      return std::optional<PreviewThumbnail>();
    }
  });
  auto waiting = runtime::wait(job);
  auto made = co_await std::move(waiting);
  if (!made) co_return std::nullopt;
  co_return std::move(*made);
}

}  // namespace veska::client_core::link_preview
