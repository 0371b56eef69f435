#pragma once

/// The screen-share pictures of a call as the surface shows them: a
/// received RGBA frame turned into a display image within the size a share
/// may have, and the frame rate the "FPS" label shows.

#include <cstdint>
#include <optional>
#include <vector>

#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::calls {

/// The most pixels a shared frame may have (3840 × 2304).
inline constexpr std::uint64_t k_most_screen_pixels = 8'847'360;

/// A received frame as a one-frame display image under a fresh id: none
/// (the buffer dropped) when the size is 0, above `k_most_screen_pixels`,
/// or the buffer is not exactly width × height × 4 bytes.
[[nodiscard]] std::optional<quirn::ImageSource> frame_to_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                              std::uint32_t height);

/// The frame rate the label shows: the measured rate capped at the
/// display's refresh rate (uncapped when that is unknown), rounded and
/// kept within 32 bits.
[[nodiscard]] std::uint32_t shown_frame_rate(double measured, std::optional<double> refresh_hz);

}  // namespace veska::desktop::chat_preview::calls
