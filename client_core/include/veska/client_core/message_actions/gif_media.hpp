#pragma once

/// A GIF's moving preview, and the picker's load of one GIF's still or moving
/// picture: cancellable at any moment, its decodes bounded to three at once
/// across the process.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/oneshot.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/semaphore.hpp"

namespace veska::client_core::message_actions {

inline constexpr std::size_t k_gif_mp4_limit = 5242880;
inline constexpr std::size_t k_gif_chat_webp_limit = 2097152;
inline constexpr std::size_t k_gif_picker_webp_limit = 524288;

/// Whether the preview asked for is the chat's (larger) or the picker's.
enum class GifPreviewUse : std::uint8_t { Picker, Chat };

/// GET /api/v1/gifs/{gif}/preview?chat=…&motion=true: an MP4 (content-type
/// exactly "video/mp4", at most 5 MiB, "ftyp" at bytes 4–7) or else a WebP
/// (at most 2 MiB for the chat, 512 KiB for the picker, "RIFF"…"WEBP").
/// A body without its kind's signature is Incompatible "Некорректный ответ
/// сервера переписки".
[[nodiscard]] runtime::Async<std::expected<std::string, ClientError>> fetch_gif_preview(ApiClient api,
                                                                                       session::Session session,
                                                                                       protocol::Uuid gif,
                                                                                       GifPreviewUse use);

/// A picture made for drawing by the imaging side; opaque here.
class GifPicture {
 public:
  virtual ~GifPicture() = default;
};

/// The decoders of the imaging side that the load hands its bytes to. Each
/// may block and may be called on any thread.
class GifDecoders {
 public:
  virtual ~GifDecoders() = default;
  /// The decoded moving preview (MP4 or WebP), or null when it cannot be decoded.
  [[nodiscard]] virtual std::shared_ptr<const GifPicture> decode_gif_preview(std::string_view bytes) = 0;
  /// Width and height read from a picture's header, if they can be.
  [[nodiscard]] virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(
      std::string_view bytes) = 0;
  /// The bytes as a shared interface picture, decoded when drawn as one
  /// frame within the bounds of a small picture from a server; null for
  /// bytes that are no picture.
  [[nodiscard]] virtual std::shared_ptr<const GifPicture> image_from_bytes(std::string bytes) = 0;
};

/// What a load of one GIF gives the picker.
struct GifMedia {
  enum class SizeState : std::uint8_t { Unreadable, Read, FetchFailed };
  struct Still {
    std::shared_ptr<const GifPicture> image;  ///< null when the fetch failed
    SizeState size = SizeState::Unreadable;
    float aspect_ratio = 0;  ///< width / height, with SizeState::Read only
  };
  struct Moving {
    std::shared_ptr<const GifPicture> image;  ///< null when fetch, permit or decode failed
  };
  struct Cancelled {};

  std::variant<Still, Moving, Cancelled> value;
};

/// The process-wide pool of three decode permits, made on first use. It is
/// apart from the animated-emoji downloads' pool, so a download never waits
/// for a decode.
[[nodiscard]] const std::shared_ptr<runtime::Semaphore>& gif_decode_permits();

enum class GifMotion : std::uint8_t { Still, Moving };

/// Loads one GIF for the picker: the still thumbnail (any format, its aspect
/// ratio read) or the moving preview (fetched, then decoded on the blocking
/// pool under a permit of `gif_decode_permits`). The cancel signal (sent or
/// its sender dropped) is looked at first whenever the task wakes: the load
/// then ends `Cancelled`, its request abandoned; a decode already running
/// finishes on its own and gives its permit back. Never fails.
[[nodiscard]] runtime::Async<GifMedia> load_gif_media(runtime::Runtime& rt, ApiClient api, session::Session session,
                                                      std::shared_ptr<GifDecoders> decoders, protocol::Uuid gif,
                                                      GifMotion motion, runtime::Oneshot<runtime::Done>::Receiver cancel);

}  // namespace veska::client_core::message_actions
