// The own photo's upload against the fake service: what reaches it, what a
// 204 reloads and what every other answer shows, a body over 1 MiB that
// never leaves the client, and a crop dialog saved twice uploading once.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "veska/desktop/chat_preview/profiles/crop_editor/crop_editor.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/imaging/image.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::avatar_upload_test {
namespace {

using namespace room_screen;
using namespace profiles;
using Route = FakeChatService::CommunityRoute;

// A flat 16 × 16 picture at quality 90: a real JPEG, so the client can decode it when the reload
// brings it back.
std::vector<std::uint8_t> jpeg_photo() {
  const std::vector<std::uint8_t> bgra(std::size_t{16} * 16 * 4, 120);
  return imaging::encode_jpeg(bgra, 16, 16, 90).value();
}

/// A signed-in screen with the own profile loaded and the editor built.
struct PhotoScreen : RoomScreen {
  // The order matters. The profile is set after the sign-in, so it has to be reloaded, and waiting
  // for the name "irina" tells the new profile from what the sign-in loaded. The editor is built
  // last, when that profile is there.
  PhotoScreen() {
    sign_in();
    service.set_profile({.username = "irina", .first_name = "Ира", .last_name = "", .picture = std::nullopt});
    update([](ChatPreview& v, ViewContext& cx) { reload_own_profile(v, cx); });
    wait_view([](const ChatPreview& v) { return v.profiles->preview_profile && v.profiles->preview_profile->username == "irina"; },
              "the own profile");
    update([](ChatPreview& v, ViewContext& cx) { build_profile_editor(v, false, cx); });
  }
  // The constructor built the editor, so the dereference holds for as long as a test keeps it.
  [[nodiscard]] const ProfileEditor& editor() const { return *read().profiles->editor; }
  // Returns at once if no upload is running, so a test must start the upload first.
  void wait_idle(std::string_view what) {
    wait_view([](const ChatPreview& v) { return !v.profiles->editor->avatar_busy; }, what);
  }
};

TEST(AvatarUpload, OnlyA204CountsAndReloadsTheProfile) {
  struct Case {
    const char* name;
    std::optional<int> status;  // a scripted answer instead of the 204
    bool saved;
  };
  const Case cases[] = {
      {"204", std::nullopt, true},
      {"200 is no success", 200, false},
      {"413", 413, false},
      {"500", 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoScreen screen;
    if (c.status) screen.service.fail_community(Route::OwnAvatar, {.status = *c.status});
    // The constructor has already loaded the profile, so a reload shows as a count above this one,
    // not above zero.
    const std::size_t reloads = screen.service.community_requests(Route::Profile);
    const std::vector<std::uint8_t> photo = jpeg_photo();
    screen.update([&](ChatPreview& v, ViewContext& cx) { save_avatar(v, photo, cx); });
    // The busy mark is set in the update that starts the upload, before any answer; without it
    // wait_idle would return too early.
    EXPECT_TRUE(screen.editor().avatar_busy);
    screen.wait_idle("the upload's answer");
    ASSERT_EQ(screen.service.community_requests(Route::OwnAvatar), 1U);
    if (c.saved) {
      EXPECT_EQ(screen.editor().avatar_error, std::nullopt);
      // The service records the method, a space and the raw body, so this compares the photo byte
      // by byte.
      EXPECT_EQ(screen.service.own_avatar_changes().back(), "PUT " + std::string(photo.begin(), photo.end()));
      // avatar_busy ends with the upload's answer, but the photo comes with the profile's reload
      // after it, hence a second wait.
      screen.wait_view([&](const ChatPreview& v) { return v.profiles->preview_profile->photo.has_value(); }, "the reload");
      EXPECT_GT(screen.service.community_requests(Route::Profile), reloads);
      EXPECT_EQ(*screen.read().profiles->preview_profile->photo->bytes(), photo);
      EXPECT_TRUE(screen.read().profiles->preview_profile->backdrop.has_value());
    } else {
      EXPECT_EQ(screen.editor().avatar_error, k_avatar_save_failed_text);
      // Gives a mistaken reload the chance to be sent before the requests are counted.
      screen.platform->run_until_idle();
      EXPECT_EQ(screen.service.community_requests(Route::Profile), reloads) << "a failure reloads nothing";
      EXPECT_FALSE(screen.read().profiles->preview_profile->photo.has_value());
    }
  }
}

TEST(AvatarUpload, ABodyOver1MiBNeverReachesTheService) {
  PhotoScreen screen;
  // The shift binds tighter than the bitwise or: 1048576 | 1 is 1048577, one byte over 1 MiB.
  const std::vector<std::uint8_t> huge(std::size_t{1} << 20 | 1, 0xab);
  screen.update([&](ChatPreview& v, ViewContext& cx) { save_avatar(v, huge, cx); });
  screen.wait_idle("the refusal");
  EXPECT_EQ(screen.editor().avatar_error, k_avatar_save_failed_text);
  // The error text is the same as for a refusal by the service; zero requests prove that the
  // client stopped the body itself.
  EXPECT_EQ(screen.service.community_requests(Route::OwnAvatar), 0U);
  EXPECT_TRUE(screen.service.own_avatar_changes().empty());
}

TEST(AvatarUpload, RemovalSendsDelete) {
  PhotoScreen screen;
  // No bytes means removal: the same entry point then sends a DELETE instead of a PUT.
  screen.update([](ChatPreview& v, ViewContext& cx) { save_avatar(v, std::nullopt, cx); });
  screen.wait_idle("the removal");
  EXPECT_EQ(screen.service.own_avatar_changes(), std::vector<std::string>{"DELETE"});
  EXPECT_EQ(screen.editor().avatar_error, std::nullopt);
}

TEST(AvatarUpload, TheCropDialogSavedTwiceUploadsOnce) {
  PhotoScreen screen;
  imaging::Bitmap picture{40, 30, std::vector<std::uint8_t>(std::size_t{40} * 30 * 4, 200)};
  // The PNG is encoded before the bitmap is moved into the prepared picture; afterwards its pixels
  // would be gone.
  auto png = imaging::encode_png(picture.bgra, 40, 30).value();
  PreparedPicture prepared{std::make_shared<const imaging::Bitmap>(std::move(picture)),
                           quirn::ImageSource::from_bytes(std::move(png), quirn::ImageFormat::Png), false};
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    open_crop_editor(v, PictureLoad(std::move(prepared)), screen.window->window(), cx);
    ASSERT_TRUE(v.profiles->editor->crop_editor.has_value());
    // An empty owner names the profile editor's dialog, not a card's. Both saves run in one
    // update, so the first can't have finished when the second arrives, and the second has to be
    // turned away by the saving mark.
    crop_editor::save(v, crop_editor::CropOwner{}, cx);
    crop_editor::save(v, crop_editor::CropOwner{}, cx);
  });
  // Both conditions are needed: avatar_busy is also false while the crop is still running, before
  // the upload starts.
  screen.wait_view([](const ChatPreview& v) { return !v.profiles->editor->crop_editor && !v.profiles->editor->avatar_busy; },
                   "the crop and its upload");
  // A second upload would be sent by now and would show in the count.
  screen.platform->run_until_idle();
  ASSERT_EQ(screen.service.own_avatar_changes().size(), 1U);
  // Skips the four characters of "PUT " so that the picture's bytes remain.
  const std::string body = screen.service.own_avatar_changes().front().substr(4);
  const auto uploaded = imaging::decode_still_picture(
      std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), {});
  ASSERT_TRUE(uploaded.has_value());
  // The source is only 40 × 30, so the crop was enlarged to the fixed size of 512.
  EXPECT_EQ(uploaded->width, 512U);
  EXPECT_EQ(uploaded->height, 512U);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::avatar_upload_test
