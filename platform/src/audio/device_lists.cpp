// The device lists of the audio settings and the lookup of a chosen name.
// Devices are known by the name the host reports (its description); the
// system default stands for "no name".

#include <algorithm>
#include <cctype>

#include "veska/base/text.hpp"
#include "veska/platform/audio/audio_devices.hpp"

namespace veska::platform::audio {
namespace {

using voice::DeviceDirection;

/// A host with more endpoints than this lists only the first ones: nobody
/// picks from ten thousand, and the settings page must stay quick.
constexpr std::size_t k_listed_devices = 512;
constexpr std::size_t k_name_bytes = 1024;

std::vector<std::string> list_devices(AudioHost& host, DeviceDirection direction, std::string_view label) {
  std::vector<std::string> names{std::string(label)};
  const auto devices = host.list_devices(direction);
  if (!devices) return names;
  for (const voice::AudioDeviceEntry& entry : *devices) {
    if (names.size() > k_listed_devices) break;
    std::optional<std::string> name = audio_device_name(entry);
    if (!name) continue;
    if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(std::move(*name));
  }
  return names;
}

std::optional<AudioDevice> find_device(AudioHost& host, DeviceDirection direction, const std::optional<std::string>& name) {
  if (name) {
    if (const auto devices = host.list_devices(direction)) {
      for (const voice::AudioDeviceEntry& entry : *devices) {
        const std::optional<std::string> shown = audio_device_name(entry);
        if (shown && *shown == *name) return host.named_device(direction, entry.name);
      }
    }
  }
  return host.default_device(direction);
}

}  // namespace

std::optional<std::string> audio_device_name(const voice::AudioDeviceEntry& entry) {
  if (entry.description.size() > k_name_bytes) return std::nullopt;
  std::string cleaned = entry.description;
  // Control characters would break the settings rows; they become spaces,
  // the same for the list and the lookup, so a chosen name still matches.
  for (char& c : cleaned) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  const std::string_view trimmed = base::trim_white_space(cleaned);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> list_input_devices(AudioHost& host) {
  return list_devices(host, DeviceDirection::Input, voice::k_default_input_label);
}

std::vector<std::string> list_output_devices(AudioHost& host) {
  return list_devices(host, DeviceDirection::Output, voice::k_default_output_label);
}

std::optional<AudioDevice> find_input_device(AudioHost& host, const std::optional<std::string>& name) {
  return find_device(host, DeviceDirection::Input, name);
}

std::optional<AudioDevice> find_output_device(AudioHost& host, const std::optional<std::string>& name) {
  return find_device(host, DeviceDirection::Output, name);
}

std::optional<AudioDevice> open_selected_output_device(AudioHost& host) {
  const std::optional<std::string> chosen = voice::selected_output_device();  // copied under the lock
  return find_output_device(host, chosen);
}

bool is_hands_free_device(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const std::string_view marker : {"hands-free", "handsfree", "ag audio", "bthhfenum"}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace veska::platform::audio
