#pragma once

/// The account form's data that needs no window: the accounts of the local
/// example mode (`Directory`), the input rules the form checks on submit,
/// the form's step codes with the back action's table, and the resend waits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/secret_text.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::desktop::chat_preview::account_preview::model {

using client_core::SecretText;
using client_core::UserText;

// ---- Step codes -----------------------------------------------------------------

/// The account form's steps; the numbers are the step codes the form keeps.
enum class Step : std::uint8_t {
  SignIn = 0,
  Register = 1,
  RegistrationCode = 2,
  Profile = 3,
  SignInCode = 4,
  Password = 5,
  SecondFactor = 6,
  Recover = 7,
  RecoveryCode = 8,
};

/// Which service the form talks to.
enum class BackendKind : std::uint8_t { Cloud, LocalExample };

/// The step title: the page's heading and accessible label.
[[nodiscard]] std::string_view step_title(Step step) noexcept;

/// Where the back action leads from a step.
struct BackTarget {
  enum class Kind : std::uint8_t { Nothing, Step, SignInScreen };
  Kind kind = Kind::Nothing;
  Step step = Step::SignIn;
  friend bool operator==(const BackTarget&, const BackTarget&) = default;
};
/// The back action's table. `ticket_from_entry`: the cloud backend holds a
/// registration ticket handed over by the sign-in entry.
[[nodiscard]] BackTarget back_target(Step step, BackendKind backend, bool ticket_from_entry) noexcept;

// ---- Input rules ------------------------------------------------------------------

/// An e-mail address as the form accepts it (on the trimmed text): one at
/// sign with something before it, a domain with a dot that is neither its
/// first nor its last byte, no white space, at most 320 bytes.
[[nodiscard]] bool is_valid_email(std::string_view text) noexcept;
/// A text that reads as a telephone number (on the trimmed text): it starts
/// with "+", or holds only ASCII digits, white space and "-".
[[nodiscard]] bool looks_like_phone(std::string_view text) noexcept;
/// True for exactly six ASCII digits.
[[nodiscard]] bool is_six_digits(std::string_view text) noexcept;

/// The user-name rule of the profile step, on the trimmed text.
[[nodiscard]] std::optional<UserText> user_name_error(std::string_view trimmed) noexcept;
/// Which service a profile password goes to: the cloud also refuses more
/// than 128 characters.
[[nodiscard]] std::optional<UserText> profile_password_error(std::string_view password, BackendKind backend) noexcept;
/// The new password of a recovery: 8 to 128 characters.
[[nodiscard]] std::optional<UserText> recovery_password_error(std::string_view password) noexcept;

/// Length in UTF-16 code units and in Unicode scalar values of well-formed UTF-8.
[[nodiscard]] std::size_t utf16_units(std::string_view text) noexcept;
[[nodiscard]] std::size_t scalar_values(std::string_view text) noexcept;

// ---- Local example accounts -------------------------------------------------------

/// The hash function of a TOTP generator.
enum class TotpAlgorithm : std::uint8_t { Sha1, Sha256, Sha512 };

/// A TOTP generator's settings (RFC 6238).
struct TotpSettings {
  TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
  std::uint8_t digits = 6;
  std::uint32_t step_seconds = 30;
  /// Time steps accepted on either side of the current one.
  std::uint8_t skew = 1;
  /// The shared secret's bytes.
  SecretText secret;

  [[nodiscard]] TotpSettings clone() const {
    return {algorithm, digits, step_seconds, skew, secret.clone()};
  }
};

/// An account's security settings, as the privacy settings change them.
struct SecuritySettings {
  std::vector<SecretText> backup_codes;
  /// The Argon2 PHC text.
  std::optional<std::string> password_hash;
  std::optional<TotpSettings> totp;
};

/// One account of the local example mode.
struct LocalAccount {
  std::string email;
  std::string user_name;
  std::string first_name;
  std::string last_name;
  /// The session starts with the built-in sample conversations and communities.
  bool with_sample_data = false;
  /// The backup codes not used yet.
  std::vector<SecretText> backup_codes;
  std::optional<std::string> password_hash;
  std::optional<TotpSettings> totp;
};

/// The built-in example account's user name.
inline constexpr std::string_view k_example_user_name = "veska_demo";
/// The built-in example account's e-mail address.
inline constexpr std::string_view k_example_email = "demo@veska.example";

