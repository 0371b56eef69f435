#pragma once

/// Installing a release: the installer is downloaded into a fresh private
/// folder, checked against the signed length and Ed25519 signature, run
/// silently from the very file that was checked, and confirmed through the
/// launcher's `current` file. Nothing survives a run: the folder goes on
/// every path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/updates/installed_layout.hpp"
#include "veska/desktop/updates/release.hpp"
#include "veska/launcher/installer_file.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::runtime {
class Runtime;
}

namespace veska::desktop::updates {

inline constexpr std::string_view k_installer_file_name = "VeskaSetup.exe";

/// A folder this process made for one installer; removed with its content
/// when the owner drops it (removal errors are ignored).
class InstallerFolder {
 public:
  /// A new folder `root`/.tmpXXXXXX (six random letters or digits), readable
  /// only by this user. `root` empty: the system's temporary folder.
  [[nodiscard]] static std::expected<InstallerFolder, std::error_code> create(const std::filesystem::path& root);

  InstallerFolder(InstallerFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
  InstallerFolder& operator=(InstallerFolder&& other) noexcept;
  InstallerFolder(const InstallerFolder&) = delete;
  InstallerFolder& operator=(const InstallerFolder&) = delete;
  ~InstallerFolder();

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

 private:
  explicit InstallerFolder(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
};

/// Opens the installer for reading (never through a link; on Windows with
/// read-only sharing), checks its size against `length` and the Ed25519
/// signature over all of its bytes, and hands it back still open. A size or
/// signature mismatch is `Signature`; every other failure `Installation`.
[[nodiscard]] std::expected<launcher::InstallerFile, UpdateError> verify_installer(const std::filesystem::path& path,
                                                                                  std::uint64_t length,
                                                                                  std::string_view public_key,
                                                                                  const Signature& signature);

/// What the installer job owns.
struct InstallerJob {
  std::filesystem::path installer;
  std::string version;
  Signature signature{};
  std::uint64_t length = 0;
  InstalledLayout layout;
  InstallerFolder folder;
  std::string public_key_text;
};

/// The blocking job: key, check, run with "/S" in the folder and
/// wait (0 and 17 succeed), then confirm that `current` reaches the release.
[[nodiscard]] UpdateOutcome verify_and_run_installer(InstallerJob job);

/// The progress of an installer download shown by the start-up window.
struct UpdateProgressValue {
  enum class Phase : std::uint8_t { Downloading = 0, Finished = 1 };
  Phase phase = Phase::Downloading;
  /// 0 to 100, meaningful while downloading; with `Finished` whatever the
  /// caller passed (the window does not show it).
  std::uint8_t percent = 0;
  friend bool operator==(const UpdateProgressValue&, const UpdateProgressValue&) = default;
};

/// The download's end of the shared progress value. Copies publish into the
/// same value; the comparison with what is stored happens under its lock, so
/// the window wakes only when what it shows changes.
class UpdateProgress {
 public:
  explicit UpdateProgress(runtime::Watch<UpdateProgressValue>::Sender sender);
  /// Stores and wakes the watchers when the phase changes, or while
  /// downloading when the percent does; otherwise nothing.
  void publish(UpdateProgressValue::Phase phase, std::uint8_t percent);

 private:
  runtime::Watch<UpdateProgressValue>::Sender m_sender;
};

/// Downloads, checks and runs the release's installer on `runtime` (its
/// blocking pool does the file work and the job). Installed at once, with
/// no download, when `current` already names a newer version than this one.
runtime::Async<UpdateOutcome> download_and_install(runtime::Runtime* runtime, UpdateSettings settings,
                                                   UpdateRelease release, InstalledLayout layout,
                                                   std::optional<UpdateProgress> progress);

}  // namespace veska::desktop::updates
