// Page 9 in the local example: its look (goldens with accessibility), the
// demo password's rules and its real hash, the demo two-factor set-up
// checked by an independent TOTP generator (oathtool) and read back from its
// QR code by a real reader (zbarimg), leaving during a set-up, the backup
// codes' alphabet, and the backup codes' file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/temp_folder.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace privacy_local_test {

namespace fs = std::filesystem;
using veska::desktop::testing::find_centre;

/// What `command` prints; "(failed)" when it does not end with status 0.
std::string run(const std::string& command) {
  // The command goes through the shell and only its standard output is captured.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "(failed)";
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  // A tool that is not installed makes the shell end with status 127, so it also becomes
  // "(failed)" and fails the comparison that uses it instead of passing unnoticed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(failed)";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Only line ends at the very end are stripped, so a tool's closing newline does not spoil an
  // equality check while inner lines stay intact.
  return out;
}

/// oathtool's code of the base32 `key` at `unix_seconds`.
std::string oath_code(std::string_view key, std::int64_t unix_seconds) {
  // `-b` reads the key as base32, and `-N` with "@" and seconds computes the code for that moment
  // instead of now, which lets the tests follow the page's test clock.
  return run("oathtool --totp -b -N '@" + std::to_string(unix_seconds) + "' '" + std::string(key) + "'");
}

/// Counting bytes: the same key, codes and picture every run.
bool counting_random(std::span<std::uint8_t> out) {
  // The counter runs on across calls and pages and wraps from 255 to 0. The bytes a page gets
  // therefore depend on how many were drawn earlier in the same process.
  static std::uint8_t next = 0;
  for (std::uint8_t& byte : out) byte = next++;
  return true;
}

/// The local example with the settings open on page 9, nothing animated.
struct LocalPage {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  // The page is given this same clock, so `unix_now` and the page's code check agree on the time.
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;

  LocalPage() {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
        return ChatPreview::new_view(std::move(args), cx);
      });
      return view;
    }));
    // The clock and the random source can be replaced only after the page has been selected, since
    // that builds its state. They have to be in place before a set-up starts, because the set-up
    // draws its key and codes from them.
    update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      open_settings(v, window->window(), cx);
      select_settings_page(v, k_privacy_page, window->window(), cx);
      // The assertion leaves only this lambda when it fails. It could not stand directly in the
      // constructor, because it expands to a `return` with a value expression.
      ASSERT_TRUE(v.settings->privacy.has_value()) << "the page is built on its first selection";
      v.settings->privacy->wall_clock = clock;
      v.settings->privacy->random = counting_random;
    });
    settle();
  }
  // Returns nothing, so callbacks can use the fatal assertions, which need a void function.
  template <class F>
  void update(F&& fn) {
    app->update_entity(view, std::forward<F>(fn));
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  // Valid only while page 9 has its state. Call it again after each step instead of keeping the
  // reference.
  [[nodiscard]] const PrivacySettings& page() const { return *read().settings->privacy; }
  std::string settle() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  void click(const std::string& id) {
    // No element type is given, so any kind of element with this id matches, and the closing space
    // keeps a longer id from matching.
    const auto at = find_centre(settle(), "#" + id + " ");
    // A failure here ends `click` but not the calling test, which goes on with its next line.
    ASSERT_TRUE(at.has_value()) << id << " is not drawn";
    window->click(*at);
    settle();
  }
  // The pointer to member picks which of the page's inputs to fill. The text replaces the whole
  // content in one step, without key events, so it does not go through the path that typed
  // characters take.
  void type(TextInputHandle PrivacySettings::*input, std::string_view text) {
    update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(v.settings->privacy.get()->*input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    });
    settle();
  }
  [[nodiscard]] std::string text_of(TextInputHandle PrivacySettings::*input) const {
    return app->read(page().*input).text();
  }
  [[nodiscard]] std::int64_t unix_now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock->system_now().time_since_epoch()).count();
  }
  /// (Buttons below the column's fold are pressed through their operations.)
  /// Waits (real time, bounded) for the page's security job to end.
  void wait_job(const char* what) {
    // The limit is real time, as the test clock does not move by itself and would never reach a
    // deadline.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (page().security_task.has_value()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << what << " did not finish";
      // The end of the job reaches the page through the platform's queue, so the queue has to be
      // run in each round or `security_task` would stay set.
      platform->run_until_idle();
      std::this_thread::yield();
    }
    settle();
  }
};

