// The own profile in the real signed-in window under Xvfb against the kit,
// driven by clicks and keys through XTest: the account menu's "Мой профиль",
// then "Редактировать профиль", the about text typed and saved once (the kit
// keeps the PATCH body); the photo changed through the fake portal and the
// crop dialog and shown on the profile page; the page's QR button opens the
// code, whose saved PNG a QR reader (zbarimg) reads back. Screenshots are
// kept beside the build (screenshots/own_profile_editor.png,
// own_profile_page.png, own_profile_qr.png). A profile whose load failed
// says so on the page, and its retry loads it for editing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/imaging/image.hpp"
#include "veska/testing/temp_folder.hpp"
#include "x11_online_chat.hpp"
#include "x11_portal_bus.hpp"
#include "x11_screenshot.hpp"

extern char** environ;

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace own_profile_xtest {

using namespace std::chrono;
using linux_backend::testing::FakePortal;
using x11_testing::OnlineChatOnX11;

class OwnProfileOnX11 : public x11_testing::PortalBusOnX11 {};

/// An 800 × 600 JPEG of soft gradients at `path`.
void write_photo(const std::filesystem::path& path) {
  imaging::Bitmap picture{800, 600, std::vector<std::uint8_t>(std::size_t{800} * 600 * 4, 255)};
  for (std::size_t i = 0; i < picture.bgra.size(); i += 4) {
    picture.bgra[i] = static_cast<std::uint8_t>(i / 4 % 800 / 4);
    picture.bgra[i + 2] = static_cast<std::uint8_t>(i / 4 / 800 / 3);
  }
  const auto jpeg = imaging::encode_jpeg(picture.bgra, 800, 600, 85).value();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                              static_cast<std::streamsize>(jpeg.size()));
}

