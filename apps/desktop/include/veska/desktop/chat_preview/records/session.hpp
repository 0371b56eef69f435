#pragma once

/// What the session (its start chain and its end) asks of the surfaces above
/// it: one operation record the composition fills when it makes the view (see
/// `ChatPreview::install_operations`). An operation left empty does nothing;
/// a query left empty gives its fallback (no features known, no pictures, no
/// interest, not synchronised).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "veska/client_core/chat_sync/channels.hpp"
#include "veska/client_core/chat_sync/interest.hpp"
#include "veska/client_core/connection/capabilities.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview {

struct SessionFilesLocation;

/// The root view's member `session_operations`.
struct SessionOperations {
  // --- The start chain ---

  /// Each session starts with no call shown: the call surface's state is made anew.
  std::function<void(ChatPreview&)> open_call_surface;
  /// Starts the session's account load (preferences, outbox and the session's background tasks).
  std::function<void(ChatPreview&, ViewContext&, const SessionFilesLocation&)> start_session_files_load;
  /// A signed-in sign-in step reloads the direct conversations.
  std::function<void(ChatPreview&, ViewContext&)> refresh_direct_conversations;
  /// Whether the account's server features were recorded (its batch details are known).
  std::function<bool(const ChatPreview&, const client_core::session::AccountKey&)> server_features_known;
  /// Records the server's features for the account in the message tools;
  /// whether the server takes batch details (the rest of the start follows).
  std::function<bool(ChatPreview&, const client_core::Capabilities&, const client_core::session::AccountKey&)>
      record_server_features;
  /// Asks for the reading state of a conversation (chat index).
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> refresh_reading_state;
  /// Asks for the reading states of the other listed conversations.
  std::function<void(ChatPreview&, ViewContext&)> refresh_listed_reading_states;
  /// Asks for the open conversation's voice-message policy.
  std::function<void(ChatPreview&, ViewContext&)> refresh_voice_message_policy;
  /// Starts the once-a-second presence tick of the session.
  std::function<void(ChatPreview&, ViewContext&)> start_presence_ticker;
  /// The interest of what the view shows, that a new synchronisation starts with.
  std::function<client_core::chat_sync::SyncInterest(const ChatPreview&)> watch_interest;
  /// Applies one update of the synchronisation run (its generation).
  std::function<void(ChatPreview&, client_core::chat_sync::ChatSyncUpdate, std::uint64_t, ViewContext&)>
      apply_chat_sync_update;
  /// One tick of the chat upkeep; answers the sleep before the next.
  std::function<quirn::Duration(ChatPreview&, ViewContext&)> upkeep_tick;
  /// Signed in, with synchronisation running and its first snapshot applied.
  std::function<bool(const ChatPreview&)> upkeep_synchronised;

  // --- The session's end (in the order the sign-out calls them) ---

  /// The pictures followed for the ended session go.
  std::function<void(ChatPreview&, ViewContext&)> clear_avatars;
  /// The ended session's drafts leave the draft synchronisation.
  std::function<void(ChatPreview&)> reset_drafts;
  /// The direct chats stop waiting for the ended session's chats.
  std::function<void(ChatPreview&)> drop_chat_wait;
  /// The communities rail forgets its hover.
  std::function<void(ChatPreview&)> clear_rail_hover;
  /// The decoded pictures the message tools' caches hold (link cards, chat GIFs).
  std::function<std::vector<std::uint64_t>(const ChatPreview&)> session_pictures;
  /// The message tools are made anew for the next session.
  std::function<void(ChatPreview&, ViewContext&)> renew_message_tools;
  /// The settings close without giving focus back; the ended session's
  /// devices list, notifications and privacy pages go with it.
  std::function<void(ChatPreview&, ViewContext&)> close_settings;
};

}  // namespace veska::desktop::chat_preview
