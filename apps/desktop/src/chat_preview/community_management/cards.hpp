#pragma once

// The card pages of the community dialogs that the dialog layer draws: a
// room's settings with its voice room user limit control.

#include <cstdint>
#include <optional>
#include <string>

#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {

/// The muted grey of the panel's hints and secondary lines.
inline constexpr quirn::Hsla k_community_hint_colour = quirn::hsla(0.625F, 0.0597F, 0.7373F, 1);

/// A hint line of a dialog page (12 px on 16 px, muted).
[[nodiscard]] quirn::AnyElement community_hint(std::string line);
/// A text field of the dialog; the input draws its caption above itself.
[[nodiscard]] quirn::AnyElement community_labelled_field(const CommunityForm& form, CommunityFormField tag);
/// A chooser's option: the chosen one filled with the accent, the others
/// dark with a muted label.
[[nodiscard]] quirn::Div community_choice_chip(std::string label, bool selected);

/// The pages about a community's people: the member list with its search,
/// a member's page with role chips and removal, and the blacklist.
[[nodiscard]] quirn::AnyElement render_membership_views(ChatPreview& view, const CommunityForm& form,
                                                      quirn::ElementContext& ecx, ViewContext& cx);

/// `row`, the row of `member` of community `community`: for another person
/// of the session's community it opens the participant menu on a right
/// press or Shift+F10 and that person's conversation on a click; unchanged
/// for the user, a local member and a community of no session.
[[nodiscard]] quirn::Div with_member_person_actions(const ChatPreview& view, quirn::Div row, const MemberEntry& member,
                                                   std::size_t community, ViewContext& cx);

/// The card of a community's settings page leading to its people and
/// access: the active invitation links, the administrators (every role but
/// member), the members and the blacklist, each with its count.
[[nodiscard]] quirn::AnyElement community_people_card(const ChatPreview& view, std::size_t community, ViewContext& cx);

/// The voice-message ban a room's settings edit: 0 allowed, 1 banned, 2 as
/// the room keeps it. The form holds it as its voice-message choice (voice
/// messages allowed; none: unchanged).
[[nodiscard]] std::uint8_t pending_voice_ban(const CommunityForm& form);
/// Whether the ban switch shows on for a pending value and the room's.
[[nodiscard]] bool voice_ban_shown(std::uint8_t pending, bool stored_banned);
/// The pending value after a click: the opposite of what shows while that
/// equals the room's, else back to unchanged, so a setting toggled twice is
/// never sent.
[[nodiscard]] std::uint8_t voice_ban_after_click(std::uint8_t pending, bool stored_banned);

/// The switch "Запретить голосовые сообщения" of a room's or a community's
/// settings, with `description` below it: a click stages the opposite of
/// what shows as the front dialog's voice-message choice.
[[nodiscard]] quirn::AnyElement voice_message_ban_row(std::uint8_t pending, bool stored, std::string description,
                                                    const RootViewHandle& handle);

/// The voice room user limit: its caption with the value, the slider and
/// the hint; an empty column without a slider.
[[nodiscard]] quirn::AnyElement room_user_limit_control(const CommunityForm& form, const quirn::App& app);

/// The page of a room's settings: name, privacy, the voice-message ban of a
/// text room or the user limit of a voice room, then access and removal.
[[nodiscard]] quirn::AnyElement render_room_edit_panel(ChatPreview& view, const CommunityForm& form, RoomKey room,
                                                     ViewContext& cx);

/// Stages `header` as the front header page's edited style; none (nothing
/// changed) when the front dialog is no header page with a draft.
std::optional<client_core::communities::GuildHeader> stage_header_style(ChatPreview& view,
                                                                        const client_core::communities::GuildHeader& header);
/// The body of the dialogs creating (no `community`) or editing a
/// community: its picture, name and description; when editing, the
/// voice-message ban, "Оформление" and "Тип сервера".
[[nodiscard]] quirn::AnyElement render_community_profile_body(ChatPreview& view, const CommunityForm& form,
                                                            std::optional<std::size_t> community, ViewContext& cx);
/// The page "Тип сервера": the type chooser on the form's open mark.
[[nodiscard]] quirn::AnyElement render_community_type_body(const CommunityForm& form, ViewContext& cx);
/// The lifecycle dialog's page: the way of proof the account offers.
[[nodiscard]] quirn::AnyElement render_lifecycle_page(ChatPreview& view, const CommunityForm& form,
                                                    quirn::ElementContext& ecx, ViewContext& cx);
/// The header style page: preview, plain chip, palettes and shapes.
[[nodiscard]] quirn::AnyElement render_header_style_page(ChatPreview& view, const CommunityForm& form, ViewContext& cx);

}  // namespace veska::desktop::chat_preview
