#pragma once

/// What the conversation's tools ask of the GIFs, which sit above them: the
/// GIFs' operations, set by the GIFs when the view is composed (an operation
/// left empty does nothing); and the animation of a GIF file picked or pasted
/// as an attachment, which the composer shows moving.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/image_decoder.hpp"

namespace veska::desktop::chat_preview {
struct AttachmentItem;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::gifs {

/// The most decoded pixels a GIF's logical screen may have at all.
inline constexpr std::uint64_t k_attachment_gif_max_pixels = 30'000'000;
/// The side every kept frame fits in.
inline constexpr std::uint32_t k_attachment_gif_box = 384;

/// The frames of a GIF file's bytes: at most min(120, 60,000,000 ÷ screen
/// pixels) of them, each fitted into 384 × 384 and its transparency laid on
/// a checkerboard of 12 px cells. Null for a still picture, another format,
/// a screen above 30,000,000 pixels or any damage. Blocking.
[[nodiscard]] std::shared_ptr<const quirn::DecodedImage> decode_animated_gif_file(std::span<const std::uint8_t> file);

/// The root view's member `gifs_operations`.
struct GifsOperations {
  /// Saves (true) or removes the catalog GIF `gif` on the server of chat `chat`.
  std::function<void(ChatPreview&, std::size_t, const protocol::Uuid&, bool, ViewContext&)> set_gif_saved;
  /// Opens the report dialog for a GIF attachment of chat `chat`.
  std::function<void(ChatPreview&, std::size_t, const AttachmentItem&, ViewContext&)> open_gif_report;
};

/// Fills the GIFs' entries of `view`'s operation record.
void install_gifs_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::gifs
