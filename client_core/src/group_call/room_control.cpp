/*
 * Carries a room call's state between the voice engine, the controls and whoever watches the
 * status. Engine figures are cut to known ranges by `live_state_of` before `publish_live` passes
 * them on. `RoomShared` keeps the audio settings and the running media behind separate mutexes and
 * wakes waiting tasks after a change.
 */
#include "veska/client_core/group_call/room_control.hpp"

#include <algorithm>

namespace veska::client_core::group_call {

namespace {

// Four codes are packed one per byte, each capped at 3: 0x05020100 becomes 0x03020100.
std::uint32_t clamp_codes(std::uint32_t codes) noexcept {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t code = std::min<std::uint32_t>((codes >> shift) & 0xFF, 3);
    out |= code << shift;
  }
  return out;
}

}  // namespace

LiveState live_state_of(const calls::RoomEngineStatus& status) noexcept {
  LiveState live;
  for (std::size_t i = 0; i < live.slot_levels.size(); ++i) live.slot_levels[i] = clamp_codes(status.slot_levels[i]);
  live.own_levels = clamp_codes(status.own_levels);
  // A slot of 256 or more names no sharer, and the field keeps its default.
  if (status.sharer_slot < 256) live.sharer_slot = status.sharer_slot;
  live.self_speaking = status.self_speaking;
  live.screen_track = status.screen_track;
  live.speaking = status.speaking;
  return live;
}

bool slot_speaking(const LiveState& live, std::uint32_t slot) noexcept {
  if (slot >= 256) return false;
  // One bit per slot in 64-bit words: slot 70 is bit 6 of word 1. The check above keeps the word
  // index at 3 or less.
  return ((live.speaking[slot / 64] >> (slot % 64)) & 1U) != 0;
}

std::optional<calls::AudioState> RoomShared::audio() const {
  std::lock_guard lock(m_audio_mutex);
  return m_audio;
}

void RoomShared::set_mute(bool muted, bool deafened) {
  const calls::AudioState audio{muted, deafened};
  {
    std::lock_guard lock(m_audio_mutex);
    // Returning here avoids waking the sync for a setting that did not change.
    if (m_audio == audio) return;
    m_audio = audio;
  }
  {
    // `this->` is needed, as the local already hides the method inside its own initialiser. The
    // audio lock is released by now, so it is not held while the media is reached.
    auto media = this->media();
    if (*media) (*media)->set_audio(audio);
  }
  sync_now.notify_one();
}

void RoomShared::set_screen_audio_level(std::uint8_t percent) {
  // Stored as given, while the engine gets at most 200: 250 is kept as 250 and played at 200.
  m_screen_audio_level = percent;
  auto media = this->media();
  if (*media) (*media)->set_screen_audio_level(std::min<std::uint8_t>(percent, 200));
}

void RoomShared::clear() {
  std::unique_ptr<calls::VoiceRoom> stopped;
  {
    std::lock_guard lock(m_media_mutex);
    // Moved out under the lock but destroyed after it, so stopping the room does not hold up
    // others waiting for the mutex.
    stopped = std::move(m_media);
    screen_sharing = false;
  }
  stopped.reset();
  changed.notify_one();
}

void RoomShared::close() {
  // Set before the wake-ups, so a task woken by them finds the room closed.
  closed = true;
  clear();
  changed.notify_waiters();
  leave.notify_waiters();
}

RoomStatus::RoomStatus() : m_sender(Watch::channel(RoomStatusValue{}).first) {}

void RoomStatus::publish_members(std::uint8_t status, std::vector<calls::Member> members) {
  update(Publish::WhenChanged, [&](RoomStatusValue& value) {
    value.status = status;
    // Moves out of the captured list, so `update` must run this lambda no more than once.
    value.members = std::move(members);
  });
}

void RoomStatus::publish_status(std::uint8_t status) {
  update(Publish::Always, [&](RoomStatusValue& value) { value.status = status; });
}

void RoomStatus::publish_live(const LiveState& live) {
  update(Publish::WhenChanged, [&](RoomStatusValue& value) { value.live = live; });
}

}  // namespace veska::client_core::group_call
