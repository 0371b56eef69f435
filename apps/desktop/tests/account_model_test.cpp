// The account form's rules that need no window: input checks, the back
// action's table, the resend waits and the local example directory.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "veska/desktop/chat_preview/account_preview/local_accounts.hpp"
#include "veska/desktop/chat_preview/account_preview/model.hpp"

namespace veska::desktop::chat_preview::account_preview::model {
namespace {

using namespace std::chrono_literals;
using Steady = runtime::Clock::SteadyTime;

// Feeds the rule functions tables of inputs and expected results, with the present time passed in
// as an argument, so the outcomes do not depend on a running clock. Validators answer with an
// optional message, which text_of turns into an optional view, so a row can hold either the exact
// text or nullopt for accepted input. The directory tests work differently: they run a sequence
// against one Directory, and later checks rely on what earlier ones stored or used up, so their
// order matters.
std::optional<std::string_view> text_of(std::optional<UserText> text) {
  if (!text) return std::nullopt;
  return text->view();
}

TEST(AccountRules, ValidEmail) {
  // 314 letters plus the six characters of "@b.com" make exactly 320, the longest address
  // accepted. The row that puts one more "a" in front has 321 and must fail.
  const std::string longest = std::string(320 - 6, 'a') + "@b.com";
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"user@mail.example", true},
      {"  user@mail.example\t", true},
      {"a@b.c", true},
      {longest, true},
      {"a" + longest, false},
      {"@mail.example", false},
      {"user@", false},
      {"user@mailexample", false},
      {"user@.mail", false},
      {"user@mail.", false},
      {"user@mail@x.example", false},
      {"us er@mail.example", false},
      {"user@mail\u00A0x.example", false},
      {"user@mail\u3000x.example", false},
      {"", false},
  };
  // Spaces and a tab around the address are tolerated, but a blank inside it is refused, including
  // the non-ASCII U+00A0 and U+3000. The domain needs a dot that is neither its first nor its last
  // character.
  for (const auto& c : cases) EXPECT_EQ(is_valid_email(c.text), c.valid) << c.text;
}

TEST(AccountRules, LooksLikePhone) {
  const struct {
    std::string_view text;
    bool phone;
  } cases[] = {
      {"+7 900", true},    {"+abc", true},        {"8-900-123 45 67", true}, {"  12345  ", true},
      {"12\u00A034", true}, {"", false},           {"   ", false},            {"12a", false},
      {"veska_demo", false}, {"a@b.c", false},
  };
  // A leading plus is enough on its own, so "+abc" counts as a phone. Without it the text needs
  // digits, and a letter rules it out: "12a" fails while "8-900-123 45 67" passes. Blank text is
  // not a phone.
  for (const auto& c : cases) EXPECT_EQ(looks_like_phone(c.text), c.phone) << c.text;
}

TEST(AccountRules, UserName) {
  const struct {
    std::string_view name;
    std::optional<std::string_view> error;
  } cases[] = {
      {"abcd", "Имя пользователя должно содержать не меньше 5 символов"},
      {"abcde", std::nullopt},
      {"Veska_Demo_09", std::nullopt},
      {"abcdefghijklmnopqrstuvwxyz012345", std::nullopt},
      {"abcdefghijklmnopqrstuvwxyz0123456", "Имя пользователя не должно превышать 32 символа"},
      {"юзер", "Только латинские буквы, цифры и подчёркивание"},
      {"user-name", "Только латинские буквы, цифры и подчёркивание"},
  };
  // The bounds are 5 and 32 inclusive: the alphabet plus six digits is 32 and passes, plus seven
  // is 33 and fails. The Cyrillic name has just four letters, yet the expected message is the one
  // about the alphabet, not the one about length.
  for (const auto& c : cases) EXPECT_EQ(text_of(user_name_error(c.name)), c.error) << c.name;
}

