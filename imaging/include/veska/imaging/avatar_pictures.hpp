#pragma once

/// The pictures made from a profile photo: the square avatar cut out of a
/// chosen picture, and the blurred banner drawn behind the profile header.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "veska/imaging/image.hpp"

namespace veska::imaging {

/// An avatar is a square JPEG of this side and quality.
inline constexpr std::uint32_t k_avatar_side = 512;
inline constexpr int k_avatar_jpeg_quality = 92;

/// The colour translucent pixels are laid over, and the backdrop fades into
/// (the profile card's #161821).
inline constexpr std::uint8_t k_card_red = 22, k_card_green = 24, k_card_blue = 33;

/// The backdrop's size and JPEG quality.
inline constexpr std::uint32_t k_backdrop_width = 288, k_backdrop_height = 144;
inline constexpr int k_backdrop_jpeg_quality = 91;

/// Cuts the square of `side` pixels at `x`, `y` out of `source`, lays its
/// pixels over the card colour by their alpha, scales it to 512 × 512 with
/// the triangle filter (a square of 512 stays as it is) and encodes it as a
/// JPEG of quality 92. An error when the square is empty or leaves the
/// picture, or when the encoder fails.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> crop_avatar(const Bitmap& source, std::uint32_t x,
                                                                                std::uint32_t y, std::uint32_t side);

/// The banner behind a profile header: the photo scaled (triangle filter)
/// to cover 288 × 144 and cut to its middle, blurred (Gaussian, sigma 17,
/// 111 taps, both axes), faded into the card colour away from the point 50 %
/// across and 38 % down (at most 74 % photo), encoded as a JPEG of quality 91.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> profile_backdrop(const Bitmap& photo);

}  // namespace veska::imaging
