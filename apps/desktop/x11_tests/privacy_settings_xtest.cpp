// The privacy page in the real signed-in window under Xvfb against the
// kit's security routes, by pointer and keys: the page opened from the
// settings index, a password set through the prompt, two-factor sign-in
// turned on with the code oathtool computes from the key read off the
// shown QR code (zbarimg), the backup codes saved as an owner-only file in
// the downloads folder (screenshots/privacy_backup_codes.png), and
// two-factor sign-in turned off again with one saved backup code, which the
// kit then counts as spent.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/testing/fake_security_service.hpp"
#include "veska/testing/temp_folder.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace privacy_settings_xtest {

using x11_testing::OnlineChatOnX11;

/// What `command` prints, its last line break dropped.
std::string output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct PrivacyWindow : OnlineChatOnX11 {
  std::optional<veska::testing::FakeSecurityService> security;

  [[nodiscard]] const settings::PrivacySettings* page() const { return root().settings->privacy.get(); }
  template <class Step>
  [[nodiscard]] const Step* step() const {
    const auto* shown = page();
    return shown && shown->security_prompt ? std::get_if<Step>(&shown->security_prompt->step) : nullptr;
  }
  /// Types printable ASCII through the keyboard (the US map of the server).
  void type_ascii(std::string_view text) {
    for (const char c : text) {
      const bool upper = c >= 'A' && c <= 'Z';
      std::string name(1, upper ? static_cast<char>(c - 'A' + 'a') : c);
      if (c == '-') name = "minus";
      const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
      ASSERT_NE(code, 0) << c;
      press(code, upper);
    }
  }
  void type_into_prompt(std::string_view text) {
    ASSERT_TRUE(wait_for("the prompt's input focused", [&] { return !window->is_dirty(); }));
    ASSERT_NO_FATAL_FAILURE(type_ascii(text));
    ASSERT_TRUE(wait_for("the typed text", [&] {
      const auto* shown = page();
      return shown && shown->security_prompt && shown->security_prompt->input &&
             app->read(*shown->security_prompt->input).text() == text;
    }));
  }
  void click_when_drawn(std::string_view id) {
    ASSERT_TRUE(wait_for(id, [&] { return !window->is_dirty() && line_of(id).has_value(); })) << dump();
    click(id);
  }
};

TEST(PrivacySettingsOnX11, PasswordSetTwoFactorOnCodesSavedAndOffWithABackupCode) {
  const std::filesystem::path downloads = veska::testing::make_temp_folder("veska-privacy-xtest-") / "Загрузки";
  PrivacyWindow f;
  f.chats.set_profile({.username = "alexey", .first_name = "Алексей", .last_name = "Петров", .has_password = false});
  f.security.emplace(*f.server);
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  {
    media::downloads::StorageConfig config;
    config.downloads_dir = downloads;
    config.save();
  }
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the signed-in chat list", [&] {
    return f.root().online->session != nullptr && !f.window->is_dirty() && f.line_of("settings").has_value();
  })) << f.dump();

  // The account menu, the index, page 9.
  f.click("settings");
  ASSERT_TRUE(f.wait_for("the account menu with the own profile", [&] {
    return f.root().profiles->preview_profile && !f.window->is_dirty() && f.line_of("settings-index");
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the settings window's opening"));
  f.click("settings-index");
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("settings-section-9"));
  ASSERT_TRUE(f.wait_for("the page", [&] { return f.page() != nullptr && f.page()->online.has_value(); }));
  // The kit's installation is a private one; two-factor sign-in comes with a
  // cloud account's password, as on the service's own installation.
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) {
    v.settings->privacy->online->cloud_password = true;
    cx.notify();
  });
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("account-password-row"));

  // No password and no confirmation method: straight on to the new password.
  ASSERT_TRUE(f.wait_for("the confirmation", [&] { return f.step<settings::ConfirmStep>() != nullptr; })) << f.dump();
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("security-submit"));
  ASSERT_TRUE(f.wait_for("the new password step", [&] { return f.step<settings::NewPasswordStep>() != nullptr; }));
  const std::string password = "Secret-password-1";
  ASSERT_NO_FATAL_FAILURE(f.type_into_prompt(password));
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("security-submit"));
  ASSERT_TRUE(f.wait_for("the password set", [&] {
    return f.page()->has_password && !f.page()->security_prompt && f.line_of("password-result").has_value();
  })) << f.dump();
  EXPECT_EQ(f.security->password(), password);

  // Two-factor on: the current password, then the code of the shown key.
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("account-totp-row"));
  ASSERT_TRUE(f.wait_for("the confirmation", [&] { return f.step<settings::ConfirmStep>() != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(f.type_into_prompt(password));
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("security-submit"));
  ASSERT_TRUE(f.wait_for("the QR code", [&] { return f.step<settings::AppCodeStep>() != nullptr; })) << f.dump();
  const std::filesystem::path picture = downloads.parent_path() / "qr.png";
  {
    const auto& bytes = *f.step<settings::AppCodeStep>()->qr_image.bytes();
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
  }
  const std::string uri = output_of("zbarimg --raw -q '" + picture.string() + "'");
  const std::size_t secret_at = uri.find("?secret=");
  const std::size_t issuer_at = uri.find("&issuer=Veska");
  ASSERT_TRUE(secret_at != std::string::npos && issuer_at != std::string::npos) << uri;
  const std::string key = uri.substr(secret_at + 8, issuer_at - secret_at - 8);
  EXPECT_EQ(key, f.security->totp_key());
  ASSERT_NO_FATAL_FAILURE(f.type_into_prompt(output_of("oathtool --totp -b '" + key + "'")));
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("security-submit"));
  ASSERT_TRUE(f.wait_for("the backup codes", [&] { return f.step<settings::BackupCodesStep>() != nullptr; }))
      << f.dump();
  EXPECT_TRUE(f.security->totp_enabled());

  // "Скачать .txt": an owner-only file in the downloads folder.
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("security-save-recovery"));
  ASSERT_TRUE(f.wait_for("the saved file's hint", [&] {
    return !f.window->is_dirty() && f.line_of("security-recovery-saved").has_value();
  })) << f.dump();
  const std::filesystem::path saved = downloads / std::string(settings::k_backup_codes_file_name);
  struct stat info {};
  ASSERT_EQ(::stat(saved.c_str(), &info), 0) << saved;
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  std::ifstream file(saved);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3 + f.security->backup_codes().size());
  EXPECT_EQ(lines[0], "Резервные коды Veska");
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "privacy_backup_codes.png");
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("security-close-recovery"));

  // Off with the third saved code.
  const std::string code = lines[5];
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("account-totp-row"));
  ASSERT_TRUE(f.wait_for("the confirmation", [&] { return f.step<settings::ConfirmStep>() != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(f.type_into_prompt(code));
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("security-submit"));
  ASSERT_TRUE(f.wait_for("two-factor sign-in off", [&] {
    return !f.page()->totp_enabled && !f.page()->security_prompt && !f.window->is_dirty();
  })) << f.dump();
  EXPECT_FALSE(f.security->totp_enabled());
  EXPECT_EQ(f.security->used_backup_codes(), std::vector<std::string>{code});
  std::error_code ignored;
  std::filesystem::remove_all(downloads.parent_path(), ignored);
}

}  // namespace privacy_settings_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
