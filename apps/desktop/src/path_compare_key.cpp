#include "veska/desktop/path_compare_key.hpp"

#include <string_view>

#include "veska/base/text.hpp"
#include "veska/desktop/native_text.hpp"

namespace veska::desktop {

#if !defined(_WIN32)
namespace {

/// The length of the UTF-8 sequence a lead byte announces (1 for a byte that
/// cannot start one: it is replaced on its own).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

/// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t index = 0;
  while (index < bytes.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[index]));
    const std::string_view piece = bytes.substr(index, length);
    if (piece.size() == length && base::is_valid_utf8(piece)) {
      text += piece;
      index += length;
    } else {
      base::append_utf8(text, U'\uFFFD');
      ++index;
    }
  }
  return text;
}

}  // namespace
#endif

std::string path_compare_key(const std::filesystem::path& path) {
#if defined(_WIN32)
  std::string key = utf8_of_native(path.native());
#else
  std::string key = lossy_utf8(path.native());
#endif
  while (!key.empty() && (key.back() == '\\' || key.back() == '/')) key.pop_back();
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return key;
}

}  // namespace veska::desktop
