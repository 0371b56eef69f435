#pragma once

/// Light or dark as Windows shows its own windows: read from the text colour
/// of the system's interface settings (light text on dark). The rule is
/// portable; the reading is Windows only.

#include <cstdint>
#include <expected>

#include "veska/quirn/error.hpp"
#include "veska/quirn/platform_window.hpp"

namespace veska::windows_backend {

/// Dark when the foreground colour is light: 2 × red + 5 × green + blue
/// above 1024; light otherwise.
[[nodiscard]] constexpr quirn::WindowAppearance appearance_of_foreground(std::uint8_t red, std::uint8_t green,
                                                                         std::uint8_t blue) {
  return 2 * red + 5 * green + blue > 1024 ? quirn::WindowAppearance::Dark : quirn::WindowAppearance::Light;
}

/// The system's appearance now, or the error of reading it (callers show
/// light then). Needs the interface settings of Windows 10 and later.
[[nodiscard]] std::expected<quirn::WindowAppearance, quirn::Error> system_appearance();

}  // namespace veska::windows_backend
