#pragma once

/// The handle of a voice room's media: it starts the room's
/// `veska-room-audio` worker, hands it the server's answer, checks a screen
/// share's mode against the room's limits, lets the interface read the
/// room's published status, and ends the worker when dropped. Nothing here
/// waits and nothing joins the worker.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "veska/client_core/calls/voice_room_engine.hpp"
#include "veska/media/relay/tls_stream.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/calls/interface_choice.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::platform::calls {

/// Answers waiting for the worker; a server that sends more is hostile.
inline constexpr std::size_t k_answer_slots = 4;
/// The room's events (the mended unbounded channel): a full one ends the
/// worker as a closed one does.
inline constexpr std::size_t k_room_event_slots = 16;

/// What the worker publishes for the interface; only the worker writes,
/// but the volumes, which the interface writes.
struct RoomStatus {
  /// Per slot: voice send, voice receive, video send, video receive (bytes 0-3).
  std::array<std::atomic<std::uint32_t>, 256> slot_levels{};
  /// Per slot, percent (100 unchanged, up to 255; above 200 plays as 200).
  std::array<std::atomic<std::uint8_t>, 256> volumes{};
  std::array<std::atomic<std::uint64_t>, 4> speaking{};
  std::atomic<std::uint32_t> own_levels{0};
  std::atomic<std::uint16_t> sharer_slot{0xFFFF};
  std::atomic<bool> self_speaking{false};
  std::atomic<bool> screen_track{false};

  RoomStatus();
};

/// The SDP answers from the handle to the worker.
struct AnswerChannel {
  std::mutex mutex;
  std::deque<std::string> answers;
  bool sender_open = true;
  bool receiver_open = true;
};

/// What the worker asks of the system; tests give fake parts.
struct RoomWorkerOptions {
  InterfaceProbe interface;
  audio::AudioDevicesOptions devices;
  media::relay::TlsResolver tls_resolver;
  /// The time of the worker's deadlines (liveness, interface checks) and of
  /// its session's stack; none: the real clock.
  std::shared_ptr<runtime::Clock> clock;
};

/// Everything the worker's body owns.
struct RoomWorkerInput {
  std::string address;
  std::optional<media::session::RelayConfig> relay;
  std::uint16_t room_size = 2;
  bool screen = false;
  std::shared_ptr<media::session::VoiceStatus> status;
  std::shared_ptr<RoomStatus> room;
  std::shared_ptr<AnswerChannel> answers;
  client_core::calls::RoomEventChannel::Sender events;
  /// Where a lookup the stop cut short is joined; none: the worker joins it.
  std::shared_ptr<WorkerReaper> reaper;
};

/// The worker's loop, once the room's addresses are resolved.
[[nodiscard]] std::expected<void, std::string> run_room_worker(const std::vector<media::rtc::Address>& addresses,
                                                               RoomWorkerInput& input,
                                                               const RoomWorkerOptions& options);
/// The body of `veska-room-audio`: resolves the room's address, runs the
/// worker, and sends `Ended` when it failed while not stopped.
void room_audio_thread(RoomWorkerInput input, const RoomWorkerOptions& options);

class VoiceRoom {
 public:
  [[nodiscard]] static std::expected<std::pair<VoiceRoom, client_core::calls::RoomEventChannel::Receiver>, std::string>
  open(std::string address, std::uint16_t room_size, bool screen, bool muted, bool deafened,
       std::optional<media::session::RelayConfig> relay, std::shared_ptr<const RoomWorkerOptions> options = nullptr,
       std::shared_ptr<WorkerReaper> reaper = nullptr);
  VoiceRoom(VoiceRoom&&) noexcept = default;
  VoiceRoom& operator=(VoiceRoom&&) noexcept;
  VoiceRoom(const VoiceRoom&) = delete;
  VoiceRoom& operator=(const VoiceRoom&) = delete;
  /// Sets `stopped`, closes the link, ends the own share, lets go of the
  /// answers' sending end, then waits for the worker to end (it watches
  /// `stopped` every turn): no worker outlives its room.
  ~VoiceRoom();

  [[nodiscard]] std::expected<void, std::string> apply_answer(std::string sdp);
  /// The room's checks of a share (one sharer, its limits, a ready video
  /// section), then the share of the chosen source on the room's link.
  [[nodiscard]] std::expected<void, std::string> start_screen_share(
      const client_core::calls::ScreenShareRequest& request);
  /// The own share's status and preview (when wanted), whether a remote
  /// screen is received, and its newest picture when `take_remote`.
  [[nodiscard]] client_core::calls::ScreenPoll poll_screen(bool take_remote, bool own_preview_wanted) const;

  [[nodiscard]] const std::shared_ptr<media::session::VoiceStatus>& status() const noexcept { return m_status; }
  [[nodiscard]] const std::shared_ptr<RoomStatus>& room() const noexcept { return m_room; }
  /// Ends the room as the drop does but hands its worker back instead of
  /// waiting for it (a lookup or a device open may hold it a while); the
  /// worker owns what it uses and ends once it sees `stopped`.
  [[nodiscard]] std::thread end();

 private:
  VoiceRoom() = default;
  void release();

  std::shared_ptr<AnswerChannel> m_answers;
  std::shared_ptr<media::session::VoiceStatus> m_status;
  std::shared_ptr<RoomStatus> m_room;
  std::thread m_worker;
};

}  // namespace veska::platform::calls
