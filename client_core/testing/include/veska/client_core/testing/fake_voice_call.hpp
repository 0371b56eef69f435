#pragma once

// A scriptable direct-call media engine: tests queue events, refuse starts,
// descriptions or screen shares, publish a status block, and read what the
// call logic and the call surface handed to each session.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/calls/voice_call_engine.hpp"

namespace veska::client_core::test {

/// What one session received, kept after the session is dropped.
struct FakeCallLog {
  std::mutex mutex;
  calls::VoiceCallStart start;
  std::vector<std::string> offers;
  std::vector<std::string> answers;
  std::vector<std::optional<calls::RelayGrant>> relays;
  calls::VoiceCallAudio audio;
  std::deque<calls::VoiceCallEvent> events;
  bool refuse_descriptions = false;
  bool dropped = false;
  std::shared_ptr<runtime::Notify> signal = std::make_shared<runtime::Notify>();
  // The status block and the screen cells.
  calls::VoiceCallStatus status;
  runtime::Signal status_changed;
  std::vector<calls::ScreenShareRequest> shares;
  std::optional<std::string> refuse_share;
  int share_stops = 0;  ///< `stop_screen_share` calls; each turns the own status `Idle`
  calls::ScreenPoll poll;
  std::vector<std::pair<bool, bool>> polls;  ///< (remote wanted, own preview wanted) of each poll

  /// Publishes a new status block and fires the status signal, as the engine does.
  void publish(const calls::VoiceCallStatus& value) {
    {
      std::lock_guard lock(mutex);
      status = value;
    }
    status_changed.raise();
  }

  void push(calls::VoiceCallEvent event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    signal->notify_one();
  }
};

class FakeVoiceCall final : public calls::VoiceCall {
 public:
  explicit FakeVoiceCall(std::shared_ptr<FakeCallLog> log) : m_log(std::move(log)) {}
  ~FakeVoiceCall() override {
    std::lock_guard lock(m_log->mutex);
    m_log->dropped = true;
  }
  std::expected<void, std::string> apply_offer(std::string sdp) override {
    std::lock_guard lock(m_log->mutex);
    if (m_log->refuse_descriptions) return std::unexpected(std::string("Звонок закрыт"));
    m_log->offers.push_back(std::move(sdp));
    return {};
  }
  std::expected<void, std::string> apply_answer(std::string sdp) override {
    std::lock_guard lock(m_log->mutex);
    if (m_log->refuse_descriptions) return std::unexpected(std::string("Звонок больше не ожидает ответа"));
    m_log->answers.push_back(std::move(sdp));
    return {};
  }
  void update_relay(std::optional<calls::RelayGrant> relay) override {
    std::lock_guard lock(m_log->mutex);
    m_log->relays.push_back(std::move(relay));
  }
  void apply_audio(const calls::VoiceCallAudio& audio) override {
    std::lock_guard lock(m_log->mutex);
    m_log->audio = audio;
  }
  std::optional<calls::VoiceCallEvent> next_event() override {
    std::lock_guard lock(m_log->mutex);
    if (m_log->events.empty()) return std::nullopt;
    auto event = std::move(m_log->events.front());
    m_log->events.pop_front();
    return event;
  }
  std::shared_ptr<runtime::Notify> change_signal() override { return m_log->signal; }
  calls::VoiceCallStatus status() const override {
    std::lock_guard lock(m_log->mutex);
    return m_log->status;
  }
  std::optional<runtime::Signal> status_signal() override { return m_log->status_changed; }
  std::expected<void, std::string> start_screen_share(const calls::ScreenShareRequest& request) override {
    std::lock_guard lock(m_log->mutex);
    if (m_log->refuse_share) return std::unexpected(*m_log->refuse_share);
    m_log->shares.push_back(request);
    return {};
  }
  calls::ScreenPoll poll_screen(bool remote_wanted, bool own_preview_wanted) override {
    std::lock_guard lock(m_log->mutex);
    m_log->polls.emplace_back(remote_wanted, own_preview_wanted);
    calls::ScreenPoll poll = m_log->poll;
    if (!remote_wanted) poll.remote.reset();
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
  std::shared_ptr<FakeCallLog> m_log;
};

class FakeVoiceCallEngine final : public calls::VoiceCallEngine {
 public:
  std::expected<std::unique_ptr<calls::VoiceCall>, std::string> start(calls::VoiceCallStart start) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(m_mutex);
      hook = on_start;
    }
    if (hook) hook();
    std::lock_guard lock(m_mutex);
    if (refuse_start) return std::unexpected(std::string("refused"));
    auto log = std::make_shared<FakeCallLog>();
    log->start = std::move(start);
    log->events = std::move(first_events);
    first_events.clear();
    logs.push_back(log);
    return std::make_unique<FakeVoiceCall>(log);
  }
  std::shared_ptr<FakeCallLog> last() {
    std::lock_guard lock(m_mutex);
    return logs.empty() ? nullptr : logs.back();
  }
  std::size_t starts() {
    std::lock_guard lock(m_mutex);
    return logs.size();
  }

  bool refuse_start = false;
  /// Runs at the start of every start, outside the engine's lock (a test
  /// holds a start there while it changes the call).
  std::function<void()> on_start;
  std::deque<calls::VoiceCallEvent> first_events;  ///< queued into the next started session
  std::vector<std::shared_ptr<FakeCallLog>> logs;

 private:
  std::mutex m_mutex;
};

}  // namespace veska::client_core::test
