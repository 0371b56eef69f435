/*
 * Converts between the platform's native strings and UTF-8, translating surrogate pairs on Windows
 * and passing bytes through unchanged elsewhere.
 */
#include "veska/desktop/native_text.hpp"

#include "veska/base/text.hpp"

namespace veska::desktop {

#if defined(_WIN32)
std::string utf8_of_native(const launcher::NativeString& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char32_t unit = text[index];
    const bool lead = unit >= 0xD800 && unit <= 0xDBFF;
    if (lead && index + 1 < text.size() && text[index + 1] >= 0xDC00 && text[index + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t{text[index + 1]} - 0xDC00));
      ++index;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so it is replaced.
      base::append_utf8(out, U'\uFFFD');
    } else {
      base::append_utf8(out, unit);
    }
  }
  return out;
}

std::filesystem::path path_of_utf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size();) {
    // This call moves index forward; the loop has no step of its own.
    const char32_t point = base::next_code_point(text, index);
    if (point >= 0x10000) {
      // Reverses the sum above: U+1F600 leaves 0xF600, split into D83D and DE00.
      out.push_back(static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(point));
    }
  }
  return std::filesystem::path(std::move(out));
}
#else
std::string utf8_of_native(const launcher::NativeString& text) { return text; }

std::filesystem::path path_of_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }
#endif

}  // namespace veska::desktop
