#pragma once

// Test support: a voice room's media server on our own stack, over real UDP.
// It answers a room offer (one own audio section, up to twelve receive
// sections, the screen's video and sound, both data channels), sends a tone
// on each receive section a test assigns to a slot (with the kind-3 message
// that names the slot), shares a screen (an H.264 picture of a known
// pattern, as a participant's), sends scripted control messages, and
// records what the client sent. Several clients may sit in one room, each
// with a session of its own on the one socket: the voice each one sends is
// forwarded to every other on a receive section of theirs, announced on the
// slot its answer named. Either the test steps it, or `start` runs it on a
// thread of its own; every member takes its lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "veska/media/rtc/address.hpp"
#include "veska/media/rtc/stack.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::media::testing {

class FakeRoomServer {
 public:
  struct Tone {
    /// The receive section, 0 for the client's first.
    std::uint8_t section = 0;
    std::uint16_t slot = 0;
    double frequency = 440;
    float amplitude = 0.3F;
  };

  /// Bound to `bind` (port 0: one the system picks). With `clock` its
  /// stack's times and its tone pacing read that clock (a test's, moved
  /// in step with the client's), else the real one.
  [[nodiscard]] static std::expected<std::unique_ptr<FakeRoomServer>, std::string> create(
      rtc::Address bind = rtc::Address::v4(127, 0, 0, 1, 0), std::shared_ptr<runtime::Clock> clock = nullptr);
  ~FakeRoomServer();
  FakeRoomServer(const FakeRoomServer&) = delete;
  FakeRoomServer& operator=(const FakeRoomServer&) = delete;

  [[nodiscard]] rtc::Address address() const;
  /// Clients 0 to k_max_clients - 1 may sit in the room at once.
  static constexpr std::size_t k_max_clients = 8;
  /// Answers client `client`'s offer with a fresh stack (its rejoin starts
  /// over). With `heard_on` the voice it sends reaches the others on their
  /// receive sections past the tones' ones (one per other client, in the
  /// order of the clients' numbers), announced as that slot.
  [[nodiscard]] std::expected<std::string, std::string> answer(std::string_view offer, std::size_t client = 0,
                                                               std::optional<std::uint16_t> heard_on = std::nullopt);
  /// Every client's tones, each on its own receive section.
  void set_tones(std::vector<Tone> tones);
  /// Sent on "veska.room.voice.v1" (or the screen channel) once it is open.
  void send_voice_message(std::vector<std::uint8_t> message);
  void send_screen_message(std::vector<std::uint8_t> message);
  /// Forwards a screen shared by `slot` (0xFFFF: none) once the screen
  /// channel is open: [1, slot] and then 10 frames a second of a
  /// `k_screen_width` x `k_screen_height` picture of `screen_pattern`, a
  /// key frame every fifth frame and whenever the client asks for one.
  void share_screen(std::uint16_t slot);
  /// While set, the shared screen's units go out without the NAL units a
  /// decoder starts from (parameter sets, IDR slices), as a viewer sees a
  /// share whose key frames are lost; a unit left empty is not sent.
  void withhold_key_frames(bool withheld);
  static constexpr std::uint32_t k_screen_width = 320;
  static constexpr std::uint32_t k_screen_height = 240;
  /// The shared picture's colour at (x, y), 0xRRGGBB.
  [[nodiscard]] static std::uint32_t screen_pattern(std::uint32_t x, std::uint32_t y);

  /// One turn: reads the socket, fires due timers, sends due tone frames.
  void step();
  void start();
  /// Stops the thread and forgets the session: the client hears nothing more.
  void stop();

  // What a client did, kept over its rejoins.
  [[nodiscard]] bool connected(std::size_t client = 0) const;
  /// The kind-4 status messages the client sent, in order.
  [[nodiscard]] std::vector<std::array<std::uint8_t, 4>> statuses(std::size_t client = 0) const;
  /// The audio levels of the client's voice packets.
  [[nodiscard]] std::vector<rtc::AudioLevel> voice_levels(std::size_t client = 0) const;
  [[nodiscard]] std::size_t voice_packets(std::size_t client = 0) const;
  /// Each voice packet's RTP time, the samples its Opus frames hold and
  /// its size (the first `k_max_logged_packets`).
  struct VoicePacket {
    std::uint64_t timestamp = 0;
    std::uint32_t samples = 0;
    std::size_t bytes = 0;
  };
  static constexpr std::size_t k_max_logged_packets = 4096;
  [[nodiscard]] std::vector<VoicePacket> voice_packet_log(std::size_t client = 0) const;
  /// Voice packets of the client's forwarded to the others.
  [[nodiscard]] std::size_t forwarded_packets(std::size_t client = 0) const;
  /// The sharing bytes the client wrote on the screen channel.
  [[nodiscard]] std::vector<std::uint8_t> sharing_messages(std::size_t client = 0) const;
  /// The H.264 access units the client's own share sent.
  [[nodiscard]] std::size_t screen_frames_received(std::size_t client = 0) const;
  [[nodiscard]] std::size_t media_sections(std::size_t client = 0) const;

 private:
  struct State;
  struct Session;
  explicit FakeRoomServer(std::unique_ptr<State> state);
  void run();

  std::unique_ptr<State> m_state;
  mutable std::mutex m_mutex;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
};

}  // namespace veska::media::testing
