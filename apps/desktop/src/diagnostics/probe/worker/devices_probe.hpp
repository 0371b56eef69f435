#pragma once

// The device check: how many capture and playback endpoints the audio host
// lists and the default devices' rates, without opening a stream.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "veska/desktop/diagnostics/probe/probe_worker.hpp"
#include "veska/platform/voice/audio_host.hpp"

namespace veska::desktop::diagnostics::probe {

struct DeviceInventory {
  std::uint64_t input_devices = 0;
  std::uint64_t output_devices = 0;
  std::optional<std::uint32_t> default_input_rate;
  std::optional<std::uint32_t> default_output_rate;
};

/// The inventory, or the audio layer's text when a list cannot be read.
[[nodiscard]] std::expected<DeviceInventory, std::string> probe_audio_devices(platform::voice::AudioHost& host);

/// The device check's outcome: its summary and "devices" record, or its failure.
[[nodiscard]] ProbeOutcome devices_outcome(platform::voice::AudioHost& host);

}  // namespace veska::desktop::diagnostics::probe
