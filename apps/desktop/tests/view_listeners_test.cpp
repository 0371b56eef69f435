// The root view's small delayed steps and list listeners: the call view's
// changes when a wait ends (popout, hiding the controls, share thumbnails,
// the settling phase) and the settings' legal reader.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "settings_support.hpp"
#include "veska/desktop/chat_preview/calls/call_view_updates.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace view_listeners_test {

using calls::CallMenu;
using calls::CallViewState;

std::shared_ptr<const quirn::ImageSource> thumbnail_picture() {
  quirn::DecodedImage image;
  image.width = 2;
  image.height = 2;
  quirn::DecodedFrame frame;
  frame.bgra.assign(2 * 2 * 4, 0x40);
  image.frames.push_back(std::move(frame));
  return std::make_shared<const quirn::ImageSource>(quirn::ImageSource::from_frames(std::move(image)));
}

TEST(CallViewUpdates, WithoutACallViewNothingChanges) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext& cx) {
    calls::remember_call_popout(v, {quirn::WindowId{7}, 1}, cx);
    calls::auto_hide_call_controls(v, cx);
    calls::settle_call_view_phase(v, 0, cx);
    calls::store_share_thumbnail(v, 0, 1, thumbnail_picture(), cx);
    EXPECT_FALSE(v.call_view.has_value()) << "a late wake-up makes no call view";
  });
}

TEST(CallViewUpdates, PopoutAndHidingTheControls) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext& cx) {
    v.call_view.emplace().controls_toggles = 5;
    calls::remember_call_popout(v, {quirn::WindowId{7}, 9}, cx);
    EXPECT_EQ(v.call_view->popout, (calls::CallPopoutWindow{quirn::WindowId{7}, 9}));
    EXPECT_TRUE(v.call_view->pointer_active);
    EXPECT_EQ(v.call_view->controls_toggles, 0U);
  });
  struct Case {
    const char* what;
    bool pointer_active;
    CallMenu menu;
    std::uint8_t mode;
    std::uint8_t phase;
    bool hides;
  };
  const std::vector<Case> cases = {
      {"settled, pointer still", true, CallMenu::None, 0, 3, true},
      {"no activity since the last hide", false, CallMenu::None, 0, 3, false},
      {"a menu open keeps them", true, CallMenu::SharePicker, 0, 3, false},
      {"another menu too", true, CallMenu::Other, 0, 3, false},
      {"held mode", true, CallMenu::None, 2, 3, false},
      {"not settled yet", true, CallMenu::None, 0, 2, false},
  };
  for (const Case& c : cases) {
    client.update([&](ChatPreview& v, ViewContext& cx) {
      CallViewState& call = v.call_view.emplace();
      call.pointer_active = c.pointer_active;
      call.menu = c.menu;
      call.mode = c.mode;
      call.phase = c.phase;
      call.controls_toggles = 4;
      calls::auto_hide_call_controls(v, cx);
      EXPECT_EQ(v.call_view->pointer_active, c.pointer_active && !c.hides) << c.what;
      EXPECT_EQ(v.call_view->controls_toggles, c.hides ? 5U : 4U) << c.what;
    });
  }
}

TEST(CallViewUpdates, PhaseSettlesOnlyForItsTimer) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  struct Case {
    const char* what;
    std::uint8_t phase;
    std::uint64_t timer;  // the view's phase generation is 4
    std::uint8_t mode;
    std::uint8_t after;
  };
  const std::vector<Case> cases = {
      {"phase 0", 0, 4, 0, 3}, {"phase 2", 2, 4, 1, 3},     {"an odd phase stays", 1, 4, 0, 1},
      {"an older timer", 0, 3, 0, 0}, {"held mode", 2, 4, 2, 2},
  };
  for (const Case& c : cases) {
    client.update([&](ChatPreview& v, ViewContext& cx) {
      CallViewState& call = v.call_view.emplace();
      call.phase = c.phase;
      call.phase_generation = 4;
      call.mode = c.mode;
      calls::settle_call_view_phase(v, c.timer, cx);
      EXPECT_EQ(v.call_view->phase, c.after) << c.what;
    });
  }
}

TEST(CallViewUpdates, ShareThumbnailsOfTheOpenPickerOnlyAndOncePerSource) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext& cx) {
    CallViewState& call = v.call_view.emplace();
    call.menu = CallMenu::SharePicker;
    call.picker_generation = 2;
    const auto first = thumbnail_picture();
    calls::store_share_thumbnail(v, 2, 10, first, cx);
    calls::store_share_thumbnail(v, 2, 10, thumbnail_picture(), cx);  // the same source again
    calls::store_share_thumbnail(v, 1, 11, thumbnail_picture(), cx);  // an earlier picker's job
    calls::store_share_thumbnail(v, 2, 12, std::string("Кадр недоступен"), cx);
    ASSERT_EQ(v.call_view->thumbnails.size(), 2U);
    EXPECT_EQ(std::get<std::shared_ptr<const quirn::ImageSource>>(v.call_view->thumbnails.at(10)), first)
        << "the first one stays";
    EXPECT_EQ(std::get<std::string>(v.call_view->thumbnails.at(12)), "Кадр недоступен");
    // The picker closed: nothing more is kept.
    v.call_view->menu = CallMenu::Other;
    calls::store_share_thumbnail(v, 2, 13, thumbnail_picture(), cx);
    EXPECT_FALSE(v.call_view->thumbnails.contains(13));
  });
}

TEST(LegalReader, OpensOnlyInTheSettingsAlwaysFromTheTop) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext& cx) {
    open_legal_document(v, 1, cx);
    EXPECT_FALSE(settings::settings_shown(v)) << "the settings are closed";
    settings::SettingsWindow& record = testing::show_settings(v, cx, settings::k_about_page);
    open_legal_document(v, 1, cx);
    EXPECT_EQ(record.legal_document, 1);
    // Scrolled down, the same document opens at its top again.
    record.about_scroll.set_offset({0, -300});
    open_legal_document(v, 1, cx);
    EXPECT_EQ(record.about_scroll.offset().y, 0);
    open_legal_document(v, 4, cx);
    EXPECT_EQ(record.legal_document, 1) << "no such document";
  });
}

}  // namespace view_listeners_test
}  // namespace
}  // namespace veska::desktop::chat_preview
