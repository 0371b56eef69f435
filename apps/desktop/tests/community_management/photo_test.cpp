// A community's picture against the loopback service: the file chosen in
// the dialog or dropped (the first regular file of a drop), the checks the
// picture fails, the crop dialog it opens, the upload and the removal, an
// answer after the dialog closed, and the new community's picture that goes
// with its creation.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/profiles/crop_editor/crop_editor.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/imaging/image.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_photo_test {

using namespace room_screen;
using Fake = veska::testing::FakeChatService;
using Route = Fake::CommunityRoute;
namespace cv = community_view;

std::vector<std::uint8_t> jpeg_picture() {
  const std::vector<std::uint8_t> bgra(std::size_t{32} * 32 * 4, 90);
  return imaging::encode_jpeg(bgra, 32, 32, 90).value();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The owner of "Клуб" with its settings dialog open, and a folder of files.
struct PhotoScreen {
  RoomScreen screen;
  std::filesystem::path folder = veska::testing::make_temp_folder("veska-community-photo-");

  explicit PhotoScreen(bool create = false) {
    screen.service.put_community({.id = k_club, .name = "Клуб", .role = "owner", .members = 2});
    screen.sign_in();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      open_community_form(v, create ? CommunityView(cv::CreateGuild{}) : cv::Edit{CommunityTarget::guild(0)}, true, cx);
    });
    const std::vector<std::uint8_t> png_pixels(std::size_t{40} * 30 * 4, 200);
    const auto png = imaging::encode_png(png_pixels, 40, 30).value();
    write_file(folder / "photo.png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  }
  ~PhotoScreen() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  [[nodiscard]] const ProfileCard& card() const { return *screen.read().profile_stack.top(); }
  [[nodiscard]] const CommunityForm& form() const { return *card().form(); }
  void pick(std::vector<std::filesystem::path> dropped) {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      pick_community_photo(v, std::move(dropped), screen.window->window(), cx);
    });
  }
  void wait_loaded() {
    screen.wait_view([](const ChatPreview& v) { return !v.profile_stack.top()->picture_loading; }, "the picture",
                     &*screen.window);
  }
  void wait_uploaded() {
    screen.wait_view([](const ChatPreview& v) {
      const ProfileCard* top = v.profile_stack.top();
      return top == nullptr || !top->form()->photo_uploading;
    }, "the upload", &*screen.window);
  }
};

