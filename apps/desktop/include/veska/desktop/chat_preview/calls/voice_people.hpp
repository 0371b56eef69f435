#pragma once

/// Who is in a voice room and what they are doing, as the call surface and
/// the community rail show it: the other participants of the joined room,
/// one row of a room's live-voice list, the muted and deafened marks and the
/// activity line with the "В эфире" marker of someone showing a screen.
/// Interface thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/communities/community_state.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::desktop::chat_preview::calls {

/// One other participant of the joined voice room.
struct VoicePeer {
  protocol::Uuid account_id{};
  /// The member's name, else "Участник " and the account id.
  std::string name;
  /// The room's quality word for the slot: byte 0 the send grade, byte 1
  /// the receive grade (3 poor); 0 for a slot above 255.
  std::uint32_t quality = 0;
  std::uint16_t slot = 0;
  bool muted = false;
  bool deafened = false;
  /// The room hears this slot and the participant is not muted.
  bool speaking = false;
  /// The participant shows a screen.
  bool live = false;
  friend bool operator==(const VoicePeer&, const VoicePeer&) = default;
};

/// The joined voice room's other participants in the room's order, the own
/// account left out; empty without a joined room (so in the local example).
[[nodiscard]] std::vector<VoicePeer> voice_room_peers(const ChatPreview& view);
/// What the client knows a participant of the voice room of chat `chat` as:
/// the joined room's own name for them, else their display name among the
/// room's community members, else their user name there; none otherwise.
[[nodiscard]] std::optional<std::string> voice_participant_name(const ChatPreview& view, std::size_t chat,
                                                                const protocol::Uuid& account);

/// Opens the participant menu about `target` at `at` (coordinates of
/// `window`, where it is drawn), opened from `scope`.
void open_participant_menu(ChatPreview& view, const MenuTarget& target, quirn::Point at, quirn::Window* window,
                           ViewContext& cx, MenuScope scope = {});
/// Makes `element` lead to the participant menu about `target`: focusable,
/// opened by a right press at the pointer and by Shift+F10 (no other
/// modifier, not a repeat) at the window's centre.
[[nodiscard]] quirn::Div with_participant_menu(quirn::Div element, const MenuTarget& target, ViewContext& cx,
                                               MenuScope scope = {});

/// The send and receive grades (each at most 3) of a quality word.
[[nodiscard]] std::uint8_t quality_send_grade(std::uint32_t quality) noexcept;
[[nodiscard]] std::uint8_t quality_receive_grade(std::uint32_t quality) noexcept;

/// The background layer of a voice-room scene (`room-connecting-gradient`,
/// filling its host): while `connecting`, a gradient pulsing every 1.8 s
/// when animations are allowed, else held at the pulse's middle; otherwise
/// the room's resting gradient. Corners of 12 px when `rounded`.
[[nodiscard]] quirn::AnyElement room_connecting_gradient(const ChatPreview& view, bool connecting, bool rounded,
                                                         const quirn::App& app);

/// The "Микрофон выключен" and "Наушники выключены" marks; none when neither is set.
[[nodiscard]] std::optional<quirn::AnyElement> voice_mute_icons(std::int64_t key, bool muted, bool deafened);

/// The activity pill (`activity`, its abbreviation or, when narrow, its
/// icon alone) and the "В эфире" marker of a participant, fitted to `width`
/// px; none when there is neither. `now_ms` dates the pill's tooltip.
[[nodiscard]] std::optional<quirn::AnyElement> voice_activity_indicator(
    std::int64_t key, const std::optional<chat_rules::ShownActivity>& activity, bool live, float width,
    std::int64_t now_ms);

/// A person's activity in the scope of `chat`; none when nothing is shown
/// of them (the user's own for `own`).
[[nodiscard]] std::optional<chat_rules::ShownActivity> person_activity(const ChatPreview& view,
                                                                       const protocol::Uuid& account, bool own,
                                                                       std::size_t chat);

/// The rows of one room's live-voice list in the community rail, taken one
/// at a time.
struct VoiceRowIterator {
  std::span<const communities::VoiceParticipantRecord> items;
  /// The next row's number.
  std::size_t counter = 0;
  /// The room's community and its chat.
  std::size_t community = 0;
  std::size_t chat = 0;
  /// The width a row may take.
  float width = 0;
};
/// The next participant's row; none at the end of the list.
[[nodiscard]] std::optional<quirn::AnyElement> next_voice_participant_row(const ChatPreview& view,
                                                                          VoiceRowIterator& rows, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::calls
