/*
 * Drives Media Foundation transforms from start-up to teardown: the runtime is started, hardware
 * transforms are enumerated, and one is wrapped as an active transform that trades input samples
 * for output samples. Callers prepare the transform, may attach a D3D11 device, read the output
 * stream's needs, begin streaming, then call `exchange` once per input. Synchronous transforms are
 * fed and drained directly, while asynchronous ones are paced by two counters of pending input and
 * output requests, filled from their event queue. Failures come back as text built from the
 * HRESULT, and waits, events, stream changes and outputs are all capped so that a stuck transform
 * ends in an error.
 */
#include "windows/mf_transform.hpp"

#include <d3d10.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace veska::screen_capture::mf {

namespace {

/// More hardware transforms of one kind than any machine has.
constexpr std::size_t k_most_candidates = 64;

// The code goes through 32 unsigned bits first because an HRESULT is signed: E_FAIL prints as
// 80004005, always eight digits. The 16-character array leaves room for them and the terminator.
std::string hex_code(HRESULT code, bool upper) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), upper ? "%08lX" : "%08lx",
                static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
  return text.data();
}

std::unexpected<std::string> fail(std::string_view prefix, HRESULT code) { return std::unexpected(failure(prefix, code)); }

}  // namespace

}  // namespace veska::screen_capture::mf

namespace veska::screen_capture::windows {

// Gives the system's message followed by the code, as in "text (0x80004005)", or the bare code
// when the system has no text for it or the conversion fails.
std::string error_display(HRESULT code) {
  std::array<wchar_t, 1024> wide{};
  // Inserts are ignored because no arguments are passed; a message with placeholders would
  // otherwise read from a missing argument list.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, wide.data(), static_cast<DWORD>(wide.size()), nullptr);
  while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' || wide[length - 1] == L' ')) --length;
  std::string text;
  if (length > 0) {
    // The first call only measures the UTF-8 length, the second fills the string. An explicit
    // length is passed, so no terminator is counted.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      text.resize(static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    }
  }
  const std::string hex = "0x" + mf::hex_code(code, true);
  return text.empty() ? hex : text + " (" + hex + ")";
}

}  // namespace veska::screen_capture::windows

namespace veska::screen_capture::mf {

std::string failure(std::string_view prefix, HRESULT code) { return std::string(prefix) + error_display(code); }

// --- runtime ---

std::expected<MediaFoundationRuntime, std::string> MediaFoundationRuntime::start() {
  // S_FALSE means COM was already running on this thread in the same mode, and it still has to be
  // balanced by CoUninitialize. RPC_E_CHANGED_MODE means the thread is in another apartment: the
  // work goes on there, but that initialisation is not ours to undo.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool initialised = false;
  if (com == S_OK || com == S_FALSE) {
    initialised = true;
  } else if (com != RPC_E_CHANGED_MODE) {
    return std::unexpected("CoInitializeEx failed: 0x" + hex_code(com, false));
  }
  const HRESULT started = MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET);
  if (FAILED(started)) {
    // Only a COM initialisation taken above is given back; no runtime object exists yet whose
    // destructor could do it.
    if (initialised) CoUninitialize();
    return fail("MFStartup failed: ", started);
  }
  MediaFoundationRuntime runtime(initialised);
  // The hold is set only once both COM and Media Foundation are up. Returning moves it into the
  // result, which leaves the local object unheld, so its destructor shuts nothing down.
  runtime.m_held = true;
  return runtime;
}

MediaFoundationRuntime::MediaFoundationRuntime(MediaFoundationRuntime&& other) noexcept
    : m_initialised_com(other.m_initialised_com), m_held(std::exchange(other.m_held, false)) {}

MediaFoundationRuntime& MediaFoundationRuntime::operator=(MediaFoundationRuntime&& other) noexcept {
  if (this != &other) {
    // The hold already owned is given back before the other one is taken over, as each start needs
    // its own shutdown. The self-check above keeps an object from dropping its own hold.
    release();
    m_initialised_com = other.m_initialised_com;
    m_held = std::exchange(other.m_held, false);
  }
  return *this;
}

