/*
 * Enumerates the GPUs that EGL exposes as DRM devices, identifies each by its PCI slot where it
 * can, and decides which one to open a display on. EGL and sysfs are read in one pass that yields
 * descriptions paired with device handles; planning and the final lookup work on the descriptions
 * alone. Adapters are passed between these steps as indices, so the list must keep its order from
 * planning to lookup. Failed queries shorten or empty the list instead of raising an error.
 */
#include "veska/linux_backend/gpu_adapters.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace veska::linux_backend {

namespace {

#ifndef EGL_RENDERER_EXT
#define EGL_RENDERER_EXT 0x335F
#endif

// Compares whole space-separated words, because a substring search would find EGL_EXT_device_drm
// inside EGL_EXT_device_drm_render_node. A null list, which EGL returns when a query fails, counts
// as having no extensions.
bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view all(list);
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find(' ', at);
    if (end == std::string_view::npos) end = all.size();
    if (all.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

// Lower-cases the digits so that one slot has one spelling: "0000:0A:00.0" becomes
// "pci-0000_0a_00_0". The length is tested first, which keeps the fixed indexes in range.
std::optional<std::string> pci_identity(std::string_view address) {
  // dddd:bb:dd.f, hexadecimal digits.
  if (address.size() != 12 || address[4] != ':' || address[7] != ':' || address[10] != '.') return std::nullopt;
  std::string out = "pci-";
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (i == 4 || i == 7 || i == 10) {
      out += '_';
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      out += c;
    } else if (c >= 'A' && c <= 'F') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

EglAdapters find_egl_adapters() {
  EglAdapters found;
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client, "EGL_EXT_device_enumeration")) return found;
  // Set before the remaining early returns, so it is reported even when the list stays empty.
  found.explicit_device_for_windows = has_extension(client, "EGL_EXT_explicit_device");
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return found;
  EGLint count = 0;
  if (!query_devices(0, nullptr, &count) || count <= 0) return found;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (!query_devices(count, devices.data(), &count)) return found;
  // The second call may write fewer devices than the first one counted; the unused tail is cut
  // off.
  devices.resize(static_cast<std::size_t>(count));
  for (EGLDeviceEXT device : devices) {
    const char* extensions = query_string(device, EGL_EXTENSIONS);
    if (!has_extension(extensions, "EGL_EXT_device_drm")) continue;
    const char* node = query_string(device, EGL_DRM_DEVICE_FILE_EXT);
    if (!node || !*node) continue;
    quirn::GpuAdapterInfo info;
    // The node's PCI slot, through sysfs: /sys/class/drm/card0/device → …/0000:01:00.0.
    std::error_code ec;
    // The error_code overload keeps an unresolvable link from throwing.
    const std::filesystem::path slot = std::filesystem::canonical(
        std::filesystem::path("/sys/class/drm") / std::filesystem::path(node).filename() / "device", ec);
    if (!ec) info.identity = pci_identity(slot.filename().string());
    // A device off the PCI bus has no slot address and is identified by its node path instead.
    if (!info.identity) info.identity = node;
    const char* renderer =
        has_extension(extensions, "EGL_EXT_device_query_name") ? query_string(device, EGL_RENDERER_EXT) : nullptr;
    info.name = renderer && *renderer ? renderer : node;
    found.adapters.push_back({std::move(info), device});
  }
  return found;
}

std::vector<quirn::GpuAdapterInfo> list_gpu_adapters() {
  std::vector<quirn::GpuAdapterInfo> adapters;
  for (GpuAdapterDevice& adapter : find_egl_adapters().adapters) adapters.push_back(std::move(adapter.info));
  return adapters;
}

AdapterPlan plan_adapter(bool user_dri_prime, const quirn::GpuAdapterSelection::Attempt& attempt,
                         std::span<const quirn::GpuAdapterInfo> adapters, bool explicit_device) {
  const std::vector<std::size_t> order = quirn::GpuAdapterSelection::creation_order(adapters, attempt);
  const bool preferred_here =
      attempt.preferred && !order.empty() && adapters[order.front()].identity == attempt.preferred;
  // Without a preference Mesa's own pick stands, as it does for a
  // preference this machine lacks (the selection then drops it).
  if (!preferred_here) return {};
  // Tested first, so this reason is the one reported when explicit devices are missing too.
  if (user_dri_prime) return {std::nullopt, DefaultDisplayReason::UserDriPrime};
  if (!explicit_device) return {std::nullopt, DefaultDisplayReason::NoExplicitDevice};
  return {order.front(), DefaultDisplayReason::None};
}

// The opened index is conclusive; without a usable one, the first adapter whose name equals the
// renderer string wins, even if two identical cards share it. With no match the result carries the
// renderer's name and no identity.
quirn::GpuAdapterInfo active_adapter(std::optional<std::size_t> opened, std::span<const quirn::GpuAdapterInfo> adapters,
                                     std::string_view renderer) {
  if (opened && *opened < adapters.size()) return adapters[*opened];
  for (const quirn::GpuAdapterInfo& adapter : adapters) {
    if (adapter.name == renderer) return adapter;
  }
  return {std::string(renderer), std::nullopt};
}

}  // namespace veska::linux_backend
