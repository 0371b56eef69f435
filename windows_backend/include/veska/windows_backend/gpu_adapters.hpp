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

}  // namespace veska::windows_backend
