#pragma once

/// What the layers below the calls ask of them, through the root: the calls'
/// operations, set by the calls when the view is composed (see
/// `ChatPreview::install_operations`). An operation left empty does nothing;
/// a query answers no, or as if no call were shown; a render hook draws nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/element.hpp"

namespace veska::quirn {
class ElementContext;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::communities {
struct VoiceParticipantRecord;
}  // namespace veska::desktop::chat_preview::communities

namespace veska::desktop::chat_preview::calls {

/// The shown call as the connection's status reads it.
struct ShownCall {
  std::uint64_t chat_index = 0;
  /// The call's phase (`calls::CallPhase`'s value).
  std::uint8_t phase = 0;
  bool microphone_muted = false;
  bool deafened = false;
  /// The own screen share is live (the joined room's, else the direct call's).
  bool own_share_live = false;
  /// The options the own share was started with, if it was.
  std::optional<ShareOptions> own_share;
};

/// The root view's member `calls_operations`.
struct CallsOperations {
  /// Whether the user is in a connected call (a direct one, or a joined voice room).
  std::function<bool(const ChatPreview&)> in_connected_call;
  /// Offers the chat synchronisation's calls digest to the direct calls.
  std::function<void(ChatPreview&, std::optional<std::string>)> publish_calls_digest;
  /// Sets the call surface's screen-share level (while the surface exists).
  std::function<void(ChatPreview&, std::uint8_t)> set_screen_volume;
  /// The call the surface shows; none while none is.
  std::function<std::optional<ShownCall>(const ChatPreview&)> shown_call;
  /// The chat whose call the main window shows: none while no call is shown
  /// or while it is hidden.
  std::function<std::optional<std::size_t>(const ChatPreview&)> shown_call_chat;
  /// A direct call or a voice room is going on, so the capture chain runs.
  std::function<bool(const ChatPreview&)> voice_session_running;
  /// Recomputes whether the call's pictures are wanted (the main window
  /// active, hidden) and wakes each session's pump once per change.
  std::function<void(ChatPreview&, bool, bool)> sync_call_view_flags;
  /// Starts a 1:1 call in chat `chat` (as its call button does).
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> start_direct_call;
  /// Joins chat `chat`'s voice room (as its connect button does); another
  /// chat's call shown asks "Сменить звонок?" first.
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> join_room_call;
  /// A chat row's activation: a callable voice room starts voice, anything else opens.
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> open_chat_row;
  /// Call full-screen mode draws the surface over the whole main window
  /// (unless the call is hidden or popped out).
  std::function<bool(const ChatPreview&)> call_fills_window;
  /// Why chat `chat`'s voice room ended without the user leaving it, until
  /// the next join; none otherwise.
  std::function<std::optional<std::string>(const ChatPreview&, std::size_t)> room_end_text;
  /// Whether room `room`'s listed call counts as ended at `now` (room,
  /// listed call, now): left less than 12 s ago, and the listed call nil or
  /// the call that was left.
  std::function<bool(const ChatPreview&, const protocol::Uuid&, const protocol::Uuid&, quirn::Instant)>
      recently_left_call;
  /// What the client knows a participant (account) of the voice room of
  /// chat `chat` as; none when it knows no name.
  std::function<std::optional<std::string>(const ChatPreview&, std::size_t, const protocol::Uuid&)>
      voice_participant_name;
  /// The stand-in for the call of chat `chat` that its voice room's idle
  /// view shows while the call is popped out into its own window; none otherwise.
  std::function<std::optional<quirn::AnyElement>(ChatPreview&, std::size_t, quirn::ElementContext&, ViewContext&)>
      render_popped_out_call;
  /// The rows of one room's live-voice list in the community rail
  /// (participants, community, chat, the width a row may take).
  std::function<std::vector<quirn::AnyElement>(const ChatPreview&,
                                               const std::vector<communities::VoiceParticipantRecord>&, std::size_t,
                                               std::size_t, float, ViewContext&)>
      render_voice_rows;
};

/// Fills the calls' entries of `view`'s operation record.
void install_calls_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::calls
