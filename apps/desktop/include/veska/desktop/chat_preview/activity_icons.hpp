#pragma once

/// The small icons that come with a desktop activity (what program or game
/// the user and other people are running): decoded from Base64 PNG text,
/// released from the window's image cache when dropped; and the hasher of
/// the per-person maps.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "veska/protocol/uuid.hpp"
#include "veska/quirn/image.hpp"

namespace veska::quirn {
class App;
class Window;
}

namespace veska::desktop::chat_preview::chat_rules {

/// The longest icon text taken, in bytes.
inline constexpr std::size_t k_activity_icon_text_limit = 8192;
/// Icons are exactly this many pixels wide and high.
inline constexpr std::uint32_t k_activity_icon_side = 32;
/// The decoder memory an icon's header may ask for.
inline constexpr std::uint64_t k_activity_icon_memory = 262'144;

/// The picture of an icon text: standard Base64 (padding required) of a
/// 32 × 32 PNG, at most 8192 bytes of text. Only the header is read here;
/// the framework decodes the pixels when the icon is drawn, under an id
/// hashed from the bytes (equal icons share it). None for anything else.
[[nodiscard]] std::optional<quirn::ImageSource> decode_activity_icon(std::string_view text);

/// Decoded icons by their text key.
using IconMap = std::unordered_map<std::string, quirn::ImageSource>;

/// Removes an image from the framework's image cache (the window's
/// `drop_image`).
using ImageDropper = std::function<void(std::uint64_t image_id)>;

/// Empties `icons` (keeping its capacity), dropping each icon's decoded
/// pixels from the framework's cache.
void release_icon_images(IconMap& icons, const ImageDropper& drop_image);
void release_icon_images(IconMap& icons, quirn::Window& window);

/// Drops the images from the framework's cache in every open window.
void drop_images_in_every_window(quirn::App& app, std::span<const std::uint64_t> images);

/// The hasher of the per-person map, keyed with random keys per state so
/// that ids the server chooses cannot crowd one bucket.
struct PersonKeyHash {
  std::uint64_t first_key = 0;
  std::uint64_t second_key = 0;
  [[nodiscard]] std::size_t operator()(const protocol::Uuid& id) const noexcept;
  /// Fresh random keys.
  [[nodiscard]] static PersonKeyHash random();
};

}  // namespace veska::desktop::chat_preview::chat_rules
