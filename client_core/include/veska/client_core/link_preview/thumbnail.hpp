#pragma once

/// The picture of a link preview: downloaded through the guarded fetcher,
/// then decoded, checked, shrunk into 640 × 360 and encoded again (PNG when
/// it has translucent pixels, else JPEG) on the runtime's blocking pool, so
/// the interface thread never decodes anything from the web.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/client_core/message_actions/link_preview.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::link_preview {

/// An encoded preview picture with its size in pixels.
struct PreviewThumbnail {
  message_actions::EncodedImage image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The download's settings.
inline constexpr std::string_view k_image_accept = "image/*";
inline constexpr std::size_t k_image_limit = 0x200000;
/// The box a picture is fitted into, and the smallest side accepted.
inline constexpr std::uint32_t k_thumbnail_width = 640;
inline constexpr std::uint32_t k_thumbnail_height = 360;
inline constexpr std::uint32_t k_thumbnail_min_side = 16;
inline constexpr int k_thumbnail_jpeg_quality = 82;

/// The size a picture of `width` × `height` gets: shrunk into the box with
/// its aspect kept (sides rounded, at least 1), never enlarged.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);

/// The thumbnail of downloaded bytes: PNG, JPEG, GIF or WebP (the first
/// frame of an animation) of at most 4,096 pixels a side and 32 MiB decoded,
/// at least 16 pixels a side; nothing otherwise. CPU-bound: run it on a
/// blocking thread.
[[nodiscard]] std::optional<PreviewThumbnail> make_thumbnail(std::string bytes);

/// Downloads the picture at `address` (at most 2 MiB; the bytes alone decide
/// its format) and makes its thumbnail on the calling runtime's blocking
/// pool; nothing on any failure. Runs on a runtime's worker.
runtime::Async<std::optional<PreviewThumbnail>> fetch_thumbnail(std::string address, FetchEnvironment environment);

}  // namespace veska::client_core::link_preview
