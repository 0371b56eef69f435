#pragma once

/// The participant menu's volume on the root view: a participant's or a
/// received screen share's current level, the mute toggle of a participant,
/// and each new value of the menu's volume slider applied to its target and
/// kept in the account's `peer_levels`. Interface thread only.

#include <cstdint>
#include <optional>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview::calls {

/// The target's current level; none without the call surface, for a target
/// without a volume, for an account without a signed-in account, for the
/// call's peer with one, and for a screen share while none is received.
[[nodiscard]] std::optional<std::uint8_t> menu_target_volume(const ChatPreview& view, const MenuTarget& target);
/// The playback level of received screen shares as the stage shows it:
/// the account's stored level when signed in with its preferences, else the
/// surface's own, at most 200; 100 without the call surface.
[[nodiscard]] std::uint8_t shown_screen_volume(const ChatPreview& view);
/// Stores an account's level in the shared preferences (100 removes its
/// entry, others at most 200); nothing without a session or the preferences.
void store_peer_level(ChatPreview& view, const protocol::Uuid& account, std::uint8_t level);
/// Whether `account` is the peer of the running direct call (signed in, the
/// shared block still holding that call).
[[nodiscard]] bool is_call_peer(const ChatPreview& view, const protocol::Uuid& account);
/// The direct call's peer level: while `account` is the running call's peer,
/// plays at `level` (at most 200) at once and is kept for the account;
/// nothing otherwise.
void set_call_peer_level(ChatPreview& view, const protocol::Uuid& account, std::uint8_t level);
/// The participant's mute control: sets the menu's volume slider to 0, or
/// back to the level remembered for `target` (100 when none) when it is 0;
/// nothing unless the slider shows `target`.
void toggle_peer_mute(ChatPreview& view, const MenuTarget& target, ViewContext& cx);
/// The observer of the menu's volume slider `slider`, registered with the
/// menu's target and the call generation of that moment: applies the
/// slider's new value to the target.
void apply_menu_volume(ChatPreview& view, quirn::EntityId slider, const MenuTarget& target, std::uint64_t generation,
                       ViewContext& cx);

}  // namespace veska::desktop::chat_preview::calls
