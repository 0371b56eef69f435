// The Windows audio host on WASAPI: the endpoints the system's device
// enumerator lists, the default's identifier and its shared-mode mix format,
// and shared-mode streams. Each stream has one thread of its own, which owns
// its COM objects: it waits on the engine's buffer event, its stop event and,
// for a stream on the system default, the default-change event the device
// notifications set, and moves the stream to the new default when that fires.
// The thread is the platform's realtime one where the program installed its
// spawner (time-critical priority, detached): destroying a stream sets its
// stop event and waits for the thread's body to end. A loopback
// stream is a capture client on a render endpoint: it hears what that
// endpoint plays.

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <expected>
#include <mutex>
#include <thread>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/base/log.hpp"
#include "veska/platform/voice/audio_host.hpp"

namespace veska::platform::voice {

namespace {

constexpr log::Logger k_audio_log("audio");

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

/// COM for the calling thread for one call: the multithreaded apartment,
/// or the apartment the thread already has (the enumerator works in both).
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

std::string narrow(const wchar_t* wide) {
  std::string out;
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size > 1) {
    out.resize(static_cast<std::size_t>(size - 1));
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  }
  return out;
}

std::wstring widen(const std::string& text) {
  std::wstring out;
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size > 0) {
    out.resize(static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

StreamError host_error(const char* call, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (0x%08lX)", call, static_cast<unsigned long>(hr));
  return StreamError{audio::StreamErrorKind::HostUnavailable, std::string(text)};
}

StreamError not_available() { return StreamError{audio::StreamErrorKind::DeviceNotAvailable, std::nullopt}; }

/// What a failure thrown on a stream's thread was.
StreamError thread_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return StreamError{audio::StreamErrorKind::ResourceExhausted, "The audio stream's thread ran out of memory"};
  } catch (const std::exception& thrown) {
    return StreamError{audio::StreamErrorKind::BackendOther,
                       std::string("The audio stream's thread failed: ") + thrown.what()};
  } catch (...) {
    return StreamError{audio::StreamErrorKind::BackendOther, "The audio stream's thread failed"};
  }
}

EDataFlow flow_of(DeviceDirection direction) { return direction == DeviceDirection::Input ? eCapture : eRender; }

/// The direction of the endpoint a stream of `direction` on `device` opens:
/// a loopback capture opens an output.
DeviceDirection endpoint_direction(const AudioDevice& device, DeviceDirection direction) {
  return device.loopback && direction == DeviceDirection::Input ? DeviceDirection::Output : direction;
}

/// The endpoint's name as the sound settings show it (the device's friendly name).
std::string friendly_name(IMMDevice* device) {
  // PKEY_Device_FriendlyName.
  static const PROPERTYKEY k_friendly_name = {
      {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
  ComPtr<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.out()))) return {};
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string out;
  if (SUCCEEDED(store->GetValue(k_friendly_name, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
    out = narrow(value.pwszVal);
  PropVariantClear(&value);
  return out;
}

std::optional<std::string> endpoint_id(IMMDevice* device) {
  wchar_t* id = nullptr;
  if (FAILED(device->GetId(&id)) || !id) return std::nullopt;
  std::string out = narrow(id);
  CoTaskMemFree(id);
  return out;
}

/// The shared-mode mix format as a configuration the streams can take:
/// 32-bit float (the engine's own format) or 16-bit integer PCM.
std::optional<DeviceConfig> config_of(const WAVEFORMATEX& format) {
  // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT and KSDATAFORMAT_SUBTYPE_PCM share all but the first field.
  static const GUID k_float = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  static const GUID k_pcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  bool is_float = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  bool is_pcm = format.wFormatTag == WAVE_FORMAT_PCM;
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    is_float = extensible.SubFormat == k_float;
    is_pcm = extensible.SubFormat == k_pcm;
  }
  if (format.nChannels == 0 || format.nSamplesPerSec == 0) return std::nullopt;
  DeviceConfig config;
  config.rate = format.nSamplesPerSec;
  config.channels = format.nChannels;
  if (is_float && format.wBitsPerSample == 32)
    config.format = audio::SampleFormat::Float32;
  else if (is_pcm && format.wBitsPerSample == 16)
    config.format = audio::SampleFormat::Int16;
  else
    return std::nullopt;
  return config;
}


HRESULT make_enumerator(ComPtr<IMMDeviceEnumerator>& enumerator) {
  return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                          enumerator.out_void());
}

/// The named endpoint, or the direction's console default; false when there is none.
bool open_endpoint(const AudioDevice& device, DeviceDirection direction, ComPtr<IMMDevice>& endpoint) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (FAILED(make_enumerator(enumerator))) return false;
  if (!device.name) return SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow_of(direction), eConsole, endpoint.out()));
  const std::wstring id = widen(*device.name);
  if (id.empty() || FAILED(enumerator->GetDevice(id.c_str(), endpoint.out()))) return false;
  DWORD state = 0;
  if (FAILED(endpoint->GetState(&state)) || state != DEVICE_STATE_ACTIVE) return false;
  // An identifier of the other direction is not a device of this one.
  ComPtr<IMMEndpoint> kind;
  EDataFlow flow = eAll;
  return SUCCEEDED(endpoint->QueryInterface(__uuidof(IMMEndpoint), kind.out_void())) &&
         SUCCEEDED(kind->GetDataFlow(&flow)) && flow == flow_of(direction);
}

