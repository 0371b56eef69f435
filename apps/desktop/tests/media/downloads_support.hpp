#pragma once

// A private data folder and downloads folder for the downloads handling's
// tests: LOCALAPPDATA points into a fresh temporary folder (so the storage
// settings, the last save folder and the download index live there), and
// the settings name a downloads folder beside it.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "veska/client_core/files/file_metadata.hpp"
#include "veska/client_core/files/temp_file.hpp"
#include "veska/desktop/chat_preview/media/downloads/download_index.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::desktop::chat_preview::media::downloads {

class DownloadsSandbox {
 public:
  DownloadsSandbox() {
    m_root = veska::testing::make_temp_folder("veska-downloads-");
    if (const char* old = std::getenv("LOCALAPPDATA")) m_old = old;
    ::setenv("LOCALAPPDATA", (m_root / "data").c_str(), 1);
    std::filesystem::create_directories(data());
    std::filesystem::create_directories(downloads());
    write_settings("");
  }
  ~DownloadsSandbox() {
    if (m_old) {
      ::setenv("LOCALAPPDATA", m_old->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  DownloadsSandbox(const DownloadsSandbox&) = delete;
  DownloadsSandbox& operator=(const DownloadsSandbox&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
  [[nodiscard]] std::filesystem::path data() const { return m_root / "data" / "Veska"; }
  [[nodiscard]] std::filesystem::path downloads() const { return m_root / "downloads"; }
  [[nodiscard]] std::filesystem::path index() const { return data() / "download-index-v1"; }

  /// The settings file with the downloads folder and `extra` members (",\"k\":v").
  void write_settings(const std::string& extra) const {
    std::ofstream(data() / "storage-settings-v1.json")
        << "{\"downloads_dir\":\"" << downloads().string() << "\"" << extra << "}";
  }

  /// A complete temporary file holding `content` in `folder`.
  [[nodiscard]] static client_core::files::TempFile temporary_with(const std::filesystem::path& folder,
                                                                   const std::string& content) {
    auto temporary = client_core::files::TempFile::create(folder);
    client_core::files::OpenFile file = temporary->take_file();
    (void)file.write_all(content.data(), content.size());
    (void)file.close();
    return std::move(*temporary);
  }

  /// The names in `folder` that start with ".tmp".
  [[nodiscard]] static std::size_t temporary_files(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(".tmp")) ++count;
    }
    return count;
  }

 private:
  std::filesystem::path m_root;
  std::optional<std::string> m_old;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A file of `size` bytes that takes no disk space, last written at `modified` (seconds since 1970).
inline void sparse_file(const std::filesystem::path& path, std::uint64_t size, std::int64_t modified) {
  { std::ofstream(path, std::ios::binary); }
  std::filesystem::resize_file(path, size);
  const struct timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

/// Writes the download index's record of `path` as the file is now (after its times were set by hand).
inline void record_download(const std::filesystem::path& index, const std::filesystem::path& path) {
  const auto metadata = client_core::files::metadata_of_path(path);
  ASSERT_TRUE(metadata.has_value());
  auto file = open_regular_file(path);
  ASSERT_TRUE(file.has_value());
  DownloadRecord record{metadata->stamp, *file_sha256(file->descriptor())};
  std::filesystem::create_directories(index);
  write_file(index_record_path(index, std::filesystem::canonical(path)), record.to_json());
}

}  // namespace veska::desktop::chat_preview::media::downloads
