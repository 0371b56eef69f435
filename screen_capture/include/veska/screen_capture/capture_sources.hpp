#pragma once

/// The windows and screens a user may share, and one still picture of each,
/// behind a narrow seam the call surface's background jobs call. The list is
/// a snapshot: a listed window may close before it is previewed or shared,
/// and the preview then answers an error, never more.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veska::screen_capture {

/// A user text of a capture failure; only literals make one.
class CaptureError {
 public:
  template <std::size_t N>
  consteval CaptureError(const char (&text)[N]) : m_text(text, N - 1) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] std::string_view text() const noexcept { return m_text; }
  friend bool operator==(const CaptureError&, const CaptureError&) = default;

 private:
  std::string_view m_text;
};

/// One window or screen offered for sharing.
struct CaptureSource {
  /// `Picked`: the choice of the system's picker, still pending (Windows).
  enum class Kind : std::uint8_t { Window = 0, Screen = 1, Picked = 2 };
  /// A window's title as read; a screen's label ("Экран 1 · 1920 × 1080").
  std::string name;
  /// The window's owning process, when it says; none for screens.
  std::optional<std::uint32_t> process_id;
  /// On X11 a window's id, or a screen's rectangle of the root window packed
  /// as four 16-bit fields (x, y, width, height from the high end); on
  /// Windows the window's or monitor's handle, or the pending pick's number.
  std::uint64_t handle = 0;
  Kind kind = Kind::Window;
  friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

/// A still picture: RGBA bytes, rows top-down.
struct PreviewFrame {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The most windows a list offers.
inline constexpr std::size_t k_most_listed_windows = 128;
/// A preview fits this box, never enlarged.
inline constexpr std::uint32_t k_preview_width = 320;
inline constexpr std::uint32_t k_preview_height = 180;

class CaptureSources {
 public:
  virtual ~CaptureSources() = default;
  /// The listable windows (ordered by `order_listed_windows`), then the
  /// screens in the system's order. Blocking, bounded in time; called from a
  /// background job.
  [[nodiscard]] virtual std::expected<std::vector<CaptureSource>, CaptureError> list() const = 0;
  /// One picture of the source fitted into the preview box. Blocking for at
  /// most about a second; safe to call from several threads at once.
  [[nodiscard]] virtual std::expected<PreviewFrame, CaptureError> preview(const CaptureSource& source) const = 0;
  /// The topmost window titled exactly `title`, this program's own included
  /// (which `list` leaves out), with its owner's process when the window
  /// says; none when no window has that title. Blocking, bounded like
  /// `list`. A system without window capture answers a failure.
  [[nodiscard]] virtual std::expected<std::optional<CaptureSource>, CaptureError> find_titled_window(
      std::string_view title) const;
};

/// This system's sources: X11 on Linux (the display of `DISPLAY`); on
/// Windows the top-level windows of other programs and the monitors.
[[nodiscard]] std::shared_ptr<const CaptureSources> system_capture_sources();

/// Windows ordered by the lower-case form of their names (UTF-8 bytes
/// compared; equal names keep their order), cut to `k_most_listed_windows`.
[[nodiscard]] std::vector<CaptureSource> order_listed_windows(std::vector<CaptureSource> windows);

/// "Экран n", or "Экран n · w × h" when the size is known.
[[nodiscard]] std::string screen_label(std::size_t number, std::optional<std::pair<std::uint32_t, std::uint32_t>> size);

/// A screen's rectangle of the root window as a source handle, and back.
struct ScreenRectangle {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const ScreenRectangle&, const ScreenRectangle&) = default;
};
[[nodiscard]] std::uint64_t screen_handle(ScreenRectangle rectangle) noexcept;
[[nodiscard]] ScreenRectangle screen_rectangle(std::uint64_t handle) noexcept;

}  // namespace veska::screen_capture
