#pragma once

// Driving one Media Foundation transform from its owner's thread, without
// callbacks: the runtime's start and stop, the hardware transforms the system
// lists and the loop that configures the first that works, the events of an
// asynchronous transform (polled, never delivered), one input sample given
// for any number of outputs, and the sample and buffer routines around them.
// Every failure is a text: a fixed prefix naming the call and the system's
// description of its code. COM objects stay behind this header's users (the
// hardware H.264 codecs); none crosses the module's public headers.

#include <windows.h>

#include <codecapi.h>
#include <d3d11.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>

#include "windows/com_ptr.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The toolchain's declaration of the codec interface (strmif.h) comes
// without the identity that __uuidof reads.
__CRT_UUID_DECL(ICodecAPI, 0x901db4c7, 0x31ce, 0x41a2, 0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8, 0xda)

namespace veska::screen_capture::mf {

using windows::ComPtr;

/// The text a stuck transform ends a call with.
inline constexpr std::string_view k_not_responding = "Аппаратный H.264 MFT не отвечает";
/// Bounds of one call where a transform could otherwise keep it forever.
inline constexpr unsigned k_most_stream_changes = 64;
inline constexpr std::size_t k_most_outputs = 256;
inline constexpr unsigned k_most_events = 4096;

using windows::error_display;
/// `prefix` followed by the display of `code`.
[[nodiscard]] std::string failure(std::string_view prefix, HRESULT code);

/// One MFStartup reference, and the COM initialisation of the calling
/// thread when this guard made it.
class MediaFoundationRuntime {
 public:
  [[nodiscard]] static std::expected<MediaFoundationRuntime, std::string> start();
  MediaFoundationRuntime(MediaFoundationRuntime&& other) noexcept;
  MediaFoundationRuntime& operator=(MediaFoundationRuntime&& other) noexcept;
  MediaFoundationRuntime(const MediaFoundationRuntime&) = delete;
  MediaFoundationRuntime& operator=(const MediaFoundationRuntime&) = delete;
  ~MediaFoundationRuntime();

  [[nodiscard]] bool initialised_com() const { return m_initialised_com; }

 private:
  explicit MediaFoundationRuntime(bool initialised_com) : m_initialised_com(initialised_com) {}
  void release();

  bool m_initialised_com = false;
  bool m_held = false;
};

/// The hardware transforms of a category the system lists, in its order.
[[nodiscard]] std::expected<std::vector<ComPtr<IMFActivate>>, std::string> find_hardware_transforms(
    const GUID& category, const std::optional<MFT_REGISTER_TYPE_INFO>& input,
    const std::optional<MFT_REGISTER_TYPE_INFO>& output);

struct OutputStreamInfo {
  std::uint32_t buffer_size = 0;
  bool provides_samples = false;
};

/// What the owning codec does when the transform changes its output stream:
/// negotiate again and give the new stream's buffer size and sample flag.
using StreamChangeHandler = std::function<std::expected<OutputStreamInfo, std::string>()>;

/// One configured transform, owned by one codec object on one thread.
class ActiveTransform {
 public:
  /// Reads whether the transform is asynchronous (then unlocks it and takes
  /// its event generator) and its stream ids. The transform keeps `runtime`
  /// for its whole life.
  [[nodiscard]] static std::expected<ActiveTransform, std::string> prepare(ComPtr<IMFTransform> transform,
                                                                           MediaFoundationRuntime runtime);
  ActiveTransform(ActiveTransform&& other) noexcept;
  ActiveTransform& operator=(ActiveTransform&& other) noexcept;
  ActiveTransform(const ActiveTransform&) = delete;
  ActiveTransform& operator=(const ActiveTransform&) = delete;
  /// A streaming transform is told the stream ended; then everything is
  /// released, the runtime last. Outputs still inside are lost.
  ~ActiveTransform();

  /// A hardware Direct3D 11 device and its manager handed to the transform;
  /// without them the transform works in system memory. Never fails.
  void attach_d3d11_device_manager();
  /// Reads and keeps the output stream's buffer size and sample flag.
  [[nodiscard]] std::expected<OutputStreamInfo, std::string> output_stream_info();
  void set_output_stream(OutputStreamInfo info);
  /// Begin-streaming and start-of-stream; the first failure.
  [[nodiscard]] HRESULT begin_streaming();

  /// One pending event taken: true; none pending: false.
  [[nodiscard]] std::expected<bool, std::string> poll_event();
  /// Waits for one event, at most 1.5 s.
  [[nodiscard]] std::expected<void, std::string> wait_event();
  /// One output sample, or none when the transform needs more input.
  [[nodiscard]] std::expected<ComPtr<IMFSample>, std::string> process_output(std::uint32_t size_hint,
                                                                            const StreamChangeHandler& changed);
  /// Gives `input` and takes every output that is ready, in order.
  [[nodiscard]] std::expected<std::vector<ComPtr<IMFSample>>, std::string> exchange(
      IMFSample* input, std::uint32_t size_hint, const StreamChangeHandler& changed);

