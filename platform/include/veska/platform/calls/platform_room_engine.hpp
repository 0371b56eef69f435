#pragma once

/// The voice-room media engine behind the room logic's seam: each room is a
/// `VoiceRoom` with its `veska-room-audio` worker.

#include <memory>

#include "veska/client_core/calls/voice_room_engine.hpp"
#include "veska/platform/calls/voice_room.hpp"

namespace veska::platform::calls {

class PlatformRoomEngine final : public client_core::calls::VoiceRoomEngine {
 public:
  /// `options`: the worker's system parts (the real ones unless a test gives its own).
  explicit PlatformRoomEngine(std::shared_ptr<const RoomWorkerOptions> options = nullptr)
      : m_options(std::move(options)) {}

  [[nodiscard]] std::expected<
      std::pair<std::unique_ptr<client_core::calls::VoiceRoom>, client_core::calls::RoomEventChannel::Receiver>,
      std::string>
  start(client_core::calls::VoiceRoomStart start) override;

 private:
  std::shared_ptr<const RoomWorkerOptions> m_options;
};

}  // namespace veska::platform::calls
