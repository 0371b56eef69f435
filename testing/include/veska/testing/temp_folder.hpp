#pragma once

// A fresh folder for one test's files, header-only so that the test programs
// of the Windows build use it too. Its name ends in two random numbers and it
// is made only when no such folder exists, so two copies of a test program
// running at once (parallel test runs, several engineers on one machine)
// never share a folder or remove each other's.

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace veska::testing {

/// Makes "<temporary folder>/<prefix><random>" and returns it;
/// std::system_error when it cannot be made (a full disk, say), so the test
/// fails with the reason instead of crashing. The caller removes it.
inline std::filesystem::path make_temp_folder(std::string_view prefix) {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path candidate = base / (std::string(prefix) + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) return candidate;
    if (error) throw std::system_error(error, "cannot make a temporary folder like " + candidate.string());
  }
}

}  // namespace veska::testing
