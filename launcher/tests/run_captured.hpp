#pragma once

// Test support: runs a program with its standard output going into a pipe and
// waits until every process holding that pipe (the program and whatever it
// started) has closed it, so a test sees the whole output of a chain of
// processes without sleeping. On Windows, a process Wine starts for the
// program may keep a copy for the whole session: there the capture also ends
// once the program has ended and ten seconds pass without output.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "veska/launcher/process.hpp"

namespace veska::launcher::testing {

struct Captured {
  int exit_code = -1;
  std::string output;  // with "\r\n" turned into "\n"
};

/// Which of the program's streams go into the capture: its standard output,
/// or that and its standard error through the same pipe, in the order written.
enum class CapturedStreams : bool { Output, OutputAndErrors };

[[nodiscard]] std::expected<Captured, std::error_code> run_captured(const std::filesystem::path& program,
                                                                    std::span<const NativeString> arguments,
                                                                    const std::filesystem::path& folder,
                                                                    CapturedStreams streams = CapturedStreams::Output);

/// Sets an environment variable of this process (inherited by what it starts).
void set_environment(const char* name, const std::string& value);

}  // namespace veska::launcher::testing
