#pragma once

/// A walk over a chain of folder listings that yields the entries with one
/// file extension (the installed-program scan's *.exe files).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace veska::platform::audio {

/// The folders' entries in turn, at most `k_limit` in all; entries and
/// folders that cannot be read are skipped.
class DirectoryListings {
 public:
  static constexpr std::size_t k_limit = 100'000;
  explicit DirectoryListings(std::vector<std::filesystem::path> folders);
  /// The next entry; nothing once every listing is exhausted or the limit is reached.
  [[nodiscard]] std::optional<std::filesystem::directory_entry> next();

 private:
  std::vector<std::filesystem::path> m_folders;
  std::size_t m_next_folder = 0;
  std::filesystem::directory_iterator m_entries;
  std::size_t m_seen = 0;
};

/// The next entry of `listings` whose file name has `extension` (no dot):
/// the installed-program catalog's rule (`activity::has_extension`), the
/// last dot's extension, not a leading one, without ASCII case.
[[nodiscard]] std::optional<std::filesystem::directory_entry> find_entry_with_extension(DirectoryListings& listings,
                                                                                        std::string_view extension);

}  // namespace veska::platform::audio
