#pragma once

// A desktop notification list for tests: what was listed and removed, a
// do-not-disturb switch, the program's notification settings in the
// order the reads get them, and the desktop's settings program.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "veska/platform/desktop_integration.hpp"

namespace veska::desktop::chat_preview::testing {

class FakeDesktop final : public platform::DesktopIntegration {
 public:
  struct Listed {
    std::string group;
    std::uint64_t tag = 0;
    std::string title;
    std::string body;
  };

  bool toasts_enabled() override { return enabled.load(); }
  bool show_toast(std::string_view group, std::uint64_t tag, std::string_view title, std::string_view body) override {
    std::lock_guard lock(m_mutex);
    m_listed.push_back({std::string(group), tag, std::string(title), std::string(body)});
    return true;
  }
  void remove_toast_group(std::string_view group) override {
    std::lock_guard lock(m_mutex);
    m_removed.emplace_back(group);
  }
  /// The next of `settings`, allowed once they have run out.
  std::expected<std::uint8_t, platform::NotificationSettingError> notification_setting() override {
    std::lock_guard lock(m_mutex);
    ++m_setting_reads;
    if (settings.empty()) return 0;
    const auto next = settings.front();
    settings.pop_front();
    return next;
  }
  bool open_notification_settings() override {
    ++settings_opened;
    return settings_program.load();
  }
  [[nodiscard]] int setting_reads() const {
    std::lock_guard lock(m_mutex);
    return m_setting_reads;
  }

  [[nodiscard]] std::vector<Listed> listed() const {
    std::lock_guard lock(m_mutex);
    return m_listed;
  }
  [[nodiscard]] std::vector<std::string> removed() const {
    std::lock_guard lock(m_mutex);
    return m_removed;
  }

  std::atomic<bool> enabled{true};
  /// Whether the desktop has a program for its notification settings, and how often it was asked to open them.
  std::atomic<bool> settings_program{true};
  std::atomic<int> settings_opened{0};
  /// Set before the reads start.
  std::deque<std::expected<std::uint8_t, platform::NotificationSettingError>> settings;

 private:
  mutable std::mutex m_mutex;
  std::vector<Listed> m_listed;
  std::vector<std::string> m_removed;
  int m_setting_reads = 0;
};

}  // namespace veska::desktop::chat_preview::testing
