#pragma once

// Files opened through their wide path on Windows, handed to the C library
// as descriptors, so one descriptor type serves both systems.

#if defined(_WIN32)

#include <windows.h>

#include <expected>
#include <filesystem>
#include <system_error>

namespace veska::client_core::files::detail {

/// The error of a failed Win32 call: the common ones as the portable
/// conditions the callers test (a missing file, a refused access, a taken
/// name), any other as the system's code.
std::error_code windows_error(DWORD error);

/// Opens `path` with `CreateFileW`, sharing reads, writes and deletion as a
/// POSIX file is shared (so the name may be renamed over or removed while
/// the file is open), never inherited by a child process, and hands the
/// handle to the C library as a binary descriptor opened with `open_flags`.
std::expected<int, std::error_code> open_descriptor(const std::filesystem::path& path, DWORD access,
                                                    DWORD disposition, DWORD flags, int open_flags);

}  // namespace veska::client_core::files::detail

#endif
