#include "veska/platform/audio/extension_filter.hpp"

#include <algorithm>
#include <system_error>

namespace veska::platform::audio {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

DirectoryListings::DirectoryListings(std::vector<std::filesystem::path> folders) : m_folders(std::move(folders)) {}

std::optional<std::filesystem::directory_entry> DirectoryListings::next() {
  std::error_code error;
  while (m_seen < k_limit) {
    if (m_entries == std::filesystem::directory_iterator()) {
      if (m_next_folder >= m_folders.size()) return std::nullopt;
      m_entries = std::filesystem::directory_iterator(m_folders[m_next_folder++],
                                                      std::filesystem::directory_options::skip_permission_denied, error);
      if (error) m_entries = std::filesystem::directory_iterator();
      continue;
    }
    std::filesystem::directory_entry entry = *m_entries;
    ++m_seen;
    m_entries.increment(error);
    // A listing that fails midway ends there; the next folder follows.
    if (error) m_entries = std::filesystem::directory_iterator();
    return entry;
  }
  return std::nullopt;
}

bool has_extension(std::string_view name, std::string_view extension) {
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view own = name.substr(dot + 1);
  return own.size() == extension.size() &&
         std::ranges::equal(own, extension, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::optional<std::filesystem::directory_entry> find_entry_with_extension(DirectoryListings& listings,
                                                                          std::string_view extension) {
  while (auto entry = listings.next()) {
    // A name that cannot be converted counts as unreadable.
    std::string name;
    try {
      name = entry->path().filename().string();
    } catch (const std::exception&) {
      continue;
    }
    if (has_extension(name, extension)) return entry;
  }
  return std::nullopt;
}

}  // namespace veska::platform::audio
