#pragma once

/// A LAN room as the lobby reaches it: the events a room thread queues, the
/// handle that owns the room's thread, and the service operations that list
/// the interfaces, host a room and join one by invitation. The host loop and
/// the joining side run on the room's "veska-lan-room" thread; the host
/// serves each accepted connection on a "veska-lan-peer" thread it owns. No
/// room thread ever calls the lobby: it queues events, writes the
/// participant count cell and raises the change signal of the room's shared
/// voice state. Every thread is joined by its owner; none outlives the handle.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "veska/media/session/bounded_queue.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/calls/voice_call.hpp"
#include "veska/platform/lan/wire.hpp"
#include "veska/runtime/signal.hpp"

namespace veska::platform::lan {

/// What a room tells the lobby, in this order of kinds.
struct LanEvent {
  enum class Kind : std::uint8_t { Started, Participants, Failed, Ended };
  Kind kind = Kind::Ended;
  /// Started: the invitation link; Failed: the reason (never shown to the user).
  std::string text;
  /// Participants: the count, never 0.
  std::size_t participants = 0;
  friend bool operator==(const LanEvent&, const LanEvent&) = default;
};

inline constexpr std::size_t k_lan_event_slots = 4;
inline constexpr std::size_t k_peer_notice_slots = 14;

/// The room's 4-event queue with the liveness of its receiving end.
struct LanEventQueue {
  media::session::BoundedQueue<LanEvent> events{k_lan_event_slots};
  std::atomic<bool> receiver_alive{true};
};

/// The room thread's end: offers without waiting.
class LanEventSender {
 public:
  LanEventSender() = default;
  explicit LanEventSender(std::shared_ptr<LanEventQueue> queue) : m_queue(std::move(queue)) {}
  /// False when the queue is full or nobody receives any longer.
  [[nodiscard]] bool try_send(LanEvent event);

 private:
  std::shared_ptr<LanEventQueue> m_queue;
};

using ParticipantCount = std::atomic<std::size_t>;

/// What the audio side of a room is made with: the host's devices (tests
/// give a fake host) and the joining side's call worker body (none: the
/// direct call engine on these devices).
struct LanRoomOptions {
  LanTimings timings;
  audio::AudioDevicesOptions devices;
  calls::CallEngine join_engine;
};

/// A room this computer hosts or joined. Owned by one holder and moved;
/// releasing it sets the stop flag and joins the room thread, so no thread
/// of the room outlives it.
class LanRoomHandle {
 public:
  LanRoomHandle(LanRoomHandle&&) noexcept;
  LanRoomHandle& operator=(LanRoomHandle&&) noexcept;
  LanRoomHandle(const LanRoomHandle&) = delete;
  LanRoomHandle& operator=(const LanRoomHandle&) = delete;
  ~LanRoomHandle();

  /// The oldest queued event; else a Participants event when the count cell
  /// changed since the last one reported (a count of 0 is never reported).
  [[nodiscard]] std::optional<LanEvent> take_next_event();
  [[nodiscard]] std::size_t participant_count() const noexcept;
  void set_audio_flags(bool muted, bool deafened) noexcept;
  /// Sets the stop flag and waits for the room thread to end; the events it
  /// queues afterwards are dropped.
  void release() noexcept;

  /// The room's shared voice state; its change signal wakes the room's watch.
  [[nodiscard]] const std::shared_ptr<media::session::VoiceStatus>& audio_state() const noexcept { return m_audio; }

 private:
  friend std::expected<LanRoomHandle, LanError> start_lan_room(const media::rtc::Address&, LanRoomOptions);
  friend std::expected<LanRoomHandle, LanError> join_lan_room_by_invitation(std::string, LanRoomOptions);
  LanRoomHandle() = default;

  std::shared_ptr<LanEventQueue> m_events;
  std::shared_ptr<media::session::VoiceStatus> m_audio;
  std::shared_ptr<ParticipantCount> m_count;
  std::atomic<std::size_t> m_last_reported{0};
  std::thread m_thread;
};

/// One usable local address and its adapter's name.
struct LanInterface {
  media::rtc::Address address;
  std::string name;
  friend bool operator==(const LanInterface&, const LanInterface&) = default;
};

/// What the system's adapter list gives: every unicast address with its
/// adapter's friendly name and whether the adapter is up.
struct AdapterAddress {
  media::rtc::Address address;
  std::string name;
  bool up = false;
};

/// The adapters' usable addresses: up, hostable, IPv4 before IPv6, by
/// address, then by name; one record per address.
[[nodiscard]] std::vector<LanInterface> usable_lan_interfaces(std::vector<AdapterAddress> adapters);
/// "Не удалось прочитать сетевые интерфейсы" when the system's list cannot be read.
[[nodiscard]] std::expected<std::vector<LanInterface>, LanError> list_lan_interfaces();
/// "Выберите локальный адрес интерфейса" outside the LAN set, "Не удалось
/// запустить комнату" when the thread cannot start.
[[nodiscard]] std::expected<LanRoomHandle, LanError> start_lan_room(const media::rtc::Address& interface_address,
                                                                    LanRoomOptions options = {});
/// The parser's text for a bad link, "Не удалось запустить комнату".
[[nodiscard]] std::expected<LanRoomHandle, LanError> join_lan_room_by_invitation(std::string invitation,
                                                                                 LanRoomOptions options = {});

/// What a room thread is given.
struct LanRoomThreadInput {
  LanEventSender events;
  std::shared_ptr<media::session::VoiceStatus> audio;
  std::shared_ptr<ParticipantCount> count;
  LanRoomOptions options;
};

/// The host's room thread body: hosts until the stop flag, then sets the
/// count to 0 and the stop flag, queues Failed (an error the user did not
/// cause) or Ended, and raises the change signal.
void run_lan_host_thread(LanRoomThreadInput input, media::rtc::Address interface_address);
/// The joining side's room thread body, with the same ending.
void join_lan_room(LanRoomThreadInput input, LanInvitation invitation);

}  // namespace veska::platform::lan
