#pragma once

// A GSettings schema folder compiled from one schema file for a test, and
// the schema text of one id with its keys.

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_captured.hpp"

namespace veska::platform::testing_support {

namespace fs = std::filesystem;

// A schema folder compiled from one schema file; removed with the test.
class SchemaFolder {
 public:
  explicit SchemaFolder(const std::string& schema_xml)
      : m_path(fs::temp_directory_path() / ("veska-schemas-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(s_next++))) {
    fs::create_directories(m_path);
    std::ofstream(m_path / "test.gschema.xml") << schema_xml;
    const std::array<launcher::NativeString, 1> arguments{m_path.string()};
    const auto run = launcher::testing::run_captured("/usr/bin/glib-compile-schemas", arguments, m_path);
    m_compiled = run.has_value() && run->exit_code == 0;
  }
  ~SchemaFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  SchemaFolder(const SchemaFolder&) = delete;
  SchemaFolder& operator=(const SchemaFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return m_path; }
  [[nodiscard]] bool compiled() const { return m_compiled; }

 private:
  static inline int s_next = 0;
  fs::path m_path;
  bool m_compiled = false;
};

inline std::string schema(const std::string& id, const std::string& keys) {
  return R"(<schemalist><schema id=")" + id + R"(" path="/veska/test/)" + id + R"(/">)" + keys +
         "</schema></schemalist>";
}

}  // namespace veska::platform::testing_support
