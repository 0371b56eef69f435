#pragma once

/// A fake desktop notification service (`org.freedesktop.Notifications`) for
/// tests, a private session bus to put it on, and the desktop's
/// do-not-disturb switch as the tests turn it. The fake answers the
/// capabilities it was given and records every `Notify` and
/// `CloseNotification` call; it serves on a thread of its own. No GIO type
/// appears here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace veska::platform::testing {

/// A dbus-daemon of its own for the object's life: the session bus address
/// of the process points at it meanwhile.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

 private:
  void* m_bus = nullptr;
};

/// GNOME's do-not-disturb switch (`org.gnome.desktop.notifications`
/// `show-banners`) from a schema folder of its own, which
/// `desktop_notifications(schema_dir())` reads, on GSettings' memory
/// backend (so no user setting is touched): banners on at first.
class DoNotDisturbSwitch {
 public:
  /// Sets GSETTINGS_BACKEND to "memory" for the process; make it before
  /// anything in the process reads a setting.
  DoNotDisturbSwitch();
  ~DoNotDisturbSwitch();
  DoNotDisturbSwitch(const DoNotDisturbSwitch&) = delete;
  DoNotDisturbSwitch& operator=(const DoNotDisturbSwitch&) = delete;

  /// The schema compiled and the process's settings in memory.
  [[nodiscard]] bool ready() const { return m_ready; }
  [[nodiscard]] const std::filesystem::path& schema_dir() const { return m_folder; }
  /// Turns do-not-disturb on (no banners) or off.
  void set(bool on);

 private:
  std::filesystem::path m_folder;
  bool m_ready = false;
};

class FakeNotifications {
 public:
  /// One `Notify` call as the fake took it.
  struct Listed {
    std::string app;
    std::string summary;
    std::string body;
    int urgency = -1;
    bool suppress_sound = false;
    bool transient = false;
    int timeout = 0;
  };

  /// Owns the service's name on the session bus before it returns (or has
  /// failed to: `ready` tells). A fake that does not answer keeps every
  /// call waiting until it goes.
  explicit FakeNotifications(std::vector<std::string> capabilities, bool answers = true);
  ~FakeNotifications();
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  [[nodiscard]] bool ready() const;
  [[nodiscard]] std::vector<Listed> listed() const;
  [[nodiscard]] std::vector<std::uint32_t> closed() const;

 private:
  struct Service;
  std::unique_ptr<Service> m_service;
};

}  // namespace veska::platform::testing
