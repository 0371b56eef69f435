#pragma once

// Every log record of a test, with its level, for tests that read back what
// the code under test logged.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/base/log.hpp"

namespace veska::windows_backend {

// Every log record of the test, with its level.
class Records {
 public:
  Records() {
    m_previous_level = log::min_level();
    log::set_min_level(log::Level::Debug);
    m_previous = log::set_sink([this](const log::Record& record) {
      std::lock_guard lock(m_mutex);
      m_records.push_back({record.level, std::string(record.text)});
    });
  }
  ~Records() {
    log::set_sink(std::move(m_previous));
    log::set_min_level(m_previous_level);
  }
  std::vector<std::string> at(log::Level level) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [l, text] : m_records) {
      if (l == level) out.push_back(text);
    }
    return out;
  }
  std::vector<std::string> starting_with(std::string_view prefix) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [l, text] : m_records) {
      if (text.starts_with(prefix)) out.push_back(text);
    }
    return out;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<log::Level, std::string>> m_records;
  log::Sink m_previous;
  log::Level m_previous_level;
};

}  // namespace veska::windows_backend