// Appends whole pieces because std::string's fill constructor repeats a single char, and a
// Cyrillic letter takes two bytes in UTF-8. Zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(AccountRules, Passwords) {
  // Four code points outside the basic plane: 8 UTF-16 units and 16 UTF-8 bytes. The row expects
  // them to meet the minimum of 8, so a change to counting code points would see 4 and break it.
  const std::string astral4 = "\U0001F600\U0001F600\U0001F600\U0001F600";
  const struct {
    std::string text;
    // The upper limit depends on the backend: 256 for the local example and 128 for the cloud. The
    // 128-character text therefore appears with both, and 129 is refused for the cloud.
    BackendKind backend;
    std::optional<std::string_view> error;
  } profile[] = {
      {"1234567", BackendKind::LocalExample, "Если задаёте пароль, минимум 8 символов"},
      {"12345678", BackendKind::LocalExample, std::nullopt},
      {astral4, BackendKind::LocalExample, std::nullopt},
      {std::string(256, 'x'), BackendKind::LocalExample, std::nullopt},
      {std::string(257, 'x'), BackendKind::LocalExample, "Пароль слишком длинный"},
      {std::string(128, 'x'), BackendKind::Cloud, std::nullopt},
      {std::string(129, 'x'), BackendKind::Cloud, "Пароль слишком длинный"},
      {std::string(128, 'x'), BackendKind::LocalExample, std::nullopt},
  };
  for (const auto& c : profile) {
    EXPECT_EQ(text_of(profile_password_error(c.text, c.backend)), c.error) << c.text.size();
  }
  const struct {
    std::string text;
    bool accepted;
  } recovery[] = {{"1234567", false}, {"12345678", true}, {repeated("я", 128), true}, {std::string(129, 'x'), false}};
  // Recovery takes no backend and stops at 128. The 128 Cyrillic letters fill 256 bytes and still
  // pass, so the limit is not counted in bytes. Just the presence of an error is compared here,
  // not its wording.
  for (const auto& c : recovery) EXPECT_EQ(!recovery_password_error(c.text), c.accepted) << c.text.size();
}

// A leading zero is part of the code, so codes have to stay text: as a number, "012345" would
// shrink to five digits. The refusals cover five digits, a letter in sixth place and seven digits.
TEST(AccountRules, SixDigits) {
  EXPECT_TRUE(is_six_digits("012345"));
  EXPECT_FALSE(is_six_digits("01234"));
  EXPECT_FALSE(is_six_digits("01234a"));
  EXPECT_FALSE(is_six_digits("0123456"));
}

TEST(AccountSteps, BackTargets) {
  using K = BackTarget::Kind;
  const BackTarget nothing{};
  const BackTarget screen{K::SignInScreen, Step::SignIn};
  const auto to = [](Step s) { return BackTarget{K::Step, s}; };
  const struct {
    Step step;
    BackTarget local;
    BackTarget cloud;
    // Expected result when the last argument of back_target is true. It differs from the plain
    // cloud column for Profile alone, where back leaves for the sign-in screen instead of
    // returning to Register.
    BackTarget cloud_entry_ticket;
  } cases[] = {
      {Step::SignIn, nothing, nothing, nothing},
      {Step::Register, to(Step::SignIn), screen, screen},
      {Step::RegistrationCode, to(Step::Register), to(Step::Register), to(Step::Register)},
      {Step::Profile, to(Step::RegistrationCode), to(Step::Register), screen},
      {Step::SignInCode, to(Step::SignIn), to(Step::SignIn), to(Step::SignIn)},
      {Step::Password, to(Step::SignInCode), to(Step::SignInCode), to(Step::SignInCode)},
      {Step::SecondFactor, to(Step::SignInCode), to(Step::SignInCode), to(Step::SignInCode)},
      {Step::Recover, to(Step::SignIn), screen, screen},
      {Step::RecoveryCode, to(Step::SignIn), to(Step::Recover), to(Step::Recover)},
  };
  for (const auto& c : cases) {
    // The number identifies the failing row in the output, counted by the enum's own values.
    const int step = static_cast<int>(c.step);
    EXPECT_EQ(back_target(c.step, BackendKind::LocalExample, false), c.local) << step;
    EXPECT_EQ(back_target(c.step, BackendKind::Cloud, false), c.cloud) << step;
    EXPECT_EQ(back_target(c.step, BackendKind::Cloud, true), c.cloud_entry_ticket) << step;
  }
}