TEST(PrivacyLocalPage, Goldens) {
  quirn::GoldenLog log;
  LocalPage page;
  log.add("the example page", page.settle());
  log.add("the example page, accessibility", page.window->dump_accessibility());
  // The set-up's key, codes and picture come from the counting source installed by `LocalPage`.
  // With real random bytes these two entries would differ on every run.
  page.click("setup-2fa");
  log.add("the set-up: QR code, key, nine-character codes two to a row, the code input", page.settle());
  log.add("the set-up, accessibility", page.window->dump_accessibility());
  quirn::TestWindow::expect_golden("privacy_local_pages", log.text());
}

TEST(PrivacyLocalPage, PasswordRulesInOrder) {
  struct Case {
    const char* password;
    // The message of the first broken rule, or nullopt when the password is accepted.
    std::optional<std::string_view> rule;
  };
  // Length is checked first, so the empty password, which breaks every rule, reports the length.
  // It is counted in UTF-16 units: "Abc1!x" and the emoji make 6 + 2 = 8 and pass with seven
  // characters, while "Ab1!" and three Cyrillic letters make 4 + 3 = 7 and fail although they take
  // ten bytes.
  const Case cases[] = {
      {"Abcdef1!", std::nullopt},
      {"Abcdef1~", "Нужен спецсимвол"},
      {"Abcdef1`", "Нужен спецсимвол"},
      {"abcdef1!", "Нужна заглавная буква"},
      {"ABCDEF1!", "Нужна строчная буква"},
      {"Abcdefg!", "Нужна цифра"},
      {"Ab1!", "Минимум 8 символов"},
      {"", "Минимум 8 символов"},
      // A character outside the Basic Multilingual Plane counts twice.
      {"Abc1!xy\xF0\x9F\x98\x80", std::nullopt},
      {"Abc1!x\xF0\x9F\x98\x80", std::nullopt},
      {"Ab1!\xD0\x96\xD0\x96\xD0\x96", "Минимум 8 символов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(demo_password_rule(c.password), c.rule);
  }
}

TEST(PrivacyLocalPage, TheDemoPasswordIsHashedAndDisablesTwoFactorWhenItMatches) {
  LocalPage page;
  // This password lacks a capital, a digit and a special character. The capital is the one
  // reported, and it is shown before any attempt to save.
  page.type(&PrivacySettings::demo_password_input, "abcdefgh");
  EXPECT_NE(page.settle().find("Нужна заглавная буква"), std::string::npos);
  page.type(&PrivacySettings::demo_password_input, "Abcdef1!");
  page.click("save-cloud-password");
  // The click only starts the hashing. The stored hash, the notice and the emptied input can be
  // checked once the job has ended.
  page.wait_job("the hash");
  ASSERT_TRUE(page.page().demo_security.password_hash.has_value());
  EXPECT_TRUE(page.page().demo_security.password_hash->starts_with("$argon2id$"));
  EXPECT_EQ(page.page().password_notice, "Пароль макета изменён");
  EXPECT_EQ(page.text_of(&PrivacySettings::demo_password_input), "") << "the saved password leaves its input";

  // Two-factor on, then off with the password.
  page.click("setup-2fa");
  // Copied out of the set-up, because enabling two-factor drops the set-up together with its text.
  const std::string key(page.page().demo_setup->key_text.view());
  page.type(&PrivacySettings::code_input, oath_code(key, page.unix_now()));
  page.update([](ChatPreview& v, ViewContext& cx) { enable_demo_two_factor(v, cx); });
  ASSERT_TRUE(page.page().demo_security.totp.has_value());
  page.update([](ChatPreview& v, ViewContext& cx) {
    // Method 1 makes the proof input count as the password instead of a code.
    v.settings->privacy->confirm_method.selected = 1;
    cx.notify();
  });
  // Differs from the saved password in its last character only, so the refusal comes from the
  // check against the hash.
  page.type(&PrivacySettings::proof_input, "Abcdef1?");
  page.update([](ChatPreview& v, ViewContext& cx) { disable_demo_two_factor(v, cx); });
  page.wait_job("the check of a wrong password");
  EXPECT_EQ(page.page().two_factor_message, "Неверный код или пароль");
  EXPECT_TRUE(page.page().demo_security.totp.has_value());
  // A refused proof leaves two-factor on and the page ready for another try, which this second
  // attempt relies on.
  page.type(&PrivacySettings::proof_input, "Abcdef1!");
  page.update([](ChatPreview& v, ViewContext& cx) { disable_demo_two_factor(v, cx); });
  page.wait_job("the check");
  // Turning two-factor off clears the backup codes with the key and puts the confirmation method
  // back to the first one.
  EXPECT_FALSE(page.page().demo_security.totp.has_value());
  EXPECT_TRUE(page.page().demo_security.backup_codes.empty());
  EXPECT_EQ(page.page().confirm_method.selected, 0U);
}

TEST(PrivacyLocalPage, TheSetUpKeyScansAndOathtoolCodesOneStepEitherSidePass) {
  LocalPage page;
  page.click("setup-2fa");
  ASSERT_TRUE(page.page().demo_setup.has_value());
  // The reference points into the set-up, which is dropped as soon as a code is accepted. It must
  // not be used from the code loop on, which is why the loop works with the copied `key`.
  const DemoTwoFactorSetup& setup = *page.page().demo_setup;
  const std::string key(setup.key_text.view());
  // 32 base32 characters of 5 bits each make a key of 160 bits, or 20 bytes.
  EXPECT_TRUE(std::regex_match(key, std::regex("[A-Z2-7]{32}"))) << key;
  // The picture read back by a real QR reader.
  const fs::path folder = veska::testing::make_temp_folder("veska-privacy-qr-");
  const fs::path picture = folder / "qr.png";
  {
    // The inner block closes the stream, so the whole picture is on disk before the reader opens
    // it.
    std::ofstream out(picture, std::ios::binary);
    const auto& bytes = *setup.qr_image.bytes();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // `--raw` prints the content without the symbol type in front and `-q` drops the statistics, so
  // the output can be compared directly. The spaces in the label and the issuer have to arrive as
  // "%20".
  EXPECT_EQ(run("zbarimg --raw -q '" + picture.string() + "'"),
            "otpauth://totp/Veska%20Preview:local?secret=" + key + "&issuer=Veska%20Preview");
  fs::remove_all(folder);
  // Each backup code: four alphabet characters, "-", four more.
  ASSERT_EQ(setup.backup_codes.size(), 10U);
  // The pattern leaves out I, L, O, 0 and 1. With the hyphen each code is nine characters long.
  for (const SecretText& code : setup.backup_codes) {
    EXPECT_TRUE(std::regex_match(std::string(code.view()), std::regex("[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}")))
        << code.view();
  }
  // Codes of the steps around now: -1, 0 and +1 pass, ±2 do not.
  struct Case {
    int steps;
    bool accepted;
  };
  // The refused steps come first: once a code is accepted `totp` stays set, and a refusal could no
  // longer be seen in it.
  for (const Case c : {Case{-2, false}, Case{2, false}, Case{-1, true}, Case{1, true}, Case{0, true}}) {
    SCOPED_TRACE(c.steps);
    // A step lasts 30 seconds, so -2 asks for the code of one minute before the page's time and 1
    // for the code of 30 seconds after it.
    page.type(&PrivacySettings::code_input, oath_code(key, page.unix_now() + 30 * c.steps));
    page.update([](ChatPreview& v, ViewContext& cx) { enable_demo_two_factor(v, cx); });
    EXPECT_EQ(page.page().demo_security.totp.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(page.page().two_factor_message, "Неверный код из приложения");
    }
  }
  EXPECT_FALSE(page.page().demo_setup.has_value());
  // Enabling hands the ten codes of the set-up over to the security state, where they outlive the
  // set-up.
  EXPECT_EQ(page.page().demo_security.backup_codes.size(), 10U);
}

TEST(PrivacyLocalPage, TheEnableButtonWantsExactlySixDigits) {
  struct Case {
    const char* typed;
    // What the input holds after the typing. The six-digit check is made on this text, not on what
    // was typed.
    const char* kept;
    bool enabled;
  };
  // The code input lets digits only in: a letter is dropped as it comes.
  const Case cases[] = {{"12345", "12345", false}, {"123456", "123456", true}, {"12a3b4", "1234", false}};
  LocalPage page;
  page.click("setup-2fa");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    page.update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(v.settings->privacy->code_input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text("", ui::InputWindow{}, icx);
        // Replacing the selection enters the text the way typing does, so letters are filtered out
        // one by one: "12a3b4" leaves "1234", which is too short to enable the button.
        field.replace_selection(c.typed, ui::InputWindow{}, icx);
      });
    });
    page.settle();
    EXPECT_EQ(page.text_of(&PrivacySettings::code_input), c.kept);
    EXPECT_EQ(is_six_digit_code(c.kept), c.enabled);
  }
  // Seven digits are refused whole: the field keeps what it had.
  page.type(&PrivacySettings::code_input, "");
  page.type(&PrivacySettings::code_input, "1234567");
  EXPECT_EQ(page.text_of(&PrivacySettings::code_input), "");
}

