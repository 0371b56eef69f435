/*
 * Holds the account form's rules apart from its views: where "back" leads, which typed values are
 * accepted, how the example accounts are kept, and how long resend waits and local codes last.
 * Input checks return a verdict or a message to show, and the time functions are given the current
 * time instead of reading a clock. Directory owns the accounts and names them by index, and its
 * duplicate check uses the same lookup, blind to ASCII case, that finds an account from typed
 * text.
 */
#include "veska/desktop/chat_preview/account_preview/model.hpp"

#include <openssl/crypto.h>

#include <array>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/account_preview/local_accounts.hpp"

namespace veska::desktop::chat_preview::account_preview::model {

namespace {

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_continuation_byte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool has_white_space(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (base::white_space_at(text, i) != 0) return true;
  }
  return false;
}

}  // namespace

// ---- Step codes -----------------------------------------------------------------

std::string_view step_title(Step step) noexcept {
  // Titles are looked up by the step's numeric value, so a change to the order of Step must be
  // made here too. An index past the ninth title throws inside a noexcept function, which ends the
  // program.
  static constexpr std::array<std::string_view, 9> k_titles = {
      "Вход",           "Создать аккаунт",  "Подтвердите почту",           "Создайте профиль",        "Код из письма",
      "Подтвердите вход", "Двухфакторная аутентификация", "Восстановление доступа", "Проверьте почту",
  };
  return k_titles.at(static_cast<std::size_t>(step));
}

BackTarget back_target(Step step, BackendKind backend, bool ticket_from_entry) noexcept {
  const bool local = backend == BackendKind::LocalExample;
  const auto to = [](Step target) { return BackTarget{BackTarget::Kind::Step, target}; };
  constexpr BackTarget sign_in_screen{BackTarget::Kind::SignInScreen, Step::SignIn};
  switch (step) {
    case Step::SignIn:
      return {};
    case Step::Register:
      return local ? to(Step::SignIn) : sign_in_screen;
    case Step::RegistrationCode:
      return to(Step::Register);
    case Step::Profile:
      // Locally, the profile step goes back to the code step. In the cloud it goes back to
      // Register, except with a ticket from entry: open_account_form can open Profile directly,
      // with no Register step before it.
      return !local && ticket_from_entry ? sign_in_screen : to(local ? Step::RegistrationCode : Step::Register);
    case Step::SignInCode:
      return to(Step::SignIn);
    case Step::Password:
    case Step::SecondFactor:
      return to(Step::SignInCode);
    case Step::Recover:
      return local ? to(Step::SignIn) : sign_in_screen;
    case Step::RecoveryCode:
      return to(local ? Step::SignIn : Step::Recover);
  }
  return {};
}

// ---- Input rules ------------------------------------------------------------------

bool is_valid_email(std::string_view text) noexcept {
  const std::string_view trimmed = base::trim_white_space(text);
  const std::size_t at = trimmed.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = trimmed.substr(at + 1);
  if (domain.empty() || domain.find('@') != std::string_view::npos) return false;
  if (has_white_space(trimmed)) return false;
  const std::size_t dot = domain.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == domain.size()) return false;
  return trimmed.size() <= 320;
}

// A leading "+" decides at once, whatever follows. Otherwise only digits, hyphens and white space
// may appear: "8 900-12" passes and "8(900)" fails at the bracket.
bool looks_like_phone(std::string_view text) noexcept {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return false;
  if (trimmed.front() == '+') return true;
  for (std::size_t i = 0; i < trimmed.size();) {
    if (is_ascii_digit(trimmed[i]) || trimmed[i] == '-') {
      ++i;
      continue;
    }
    const std::size_t width = base::white_space_at(trimmed, i);
    if (width == 0) return false;
    i += width;
  }
  return true;
}

bool is_six_digits(std::string_view text) noexcept {
  if (text.size() != 6) return false;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// The lengths are in bytes, which equal characters for the allowed set. Three Cyrillic letters
// take six bytes, so they pass the length test and get the message about characters.
std::optional<UserText> user_name_error(std::string_view trimmed) noexcept {
  if (trimmed.size() < 5) return UserText("Имя пользователя должно содержать не меньше 5 символов");
  if (trimmed.size() > 32) return UserText("Имя пользователя не должно превышать 32 символа");
  for (const char c : trimmed) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_';
    if (!allowed) return UserText("Только латинские буквы, цифры и подчёркивание");
  }
  return std::nullopt;
}

// An empty password gets an error too, so a caller that lets the field stay blank must not ask
// about it then.
std::optional<UserText> profile_password_error(std::string_view password, BackendKind backend) noexcept {
  const std::size_t units = utf16_units(password);
  if (units < 8) return UserText("Если задаёте пароль, минимум 8 символов");
  if (units > 256) return UserText("Пароль слишком длинный");
  // The two limits differ: 200 Latin letters are 200 units, within 256, but the cloud refuses them
  // as more than 128 characters.
  if (backend == BackendKind::Cloud && scalar_values(password) > 128) return UserText("Пароль слишком длинный");
  return std::nullopt;
}

// Counts characters, not UTF-16 units: four emoji of four bytes each are 8 units and meet the
// minimum for a profile, but are only 4 characters here.
std::optional<UserText> recovery_password_error(std::string_view password) noexcept {
  const std::size_t characters = scalar_values(password);
  if (characters < 8 || characters > 128) return UserText("Пароль должен содержать от 8 до 128 символов");
  return std::nullopt;
}

