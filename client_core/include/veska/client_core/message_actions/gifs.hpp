#pragma once

/// The GIF catalog (short clips stored as MP4 videos): one checked page for
/// the picker, and the actions on one GIF (attach, send, save, report).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::client_core::message_actions {

inline constexpr std::size_t k_gif_page_limit = 131072;
inline constexpr std::size_t k_gif_page_max = 60;
inline constexpr std::chrono::milliseconds k_gif_search_pause{220};

/// One catalog entry; its file's id is the GIF's id.
struct GifEntry {
  dm::Attachment file;
  bool is_public = false;
  bool saved = false;
  std::optional<dm::Attribution> attribution;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const GifEntry&, const GifEntry&) = default;
};

/// Whether a page may be shown: at most 60 entries, each file a valid
/// attachment of exactly "video/mp4", each attribution's source and license
/// an https address with a host.
[[nodiscard]] bool gif_page_ok(const std::vector<GifEntry>& page);

/// GET /api/v1/gifs?q=…&view=…&offset=… (q sent even when empty): one page
/// of at most 128 KiB, refused whole with "Некорректный ответ сервера
/// переписки" when it breaks `gif_page_ok`.
[[nodiscard]] runtime::Async<std::expected<std::vector<GifEntry>, ClientError>> list_gifs(ApiClient api,
                                                                                        session::Session session,
                                                                                        std::string q,
                                                                                        std::string view,
                                                                                        std::uint32_t offset);

enum class Debounce : std::uint8_t { No, Yes };

/// `list_gifs`, after a 220 ms pause on the runtime's clock when the search
/// field changed (a task dropped during the pause sends nothing).
[[nodiscard]] runtime::Async<std::expected<std::vector<GifEntry>, ClientError>> load_gif_catalog(
    std::shared_ptr<runtime::Clock> clock, ApiClient api, session::Session session, std::string q, std::string view,
    std::uint32_t offset, Debounce debounce);

/// POST /api/v1/gifs/{gif} with {"id": attachment}: the GIF becomes that attachment.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> attach_gif(ApiClient api, session::Session session,
                                                                         protocol::Uuid gif, protocol::Uuid attachment);
/// PUT /api/v1/gifs/{gif} with {"saved": …}.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> save_gif(ApiClient api, session::Session session,
                                                                       protocol::Uuid gif, bool saved);

enum class GifReportReason : std::uint8_t { Spam, Inappropriate, Other };

/// POST /api/v1/gifs/{gif}/report with {"reason","comment"} (both always).
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> report_gif(ApiClient api, session::Session session,
                                                                         protocol::Uuid gif, GifReportReason reason,
                                                                         std::string comment);

/// Where a GIF is sent: a direct conversation (the caller sends the message)
/// or a community room (posted here).
struct GifTarget {
  struct Direct {};
  struct Room {
    protocol::Uuid id;
  };
  std::variant<Direct, Room> value;
};

/// A random version-4 UUID from the system's random source.
[[nodiscard]] protocol::Uuid random_uuid();

/// Attaches the GIF under a fresh attachment id and, for a room, posts a
/// message carrying only it (with another fresh id as its client id). The
/// attachment id.
[[nodiscard]] runtime::Async<std::expected<protocol::Uuid, ClientError>> send_gif(ApiClient api, session::Session session,
                                                                                 protocol::Uuid gif, GifTarget target);

}  // namespace veska::client_core::message_actions
