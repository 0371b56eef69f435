/*
 * Accepts a URL only when its scheme is http or https in either letter case, :// follows, and no
 * byte anywhere is an ASCII control character.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "veska/windows_backend/shell_services.hpp"

namespace veska::windows_backend {

bool is_web_link(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if ((scheme != "http" && scheme != "https") || !url.substr(colon).starts_with("://")) return false;
  return std::ranges::none_of(url, [](char c) {
    // Unsigned, or bytes from 0x80 could be negative and count as below 0x20.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

}  // namespace veska::windows_backend
