/*
 * Reads and writes the volume level behind a participant menu, for an account, a call peer or a
 * received screen share. menu_target_volume finds the level in force, and apply_menu_volume
 * compares the slider with it and writes a change back to the matching place. For an account both
 * look at the joined room first, then the running direct call, then the saved preferences, and the
 * two orders have to stay the same. toggle_peer_mute only moves the slider and stores nothing
 * itself. The levels live in the view's call surface state, the shared call blocks and the shared
 * preferences.
 */
#include "veska/desktop/chat_preview/calls/participant_volume.hpp"

#include <algorithm>

#include "veska/client_core/calls/call_shared.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/ui/settings_slider.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

// Stands for an account that has no stored level, which is why the stored maps leave it out.
constexpr std::uint8_t k_volume_unchanged_level = 100;
// Levels are unsigned, so capping them from above is enough to keep them in 0 to 200: a stored 230
// reads as 200.
constexpr std::uint8_t k_volume_highest_level = 200;

bool volume_signed_in(const ChatPreview& view) { return view.online && view.online->session; }

/// The joined room when `account` is one of its people.
const JoinedRoom* room_with(const ChatPreview& view, const protocol::Uuid& account) {
  // The caller must have checked call_surface_state, which is dereferenced here without a test.
  // The returned pointer refers into that state, so it must not be kept past a change of the
  // joined room.
  const auto& room = view.call_surface_state->joined_room;
  if (!room || std::ranges::none_of(room->state.members, [&](const auto& m) { return m.account == account; })) {
    return nullptr;
  }
  return &*room;
}

/// The running direct call when `account` is its peer and the shared
/// block still holds that call.
const DirectCallController* call_with_peer(const ChatPreview& view, const protocol::Uuid& account) {
  if (!volume_signed_in(view) || !view.call_surface_state) return nullptr;
  const CallSurfaceState& surface = *view.call_surface_state;
  const auto& direct = surface.direct_call;
  // A surface that shows a room never counts as a direct call, even if a direct_call object is
  // still present.
  if (!surface.call_view || surface.call_view->is_room() || !direct || !direct->shared) return nullptr;
  if (direct->call_id.is_nil() || direct->peer != account || !direct->shared->is_current_call(direct->call_id)) {
    return nullptr;
  }
  return &*direct;
}

}  // namespace

bool is_call_peer(const ChatPreview& view, const protocol::Uuid& account) {
  return call_with_peer(view, account) != nullptr;
}

void set_call_peer_level(ChatPreview& view, const protocol::Uuid& account, std::uint8_t level) {
  const DirectCallController* call = call_with_peer(view, account);
  // Kept for the account only while the call it was meant for still runs.
  if (call != nullptr && call->shared->set_call_peer_level(call->call_id, std::min(level, k_volume_highest_level))) {
    store_peer_level(view, account, level);
  }
}

// An empty result means the target has no volume to adjust at present, and apply_menu_volume then
// leaves everything as it is.
std::optional<std::uint8_t> menu_target_volume(const ChatPreview& view, const MenuTarget& target) {
  if (!view.call_surface_state) return std::nullopt;
  switch (target.kind) {
    case MenuTarget::Kind::Account: {
      if (!volume_signed_in(view)) return std::nullopt;
      // A person in the joined room plays at the room's level.
      if (const JoinedRoom* room = room_with(view, target.account)) {
        const auto found = room->peer_levels.find(target.account);
        return found == room->peer_levels.end() ? k_volume_unchanged_level : std::min(found->second, k_volume_highest_level);
      }
      // The direct call's peer plays at the call's level.
      if (const DirectCallController* call = call_with_peer(view, target.account)) {
        auto block = call->shared->lock();
        // The call id is compared again under the lock, because the block may have moved to
        // another call since call_with_peer looked. On a mismatch the saved preference below
        // answers instead.
        if (block->call_id == call->call_id) return std::min(block->peer_level, k_volume_highest_level);
      }
      if (!view.shared_preferences) return k_volume_unchanged_level;
      return view.shared_preferences->inspect([&](const Preferences& preferences) {
        const auto found = preferences.peer_levels.find(target.account);
        return found == preferences.peer_levels.end() ? k_volume_unchanged_level
                                                      : std::min(found->second, k_volume_highest_level);
      });
    }
    case MenuTarget::Kind::CallPeer: {
      const auto& call = view.call_surface_state->call_view;
      // This kind serves only the signed-out view. The menu's conversation must also be the chat
      // of the current call, or the level of a different call would be shown.
      if (volume_signed_in(view) || !call || call->chat_index != target.conversation) return std::nullopt;
      return call->peer_level;
    }
    case MenuTarget::Kind::ScreenShare: {
      if (!volume_signed_in(view) || !view.call_surface_state->receiving_screen_share) return std::nullopt;
      return shown_screen_volume(view);
    }
    case MenuTarget::Kind::Other:
    case MenuTarget::Kind::NoVolume: return std::nullopt;
  }
  return std::nullopt;
}