/// The stream layout WASAPI is asked for; none for a sample type the
/// streams do not carry.
std::optional<WAVEFORMATEXTENSIBLE> wave_format_of(const DeviceConfig& config) {
  static const GUID k_float = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  static const GUID k_pcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  if (config.channels == 0 || config.channels > 8 || config.rate < 8000 || config.rate > 384000) return std::nullopt;
  WAVEFORMATEXTENSIBLE out{};
  if (config.format == audio::SampleFormat::Float32) {
    out.Format.wBitsPerSample = 32;
    out.SubFormat = k_float;
  } else if (config.format == audio::SampleFormat::Int16) {
    out.Format.wBitsPerSample = 16;
    out.SubFormat = k_pcm;
  } else {
    return std::nullopt;
  }
  out.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  out.Format.nChannels = config.channels;
  out.Format.nSamplesPerSec = config.rate;
  out.Format.nBlockAlign = static_cast<WORD>(config.channels * out.Format.wBitsPerSample / 8);
  out.Format.nAvgBytesPerSec = config.rate * out.Format.nBlockAlign;
  out.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  out.Samples.wValidBitsPerSample = out.Format.wBitsPerSample;
  // Mono as the front centre, stereo as front left and right; wider
  // layouts take the engine's order.
  out.dwChannelMask = config.channels == 1 ? 0x4 : config.channels == 2 ? 0x3 : 0;
  return out;
}

/// The active capture endpoint PulseAudio names as the monitor of `output`
/// ("Monitor of " and the output's name), else the only monitor there is
/// (Wine lists the server's default output as "PulseAudio", a name no
/// monitor carries); false when there is none or several could be meant.
bool monitor_of(IMMDevice* output, ComPtr<IMMDevice>& monitor) {
  constexpr std::string_view k_prefix = "Monitor of ";
  const std::string wanted = std::string(k_prefix) + friendly_name(output);
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (FAILED(make_enumerator(enumerator))) return false;
  ComPtr<IMMDeviceCollection> all;
  if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, all.out()))) return false;
  UINT count = 0;
  all->GetCount(&count);
  IMMDevice* named = nullptr;
  IMMDevice* only = nullptr;
  int monitors = 0;
  // Bounded: a system lists a few dozen endpoints at most.
  for (UINT i = 0; i < count && i < 256; ++i) {
    IMMDevice* device = nullptr;
    if (FAILED(all->Item(i, &device)) || !device) continue;
    const std::string name = friendly_name(device);
    if (name == wanted && !named) {
      named = device;
      device->AddRef();
    }
    if (name.starts_with(k_prefix)) {
      ++monitors;
      if (!only) {
        only = device;
        device->AddRef();
      }
    }
    device->Release();
  }
  IMMDevice* chosen = named ? named : (monitors == 1 ? only : nullptr);
  if (chosen) chosen->AddRef();
  if (named) named->Release();
  if (only) only->Release();
  if (!chosen) return false;
  monitor.reset();
  *monitor.out() = chosen;
  return true;
}