MediaFoundationRuntime::~MediaFoundationRuntime() { release(); }

// Undoes `start` in reverse order, Media Foundation before COM. CoUninitialize acts on the calling
// thread, so the object has to be released on the thread that started it. A second call does
// nothing, because the flag is cleared first.
void MediaFoundationRuntime::release() {
  if (!m_held) return;
  m_held = false;
  MFShutdown();
  if (m_initialised_com) CoUninitialize();
}

// --- enumeration and candidates ---

std::expected<std::vector<ComPtr<IMFActivate>>, std::string> find_hardware_transforms(
    const GUID& category, const std::optional<MFT_REGISTER_TYPE_INFO>& input,
    const std::optional<MFT_REGISTER_TYPE_INFO>& output) {
  // The enumeration allocates the array and hands over one reference per entry, so both the
  // entries and the array have to be released here.
  IMFActivate** array = nullptr;
  UINT32 count = 0;
  const HRESULT hr = MFTEnumEx(category, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER,
                               input ? &*input : nullptr, output ? &*output : nullptr, &array, &count);
  if (FAILED(hr)) return fail("MFTEnumEx failed: ", hr);
  std::vector<ComPtr<IMFActivate>> found;
  if (array != nullptr) {
    for (UINT32 i = 0; i < count; ++i) {
      if (array[i] == nullptr) continue;
      ComPtr<IMFActivate> entry;
      // Attach takes over the reference without adding one. Entries beyond the limit are still
      // attached, so that they are released at the end of the pass instead of leaking.
      entry.Attach(array[i]);
      if (found.size() < k_most_candidates) found.push_back(std::move(entry));
    }
    CoTaskMemFree(array);
  }
  return found;
}

CandidateSource hardware_candidates(GUID category, std::optional<MFT_REGISTER_TYPE_INFO> input,
                                    std::optional<MFT_REGISTER_TYPE_INFO> output) {
  // Nothing is enumerated until the returned function is called, and each call enumerates afresh.
  // The category and filters are captured by value so that they outlive this call.
  return [category, input, output]() -> std::expected<std::vector<TransformCandidate>, std::string> {
    auto found = find_hardware_transforms(category, input, output);
    if (!found) return std::unexpected(found.error());
    std::vector<TransformCandidate> candidates;
    candidates.reserve(found->size());
    for (auto& entry : *found) {
      // Both functions hold their own reference to the activation object, so a candidate stays
      // usable after the list is gone. A failed activation gives a null transform, which the
      // caller has to check for.
      candidates.push_back(TransformCandidate{
          .activate =
              [entry] {
                ComPtr<IMFTransform> transform;
                if (FAILED(entry->ActivateObject(IID_PPV_ARGS(&transform)))) transform.Reset();
                return transform;
              },
          .shutdown = [entry] { entry->ShutdownObject(); },
      });
    }
    return candidates;
  };
}

// --- the active transform ---

ActiveTransform::ActiveTransform(ComPtr<IMFTransform> transform, ComPtr<IMFMediaEventGenerator> events,
                                 DWORD input_id, DWORD output_id, MediaFoundationRuntime runtime)
    : m_transform(std::move(transform)),
      m_events(std::move(events)),
      m_input_id(input_id),
      m_output_id(output_id),
      m_runtime(std::move(runtime)) {}

