#pragma once

// A scripted voice-room engine: it records what it was started with, the
// answers, levels, audio states and screen shares it was given, serves the
// status block the test sets, and hands the test the sender of its event
// channel.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/calls/voice_room_engine.hpp"

namespace veska::client_core::test {

struct FakeRoomLog {
  std::mutex mutex;
  calls::VoiceRoomStart start;
  std::vector<std::string> answers;
  std::vector<std::uint8_t> levels;
  std::vector<calls::AudioState> audio;
  std::vector<std::array<std::uint8_t, 256>> peer_levels;
  calls::RoomEngineStatus status;
  std::vector<calls::ScreenShareRequest> shares;
  std::optional<std::string> refuse_share;
  int share_stops = 0;  ///< `stop_screen_share` calls; each turns the own status `Idle`
  calls::ScreenPoll poll;
  std::shared_ptr<runtime::Notify> screen = std::make_shared<runtime::Notify>();

  /// Scripts whether the room hears `slot` (below 256); the caller holds `mutex`.
  void set_speaking(std::uint16_t slot, bool speaking) {
    if (slot >= 256) return;
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if (speaking) {
      status.speaking[slot / 64] |= bit;
    } else {
      status.speaking[slot / 64] &= ~bit;
    }
  }
};

class FakeRoom final : public calls::VoiceRoom {
 public:
  explicit FakeRoom(std::shared_ptr<FakeRoomLog> log) : m_log(std::move(log)) {}
  std::expected<void, std::string> apply_answer(std::string sdp) override {
    std::lock_guard lock(m_log->mutex);
    m_log->answers.push_back(std::move(sdp));
    return {};
  }
  void set_screen_audio_level(std::uint8_t percent) override {
    std::lock_guard lock(m_log->mutex);
    m_log->levels.push_back(percent);
  }
  void set_audio(const calls::AudioState& audio) override {
    std::lock_guard lock(m_log->mutex);
    m_log->audio.push_back(audio);
  }
  void apply_peer_levels(const std::array<std::uint8_t, 256>& levels) override {
    std::lock_guard lock(m_log->mutex);
    m_log->peer_levels.push_back(levels);
  }
  calls::RoomEngineStatus status() const override {
    std::lock_guard lock(m_log->mutex);
    return m_log->status;
  }
  std::shared_ptr<runtime::Notify> screen_signal() override { return m_log->screen; }
  std::expected<void, std::string> start_screen_share(const calls::ScreenShareRequest& request) override {
    std::lock_guard lock(m_log->mutex);
    if (m_log->refuse_share) return std::unexpected(*m_log->refuse_share);
    m_log->shares.push_back(request);
    return {};
  }
  calls::ScreenPoll poll_screen(bool remote_wanted, bool /*own_preview_wanted*/) override {
    std::lock_guard lock(m_log->mutex);
    calls::ScreenPoll poll;
    poll.own_preview = m_log->poll.own_preview;
    poll.own_status = m_log->poll.own_status;
    poll.remote_present = m_log->poll.remote_present;
    // The remote slot holds one frame, handed over once (moved, not copied).
    if (remote_wanted) poll.remote = std::move(m_log->poll.remote);
    m_log->poll.remote.reset();
    return poll;
  }
  void stop_screen_share() override {
    std::lock_guard lock(m_log->mutex);
    ++m_log->share_stops;
    m_log->poll.own_status = calls::ShareStatus{};
    m_log->poll.own_preview.reset();
  }

 private:
  std::shared_ptr<FakeRoomLog> m_log;
};

class FakeRoomEngine final : public calls::VoiceRoomEngine {
 public:
  std::expected<std::pair<std::unique_ptr<calls::VoiceRoom>, calls::RoomEventChannel::Receiver>, std::string> start(
      calls::VoiceRoomStart start) override {
    log->start = std::move(start);
    auto [tx, rx] = calls::RoomEventChannel::channel(16);
    events.emplace(std::move(tx));
    starts.fetch_add(1);
    return std::pair{std::unique_ptr<calls::VoiceRoom>(std::make_unique<FakeRoom>(log)), std::move(rx)};
  }
  std::shared_ptr<FakeRoomLog> log = std::make_shared<FakeRoomLog>();
  std::optional<calls::RoomEventChannel::Sender> events;
  std::atomic<int> starts{0};
};

}  // namespace veska::client_core::test