/// Sets an event when the console default of one direction changes. The
/// enumerator holds a reference while it is registered, so the event lives
/// as long as the last holder.
class DefaultChangeWatch final : public IMMNotificationClient {
 public:
  explicit DefaultChangeWatch(EDataFlow flow) : flow_(flow), event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  DefaultChangeWatch(const DefaultChangeWatch&) = delete;
  DefaultChangeWatch& operator=(const DefaultChangeWatch&) = delete;

  [[nodiscard]] HANDLE event() const { return event_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    if (flow == flow_ && role == eConsole && event_) SetEvent(event_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  ~DefaultChangeWatch() {
    if (event_) CloseHandle(event_);
  }
  EDataFlow flow_;
  HANDLE event_;
  std::atomic<ULONG> references_{1};
};

/// An owned Win32 event.
class Event {
 public:
  explicit Event(bool manual) : handle_(CreateEventW(nullptr, manual ? TRUE : FALSE, FALSE, nullptr)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() {
    if (handle_) CloseHandle(handle_);
  }
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

StreamInstant instant_of(std::chrono::nanoseconds since) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  return StreamInstant{seconds.count(), static_cast<std::uint32_t>((since - seconds).count())};
}

std::mutex& spawner_guard() {
  static std::mutex guard;
  return guard;
}

RealtimeSpawner& installed_spawner() {
  static RealtimeSpawner spawner;
  return spawner;
}

/// A copy of the installed spawner (none before one is installed).
RealtimeSpawner realtime_spawner() {
  const std::lock_guard lock(spawner_guard());
  return installed_spawner();
}

/// One shared-mode stream and its thread.
class WasapiStream final : public AudioStream {
 public:
  WasapiStream(const AudioDevice& device, DeviceDirection direction, const WAVEFORMATEXTENSIBLE& format,
               DeviceStreamCallbacks callbacks)
      : name_(device.name),
        direction_(direction),
        loopback_(device.loopback && direction == DeviceDirection::Input),
        format_(format),
        callbacks_(std::move(callbacks)) {}
  WasapiStream(const WasapiStream&) = delete;
  WasapiStream& operator=(const WasapiStream&) = delete;

  ~WasapiStream() override {
    if (stop_.get()) SetEvent(stop_.get());
    if (spawned_) WaitForSingleObject(ended_.get(), INFINITE);
  }

  /// Starts the thread through `spawn` and waits up to `limit` for the
  /// device; the error when it could not be opened.
  std::optional<StreamError> open(std::chrono::milliseconds limit, const RealtimeSpawner& spawn) {
    if (!stop_.get() || !command_.get() || !buffer_ready_.get() || !ended_.get())
      return StreamError{audio::StreamErrorKind::ResourceExhausted, std::nullopt};
    // The body's last step is the ended event: after it the thread touches
    // nothing of the stream's.
    auto body = [this] {
      run();
      SetEvent(ended_.get());
    };
    if (spawn) {
      spawn(std::move(body));
    } else {
      std::thread(std::move(body)).detach();
    }
    spawned_ = true;
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, std::max(limit, std::chrono::milliseconds(500)), [&] { return opened_.has_value(); })) {
      lock.unlock();
      return StreamError{audio::StreamErrorKind::DeviceBusy, "The audio device did not answer in time"};
    }
    return *opened_;
  }

  bool start() override {
    std::unique_lock lock(mutex_);
    if (started_) return *started_;
    start_asked_ = true;
    SetEvent(command_.get());
    if (!answered_.wait_for(lock, std::chrono::seconds(5), [&] { return started_.has_value(); })) return false;
    return *started_;
  }

 private:
  // In 100 ns units. A playback buffer is latency (the whole free part is
  // filled), so it stays short; a capture buffer is only room, delivered
  // every engine period, and holds 3 s so a source that hands its samples
  // over in large blocks (virtual ones do, two seconds at a time) loses none.
  static constexpr REFERENCE_TIME k_playback_buffer = 400'000;
  static constexpr REFERENCE_TIME k_capture_buffer = 30'000'000;
  /// Capture packets taken per buffer event at most, so a flood cannot hold the thread.
  static constexpr int k_packets_per_event = 64;
  /// A loopback stream also drains on this clock: engines before Windows 10
  /// signal no buffer event for loopback captures.
  static constexpr DWORD k_loopback_poll_ms = 10;

  /// The direction of the endpoint the stream opens.
  [[nodiscard]] DeviceDirection endpoint_flow() const { return loopback_ ? DeviceDirection::Output : direction_; }

  void answer_open(std::optional<StreamError> error) {
    const std::lock_guard lock(mutex_);
    opened_ = std::move(error);
    answered_.notify_all();
  }

  void answer_start(bool ok) {
    const std::lock_guard lock(mutex_);
    started_ = ok;
    answered_.notify_all();
  }

  void report(audio::StreamErrorKind kind) {
    if (callbacks_.error) callbacks_.error(kind);
  }

  /// Tells the owner why the thread failed: as `open`'s answer while it has
  /// none (it would otherwise wait out its limit and blame the device), else
  /// through the error callback, the cause logged; a start not yet answered
  /// is refused.
  void fail(const std::exception_ptr& failure) noexcept {
    try {
      const StreamError error = thread_failure(failure);
      bool opened = false;
      {
        const std::lock_guard lock(mutex_);
        opened = opened_.has_value();
        if (!opened) opened_ = std::optional<StreamError>(error);
        if (!started_) started_ = false;
        answered_.notify_all();
      }
      if (opened) {
        k_audio_log.warn(error.text());
        report(error.kind);
      }
    } catch (...) {
      // No memory left for the text, or an error callback that throws too:
      // nothing more can be told.
    }
  }

  /// Builds the client on the stream's endpoint (the current default when it
  /// has no name); the error when the device refused.
  std::optional<StreamError> open_client() {
    render_.reset();
    capture_.reset();
    client_.reset();
    endpoint_id_.reset();
    ComPtr<IMMDevice> endpoint;
    const DeviceDirection flow = endpoint_flow();
    if (!open_endpoint(AudioDevice{name_, flow == DeviceDirection::Input, flow == DeviceDirection::Output}, flow,
                       endpoint))
      return not_available();
    endpoint_id_ = endpoint_id(endpoint.get());
    std::optional<StreamError> failure = open_client_on(endpoint.get(), loopback_);
    if (!failure || !loopback_ || failure->kind != audio::StreamErrorKind::DeviceNotAvailable) return failure;
    // An engine without loopback capture (Wine's, over PulseAudio) lists the
    // output's monitor as a capture endpoint of its own: that one hears it.
    ComPtr<IMMDevice> monitor;
    if (!monitor_of(endpoint.get(), monitor)) return failure;
    return open_client_on(monitor.get(), false);
  }

  /// The client on `endpoint`, a loopback capture of it when `loopback`.
  std::optional<StreamError> open_client_on(IMMDevice* endpoint, bool loopback) {
    render_.reset();
    capture_.reset();
    client_.reset();
    if (const HRESULT hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.out_void()); FAILED(hr))
      return host_error("IMMDevice::Activate", hr);
    // The engine converts to and from its mix format, so a stream keeps its
    // layout when it moves to a default of another format.
    const DWORD extra = loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
    const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                        AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY | extra;
    const REFERENCE_TIME length = direction_ == DeviceDirection::Output ? k_playback_buffer : k_capture_buffer;
    HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, length, 0,
                                     reinterpret_cast<const WAVEFORMATEX*>(&format_), nullptr);
    if (hr == E_INVALIDARG) {
      // An engine without conversion takes the plain event-driven stream.
      client_.reset();
      if (FAILED(hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.out_void())))
        return host_error("IMMDevice::Activate", hr);
      hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK | extra, length, 0,
                               reinterpret_cast<const WAVEFORMATEX*>(&format_), nullptr);
    }
    if (hr == AUDCLNT_E_UNSUPPORTED_FORMAT)
      return StreamError{audio::StreamErrorKind::UnsupportedConfig, std::nullopt};
    if (loopback && hr == AUDCLNT_E_WRONG_ENDPOINT_TYPE) return not_available();
    if (FAILED(hr)) return host_error("IAudioClient::Initialize", hr);
    if (FAILED(hr = client_->SetEventHandle(buffer_ready_.get()))) return host_error("IAudioClient::SetEventHandle", hr);
    if (FAILED(hr = client_->GetBufferSize(&buffer_frames_)) || buffer_frames_ == 0)
      return host_error("IAudioClient::GetBufferSize", hr);
    hr = direction_ == DeviceDirection::Output
             ? client_->GetService(__uuidof(IAudioRenderClient), render_.out_void())
             : client_->GetService(__uuidof(IAudioCaptureClient), capture_.out_void());
    // A render endpoint that gives no capture client has no loopback.
    if (loopback && hr == AUDCLNT_E_WRONG_ENDPOINT_TYPE) {
      client_.reset();
      return not_available();
    }
    if (FAILED(hr)) return host_error("IAudioClient::GetService", hr);
    return std::nullopt;
  }

  /// Hands the engine's free space to the data callback; the call's result.
  HRESULT fill() {
    UINT32 padding = 0;
    if (const HRESULT hr = client_->GetCurrentPadding(&padding); FAILED(hr)) return hr;
    const UINT32 frames = buffer_frames_ - std::min(padding, buffer_frames_);
    if (frames == 0) return S_OK;
    BYTE* data = nullptr;
    if (const HRESULT hr = render_->GetBuffer(frames, &data); FAILED(hr)) return hr;
    const std::span<std::byte> buffer(reinterpret_cast<std::byte*>(data),
                                      static_cast<std::size_t>(frames) * format_.Format.nBlockAlign);
    std::memset(buffer.data(), 0, buffer.size());
    if (callbacks_.timed_output) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      const auto ahead = std::chrono::nanoseconds(static_cast<std::int64_t>(padding) * 1'000'000'000 /
                                                  format_.Format.nSamplesPerSec);
      callbacks_.timed_output(buffer, OutputTiming{instant_of(now), instant_of(now + ahead)});
    } else if (callbacks_.data) {
      callbacks_.data(buffer);
    }
    return render_->ReleaseBuffer(frames, 0);
  }

  /// Hands the captured packets to the data callback (silent ones as zeros).
  HRESULT drain() {
    for (int i = 0; i < k_packets_per_event; ++i) {
      UINT32 next = 0;
      if (const HRESULT hr = capture_->GetNextPacketSize(&next); FAILED(hr)) return hr;
      if (next == 0) return S_OK;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      if (const HRESULT hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr); FAILED(hr)) return hr;
      const UINT32 taken = std::min(frames, buffer_frames_);
      const std::size_t bytes = static_cast<std::size_t>(taken) * format_.Format.nBlockAlign;
      if (bytes > 0 && callbacks_.data) {
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || !data) {
          if (silence_.size() < bytes) silence_.resize(bytes);
          std::memset(silence_.data(), 0, bytes);
          callbacks_.data(std::span<std::byte>(silence_.data(), bytes));
        } else {
          callbacks_.data(std::span<std::byte>(reinterpret_cast<std::byte*>(data), bytes));
        }
      }
      if (const HRESULT hr = capture_->ReleaseBuffer(frames); FAILED(hr)) return hr;
    }
    return S_OK;
  }

  /// Whether the direction's console default is still the endpoint the
  /// stream has. A notice of a default change can name the device the stream
  /// already plays on (a setting written again, or changes that went there
  /// and back before the thread woke): that is no change of its device.
  [[nodiscard]] bool still_on_default() const {
    if (!endpoint_id_) return false;
    ComPtr<IMMDevice> endpoint;
    const DeviceDirection flow = endpoint_flow();
    if (!open_endpoint(AudioDevice{}, flow, endpoint)) return false;
    const std::optional<std::string> id = endpoint_id(endpoint.get());
    return id && *id == *endpoint_id_;
  }

  /// Moves a default-following stream to the endpoint that is the default
  /// now; false when there is none or it refused.
  bool follow_default(bool running) {
    if (client_.get()) client_->Stop();
    if (open_client() || (running && FAILED(client_->Start()))) {
      client_.reset();
      return false;
    }
    report(audio::StreamErrorKind::RouteChanged);
    return true;
  }

  /// The thread's body. Nothing leaves it: a failure thrown in it (a
  /// callback's, a lack of memory) ends the stream once its objects have
  /// gone, and the owner hears of it.
  void run() noexcept {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IMMDeviceEnumerator> enumerator;
    DefaultChangeWatch* watch = nullptr;
    std::exception_ptr failure;
    try {
      if (!name_ && SUCCEEDED(make_enumerator(enumerator))) {
        watch = new DefaultChangeWatch(flow_of(endpoint_flow()));
        if (!watch->event() || FAILED(enumerator->RegisterEndpointNotificationCallback(watch))) {
          watch->Release();
          watch = nullptr;
        }
      }
      serve(watch);
    } catch (...) {
      failure = std::current_exception();
    }
    if (client_.get()) client_->Stop();
    render_.reset();
    capture_.reset();
    client_.reset();
    if (watch) {
      enumerator->UnregisterEndpointNotificationCallback(watch);
      watch->Release();
    }
    enumerator.reset();
    if (SUCCEEDED(com)) CoUninitialize();
    if (failure) fail(failure);
  }

  /// Opens the client, answers `open` and serves the stream until it is stopped.
  void serve(DefaultChangeWatch* watch) {
    std::optional<StreamError> failure = open_client();
    const bool opened = !failure;
    answer_open(std::move(failure));
    bool running = false;
    bool broken = !opened;
    while (opened) {
      const HANDLE waits[] = {stop_.get(), command_.get(), buffer_ready_.get(), watch ? watch->event() : stop_.get()};
      // A stalled engine sends no event: the time-out lets the thread see
      // an invalidated device even then.
      const DWORD woke =
          WaitForMultipleObjects(watch ? 4 : 3, waits, FALSE, loopback_ && running ? k_loopback_poll_ms : 2000);
      if (woke == WAIT_OBJECT_0) break;
      HRESULT hr = S_OK;
      if (woke == WAIT_OBJECT_0 + 1) {
        bool ok = false;
        {
          const std::lock_guard lock(mutex_);
          ok = start_asked_;
        }
        if (ok && !running && !broken) ok = SUCCEEDED(hr = client_->Start());
        running = ok && !broken;
        answer_start(running);
        continue;
      }
      if (woke == WAIT_OBJECT_0 + 3) {
        if (!broken && client_.get() && still_on_default()) continue;
        // With no default left the stream reports the loss once and waits
        // for the next default.
        const bool was_broken = broken;
        broken = !follow_default(running);
        if (broken && !was_broken) report(audio::StreamErrorKind::DeviceNotAvailable);
        continue;
      }
      if (broken || !running) continue;
      if (woke == WAIT_OBJECT_0 + 2 || (loopback_ && woke == WAIT_TIMEOUT)) {
        // A throwing callback breaks the stream; it never ends the thread.
        try {
          hr = direction_ == DeviceDirection::Output ? fill() : drain();
        } catch (...) {
          hr = E_UNEXPECTED;
        }
      } else if (woke == WAIT_TIMEOUT) {
        UINT32 padding = 0;
        hr = client_->GetCurrentPadding(&padding);
      } else {
        hr = E_FAIL;
      }
      if (FAILED(hr)) {
        // A default-following stream moves on when its device went away;
        // a named one, or one with nowhere to go, reports the loss once.
        const bool moved = hr == AUDCLNT_E_DEVICE_INVALIDATED && !name_ && follow_default(running);
        if (!moved) {
          broken = true;
          report(hr == AUDCLNT_E_DEVICE_INVALIDATED ? audio::StreamErrorKind::DeviceNotAvailable
                                                    : audio::StreamErrorKind::BackendOther);
        }
      }
    }
  }

  const std::optional<std::string> name_;
  const DeviceDirection direction_;
  const bool loopback_;
  const WAVEFORMATEXTENSIBLE format_;
  const DeviceStreamCallbacks callbacks_;
  Event stop_{true};
  Event command_{false};
  Event buffer_ready_{false};
  // The thread's own objects.
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioRenderClient> render_;
  ComPtr<IAudioCaptureClient> capture_;
  UINT32 buffer_frames_ = 0;
  /// The identifier of the endpoint the client is on (for a loopback, the
  /// output it hears), while it has one.
  std::optional<std::string> endpoint_id_;
  std::vector<std::byte> silence_;
  // What the owner and the thread tell each other.
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<std::optional<StreamError>> opened_;
  bool start_asked_ = false;
  std::optional<bool> started_;
  /// Set by the thread as it ends; waited for only once the thread was started.
  Event ended_{true};
  bool spawned_ = false;
};