// Takes ownership of the transform and the runtime. Whether `m_events` ends up set decides, for
// the rest of the object's life, if the transform is run by events or by direct calls.
std::expected<ActiveTransform, std::string> ActiveTransform::prepare(ComPtr<IMFTransform> transform,
                                                                     MediaFoundationRuntime runtime) {
  ComPtr<IMFAttributes> attributes;
  HRESULT hr = transform->GetAttributes(&attributes);
  // A success code without an object still counts as a failure; the message then carries S_OK.
  if (SUCCEEDED(hr) && !attributes) hr = S_OK;
  if (FAILED(hr) || !attributes) return fail("GetAttributes failed: ", hr);
  UINT32 async = 0;
  ComPtr<IMFMediaEventGenerator> events;
  if (SUCCEEDED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async)) && async != 0) {
    // An asynchronous transform refuses most calls until it is unlocked, so this comes before the
    // stream IDs are asked for.
    hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
    if (FAILED(hr)) return fail("MF_TRANSFORM_ASYNC_UNLOCK failed: ", hr);
    hr = transform.As(&events);
    if (SUCCEEDED(hr) && !events) hr = E_POINTER;
    if (FAILED(hr)) return fail("IMFMediaEventGenerator cast failed: ", hr);
  }
  DWORD input_id = 0;
  DWORD output_id = 0;
  hr = transform->GetStreamIDs(1, &input_id, 1, &output_id);
  // E_NOTIMPL is the documented answer of a transform with fixed streams, whose IDs are then
  // numbered from 0.
  if (hr == E_NOTIMPL) {
    input_id = 0;
    output_id = 0;
  } else if (FAILED(hr)) {
    return fail("GetStreamIDs failed: ", hr);
  }
  return ActiveTransform(std::move(transform), std::move(events), input_id, output_id, std::move(runtime));
}

ActiveTransform::ActiveTransform(ActiveTransform&& other) noexcept
    : m_buffer_size(other.m_buffer_size),
      m_provides_samples(other.m_provides_samples),
      m_transform(std::move(other.m_transform)),
      m_codec(std::move(other.m_codec)),
      m_events(std::move(other.m_events)),
      m_device_manager(std::move(other.m_device_manager)),
      m_device(std::move(other.m_device)),
      m_pending_inputs(other.m_pending_inputs),
      m_pending_outputs(other.m_pending_outputs),
      m_input_id(other.m_input_id),
      m_output_id(other.m_output_id),
      m_streaming(std::exchange(other.m_streaming, false)),
      m_runtime(std::move(other.m_runtime)) {
  // A moved-from optional still contains a value, so it is emptied explicitly. The streaming flag
  // is taken away as well, which leaves the source's `release` with nothing to announce.
  other.m_runtime.reset();
}

ActiveTransform& ActiveTransform::operator=(ActiveTransform&& other) noexcept {
  if (this == &other) return *this;
  // The current transform is ended and released first, while its own runtime is still held.
  release();
  m_buffer_size = other.m_buffer_size;
  m_provides_samples = other.m_provides_samples;
  m_transform = std::move(other.m_transform);
  m_codec = std::move(other.m_codec);
  m_events = std::move(other.m_events);
  m_device_manager = std::move(other.m_device_manager);
  m_device = std::move(other.m_device);
  m_pending_inputs = other.m_pending_inputs;
  m_pending_outputs = other.m_pending_outputs;
  m_input_id = other.m_input_id;
  m_output_id = other.m_output_id;
  m_streaming = std::exchange(other.m_streaming, false);
  m_runtime = std::move(other.m_runtime);
  other.m_runtime.reset();
  return *this;
}

ActiveTransform::~ActiveTransform() { release(); }

// The end notices go out while the transform is alive, and only if streaming had begun. The
// runtime goes last, because every COM object here has to be released before Media Foundation and
// COM shut down.
void ActiveTransform::release() {
  if (m_transform && m_streaming) {
    m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
  }
  m_streaming = false;
  m_transform.Reset();
  m_codec.Reset();
  m_events.Reset();
  m_device_manager.Reset();
  m_device.Reset();
  m_runtime.reset();
}

