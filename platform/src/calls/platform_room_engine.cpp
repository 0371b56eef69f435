/*
 * Adapts a voice room running on its own worker to the client core's room interface. Controls are
 * relaxed stores into two blocks shared with the worker, one for the session's status and one for
 * the room's slots, and state is read back from them by polling. Events do not pass through the
 * wrapper: start() returns their receiver beside the room. Destroying a room hands its worker to
 * the reaper, which the engine finishes in its own destructor.
 */
#include "veska/platform/calls/platform_room_engine.hpp"

#include <algorithm>

#include "veska/platform/calls/platform_call_engine.hpp"
#include "veska/platform/voice/voice_note.hpp"
#include "veska/screen_capture/screen_share.hpp"

namespace veska::platform::calls {
namespace {

namespace seam = client_core::calls;

class PlatformVoiceRoom final : public seam::VoiceRoom {
 public:
  // The status is read from m_room because the parameter has already been moved from.
  PlatformVoiceRoom(calls::VoiceRoom room, std::shared_ptr<WorkerReaper> reaper)
      : m_room(std::move(room)), m_reaper(std::move(reaper)) {
    // A voice message recorded in the room borrows its microphone.
    voice::list_running_voice_session(m_room.status());
  }
  PlatformVoiceRoom(const PlatformVoiceRoom&) = delete;
  PlatformVoiceRoom& operator=(const PlatformVoiceRoom&) = delete;
  // Leaving runs on the interface thread: the worker may still be resolving
  // the room's server or opening a device, so the reaper joins it.
  ~PlatformVoiceRoom() override { m_reaper->hand(m_room.end()); }

  std::expected<void, std::string> apply_answer(std::string sdp) override { return m_room.apply_answer(std::move(sdp)); }
  void set_screen_audio_level(std::uint8_t percent) override {
    m_room.status()->screen_audio_level.store(std::min<std::uint8_t>(percent, 200), std::memory_order_relaxed);
  }
  void set_audio(const seam::AudioState& audio) override {
    m_room.status()->muted.store(audio.muted, std::memory_order_relaxed);
    m_room.status()->deafened.store(audio.deafened, std::memory_order_relaxed);
  }
  // The array index is the slot number. The worker copies the whole table before it mixes, so a
  // new level is heard from a later turn, and a copy made during this loop can hold some old
  // levels.
  void apply_peer_levels(const std::array<std::uint8_t, 256>& levels) override {
    auto& room = *m_room.room();
    for (std::size_t i = 0; i < levels.size(); ++i) room.volumes[i].store(levels[i], std::memory_order_relaxed);
  }
  // Relaxed loads of the worker's block: never waits.
  seam::RoomEngineStatus status() const override {
    // The fields are loaded one by one, so a snapshot can mix values from two turns of the worker.
    const auto& room = *m_room.room();
    seam::RoomEngineStatus out;
    for (std::size_t i = 0; i < out.slot_levels.size(); ++i) {
      out.slot_levels[i] = room.slot_levels[i].load(std::memory_order_relaxed);
    }
    out.own_levels = room.own_levels.load(std::memory_order_relaxed);
    // 0xFFFF means that nobody is sharing.
    out.sharer_slot = room.sharer_slot.load(std::memory_order_relaxed);
    out.self_speaking = room.self_speaking.load(std::memory_order_relaxed);
    out.screen_track = room.screen_track.load(std::memory_order_relaxed);
    // Each word covers 64 slots: slot 70 is bit 6 of word 1.
    for (std::size_t i = 0; i < out.speaking.size(); ++i) out.speaking[i] = room.speaking[i].load(std::memory_order_relaxed);
    return out;
  }
  std::shared_ptr<runtime::Notify> screen_signal() override {
    const auto& link = m_room.status()->link;
    // An aliasing pointer: it points at the signal but shares ownership of the link, so a waiter
    // can keep using the signal after the room object is gone.
    return std::shared_ptr<runtime::Notify>(link, &link->changed);
  }
  std::expected<void, std::string> start_screen_share(const seam::ScreenShareRequest& request) override {
    return m_room.start_screen_share(request);
  }
  seam::ScreenPoll poll_screen(bool remote_wanted, bool own_preview_wanted) override {
    return m_room.poll_screen(remote_wanted, own_preview_wanted);
  }
  void stop_screen_share() override {
    if (m_room.status()) screen_capture::ScreenShare::stop(*m_room.status()->link);
  }

 private:
  calls::VoiceRoom m_room;
  std::shared_ptr<WorkerReaper> m_reaper;
};

}  // namespace

std::expected<std::pair<std::unique_ptr<seam::VoiceRoom>, seam::RoomEventChannel::Receiver>, std::string>
PlatformRoomEngine::start(seam::VoiceRoomStart start) {
  std::optional<media::session::RelayConfig> relay;
  if (start.relay) relay = relay_config_of(*start.relay);
  // A count of 0 or 1 is raised to 2. The first mute and deafen settings go in with the opening,
  // so the worker does not depend on a later set_audio() for them.
  auto opened = VoiceRoom::open(std::move(start.authority), std::max<std::uint16_t>(start.participants, 2), start.screen,
                                start.audio.muted, start.audio.deafened, std::move(relay), m_options,
                                m_reaper);
  if (!opened) return std::unexpected(opened.error());
  return std::pair{std::unique_ptr<seam::VoiceRoom>(std::make_unique<PlatformVoiceRoom>(std::move(opened->first), m_reaper)),
                   std::move(opened->second)};
}

// Rooms still alive here have not yet handed over their workers.
PlatformRoomEngine::~PlatformRoomEngine() { m_reaper->finish(); }

}  // namespace veska::platform::calls
