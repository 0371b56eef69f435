#pragma once

/// The records every self-update step shares: the error kinds, the release
/// the feed offers, the outcome of an installation, and the update settings
/// (server origin and signing key) fixed when the program is built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "veska/launcher/version.hpp"

namespace veska::desktop::updates {

/// The kind of a self-update failure; the user sees only the kind.
/// `Signature` covers every sign that update data cannot be trusted or used;
/// only `Network` is transient.
enum class UpdateError : std::uint8_t { Network = 0, Signature = 1, Installation = 2 };

/// The one-byte result of an installation: 0 to 2 as UpdateError, or Installed.
enum class UpdateOutcome : std::uint8_t { NetworkError = 0, SignatureError = 1, InstallationError = 2, Installed = 255 };

[[nodiscard]] constexpr UpdateOutcome outcome_of(UpdateError error) noexcept {
  return static_cast<UpdateOutcome>(static_cast<std::uint8_t>(error));
}

using launcher::parse_release_version;
using launcher::ReleaseVersion;

/// The program's own release version text; it also names its version folder.
inline constexpr std::string_view k_builtin_version_text = "0.4.15";
/// The built-in version, parsed by the one rule (stops the program if the
/// text were ever broken).
[[nodiscard]] ReleaseVersion builtin_version();

inline constexpr std::size_t k_signature_size = 64;
inline constexpr std::size_t k_public_key_size = 32;
using Signature = std::array<std::byte, k_signature_size>;

/// The release offered by the feed.
struct UpdateRelease {
  std::string version;        ///< exactly as the feed wrote it (valid release version text)
  std::string installer_url;  ///< origin + "/download/windows/x64/" + version + "/VeskaSetup.exe"
  Signature signature{};      ///< Ed25519 over the whole installer file
  std::uint64_t length = 0;   ///< the installer's size, 1 to 268,435,456

  friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

/// Where updates come from and who signs them. Defaults to the values fixed
/// when the program is built; nothing at run time (no environment variable,
/// argument or file) can change them. Only tests build other settings, to
/// sign with a key pair and serve from a loopback server of their own.
struct UpdateSettings {
  /// The update server's https origin, without a trailing slash.
  std::string origin = default_origin();
  /// The update-signing Ed25519 public key: standard Base64 and a line feed.
  std::string public_key_text = default_public_key_text();
  /// A CA trusted besides the system's roots (tests only).
  std::string extra_root_pem = {};
  /// Where installer folders are made; the system's temporary folder when empty.
  std::filesystem::path temp_root = {};

  [[nodiscard]] static std::string default_origin();
  [[nodiscard]] static std::string default_public_key_text();

  [[nodiscard]] std::string feed_url() const;
  [[nodiscard]] std::string feed_signature_url() const;
  [[nodiscard]] std::string installer_url(std::string_view version) const;
};

}  // namespace veska::desktop::updates
