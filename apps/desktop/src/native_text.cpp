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
      base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t{text[index + 1]} - 0xDC00));
      ++index;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      base::append_utf8(out, U'\uFFFD');
    } else {
      base::append_utf8(out, unit);
    }
  }
  return out;
}
#else
std::string utf8_of_native(const launcher::NativeString& text) { return text; }
#endif

}  // namespace veska::desktop
