// The avatar crop dialog in the real signed-in window under Xvfb: the photo
// choice (its openers are the profile pages') asks the desktop portal, a
// fake one on a private session bus that answers a 4000 × 3000 JPEG; the
// dialog opens over the settings, the frame is dragged with the pointer and
// moved and resized with the arrow keys through XTest, and "Сохранить"
// uploads the 512 × 512 crop to the fake service, whose photo the profile
// then reloads. A screenshot is kept beside the build
// (screenshots/crop_dialog.png).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/crop_editor/crop_editor.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/linux_backend/testing/fake_portal.hpp"
#include "x11_online_chat.hpp"
#include "x11_portal_bus.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace crop_dialog_xtest {

using linux_backend::testing::FakePortal;
using x11_testing::OnlineChatOnX11;

/// A 4000 × 3000 JPEG of soft gradients in a file of its own.
std::filesystem::path photo_file() {
  imaging::Bitmap picture{4000, 3000, std::vector<std::uint8_t>(std::size_t{4000} * 3000 * 4, 255)};
  for (std::size_t i = 0; i < picture.bgra.size(); i += 4) {
    const std::size_t pixel = i / 4;
    picture.bgra[i] = static_cast<std::uint8_t>(pixel % 4000 / 16);
    picture.bgra[i + 1] = static_cast<std::uint8_t>(pixel / 4000 / 12);
  }
  const auto jpeg = imaging::encode_jpeg(picture.bgra, 4000, 3000, 85).value();
  const auto path = std::filesystem::temp_directory_path() / ("veska-crop-xtest-" + std::to_string(::getpid()) + ".jpg");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  return path;
}

const profiles::crop_editor::Editor* crop_of(const ChatPreview& view) {
  const auto& editor = view.profiles->editor;
  return editor && editor->crop_editor ? &*editor->crop_editor : nullptr;
}

/// The photo's choice asks the fake portal on the private bus.
class CropDialogOnX11 : public x11_testing::PortalBusOnX11 {};

