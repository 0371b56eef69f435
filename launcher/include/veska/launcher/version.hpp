#pragma once

/// The release version rule of the self-update: three canonical decimal
/// numbers of 16 bits, compared part by part. One rule serves the feed, the
/// built-in version, the version folders, the `current` file and the launcher.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veska::launcher {

struct ReleaseVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;

  friend auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
};

/// The version of "major.minor.patch" where each part is the canonical
/// decimal form of 0..65535 (no sign, no leading zero, no space); none for
/// any other text. The text is not trimmed.
[[nodiscard]] std::optional<ReleaseVersion> parse_release_version(std::string_view text) noexcept;

/// The canonical text of a version ("0.4.15").
[[nodiscard]] std::string to_string(ReleaseVersion version);

}  // namespace veska::launcher
