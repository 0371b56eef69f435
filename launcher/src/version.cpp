#include "veska/launcher/version.hpp"

#include <charconv>

namespace veska::launcher {
namespace {

/// One part: digits only, 0..65535, and written back it must give the same
/// text, which refuses leading zeros.
std::optional<std::uint16_t> parse_part(std::string_view part) noexcept {
  if (part.empty() || part.size() > 5) return std::nullopt;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (part.size() > 1 && part.front() == '0') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) noexcept {
  std::uint16_t parts[3] = {};
  for (int index = 0; index < 3; ++index) {
    const auto dot = text.find('.');
    const bool last = index == 2;
    // The third part must be the rest of the text: a further "." is a fourth part.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto part = parse_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    parts[index] = *part;
    if (!last) text.remove_prefix(dot + 1);
  }
  return ReleaseVersion{parts[0], parts[1], parts[2]};
}

std::string to_string(ReleaseVersion version) {
  return std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' + std::to_string(version.patch);
}

}  // namespace veska::launcher
