#pragma once

// The sound of a share on Windows: the process-loopback audio client
// (everything one process tree plays, or everything but it), activated
// through the virtual loopback device, and the capture loop that turns its
// packets into 20 ms stereo blocks for the link's queue.

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "veska/media/session/bounded_queue.hpp"
#include "veska/media/session/voice_session_link.hpp"
#include "veska/screen_capture/screen_share.hpp"
#include "windows/com_ptr.hpp"

namespace veska::screen_capture::windows {


using media::session::StereoFrame;
using StereoQueue = media::session::BoundedQueue<StereoFrame>;

inline constexpr auto k_activation_time = std::chrono::seconds(3);
/// The most frames one packet may carry (a second); a larger count is the
/// system's error, and the packet is released unread.
inline constexpr std::uint32_t k_most_packet_frames = 48'000;
/// The most packets read at one wake, so a source that never runs dry
/// still lets the thread see its stop.
inline constexpr int k_most_packets_per_wake = 64;

/// Where the completion handler puts the activation's outcome.
struct LoopbackSlot {
  std::mutex mutex;
  std::condition_variable woken;
  std::variant<std::monostate, ComPtr<IAudioClient>, std::string> result;
};

/// The completion's rules: the audio client the operation activated, or
/// the text of what failed, put into `slot` (replacing what it held), and
/// its waiter woken.
void complete_loopback_activation(IActivateAudioInterfaceAsyncOperation* operation, LoopbackSlot& slot);

/// The process-loopback client for `mode` (0 the tree of `process_id`, 1
/// everything but it), within `limit` of the call.
[[nodiscard]] std::expected<ComPtr<IAudioClient>, std::string> activate_process_loopback(
    std::uint8_t mode, std::uint32_t process_id, std::chrono::milliseconds limit = k_activation_time);

/// Appends one packet's samples (2 x `frames` floats) to `samples`, each
/// finite and within -1..1; zeros for a silent packet or one without data.
void append_loopback_samples(const float* data, std::uint32_t frames, bool silent, std::vector<float>& samples);
/// Cuts every whole 20 ms block off the front of `samples` into `queue`,
/// the oldest block dropped when it is full; the count cut.
std::size_t cut_stereo_blocks(std::vector<float>& samples, StereoQueue& queue);
/// Reads the packets waiting in `capture` at one wake.
void drain_loopback_packets(IAudioCaptureClient& capture, std::vector<float>& samples, StereoQueue& queue);

/// The screen sound thread's body: set-up, then packets until `stop`;
/// every failure ends it, silently.
void run_screen_audio(ScreenAudioTarget target, const media::session::StopToken& stop, StereoQueue& queue);
/// How the thread gets its audio client: `activate_process_loopback`.
using LoopbackActivation =
    std::function<std::expected<ComPtr<IAudioClient>, std::string>(std::uint8_t mode, std::uint32_t process_id)>;
/// The same, with the set-up's failure text, on a given activation.
[[nodiscard]] std::expected<void, std::string> run_screen_audio_reporting(ScreenAudioTarget target,
                                                                          const media::session::StopToken& stop,
                                                                          StereoQueue& queue,
                                                                          const LoopbackActivation& activate);

}  // namespace veska::screen_capture::windows
