/*
 * Keeps the installer open through one handle while its size is read, its bytes are mapped and the
 * program is run to its end. Size and mapping work on that handle, whereas the run uses the stored
 * path and depends on the handle still being held. A mapping owns its view and mapping object
 * separately, so it stays usable after the InstallerFile is closed.
 */
#include <windows.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "veska/launcher/installer_file.hpp"
#include "windows/last_error.hpp"
#include "windows/windowless_start.hpp"

namespace veska::launcher {
namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

void FileMapping::reset() noexcept {
  // The two are tested separately because a failed map leaves a mapping object without a view.
  if (m_data != nullptr) ::UnmapViewOfFile(m_data);
  if (m_view != nullptr) ::CloseHandle(static_cast<HANDLE>(m_view));
  m_data = nullptr;
  m_size = 0;
  m_view = nullptr;
}

std::expected<InstallerFile, std::error_code> InstallerFile::open(const std::filesystem::path& path) {
  // Read access with read-only sharing: while this handle is held nobody can
  // write, rename or delete the file, and a writer still holding it makes
  // this open fail.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  InstallerFile file;
  file.m_path = path;
  file.m_handle = reinterpret_cast<std::intptr_t>(handle);
  return file;
}

void InstallerFile::close() noexcept {
  // INVALID_HANDLE_VALUE is also -1, so this one test covers an object that was never opened or
  // was moved from.
  if (m_handle != -1) ::CloseHandle(handle_of(m_handle));
  m_handle = -1;
}

std::expected<std::uint64_t, std::error_code> InstallerFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(m_handle), &size)) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<FileMapping, std::error_code> InstallerFile::map(std::uint64_t size) const {
  FileMapping mapping;
  // Windows refuses to create a mapping of an empty file, so zero bytes give an empty mapping and
  // no error.
  if (size == 0) return mapping;
  // The second test matters where size_t has 32 bits: 5 GiB passes the first but would be cut
  // short by the cast below.
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      size > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // Zero for both maximum sizes means the file's current size, so a larger request fails in
  // MapViewOfFile.
  HANDLE view = ::CreateFileMappingW(handle_of(m_handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (view == nullptr) return std::unexpected(last_error());
  // Stored before the view is made, so the destructor closes the object if the next step fails.
  mapping.m_view = view;
  const void* data = ::MapViewOfFile(view, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  if (data == nullptr) return std::unexpected(last_error());
  mapping.m_data = static_cast<const std::byte*>(data);
  mapping.m_size = static_cast<std::size_t>(size);
  return mapping;
}

std::expected<int, std::error_code> InstallerFile::run(const std::filesystem::path& folder,
                                                       const NativeString&,
                                                       std::span<const NativeString> arguments) const {
  // The file is started by its path while this handle keeps it unchanged:
  // its read-only sharing refuses every writer until the installer has ended.
  std::wstring line = windows_command_line(m_path.native(), arguments);
  STARTUPINFOW startup = windowless_startup();
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
  // is on so that the standard handles in startup work in the child.
  if (!::CreateProcessW(m_path.c_str(), line.data(), nullptr, nullptr, TRUE, k_windowless_flags, nullptr,
                        folder.c_str(), &startup, &info)) {
    return std::unexpected(last_error());
  }
  ::CloseHandle(info.hThread);
  // A placeholder that each branch below replaces; the shared exit lets the process handle be
  // closed once, after any error has been read.
  std::expected<int, std::error_code> result = std::unexpected(std::error_code());
  if (::WaitForSingleObject(info.hProcess, INFINITE) != WAIT_OBJECT_0) {
    result = std::unexpected(last_error());
  } else {
    DWORD code = 0;
    if (::GetExitCodeProcess(info.hProcess, &code)) {
      // Codes above the int range wrap to negative: 0xC0000005 becomes -1073741819.
      result = static_cast<int>(code);
    } else {
      result = std::unexpected(last_error());
    }
  }
  ::CloseHandle(info.hProcess);
  return result;
}

}  // namespace veska::launcher
