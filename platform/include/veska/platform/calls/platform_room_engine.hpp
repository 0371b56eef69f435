#pragma once

/// The voice-room media engine behind the room logic's seam: each room is a
/// `VoiceRoom` with its `veska-room-audio` worker.

#include <memory>

#include "veska/client_core/calls/voice_room_engine.hpp"
#include "veska/platform/calls/voice_room.hpp"
#include "veska/platform/calls/worker_reaper.hpp"

namespace veska::platform::calls {

class PlatformRoomEngine final : public client_core::calls::VoiceRoomEngine {
 public:
  /// `options`: the worker's system parts (the real ones unless a test gives its own).
  explicit PlatformRoomEngine(std::shared_ptr<const RoomWorkerOptions> options = nullptr)
      : m_options(std::move(options)) {}
  PlatformRoomEngine(const PlatformRoomEngine&) = delete;
  PlatformRoomEngine& operator=(const PlatformRoomEngine&) = delete;
  /// Joins the workers of the rooms it ended; a room still open then joins
  /// its own when it ends.
  ~PlatformRoomEngine() override;

  [[nodiscard]] std::expected<
      std::pair<std::unique_ptr<client_core::calls::VoiceRoom>, client_core::calls::RoomEventChannel::Receiver>,
      std::string>
  start(client_core::calls::VoiceRoomStart start) override;
  /// Test seam: ended rooms whose workers are not joined yet (the tests
  /// check that leaving a room never waits for its worker).
  [[nodiscard]] std::size_t workers_ending() const { return m_reaper->pending(); }

 private:
  std::shared_ptr<const RoomWorkerOptions> m_options;
  /// Joins ended rooms' workers: a room ends without waiting for its worker.
  std::shared_ptr<WorkerReaper> m_reaper = std::make_shared<WorkerReaper>();
};

}  // namespace veska::platform::calls
