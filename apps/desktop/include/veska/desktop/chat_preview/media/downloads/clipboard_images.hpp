#pragma once

/// Pictures leaving or entering a conversation: the clipboard copy of a
/// picture (as PNG, then as a 24-bit BMP for programs that read only
/// bitmaps), and the size at which a picture is laid out. Both compute on
/// bytes in memory and touch no file.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "veska/quirn/clipboard.hpp"

namespace veska::desktop::chat_preview::media::downloads {

/// The clipboard item of an encoded picture: a PNG entry (the input itself
/// when it is a PNG) and a BMP entry, in this order; none when the picture
/// cannot be read within 256 MiB of decoded pixels.
[[nodiscard]] std::optional<quirn::ClipboardContent> decode_image_for_clipboard(const quirn::ClipboardImage& image);

/// A picture's width and height from its header, scaled down when a WebP
/// ends with the display-size trailer ("VEDS", 4, the longer side 2 to 640);
/// none for bytes that are no readable picture.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> image_display_size(
    std::span<const std::uint8_t> bytes);

}  // namespace veska::desktop::chat_preview::media::downloads
