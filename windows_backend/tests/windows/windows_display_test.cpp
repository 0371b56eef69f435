// The displays on the real system under the rig (Xvfb gives Wine one
// monitor) against EnumDisplayMonitors, and the uuid of a device name.

#include "veska/windows_backend/windows_display.hpp"

#include <windows.h>

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace veska::windows_backend {
namespace {

// The buffer is hashed whole: the name takes 12 of the 32 units, and the 20 zero units behind it
// count as well. Hashing the text alone would give another uuid, so displays would no longer match
// uuids kept from the whole buffer.
TEST(WindowsDisplay, TheUuidIsTheNameBasedOneOfTheWholeDeviceNameBuffer) {
  std::array<char16_t, 32> name{};
  const std::u16string_view device = u"\\\\.\\DISPLAY1";
  std::copy(device.begin(), device.end(), name.begin());
  // uuid5(DNS, the 32 units high byte first), computed apart from this code.
  const std::array<std::uint8_t, 16> expected{0x78, 0x69, 0x20, 0x35, 0x3a, 0x04, 0x52, 0xf3,
                                              0xa2, 0xbf, 0x11, 0x33, 0x15, 0x5a, 0xe8, 0x28};
  EXPECT_EQ(display_uuid(name), expected);
  // Index 11 is the digit: four units of prefix, seven of "DISPLAY", then "1".
  name[11] = u'2';
  EXPECT_NE(display_uuid(name), expected) << "another device, another uuid";
}

TEST(WindowsDisplay, TheListIsEveryMonitorTheSystemEnumeratesWithStableUuids) {
  std::vector<HMONITOR> monitors;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        // The LPARAM carries the vector's address, since a captureless lambda is needed for the
        // callback. Returning TRUE goes on to the next monitor; FALSE would end the enumeration
        // there.
        reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  ASSERT_FALSE(monitors.empty());
  const std::vector<WindowsDisplay> displays = all_displays();
  ASSERT_EQ(displays.size(), monitors.size());
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const WindowsDisplay& display = displays[i];
    EXPECT_EQ(display.handle, monitors[i]);
    EXPECT_EQ(display.display_id, reinterpret_cast<std::uintptr_t>(monitors[i]));
    MONITORINFO info{};
    // GetMonitorInfoW reads cbSize to learn which structure it was given and fails when it is not
    // set.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(monitors[i], &info));
    EXPECT_EQ(display.physical_bounds[2], info.rcMonitor.right - info.rcMonitor.left);
    // Bounds are in logical units and the scale factor takes them back to pixels: 1920 pixels at a
    // scale of 1.5 are 1280 units. The visible bounds are held against the work area in the same
    // way.
    EXPECT_FLOAT_EQ(display.bounds.size.width * display.scale_factor,
                    static_cast<float>(info.rcMonitor.right - info.rcMonitor.left));
    EXPECT_FLOAT_EQ(display.visible_bounds.size.height * display.scale_factor,
                    static_cast<float>(info.rcWork.bottom - info.rcWork.top));
  }
  // A second listing must give the same uuids, position by position.
  const std::vector<WindowsDisplay> again = all_displays();
  ASSERT_EQ(again.size(), displays.size());
  for (std::size_t i = 0; i < displays.size(); ++i) EXPECT_EQ(again[i].uuid, displays[i].uuid);

  const auto primary = primary_monitor_display();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->handle, MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  const quirn::PlatformDisplay platform = primary->to_platform();
  EXPECT_EQ(platform.id, primary->display_id);
  EXPECT_EQ(platform.uuid, primary->uuid);
  if (platform.refresh_interval) {
    EXPECT_GT(platform.refresh_interval->count(), 0);
  }
}

}  // namespace
}  // namespace veska::windows_backend