std::size_t utf16_units(std::string_view text) noexcept {
  std::size_t units = 0;
  for (const char c : text) {
    // A character is counted at its lead byte, which relies on valid UTF-8. A Latin letter, a
    // Cyrillic letter and a four-byte emoji give 1 + 1 + 2 = 4 units, while scalar_values gives 3.
    if (is_continuation_byte(c)) continue;
    // A four-byte sequence is a character outside the Basic Multilingual
    // Plane: a surrogate pair in UTF-16.
    units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::size_t scalar_values(std::string_view text) noexcept {
  std::size_t count = 0;
  for (const char c : text) {
    if (!is_continuation_byte(c)) ++count;
  }
  return count;
}

// Only A to Z are folded; other bytes, such as those of Cyrillic letters, must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// ---- Local example accounts -------------------------------------------------------

std::optional<std::size_t> find_known_account(std::span<const LocalAccount> accounts, std::string_view text) noexcept {
  const std::string_view trimmed = base::trim_white_space(text);
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (equals_ignoring_ascii_case(trimmed, accounts[i].user_name) ||
        equals_ignoring_ascii_case(trimmed, accounts[i].email)) {
      return i;
    }
  }
  return std::nullopt;
}

// The example account gets index 0, which attach_local_accounts relies on when it starts a new
// directory.
Directory Directory::with_example_account() {
  Directory directory;
  LocalAccount example;
  example.email = std::string(k_example_email);
  example.user_name = std::string(k_example_user_name);
  example.with_sample_data = true;
  directory.m_accounts.push_back(std::move(example));
  return directory;
}

const LocalAccount& Directory::account(std::size_t index) const {
  VESKA_VERIFY(index < m_accounts.size());
  return m_accounts[index];
}

AccountSnapshot Directory::account_at(std::size_t index) const {
  const LocalAccount& entry = account(index);
  // The index goes along so that a session can find its entry again; the password hash, backup
  // codes and TOTP settings are left out.
  return {entry.email, entry.user_name, entry.first_name, entry.last_name, entry.with_sample_data, index};
}

// Both values are checked against the user names and the emails of existing accounts, since a
// lookup matches either. New entries go at the end, so earlier indexes keep their meaning.
std::expected<std::size_t, UserText> Directory::add_account(LocalAccount account) {
  if (find_known_account(m_accounts, account.email)) {
    return std::unexpected(UserText("Этот email уже используется в макете"));
  }
  if (find_known_account(m_accounts, account.user_name)) {
    return std::unexpected(UserText("Это имя пользователя уже занято в макете"));
  }
  m_accounts.push_back(std::move(account));
  return m_accounts.size() - 1;
}

bool Directory::check_second_factor(std::size_t index, std::string_view code, Proof proof,
                                    runtime::Clock::SystemTime now) {
  VESKA_VERIFY(index < m_accounts.size());
  LocalAccount& entry = m_accounts[index];
  if (proof == Proof::BackupCode) {
    for (auto it = entry.backup_codes.begin(); it != entry.backup_codes.end(); ++it) {
      const std::string_view stored = it->view();
      if (stored.size() == code.size() && CRYPTO_memcmp(stored.data(), code.data(), code.size()) == 0) {
        // A backup code works once: erasing it wipes its bytes.
        entry.backup_codes.erase(it);
        // The erase has made the loop's iterator invalid, so the loop must not go on.
        return true;
      }
    }
    return false;
  }
  if (!entry.totp) return false;
  return check_totp(*entry.totp, code, now);
}

// Replaces all three settings together, so a field left empty in the new settings clears the
// stored one.
void Directory::store_security(std::size_t index, SecuritySettings settings) {
  VESKA_VERIFY(index < m_accounts.size());
  LocalAccount& entry = m_accounts[index];
  entry.backup_codes = std::move(settings.backup_codes);
  entry.password_hash = std::move(settings.password_hash);
  entry.totp = std::move(settings.totp);
}

// ---- Resend waits -------------------------------------------------------------------

std::int64_t local_resend_seconds(std::optional<runtime::Clock::SteadyTime> code_issued_at,
                                  runtime::Clock::SteadyTime now) noexcept {
  if (!code_issued_at) return 0;
  if (now < *code_issued_at) return k_local_resend_wait.count();
  // Cutting the elapsed time to whole seconds rounds the wait up: after 1.9 seconds, only 1 is
  // taken off.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *code_issued_at);
  return elapsed <= k_local_resend_wait ? (k_local_resend_wait - elapsed).count() : 0;
}

std::int64_t seconds_until(std::optional<runtime::Clock::SteadyTime> deadline, runtime::Clock::SteadyTime now) noexcept {
  if (!deadline || *deadline <= now) return 0;
  const auto left = *deadline - now;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
  // Rounds up, so 2.1 seconds left gives 3, and 0 comes only once the deadline is reached.
  return whole.count() + (left > whole ? 1 : 0);
}

bool local_code_expired(runtime::Clock::SteadyTime issued_at, runtime::Clock::SteadyTime now) noexcept {
  // The code expires at the exact end of its lifetime; a time before its issue does not count as
  // expired.
  return now >= issued_at && now - issued_at >= k_local_code_lifetime;
}

std::int64_t code_resend_seconds(BackendKind backend, const CloudMailState* cloud, std::string_view email,
                                 runtime::Clock::SteadyTime now) noexcept {
  if (backend == BackendKind::LocalExample || cloud == nullptr) return 0;
  const std::string_view trimmed = base::trim_white_space(email);
  // The wait belongs to the address last requested, so another address has none. Nor does one
  // whose challenge is already pending, as the next test shows.
  if (!equals_ignoring_ascii_case(trimmed, cloud->requested_email)) return 0;
  if (cloud->has_challenge && equals_ignoring_ascii_case(trimmed, cloud->pending_email)) return 0;
  return seconds_until(cloud->resend_deadline, now);
}

}  // namespace veska::desktop::chat_preview::account_preview::model
