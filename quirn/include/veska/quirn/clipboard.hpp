#pragma once

/// What crosses the platform seam's clipboard: an ordered list of entries
/// (text with the framework's optional metadata, an encoded picture, or file
/// paths), and the text hash that ties metadata to the text it was written
/// with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veska/quirn/image_decoder.hpp"

namespace veska::quirn {

struct ClipboardText {
  std::string text;
  /// Opaque to the platform; restored on paste only while the text is the
  /// one written with it.
  std::optional<std::string> metadata;
  friend bool operator==(const ClipboardText&, const ClipboardText&) = default;
};

/// A picture in its encoded form.
struct ClipboardImage {
  ImageFormat format = ImageFormat::Png;
  std::vector<std::uint8_t> bytes;
  /// The content hash image values carry for these bytes (their image id).
  std::uint64_t id = 0;
  friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};

/// An image entry of `bytes`, its id computed.
[[nodiscard]] ClipboardImage clipboard_image(ImageFormat format, std::vector<std::uint8_t> bytes);

struct ClipboardPaths {
  std::vector<std::string> paths;
  friend bool operator==(const ClipboardPaths&, const ClipboardPaths&) = default;
};

using ClipboardEntry = std::variant<ClipboardText, ClipboardImage, ClipboardPaths>;

struct ClipboardContent {
  std::vector<ClipboardEntry> entries;
  friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;
};

/// The private clipboard formats of the text hash and the metadata.
inline constexpr std::string_view k_clipboard_hash_format = "TOVRA internal text hash";
inline constexpr std::string_view k_clipboard_metadata_format = "TOVRA internal metadata";

/// SeaHash of `bytes` with its standard initial state.
[[nodiscard]] std::uint64_t seahash(std::string_view bytes);
/// The text hash stored beside metadata: SeaHash of the text's bytes
/// followed by one byte 0xFF.
[[nodiscard]] std::uint64_t clipboard_text_hash(std::string_view text);

}  // namespace veska::quirn
