#pragma once

/// The graphics adapters of this machine as the settings page lists them:
/// the EGL devices that have a DRM node (software renderers have none).
/// An adapter's identity is its PCI slot in Mesa's DRI_PRIME form
/// ("pci-0000_01_00_0"), which stays the same across runs and is what picks
/// it; its name is the renderer's own when the driver tells it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/gpu_adapter.hpp"

namespace veska::linux_backend {

[[nodiscard]] std::vector<quirn::GpuAdapterInfo> list_gpu_adapters();

/// The DRI_PRIME identity of a PCI address ("0000:01:00.0" →
/// "pci-0000_01_00_0"); none for anything else.
[[nodiscard]] std::optional<std::string> pci_identity(std::string_view address);

}  // namespace veska::linux_backend