TEST(AccountWaits, LocalResendAndExpiry) {
  const Steady issued{100s};
  const struct {
    std::optional<Steady> issued_at;
    Steady now;
    std::int64_t seconds;
  } cases[] = {
      {std::nullopt, issued, 0},     {issued, issued, 60},
      {issued, issued + 59900ms, 1}, {issued, issued + 60s, 0},
      {issued, issued + 61s, 0},     {issued, issued - 1s, 60},
  };
  // The wait is 60 seconds, rounded up: after 59.9 s the remaining 0.1 s still shows as 1, and at
  // 60 s it is 0. It is clamped at both ends, so a time one second before the issue gives 60, not
  // 61.
  for (const auto& c : cases) {
    EXPECT_EQ(local_resend_seconds(c.issued_at, c.now), c.seconds) << c.now.time_since_epoch().count();
  }
  EXPECT_FALSE(local_code_expired(issued, issued + 599s));
  // One millisecond short of ten minutes the code still holds; at exactly 600 s it has expired, so
  // the limit itself belongs to the expired side.
  EXPECT_FALSE(local_code_expired(issued, issued + 599999ms));
  EXPECT_TRUE(local_code_expired(issued, issued + 600s));
}

TEST(AccountWaits, CloudDeadlines) {
  const Steady now{1000s};
  const struct {
    std::optional<Steady> deadline;
    std::int64_t seconds;
  } cases[] = {{std::nullopt, 0}, {now + 1200ms, 2}, {now + 2s, 2}, {now, 0}, {now - 1s, 0}};
  // Rounds up like the local wait: 1.2 s left shows as 2. A deadline that is absent, reached or
  // past gives 0, not a negative number.
  for (const auto& c : cases) EXPECT_EQ(seconds_until(c.deadline, now), c.seconds);

  const CloudMailState waiting{"a@b.example", "", false, now + 30s};
  // Has the same address and deadline as the state above, but the expected wait is 0, so a future
  // deadline alone does not hold the user back.
  const CloudMailState with_challenge{"a@b.example", "a@b.example", true, now + 30s};
  const struct {
    BackendKind backend;
    const CloudMailState* cloud;
    std::string_view email;
    std::int64_t seconds;
  } typed[] = {
      {BackendKind::Cloud, &waiting, "a@b.example", 30},
      {BackendKind::Cloud, &waiting, "  A@B.Example ", 30},
      {BackendKind::Cloud, &waiting, "c@b.example", 0},
      {BackendKind::Cloud, &with_challenge, "a@b.example", 0},
      {BackendKind::Cloud, nullptr, "a@b.example", 0},
      {BackendKind::LocalExample, &waiting, "a@b.example", 0},
  };
  // The wait belongs to the address it was started for. Case and outer spaces are ignored in that
  // comparison, another address gives 0, and so do a null cloud state and the local backend.
  for (const auto& c : typed) EXPECT_EQ(code_resend_seconds(c.backend, c.cloud, c.email, now), c.seconds) << c.email;
}

LocalAccount account(std::string email, std::string user_name) {
  LocalAccount entry;
  entry.email = std::move(email);
  entry.user_name = std::move(user_name);
  return entry;
}

TEST(LocalDirectory, FindKnownAccount) {
  std::vector<LocalAccount> accounts;
  // This user name equals the next entry's email on purpose. Looking up that text must give index
  // 0, so the earlier account wins even though a later one matches by email.
  accounts.push_back(account("first@mail.example", "shared@mail.example"));
  accounts.push_back(account("shared@mail.example", "second_user"));
  accounts.push_back(account("ivan@mail.example", "иван_user"));
  const struct {
    std::string_view text;
    std::optional<std::size_t> index;
  } cases[] = {
      {"  SECOND_USER ", 1},     {"First@Mail.Example", 0}, {"shared@mail.example", 0},
      {"иван_user", 2},          {"ИВАН_user", std::nullopt}, {"", std::nullopt},
      {"unknown", std::nullopt},
  };
  // Case is folded for Latin letters but not for Cyrillic ones: "SECOND_USER" finds its account,
  // while the capitalised Cyrillic spelling finds nothing. Empty text matches no account.
  for (const auto& c : cases) EXPECT_EQ(find_known_account(accounts, c.text), c.index) << c.text;
}

