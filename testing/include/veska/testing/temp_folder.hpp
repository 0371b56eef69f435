#pragma once

// A fresh folder for one test's files. The name is drawn by mkdtemp, so two
// copies of a test program running at once (parallel test runs, several
// engineers on one machine) never share a folder or remove each other's.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace veska::testing {

/// Makes "<temporary folder>/<prefix>XXXXXX" (mode 0700) and returns it;
/// std::system_error when it cannot be made (a full disk, say), so the test
/// fails with the reason instead of crashing. The caller removes it.
inline std::filesystem::path make_temp_folder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder like " + pattern);
  }
  return pattern;
}

}  // namespace veska::testing
