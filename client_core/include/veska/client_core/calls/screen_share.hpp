#pragma once

/// What a call's media engine offers the call surface for screen sharing:
/// the start request, the own share's status and the frames a poll hands
/// back. Shared by the direct-call and the voice-room seams.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veska::client_core::calls {

/// A window or a screen offered for sharing.
struct CaptureSource {
  std::string name;
  std::optional<std::uint32_t> process_id;
  std::uint64_t handle = 0;
  enum class Kind : std::uint8_t { Window = 0, Screen = 1 };
  Kind kind = Kind::Window;
  friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

/// A screen-share start as the surface asks for it: 480, 720 or 1080 lines
/// at 15, 30 or 60 frames per second.
struct ScreenShareRequest {
  std::uint16_t lines = 720;
  std::uint8_t fps = 30;
  bool sound = false;
  /// The source chosen in the own list; none lets the user choose in the
  /// system's capture picker (Windows), owned by `owner_window`.
  std::optional<CaptureSource> source;
  /// The application window's native handle (the HWND); the picker must be
  /// owned by a window of the thread that starts the share.
  std::uint64_t owner_window = 0;
};

/// The own share's state as the engine publishes it.
struct ShareStatus {
  enum class Kind : std::uint8_t { Idle, Starting, Live, Failed };
  Kind kind = Kind::Idle;
  std::string failure;  ///< Failed only
  friend bool operator==(const ShareStatus&, const ShareStatus&) = default;
};

/// One RGBA picture of a screen share.
struct ScreenFrame {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// Where `rgba` goes back once its picture is let go (the engine's
  /// decode buffers); empty: it is freed.
  std::function<void(std::vector<std::uint8_t>)> give_back = {};
};

/// What one poll of the engine's screen cells gives.
struct ScreenPoll {
  std::optional<ScreenFrame> own_preview;
  ShareStatus own_status;
  bool remote_present = false;
  /// Taken out of the engine's one-frame slot, and only when the remote
  /// screen was wanted.
  std::optional<ScreenFrame> remote;
};

/// The refusal of an engine whose video track is not negotiated yet.
inline constexpr const char* k_video_track_not_ready = "Видеодорожка звонка ещё недоступна";

}  // namespace veska::client_core::calls