// Best effort: on any failure it returns with the members unchanged, and the transform goes on
// without a device manager. The device and manager are stored only after the transform has
// accepted them.
void ActiveTransform::attach_d3d11_device_manager() {
  ComPtr<ID3D11Device> device;
  const std::array<D3D_FEATURE_LEVEL, 2> levels{D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                 D3D11_CREATE_DEVICE_VIDEO_SUPPORT | D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels.data(),
                                 static_cast<UINT>(levels.size()), D3D11_SDK_VERSION, &device, nullptr, nullptr);
  if (FAILED(hr) || !device) return;
  ComPtr<ID3D10Multithread> multithread;
  // The transform may use the device from its own threads, so the device's calls have to be
  // serialised.
  if (SUCCEEDED(device.As(&multithread)) && multithread) multithread->SetMultithreadProtected(TRUE);
  UINT token = 0;
  ComPtr<IMFDXGIDeviceManager> manager;
  hr = MFCreateDXGIDeviceManager(&token, &manager);
  if (FAILED(hr) || !manager) return;
  // The token from the manager's creation proves the right to set its device; another value is
  // refused.
  if (FAILED(manager->ResetDevice(device.Get(), token))) return;
  if (FAILED(m_transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager.Get())))) {
    return;
  }
  m_device = std::move(device);
  m_device_manager = std::move(manager);
}

// Besides returning the values it stores them, and `process_output` relies on them to decide who
// allocates the sample and how large it is.
std::expected<OutputStreamInfo, std::string> ActiveTransform::output_stream_info() {
  MFT_OUTPUT_STREAM_INFO info{};
  const HRESULT hr = m_transform->GetOutputStreamInfo(m_output_id, &info);
  if (FAILED(hr)) return fail("GetOutputStreamInfo failed: ", hr);
  const OutputStreamInfo read{static_cast<std::uint32_t>(info.cbSize),
                              (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0};
  set_output_stream(read);
  return read;
}

void ActiveTransform::set_output_stream(OutputStreamInfo info) {
  m_buffer_size = info.buffer_size;
  m_provides_samples = info.provides_samples;
}

// The streaming flag is set only when both notices succeed, and `release` sends the matching end
// notices only then.
HRESULT ActiveTransform::begin_streaming() {
  HRESULT hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  if (SUCCEEDED(hr)) hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  if (SUCCEEDED(hr)) m_streaming = true;
  return hr;
}

// Takes at most one event without blocking. True means an event was consumed, whatever its type,
// so callers look at the pending counters to learn what it brought; false means the queue is empty
// or the transform has no events.
std::expected<bool, std::string> ActiveTransform::poll_event() {
  if (!m_events) return false;
  ComPtr<IMFMediaEvent> event;
  HRESULT hr = m_events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
  if (hr == MF_E_NO_EVENTS_AVAILABLE) return false;
  if (SUCCEEDED(hr) && !event) hr = S_OK;
  if (FAILED(hr) || !event) return fail("GetEvent failed: ", hr);
  // A transform that answers every poll with another event would keep the
  // exchange forever.
  if (++m_events_taken > k_most_events) return std::unexpected(std::string(k_not_responding));
  HRESULT status = S_OK;
  // An event carries its own status: GetEvent can succeed while the event reports that the
  // transform's work failed.
  if (SUCCEEDED(event->GetStatus(&status)) && FAILED(status)) {
    return std::unexpected("Async MFT event error: 0x" + hex_code(status, false));
  }
  MediaEventType type = MEUnknown;
  hr = event->GetType(&type);
  if (FAILED(hr)) return fail("GetType failed: ", hr);
  if (type == METransformNeedInput) {
    // Each request is one credit, spent by one ProcessInput or ProcessOutput call. The counters
    // stop at their maximum, since wrapping to 0 would lose every credit.
    if (m_pending_inputs != UINT32_MAX) ++m_pending_inputs;
  } else if (type == METransformHaveOutput) {
    if (m_pending_outputs != UINT32_MAX) ++m_pending_outputs;
  }
  return true;
}

// Blocks until one event has been taken or 1500 ms have passed. It meets the short waits by
// yielding for the first 2 ms, then sleeps between polls to spare the processor. The queue is
// polled before the deadline is checked, so an event that arrives during the last sleep is still
// taken.
std::expected<void, std::string> ActiveTransform::wait_event() {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto deadline = start + std::chrono::milliseconds(1500);
  const auto spin_end = start + std::chrono::milliseconds(2);
  for (;;) {
    auto taken = poll_event();
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) return {};
    const auto now = clock::now();
    if (now >= deadline) return std::unexpected(std::string(k_not_responding));
    if (now < spin_end) {
      SwitchToThread();
    } else {
      Sleep(1);
    }
  }
}

