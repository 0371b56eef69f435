#pragma once

/// The two frame sinks of the program and the exchange between a share's
/// capture thread and its sender: a pool of three frame buffers, a one-place
/// slot holding the newest frame, and the signal that wakes the sender.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "veska/media/session/bounded_queue.hpp"
#include "veska/media/session/voice_session_link.hpp"
#include "veska/screen_capture/capture_engine.hpp"

namespace veska::screen_capture {

using Clock = std::chrono::steady_clock;

/// Wakes the sender, its only waiter; a notify before the wait is kept.
class FrameSignal {
 public:
  void notify();
  /// Returns at a notify (also one made before the call) or after `timeout`.
  void wait(std::chrono::nanoseconds timeout);

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_signalled = false;
};

struct CapturedFrame {
  /// RGBA pixels, or with `i420` the frame's Y, U and V planes packed.
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// Converted for the encoder on the capture thread, in one pass from the
  /// captured rows (see `CaptureExchange::direct_height`).
  bool i420 = false;
};

/// The one-place slot of the newest frame. A lock held for a move only:
/// the lock-free ring cannot tell a full one-cell queue from an empty one.
class FrameSlot {
 public:
  /// Puts `frame` in, giving back the one it replaced.
  std::optional<CapturedFrame> replace(CapturedFrame frame);
  [[nodiscard]] std::optional<CapturedFrame> try_pop();

 private:
  std::mutex m_mutex;
  std::optional<CapturedFrame> m_frame;
};

struct CaptureExchange {
  /// `link` is borrowed: the share's sender, which makes the exchange, and
  /// its capture thread end before their link goes.
  CaptureExchange(media::session::VoiceSessionLink& link, std::uint64_t generation, std::uint64_t min_interval_us);

  media::session::BoundedQueue<std::vector<std::uint8_t>> free_buffers{3};
  FrameSlot ready_frame;
  FrameSignal frame_signal;
  const std::uint64_t generation;
  std::atomic<std::uint64_t> min_interval_us;
  /// The software encoder's target height, 0 while frames must stay RGBA
  /// (a hardware encoder takes them): a frame that this height does not
  /// scale is converted to I420 as it is copied out of the capture.
  std::atomic<std::uint32_t> direct_height{0};
  media::session::VoiceSessionLink& link;
  std::atomic<bool> capture_failed{false};
  /// The target went away (X11 reports it instead of an empty frame): the
  /// share ends with the window's loss, not with a failed frame.
  std::atomic<bool> target_closed{false};

  /// Whether the link is open and its share generation still this one.
  [[nodiscard]] bool current() const;
  /// Puts the newest frame in the slot; a frame not taken yet returns its
  /// buffer to the pool.
  void offer(CapturedFrame frame);
  /// Gives a buffer back to the pool (freed when the pool is full).
  void recycle(std::vector<std::uint8_t> buffer);
};

/// When the frame after one accepted now is due: `candidate` for the first
/// frame, else the later of previous + interval and now + interval / 2.
[[nodiscard]] Clock::time_point next_frame_due(std::optional<Clock::time_point> previous, Clock::time_point candidate,
                                               Clock::duration interval, Clock::time_point now);

/// How the row copy runs: both paths give the same bytes.
enum class RowCopyPath : std::uint8_t { Portable, Avx2 };

/// The paths this processor can take, the fastest last.
[[nodiscard]] std::span<const RowCopyPath> available_row_copy_paths();

/// Copies BGRX rows into RGBA rows `out_pitch` bytes apart (packed when
/// 0), alpha 255, by the fastest path.
void copy_bgrx_to_rgba(std::span<const std::uint8_t> bgrx, std::uint32_t width, std::uint32_t height,
                       std::uint32_t row_pitch, std::uint8_t* rgba, std::uint32_t out_pitch = 0);

/// The same by one of the available paths.
void copy_bgrx_to_rgba(std::span<const std::uint8_t> bgrx, std::uint32_t width, std::uint32_t height,
                       std::uint32_t row_pitch, std::uint8_t* rgba, std::uint32_t out_pitch, RowCopyPath path);

/// Which parts of a pooled buffer are older than the newest frame: each
/// arriving frame's changes are kept for a few frames, and each buffer's
/// frame is remembered by its storage, so a buffer filled a frame or two
/// ago takes only what changed since.
class ChangeHistory {
 public:
  /// Notes the changes of the frame that just arrived; one whose rows do
  /// not fit its data (`readable` false) counts as changed everywhere.
  void arrived(const ArrivedFrame& frame, bool readable);
  /// The parts to copy into `buffer` (`width` x `height` in `bytes`) to
  /// bring it to the newest frame; none when it must be copied whole.
  [[nodiscard]] std::optional<std::vector<ChangedArea>> stale_parts(const std::vector<std::uint8_t>& buffer,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::size_t bytes) const;
  /// `buffer` now holds the newest frame.
  void filled(const std::vector<std::uint8_t>& buffer, std::uint32_t width, std::uint32_t height);

 private:
  static constexpr std::size_t k_frames = 8;
  static constexpr std::size_t k_most_parts = 64;
  struct Frame {
    bool all = true;
    std::vector<ChangedArea> changed;
  };
  struct Filled {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t serial = 0;
  };
  /// Frames `m_serial - k_frames + 1` .. `m_serial`, newest last.
  std::array<Frame, k_frames> m_frames{};
  std::uint64_t m_serial = 0;
  std::array<Filled, 4> m_filled{};
};

/// The sink of an outgoing share: paces frames to the sender's rate, copies
/// each into a pooled buffer (as RGBA, or as I420 for the software encoder)
/// and hands the newest to the sender.
class ShareFrameHandler final : public FrameSink {
 public:
  explicit ShareFrameHandler(std::shared_ptr<CaptureExchange> exchange) : m_exchange(std::move(exchange)) {}
  void frame_arrived(const ArrivedFrame& frame, StopRequest& stop) override { on_frame(frame, stop, Clock::now()); }
  void on_frame(const ArrivedFrame& frame, StopRequest& stop, Clock::time_point now);
  void closed() override;
  void unreadable() override;

 private:
  std::shared_ptr<CaptureExchange> m_exchange;
  std::optional<Clock::time_point> m_next_due;
  ChangeHistory m_history;
};

/// The one-message channel of a preview: a thumbnail or its error.
class PreviewChannel {
 public:
  /// Keeps the first message only.
  void send(std::expected<PreviewFrame, CaptureError> message);
  /// The message, or none when `deadline` passed first.
  [[nodiscard]] std::optional<std::expected<PreviewFrame, CaptureError>> receive(Clock::time_point deadline);

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::optional<std::expected<PreviewFrame, CaptureError>> m_message;
};

/// The thumbnail of a frame: fitted into 320 x 180 (never enlarged, each
/// side at least 1), nearest neighbour; "Некорректный размер кадра" for a
/// frame whose rows do not fit its data.
[[nodiscard]] std::expected<PreviewFrame, CaptureError> preview_thumbnail(const ArrivedFrame& frame);

/// The sink of a preview: sends the first frame's thumbnail and stops.
class PreviewFrameHandler final : public FrameSink {
 public:
  explicit PreviewFrameHandler(std::shared_ptr<PreviewChannel> channel) : m_channel(std::move(channel)) {}
  void frame_arrived(const ArrivedFrame& frame, StopRequest& stop) override;

 private:
  std::shared_ptr<PreviewChannel> m_channel;
};

}  // namespace veska::screen_capture
