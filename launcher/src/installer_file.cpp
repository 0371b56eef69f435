#include <utility>

#include "veska/launcher/installer_file.hpp"

// The ownership rules of the mapping and the open file, the same on every
// platform; releasing them (reset, close) is each platform's own.

namespace veska::launcher {

FileMapping::FileMapping(FileMapping&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_view(std::exchange(other.m_view, nullptr)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    reset();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_view = std::exchange(other.m_view, nullptr);
  }
  return *this;
}

FileMapping::~FileMapping() { reset(); }

InstallerFile::InstallerFile(InstallerFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, -1)) {}

InstallerFile& InstallerFile::operator=(InstallerFile&& other) noexcept {
  if (this != &other) {
    close();
    m_path = std::move(other.m_path);
    m_handle = std::exchange(other.m_handle, -1);
  }
  return *this;
}

InstallerFile::~InstallerFile() { close(); }

}  // namespace veska::launcher