TEST(PrivacyLocalPage, LeavingDuringASetUpDropsItAndEmptiesTheInputs) {
  LocalPage page;
  page.type(&PrivacySettings::demo_password_input, "Abcdef1!");
  page.click("setup-2fa");
  ASSERT_TRUE(page.page().demo_setup.has_value());
  // Both selections happen in one update with no frame drawn between them, so the set-up has to be
  // dropped by the change of page itself.
  page.update([&](ChatPreview& v, ViewContext& cx) {
    select_settings_page(v, k_index_page, page.window->window(), cx);
    select_settings_page(v, k_privacy_page, page.window->window(), cx);
  });
  const std::string dump = page.settle();
  EXPECT_FALSE(page.page().demo_setup.has_value());
  EXPECT_NE(dump.find("Не настроена"), std::string::npos);
  EXPECT_NE(dump.find("#setup-2fa "), std::string::npos);
  EXPECT_EQ(page.text_of(&PrivacySettings::demo_password_input), "");
}

TEST(BackupCodesFile, NumberedOwnerOnlyAndNeverOverAFileMadeMeanwhile) {
  // Neither of the two inner folders exists yet, so the first write also has to create the path.
  const fs::path folder = veska::testing::make_temp_folder("veska-backup-codes-") / "Загрузки" / "Veska";
  std::vector<SecretText> codes;
  for (const char* code : {"aaaa-1111", "bbbb-2222", "cccc-3333"}) codes.push_back(SecretText::copy_of(code));
  auto first = write_backup_codes_file(folder, codes);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->filename(), fs::path(std::string(k_backup_codes_file_name)));
  std::ifstream in(*first, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The codes follow a two-line heading and an empty line, one to a line, and the last line ends
  // with a newline too.
  EXPECT_EQ(text, "Резервные коды Veska\nКаждый код действует один раз.\n\naaaa-1111\nbbbb-2222\ncccc-3333\n");
  struct stat info {};
  ASSERT_EQ(::stat(first->c_str(), &info), 0);
  // The mask keeps the nine permission bits and drops the file type. What remains must be read and
  // write for the owner and nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  // A file made under the next name before the save: kept, the save goes on.
  const fs::path made = folder / "Veska — резервные коды (2).txt";
  // The temporary stream closes at once, so the file is complete before the next save looks for a
  // free name.
  std::ofstream(made) << "чужой файл";
  auto second = write_backup_codes_file(folder, codes);
  ASSERT_TRUE(second.has_value());
  // The plain name is taken by the first save and number 2 by the other file, so the save moves on
  // to number 3.
  EXPECT_EQ(second->filename(), fs::path("Veska — резервные коды (3).txt"));
  std::ifstream kept(made);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "чужой файл");
  // A folder under a file cannot be made.
  EXPECT_FALSE(write_backup_codes_file(made / "sub", codes).has_value());
  // Two levels up from "Veska" is the temporary folder itself, so the whole tree goes.
  fs::remove_all(folder.parent_path().parent_path());
}

}  // namespace privacy_local_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
