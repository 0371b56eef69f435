#pragma once

/// The screen-share link of one voice session: the queues and cells through
/// which the interface, the call or room engine, the screen-share sender,
/// its screen-sound thread and the remote-screen decoder agree on what is
/// shown. Three locks (the outgoing share's state, the screen-sound stop
/// token, the remote screen), never held together; the change notifier is
/// woken only after the lock in question is released. A fourth guards the
/// share's sender thread and is held only to start or join it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "veska/media/session/bounded_queue.hpp"
#include "veska/media/session/frame_buffers.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::media::session {

/// One 20 ms block of 48 kHz stereo sound: 960 interleaved pairs.
using StereoFrame = std::array<float, 1920>;

/// One encoded access unit of the outgoing share.
struct EncodedScreenFrame {
  std::vector<std::uint8_t> bytes;
  /// The share generation that made it.
  std::uint64_t generation = 0;
  /// 90 kHz ticks since the link's `time_base`.
  std::uint64_t timestamp = 0;
};

/// A picture: packed RGBA rows, 4 bytes a pixel.
struct PreviewFrame {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// Where `rgba` goes back once shown (a decode worker's buffers); empty: freed.
  BufferReturn give_back = {};
};

/// What the interface shows of the user's own share, in this order.
struct ShareIdle {
  friend bool operator==(const ShareIdle&, const ShareIdle&) = default;
};
struct ShareStarting {
  friend bool operator==(const ShareStarting&, const ShareStarting&) = default;
};
struct ShareActive {
  friend bool operator==(const ShareActive&, const ShareActive&) = default;
};
/// The share ended with this Russian text.
struct ShareFailed {
  std::string text;
  friend bool operator==(const ShareFailed&, const ShareFailed&) = default;
};
using ShareStatus = std::variant<ShareIdle, ShareStarting, ShareActive, ShareFailed>;

/// A flag that asks the thread holding the other reference to finish.
using StopToken = std::shared_ptr<std::atomic<bool>>;

class VoiceSessionLink;

/// The outgoing share's state, under the share lock: the newest local
/// preview, the status, and the share generation that owns the status.
class MediaStatusCell {
 public:
  /// Stores `status` when `token` is the current share generation (a stale
  /// publisher changes nothing); any status but `Active` drops the preview.
  /// Wakes the interface when the variant, or a failure's text, changed.
  void publish(std::uint64_t token, ShareStatus status);

  /// Copies, taken under the share lock.
  [[nodiscard]] ShareStatus status() const;
  [[nodiscard]] std::uint64_t generation() const;
  /// Test seams: `has_preview`, `store_preview` and `store_remote_picture`
  /// are the tests' way into the cells; the program stores with the `_for`
  /// forms, which check the generation.
  [[nodiscard]] bool has_preview() const;
  /// Stores the newest preview (the sender's part).
  void store_preview(PreviewFrame frame);
  /// Stores the sender's preview only while `token` is current and the
  /// share `Active`, then wakes the interface; whether it was stored.
  bool store_preview_for(std::uint64_t token, PreviewFrame frame);
  /// Takes the stored preview out.
  [[nodiscard]] std::optional<PreviewFrame> take_preview();
  /// A new share's generation (the status becomes `Starting`, a failure's
  /// text is dropped), or none while a share is starting or active.
  [[nodiscard]] std::optional<std::uint64_t> begin_share();
  /// Ends every share: a new generation, status `Idle`, no preview; wakes
  /// the interface.
  void end_share();

 private:
  friend class VoiceSessionLink;
  explicit MediaStatusCell(runtime::Notify& changed) : m_changed(&changed) {}

  mutable std::mutex m_mutex;
  std::optional<PreviewFrame> m_preview;
  ShareStatus m_status = ShareIdle{};
  std::uint64_t m_generation = 0;
  runtime::Notify* m_changed;
};