/// Removes the chosen photo's file however the test ends.
struct RemovedFile {
  std::filesystem::path path;
  ~RemovedFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

TEST_F(CropDialogOnX11, DraggedAndKeyedThenSavedUploadsTheCrop) {
  const RemovedFile file{photo_file()};
  FakePortal portal(FakePortal::Script::Paths, {FakePortal::file_uri(file.path.string())});
  OnlineChatOnX11 f;
  f.chats.set_profile({.username = "alexey", .first_name = "Алексей", .last_name = "Петров"});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the session", [&] { return f.root().online->session != nullptr; }));
  // The settings load the own profile as they open; its editor needs it.
  f.app->update_entity(*f.view, [&](ChatPreview& v, ViewContext& cx) { settings::open_settings(v, *f.window, cx); });
  ASSERT_TRUE(f.wait_for("the own profile", [&] { return f.root().profiles->preview_profile.has_value(); }));
  EXPECT_EQ(f.root().profiles->preview_profile->display_name, "Алексей Петров");

  f.app->update_entity(*f.view, [&](ChatPreview& v, ViewContext& cx) {
    profiles::build_profile_editor(v, false, cx);
    // The server takes photo changes, as the settings' page switch decides.
    v.profiles->editor->network->extended_profile = true;
    profiles::choose_avatar(v, *f.window, cx);
  });
  // The picture is read and prepared off the interface thread.
  const bool opened = f.wait_for("the chosen photo in the crop dialog", [&] {
    return crop_of(f.root()) != nullptr || f.root().profiles->editor->avatar_error.has_value();
  });
  ASSERT_EQ(portal.calls().size(), 1U);
  ASSERT_TRUE(opened && crop_of(f.root()) != nullptr)
      << f.root().profiles->editor->avatar_error.value_or("") << " " << portal.calls()[0];
  EXPECT_TRUE(portal.calls()[0].starts_with("OpenFile parent=x11:")) << portal.calls()[0];
  EXPECT_NE(portal.calls()[0].find("title=Выбрать фото профиля"), std::string::npos) << portal.calls()[0];
  EXPECT_EQ(crop_of(f.root())->source->width, 4000U);
  EXPECT_EQ(f.root().profiles->editor->avatar_error, std::nullopt);
  ASSERT_TRUE(f.drawn("the crop dialog"));
  ASSERT_TRUE(f.revealed("the settings and the dialog in place"));
  ASSERT_TRUE(f.line_of("avatar-crop-dialog").has_value());
  ASSERT_NE(crop_of(f.root()), nullptr);
  // 4000 × 3000 fits 458 × 340 at a scale of 0.1133 (340 / 3000).
  const float scale = 340.0F / 3000.0F;
  const quirn::Point start = crop_of(f.root())->origin;

  // A drag of 34 screen pixels to the right from the crop area's middle.
  const auto area = f.bounds_of("avatar-crop");
  ASSERT_TRUE(area.has_value());
  const auto place = desktop::testing::x11_screen_geometry(f.display, f.xid);
  ASSERT_TRUE(place.has_value());
  const float window_scale = f.window->scale_factor();
  const int x = place->x + static_cast<int>((area->x + area->width / 2) * window_scale);
  const int y = place->y + static_cast<int>((area->y + area->height / 2) * window_scale);
  XTestFakeMotionEvent(f.display, DefaultScreen(f.display), x, y, CurrentTime);
  XTestFakeButtonEvent(f.display, 1, True, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the press", [&] {
    return crop_of(f.root())->drag_mode == profiles::crop_editor::CropDragMode::Move;
  }));
  for (int step = 1; step <= 4; ++step) {
    XTestFakeMotionEvent(f.display, DefaultScreen(f.display), x + static_cast<int>(34 * window_scale) * step / 4, y,
                         CurrentTime);
    XSync(f.display, False);
    ASSERT_TRUE(f.drawn("a step of the drag"));
  }
  XTestFakeButtonEvent(f.display, 1, False, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the release", [&] {
    return crop_of(f.root())->drag_mode == profiles::crop_editor::CropDragMode::Idle;
  }));
  EXPECT_NEAR(crop_of(f.root())->origin.x, start.x + 34 / scale, 1 / scale);
  EXPECT_FLOAT_EQ(crop_of(f.root())->origin.y, start.y);

  // The arrow keys reach the focused crop area: Down moves 6 px, Shift+Right grows 6 px.
  const float side = crop_of(f.root())->side;
  const float top = crop_of(f.root())->origin.y;
  f.press(XKeysymToKeycode(f.display, XK_Down), false);
  ASSERT_TRUE(f.wait_for("the moved frame", [&] { return crop_of(f.root())->origin.y > top; }));
  EXPECT_NEAR(crop_of(f.root())->origin.y, top + 6 / scale, 0.01);
  f.press(XKeysymToKeycode(f.display, XK_Right), true);
  ASSERT_TRUE(f.wait_for("the grown frame", [&] { return crop_of(f.root())->side > side; }));
  EXPECT_NEAR(crop_of(f.root())->side, side + 6 / scale, 0.01);
  ASSERT_TRUE(f.drawn("the dialog after the keys"));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "crop_dialog.png");

  f.click("crop-save");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the crop, its upload and the reloaded photo", [&] {
    const ChatPreview& v = f.root();
    return crop_of(v) == nullptr && !v.profiles->editor->avatar_busy && v.profiles->preview_profile->photo.has_value() &&
           !f.chats.own_avatar_changes().empty();
  }));
  EXPECT_EQ(f.root().profiles->editor->avatar_error, std::nullopt);
  const std::vector<std::string> changes = f.chats.own_avatar_changes();
  ASSERT_EQ(changes.size(), 1U);
  ASSERT_TRUE(changes[0].starts_with("PUT "));
  const std::string body = changes[0].substr(4);
  const auto uploaded =
      imaging::decode_still_picture(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), {});
  ASSERT_TRUE(uploaded.has_value());
  EXPECT_EQ(uploaded->width, 512U);
  EXPECT_EQ(uploaded->height, 512U);
  EXPECT_EQ(std::string(f.root().profiles->preview_profile->photo->bytes()->begin(),
                        f.root().profiles->preview_profile->photo->bytes()->end()),
            body);
}

}  // namespace crop_dialog_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
