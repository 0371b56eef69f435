#pragma once

/// The message list on the root view: message rows, spoilers, reactions,
/// animations, attachments and animated emoji in rows, link cards and
/// previews, text selection and the reading timers. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_list/link_cards.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_list/text_state.hpp"
#include "veska/desktop/chat_preview/message_list/message_row.hpp"

namespace veska::ui {
struct MessageBubble;
struct MessageSelection;
struct SelectionEvent;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {
/// What is loaded of a message (the message tools' conversation_tools.hpp).
struct LoadedMessage;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::message_list {

/// What the message list keeps for the view's life: the animated emoji's
/// replays, the video frame requests and the saved-message source lookups.
struct MessageListState {
  /// (chat index, message id) → how often its animated emoji were replayed; absent is 0.
  std::map<std::pair<std::size_t, std::uint64_t>, std::uint64_t> animated_emoji_replays;
  std::set<std::pair<std::size_t, protocol::Uuid>> video_frame_requests;
  /// The last failed opening of a saved message's source.
  std::optional<message_list::SavedSourceFailure> saved_source_failure;
  /// The opening of a saved message's source that runs.
  std::optional<message_list::SavedSourceRequest> saved_source_request;
};

/// The quoted-excerpt highlight for one session: the excerpt a reply click
/// jumped to, its token and the located highlight.
struct ExcerptTools {
  /// The quoted excerpt a reply click jumped to; a new click moves the
  /// token on, so a pending end of an older highlight does nothing.
  std::optional<message_list::ExcerptHighlight> excerpt_highlight;
  std::uint64_t excerpt_highlight_token = 0;
  /// The excerpt highlight (by its token) whose message reported its place:
  /// it scrolled into view once and goes 3 s later.
  std::optional<std::uint64_t> located_highlight;
  /// The message a search jumped to; a newer jump moves the token on, so
  /// the end of an older highlight does nothing.
  std::optional<message_list::SearchJumpHighlight> search_jump;
  std::uint64_t search_jump_token = 0;
};

/// Whether a history page handler asks for the lost rows' slide out.
enum class AnimateRows : bool { No = false, Yes = true };

static constexpr std::size_t k_video_frame_requests = 3;

/// A video's cached first frame, or the element whose drawing asks for it.
struct VideoPreviewFrame {
  std::optional<quirn::ImageSource> frame;
  std::optional<quirn::AnyElement> request;
};

// --- Animated emoji ---
/// A click on an animated emoji body: its replay counter + 1, redrawn.
void replay_animated_emoji(ChatPreview& view, std::size_t chat, std::uint64_t message, ViewContext& cx);
/// Asks once for the animation of `key` on the server at `origin`.
void request_animated_emoji(ChatPreview& view, std::size_t chat, std::string origin, std::string key, ViewContext& cx);
/// The large animated cells of a message of one to three emoji, or none
/// (then the bubble draws its own enlarged emoji).
[[nodiscard]] std::optional<quirn::AnyElement> render_animated_emoji_body(ChatPreview& view, std::size_t chat,
                                                                          std::uint64_t message,
                                                                          const ui::MessageBubble& bubble,
                                                                          ViewContext& cx);

// --- Animations ---
/// Hands back `page` to store as chat `chat`'s rows. With `animate` and
/// animations allowed, the rows the page lost (at or after its first
/// position) start their slide out and stay in the page while they leave;
/// otherwise the chat's marks go.
[[nodiscard]] std::vector<ChatMessage> new_messages_to_animate(ChatPreview& view, std::size_t chat,
                                                               std::vector<ChatMessage> page, AnimateRows animate,
                                                               ViewContext& cx);
/// Plays the burst of `emoji` just added to message `message` of the
/// selected chat `chat` for 550 ms (a newer burst replaces it); nothing
/// when animations are not allowed, the chat is not the selected one or
/// there are no message tools.
void play_reaction_animation(ChatPreview& view, std::size_t chat, std::uint64_t message, std::string emoji,
                             ViewContext& cx);

// --- Attachments ---
/// The first frame of chat `chat`'s video `attachment` when cached; else,
/// while fewer than 3 requests run and one can be made (`request` set, or
/// a signed-in session), a full-size element that asks for it when drawn.
[[nodiscard]] VideoPreviewFrame video_preview_frame(ChatPreview& view, std::size_t chat,
                                                    const protocol::Uuid& attachment, bool request, ViewContext& cx);
/// Marks the first frame of chat `chat`'s video `attachment` as asked for
/// and starts its decoding (none until a video decoder exists).
void request_video_frame(ChatPreview& view, std::size_t chat, const protocol::Uuid& attachment, ViewContext& cx);

// --- History filters ---
/// A filter chip's click: the chosen kind, or no filter (255) when it was
/// the chosen one; then the search runs again. Needs the message tools.
void toggle_history_filter_chip(ChatPreview& view, std::uint8_t kind, ViewContext& cx);
/// The switch that shows or hides the filter chips. Needs the message tools.
void toggle_history_filters(ChatPreview& view, ViewContext& cx);

// --- Link cards ---
/// A favourites copy's source: its shown text and the source message.
[[nodiscard]] std::optional<message_list::SavedSource> resolve_saved_message_source(const ChatPreview& view,
                                                                                    std::size_t chat,
                                                                                    const ChatMessage& message);
/// "Открыть оригинал": records the request and loads the source message.
void open_saved_message_source(ChatPreview& view, protocol::MessageLink target, std::uint64_t message, ViewContext& cx);
/// The card under a message's text (link card, invitation card or the
/// saved-message source), or none; asks for a missing preview after the frame.
[[nodiscard]] std::optional<quirn::AnyElement> render_link_section(ChatPreview& view, std::size_t chat,
                                                                   const ChatMessage& message,
                                                                   const LoadedMessage& loaded,
                                                                   quirn::ElementContext& ecx, ViewContext& cx);

// --- Link previews ---
/// The preview link the composer chose while `text` still holds it (none
/// until link previews are chosen).
[[nodiscard]] std::optional<std::string> preview_url_in_text(const ChatPreview& view, std::size_t chat,
                                                             std::string_view text);
/// The invitation when `text` is an invitation link of the connected server.
[[nodiscard]] std::optional<message_list::LinkInvitation> invite_code_in_text(const ChatPreview& view,
                                                                              std::string_view text);
/// Starts at most one preview request per link while it stays cached.
void request_link_preview(ChatPreview& view, std::string link, ViewContext& cx);
/// The ids of the pictures the link cards of `cache` hold, which the
/// windows' decoded images and atlases drop when the cards go.
[[nodiscard]] std::vector<std::uint64_t> link_card_pictures(const std::map<std::string, LinkPreviewState>& cache);
/// The connected server announced batch details but no preview proxy.
[[nodiscard]] bool link_preview_direct_fetch(const ChatPreview& view);
/// A preview request's answer: dropped for an ended session; otherwise
/// stored under the link and the rows laid out again.
void on_link_preview_fetched(ChatPreview& view, message_list::LinkPreviewAnswer answer, ViewContext& cx);

// --- Message row ---
/// The element of one message of chat `chat` from the bubble the history
/// row filled: the plain bubble, a centred caption, or the full row with
/// its "message-actions" column, reply and forwarded headers and reactions.
[[nodiscard]] quirn::AnyElement render_message_row(ChatPreview& view, std::size_t chat, const ChatMessage& message,
                                                   ui::MessageBubble bubble, quirn::ElementContext& ecx,
                                                   ViewContext& cx);
/// Whether messages get their full rows: the message tools exist and no
/// modal state is pending; offline, or the selected chat's server
/// announced batch message details.
[[nodiscard]] bool full_message_rows(const ChatPreview& view);
/// Whether message `message` of chat `chat` is drawn as a centred caption.
[[nodiscard]] bool shows_centred_caption(const ChatPreview& view, std::size_t chat, std::uint64_t message);
/// The chip row of a loaded message's reactions; none without reactions.
[[nodiscard]] std::optional<quirn::AnyElement> render_reactions_row(const ChatPreview& view, std::size_t chat,
                                                                    const ChatMessage& message, bool has_attachments,
                                                                    ViewContext& cx);
/// A row's request: opens the message menu of a message of chat `chat`
/// (a stale chat or message is dropped).
void on_chat_row_action(ChatPreview& view, std::size_t chat, const message_list::OpenMessageMenu& action,
                        ViewContext& cx);
/// A reply preview's click: the excerpt highlight of the answered message
/// (with the message tools), then the jump to it.
void open_reply(ChatPreview& view, std::size_t chat, std::uint64_t answered, message_list::ExcerptMode mode,
                std::size_t position, std::string text, ViewContext& cx);
/// Scrolls chat `chat`'s history to reveal message `message` (by id); online,
/// a message that is not loaded has the history page around it loaded first,
/// and the list goes to it when the page comes.
void jump_to_message(ChatPreview& view, std::size_t chat, std::uint64_t message, ViewContext& cx);
/// Highlights message `message` of chat `chat` as a search's jump target
/// (replacing an older one), with `query`'s match marked in its text: from
/// the first frame that draws its row until 3 s later.
void highlight_search_jump(ChatPreview& view, std::size_t chat, std::uint64_t message, std::string query,
                           ViewContext& cx);
/// Ends the search jump's highlight when `token` is still the newest.
void end_search_jump_highlight(ChatPreview& view, std::uint64_t token, ViewContext& cx);
/// Ends the excerpt highlight when `token` is still the newest.
void finish_highlight(ChatPreview& view, std::uint64_t token, ViewContext& cx);
/// Removes a message with its 230 ms slide out when animations are on
/// (a second call while it leaves does nothing), at once when they are off.
void remove_message_animated(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// Starts the picture fetches message `message` of chat `chat` may start.
void prefetch_message_media(ChatPreview& view, std::size_t chat, std::uint64_t message, ViewContext& cx);

// --- Reading timers ---
// Whether a jump has settled (`reading_jump_settled`), which the history's
// footer asks too, is in records/message_list.hpp.
/// Starts the 150 ms timer after a jump in chat `chat`'s history.
void start_reading_settle_timer(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The settle timer: redraws when the chat is still selected and settled.
void on_reading_settle_timer(ChatPreview& view, std::size_t chat, ViewContext& cx);

// --- Text selection ---
/// One selection event of the bubble of message `position` of chat `chat`:
/// presses, drags, releases, ends and clears change the text selection;
/// a located position scrolls the excerpt highlight into view once.
void on_message_selection(ChatPreview& view, std::size_t chat, std::uint64_t position, ui::SelectionEvent event,
                          ViewContext& cx);
/// The selected text of message `position` of chat `chat`, trimmed, with
/// its byte offset: none unless the selection lies in that message, both
/// ends fall on character boundaries, no unrevealed spoiler overlaps it and
/// it holds 1 to 1024 bytes.
[[nodiscard]] std::optional<QuoteFragment> selected_quote_fragment(const ChatPreview& view, std::size_t chat,
                                                                   std::uint64_t position);
/// The selection context the bubble of `message` of chat `chat` is drawn with.
[[nodiscard]] ui::MessageSelection message_selection_context(const ChatPreview& view, std::size_t chat,
                                                             const ChatMessage& message,
                                                             std::optional<std::size_t> highlight_start,
                                                             ViewContext& cx);
/// The located highlight's end: takes the excerpt highlight out while
/// `token` is still the newest one.
void clear_located_highlight(ChatPreview& view, std::uint64_t token, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_list
