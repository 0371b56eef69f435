#pragma once

/// The graphics adapters of this machine as the settings page lists them:
/// the EGL devices that have a DRM node (software renderers have none).
/// An adapter's identity is its PCI slot in Mesa's DRI_PRIME form
/// ("pci-0000_01_00_0"), which stays the same across runs and is what the
/// saved choice names (its EGL device is what opens it); its name is the
/// renderer's own when the driver tells it.
///
/// The chosen adapter is opened as its own EGL device: the process
/// environment is never written (other threads and the drivers read it at
/// any time, and glibc's setenv may move it under them).

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/gpu_adapter.hpp"

namespace veska::linux_backend {

[[nodiscard]] std::vector<quirn::GpuAdapterInfo> list_gpu_adapters();

/// The DRI_PRIME identity of a PCI address ("0000:01:00.0" →
/// "pci-0000_01_00_0"); none for anything else.
[[nodiscard]] std::optional<std::string> pci_identity(std::string_view address);

/// An adapter with the EGL device (`EGLDeviceEXT`) that opens it.
struct GpuAdapterDevice {
  quirn::GpuAdapterInfo info;
  void* egl_device = nullptr;
};

/// What EGL offers for placing the renderer: the adapters, and whether a
/// display for X11 windows can be opened on one of them
/// (EGL_EXT_explicit_device among the client extensions).
struct EglAdapters {
  std::vector<GpuAdapterDevice> adapters;
  bool explicit_device_for_windows = false;
};
[[nodiscard]] EglAdapters find_egl_adapters();
using EglAdapterFinder = std::function<EglAdapters()>;

/// Why a device creation uses EGL's default display although a preferred
/// adapter is listed.
enum class DefaultDisplayReason : unsigned char {
  /// Nothing to say: no preference, or it is not on this machine.
  None,
  /// DRI_PRIME was set before the program started: the user's choice wins.
  UserDriPrime,
  /// This EGL cannot put an X11 window display on a chosen device.
  NoExplicitDevice,
};

/// Where one device creation opens its display.
struct AdapterPlan {
  /// The listed adapter (an index) whose EGL device the display is opened
  /// on; none: EGL's default display, where Mesa picks (DRI_PRIME first).
  std::optional<std::size_t> adapter;
  DefaultDisplayReason reason = DefaultDisplayReason::None;
  friend bool operator==(const AdapterPlan&, const AdapterPlan&) = default;
};
[[nodiscard]] AdapterPlan plan_adapter(bool user_dri_prime, const quirn::GpuAdapterSelection::Attempt& attempt,
                                       std::span<const quirn::GpuAdapterInfo> adapters, bool explicit_device);

/// The adapter a device came up on: the planned one when its display was
/// opened on it, else the listed adapter the renderer's name matches, else
/// an unlisted one of that name (a software renderer).
[[nodiscard]] quirn::GpuAdapterInfo active_adapter(std::optional<std::size_t> opened,
                                                   std::span<const quirn::GpuAdapterInfo> adapters,
                                                   std::string_view renderer);

}  // namespace veska::linux_backend