// Fetches one output. A null sample is not an error: it means the transform needs more input
// first.
std::expected<ComPtr<IMFSample>, std::string> ActiveTransform::process_output(std::uint32_t size_hint,
                                                                              const StreamChangeHandler& changed) {
  unsigned changes = 0;
  for (;;) {
    ComPtr<IMFSample> sample;
    // Decided anew on each pass, because a stream change can alter both the buffer size and who
    // supplies the sample.
    if (!m_provides_samples) {
      HRESULT hr = MFCreateSample(&sample);
      if (SUCCEEDED(hr) && !sample) hr = S_OK;
      if (FAILED(hr) || !sample) return fail("MFCreateSample failed: ", hr);
      ComPtr<IMFMediaBuffer> buffer;
      // The larger of the stated size and the hint wins: 0 stated with a hint of 345600 allocates
      // 345600 bytes. The 1 keeps the request above zero when both are 0.
      hr = MFCreateMemoryBuffer(std::max({m_buffer_size, size_hint, 1U}), &buffer);
      if (SUCCEEDED(hr) && !buffer) hr = S_OK;
      if (FAILED(hr) || !buffer) return fail("MFCreateMemoryBuffer failed: ", hr);
      hr = sample->AddBuffer(buffer.Get());
      if (FAILED(hr)) return fail("AddBuffer failed: ", hr);
    }
    MFT_OUTPUT_DATA_BUFFER out{};
    out.dwStreamID = m_output_id;
    out.pSample = sample.Get();
    DWORD status = 0;
    const HRESULT hr = m_transform->ProcessOutput(0, 1, &out, &status);
    // Any event collection returned by ProcessOutput belongs to the caller, on failure as well as
    // success, so it is released before the result is looked at.
    if (out.pEvents != nullptr) out.pEvents->Release();
    // A transform that makes its own samples hands over a reference.
    ComPtr<IMFSample> given;
    if (m_provides_samples && out.pSample != nullptr) given.Attach(out.pSample);
    if (SUCCEEDED(hr)) {
      if (!m_provides_samples) return sample;
      // Success without a sample is treated as a failure, since a null return would be read as a
      // need for more input.
      if (!given) return fail("ProcessOutput failed: ", S_OK);
      return given;
    }
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return ComPtr<IMFSample>{};
    if (hr != MF_E_TRANSFORM_STREAM_CHANGE) return fail("ProcessOutput failed: ", hr);
    // A transform that changes its stream on every attempt never gives an output.
    if (++changes > k_most_stream_changes) return std::unexpected(std::string(k_not_responding));
    // After a stream change the output type has to be settled again before the next attempt;
    // without a handler only the stream's needs are read again. The handler's answer is stored
    // below, so the next pass allocates by the new values.
    auto renegotiated = changed ? changed() : output_stream_info();
    if (!renegotiated) return std::unexpected(std::move(renegotiated.error()));
    set_output_stream(*renegotiated);
  }
}

