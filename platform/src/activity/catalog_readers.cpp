#include "veska/platform/activity/catalog_readers.hpp"

#include <algorithm>
#include <fstream>

#include "veska/base/text.hpp"
#include "veska/platform/activity/program_identity.hpp"
#include "veska/platform/audio/extension_filter.hpp"

namespace veska::platform::activity {

std::optional<std::string> read_text_file_limited(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // One byte past the limit tells a file at the limit from a longer one.
  std::string text(k_text_file_limit + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return std::nullopt;
  const auto got = static_cast<std::size_t>(file.gcount());
  if (got > k_text_file_limit) return std::nullopt;
  text.resize(got);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::vector<std::string> vdf_quoted_strings(std::string_view text) {
  std::vector<std::string> strings;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
      continue;
    }
    if (c != '"') {
      ++i;
      continue;
    }
    std::string value;
    bool closed = false;
    ++i;
    while (i < text.size()) {
      const char d = text[i];
      if (d == '"') {
        closed = true;
        ++i;
        break;
      }
      if (d == '\\' && i + 1 < text.size()) {
        const char next = text[i + 1];
        if (next == '\\' || next == '"') {
          value.push_back(next);
        } else {
          value.push_back(d);
          value.push_back(next);
        }
        i += 2;
        continue;
      }
      value.push_back(d);
      ++i;
    }
    if (closed) strings.push_back(std::move(value));
  }
  return strings;
}

std::vector<std::filesystem::path> files_with_extension(const std::filesystem::path& folder,
                                                        std::string_view extension) {
  std::vector<std::filesystem::path> found;
  audio::DirectoryListings listings({folder});
  while (const auto entry = audio::find_entry_with_extension(listings, extension)) found.push_back(entry->path());
  return found;
}

std::optional<std::uint32_t> parse_app_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::vector<std::string>> relative_path_components(std::string_view text) {
  // Manifests are written on Windows: both separators count on every system.
  if (text.empty() || text.front() == '/' || text.front() == '\\') return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
    if (!part.empty()) components.emplace_back(part);
    start = end + 1;
  }
  if (components.empty()) return std::nullopt;
  return components;
}

}  // namespace veska::platform::activity
