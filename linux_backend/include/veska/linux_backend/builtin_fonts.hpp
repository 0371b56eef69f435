#pragma once

/// The fonts built into the program: the four subsets of the "Golos Text"
/// variable font (weights 400 to 900, upright), embedded at build time, and
/// the colour emoji font registered as "Veska Emoji".

#include <cstdint>
#include <expected>
#include <memory>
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

/// A font file mapped read-only rather than read: only the pages a face
/// touches (the emoji font's index and the few pictures shown) take memory,
/// and they are the page cache's, not the heap's.
class FontFileMapping {
 public:
  explicit FontFileMapping(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
  FontFileMapping(const FontFileMapping&) = delete;
  FontFileMapping& operator=(const FontFileMapping&) = delete;
  ~FontFileMapping();
  std::span<const std::uint8_t> bytes() const { return m_bytes; }

 private:
  std::span<const std::uint8_t> m_bytes;
};

/// Maps a whole font file; null for a missing, empty, irregular or
/// implausibly large file.
std::shared_ptr<const FontFileMapping> map_font_file(const std::string& path);

/// The colour emoji font file, mapped on first use and kept for the
/// process's life; null when it cannot be mapped.
std::shared_ptr<const FontFileMapping> emoji_font_file();

/// Font data to register, in order: the "Golos Text" faces (borrowed) and
/// "Veska Emoji" (the emoji font file, mapped); an unreadable emoji file
/// is an error.
[[nodiscard]] std::expected<std::vector<quirn::FontData>, quirn::Error> builtin_fonts();

}  // namespace veska::linux_backend