// True when a sample was appended, false when the transform wants more input. The cap is checked
// after fetching, so a transform that would produce without end gives an error, not a growing
// list.
std::expected<bool, std::string> ActiveTransform::take_output(std::uint32_t size_hint,
                                                              const StreamChangeHandler& changed,
                                                              std::vector<ComPtr<IMFSample>>& outputs) {
  auto sample = process_output(size_hint, changed);
  if (!sample) return std::unexpected(std::move(sample.error()));
  if (!*sample) return false;
  if (outputs.size() >= k_most_outputs) return std::unexpected(std::string(k_not_responding));
  outputs.push_back(std::move(*sample));
  return true;
}

// Hands in one input and returns the outputs that came with it, possibly none or several. Pending
// counters carry over between calls: a request for input left from the last call lets the next one
// submit at once.
std::expected<std::vector<ComPtr<IMFSample>>, std::string> ActiveTransform::exchange(
    IMFSample* input, std::uint32_t size_hint, const StreamChangeHandler& changed) {
  // The event limit applies to one exchange, not to the transform's lifetime.
  m_events_taken = 0;
  std::vector<ComPtr<IMFSample>> outputs;
  if (!m_events) {
    const HRESULT hr = m_transform->ProcessInput(m_input_id, input, 0);
    if (FAILED(hr)) return fail("ProcessInput failed: ", hr);
    // A synchronous transform is drained until it asks for more input; it may refuse the next
    // ProcessInput while output is waiting.
    for (;;) {
      auto taken = take_output(size_hint, changed, outputs);
      if (!taken) return std::unexpected(std::move(taken.error()));
      if (!*taken) return outputs;
    }
  }
  const auto drain_events = [this]() -> std::expected<void, std::string> {
    for (;;) {
      auto taken = poll_event();
      if (!taken) return std::unexpected(std::move(taken.error()));
      if (!*taken) return {};
    }
  };
  // Until the input is taken; outputs of earlier frames come on the way.
  for (;;) {
    // An asynchronous transform accepts input only against a request. From both counters at 0, a
    // wait that brings a need-input event raises this one to 1, the next pass spends it, and the
    // input is in.
    if (m_pending_inputs > 0) {
      --m_pending_inputs;
      const HRESULT hr = m_transform->ProcessInput(m_input_id, input, 0);
      if (FAILED(hr)) return fail("ProcessInput failed: ", hr);
      break;
    }
    // A transform may hold back its next request until earlier outputs are collected, so they are
    // taken here and not left for later.
    if (m_pending_outputs > 0) {
      --m_pending_outputs;
      if (auto taken = take_output(size_hint, changed, outputs); !taken) return std::unexpected(std::move(taken.error()));
    } else if (auto waited = wait_event(); !waited) {
      return std::unexpected(std::move(waited.error()));
    }
  }
  for (;;) {
    // All queued events are counted before deciding, so that an output already announced is not
    // missed when an input request sits in front of it.
    if (auto drained = drain_events(); !drained) return std::unexpected(std::move(drained.error()));
    if (m_pending_outputs == 0) {
      // With nothing left to collect, a new request for input means the transform is ready for the
      // next frame, so the result may be empty, as when it buffers its first frames. With neither
      // credit, the only way on is to wait.
      if (m_pending_inputs > 0) return outputs;
      if (auto waited = wait_event(); !waited) return std::unexpected(std::move(waited.error()));
      continue;
    }
    do {
      // The credit is spent before the call, even if the call yields no sample; events drained
      // afterwards may add further outputs to the same round.
      --m_pending_outputs;
      if (auto taken = take_output(size_hint, changed, outputs); !taken) return std::unexpected(std::move(taken.error()));
      if (auto drained = drain_events(); !drained) return std::unexpected(std::move(drained.error()));
    } while (m_pending_outputs > 0);
    // If the announced outputs yielded no sample, the loop goes round again and does not report an
    // empty result yet.
    if (!outputs.empty()) return outputs;
  }
}

// --- samples and buffers ---

