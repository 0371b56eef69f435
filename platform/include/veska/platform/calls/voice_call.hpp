#pragma once

/// The handle of a direct call's media: it starts the call's `veska-voice`
/// worker, hands it the peer's descriptions through a 2-slot command queue,
/// renews its relay, and ends it when dropped. The worker reports through a
/// 12-slot event queue and the shared status block. Nothing here waits but
/// the drop, which joins the worker (`end` hands it over instead): a full
/// queue refuses at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "veska/media/rtc/address.hpp"
#include "veska/media/session/bounded_queue.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/runtime/notify.hpp"

namespace veska::platform::calls {
class WorkerReaper;
}

namespace veska::platform::calls {

inline constexpr std::size_t k_command_slots = 2;
inline constexpr std::size_t k_event_slots = 12;
inline constexpr std::size_t k_max_description = 49152;
inline constexpr std::size_t k_max_server_address = 320;

struct CallCommand {
  enum class Kind : std::uint8_t { Answer, Offer };
  Kind kind = Kind::Answer;
  std::string sdp;
};

struct CallEvent {
  enum class Kind : std::uint8_t { LocalOffer, LocalAnswer, Connected, Disconnected, Failed };
  Kind kind = Kind::Connected;
  /// The SDP text of an offer or answer, the text of a failure.
  std::string text;
  friend bool operator==(const CallEvent&, const CallEvent&) = default;
};

/// The queues between a handle and its worker, with the liveness of each end.
struct CallChannels {
  media::session::BoundedQueue<CallCommand> commands{k_command_slots};
  media::session::BoundedQueue<CallEvent> events{k_event_slots};
  /// Cleared when the handle (the commands' only sender) is gone.
  std::atomic<bool> commands_open{true};
  /// Cleared when the events' receiver is gone.
  std::atomic<bool> events_open{true};
  /// Notified after each event put into the queue.
  std::shared_ptr<runtime::Notify> on_event = std::make_shared<runtime::Notify>();
  /// Held by an event put (its stop check and push) and by the drop while it
  /// sets `stopped`, so no event is put once the drop has returned. Only the
  /// drop ever contends with the worker for it.
  std::mutex put_lock;
};

/// The worker's end of the commands.
class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<CallChannels> channels) : m_channels(std::move(channels)) {}
  /// The next command, without waiting.
  [[nodiscard]] std::optional<CallCommand> try_take() { return m_channels->commands.try_pop(); }
  /// The handle is gone and nothing is left to take.
  [[nodiscard]] bool closed() const { return !m_channels->commands_open.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<CallChannels> m_channels;
};

/// The worker's end of the events.
class EventSender {
 public:
  /// With `status`, nothing is sent once the call is stopped: the owner
  /// hears nothing after the drop.
  explicit EventSender(std::shared_ptr<CallChannels> channels,
                       std::shared_ptr<const media::session::VoiceStatus> status = nullptr)
      : m_channels(std::move(channels)), m_status(std::move(status)) {}
  /// False when the queue is full, nobody receives or the call was stopped.
  [[nodiscard]] bool try_send(CallEvent event);

 private:
  std::shared_ptr<CallChannels> m_channels;
  std::shared_ptr<const media::session::VoiceStatus> m_status;
};

/// The owner's end of the events; it may be moved out of the handle.
class CallEvents {
 public:
  explicit CallEvents(std::shared_ptr<CallChannels> channels) : m_channels(std::move(channels)) {}
  CallEvents(CallEvents&&) noexcept = default;
  CallEvents& operator=(CallEvents&&) noexcept = default;
  ~CallEvents();
  [[nodiscard]] std::optional<CallEvent> try_take() { return m_channels->events.try_pop(); }
  [[nodiscard]] std::shared_ptr<runtime::Notify> on_event() const { return m_channels->on_event; }

 private:
  std::shared_ptr<CallChannels> m_channels;
};

/// What the worker's body is given; it owns all of it.
struct CallWorkerInput {
  std::optional<std::string> remote_offer;
  std::string server_address;
  std::optional<media::rtc::Address> peer_address;
  std::shared_ptr<media::session::VoiceStatus> status;
  CommandReceiver commands;
  EventSender events;
  /// Where a lookup the stop cut short is joined; none: the worker joins it.
  std::shared_ptr<WorkerReaper> reaper;
};

/// The body the worker runs: nothing, or the text the call failed with.
using CallEngine = std::function<std::expected<void, std::string>(CallWorkerInput&)>;

/// The body of `veska-voice`: runs `engine`, reports its failure as `Failed`
/// unless the call was stopped, and releases what it holds in order.
void call_worker_main(CallWorkerInput input, std::shared_ptr<void> worker_token, const CallEngine& engine);

class VoiceCall {
 public:
  /// Checks the parameters and starts the worker with `engine` (the direct
  /// call engine unless a test gives its own).
  [[nodiscard]] static std::expected<VoiceCall, std::string> start(std::optional<std::string> remote_offer,
                                                                   std::string server_address,
                                                                   std::optional<media::session::RelayConfig> relay,
                                                                   std::optional<media::rtc::Address> peer_address,
                                                                   CallEngine engine = {},
                                                                   std::shared_ptr<WorkerReaper> reaper = nullptr);
  VoiceCall(VoiceCall&&) noexcept = default;
  VoiceCall& operator=(VoiceCall&&) noexcept;
  VoiceCall(const VoiceCall&) = delete;
  VoiceCall& operator=(const VoiceCall&) = delete;
  /// Sets `stopped`, lets go of the block, the worker token and the
  /// commands' sending end, then waits for the worker to end (it watches
  /// `stopped` every turn): no worker outlives its call.
  ~VoiceCall();

  [[nodiscard]] std::expected<void, std::string> apply_offer(std::string sdp);
  [[nodiscard]] std::expected<void, std::string> apply_answer(std::string sdp);
  /// Used from the next session the worker builds.
  void update_relay(std::optional<media::session::RelayConfig> relay);

  [[nodiscard]] const std::shared_ptr<media::session::VoiceStatus>& status() const noexcept { return m_status; }
  /// The events' receiving end; once taken, the handle holds none.
  [[nodiscard]] std::optional<CallEvents> take_events() { return std::exchange(m_events, std::nullopt); }
  [[nodiscard]] CallEvents* events() noexcept { return m_events ? &*m_events : nullptr; }
  /// Whether the worker still runs: it holds the token's other reference.
  [[nodiscard]] bool worker_running() const noexcept { return m_worker_token && m_worker_token.use_count() > 1; }
  /// Ends the call as the drop does but hands its worker back instead of
  /// waiting for it: the worker owns what it uses and ends on its own once
  /// it sees `stopped`, so the caller joins it wherever waiting is harmless.
  [[nodiscard]] std::thread end();

 private:
  VoiceCall() = default;
  void release();
  std::shared_ptr<CallChannels> m_channels;
  std::optional<CallEvents> m_events;
  std::shared_ptr<media::session::VoiceStatus> m_status;
  std::shared_ptr<void> m_worker_token;
  std::thread m_worker;
};

}  // namespace veska::platform::calls
