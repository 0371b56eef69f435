#pragma once

/// The writes of the message API: editing, deleting and reacting to a
/// message, clearing a direct history, reading marks, pins, read positions,
/// reaction acknowledgements, presence, typing and scheduled messages
/// (server drafts and blocks have their own domains, `drafts` and `blocks`).
/// Each is one authorised request with a compact JSON body or none; exactly
/// 204 is success (200 is `Status` 200 like any other code), the answer body
/// is never read and nothing is retried. The one exception is
/// `acknowledge_reaction`, below.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/activity.hpp"
#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/message_actions/reaction.hpp"
#include "veska/client_core/message_actions/schedule_time.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::message_actions {

using Write = runtime::Async<std::expected<void, ClientError>>;

/// The change applied to one message.
struct MessageAction {
  /// PUT {thread}/messages/{id} with {"content", then only those given of
  /// "attachments", "link_preview", "extras"}.
  struct Edit {
    std::string content;
    std::optional<std::vector<Uuid>> attachments;
    std::optional<bool> link_preview;
    std::optional<dm::MessageExtras> extras;
  };
  /// DELETE {thread}/messages/{id}?only_for_me=true|false.
  struct Delete {
    bool only_for_me = false;
  };
  /// PUT {thread}/messages/{id}/reaction with {"emoji","enabled"}.
  struct React {
    std::string emoji;
    bool enabled = true;
  };

  std::variant<Edit, Delete, React> value;
};

[[nodiscard]] Write apply_message_action(ApiClient api, session::Session session, ForwardThread thread, Uuid message,
                                         MessageAction action);
/// DELETE /api/v1/social/dm/{key}/history?through={position}.
[[nodiscard]] Write clear_dm_history(ApiClient api, session::Session session, DmKey conversation, Position through);

// ---- reading state -----------------------------------------------------------

/// PUT {thread}/reading with {"position":…,"expected":…}, null for an absent one.
[[nodiscard]] Write set_reading_mark(ApiClient api, session::Session session, ForwardThread thread,
                                     std::optional<Position> position, std::optional<Position> expected);
/// PUT {thread}/message-pins with {"message","shared","enabled"}.
[[nodiscard]] Write set_message_pin(ApiClient api, session::Session session, ForwardThread thread, Uuid message, bool shared,
                                    bool enabled);
/// PUT {thread}/read with {"position"}.
[[nodiscard]] Write mark_read(ApiClient api, session::Session session, ForwardThread thread, Position position);
/// PUT /api/v1/social/reaction-inbox with the target's three fields. Every
/// status outside 400–599 is success; one inside is `Transport` carrying the
/// HTTP client's status error.
[[nodiscard]] Write acknowledge_reaction(ApiClient api, session::Session session, ReactionTarget target);

/// `set_reading_mark`, then on success the thread's fresh reading state.
[[nodiscard]] runtime::Async<std::expected<ReadingState, ClientError>> reading_mark_task(
    ApiClient api, session::Session session, ForwardThread thread, std::optional<Position> position,
    std::optional<Position> expected);
/// `set_message_pin`, then on success the thread's fresh reading state (which carries the pins).
[[nodiscard]] runtime::Async<std::expected<ReadingState, ClientError>> message_pin_task(
    ApiClient api, session::Session session, ForwardThread thread, Uuid message, bool shared, bool enabled);

// ---- presence and typing -------------------------------------------------------

enum class PreserveDesktopActivity : std::uint8_t { No, Yes };

/// PUT /api/v1/social/presence with {"state"} and, only when kept,
/// "preserve_desktop_activity":true.
[[nodiscard]] Write set_presence(ApiClient api, session::Session session, dm::Presence state, PreserveDesktopActivity preserve);
/// `set_presence` reduced to whether it worked: presence only keeps the
/// service informed, so its errors are never shown.
[[nodiscard]] runtime::Async<bool> presence_task(ApiClient api, session::Session session, dm::Presence state,
                                                 PreserveDesktopActivity preserve);
/// PUT {thread}/typing with {"typing":…}.
[[nodiscard]] Write send_typing(ApiClient api, session::Session session, ForwardThread thread, bool typing);

// ---- scheduled messages --------------------------------------------------------

/// POST {thread}/scheduled with {"id","when","message"}; `client_id` is a
/// fresh random UUID per scheduling attempt.
[[nodiscard]] Write schedule_message(ApiClient api, session::Session session, ForwardThread thread, Uuid client_id,
                                     ScheduleTime when, dm::OutgoingMessage message);
/// PATCH {thread}/scheduled/{id} with {"content","when"} only.
[[nodiscard]] Write edit_scheduled_message(ApiClient api, session::Session session, ForwardThread thread, Uuid scheduled_id,
                                           std::string content, ScheduleTime when);
/// DELETE {thread}/scheduled/{id}.
[[nodiscard]] Write delete_scheduled_message(ApiClient api, session::Session session, ForwardThread thread, Uuid scheduled_id);

}  // namespace veska::client_core::message_actions