/// What a local session is started from: copies of one account's names and
/// its index in the directory.
struct AccountSnapshot {
  std::string email;
  std::string user_name;
  std::string first_name;
  std::string last_name;
  bool with_sample_data = false;
  std::size_t index = 0;
  friend bool operator==(const AccountSnapshot&, const AccountSnapshot&) = default;
};

/// The index of the first account whose user name or e-mail equals the
/// trimmed text, ASCII letters compared without case (other bytes exactly).
[[nodiscard]] std::optional<std::size_t> find_known_account(std::span<const LocalAccount> accounts,
                                                            std::string_view text) noexcept;

/// The backup-code switch of the second-factor step.
enum class Proof : std::uint8_t { AppCode, BackupCode };

/// The accounts known to the local example mode, in the order they were
/// added; an account is named by its index. Lives on the interface thread.
class Directory {
 public:
  /// A directory holding the built-in example account: `veska_demo`, an
  /// example e-mail address, no names, sample data, no security settings,
  /// so that signing in takes only the mail code.
  [[nodiscard]] static Directory with_example_account();

  [[nodiscard]] std::span<const LocalAccount> accounts() const noexcept { return m_accounts; }
  /// The account at `index` (an index past the end stops the program).
  [[nodiscard]] const LocalAccount& account(std::size_t index) const;
  /// Copies of the account's names and flag, with its index.
  [[nodiscard]] AccountSnapshot account_at(std::size_t index) const;

  /// Appends a registered account unless its e-mail or user name is taken
  /// (either one compared with both of every entry's, ASCII case ignored).
  [[nodiscard]] std::expected<std::size_t, UserText> add_account(LocalAccount account);
  /// Checks a second-factor code: a backup code is used up by the check; an
  /// app code is a TOTP code of the account's settings at `now`, within the
  /// settings' skew.
  [[nodiscard]] bool check_second_factor(std::size_t index, std::string_view code, Proof proof,
                                         runtime::Clock::SystemTime now);
  /// Replaces the account's backup codes, password hash and TOTP settings.
  void store_security(std::size_t index, SecuritySettings settings);

 private:
  std::vector<LocalAccount> m_accounts;
};

// ---- Resend waits -------------------------------------------------------------------

/// A local code may be asked for again this long after it was issued.
inline constexpr std::chrono::seconds k_local_resend_wait{60};
/// A local code is accepted this long after it was issued.
inline constexpr std::chrono::seconds k_local_code_lifetime{600};

/// The whole seconds left of the local resend wait: 60 when the clock went
/// back, 0 without a kept code.
[[nodiscard]] std::int64_t local_resend_seconds(std::optional<runtime::Clock::SteadyTime> code_issued_at,
                                                runtime::Clock::SteadyTime now) noexcept;
/// The whole seconds left until `deadline`, rounded up; 0 without one or
/// once it has passed.
[[nodiscard]] std::int64_t seconds_until(std::optional<runtime::Clock::SteadyTime> deadline,
                                         runtime::Clock::SteadyTime now) noexcept;
/// True when the local code issued at `issued_at` is 600 s old or older. A
/// clock that went back cannot measure the age: the code counts as fresh, as
/// the resend wait counts it.
[[nodiscard]] bool local_code_expired(runtime::Clock::SteadyTime issued_at, runtime::Clock::SteadyTime now) noexcept;

/// What the cloud backend knows of the code requests, for the resend wait
/// of a typed address.
struct CloudMailState {
  std::string_view requested_email;
  std::string_view pending_email;
  bool has_challenge = false;
  std::optional<runtime::Clock::SteadyTime> resend_deadline;
};
/// The seconds before a new code may be asked for `email` on the cloud: the
/// running wait when it is the last requested address (ASCII case and
/// surrounding white space ignored) and not the one whose challenge is held;
/// 0 otherwise, and always 0 on the local example backend.
[[nodiscard]] std::int64_t code_resend_seconds(BackendKind backend, const CloudMailState* cloud, std::string_view email,
                                               runtime::Clock::SteadyTime now) noexcept;

/// ASCII letters compared without case, other bytes exactly.
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace veska::desktop::chat_preview::account_preview::model
