#include "veska/windows_backend/windows_display.hpp"

#include <windows.h>

#include <bcrypt.h>
#include <shellscalingapi.h>

#include <chrono>
#include <cstring>

#include "logs.hpp"
#include "veska/quirn/fatal.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {
namespace {

quirn::Bounds logical(const RECT& rect, float scale) {
  return {{static_cast<float>(rect.left) / scale, static_cast<float>(rect.top) / scale},
          {static_cast<float>(rect.right - rect.left) / scale, static_cast<float>(rect.bottom - rect.top) / scale}};
}

std::optional<MONITORINFOEXW> monitor_info(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  static_assert(sizeof(MONITORINFOEXW) == 104);
  if (!GetMonitorInfoW(monitor, &info)) {
    k_display_log.error("GetMonitorInfoW failed: ", describe_last_error());
    return std::nullopt;
  }
  return info;
}

/// SHA-1 through the system's primitives; false when they refuse.
bool sha1(std::span<const std::uint8_t> data, std::array<std::uint8_t, 20>& digest) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool done = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  done = done && BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0) >= 0;
  done = done && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return done;
}

}  // namespace

std::array<std::uint8_t, 16> display_uuid(std::span<const char16_t, 32> device_name) {
  // The DNS namespace of RFC 4122, then the name.
  std::array<std::uint8_t, 16 + 64> input{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                          0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  for (std::size_t i = 0; i < device_name.size(); ++i) {
    input[16 + 2 * i] = static_cast<std::uint8_t>(device_name[i] >> 8);
    input[16 + 2 * i + 1] = static_cast<std::uint8_t>(device_name[i] & 0xFF);
  }
  std::array<std::uint8_t, 20> digest{};
  // SHA-1 is part of every Windows this runs on; without it nothing is sound.
  if (!sha1(input, digest)) quirn::fatal("the system has no SHA-1 for the display uuid");
  std::array<std::uint8_t, 16> uuid{};
  std::memcpy(uuid.data(), digest.data(), uuid.size());
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x50);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::optional<WindowsDisplay> display_of_monitor(void* handle) {
  const auto monitor = static_cast<HMONITOR>(handle);
  const auto info = monitor_info(monitor);
  if (!info) return std::nullopt;
  std::array<char16_t, 32> name{};
  static_assert(sizeof info->szDevice == sizeof name);
  std::memcpy(name.data(), info->szDevice, sizeof name);
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (const HRESULT dpi = GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y); FAILED(dpi)) {
    k_display_log.error("GetDpiForMonitor failed: ", describe_error(dpi));
    return std::nullopt;
  }
  WindowsDisplay display;
  display.handle = monitor;
  display.display_id = reinterpret_cast<std::uintptr_t>(monitor);
  display.scale_factor = static_cast<float>(dpi_x == 0 ? 96 : dpi_x) / 96.0f;
  display.bounds = logical(info->rcMonitor, display.scale_factor);
  display.visible_bounds = logical(info->rcWork, display.scale_factor);
  const RECT& rect = info->rcMonitor;
  display.physical_bounds = {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  display.uuid = display_uuid(name);
  return display;
}

std::optional<WindowsDisplay> primary_monitor_display() {
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (monitor == nullptr) {
    k_display_log.error("can not find the primary monitor: ", describe_last_error());
    return std::nullopt;
  }
  return display_of_monitor(monitor);
}

std::vector<WindowsDisplay> all_displays() {
  std::vector<HMONITOR> monitors;
  monitors.reserve(4);
  auto collect = [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
    reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
    return TRUE;
  };
  if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&monitors))) {
    k_display_log.error("EnumDisplayMonitors failed: ", describe_last_error());
  }
  std::vector<WindowsDisplay> displays;
  for (HMONITOR monitor : monitors) {
    if (auto display = display_of_monitor(monitor)) displays.push_back(*display);
  }
  return displays;
}

std::optional<quirn::Duration> display_refresh_interval(void* handle) {
  const auto info = monitor_info(static_cast<HMONITOR>(handle));
  if (!info) return std::nullopt;
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  static_assert(sizeof(DEVMODEW) == 220);
  mode.dmDriverExtra = 0;
  if (!EnumDisplaySettingsW(info->szDevice, ENUM_CURRENT_SETTINGS, &mode)) return std::nullopt;
  if (mode.dmDisplayFrequency <= 1) return std::nullopt;
  return std::chrono::duration_cast<quirn::Duration>(std::chrono::duration<double>(1.0 / mode.dmDisplayFrequency));
}

namespace {

class SystemMonitors final : public MonitorSource {
 public:
  std::optional<WindowsDisplay> primary() override { return primary_monitor_display(); }
  std::vector<WindowsDisplay> all() override { return all_displays(); }
  void* monitor_of_window(void* window) override {
    return MonitorFromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONULL);
  }
  std::optional<WindowsDisplay> display_of(void* monitor) override { return display_of_monitor(monitor); }
};

}  // namespace

std::shared_ptr<MonitorSource> system_monitor_source() { return std::make_shared<SystemMonitors>(); }

quirn::PlatformDisplay WindowsDisplay::to_platform() const {
  return quirn::PlatformDisplay{
      .id = display_id,
      .uuid = uuid,
      .bounds = bounds,
      .visible_bounds = visible_bounds,
      .scale_factor = scale_factor,
      .refresh_interval = display_refresh_interval(handle),
  };
}

}  // namespace veska::windows_backend
