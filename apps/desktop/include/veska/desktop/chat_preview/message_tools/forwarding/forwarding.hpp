#pragma once

/// Forwarding on the root view: the forward operation and policy, message
/// links, saved messages and who reacted. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_records.hpp"

namespace veska::desktop::chat_preview::message_tools::forwarding {

/// Forwarding for one session: the known forward policies, the pending link
/// open and the reaction people's query.
struct ForwardingTools {
  /// Per server account and conversation, the last known forward ban (1) or
  /// permission (0); an absent key is not known yet.
  std::unordered_map<ForwardPolicyKey, std::uint8_t, ForwardPolicyKeyHash> forward_policies;
  std::optional<PendingLinkOpen> pending_link_open;
  std::optional<ReactionPeopleQuery> reaction_people;
  std::uint64_t reaction_people_generation = 0;
};

// --- Forward dialog ---
/// The forwarding dialog or the ban confirmation, or nothing.
[[nodiscard]] std::optional<quirn::AnyElement> render_forward_dialog(ChatPreview& view, quirn::ElementContext& ecx,
                                                                     ViewContext& cx);

// --- Forward operation ---
/// Chat `chat` has a server context, the message tools exist and its
/// server announced "messages.forwarding".
[[nodiscard]] bool chat_server_supports_forwarding(const ChatPreview& view, std::size_t chat);
/// Where chat `chat`'s messages may be forwarded (with a room's community index).
[[nodiscard]] ForwardScopeAnswer chat_forward_scope(const ChatPreview& view, std::size_t chat);
/// Whether message `position` of chat `chat` may be forwarded.
[[nodiscard]] bool can_forward_message(const ChatPreview& view, std::size_t chat, std::uint64_t position);
/// The message menu's "Переслать": opens the dialog at the top level.
void open_forward_dialog(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// A destination row's click: unticks it, or ticks it while fewer than 20 are.
void toggle_forward_recipient(ChatPreview& view, const client_core::message_actions::ForwardThread& destination,
                              ViewContext& cx);
/// Moves the dialog between the top level and community `id`'s rooms.
void select_community_entry(ChatPreview& view, ForwardOverlayMode mode, std::uint64_t id, ViewContext& cx);
/// Flips the dialog's hide-author (`caption` false) or hide-caption switch.
void toggle_forward_option(ChatPreview& view, bool caption, ViewContext& cx);
/// "Переслать": forwards the message to every ticked recipient, one by one.
void forward_to_destinations(ChatPreview& view, ViewContext& cx);
/// A submit's answer: served recipients leave the dialog; none left closes it.
void apply_forward_result(ChatPreview& view, ForwardCapture capture, ForwardAnswer answer, ViewContext& cx);
/// Empties the forwarding slot; whether a dialog was open (the composer
/// gets the focus back then).
bool close_forward_dialog(ChatPreview& view, ViewContext& cx);
/// "Запретить" under "Запретить пересылку?": closes the dialog, then forbids
/// forwarding out of chat `chat`'s conversation.
void confirm_forward_ban(ChatPreview& view, std::size_t chat, ViewContext& cx);

// --- Forward policy ---
/// The forward ban of chat `chat`'s conversation as cached: 0 allowed, 1
/// forbidden, 2 unknown.
[[nodiscard]] std::uint8_t cached_forward_policy(const ChatPreview& view, std::size_t chat);
/// Loads the forward ban of direct conversation `chat` (never for rooms or "Избранное").
void fetch_forward_policy(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Changes the forward ban of chat `chat`'s conversation on the server.
void set_forward_policy(ChatPreview& view, std::size_t chat, bool blocked, ViewContext& cx);
/// The conversation menu's forwarding item: allows at once, or asks to confirm a ban.
void request_forward_ban(ChatPreview& view, std::size_t chat, bool blocked, ViewContext& cx);

// --- Message links ---
/// The favourites chat: the direct conversation of the own account with itself.
[[nodiscard]] std::optional<std::size_t> favourites_chat(const ChatPreview& view);
/// The message menu's "Сохранить в Избранное": a saved forward on the own
/// server that announced saved messages, else a new message with the link.
void save_to_favourites(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// The server-side save's answer: the hint, or the action error.
void apply_saved_to_favourites(ChatPreview& view, std::size_t chat, client_core::session::AccountKey key,
                               ChatTarget target, std::expected<protocol::Uuid, client_core::ClientError> result,
                               ViewContext& cx);
/// The message menu's "Копировать текст": the selection inside the
/// message, else its text (a saved message's without its link).
void copy_message_text(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// The closure of a linked message's fetch: selects the message's chat and
/// jumps to it, unless the view moved on meanwhile.
void apply_opened_message_link(ChatPreview& view, LinkedMessageRequest request,
                               std::expected<LinkedMessage, client_core::ClientError> result, ViewContext& cx);
/// "Сообщение по ссылке недоступно", or the pending open request failed.
void show_link_unavailable(ChatPreview& view, const LinkedMessageRequest& request, ViewContext& cx);
/// The reading-state jump: chat `chat`'s reading entry points at
/// `position` and its history loads up to `read_to` (else the next position).
void jump_to_linked_message(ChatPreview& view, std::size_t chat, std::uint64_t position,
                            std::optional<std::uint64_t> read_to, ViewContext& cx);

// --- Reaction people ---
/// A reaction count's click: the popup of who reacted with `emoji`.
void open_reaction_people(ChatPreview& view, std::size_t chat, std::uint64_t position, std::string emoji,
                          ViewContext& cx);
/// Asks the server who reacted as the open query says.
void fetch_reaction_people(ChatPreview& view, ViewContext& cx);
/// The people's answer, applied while its query is still the open popup's.
void on_reaction_people_loaded(
    ChatPreview& view, ReactionPeopleQuery query,
    std::expected<client_core::message_actions::ReactionPeople, client_core::ClientError> result, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_tools::forwarding
