#pragma once

/// QR codes: the module matrix a screen paints, and the picture of the
/// two-factor enrolment link that an authenticator application scans.

#include <cstdint>
#include <cstddef>
#include <optional>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veska::imaging {

/// What the user sees when the picture cannot be made.
inline constexpr std::string_view k_qr_image_error = "Не удалось подготовить локальный пример. Попробуйте снова.";

/// An encoded QR code: `size` × `size` modules, row by row, 1 for dark.
/// Its bytes are wiped when it goes, since the text may carry a secret.
class QrMatrix {
 public:
  QrMatrix(int size, std::vector<std::uint8_t> modules) : m_size(size), m_modules(std::move(modules)) {}
  QrMatrix(const QrMatrix&) = default;
  QrMatrix& operator=(const QrMatrix&) = default;
  QrMatrix(QrMatrix&&) noexcept = default;
  QrMatrix& operator=(QrMatrix&&) noexcept = default;
  ~QrMatrix();

  /// Modules per side (21 for version 1 up to 177 for version 40).
  [[nodiscard]] int size() const noexcept { return m_size; }
  [[nodiscard]] const std::vector<std::uint8_t>& modules() const noexcept { return m_modules; }

 private:
  int m_size = 0;
  std::vector<std::uint8_t> m_modules;
};

/// Encodes `text` as the smallest QR code that holds it: automatic segment
/// modes, error correction M (raised while the version stays), automatic
/// mask. None when the text does not fit version 40.
[[nodiscard]] std::optional<QrMatrix> encode_qr(std::string_view text);

/// Whether the module at `column`, `row` is dark; false outside the code.
[[nodiscard]] bool qr_module(const QrMatrix& code, int column, int row) noexcept;

/// Encodes `text` as a QR code (error correction M, raised when it still fits
/// the same version) and draws it as an 8-bit greyscale PNG: 4 pixels per
/// module and a white margin of 16 pixels on every side. A text too long for
/// any QR version, or a PNG encoder failure, gives `k_qr_image_error`.
/// The working bitmap is wiped before it is released, since the text may
/// carry a secret.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> qr_png_image(std::string_view text);

/// Draws a code as an 8-bit greyscale PNG for saving and copying: 10 × 10
/// black or white pixels a module and a white quiet zone of 4 modules
/// (40 pixels) on every side, so 10 × size + 80 pixels a side. An error for
/// an empty code or a PNG encoder failure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> render_qr_png(const QrMatrix& code);

}  // namespace veska::imaging