std::uint8_t shown_screen_volume(const ChatPreview& view) {
  if (!view.call_surface_state) return k_volume_unchanged_level;
  // Without a session or preferences the surface's own copy is the only source. Otherwise the
  // preference wins, even if the two differ.
  if (!volume_signed_in(view) || !view.shared_preferences) {
    return std::min(view.call_surface_state->screen_volume, k_volume_highest_level);
  }
  return view.shared_preferences->inspect(
      [](const Preferences& preferences) { return std::min(preferences.screen_audio_level, k_volume_highest_level); });
}

void store_peer_level(ChatPreview& view, const protocol::Uuid& account, std::uint8_t level) {
  if (!volume_signed_in(view) || !view.shared_preferences) return;
  view.shared_preferences->modify([&](Preferences& preferences) {
    // Storing 100 removes the entry, since a missing entry already reads as 100. A level of 0 is
    // kept as a real entry, so a muted account stays muted.
    if (level == k_volume_unchanged_level) {
      preferences.peer_levels.erase(account);
    } else {
      preferences.peer_levels.insert_or_assign(account, std::min(level, k_volume_highest_level));
    }
  });
}

void toggle_peer_mute(ChatPreview& view, const MenuTarget& target, ViewContext& cx) {
  if (!view.call_surface_state) return;
  ParticipantMenu& menu = view.call_surface_state->participant_menu;
  // A request for a target other than the one the menu now shows is dropped, as the slider belongs
  // to the menu's current target.
  if (!menu.volume || menu.target != target) return;
  const quirn::Entity<ui::SettingsSlider> slider = *menu.volume;
  std::uint8_t value = 0;
  // A slider above 0 goes to 0. One at 0 goes back to the remembered level, or to 100 if none was
  // remembered.
  if (slider.read(cx.app()).value() == 0) {
    const auto remembered = menu.remembered.find(target);
    value = remembered == menu.remembered.end() ? k_volume_unchanged_level : remembered->second;
  }
  cx.update_entity(slider, [&](ui::SettingsSlider& control, ui::SettingsSlider::Cx& scx) { control.set_value(value, scx); });
}

void apply_menu_volume(ChatPreview& view, quirn::EntityId slider, const MenuTarget& target, std::uint64_t generation,
                       ViewContext& cx) {
  if (!view.call_surface_state) return;
  CallSurfaceState& surface = *view.call_surface_state;
  ParticipantMenu& menu = surface.participant_menu;
  // A change from a slider the menu no longer holds, or one arriving after the menu closed, must
  // not reach the current target.
  if (!menu.open || !menu.volume || menu.volume->id() != slider) return;
  // With origin_kind 0 the change counts only while the call view generation is still the one
  // passed in; other kinds skip this test.
  if (menu.origin_kind == 0 && generation != surface.call_view_generation) return;
  const std::uint8_t value = menu.volume->read(cx.app()).value();
  const auto current = menu_target_volume(view, target);
  // Stopping on an equal value also protects the remembered level. Going from 140 to 0 remembers
  // 140; a second report of 0 finds the current level already 0 and returns, where going on would
  // replace 140 with 0.
  if (!current || value == *current) return;
  // What unmuting gives back: the level before the volume went to 0.
  if (value != 0) {
    menu.remembered.erase(target);
  } else {
    menu.remembered.insert_or_assign(target, *current);
  }
  const std::uint8_t level = std::min(value, k_volume_highest_level);
  switch (target.kind) {
    case MenuTarget::Kind::Account:
      // In the joined room and in the running direct call the level plays
      // at once; it is kept for the account either way.
      if (surface.joined_room && room_with(view, target.account) != nullptr) {
        (void)set_room_peer_level(*surface.joined_room, target.account, level);
        store_peer_level(view, target.account, level);
      } else if (is_call_peer(view, target.account)) {
        // Preferences are written inside this call, and only if the running call accepts the
        // level, so no separate store_peer_level belongs here.
        set_call_peer_level(view, target.account, level);
      } else {
        store_peer_level(view, target.account, level);
      }
      break;
    case MenuTarget::Kind::CallPeer:
      if (surface.call_view) {
        surface.call_view->peer_level = level;
        // The per-chat map keeps only levels that differ from the neutral one.
        if (level == k_volume_unchanged_level) {
          surface.chat_volumes.erase(surface.call_view->chat_index);
        } else {
          surface.chat_volumes.insert_or_assign(surface.call_view->chat_index, level);
        }
      }
      break;
    case MenuTarget::Kind::ScreenShare:
      // Set whether or not preferences exist, because shown_screen_volume falls back to this field
      // when they don't.
      surface.screen_volume = level;
      // The running room or call plays the received screen at this level at once.
      if (volume_signed_in(view) && surface.joined_room && surface.joined_room->shared) {
        surface.joined_room->shared->set_screen_audio_level(level);
      }
      if (volume_signed_in(view) && surface.direct_call && surface.direct_call->shared) {
        surface.direct_call->shared->set_screen_audio_level(level);
      }
      if (volume_signed_in(view) && view.shared_preferences) {
        view.shared_preferences->modify([&](Preferences& preferences) { preferences.screen_audio_level = level; });
      }
      break;
    case MenuTarget::Kind::Other:
    case MenuTarget::Kind::NoVolume: break;
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::calls
