// The process's audio host and the chosen devices.

#include "veska/platform/voice/audio_host.hpp"

#include <mutex>
#include <string_view>

#include "veska/base/text.hpp"

namespace veska::platform::voice {
namespace {

// The mutex guards all three values. An empty device name means the system default, so the default
// entry's label is never stored as a name.
struct Devices {
  std::mutex mutex;
  std::shared_ptr<AudioHost> host;
  std::optional<std::string> input;
  std::optional<std::string> output;
};

Devices& devices() {
  static Devices* const instance = new Devices();  // lives to the process's end: streams may outlive statics
  return *instance;
}

/// Trimmed of Unicode white space; blank or the default entry's label means
/// the system default.
std::optional<std::string> chosen(const std::optional<std::string>& name, std::string_view default_label) {
  // With the label "Default", both "  Default " and a blank name give no choice, while " USB Mic "
  // gives "USB Mic".
  if (!name) return std::nullopt;
  const std::string_view trimmed = base::trim_white_space(*name);
  if (trimmed.empty() || trimmed == default_label) return std::nullopt;
  // Copied, because the trimmed view points into the caller's string.
  return std::string(trimmed);
}

// There is no default case, so the compiler can warn when a new kind is not handled. Unspecified,
// and any value outside the list, reaches the sentence at the end. The views refer to literals and
// never expire.
std::string_view kind_description(audio::StreamErrorKind kind) {
  using K = audio::StreamErrorKind;
  switch (kind) {
    case K::DeviceBusy: return "The device is busy";
    case K::RouteChanged: return "The stream was moved to another device";
    case K::DeviceNotAvailable: return "The requested device is no longer available";
    case K::HostUnavailable: return "The audio host is not available";
    case K::InvalidArgument: return "An invalid argument was given to the audio host";
    case K::PermissionDenied: return "Access to the device was denied";
    case K::RealtimeRefused: return "The audio thread was refused real-time priority";
    case K::ResourceExhausted: return "The audio host ran out of resources";
    case K::StreamInvalidated: return "The stream configuration is no longer valid";
    case K::UnsupportedConfig: return "The stream configuration is not supported";
    case K::UnsupportedOperation: return "The operation is not supported by the device";
    case K::Xrun: return "A buffer underrun or overrun occurred";
    case K::BackendOther: return "The audio host reported an error";
    case K::Unspecified: break;
  }
  return "An unspecified audio error occurred";
}

}  // namespace

// The host is made on first use and under the lock, so threads that ask at the same time get the
// same one. The returned pointer keeps that host alive even if install_audio_host replaces it
// meanwhile.
std::shared_ptr<AudioHost> audio_host() {
  Devices& d = devices();
  const std::lock_guard lock(d.mutex);
  if (!d.host) d.host = make_system_audio_host();
  return d.host;
}

// Takes the place of the current host for later calls of audio_host. Installing null makes the
// next call create the system host again.
void install_audio_host(std::shared_ptr<AudioHost> host) {
  Devices& d = devices();
  const std::lock_guard lock(d.mutex);
  d.host = std::move(host);
}

// Stores the cleaned-up choice only; nothing here touches a stream that is already open, nor
// checks that the device exists.
void set_selected_input_device(std::optional<std::string> name) {
  Devices& d = devices();
  const std::lock_guard lock(d.mutex);
  d.input = chosen(name, k_default_input_label);
}

void set_selected_output_device(std::optional<std::string> name) {
  Devices& d = devices();
  const std::lock_guard lock(d.mutex);
  d.output = chosen(name, k_default_output_label);
}

// Returns a copy made under the lock, so the caller never reads a name while another thread
// changes it.
std::optional<std::string> selected_input_device() {
  Devices& d = devices();
  const std::lock_guard lock(d.mutex);
  return d.input;
}

std::optional<std::string> selected_output_device() {
  Devices& d = devices();
  const std::lock_guard lock(d.mutex);
  return d.output;
}

// Turns the missing choice back into the label, the reverse of what `chosen` does. The lock is
// already released here, and the name moved out is the local copy, not the stored one.
std::string selected_input_device_name() {
  std::optional<std::string> name = selected_input_device();
  return name ? std::move(*name) : std::string(k_default_input_label);
}

std::string selected_output_device_name() {
  std::optional<std::string> name = selected_output_device();
  return name ? std::move(*name) : std::string(k_default_output_label);
}

// A message given with the error wins; the kind's general sentence is used only without one.
std::string StreamError::text() const { return message ? *message : std::string(kind_description(kind)); }

// A host without the device-level part (the Windows one until its streams
// come) has no devices: the callers' fall-backs run.

std::expected<std::vector<AudioDeviceEntry>, StreamError> AudioHost::list_devices(DeviceDirection) {
  // An empty list counts as success, so callers see a machine without devices and not a failure.
  return std::vector<AudioDeviceEntry>{};
}

std::optional<AudioDevice> AudioHost::default_device(DeviceDirection) { return std::nullopt; }

// Builds the entry without asking whether such a device exists; a wrong name shows only when the
// device is used. The two flags mark it as input or output according to `direction`.
AudioDevice AudioHost::named_device(DeviceDirection direction, const std::string& name) {
  return AudioDevice{name, direction == DeviceDirection::Input, direction == DeviceDirection::Output};
}

// What an output plays can be captured from its monitor source, which PulseAudio names after the
// sink: the sink "speakers" gives the input "speakers.monitor". An unnamed output is first
// resolved through device_id, which a host may override.
AudioDevice AudioHost::loopback_device(const AudioDevice& output) {
  const auto sink = device_id(output, DeviceDirection::Output);
  return named_device(DeviceDirection::Input, (sink ? *sink : std::string("@DEFAULT_SINK@")) + ".monitor");
}

// Here a device's name is its identifier. An unnamed one stands for the default, which this base
// version can't resolve.
std::expected<std::string, StreamError> AudioHost::device_id(const AudioDevice& device, DeviceDirection) {
  if (device.name) return *device.name;
  return std::unexpected(StreamError{audio::StreamErrorKind::DeviceNotAvailable, std::nullopt});
}

std::expected<DeviceConfig, StreamError> AudioHost::default_config(const AudioDevice&, DeviceDirection) {
  return std::unexpected(StreamError{audio::StreamErrorKind::DeviceNotAvailable, std::nullopt});
}

// Refuses every request with the same kind as default_config, so a host that overrides neither
// looks like one whose devices are gone.
std::expected<std::unique_ptr<AudioStream>, StreamError> AudioHost::build_stream(const AudioDevice&, DeviceDirection,
                                                                                 const DeviceConfig&, DeviceStreamCallbacks,
                                                                                 std::chrono::milliseconds) {
  return std::unexpected(StreamError{audio::StreamErrorKind::DeviceNotAvailable, std::nullopt});
}

}  // namespace veska::platform::voice
