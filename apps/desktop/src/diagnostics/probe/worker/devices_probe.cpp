/*
 * Asks the audio host for its device lists and default rates, then formats the answers as a
 * summary and a record. A list that cannot be read ends the check with that error, while a missing
 * default rate is an ordinary result, carried as an empty optional up to the formatting.
 */
#include "diagnostics/probe/worker/devices_probe.hpp"

#include <utility>

#include "diagnostics/probe/worker/record.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

using platform::voice::DeviceDirection;

// No default device, one of the wrong direction and an unreadable configuration all collapse into
// an empty optional, so the caller cannot tell them apart.
std::optional<std::uint32_t> default_rate(platform::voice::AudioHost& host, DeviceDirection direction) {
  const auto device = host.default_device(direction);
  // A default of the other data flow gives no rate.
  if (!device || !(direction == DeviceDirection::Input ? device->input : device->output)) return std::nullopt;
  const auto config = host.default_config(*device, direction);
  if (!config) return std::nullopt;
  return config->rate;
}

// The summary shows a word for a missing rate, while the record needs the JSON literal null; a
// rate of 48000 reads the same in both.
std::string rate_text(const std::optional<std::uint32_t>& rate) { return rate ? std::to_string(*rate) : "нет"; }
std::string rate_json(const std::optional<std::uint32_t>& rate) { return rate ? std::to_string(*rate) : "null"; }

}  // namespace

std::expected<DeviceInventory, std::string> probe_audio_devices(platform::voice::AudioHost& host) {
  DeviceInventory inventory;
  // Each count from its own pass over the host's lists.
  const auto inputs = host.list_devices(DeviceDirection::Input);
  // Returns before the outputs are queried; a half-filled inventory is never handed out.
  if (!inputs) return std::unexpected(inputs.error().text());
  inventory.input_devices = inputs->size();
  const auto outputs = host.list_devices(DeviceDirection::Output);
  if (!outputs) return std::unexpected(outputs.error().text());
  inventory.output_devices = outputs->size();
  inventory.default_input_rate = default_rate(host, DeviceDirection::Input);
  inventory.default_output_rate = default_rate(host, DeviceDirection::Output);
  return inventory;
}

ProbeOutcome devices_outcome(platform::voice::AudioHost& host) {
  auto inventory = probe_audio_devices(host);
  if (!inventory) return ProbeFailed{std::move(inventory.error())};
  ProbeFinished finished;
  // With 2 inputs, 3 outputs, an input rate of 48000 and no output rate this reads "Входов: 2,
  // выходов: 3. Частота по умолчанию: 48000 / нет Гц".
  finished.summary = "Входов: " + std::to_string(inventory->input_devices) +
                     ", выходов: " + std::to_string(inventory->output_devices) +
                     ". Частота по умолчанию: " + rate_text(inventory->default_input_rate) + " / " +
                     rate_text(inventory->default_output_rate) + " Гц";
  finished.record = probe_record("devices", {record_member("input_devices", std::to_string(inventory->input_devices)),
                                             record_member("output_devices", std::to_string(inventory->output_devices)),
                                             record_member("default_input_rate", rate_json(inventory->default_input_rate)),
                                             record_member("default_output_rate", rate_json(inventory->default_output_rate))});
  return finished;
}

}  // namespace veska::desktop::diagnostics::probe
