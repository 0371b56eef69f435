// The process's audio host and the chosen devices.

#include "veska/platform/voice/audio_host.hpp"

#include <mutex>
#include <string_view>

namespace veska::platform::voice {
namespace {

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

/// An empty name or the default entry's label means the system default.
std::optional<std::string> chosen(std::optional<std::string> name, std::string_view default_label) {
  if (!name || name->empty() || *name == default_label) return std::nullopt;
  return name;
}

}  // namespace

std::shared_ptr<AudioHost> audio_host() {
  Devices& d = devices();
  const std::lock_guard lock(d.mutex);
  if (!d.host) d.host = make_pulse_audio_host();
  return d.host;
}

void install_audio_host(std::shared_ptr<AudioHost> host) {
  Devices& d = devices();
  const std::lock_guard lock(d.mutex);
  d.host = std::move(host);
}

void set_selected_input_device(std::optional<std::string> name) {
  Devices& d = devices();
  const std::lock_guard lock(d.mutex);
  d.input = chosen(std::move(name), "Микрофон по умолчанию");
}

void set_selected_output_device(std::optional<std::string> name) {
  Devices& d = devices();
  const std::lock_guard lock(d.mutex);
  d.output = chosen(std::move(name), "Динамики по умолчанию");
}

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

}  // namespace veska::platform::voice
