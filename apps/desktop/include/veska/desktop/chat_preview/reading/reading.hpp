#pragma once

/// Reading on the root view: chat selection, reading entries and places,
/// read marks, window attention and lifecycle, the account files at session
/// start and the reading navigation. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/client_core/account/preferences.hpp"
#include "veska/desktop/chat_preview/reading/account_start.hpp"
#include "veska/desktop/chat_preview/reading/reading_requests.hpp"

namespace veska::desktop::chat_preview {

/// The session start's account load (preferences, outbox and the
/// session's background tasks), applied by `reading::apply_account_files`.
struct SessionFilesLocation;
void start_session_files_load(ChatPreview& view, ViewContext& cx, const SessionFilesLocation& location);

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::reading {

/// Whether the user looks at the window: shown, and since when attended or
/// left.
struct AttentionState {
  /// The main window is neither hidden nor minimised; it is shown and active.
  bool window_shown = false;
  /// When the current attended period began; when the window stopped being
  /// active while staying shown (absent while attended or hidden).
  std::optional<quirn::Instant> attended_since;
  std::optional<quirn::Instant> left_since;
};

// --- Account start ---
/// Applies the session start's reading job (`epoch`: the session it was
/// started for): preferences, drafts, devices, the shared block with its
/// writer and upload, the toast task, the outbox.
void apply_account_files(ChatPreview& view, std::uint64_t epoch, reading::AccountFilesResult result, ViewContext& cx);
/// The download of the service's account preferences started for
/// `account` in session `epoch`: the newer stamp wins. A newer server copy
/// replaces the synchronised fields (volume at most 100, levels at most
/// 200) and refreshes what shows them; a newer local copy (or a changed
/// one where neither side ever synchronised) gets a stamp above the
/// server's and the clock's. A failure says nothing but ends a refused session.
void on_account_preferences_loaded(ChatPreview& view, std::uint64_t epoch, const protocol::Uuid& account,
                                   std::expected<client_core::account::AccountPreferences, client_core::ClientError> result,
                                   ViewContext& cx);
/// The server's stamp as the merge takes it: one more than a day ahead of
/// `now_ms` counts as `now_ms`.
[[nodiscard]] std::int64_t server_stamp_in_force(std::int64_t server_ms, std::int64_t now_ms) noexcept;
/// The devices the voice recorder and player use (by name, none: the default).
void set_selected_input_device(ChatPreview& view, std::optional<std::string> name);
void set_selected_output_device(ChatPreview& view, std::optional<std::string> name);
/// Whether the shared preferences mute `peer` now (an expired mute does not).
[[nodiscard]] bool peer_muted_now(const ChatPreview& view, const protocol::Uuid& peer);

// --- Chat selection ---
/// Opens chat `chat`: a new selection generation, the palette closed and
/// the chat search emptied. An index out of range does nothing.
void select_chat(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Whether chat `chat` is a direct conversation blocked either way (by
/// the blocked set or its status); false for an invalid index.
[[nodiscard]] bool is_chat_blocked(const ChatPreview& view, std::size_t chat);
/// Whether `select_chat` refuses chat `chat` (a valid index).
[[nodiscard]] bool chat_selection_refused(const ChatPreview& view, std::size_t chat);

// --- Read marks ---
/// Whether the pane reports the rows the user sees in chat `chat`.
[[nodiscard]] bool seen_rows_wanted(const ChatPreview& view, std::size_t chat);
/// Sends chat `chat`'s reading state now.
void refresh_reading_state(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The periodic refresh of the selected chat's reading state: sent now, or
/// fetched again on the next synchronisation pass while a request or step runs.
void refresh_selected_reading_state(ChatPreview& view, ViewContext& cx);
/// Asks for the reading state of the direct conversations the client keeps
/// current (the selected one and the newest 32 others), so their rows show
/// the messages that were unread before this session began.
void refresh_listed_reading_states(ChatPreview& view, ViewContext& cx);
/// The marker a deferred report carries: offline, or the session epoch.
[[nodiscard]] reading::SessionMarker session_marker(const ChatPreview& view);
/// The message list's report of the rows the user saw in chat `chat`.
void on_messages_shown(ChatPreview& view, std::size_t chat, std::set<std::uint64_t> seen, reading::SessionMarker marker,
                       ViewContext& cx);
/// PUT of the thread's read position, then its fresh reading state.
void mark_read_through(ChatPreview& view, std::size_t chat, protocol::Position position, ViewContext& cx);
/// PUT of the thread's reading mark (`position`, or none to remove it,
/// with the mark the client believes current), then its fresh state.
void set_reading_mark(ChatPreview& view, std::size_t chat, std::optional<protocol::Position> position,
                      std::optional<protocol::Position> expected, ViewContext& cx);
/// PUT of a direct chat's read position alone.
void send_read_position(ChatPreview& view, std::size_t chat, protocol::Position position, ViewContext& cx);
/// Reports the highlighted reaction seen once its message is among `seen`.
void acknowledge_seen_reactions(ChatPreview& view, std::size_t chat, const std::set<std::uint64_t>& seen,
                                ViewContext& cx);
/// The result of a message pin change: its fresh reading state, or its
/// error under the chat's composer.
void apply_pin_change(ChatPreview& view, reading::ReadingRequest request,
                      std::expected<client_core::message_actions::ReadingState, client_core::ClientError> result,
                      ViewContext& cx);

// --- Reading entry ---
/// Before chat `next_chat` is selected: keeps the selected chat's list
/// place in its reading entry (a reading-state server's chat, or one whose
/// reading step runs, which this ends) and unloads a direct chat's pages;
/// a room keeps its rows, its history requests in flight go stale.
void save_reading_place(ChatPreview& view, std::size_t next_chat);
/// After a history page was merged into chat `chat`: moves the list to
/// the newest end, to the entry's waiting request, or else to `request`
/// (the caller's, which a waiting request of the entry overwrites).
void restore_scroll_position(ChatPreview& view, std::size_t chat, ScrollRequest& request, ViewContext& cx);
/// Stores the server's reading state of chat `chat` (an older one than
/// the stored state is dropped) and takes its unread count.
void apply_reading_state(ChatPreview& view, std::size_t chat, client_core::message_actions::ReadingState state);
/// A message newer than the last one chat `chat` had arrived at `position`:
/// when the stored state counted everything read, it becomes the first
/// unread message, so the rows seen from it on are read.
void note_arrived_message(ChatPreview& view, std::size_t chat, protocol::Position position);
/// The history step of a reading jump: phase 2, then the page before
/// `before` or (none) the newest page.
void request_reading_page(ChatPreview& view, std::size_t chat, std::optional<protocol::Position> before,
                          ViewContext& cx);
/// After a page arrived: starts a waiting highlight's 3 s, forgets an
/// awaited mention not loaded, and ends the reading step with a details refresh.
void arm_reading_timer(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Ends chat `chat`'s jump highlight when it still runs until `until`.
void finish_highlight(ChatPreview& view, std::size_t chat, quirn::Instant until, ViewContext& cx);

// --- Reading navigation ---
/// Whether the loaded history of chat `chat` (in range) stops short of the
/// newest message: a direct chat's or a server room's detached window, or
/// its newer messages not loaded. Local chats: false.
[[nodiscard]] bool latest_not_loaded(const ChatPreview& view, std::size_t chat);
/// The round buttons over the history that jump to the reading targets;
/// none when no target applies.
[[nodiscard]] std::optional<quirn::AnyElement> render_reading_navigation(ChatPreview& view, std::size_t chat,
                                                                         ViewContext& cx);
/// Whether the chat's history list is scrolled away from its newest row.
[[nodiscard]] bool history_scrolled_away(const ChatPreview& view, std::size_t chat);

// --- Reading targets ---
/// Jumps the chat's history to a reading target (3 back to the reading
/// place, 4 latest, 5 marker, 6 next mention, 7 next reaction).
void jump_in_history(ChatPreview& view, std::size_t chat, std::uint8_t target, ViewContext& cx);
/// The history list moved: the slide ends; a change of the visible rows
/// carries the first visible row.
void on_history_scrolled(ChatPreview& view, std::size_t chat, std::optional<std::size_t> first_visible,
                         ViewContext& cx);
/// As `jump_in_history` with `parameter`: target 2's list item index.
void jump_in_history(ChatPreview& view, std::size_t chat, std::uint8_t target, std::uint64_t parameter,
                     ViewContext& cx);
/// The reading fetch's answer of a jump.
void apply_reading_jump(ChatPreview& view, reading::ReadingFetch fetch,
                        std::expected<client_core::message_actions::ReadingState, client_core::ClientError> result,
                        ViewContext& cx);
/// The mention search's answer of target 6.
void apply_unseen_mentions(ChatPreview& view, reading::MentionSearch search,
                           std::expected<std::vector<protocol::Position>, client_core::ClientError> result,
                           ViewContext& cx);

// --- Window attention ---
/// The attention update from the main window's active and hidden state:
/// banners wait while it is in front; when the attended and left periods began.
void update_window_attention(ChatPreview& view, bool active, bool hidden, ViewContext& cx);
/// Computes the attention state from the main window and observes its
/// activation and hidden state for the view's lifetime.
void track_window_attention(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// The window came back into view: the selected chat is read.
void read_selected_chat_on_attention(ChatPreview& view, ViewContext& cx);

// --- Window lifecycle ---
// (Defined with the root's composition, `window_lifecycle.cpp`: they reach
// into the call surface's windows, which sit above this folder.)
/// The main window's close request: the overlay closes and a popped-out
/// call returns before the window goes. True: the window may close.
bool on_main_window_close_requested(ChatPreview& view, ViewContext& cx);
void on_call_popout_closed(ChatPreview& view, ViewContext& cx);
void on_voice_overlay_close_requested(ChatPreview& view, ViewContext& cx);
void on_voice_overlay_open_failed(ChatPreview& view, ViewContext& cx);
void on_media_viewer_opened(ChatPreview& view, quirn::WindowId window, ViewContext& cx);
void on_media_viewer_close_requested(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::reading
