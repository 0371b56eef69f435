#pragma once

/// An attachment as the downloads handling knows it: its name, its size and
/// its content hash. Light on purpose: the view's state keys its download
/// states by it.

#include <compare>
#include <cstdint>
#include <string>

namespace veska::desktop::chat_preview::media::downloads {

/// An attachment to look up or save. Ordered by name, then size, then
/// sha256, the texts compared byte by byte (a prefix first); two items are
/// the same attachment when all three are equal, whatever message holds it.
struct DownloadItem {
  /// The attachment's file name as the message carries it.
  std::string name;
  std::uint64_t size = 0;
  /// The attachment's SHA-256 as 64 hexadecimal digits (either case).
  std::string sha256;

  friend auto operator<=>(const DownloadItem&, const DownloadItem&) = default;
  friend bool operator==(const DownloadItem&, const DownloadItem&) = default;
};

/// The state byte of an attachment: not (or not yet known to be) in the
/// downloads folder, or a file with its content is there.
inline constexpr std::uint8_t k_not_saved = 0;
inline constexpr std::uint8_t k_saved = 1;

}  // namespace veska::desktop::chat_preview::media::downloads
