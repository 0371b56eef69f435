#pragma once

/// Decoding of one GIF clip into frames the interface draws, and the
/// background load of a chat message's GIF.

#include <cstdint>
#include <string>
#include <utility>

#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/message_actions/gif_media.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/screen_capture/gif_video.hpp"

namespace veska::desktop::chat_preview::gifs {

/// The largest MP4 clip that is read at all.
inline constexpr std::size_t k_gif_mp4_max_bytes = 5'242'880;
/// The most frames an animated WebP gives (the rest are not decoded).
inline constexpr std::uint32_t k_gif_webp_max_frames = 121;
/// What drawing a picker tile's still thumbnail may cost: its first frame
/// only, at most 4,096 px a side and 4 MiB decoded (a server's thumbnail
/// is far smaller; a page of tiles stays within a few hundred MiB).
inline constexpr quirn::ImageLimits k_gif_still_limits{4096, std::uint64_t{4} * 1024 * 1024, 1};

/// The box every frame of a size fits in.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> gif_box(GifSize size);

/// `width` × `height` scaled to fit `box` (never enlarged), each side
/// rounded to the nearest whole pixel and at least 1.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> fit_gif_frame(std::uint32_t width, std::uint32_t height,
                                                                    std::pair<std::uint32_t, std::uint32_t> box);

/// Turns a clip into an animation: bytes with "ftyp" at 4–7 are an MP4
/// (at most 5 MiB, H.264 only), anything else must be an animated WebP
/// (canvas at most 160 px a side for a tile, 384 for a chat; at most 121
/// frames). Still pictures, GIF files and every damaged input give nothing.
/// Blocking; call it on a blocking thread.
[[nodiscard]] DecodedGif decode_gif_animation(std::string bytes, GifSize size);

/// The MP4 path over an opened clip: H.264 only, 2–640 px a side; frames
/// are kept at most every 125 ms (tile) or 83.3 ms (chat) and at most 120
/// or 84 over the clip, which is read up to 15 s and 450 reads; each kept
/// frame is fitted into the size's box and lasts until the next one.
[[nodiscard]] DecodedGif decode_gif_video(screen_capture::GifVideoReader& reader, GifSize size);

/// Downloads the chat variant of GIF `id` and decodes it at full size on a
/// blocking thread; nothing when either fails. Takes no decode permit: its
/// caller keeps at most three running.
[[nodiscard]] runtime::Async<DecodedGif> load_chat_gif_motion(client_core::ApiClient api,
                                                              client_core::session::Session session, protocol::Uuid id);

/// A picture of the picker's media loads: an image the interface draws.
class DrawnGifPicture final : public client_core::message_actions::GifPicture {
 public:
  explicit DrawnGifPicture(quirn::ImageSource image, std::uint64_t size = 0) : m_image(std::move(image)), m_size(size) {}
  [[nodiscard]] const quirn::ImageSource& image() const { return m_image; }
  /// The decoded bytes of a moving picture (0 for a still one).
  [[nodiscard]] std::uint64_t size() const { return m_size; }

 private:
  quirn::ImageSource m_image;
  std::uint64_t m_size = 0;
};

/// The decoders the picker's media loads hand their bytes to: moving
/// previews at tile size, stills kept encoded until drawn.
class DesktopGifDecoders final : public client_core::message_actions::GifDecoders {
 public:
  [[nodiscard]] std::shared_ptr<const client_core::message_actions::GifPicture> decode_gif_preview(
      std::string_view bytes) override;
  [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::string_view bytes) override;
  [[nodiscard]] std::shared_ptr<const client_core::message_actions::GifPicture> image_from_bytes(
      std::string bytes) override;
};

}  // namespace veska::desktop::chat_preview::gifs
