#pragma once

/// The password and code machinery of the local example mode: Argon2 password
/// hashes in the PHC text form, TOTP codes (RFC 6238) and the six-digit mail
/// codes the example shows in its test letter. Nothing here touches the form:
/// the hashing and checking run as background jobs that own their inputs.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/desktop/chat_preview/account_preview/model.hpp"

namespace veska::desktop::chat_preview::account_preview::model {

/// What the form shows when a local password or code cannot be prepared.
inline constexpr UserText k_local_example_failed = "Не удалось подготовить локальный пример. Попробуйте снова.";

/// Fills the bytes from a cryptographic random source; false when it fails.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
/// The operating system's random source (through OpenSSL).
[[nodiscard]] bool system_random(std::span<std::uint8_t> out);

/// Hashes a new local password with Argon2id (version 19, 19456 KiB, 2
/// passes, 1 lane, a fresh 16-byte salt, a 32-byte hash) into its PHC text.
[[nodiscard]] std::expected<std::string, UserText> hash_local_password(std::string_view password,
                                                                       const RandomSource& random = system_random);
/// True when `password` matches the stored PHC text. The algorithm (argon2id,
/// argon2i or argon2d), version (19 when absent, or 16), costs, salt and hash
/// length (10 to 64 bytes) come from the text; anything unreadable is false.
[[nodiscard]] bool verify_local_password(std::string_view password, std::string_view stored) noexcept;

/// The background job of a new password: hashes it and wipes it.
[[nodiscard]] std::expected<std::string, UserText> hash_password_job(SecretText password);
/// The background job of a typed password: checks it, wipes it and drops
/// the hash copy.
[[nodiscard]] bool verify_password_job(SecretText password, std::string stored_hash);

/// The TOTP code of one time step (HOTP of the step counter, RFC 4226).
[[nodiscard]] SecretText totp_code(const TotpSettings& settings, std::uint64_t counter);
/// True when `code` is the code of the current time step at `now` or of one
/// within the skew, compared in constant time. A clock before 1970 is false.
[[nodiscard]] bool check_totp(const TotpSettings& settings, std::string_view code, runtime::Clock::SystemTime now);

/// A six-digit local mail code (leading zeros kept) that differs from
/// `previous`; none when the random source fails.
[[nodiscard]] std::optional<SecretText> draw_local_code(const SecretText* previous,
                                                        const RandomSource& random = system_random);

}  // namespace veska::desktop::chat_preview::account_preview::model
