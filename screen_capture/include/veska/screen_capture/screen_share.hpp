#pragma once

/// The outgoing screen share of one voice session, kept in the session's
/// link (no object of its own): its start, stop, generation check and the
/// interface's poll; the sender thread `veska-screen-share`, owned and
/// joined by the link, that captures, scales, encodes and queues access
/// units; the screen sound thread `veska-screen-audio`; and the decode
/// worker `veska-screen-decode` of a viewed remote screen, owned and joined
/// by the engine's `ScreenDecoder`.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "veska/media/screen/screen_codec.hpp"
#include "veska/media/session/voice_session_link.hpp"
#include "veska/runtime/thread.hpp"
#include "veska/screen_capture/capture_sources.hpp"

namespace veska::screen_capture {

using Link = media::session::VoiceSessionLink;

/// The system's own capture picker, owned by this application window.
struct SystemPicker {
  std::uint64_t owner_window = 0;
};
/// A picker resolution that failed before the start, with its text.
struct ShareSourceFailure {
  std::string text;
};
using ShareSource = std::variant<CaptureSource, SystemPicker, ShareSourceFailure>;

/// Puts the system's picker on screen, owned by `owner_window` (which must
/// be the calling thread's): the source that stands for the pending choice,
/// which the share's capture thread waits for. Linux has no picker ("not
/// available").
[[nodiscard]] std::expected<CaptureSource, std::string> open_capture_picker(std::uint64_t owner_window);
/// Cancels the pending choice a picked source stands for, when no capture
/// took it (its owner window closes with it).
void drop_picked_source(const CaptureSource& source);
/// The share's texts that name the system: Windows' own in the Windows
/// build; on Linux the desktop, as the rest of the client names it.
#if defined(_WIN32)
inline constexpr std::string_view k_picker_failed_text = "Windows не смогла открыть выбор источника";
inline constexpr std::string_view k_capture_start_failed_text = "Windows не смогла начать захват выбранного окна";
inline constexpr std::string_view k_capture_stop_failed_text = "Не удалось завершить захват Windows";
#else
inline constexpr std::string_view k_picker_failed_text = "Рабочий стол не смог открыть выбор источника";
inline constexpr std::string_view k_capture_start_failed_text = "Рабочий стол не смог начать захват выбранного окна";
inline constexpr std::string_view k_capture_stop_failed_text = "Рабочий стол не смог завершить захват";
#endif

/// What a share captures: `source` when the interface chose one, else the
/// system picker's choice (owned by `owner_window`); the picker's failure
/// or an empty choice is `k_picker_failed_text`.
[[nodiscard]] std::expected<CaptureSource, std::string> pick_share_source(std::optional<CaptureSource> source,
                                                                          std::uint64_t owner_window);

/// How screen sound is chosen: 0 the target's process tree, 1 everything
/// but that tree.
struct ScreenAudioTarget {
  std::uint8_t mode = 1;
  std::uint32_t process_id = 0;
  friend bool operator==(const ScreenAudioTarget&, const ScreenAudioTarget&) = default;
};

/// A listed window with a known process: its tree; anything else: all
/// sound but this program's.
[[nodiscard]] ScreenAudioTarget screen_audio_target(const ShareSource& source);

struct ShareStartOptions {
  std::uint32_t height = 720;
  std::uint32_t frame_rate = 30;
  bool with_audio = false;
  /// The process-wide switch that allows hardware video; none is off.
  const std::atomic<bool>* hardware_video = nullptr;
};

namespace ScreenShare {

/// Starts a share; each refusal is the user's Russian text.
[[nodiscard]] std::expected<void, std::string> start(const std::shared_ptr<Link>& link, ShareSource source,
                                                     const ShareStartOptions& options);
[[nodiscard]] bool is_current(const Link& link, std::uint64_t token);
/// Ends the share (the user, or the engine's teardown).
void stop(Link& link);
void stop_audio(Link& link);
[[nodiscard]] media::session::StopToken start_audio(Link& link, ScreenAudioTarget target);
/// Records whether previews are wanted; the status and, when wanted, the
/// newest preview.
[[nodiscard]] std::pair<media::session::ShareStatus, std::optional<media::session::PreviewFrame>> poll_preview(
    Link& link, bool preview_wanted);

}  // namespace ScreenShare

/// The sender's whole run for share `token` on the link that owns it:
/// success when it ended normally, else the user's text.
[[nodiscard]] std::expected<void, std::string> run_screen_sender(Link& link, std::uint64_t token,
                                                                 const CaptureSource& source,
                                                                 const ShareStartOptions& options);

/// Starts `veska-screen-audio` for `target` until `stop` is set; it pushes
/// 20 ms blocks into `queue`, oldest dropped when full. Every failure ends it
/// silently. The thread comes back to the caller, who sets `stop` and joins
/// it (within one 40 ms turn of its loop); none when none could start. On
/// Windows the process keeps the threads itself and joins them (an
/// activation under way cannot be cut short), and none comes back.
[[nodiscard]] runtime::NamedThread spawn_screen_audio(
    ScreenAudioTarget target, std::shared_ptr<media::session::BoundedQueue<media::session::StereoFrame>> queue,
    media::session::StopToken stop);

/// A hardware H.264 decoder of received screens.
class HardwareH264Decoder {
 public:
  virtual ~HardwareH264Decoder() = default;
  [[nodiscard]] virtual std::expected<std::optional<media::screen::DecodedPicture>, std::string> decode(
      std::span<const std::uint8_t> bytes) = 0;
};
/// This system's: on Windows the first hardware Media Foundation transform
/// that takes H.264 and gives NV12; Linux has none.
[[nodiscard]] std::expected<std::unique_ptr<HardwareH264Decoder>, std::string> new_hardware_h264_decoder();

/// One received access unit with the remote-screen generation it came in.
struct EncodedScreenUnit {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::uint64_t generation = 0;
};

/// The worker's queue: the engine's offers never wait.
struct DecodeQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<EncodedScreenUnit> units;
  bool sender_gone = false;
  bool receiver_gone = false;
};

