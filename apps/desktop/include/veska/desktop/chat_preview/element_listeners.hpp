#pragma once

/// The bodies of the small listeners that chat screen elements carry: the
/// file drag over the chat pane, the mention picker's completion, the day
/// cells of the scheduled-sending calendar, the attachment caption's editing
/// menu, the cards that keep their presses from the backdrop, and the
/// forwards of element events to the root view.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/ui/message.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {

/// True when the list is not empty and every path's file name ends in a
/// picture extension (jpg, jpeg, png, gif, webp, any case). A name without a
/// dot, or one that is only a dot and an extension (".png"), is no picture.
[[nodiscard]] bool all_pictures(std::span<const std::string> paths);

/// Files from outside moving over the chat pane: records whether they are
/// all pictures (1) or not (0) and notifies the view when that changed;
/// nothing without the message tools.
void file_drag_move(ChatPreview& view, std::span<const std::string> paths, ViewContext& cx);

/// The chat pane's file drag: while files from outside move over `pane` it
/// takes the drop look and `file_drag_move` records whether they are pictures.
void on_file_drag(quirn::Div& pane, ViewContext& cx);

/// The edit a mention pick makes: bytes [start, end) become `text`.
struct MentionEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  friend bool operator==(const MentionEdit&, const MentionEdit&) = default;
};

/// The completion of the mention typed before the caret with `name`: the
/// query becomes "@name", followed by one space when the query ends the text
/// or a space follows it (that space is taken in), else by nothing. None with
/// a selection, or with no mention before the caret.
[[nodiscard]] std::optional<MentionEdit> mention_completion(std::string_view text, std::size_t selection_start,
                                                            std::size_t selection_end, std::string_view name);

/// A calendar day as the date input shows it, "%d.%m.%Y" ("05.03.2026").
[[nodiscard]] std::string calendar_day_text(int year, unsigned month, unsigned day);

/// A mention picker's row was clicked: `input`'s mention before the caret
/// becomes "@name" (`mention_completion`); nothing with a selection. The
/// input takes the keyboard focus either way.
void mention_pick(const quirn::Entity<ui::TextInput>& input, std::string_view name, quirn::ElementContext& ecx);

/// A day cell of the scheduled-sending calendar was clicked: the date input
/// shows that day as one undoable edit; a read-only input keeps its text.
void calendar_day_pick(const quirn::Entity<ui::TextInput>& input, int year, unsigned month, unsigned day,
                       quirn::ElementContext& ecx);

/// The attachment caption's menu request: a press at `point` (window
/// coordinates), or none for Shift+F10 and the menu key. Answers where the
/// editing menu opens; none while the input is read-only or composing.
[[nodiscard]] std::optional<quirn::Point> caption_menu_press(const quirn::Entity<ui::TextInput>& input,
                                                             std::optional<quirn::Point> point,
                                                             quirn::ElementContext& ecx);
/// Opens the caption's editing menu at an anchor (window coordinates).
using CaptionMenuOpener = std::function<void(quirn::Point anchor, quirn::ElementContext& ecx)>;
/// The caption element's listeners: a right press over it, or Shift+F10 or
/// the menu key while it holds the focus, asks `caption_menu_press`, and
/// `open_menu` gets the anchor; the press or key stops there.
void on_caption_menu(quirn::Div& caption, quirn::Entity<ui::TextInput> input, CaptionMenuOpener open_menu);

/// The hover tooltip builder of a button whose tooltip never changes: a
/// label tip showing `text`.
[[nodiscard]] std::function<quirn::AnyElement(quirn::ElementContext&)> fixed_tooltip(std::string text);

/// A person row of the people search: opens the direct conversation with
/// that account (created when there is none) and selects it on the answer.
void open_person_result(ChatPreview& view, const protocol::Uuid& account, ViewContext& cx);

/// A legal document row of the settings (`about`'s numbering): only while
/// the settings are open, their reader shows the document from its top with
/// the focus on it. An unknown number does nothing.
void open_legal_document(ChatPreview& view, std::uint8_t document, ViewContext& cx);

/// Presses with any button inside `card` stop there, so the backdrop or the
/// root behind it never closes on them.
void consume_presses(quirn::Div& card);

// --- Forwards to the root view ---
//
// The elements are rebuilt every frame, so their handlers never hold the
// root view: each keeps a weak handle and the values it needs, and on its
// event runs one member inside an update of the view. A view released by
// then runs nothing.

/// A weak handle of the root view, as the forwards hold it.
using RootViewHandle = quirn::WeakEntity<ChatPreview>;

/// Runs `step(view, cx)` inside an update of the view `handle` names; nothing
/// once the view is gone or without an application.
void forward_to_view(const RootViewHandle& handle, quirn::App* app,
                     const std::function<void(ChatPreview&, ViewContext&)>& step);