/// The latest decoded picture of the peer's screen, under the remote lock.
struct RemoteScreen {
  std::optional<PreviewFrame> picture;
  /// When the remote screen became active; refreshed by each shown picture.
  std::optional<std::chrono::steady_clock::time_point> updated_at;
  std::uint64_t generation = 0;
  bool active = false;
};

class VoiceSessionLink {
 public:
  static constexpr std::size_t k_screen_frame_slots = 3;
  static constexpr std::size_t k_screen_audio_slots = 8;

  /// A new link: empty queues (their storage allocated now), status `Idle`,
  /// generations 0, `time_base` now.
  [[nodiscard]] static std::shared_ptr<VoiceSessionLink> create();

  VoiceSessionLink(const VoiceSessionLink&) = delete;
  VoiceSessionLink& operator=(const VoiceSessionLink&) = delete;
  /// Closes the link and joins the share's sender and screen-sound threads.
  ~VoiceSessionLink();

  /// Switches viewing of the peer's screen; on a change bumps the remote
  /// generation, drops the picture, sets or clears the start instant and
  /// wakes the interface. Returns the remote generation.
  std::uint64_t set_remote_screen_active(bool active);
  /// A copy of the remote screen cell, taken under the remote lock.
  [[nodiscard]] RemoteScreen remote_screen() const;
  /// The cell's instant alone, read without copying a waiting picture.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> remote_screen_updated_at() const;
  /// Stores a shown picture and refreshes its instant (the decoder's part),
  /// then wakes the interface.
  void store_remote_picture(PreviewFrame picture);
  /// The decode worker's store: only while the remote screen is viewed in
  /// `generation`; whether it was stored (the interface is woken then).
  bool store_remote_picture_for(std::uint64_t generation, PreviewFrame picture);
  [[nodiscard]] bool remote_screen_is_active() const;
  /// Takes the newest remote picture out (the call view's part).
  [[nodiscard]] std::optional<PreviewFrame> take_remote_picture();

  /// Encoded access units of the outgoing share for the engine.
  BoundedQueue<EncodedScreenFrame> screen_frames{k_screen_frame_slots};
  /// The shared application's sound for the engine, oldest dropped when full.
  std::shared_ptr<BoundedQueue<StereoFrame>> screen_audio_frames;
  /// The running screen-sound thread and its stop flag. Stopping the sound
  /// sets the flag and joins the thread, and so does the link when it goes:
  /// nothing of it runs on afterwards.
  std::mutex screen_audio_stop_mutex;
  std::optional<StopToken> screen_audio_stop;
  runtime::NamedThread screen_audio_thread;
  /// Wakes every interface waiter after a change it must show.
  runtime::Notify changed;
  /// The outgoing share's cell.
  MediaStatusCell share{changed};
  /// Origin of the 90 kHz timestamps.
  const std::chrono::steady_clock::time_point time_base = std::chrono::steady_clock::now();
  /// The H.264 level negotiated for the video track; 0 without one.
  std::atomic<std::int32_t> peer_video_level{0};
  /// The remote screen delivered a picture within the last 1.2 s.
  std::atomic<bool> remote_screen_fresh{false};
  /// Local previews are stored and handed out only while set.
  std::atomic<bool> preview_wanted{false};
  /// The next outgoing access unit must be a key frame.
  std::atomic<bool> key_frame_requested{false};
  /// The peer sends screen sound.
  std::atomic<bool> peer_screen_sound{false};
  /// Reduction step of the outgoing stream, 0 to 3 (more counts as 3).
  std::atomic<std::uint8_t> quality_level{0};
  /// The session is over: no share may start or publish.
  std::atomic<bool> closed{false};
  /// The outgoing share's sender thread. The share starts it here, after
  /// joining the one before (whose generation has ended); the link joins it
  /// when it goes. The sender only borrows the link, so the link always
  /// outlives it and no sender runs on after it.
  std::mutex share_sender_mutex;
  std::thread share_sender;

 private:
  VoiceSessionLink();

  mutable std::mutex m_remote_mutex;
  RemoteScreen m_remote;
};

}  // namespace veska::media::session
