/*
 * Walks several folders as one sequence of entries and finds the first entry whose path has a
 * given extension. The walk keeps its place between calls, so searching the same listings again
 * continues after the last match.
 */
#include "veska/platform/audio/extension_filter.hpp"

#include <system_error>

#include "veska/platform/activity/program_identity.hpp"

namespace veska::platform::audio {

DirectoryListings::DirectoryListings(std::vector<std::filesystem::path> folders) : m_folders(std::move(folders)) {}

std::optional<std::filesystem::directory_entry> DirectoryListings::next() {
  std::error_code error;
  // m_seen counts entries over all folders, so the limit bounds the whole walk, not each folder.
  while (m_seen < k_limit) {
    if (m_entries == std::filesystem::directory_iterator()) {
      if (m_next_folder >= m_folders.size()) return std::nullopt;
      m_entries = std::filesystem::directory_iterator(m_folders[m_next_folder++],
                                                      std::filesystem::directory_options::skip_permission_denied, error);
      // The default iterator is the end marker, so a folder that cannot be opened is passed over.
      if (error) m_entries = std::filesystem::directory_iterator();
      continue;
    }
    // Copied before the increment, which moves the iterator off this entry.
    std::filesystem::directory_entry entry = *m_entries;
    ++m_seen;
    m_entries.increment(error);
    // A listing that fails midway ends there; the next folder follows.
    if (error) m_entries = std::filesystem::directory_iterator();
    return entry;
  }
  return std::nullopt;
}

std::optional<std::filesystem::directory_entry> find_entry_with_extension(DirectoryListings& listings,
                                                                          std::string_view extension) {
  while (auto entry = listings.next()) {
    if (activity::has_extension(entry->path(), extension)) return entry;
  }
  return std::nullopt;
}

}  // namespace veska::platform::audio
