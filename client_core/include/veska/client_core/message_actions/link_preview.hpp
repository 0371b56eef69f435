#pragma once

/// The preview card of an ordinary link as the interface shows it, and its
/// making from the service's link-preview answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "veska/client_core/message_actions/thread_answers.hpp"

namespace veska::client_core::message_actions {

/// A preview picture still encoded: its format, recognised from the bytes,
/// and the bytes, shared. The interface makes the picture from them.
struct EncodedImage {
  enum class Format : std::uint8_t { Png, Jpeg };
  Format format = Format::Png;
  std::shared_ptr<const std::string> bytes;

  friend bool operator==(const EncodedImage& a, const EncodedImage& b) {
    return a.format == b.format && *a.bytes == *b.bytes;
  }
};

struct LinkPreview {
  std::shared_ptr<const std::string> site_name;
  std::shared_ptr<const std::string> title;
  std::shared_ptr<const std::string> description;  ///< null when none
  std::optional<EncodedImage> image;
  /// (width, height), only with an image and when the answer gave both.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size;
  bool video = false;
};

/// The format of picture bytes: PNG by its 8-byte signature, else JPEG by
/// FF D8 FF; none for anything else.
[[nodiscard]] std::optional<EncodedImage::Format> preview_image_format(std::string_view bytes);

/// The card of a service answer. The image is strict Base64 whose bytes are
/// PNG or JPEG, whatever media type the answer declares; anything else
/// leaves the card without image and size, the rest intact.
[[nodiscard]] LinkPreview to_link_preview(LinkPreviewResponse answer);

}  // namespace veska::client_core::message_actions