/// Runs `arguments` with its output in `output`; the exit status, or -1
/// when it did not start or end within 10 s.
int run_program(std::vector<std::string> arguments, const std::filesystem::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  const auto deadline = steady_clock::now() + seconds(10);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Whether the portal was asked for a dialog by `method` (the window's loop runs meanwhile).
bool asked(FakePortal& portal, std::string_view method) {
  for (const std::string& call : portal.calls()) {
    if (call.starts_with(method)) return true;
  }
  return false;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(OwnProfileOnX11, EditedSavedPhotoChangedAndTheCodeSavedAndScanned) {
  const std::filesystem::path folder = veska::testing::make_temp_folder("veska-own-profile-xtest-");
  struct Removed {
    std::filesystem::path path;
    ~Removed() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removed{folder};
  const std::filesystem::path photo = folder / "photo.jpg";
  write_photo(photo);
  FakePortal portal(FakePortal::Script::Never);
  OnlineChatOnX11 f;
  // The server takes the profile's details (the photo among them).
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "account.profile_details"})}});
  f.chats.set_profile({.username = "alexey", .first_name = "Алексей", .last_name = "Петров"});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the signed-in chat list", [&] {
    return f.root().online->session != nullptr && !f.window->is_dirty() && f.line_of("settings").has_value();
  })) << f.dump();

  // The account menu, "Мой профиль", "Редактировать профиль".
  f.click("settings");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the account menu", [&] { return f.line_of("my-profile").has_value(); })) << f.dump();
  ASSERT_TRUE(f.revealed("the settings window's opening"));
  f.click("my-profile");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the own profile page with the loaded profile", [&] {
    return f.root().profiles->preview_profile && f.line_of("edit-profile").has_value() && !f.window->is_dirty();
  })) << f.dump();
  f.click("edit-profile");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the profile editor", [&] {
    return f.line_of("profile-editor").has_value() && f.line_of("О себе").has_value() && !f.window->is_dirty();
  })) << f.dump();

  // "О себе" typed and saved once.
  f.click("О себе");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the about page", [&] {
    return f.root().profiles->editor->current_page == profiles::ProfilePage::About && !f.window->is_dirty();
  })) << f.dump();
  const auto about = f.root().profiles->editor->inputs[static_cast<std::size_t>(profiles::ProfileField::About)];
  ASSERT_TRUE(about.has_value());
  f.type_privet(*about);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.drawn("the typed about text"));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "own_profile_editor.png");
  f.click("profile-save");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the save and the form again", [&] {
    const ChatPreview& v = f.root();
    return !v.profiles->editor->saving && !v.profiles->editor->current_page && !f.chats.profile_patches().empty() &&
           !f.window->is_dirty();
  })) << f.dump();
  const std::vector<std::string> patches = f.chats.profile_patches();
  ASSERT_EQ(patches.size(), 1U);
  // Only the about text changed: the other texts go as null.
  EXPECT_EQ(patches[0], R"({"username":null,"first_name":null,"last_name":null,"bio":"Привет"})");
  EXPECT_EQ(f.root().profiles->preview_profile->bio, "Привет");

  // The photo: the picker asks the portal, the crop dialog saves the upload.
  f.click("profile-avatar-picker");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the photo's dialog", [&] { return asked(portal, "OpenFile"); }));
  ASSERT_TRUE(portal.answer_pending(0, {FakePortal::file_uri(photo.string())}));
  ASSERT_TRUE(f.wait_for("the crop dialog", [&] {
    return f.root().profiles->editor->crop_editor.has_value() && f.line_of("crop-save").has_value() &&
           !f.window->is_dirty();
  })) << f.root().profiles->editor->avatar_error.value_or("") << "\n" << f.dump();
  ASSERT_TRUE(f.revealed("the crop dialog in place"));
  f.click("crop-save");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the upload and the reloaded photo", [&] {
    const ChatPreview& v = f.root();
    // The dialog gone from what is drawn, not only from the state: a press
    // on a frame still showing it would land on its backdrop and be lost.
    return !v.profiles->editor->crop_editor && !v.profiles->editor->avatar_busy &&
           v.profiles->preview_profile->photo.has_value() && !f.chats.own_avatar_changes().empty() &&
           !f.line_of("avatar-crop-dialog").has_value() && !f.window->is_dirty();
  })) << f.root().profiles->editor->avatar_error.value_or("") << "\n" << f.dump();
  ASSERT_EQ(f.chats.own_avatar_changes().size(), 1U);
  EXPECT_TRUE(f.chats.own_avatar_changes()[0].starts_with("PUT "));

  // Back on the profile page: the new photo with its backdrop, the about text.
  f.click("settings-back");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the own profile page again", [&] {
    return f.line_of("own-profile-qr").has_value() && !f.window->is_dirty();
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the page in place"));
  EXPECT_TRUE(f.root().profiles->preview_profile->backdrop.has_value());
  EXPECT_TRUE(f.drawn_inside("own-profile-scroll", "\"Привет\"")) << f.dump();
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "own_profile_page.png");

  // The QR button, then the code saved through the portal and scanned.
  f.click("own-profile-qr");
  if (::testing::Test::HasFatalFailure()) return;
  const auto opened = steady_clock::now();
  // The reveal runs 500 ms; the card is still once it has finished.
  ASSERT_TRUE(f.wait_for("the profile code", [&] {
    return f.root().profiles->qr_dialog.has_value() && f.line_of("save-qr-image").has_value() &&
           steady_clock::now() - opened > milliseconds(700) && !f.window->is_dirty();
  })) << f.dump();
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "own_profile_qr.png");
  f.click("save-qr-image");
  if (::testing::Test::HasFatalFailure()) return;
  const std::filesystem::path saved = folder / "own-profile-qr.png";
  ASSERT_TRUE(f.wait_for("the save dialog", [&] { return asked(portal, "SaveFile"); }));
  ASSERT_TRUE(portal.answer_pending(0, {FakePortal::file_uri(saved.string())}));
  ASSERT_TRUE(f.wait_for("the saved code", [&] {
    return f.root().profiles->qr_dialog && f.root().profiles->qr_dialog->status == profiles::k_qr_saved_text;
  })) << (f.root().profiles->qr_dialog ? f.root().profiles->qr_dialog->status.value_or("") : "closed");
  const std::filesystem::path scanned = folder / "scanned.txt";
  ASSERT_EQ(run_program({"zbarimg", "--raw", "-q", "-Sbinary", saved.string()}, scanned), 0);
  EXPECT_EQ(file_text(scanned), "@alexey");
}

TEST(OwnProfileLoadOnX11, AFailedLoadSaysSoAndItsRetryLetsTheProfileBeEdited) {
  OnlineChatOnX11 f;
  f.chats.set_profile({.username = "alexey", .first_name = "Алексей", .last_name = "Петров"});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the signed-in chat list", [&] {
    return f.root().online->session != nullptr && !f.window->is_dirty() && f.line_of("settings").has_value();
  })) << f.dump();
  // The session's start has asked for the account already; the profile's
  // load that opening the settings starts fails once.
  ASSERT_FALSE(f.root().profiles->preview_profile.has_value());
  f.chats.fail_community(veska::testing::FakeChatService::CommunityRoute::Profile, {.status = 500});
  f.click("settings");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the account menu", [&] { return f.line_of("my-profile").has_value(); })) << f.dump();
  ASSERT_TRUE(f.revealed("the settings window's opening"));
  f.click("my-profile");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the page with the error and its retry", [&] {
    return f.root().profiles->own_profile_error && f.line_of("own-profile-retry").has_value() && !f.window->is_dirty();
  })) << f.dump();
  EXPECT_TRUE(f.drawn_inside("own-profile-error", "Не удалось загрузить профиль")) << f.dump();
  f.click("own-profile-retry");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the loaded profile", [&] {
    return f.root().profiles->preview_profile && !f.line_of("own-profile-error").has_value() && !f.window->is_dirty();
  })) << f.dump();
  f.click("edit-profile");
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_TRUE(f.wait_for("the profile editor", [&] {
    return f.line_of("profile-editor").has_value() && !f.window->is_dirty();
  })) << f.dump();
}

}  // namespace own_profile_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
