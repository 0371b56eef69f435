#pragma once

/// QR code pictures, for the two-factor enrolment link that an authenticator
/// application scans.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace veska::imaging {

/// What the user sees when the picture cannot be made.
inline constexpr std::string_view k_qr_image_error = "Не удалось подготовить локальный пример. Попробуйте снова.";

/// Encodes `text` as a QR code (error correction M, raised when it still fits
/// the same version) and draws it as an 8-bit greyscale PNG: 4 pixels per
/// module and a white margin of 16 pixels on every side. A text too long for
/// any QR version, or a PNG encoder failure, gives `k_qr_image_error`.
/// The working bitmap is wiped before it is released, since the text may
/// carry a secret.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> qr_png_image(std::string_view text);

}  // namespace veska::imaging
