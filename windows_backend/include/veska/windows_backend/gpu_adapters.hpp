#pragma once

/// The graphics adapters Direct3D 11 can render on, as the graphics settings
/// page lists them.

#include <string>
#include <vector>

#include "veska/quirn/gpu_adapter.hpp"

namespace veska::windows_backend {

/// The hardware adapters in the system's order; empty (with the cause
/// logged) when DXGI cannot list them.
[[nodiscard]] std::vector<quirn::GpuAdapterInfo> system_gpu_adapters();

/// A text that changes when an adapter is added or removed: every adapter's
/// locally unique id and description.
[[nodiscard]] std::string system_adapter_mark();

/// What the start-up report says of the adapter the windows render with.
struct AdapterDriverInfo {
  bool is_software_emulated = false;
  /// The adapter's description.
  std::string device_name;
  /// The vendor ("NVIDIA Corporation", "Unknown Vendor (ID: 0x1AF4)", …).
  std::string driver_name;
  /// The driver's version, or "Unknown Driver" when it cannot be read.
  std::string driver_info;
};

}  // namespace veska::windows_backend
