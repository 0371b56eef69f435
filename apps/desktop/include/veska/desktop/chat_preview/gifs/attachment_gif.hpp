#pragma once

/// The animation of a GIF file picked or pasted as an attachment, for the
/// composer to show it moving.

#include <cstdint>
#include <memory>
#include <span>

#include "veska/quirn/image_decoder.hpp"

namespace veska::desktop::chat_preview::gifs {

/// The most decoded pixels a GIF's logical screen may have at all.
inline constexpr std::uint64_t k_attachment_gif_max_pixels = 30'000'000;
/// The side every kept frame fits in.
inline constexpr std::uint32_t k_attachment_gif_box = 384;

/// The frames of a GIF file's bytes: at most min(120, 60,000,000 ÷ screen
/// pixels) of them, each fitted into 384 × 384 and its transparency laid on
/// a checkerboard of 12 px cells. Null for a still picture, another format,
/// a screen above 30,000,000 pixels or any damage. Blocking.
[[nodiscard]] std::shared_ptr<const quirn::DecodedImage> decode_animated_gif_file(std::span<const std::uint8_t> file);

}  // namespace veska::desktop::chat_preview::gifs