/// The voice messages' stream callbacks on a device stream.
DeviceStreamCallbacks device_callbacks(StreamCallbacks callbacks) {
  DeviceStreamCallbacks out;
  out.data = std::move(callbacks.data);
  if (callbacks.error) {
    out.error = [error = std::move(callbacks.error)](audio::StreamErrorKind kind) {
      if (kind != audio::StreamErrorKind::RouteChanged) error();
    };
  }
  return out;
}

class WasapiAudioHost final : public AudioHost {
 public:
  std::expected<std::vector<AudioDeviceEntry>, StreamError> list_devices(DeviceDirection direction) override {
    const ComScope com;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (const HRESULT hr = make_enumerator(enumerator); FAILED(hr)) return std::unexpected(host_error("MMDeviceEnumerator", hr));
    ComPtr<IMMDeviceCollection> all;
    if (const HRESULT hr = enumerator->EnumAudioEndpoints(flow_of(direction), DEVICE_STATE_ACTIVE, all.out());
        FAILED(hr))
      return std::unexpected(host_error("EnumAudioEndpoints", hr));
    UINT count = 0;
    all->GetCount(&count);
    std::vector<AudioDeviceEntry> out;
    out.reserve(count);
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IMMDevice> device;
      if (FAILED(all->Item(i, device.out()))) continue;
      std::optional<std::string> id = endpoint_id(device.get());
      if (!id) continue;
      out.push_back(AudioDeviceEntry{std::move(*id), friendly_name(device.get())});
    }
    return out;
  }

  std::optional<AudioDevice> default_device(DeviceDirection direction) override {
    const ComScope com;
    ComPtr<IMMDevice> device;
    if (!open_endpoint(AudioDevice{}, direction, device)) return std::nullopt;
    return AudioDevice{std::nullopt, direction == DeviceDirection::Input, direction == DeviceDirection::Output};
  }

  AudioDevice loopback_device(const AudioDevice& output) override {
    return AudioDevice{output.name, true, false, true};
  }

  std::expected<std::string, StreamError> device_id(const AudioDevice& device, DeviceDirection direction) override {
    if (device.name) return *device.name;
    const ComScope com;
    ComPtr<IMMDevice> endpoint;
    if (!open_endpoint(device, endpoint_direction(device, direction), endpoint)) return std::unexpected(not_available());
    std::optional<std::string> id = endpoint_id(endpoint.get());
    if (!id) return std::unexpected(not_available());
    return std::move(*id);
  }

  std::expected<DeviceConfig, StreamError> default_config(const AudioDevice& device,
                                                          DeviceDirection direction) override {
    const ComScope com;
    ComPtr<IMMDevice> endpoint;
    if (!open_endpoint(device, endpoint_direction(device, direction), endpoint))
      return std::unexpected(not_available());
    ComPtr<IAudioClient> client;
    if (const HRESULT hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.out_void());
        FAILED(hr))
      return std::unexpected(host_error("IMMDevice::Activate", hr));
    WAVEFORMATEX* format = nullptr;
    if (const HRESULT hr = client->GetMixFormat(&format); FAILED(hr) || !format)
      return std::unexpected(host_error("IAudioClient::GetMixFormat", hr));
    const std::optional<DeviceConfig> config = config_of(*format);
    CoTaskMemFree(format);
    if (!config)
      return std::unexpected(StreamError{audio::StreamErrorKind::UnsupportedConfig, "The device's mix format is neither 32-bit float nor 16-bit PCM"});
    return *config;
  }

  std::expected<std::unique_ptr<AudioStream>, StreamError> build_stream(const AudioDevice& device,
                                                                        DeviceDirection direction,
                                                                        const DeviceConfig& config,
                                                                        DeviceStreamCallbacks callbacks,
                                                                        std::chrono::milliseconds activation_limit) override {
    const std::optional<WAVEFORMATEXTENSIBLE> format = wave_format_of(config);
    if (!format) return std::unexpected(StreamError{audio::StreamErrorKind::UnsupportedConfig, std::nullopt});
    auto stream = std::make_unique<WasapiStream>(device, direction, *format, std::move(callbacks));
    if (std::optional<StreamError> failure = stream->open(activation_limit, realtime_spawner()))
      return std::unexpected(std::move(*failure));
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

  // Voice messages take the device's mix format; the recorder and the player
  // convert to and from it.
  std::expected<StreamFormat, AudioFailure> capture_format(const std::optional<std::string>& device) override {
    return message_format(device, DeviceDirection::Input);
  }
  std::expected<StreamFormat, AudioFailure> playback_format(const std::optional<std::string>& device) override {
    return message_format(device, DeviceDirection::Output);
  }
  std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_capture(const std::optional<std::string>& device,
                                                                        const StreamFormat& format,
                                                                        StreamCallbacks callbacks) override {
    return open_message_stream(device, DeviceDirection::Input, format, std::move(callbacks));
  }
  std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_playback(const std::optional<std::string>& device,
                                                                         const StreamFormat& format,
                                                                         StreamCallbacks callbacks) override {
    return open_message_stream(device, DeviceDirection::Output, format, std::move(callbacks));
  }

 private:
  static constexpr std::chrono::seconds k_message_activation_limit{2};

  static AudioDevice message_device(const std::optional<std::string>& name, DeviceDirection direction) {
    return AudioDevice{name, direction == DeviceDirection::Input, direction == DeviceDirection::Output};
  }

  std::expected<StreamFormat, AudioFailure> message_format(const std::optional<std::string>& device,
                                                           DeviceDirection direction) {
    const auto config = default_config(message_device(device, direction), direction);
    if (!config)
      return std::unexpected(config.error().kind == audio::StreamErrorKind::UnsupportedConfig ? AudioFailure::Format
                                                                                               : AudioFailure::NoDevice);
    return StreamFormat{config->rate, config->channels, config->format};
  }

  std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_message_stream(const std::optional<std::string>& device,
                                                                               DeviceDirection direction,
                                                                               const StreamFormat& format,
                                                                               StreamCallbacks callbacks) {
    auto stream = build_stream(message_device(device, direction), direction,
                               DeviceConfig{format.rate, format.channels, format.type},
                               device_callbacks(std::move(callbacks)), k_message_activation_limit);
    if (!stream) {
      const auto kind = stream.error().kind;
      return std::unexpected(kind == audio::StreamErrorKind::DeviceNotAvailable ? AudioFailure::NoDevice
                             : kind == audio::StreamErrorKind::UnsupportedConfig ? AudioFailure::Format
                                                                                  : AudioFailure::Open);
    }
    return std::move(*stream);
  }
};

}  // namespace

void install_realtime_spawner(RealtimeSpawner spawner) {
  const std::lock_guard lock(spawner_guard());
  installed_spawner() = std::move(spawner);
}

std::shared_ptr<AudioHost> make_system_audio_host() { return std::make_shared<WasapiAudioHost>(); }

}  // namespace veska::platform::voice