std::expected<ComPtr<IMFSample>, std::string> create_input_sample(std::span<const std::uint8_t> bytes,
                                                                  std::int64_t time, std::int64_t duration) {
  // Media Foundation buffer lengths are 32-bit; a larger size would be cut short by the cast
  // below.
  if (bytes.size() >= std::size_t{1} << 32) return std::unexpected(std::string("Video buffer too large"));
  const auto length = static_cast<DWORD>(bytes.size());
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = MFCreateMemoryBuffer(length, &buffer);
  if (SUCCEEDED(hr) && !buffer) hr = S_OK;
  if (FAILED(hr) || !buffer) return fail("MFCreateMemoryBuffer failed: ", hr);
  BYTE* data = nullptr;
  hr = buffer->Lock(&data, nullptr, nullptr);
  if (FAILED(hr)) return fail("Input buffer Lock failed: ", hr);
  if (data == nullptr) {
    // The lock itself succeeded, so it has to be balanced even though there is nothing to write
    // to.
    buffer->Unlock();
    return std::unexpected(std::string("Input buffer Lock returned null pointer"));
  }
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  // A new memory buffer has a current length of 0, and the transform would see no data without
  // this.
  hr = buffer->SetCurrentLength(length);
  if (FAILED(hr)) return fail("SetCurrentLength failed: ", hr);
  ComPtr<IMFSample> sample;
  hr = MFCreateSample(&sample);
  if (SUCCEEDED(hr) && !sample) hr = S_OK;
  if (FAILED(hr) || !sample) return fail("MFCreateSample failed: ", hr);
  hr = sample->AddBuffer(buffer.Get());
  // Media Foundation counts both values in units of 100 nanoseconds, so a 40 ms frame has a
  // duration of 400000.
  if (SUCCEEDED(hr)) hr = sample->SetSampleTime(time);
  if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(duration);
  if (FAILED(hr)) return fail("Sample setup failed: ", hr);
  return sample;
}

// Takes over a lock that is already held and does not lock by itself; the destructor gives it
// back.
MediaBufferLock::MediaBufferLock(IMFMediaBuffer* buffer, const std::uint8_t* data, std::size_t length)
    : m_buffer(buffer), m_data(data), m_length(length) {}

// The source's buffer pointer is emptied by the move, so its destructor skips Unlock and the lock
// is given back once.
MediaBufferLock::MediaBufferLock(MediaBufferLock&& other) noexcept
    : m_buffer(std::move(other.m_buffer)), m_data(other.m_data), m_length(other.m_length) {}

MediaBufferLock::~MediaBufferLock() {
  if (m_buffer) m_buffer->Unlock();
}

// The length is the buffer's current one, not its capacity, so readers see only bytes that were
// written. The data pointer is valid only while the returned object lives.
std::expected<MediaBufferLock, std::string> lock_media_buffer(IMFMediaBuffer* buffer) {
  BYTE* data = nullptr;
  DWORD current = 0;
  const HRESULT hr = buffer->Lock(&data, nullptr, &current);
  if (FAILED(hr)) return fail("IMFMediaBuffer::Lock failed: ", hr);
  if (data == nullptr) {
    buffer->Unlock();
    return std::unexpected(std::string("IMFMediaBuffer::Lock returned null pointer"));
  }
  return MediaBufferLock(buffer, data, current);
}

HRESULT set_codec_bool(ICodecAPI* codec, const GUID& property, bool value) {
  VARIANT variant{};
  // The tag has to match the member that is filled. VARIANT_TRUE is -1, not 1, so the C++ bool is
  // translated and not assigned.
  variant.vt = VT_BOOL;
  variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return codec->SetValue(&property, &variant);
}

// The unsigned 32-bit counterpart, for properties that expect VT_UI4; the result is returned as it
// is, for the caller to decide whether a refused setting matters.
HRESULT set_codec_u32(ICodecAPI* codec, const GUID& property, std::uint32_t value) {
  VARIANT variant{};
  variant.vt = VT_UI4;
  variant.ulVal = value;
  return codec->SetValue(&property, &variant);
}

}  // namespace veska::screen_capture::mf
