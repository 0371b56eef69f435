#pragma once

/// The direct-call media engine behind the call logic's seam: each session
/// is a `VoiceCall` with its `veska-voice` worker.

#include "veska/client_core/calls/voice_call_engine.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/platform/calls/voice_call.hpp"
#include "veska/platform/calls/worker_reaper.hpp"

namespace veska::platform::calls {

/// The relay configuration of a service's relay grant.
[[nodiscard]] media::session::RelayConfig relay_config_of(const client_core::calls::RelayGrant& grant);

/// Starts the share a request asks for on a session's link (the direct
/// call's and the voice room's handles, past their own checks).
[[nodiscard]] std::expected<void, std::string> start_link_share(
    const std::shared_ptr<media::session::VoiceSessionLink>& link, const client_core::calls::ScreenShareRequest& request);
/// The own share's status and preview, whether a remote screen is shown,
/// and, when wanted, its newest picture (taken out of the link).
[[nodiscard]] client_core::calls::ScreenPoll poll_link_screen(media::session::VoiceSessionLink& link,
                                                              bool remote_wanted, bool own_preview_wanted);

class PlatformCallEngine final : public client_core::calls::VoiceCallEngine {
 public:
  /// `engine`: the worker's body (the direct call engine unless a test gives its own).
  explicit PlatformCallEngine(CallEngine engine = {}) : m_engine(std::move(engine)) {}
  PlatformCallEngine(const PlatformCallEngine&) = delete;
  PlatformCallEngine& operator=(const PlatformCallEngine&) = delete;
  /// Joins the workers of the calls it ended; a call still open then joins
  /// its own when it ends.
  ~PlatformCallEngine() override;
  [[nodiscard]] std::expected<std::unique_ptr<client_core::calls::VoiceCall>, std::string> start(
      client_core::calls::VoiceCallStart start) override;
  /// Test seam: ended calls whose workers are not joined yet (the tests
  /// check that ending a call never waits for its worker).
  [[nodiscard]] std::size_t workers_ending() const { return m_reaper->pending(); }

 private:
  CallEngine m_engine;
  /// Joins ended calls' workers: a call ends without waiting for its worker.
  std::shared_ptr<WorkerReaper> m_reaper = std::make_shared<WorkerReaper>();
};

}  // namespace veska::platform::calls
