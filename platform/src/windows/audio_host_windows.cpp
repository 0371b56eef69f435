// The Windows audio host on WASAPI: the endpoints the system's device
// enumerator lists, the default's identifier and its shared-mode mix format.
// Its streams come later: until then opening one answers "no device", so a
// voice message reports that and a voice session runs its no-device
// fall-backs (silence out, no microphone frames).

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/platform/voice/audio_host.hpp"

namespace veska::platform::voice {

namespace {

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

EDataFlow flow_of(DeviceDirection direction) { return direction == DeviceDirection::Input ? eCapture : eRender; }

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

  std::expected<std::string, StreamError> device_id(const AudioDevice& device, DeviceDirection direction) override {
    if (device.name) return *device.name;
    const ComScope com;
    ComPtr<IMMDevice> endpoint;
    if (!open_endpoint(device, direction, endpoint)) return std::unexpected(not_available());
    std::optional<std::string> id = endpoint_id(endpoint.get());
    if (!id) return std::unexpected(not_available());
    return std::move(*id);
  }

  std::expected<DeviceConfig, StreamError> default_config(const AudioDevice& device,
                                                          DeviceDirection direction) override {
    const ComScope com;
    ComPtr<IMMDevice> endpoint;
    if (!open_endpoint(device, direction, endpoint)) return std::unexpected(not_available());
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

  std::expected<StreamFormat, AudioFailure> capture_format(const std::optional<std::string>&) override {
    return std::unexpected(AudioFailure::NoDevice);
  }
  std::expected<StreamFormat, AudioFailure> playback_format(const std::optional<std::string>&) override {
    return std::unexpected(AudioFailure::NoDevice);
  }
  std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_capture(const std::optional<std::string>&,
                                                                        const StreamFormat&, StreamCallbacks) override {
    return std::unexpected(AudioFailure::NoDevice);
  }
  std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_playback(const std::optional<std::string>&,
                                                                         const StreamFormat&, StreamCallbacks) override {
    return std::unexpected(AudioFailure::NoDevice);
  }

 private:
  static HRESULT make_enumerator(ComPtr<IMMDeviceEnumerator>& enumerator) {
    return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                            enumerator.out_void());
  }

  /// The named endpoint, or the direction's console default; false when there is none.
  static bool open_endpoint(const AudioDevice& device, DeviceDirection direction, ComPtr<IMMDevice>& endpoint) {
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
};

}  // namespace

std::shared_ptr<AudioHost> make_system_audio_host() { return std::make_shared<WasapiAudioHost>(); }

}  // namespace veska::platform::voice
