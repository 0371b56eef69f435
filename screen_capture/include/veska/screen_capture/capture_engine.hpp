#pragma once

/// The capture engine: one window or screen captured on a thread of its
/// own, every new frame handed to a frame sink on that thread. The starter
/// keeps a `CaptureThreadHandle` and stops the capture from its own thread.
/// Three starters use it, each with its own sink: the screen-share sender,
/// the source list's preview and the diagnostics frame counter.
///
/// On X11 the thread holds its own XCB connection: a window is redirected
/// with Composite and read from its named pixmap (so a covered window shows
/// itself), a screen is read from the root clipped to its monitor; frames
/// come when DAMAGE reports new content, through a MIT-SHM segment. On
/// Windows the thread runs a Graphics Capture session on a Direct3D 11
/// device; each frame is copied to a staging texture and mapped for the
/// sink's call.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "veska/screen_capture/capture_sources.hpp"

namespace veska::screen_capture {

enum class CursorMode : std::uint8_t { Default = 0, Hidden = 2 };
/// Has no effect on X11: a window's pixmap holds only that window.
enum class SecondaryWindowsMode : std::uint8_t { Default = 0, Excluded = 2 };
/// The 8-bit RGBA format code every starter asks for.
inline constexpr std::uint8_t k_rgba_pixel_format = 28;

/// A rectangle of a frame, in pixels.
struct ChangedArea {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// One frame as the sink sees it, borrowed for the call only.
struct ArrivedFrame {
  /// A window target's title-bar height, measured once at set-up.
  std::optional<std::uint32_t> caption_height;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// Bytes from one row's start to the next's.
  std::uint32_t row_pitch = 0;
  /// Rows of little-endian BGRX pixels (X11's 24- and 32-bit visuals).
  std::span<const std::uint8_t> bgrx;
  std::uint8_t pixel_format = k_rgba_pixel_format;
  /// Whether the frame may differ anywhere from the capture's frame before
  /// it (the first one, a new size, a whole read); else only `changed` does.
  bool changed_all = true;
  std::span<const ChangedArea> changed;
};

/// Made new for every frame; a sink ends its capture only through it.
class StopRequest {
 public:
  void stop() noexcept { m_stop.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool requested() const noexcept { return m_stop.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_stop{false};
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  /// On the capture thread, with the sink cell's lock held.
  virtual void frame_arrived(const ArrivedFrame& frame, StopRequest& stop) = 0;
  /// The target went away (closed, unmapped, its monitor removed).
  virtual void closed() {}
  /// The target's frames cannot be read: the server refused every read of
  /// them for a while (X11), and the capture ends.
  virtual void unreadable() {}
};

/// The sink behind its lock, shared by the capture thread and the starter.
struct SinkCell {
  std::mutex mutex;
  std::unique_ptr<FrameSink> sink;
};

struct CaptureOptions {
  CaptureSource target;
  CursorMode cursor = CursorMode::Default;
  SecondaryWindowsMode secondary_windows = SecondaryWindowsMode::Default;
  std::uint8_t pixel_format = k_rgba_pixel_format;
  /// Builds the sink on the capture thread.
  std::function<std::unique_ptr<FrameSink>()> make_sink;
  /// For the system picker's choice: whether the starter still wants it
  /// (asked while the user chooses; none is always), and the flag set when
  /// the user cancelled or it was no longer wanted.
  std::function<bool()> still_wanted;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

struct CaptureShared;

class CaptureThreadHandle {
 public:
  CaptureThreadHandle(CaptureThreadHandle&&) noexcept;
  CaptureThreadHandle& operator=(CaptureThreadHandle&&) noexcept;
  /// Stops a capture never stopped by hand (its result is dropped).
  ~CaptureThreadHandle();

  /// Raises the halt flag, wakes the thread and joins it: the thread's own
  /// error as "Windows capture error: {}", "Failed to join thread" when it
  /// ended abnormally; success also for a capture that ended by itself.
  [[nodiscard]] std::expected<void, std::string> stop();
  /// Whether the capture thread has ended (closed target, sink's stop,
  /// unreadable frames).
  [[nodiscard]] bool finished() const;
  /// Test seam: the cell the thread hands its frames through, which the
  /// tests check is filled before the first frame (the thread owns it).
  [[nodiscard]] const std::shared_ptr<SinkCell>& sink_cell() const;

  explicit CaptureThreadHandle(std::shared_ptr<CaptureShared> shared);

 private:
  std::shared_ptr<CaptureShared> m_shared;
};

/// Starts the capture thread and waits for its set-up. A thread that ended
/// before reporting gives its own error ("DirectX error: {}" without the X
/// extensions, "Failed to convert item to `GraphicsCaptureItem`" for a
/// source that no longer resolves), "Failed to join thread" when it ended
/// abnormally.
[[nodiscard]] std::expected<CaptureThreadHandle, std::string> spawn_capture_thread(CaptureOptions options);

}  // namespace veska::screen_capture