TEST(LocalDirectory, ExampleAccountAndRegistration) {
  Directory directory = Directory::with_example_account();
  const AccountSnapshot example = directory.account_at(0);
  EXPECT_EQ(example, (AccountSnapshot{std::string(k_example_email), "veska_demo", "", "", true, 0}));
  EXPECT_FALSE(directory.account(0).password_hash);
  EXPECT_FALSE(directory.account(0).totp);

  const struct {
    std::string email;
    std::string user_name;
    std::optional<std::string_view> error;
  } cases[] = {
      {"VESKA_DEMO", "new_user", "Этот email уже используется в макете"},
      {std::string(k_example_email), "new_user", "Этот email уже используется в макете"},
      {"new@mail.example", "Veska_Demo", "Это имя пользователя уже занято в макете"},
      {"new@mail.example", "DEMO@veska.example", "Это имя пользователя уже занято в макете"},
      {"new@mail.example", "new_user", std::nullopt},
      {"new@mail.example", "other_user", "Этот email уже используется в макете"},
  };
  for (const auto& c : cases) {
    const auto added = directory.add_account(account(c.email, c.user_name));
    if (c.error) {
      // Must stop the test here, because error() may be read only when the call failed. The
      // success branch guards its dereference in the same way.
      ASSERT_FALSE(added) << c.email;
      EXPECT_EQ(added.error().view(), *c.error);
    } else {
      ASSERT_TRUE(added) << c.email;
      EXPECT_EQ(*added, 1u);
    }
  }
  // The example account plus the one accepted row: refused registrations leave nothing behind.
  EXPECT_EQ(directory.accounts().size(), 2u);
}

TotpSettings rfc_settings() {
  TotpSettings settings;
  settings.secret = SecretText::copy_of("12345678901234567890");
  return settings;
}

TEST(LocalDirectory, SecondFactor) {
  Directory directory = Directory::with_example_account();
  const runtime::Clock::SystemTime now{std::chrono::seconds(1'700'000'010)};
  // Codes change every 30 seconds. The chosen time divides evenly, giving step 56,666,667, so now
  // is the first second of that step.
  const std::uint64_t counter = 1'700'000'010 / 30;
  SecuritySettings security;
  security.backup_codes.push_back(SecretText::copy_of("backup-one"));
  security.backup_codes.push_back(SecretText::copy_of("backup-two"));
  security.totp = rfc_settings();
  directory.store_security(0, std::move(security));
  // Computed from the settings as stored, and copied into a string that outlives the temporary
  // returned by totp_code.
  const std::string app_code(totp_code(*directory.account(0).totp, counter).view());

  EXPECT_FALSE(directory.check_second_factor(0, app_code, Proof::BackupCode, now));
  EXPECT_TRUE(directory.check_second_factor(0, app_code, Proof::AppCode, now));
  // A proof counts only as the kind it is offered as. This refused attempt must not use up the
  // backup code, since the next line still has to succeed with it.
  EXPECT_FALSE(directory.check_second_factor(0, "backup-two", Proof::AppCode, now));
  EXPECT_TRUE(directory.check_second_factor(0, "backup-two", Proof::BackupCode, now));
  // A backup code works once. Success removes it from the account, and the other code stays.
  EXPECT_FALSE(directory.check_second_factor(0, "backup-two", Proof::BackupCode, now));
  ASSERT_EQ(directory.account(0).backup_codes.size(), 1u);
  EXPECT_EQ(directory.account(0).backup_codes[0].view(), "backup-one");

  // Storing replaces the whole set instead of merging: empty settings switch off the app code and
  // also drop "backup-one", which had not been used.
  directory.store_security(0, SecuritySettings{});
  EXPECT_FALSE(directory.check_second_factor(0, app_code, Proof::AppCode, now));
  EXPECT_FALSE(directory.check_second_factor(0, "backup-one", Proof::BackupCode, now));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::account_preview::model