/// The own photo or a profile task changed: the own profile reloads.
void forward_own_profile_refresh(const RootViewHandle& handle, quirn::App* app);
/// A click in the call surface: the settings' audio and video page (5) in
/// `window`, or in the window already showing the settings.
void forward_settings_page_switch(const RootViewHandle& handle, quirn::App* app, std::optional<quirn::WindowId> window);
/// A click on a message permalink in a message text: `fetch_linked_message`.
void forward_message_link_click(const RootViewHandle& handle, quirn::App* app, protocol::MessageLink target);
/// The pointer entered or left the trigger (0) or the panel (1) of the
/// composer's popover of `kind`: `set_emoji_popover_hover`.
void forward_popover_hover(const RootViewHandle& handle, quirn::App* app, std::size_t chat, std::uint8_t kind,
                           std::uint8_t part, bool hovered);
/// The composer's send-menu press at `anchor`: `open_delivery_menu` (trigger 0).
void forward_send_menu(const RootViewHandle& handle, quirn::App* app, std::size_t chat, quirn::Point anchor,
                       std::string trigger_element);
/// A click on a history search result: `open_search_result`.
void forward_search_result_click(const RootViewHandle& handle, quirn::App* app, std::size_t chat,
                                 std::uint64_t message_id);
/// A right click in the composer: `open_composer_context_menu`.
void forward_composer_context_menu(const RootViewHandle& handle, quirn::App* app, std::size_t chat,
                                   quirn::Point pointer, std::uint8_t flags);

/// Whether the answer to mention request `request` still applies: it is the
/// newest one, the selection has not changed since (`selection_generation`)
/// and the same account is signed in.
[[nodiscard]] bool mention_answer_current(const ChatPreview& view, std::uint64_t request,
                                          std::uint64_t selection_generation,
                                          const client_core::session::AccountKey& account);

/// What a click on a link in a message text of chat `chat` does: a mention
/// ("@name") opens the conversation with that person
/// (`open_conversation_from_mention`), a message permalink fetches its message,
/// any other link opens as a web address.
[[nodiscard]] ui::LinkHandler message_link_handler(RootViewHandle handle, std::size_t chat);

// --- The emoji picker's pointer handlers (each calls one view operation) ---
/// Left press on a cell of an emoji with tones: starts its long press.
void start_emoji_long_press(const RootViewHandle& handle, const std::string& base, quirn::ElementContext& ecx);
/// Right press on such a cell: stops there and toggles its skin-tone choice.
void toggle_emoji_tones_on_right_press(const RootViewHandle& handle, const std::string& base,
                                       quirn::ElementContext& ecx);
/// The pointer left a cell: its pending long press goes.
void cancel_emoji_press_on_leave(const RootViewHandle& handle, bool hovered, quirn::ElementContext& ecx);
/// The left button released outside the picker: the pending long press goes.
void cancel_emoji_press(const RootViewHandle& handle, quirn::ElementContext& ecx);
/// A cell clicked: the emoji picked (or nothing while its own choice is open).
void pick_emoji_cell(const RootViewHandle& handle, std::size_t chat, std::optional<std::uint64_t> reaction_target,
                     const std::string& base, const std::string& display, quirn::ElementContext& ecx);
/// "Оттенок": the skin-tone choice for every emoji, toggled.
void open_skin_tone_choice_for_all(const RootViewHandle& handle, quirn::ElementContext& ecx);
/// A press outside the docked skin-tone choice closes it.
void dismiss_skin_tone_choice(const RootViewHandle& handle, quirn::ElementContext& ecx);
/// A press outside the composer's popover closes it at once.
void dismiss_composer_popover(const RootViewHandle& handle, quirn::ElementContext& ecx);

/// Copies the recent emoji and the tones into the account's shared preferences.
void publish_recent_emoji(ChatPreview& view);

/// A transparent element over its parent that sees presses (`press`) or
/// releases of `button` anywhere outside the parent's bounds.
enum class OutsideEvent : std::uint8_t { Press, Release };
[[nodiscard]] quirn::AnyElement outside_watch(OutsideEvent kind, quirn::MouseButton button,
                                              std::function<void(quirn::ElementContext&)> handler);

// --- Element listeners ---
/// A click on "@`user_name`" in a message of chat `chat`: asks the server
/// for the conversation with that person (only in the selected chat, with
/// no settings, modal or pushed screen open, while signed in).
void open_conversation_from_mention(ChatPreview& view, std::size_t chat, std::string user_name, ViewContext& cx);
/// The mention's conversation answered: that person's direct chat (added
/// when the list has none) is opened, unless either side blocked the other.
void apply_mention_conversation(ChatPreview& view,
                                std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                                ViewContext& cx);

}  // namespace veska::desktop::chat_preview
