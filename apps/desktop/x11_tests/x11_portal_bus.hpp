#pragma once

// Window tests whose file or folder choice asks the desktop portal: a fake
// one on a private session bus.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "veska/linux_backend/testing/fake_portal.hpp"

namespace veska::desktop::chat_preview::x11_testing {

/// The portal's choice reaches the window through a private session bus.
/// Its start takes the display's name away (and the desktop bus's): both
/// are put back, the display for the window and both for the window tests
/// after this suite. The notifications' settings are kept in memory: the
/// desktop's settings backend would hold the private bus for the rest of the
/// program, and its end would wait 30 s for it.
class PortalBusOnX11 : public linux_backend::testing::PrivateSessionBusTest {
 protected:
  static void SetUpTestSuite() {
    s_display = kept("DISPLAY");
    s_bus = kept("DBUS_SESSION_BUS_ADDRESS");
    if (kept("GSETTINGS_BACKEND") == std::nullopt) ::setenv("GSETTINGS_BACKEND", "memory", 1);
    PrivateSessionBusTest::SetUpTestSuite();
    restore("DISPLAY", s_display);
  }
  static void TearDownTestSuite() {
    PrivateSessionBusTest::TearDownTestSuite();
    restore("DISPLAY", s_display);
    restore("DBUS_SESSION_BUS_ADDRESS", s_bus);
  }

 private:
  static std::optional<std::string> kept(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  static inline std::optional<std::string> s_display;
  static inline std::optional<std::string> s_bus;
};

/// The portal suites run after suites that start threads: GLib's bus
/// watcher is forked before the first test instead (see
/// `start_private_bus_watcher`).
class BusWatcherFirst : public ::testing::Environment {
 public:
  void SetUp() override { linux_backend::testing::start_private_bus_watcher(); }
};
inline ::testing::Environment* const k_bus_watcher_first = ::testing::AddGlobalTestEnvironment(new BusWatcherFirst);

}  // namespace veska::desktop::chat_preview::x11_testing