TEST(CommunityPhoto, WhatAPickedOrDroppedFileGives) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // written into the folder, then dropped in order
    std::optional<std::string_view> error;  // none: the crop dialog opens
  };
  const Case cases[] = {
      {"a PNG", {"photo.png"}, std::nullopt},
      {"60 MB", {"big.png"}, profiles::k_community_picture_size_text},
      {"a BMP", {"picture.bmp"}, profiles::k_picture_format_text},
      {"text named .png", {"notes.png"}, profiles::k_picture_unreadable_text},
      {"a directory alone", {"folder"}, profiles::k_picture_unreadable_text},
      {"a directory, then 19 files: the first regular one counts", {"folder", "photo.png", "picture.bmp"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoScreen photo;
    write_file(photo.folder / "notes.png", "не картинка");
    write_file(photo.folder / "picture.bmp", std::string("BM") + std::string(60, '\0'));
    write_file(photo.folder / "big.png", "");
    std::filesystem::resize_file(photo.folder / "big.png", std::uint64_t{60} << 20);
    std::filesystem::create_directory(photo.folder / "folder");
    std::vector<std::filesystem::path> dropped;
    for (const std::string& file : c.files) dropped.push_back(photo.folder / file);
    while (c.files.size() > 1 && dropped.size() < 20) dropped.push_back(photo.folder / "picture.bmp");
    photo.pick(dropped);
    EXPECT_TRUE(photo.form().busy) << "busy from the pick on";
    photo.pick({photo.folder / "photo.png"});  // a second pick meanwhile is ignored
    photo.wait_loaded();
    EXPECT_TRUE(photo.screen.platform->path_prompts().empty()) << "a drop asks for no file";
    EXPECT_FALSE(photo.form().busy);
    EXPECT_EQ(photo.card().error, c.error ? std::optional<std::string>(*c.error) : std::nullopt);
    EXPECT_EQ(photo.card().crop_editor.has_value(), !c.error);
    EXPECT_EQ(photo.form().photo_editor_open, !c.error);
  }
}

TEST(CommunityPhoto, TheFileDialogCancelledOrMissing) {
  struct Case {
    const char* name;
    quirn::PathsAnswer answer;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"cancelled", quirn::PathsAnswer(std::nullopt), std::nullopt},
      {"nothing chosen", quirn::PathsAnswer(std::vector<std::string>{}), std::nullopt},
      {"no dialog", std::unexpected(quirn::Error("no portal")), "Не удалось открыть окно выбора файла"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoScreen photo;
    photo.pick({});
    ASSERT_EQ(photo.screen.platform->path_prompts().size(), 1U);
    EXPECT_EQ(photo.screen.platform->path_prompts().front().options.title, "Выбрать фото сервера");
    EXPECT_FALSE(photo.screen.platform->path_prompts().front().options.multiple);
    photo.screen.platform->path_prompts().front().answer.send(c.answer);
    photo.screen.platform->path_prompts().pop_front();
    photo.wait_loaded();
    EXPECT_FALSE(photo.form().busy);
    EXPECT_EQ(photo.card().error, c.error);
    EXPECT_FALSE(photo.card().crop_editor.has_value());
  }
}

// The file dialog was asked from a second window, which closed before the
// answer: no crop dialog opens, and the card is usable again.
TEST(CommunityPhoto, APickWhoseWindowClosedLeavesTheCardUsable) {
  PhotoScreen photo;
  {
    quirn::TestWindow other = quirn::TestWindow::open(photo.screen.app, {"", 800, 600},
                                                      [&](quirn::Window&, quirn::App&) { return *photo.screen.view; });
    other.run_until_idle();
    photo.screen.update([&](ChatPreview& v, ViewContext& cx) { pick_community_photo(v, {}, other.window(), cx); });
    EXPECT_TRUE(photo.form().busy);
    other.window().close();
    other.run_until_idle();
  }
  ASSERT_EQ(photo.screen.platform->path_prompts().size(), 1U);
  photo.screen.platform->path_prompts().front().answer.send(
      quirn::PathsAnswer(std::vector<std::string>{(photo.folder / "photo.png").string()}));
  photo.screen.platform->path_prompts().pop_front();
  photo.wait_loaded();
  EXPECT_FALSE(photo.form().busy);
  EXPECT_FALSE(photo.card().crop_editor.has_value());
  EXPECT_TRUE(community_photo_controls_active(photo.form()));
  // The back step closes the dialog.
  photo.screen.update([](ChatPreview& v, ViewContext& cx) { dismiss_community_level(v, cx); });
  EXPECT_EQ(photo.screen.read().profile_stack.top(), nullptr);
}

TEST(CommunityPhoto, TheCroppedPictureIsUploadedAndTheRemovalClearsTheAvatar) {
  PhotoScreen photo;
  photo.pick({photo.folder / "photo.png"});
  photo.wait_loaded();
  ASSERT_TRUE(photo.card().crop_editor.has_value());
  // "Сохранить" in the crop dialog: the cropped JPEG goes to the service.
  photo.screen.update([&](ChatPreview& v, ViewContext& cx) {
    profiles::crop_editor::save(v, {v.profile_stack.top()->key}, cx);
  });
  photo.screen.wait_view([](const ChatPreview& v) { return v.profile_stack.top()->form()->photo_changed; },
                         "the upload's answer", &*photo.screen.window);
  EXPECT_FALSE(photo.form().photo_editor_open);
  const std::optional<std::string> stored = photo.screen.service.community_avatar(k_club);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(static_cast<unsigned char>(stored->at(0)), 0xFFU) << "a JPEG";
  ASSERT_TRUE(photo.form().photo.has_value());
  EXPECT_EQ(*photo.form().photo->bytes(), std::vector<std::uint8_t>(stored->begin(), stored->end()));
  EXPECT_EQ(community_photo_state(photo.screen.read(), photo.form(), 0).label, "Изменить фото сервера");
  photo.screen.wait_view([](const ChatPreview& v) { return !v.communities[0].avatar_id.is_nil(); }, "the new avatar id",
                         &*photo.screen.window);

  // "Удалить фото сервера".
  photo.screen.update([](ChatPreview& v, ViewContext& cx) { upload_community_photo(v, std::nullopt, cx); });
  photo.wait_uploaded();
  EXPECT_EQ(photo.screen.service.community_avatar(k_club), std::nullopt);
  EXPECT_TRUE(photo.screen.read().communities[0].avatar_id.is_nil());
  EXPECT_FALSE(photo.screen.read().communities[0].avatar_image.has_value());
  const CommunityPhotoState removed = community_photo_state(photo.screen.read(), photo.form(), 0);
  EXPECT_FALSE(removed.has_photo);
  EXPECT_EQ(removed.label, "Добавить фото сервера");
}

TEST(CommunityPhoto, FailuresAndAnAnswerAfterTheDialogClosed) {
  const std::vector<std::uint8_t> jpeg = jpeg_picture();
  const auto picture = [&] { return quirn::ImageSource::from_bytes(jpeg, quirn::ImageFormat::Jpeg); };
  {
    SCOPED_TRACE("refused");
    PhotoScreen photo;
    photo.screen.service.fail_community(Route::AvatarUpload, {.status = 500});
    photo.screen.update([&](ChatPreview& v, ViewContext& cx) { upload_community_photo(v, picture(), cx); });
    EXPECT_TRUE(photo.form().photo_uploading);
    photo.screen.update([&](ChatPreview& v, ViewContext& cx) { upload_community_photo(v, picture(), cx); });
    photo.wait_uploaded();
    EXPECT_EQ(photo.screen.service.community_requests(Route::AvatarUpload), 1U) << "one upload at a time";
    EXPECT_EQ(photo.card().error, std::optional<std::string>("Не удалось сохранить фото сервера."));
    EXPECT_FALSE(photo.screen.read().communities[0].avatar_image.has_value());
  }
  {
    SCOPED_TRACE("closed meanwhile");
    PhotoScreen photo;
    photo.screen.update([&](ChatPreview& v, ViewContext& cx) {
      upload_community_photo(v, picture(), cx);
      close_community_forms(v, cx);
    });
    photo.screen.wait_view([](const ChatPreview& v) { return v.communities[0].avatar_image.has_value(); },
                           "the picture", &*photo.screen.window);
    EXPECT_EQ(photo.screen.service.community_avatar(k_club), std::optional<std::string>(std::string(jpeg.begin(), jpeg.end())));
  }
}

TEST(CommunityPhoto, ANewCommunitysPictureGoesWithItsCreation) {
  PhotoScreen photo(true);
  const std::vector<std::uint8_t> jpeg = jpeg_picture();
  photo.screen.update([&](ChatPreview& v, ViewContext& cx) {
    upload_community_photo(v, quirn::ImageSource::from_bytes(jpeg, quirn::ImageFormat::Jpeg), cx);
  });
  EXPECT_EQ(photo.screen.service.community_requests(Route::AvatarUpload), 0U) << "nothing sent before the creation";
  EXPECT_TRUE(photo.form().photo_changed);
  EXPECT_TRUE(community_photo_state(photo.screen.read(), photo.form(), std::nullopt).has_photo);
  // Removing it in the dialog only forgets the choice.
  photo.screen.update([](ChatPreview& v, ViewContext& cx) { upload_community_photo(v, std::nullopt, cx); });
  EXPECT_FALSE(photo.form().photo.has_value());
  EXPECT_EQ(photo.screen.service.community_requests(Route::AvatarUpload), 0U);
}

}  // namespace community_photo_test
}  // namespace
}  // namespace veska::desktop::chat_preview