  [[nodiscard]] IMFTransform* transform() const { return m_transform.Get(); }
  [[nodiscard]] ICodecAPI* codec() const { return m_codec.Get(); }
  void set_codec(ComPtr<ICodecAPI> codec) { m_codec = std::move(codec); }
  [[nodiscard]] bool asynchronous() const { return static_cast<bool>(m_events); }
  [[nodiscard]] bool has_device_manager() const { return static_cast<bool>(m_device_manager); }
  [[nodiscard]] DWORD input_stream() const { return m_input_id; }
  [[nodiscard]] DWORD output_stream() const { return m_output_id; }
  [[nodiscard]] OutputStreamInfo output_stream_state() const { return {m_buffer_size, m_provides_samples}; }
  [[nodiscard]] std::uint32_t pending_inputs() const { return m_pending_inputs; }
  [[nodiscard]] std::uint32_t pending_outputs() const { return m_pending_outputs; }

 private:
  ActiveTransform(ComPtr<IMFTransform> transform, ComPtr<IMFMediaEventGenerator> events, DWORD input_id,
                  DWORD output_id, MediaFoundationRuntime runtime);
  void release();
  [[nodiscard]] std::expected<bool, std::string> take_output(std::uint32_t size_hint, const StreamChangeHandler& changed,
                                                             std::vector<ComPtr<IMFSample>>& outputs);

  std::uint32_t m_buffer_size = 0;
  bool m_provides_samples = false;
  ComPtr<IMFTransform> m_transform;
  ComPtr<ICodecAPI> m_codec;
  ComPtr<IMFMediaEventGenerator> m_events;
  ComPtr<IMFDXGIDeviceManager> m_device_manager;
  ComPtr<ID3D11Device> m_device;
  std::uint32_t m_pending_inputs = 0;
  std::uint32_t m_pending_outputs = 0;
  DWORD m_input_id = 0;
  DWORD m_output_id = 0;
  bool m_streaming = false;
  /// Events taken in the running exchange (bounded by k_most_events).
  unsigned m_events_taken = 0;
  std::optional<MediaFoundationRuntime> m_runtime;
};

/// A sample over a copy of `bytes`, with its time and duration in 100 ns.
[[nodiscard]] std::expected<ComPtr<IMFSample>, std::string> create_input_sample(std::span<const std::uint8_t> bytes,
                                                                               std::int64_t time, std::int64_t duration);

/// A locked buffer's current bytes; unlocked when the lock goes.
class MediaBufferLock {
 public:
  MediaBufferLock(MediaBufferLock&& other) noexcept;
  MediaBufferLock& operator=(MediaBufferLock&&) = delete;
  MediaBufferLock(const MediaBufferLock&) = delete;
  MediaBufferLock& operator=(const MediaBufferLock&) = delete;
  ~MediaBufferLock();
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {m_data, m_length}; }

 private:
  friend std::expected<MediaBufferLock, std::string> lock_media_buffer(IMFMediaBuffer* buffer);
  MediaBufferLock(IMFMediaBuffer* buffer, const std::uint8_t* data, std::size_t length);
  ComPtr<IMFMediaBuffer> m_buffer;
  const std::uint8_t* m_data = nullptr;
  std::size_t m_length = 0;
};
[[nodiscard]] std::expected<MediaBufferLock, std::string> lock_media_buffer(IMFMediaBuffer* buffer);

/// One transform a configuration may be tried on: `activate` gives it or
/// none; `shutdown` after its configuration failed.
struct TransformCandidate {
  std::function<ComPtr<IMFTransform>()> activate;
  std::function<void()> shutdown;
};
using CandidateSource = std::function<std::expected<std::vector<TransformCandidate>, std::string>()>;

/// The system's hardware transforms of a category as candidates.
[[nodiscard]] CandidateSource hardware_candidates(GUID category, std::optional<MFT_REGISTER_TYPE_INFO> input,
                                                  std::optional<MFT_REGISTER_TYPE_INFO> output);

/// Configures candidates in order until one succeeds: its codec, else the
/// last configuration's failure, else `not_found` when none activated. A
/// runtime is held for the whole search.
template <typename Codec>
[[nodiscard]] std::expected<Codec, std::string> first_configured(
    const CandidateSource& source, std::string_view not_found,
    const std::function<std::expected<Codec, std::string>(ComPtr<IMFTransform>, MediaFoundationRuntime)>& configure) {
  auto creation = MediaFoundationRuntime::start();
  if (!creation) return std::unexpected(creation.error());
  std::string pending(not_found);
  {
    auto candidates = source();
    if (!candidates) return std::unexpected(candidates.error());
    for (auto& candidate : *candidates) {
      if (!candidate.activate) continue;
      ComPtr<IMFTransform> transform = candidate.activate();
      if (!transform) continue;
      auto runtime = MediaFoundationRuntime::start();
      std::expected<Codec, std::string> made = runtime ? configure(std::move(transform), std::move(*runtime))
                                                       : std::unexpected(runtime.error());
      if (made) return made;
      pending = std::move(made.error());
      if (candidate.shutdown) candidate.shutdown();
    }
  }
  return std::unexpected(std::move(pending));
}

/// `VT_BOOL` and `VT_UI4` settings of a codec interface (their failures are
/// the caller's to ignore).
HRESULT set_codec_bool(ICodecAPI* codec, const GUID& property, bool value);
HRESULT set_codec_u32(ICodecAPI* codec, const GUID& property, std::uint32_t value);

}  // namespace veska::screen_capture::mf
