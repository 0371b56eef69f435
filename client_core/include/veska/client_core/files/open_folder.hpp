#pragma once

/// A folder held open while many of its entries are looked at: each entry is
/// reached by its name relative to the open folder, so a walk over thousands
/// of entries resolves the folder's path once, not once per entry, and never
/// builds a path per entry. Where the system has no such lookups (Windows),
/// the same operations go through the folder's path.

#include <expected>
#include <filesystem>
#include <memory>
#include <system_error>

#include "veska/client_core/files/file_metadata.hpp"
#include "veska/client_core/files/temp_file.hpp"

namespace veska::client_core::files {

class OpenFolder {
 public:
  /// Opens an existing folder (a final link is followed, as for any path).
  [[nodiscard]] static std::expected<OpenFolder, std::error_code> open(const std::filesystem::path& folder);

  OpenFolder(OpenFolder&&) noexcept;
  OpenFolder& operator=(OpenFolder&&) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  /// The entries' names, read once from the start on a listing of its own:
  /// "." and ".." are left out; a read failure ends the listing.
  class Names {
   public:
    Names(Names&&) noexcept;
    Names& operator=(Names&&) noexcept;
    Names(const Names&) = delete;
    Names& operator=(const Names&) = delete;
    ~Names();
    /// The next name (valid until the next call); none at the end.
    [[nodiscard]] const char* next();

   private:
    friend class OpenFolder;
    struct State;
    explicit Names(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
  };
  [[nodiscard]] Names names() const;

  /// The metadata of the entry `name` (a final link is not followed).
  [[nodiscard]] std::expected<FileMetadata, std::error_code> metadata(const char* name) const;

  /// Opens the regular file `name` for reading: never through a final link,
  /// never waiting on a FIFO or a device (anything but a regular file fails
  /// with `invalid_argument`).
  [[nodiscard]] std::expected<OpenFile, std::error_code> open_regular_file(const char* name) const;
  /// The same, with the metadata of the file it opened (read from the open
  /// file, so it is that file's, whatever the name leads to afterwards).
  struct OpenedFile {
    OpenFile file;
    FileMetadata metadata;
  };
  [[nodiscard]] std::expected<OpenedFile, std::error_code> open_regular_file_with_metadata(const char* name) const;

  /// Removes the entry `name` when it is not a folder.
  [[nodiscard]] std::error_code remove_file(const char* name) const;

 private:
  struct State;
  explicit OpenFolder(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace veska::client_core::files
