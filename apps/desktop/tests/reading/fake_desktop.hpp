#pragma once

// A desktop notification list for tests: what was listed and removed, and a
// do-not-disturb switch.

#include <atomic>
#include <cstdint>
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

  [[nodiscard]] std::vector<Listed> listed() const {
    std::lock_guard lock(m_mutex);
    return m_listed;
  }
  [[nodiscard]] std::vector<std::string> removed() const {
    std::lock_guard lock(m_mutex);
    return m_removed;
  }

  std::atomic<bool> enabled{true};

 private:
  mutable std::mutex m_mutex;
  std::vector<Listed> m_listed;
  std::vector<std::string> m_removed;
};

}  // namespace veska::desktop::chat_preview::testing
