#pragma once

/// The PNG copy that the clipboard offers beside a picture of another format,
/// so that programs reading only PNG can paste it.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "veska/quirn/image_decoder.hpp"

namespace veska::imaging {

/// The memory a conversion may decode into.
inline constexpr std::uint64_t k_clipboard_decode_limit = 536'870'912;

/// Decodes `bytes` as the named format (never sniffed), within 512 MiB, and
/// encodes the (first) picture as PNG. The error is the warning the clipboard
/// logs: "Failed to decode image for PNG conversion: …", "Failed to encode
/// PNG: …", or for ICO, PNM and SVG that the format has no decoder here.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> clipboard_png(std::span<const std::uint8_t> bytes,
                                                                                  quirn::ImageFormat format);

}  // namespace veska::imaging
