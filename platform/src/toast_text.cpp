// The two lines of a desktop notification as every desktop's list is given
// them.

#include <cstddef>
#include <string>
#include <string_view>

#include "veska/base/text.hpp"
#include "veska/platform/desktop_integration.hpp"

namespace veska::platform {

std::string clean_toast_text(std::string_view text, bool markup) {
  std::string out;
  out.reserve(text.size());
  std::size_t characters = 0;
  std::size_t at = 0;
  while (at < text.size() && characters < k_toast_text_limit) {
    const char32_t c = base::next_code_point(text, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    ++characters;
    if (markup && c == U'&') {
      out += "&amp;";
    } else if (markup && c == U'<') {
      out += "&lt;";
    } else if (markup && c == U'>') {
      out += "&gt;";
    } else {
      base::append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace veska::platform
