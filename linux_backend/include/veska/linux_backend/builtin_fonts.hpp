#pragma once

/// The fonts built into the program: the four subsets of the "Golos Text"
/// variable font (weights 400 to 900, upright), embedded at build time, and
/// the colour emoji font registered as "Veska Emoji".

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "veska/quirn/error.hpp"
#include "veska/quirn/text_system.hpp"

namespace veska::linux_backend {

inline constexpr std::string_view k_golos_text = "Golos Text";
inline constexpr std::string_view k_veska_emoji = "Veska Emoji";

struct EmbeddedFont {
  const char* subset;
  const unsigned char* begin;
  const unsigned char* end;
  std::span<const std::uint8_t> bytes() const { return {begin, end}; }
};

/// The WOFF2 files of "Golos Text": latin, latin-ext, cyrillic, cyrillic-ext.
std::span<const EmbeddedFont> golos_text_subsets();

/// The path of the colour emoji font file.
std::string emoji_font_path();

/// Font data to register, in order: the "Golos Text" faces (borrowed) and
/// "Veska Emoji" (read from the emoji font file); an unreadable emoji file
/// is an error.
[[nodiscard]] std::expected<std::vector<quirn::FontData>, quirn::Error> builtin_fonts();

}  // namespace veska::linux_backend
