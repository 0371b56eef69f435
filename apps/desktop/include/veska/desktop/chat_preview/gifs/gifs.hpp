#pragma once

/// The GIF surface on the root view: the catalog and tab of the picker, the
/// tiles' media, the GIFs of chat messages, saving, reporting and sending.
/// Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/client_core/message_actions/gif_media.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"

namespace veska::desktop::chat_preview::gifs {

// --- Catalog ---
/// The picker is bound to chat `chat` as `context` serves it now.
[[nodiscard]] bool gif_binding_current(const ChatPreview& view, std::size_t chat, const ChatServerContext& context);
/// Asks for a fresh first page (`offset` 0: a new generation, the results
/// emptied, the grid back at its top) or for the next page (only at the
/// next offset, with more to come and no request running), after the
/// search pause when `debounce`. Nothing unless the picker is bound to `chat`.
void load_gifs(ChatPreview& view, std::size_t chat, std::uint32_t offset, bool debounce, ViewContext& cx);
void on_gif_page_loaded(
    ChatPreview& view, std::size_t chat, const client_core::session::AccountKey& key, const ChatTarget& target,
    std::uint64_t generation, std::uint32_t offset,
    std::expected<std::vector<client_core::message_actions::GifEntry>, client_core::ClientError> page, ViewContext& cx);
/// A category button: the tab is set (again) and a fresh first page asked for.
void select_gif_tab(ChatPreview& view, gifs::GifTab tab, std::size_t chat, ViewContext& cx);
/// The GIF tab for chat `chat`: the same binding reloads only an empty,
/// failed or stale list; another one starts over (a new search field for
/// another target, tab "all", a fresh first page).
void prepare_gif_tab(ChatPreview& view, std::size_t chat, ViewContext& cx);

// --- Chat gifs ---
/// Whether a chat GIF may show or load now: online with the main window
/// in front unless `forced` (the media viewer), and the message tools exist.
[[nodiscard]] bool chat_gif_may_show(const ChatPreview& view, bool forced);
/// The decoded animation of file `id` shown in chat `chat`; while it is
/// not cached and fewer than three load, an invisible loader element
/// (full size of its parent) that asks for it once painted within 56 px
/// of the visible area of the active `window`. Only reads state.
[[nodiscard]] gifs::GifAnimationSource gif_animation_source(const ChatPreview& view, std::size_t chat,
                                                            const protocol::Uuid& id, bool forced,
                                                            const quirn::Window& window,
                                                            quirn::WeakEntity<ChatPreview> handle);
/// Starts the load of a chat GIF unless it is cached, loading or failed,
/// or three load already.
void start_chat_gif_load(ChatPreview& view, quirn::WindowId window, const protocol::Uuid& id, std::size_t chat,
                         bool forced, ViewContext& cx);
void on_gif_preview_loaded(ChatPreview& view, std::size_t chat, const client_core::session::AccountKey& key,
                           const ChatTarget& target, const protocol::Uuid& id, gifs::DecodedGif decoded,
                           ViewContext& cx);

// --- Gif tab ---
[[nodiscard]] quirn::AnyElement render_gif_tab_body(ChatPreview& view, std::size_t chat, bool docked, float width,
                                                    quirn::ElementContext& ecx, ViewContext& cx);
/// The panel's "Эмодзи" and "GIF" tabs.
[[nodiscard]] quirn::AnyElement render_popover_tabs(ChatPreview& view, std::size_t chat, bool gif_shown,
                                                    ViewContext& cx);
/// A tab of the panel chosen: a hover-opened popover is held open, the
/// action menu and the status line close, the GIF tab opens its picker.
void select_popover_tab(ChatPreview& view, bool gif, std::size_t chat, ViewContext& cx);
void open_gif_actions(ChatPreview& view, gifs::GifActions actions, ViewContext& cx);
/// "Назад к GIF": the results, tab and scroll position stay.
void close_gif_actions(ChatPreview& view, ViewContext& cx);

// --- Report ---
void open_gif_report(ChatPreview& view, std::size_t chat, AttachmentItem attachment, ViewContext& cx);
/// The open report dialog over the whole window: its reasons and comment.
[[nodiscard]] std::optional<quirn::AnyElement> render_gif_report(ChatPreview& view, quirn::ElementContext& ecx,
                                                                 ViewContext& cx);
/// The report dialog for catalog GIF `gif` (replacing an open one, its
/// comment lost); the popover closes meanwhile. Only where the chat's
/// server has the GIF catalog.
void open_gif_report(ChatPreview& view, std::size_t chat, const protocol::Uuid& gif, ViewContext& cx);
/// Closes the report dialog: whether one was open.
bool close_gif_report(ChatPreview& view, ViewContext& cx);
/// Sends the report (with the open dialog's comment, trimmed and cut to
/// 500 characters, when it is for this GIF) and closes the dialog.
void submit_gif_report(ChatPreview& view, std::size_t chat, const protocol::Uuid& gif,
                       client_core::message_actions::GifReportReason reason, ViewContext& cx);

// --- Saved gifs ---
/// Adds GIF `gif` to the own saved GIFs (`saved`) or removes it, through
/// the server of chat `chat`; nothing without a context or offline. The
/// answer shows as the GIF popover's status.
void set_gif_saved(ChatPreview& view, std::size_t chat, const protocol::Uuid& gif, bool saved, ViewContext& cx);
void on_gif_saved_changed(ChatPreview& view, std::size_t chat, const client_core::session::AccountKey& key,
                          const ChatTarget& target, const protocol::Uuid& gif, bool saved,
                          std::expected<void, client_core::ClientError> result, ViewContext& cx);

// --- Send gif ---
/// Sends catalog GIF `gif` into chat `chat`: the popover closes, the
/// catalog turns stale; a failure shows under the composer.
void send_gif(ChatPreview& view, std::size_t chat, const protocol::Uuid& gif, ViewContext& cx);
/// Queues the registered GIF `file` as a message of direct chat `chat`,
/// in steps of 60 ms while the conversation's outbox write runs.
void send_gif_to_direct_chat(ChatPreview& view, std::size_t chat, const client_core::session::AccountKey& key,
                             const ChatTarget& target, const protocol::DmKey& conversation, const protocol::Uuid& file,
                             ViewContext& cx);

// --- Tile media ---
/// The grid's range tracker after a frame: a new row width is stored (and
/// the report ends there); a new visible range or motion flag cancels the
/// loads that no longer apply and starts the missing ones. Nothing for an
/// older generation, a hidden grid or an open action menu.
void on_gif_grid_range(ChatPreview& view, std::size_t chat, std::uint64_t generation, float width, bool motion_allowed,
                       std::size_t first, std::size_t end, ViewContext& cx);
/// Starts the missing loads of the visible GIFs: stills first, then
/// animations, at most six loads of which three animations.
void load_visible_gif_media(ChatPreview& view, std::size_t chat, ViewContext& cx);
void apply_gif_media(ChatPreview& view, std::size_t chat, const client_core::session::AccountKey& key,
                     const ChatTarget& target, const protocol::Uuid& gif, std::uint64_t job,
                     client_core::message_actions::GifMedia media, ViewContext& cx);
/// A tile's transfer button: a failed animation is retried, a stopped
/// one resumed, a loading one stopped.
void toggle_gif_transfer(ChatPreview& view, const protocol::Uuid& gif, std::size_t chat, ViewContext& cx);
/// The root render's bookkeeping of the grid on screen: after the frame,
/// a grid no longer drawn has its media hidden.
void follow_gif_grid(ChatPreview& view, quirn::App& app, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::gifs
