#pragma once

// Test support: a fresh folder under the system's temporary folder (made by
// the test kit's make_temp_folder), removed with everything in it when the
// test ends.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "veska/testing/temp_folder.hpp"

namespace veska::launcher::testing {

class TempFolder {
 public:
  TempFolder() : m_path(::veska::testing::make_temp_folder("veska-test-")) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

/// A path as UTF-8 text (what the fake program prints).
inline std::string utf8_text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace veska::launcher::testing
