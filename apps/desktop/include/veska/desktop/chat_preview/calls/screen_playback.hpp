#pragma once

/// The screen-share pictures of a call as the surface shows them: a
/// received RGBA frame turned into a display image within the size a share
/// may have, the canvas painting the newest picture, the playback cell that
/// counts the pictures a window really painted, its once-a-second ticker and
/// the "FPS" label. Interface thread only, but for the wanted flags the
/// screen pumps read.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/calls/screen_share.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/task.hpp"

namespace veska::quirn {
class App;
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::calls {

/// The most pixels a shared frame may have (3840 × 2304).
inline constexpr std::uint64_t k_most_screen_pixels = 8'847'360;

/// A received frame as a one-frame display image under a fresh id: none
/// (the buffer dropped) when the size is 0, above `k_most_screen_pixels`,
/// or the buffer is not exactly width × height × 4 bytes. The image hands
/// its buffer to `give_back`, when set, once its last holder lets it go.
[[nodiscard]] std::optional<quirn::ImageSource> frame_to_image(
    std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
    std::function<void(std::vector<std::uint8_t>)> give_back = {});

/// The frame rate the label shows: the measured rate capped at the
/// display's refresh rate (uncapped when that is unknown), rounded and
/// kept within 32 bits.
[[nodiscard]] std::uint32_t shown_frame_rate(double measured, std::optional<double> refresh_hz);

/// How fast one screen view's pictures really appear in the window that
/// paints them. Shared by the canvas, the label and the ticker.
struct ScreenPlayback {
  bool last_frame_known = false;
  std::uint64_t last_frame_id = 0;
  bool rate_known = false;
  /// Pictures a second over the last measured interval.
  double rate = 0;
  /// Start of the current interval; none while nothing was painted in it.
  std::optional<quirn::Instant> interval_start;
  /// Pictures painted since the interval start.
  std::uint32_t frames = 0;
  /// The running ticker (dropping it cancels it); a finished one counts as none.
  std::optional<quirn::Task<void>> ticker;
  /// The window whose paints are counted.
  std::optional<quirn::WindowId> window;
  /// +1 whenever a ticker starts; kept by the resets.
  std::uint64_t ticker_generation = 0;

  [[nodiscard]] bool ticking() const { return ticker && !ticker->is_finished(); }
  /// Clears the counters and the window and cancels the ticker.
  void stop();
};

/// The two wanted flags of one voice session's screen view, shared with
/// that session's screen pump: pictures of the remote screen, and the own
/// share's preview.
struct ScreenWants {
  std::atomic<bool> remote_screen{false};
  std::atomic<bool> own_preview{false};
};

/// Takes `picture` out; once the current update has ended it is released
/// from every window (so the frame being drawn keeps it).
void release_picture(quirn::App& app, std::shared_ptr<const quirn::ImageSource>& picture);
/// Puts `next` in place of `picture`, releasing the old one the same way.
void replace_picture(quirn::App& app, std::shared_ptr<const quirn::ImageSource>& picture,
                     std::shared_ptr<const quirn::ImageSource> next);

/// One voice session's screens as the surface shows them (the joined room's
/// and the direct call's): the wanted flags, the playback cell, the newest
/// own preview and remote picture, and whether a remote share is present.
struct RemoteScreenView {
  std::shared_ptr<ScreenWants> wants = std::make_shared<ScreenWants>();
  std::shared_ptr<ScreenPlayback> playback = std::make_shared<ScreenPlayback>();
  std::shared_ptr<const quirn::ImageSource> own_preview;
  std::shared_ptr<const quirn::ImageSource> remote_image;
  std::uint8_t remote_present = 0;
  /// The own share as the session last reported it.
  client_core::calls::ShareStatus own_share;
  /// The room's view only: a screen track is present.
  std::uint8_t screen_track_present = 0;
  /// The direct call's view only: the session's eight link grades (each
  /// 0..3) as the screen pump last published them.
  std::array<std::uint8_t, 8> quality{};

  /// Resets the cell and takes both pictures out; each is released from
  /// every window once the current update has ended.
  void stop_playback(quirn::App& app);
  /// stop_playback, and the status, the grades and the flags back to none.
  void reset(quirn::App& app);
};

/// Releases `image` from every window's image cache once the current
/// update has ended (the frame being drawn keeps it); none does nothing.
void release_screen_image(quirn::App& app, std::shared_ptr<const quirn::ImageSource> image);

/// The newest picture filling its parent (fitted whole, centred); every new
/// picture a visible window paints counts in `cell`.
[[nodiscard]] quirn::AnyElement frame_canvas(std::shared_ptr<const quirn::ImageSource> image,
                                             std::shared_ptr<ScreenPlayback> cell);
/// The count of a painted picture in `bounds` of `window` at `now`: a new
/// picture (by id) counts once and starts the ticker when none runs; a
/// picture outside `visible` or in a hidden window counts nothing, and
/// another window starts the count afresh.
void count_painted_frame(ScreenPlayback& cell, const std::shared_ptr<ScreenPlayback>& shared,
                         const quirn::ImageSource& image, quirn::Bounds bounds, quirn::Bounds visible,
                         quirn::Window& window, quirn::App& app);
/// One tick: the rate of the last interval; a hidden window resets the
/// cell. Redraws the window when the shown number changes; false when
/// nothing was painted in the interval (the ticker then ends).
bool measure_playback_fps(ScreenPlayback& cell, quirn::Window& window, quirn::Instant now);
/// The refresh rate of the display `window` is on, when it says.
[[nodiscard]] std::optional<double> window_refresh_hz(const quirn::Window& window);

/// The label's tooltip: the monitor's refresh rate, without decimals, when known.
[[nodiscard]] std::string fps_label_tip(std::optional<double> refresh_hz);

/// The "{} FPS" label of a cell, for the window drawn.
struct FpsLabel {
  std::shared_ptr<ScreenPlayback> cell;
  /// An empty element unless the cell counts this visible window and knows a rate.
  [[nodiscard]] quirn::AnyElement render(const quirn::Window& window) const;
};

}  // namespace veska::desktop::chat_preview::calls