/// The engine's end of a viewed remote screen's decode worker.
class ScreenDecoder {
 public:
  static constexpr std::size_t k_queue_slots = 4;
  enum class Offer : std::uint8_t { Queued, Full, Closed };

  /// Starts `veska-screen-decode`, owned by the decoder; none when no
  /// thread can start. `key_frame_needed` is set whenever the worker wants
  /// a key frame; `decode_failures` (when given) counts only the units it
  /// failed on, not those before the first key frame, which show nothing yet.
  [[nodiscard]] static std::optional<ScreenDecoder> start(
      std::shared_ptr<Link> link, std::shared_ptr<std::atomic<bool>> key_frame_needed,
      const std::atomic<bool>* hardware_video, std::shared_ptr<std::atomic<std::uint32_t>> decode_failures = {});
  ScreenDecoder(ScreenDecoder&&) noexcept = default;
  ScreenDecoder& operator=(ScreenDecoder&&) noexcept;
  /// Closes the queue and joins the worker, which ends after the unit at hand.
  ~ScreenDecoder();

  /// Never waits.
  [[nodiscard]] Offer offer(EncodedScreenUnit unit);

  explicit ScreenDecoder(std::shared_ptr<DecodeQueue> queue) : m_queue(std::move(queue)) {}

 private:
  ScreenDecoder(std::shared_ptr<DecodeQueue> queue, std::thread worker);

  std::shared_ptr<DecodeQueue> m_queue;
  std::thread m_worker;
};

/// The engines' rule for one received unit: a worker is started on demand,
/// a full queue drops the unit and asks for a key frame, a closed one drops
/// the worker (asking for a key frame) so that the next unit starts another.
void deliver_screen_unit(std::optional<ScreenDecoder>& decoder, EncodedScreenUnit unit,
                         const std::shared_ptr<Link>& link, const std::shared_ptr<std::atomic<bool>>& key_frame_needed,
                         const std::atomic<bool>* hardware_video,
                         const std::shared_ptr<std::atomic<std::uint32_t>>& decode_failures = {});

}  // namespace veska::screen_capture
