#pragma once

/// The Linux stand-in for the per-user data protection: a random 256-bit key
/// per user, kept in the Secret Service (the credential store, URL
/// "Veska/private-data/v1", the key in Base64), and AES-256-GCM with it.
///
/// Output: "VPD1" ‖ 12-byte random nonce ‖ ciphertext ‖ 16-byte tag, the
/// header authenticated as associated data (32 bytes over the input). There
/// is never a plaintext or built-in-key fallback: without the keyring nothing
/// is protected or read.
///
/// Codes: keyring unreachable, locked or refusing → 0x80090016; failed
/// authentication, short, foreign or unreadable-without-a-key bytes →
/// 0x80090005; a cipher or random-number failure → 0x80090020.

#include <filesystem>
#include <memory>

#include "veska/client_core/session/credential_store.hpp"
#include "veska/platform/private_data.hpp"

namespace veska::platform {

inline constexpr std::int32_t k_private_data_keyring_error = static_cast<std::int32_t>(0x80090016U);
inline constexpr std::int32_t k_private_data_bad_data = static_cast<std::int32_t>(0x80090005U);
inline constexpr std::int32_t k_private_data_crypto_error = static_cast<std::int32_t>(0x80090020U);

/// The credential-store URL of the key.
inline constexpr const char* k_private_data_key_url = "Veska/private-data/v1";

class KeyringProtection final : public PrivateDataProtection {
 public:
  /// The Secret Service on a one-worker runtime of its own; the key-creation
  /// lock "private-data.lock" in the local settings folder
  /// (`local_app_data_dir`, created 0700 when the key is first made).
  KeyringProtection();
  /// The same with the lock in `lock_folder`.
  explicit KeyringProtection(std::filesystem::path lock_folder);
  /// The key kept in `store` instead (benchmarks hand in an in-memory store).
  KeyringProtection(std::shared_ptr<client_core::session::CredentialStore> store, std::filesystem::path lock_folder);
  ~KeyringProtection() override;
  KeyringProtection(const KeyringProtection&) = delete;
  KeyringProtection& operator=(const KeyringProtection&) = delete;

  [[nodiscard]] PrivateDataResult protect(std::span<const std::uint8_t> data) override;
  [[nodiscard]] PrivateDataResult unprotect(std::span<const std::uint8_t> data) override;
  [[nodiscard]] PrivateDataOutcome protect_into(std::span<const std::uint8_t> data,
                                                std::vector<std::uint8_t>& out) override;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace veska::platform
