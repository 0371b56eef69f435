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

using calls::CallPhase;
using calls::CallSurfaceState;

// A 2 by 2 picture of one frame, four bytes per pixel, so 2 * 2 * 4 = 16 bytes. Each call returns
// a new source: two pictures from here hold equal bytes but differ as pointers, which the
// thumbnail test needs to tell a kept picture from its replacement.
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
    v.call_surface_state.reset();
    // These steps run when a wait ends, by which time the surface may be gone. The state is reset
    // first, so a step that made it on demand would be caught by the check below.
    calls::record_call_popout(v, {quirn::WindowId{7}, 1}, cx);
    calls::auto_hide_call_controls(v, cx);
    calls::settle_call_view_phase(v, 0, cx);
    calls::store_share_thumbnail(v, 0, 1, thumbnail_picture(), cx);
    EXPECT_FALSE(v.call_surface_state.has_value()) << "a late wake-up makes no call surface";
    // With the state but no call shown, the steps change nothing either.
    v.call_surface_state.emplace();
    // The surface now exists but its call_view is still empty: a second optional that a step has
    // to test before it touches the phase.
    calls::auto_hide_call_controls(v, cx);
    calls::settle_call_view_phase(v, 0, cx);
    EXPECT_FALSE(v.call_surface_state->call_view.has_value());
    EXPECT_TRUE(v.call_surface_state->controls_visible);
  });
}

TEST(CallViewUpdates, PopoutAndHidingTheControls) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext& cx) {
    auto& state = v.call_surface_state.emplace();
    // Both fields start away from what the popout must leave, a counter of 0 and visible controls,
    // so the checks below cannot pass on values that were there before.
    state.controls_visibility_counter = 5;
    state.controls_visible = false;
    calls::record_call_popout(v, {quirn::WindowId{7}, 9}, cx);
    EXPECT_EQ(v.call_surface_state->popout_window, (calls::CallPopoutWindow{quirn::WindowId{7}, 9}));
    EXPECT_TRUE(v.call_surface_state->controls_visible);
    EXPECT_EQ(v.call_surface_state->controls_visibility_counter, 0U);
  });
  // Hiding needs several conditions at once: visible controls, no menu, a call shown and its phase
  // InCall. The first row meets them and each later row breaks one, so a failing row names the
  // condition that was lost.
  struct Case {
    const char* what;
    bool controls_visible;
    std::uint8_t menu;
    bool call_shown;
    CallPhase phase;
    bool hides;
  };
  const std::vector<Case> cases = {
      {"in call, pointer still", true, calls::k_call_menu_none, true, CallPhase::InCall, true},
      {"already hidden", false, calls::k_call_menu_none, true, CallPhase::InCall, false},
      {"the share picker keeps them", true, calls::k_call_menu_share_picker, true, CallPhase::InCall, false},
      {"a switch confirmation too", true, calls::k_call_menu_switch_call, true, CallPhase::InCall, false},
      {"no call shown", true, calls::k_call_menu_none, false, CallPhase::InCall, false},
      {"still connecting", true, calls::k_call_menu_none, true, CallPhase::Connecting, false},
  };
  for (const Case& c : cases) {
    client.update([&](ChatPreview& v, ViewContext& cx) {
      // emplace() replaces the surface left by the previous row, so no menu, call or counter
      // carries over.
      CallSurfaceState& state = v.call_surface_state.emplace();
      state.controls_visible = c.controls_visible;
      state.call_menu = c.menu;
      // Without a call the row's phase has nowhere to go: "no call shown" is refused for its empty
      // call_view, although the row says InCall.
      if (c.call_shown) state.call_view.emplace().phase = c.phase;
      state.controls_visibility_counter = 4;
      calls::auto_hide_call_controls(v, cx);
      EXPECT_EQ(v.call_surface_state->controls_visible, c.controls_visible && !c.hides) << c.what;
      // A hide raises the counter from 4 to 5, where the popout above sets it back to 0. A refused
      // hide must leave it at 4.
      EXPECT_EQ(v.call_surface_state->controls_visibility_counter, c.hides ? 5U : 4U) << c.what;
    });
  }
}

TEST(CallViewUpdates, PhaseSettlesOnlyForItsTimer) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  struct Case {
    const char* what;
    CallPhase phase;
    std::uint64_t timer;  // the surface's call generation is 4
    CallPhase after;
  };
  // The timer's number has to equal the surface's generation. An Outgoing call with timer 4
  // becomes InCall; with timer 3 it stays Outgoing, since that wait belongs to an earlier call.
  // Incoming stays even when the numbers match.
  const std::vector<Case> cases = {
      {"ringing out", CallPhase::Outgoing, 4, CallPhase::InCall},
      {"connecting", CallPhase::Connecting, 4, CallPhase::InCall},
      {"ringing here stays", CallPhase::Incoming, 4, CallPhase::Incoming},
      {"an older call's timer", CallPhase::Outgoing, 3, CallPhase::Outgoing},
  };
  for (const Case& c : cases) {
    client.update([&](ChatPreview& v, ViewContext& cx) {
      CallSurfaceState& state = v.call_surface_state.emplace();
      state.call_view.emplace().phase = c.phase;
      state.call_view_generation = 4;
      calls::settle_call_view_phase(v, c.timer, cx);
      EXPECT_EQ(v.call_surface_state->call_view->phase, c.after) << c.what;
    });
  }
}

TEST(CallViewUpdates, ShareThumbnailsOfTheOpenPickerOnlyAndOncePerSource) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext& cx) {
    CallSurfaceState& call = v.call_surface_state.emplace();
    call.call_menu = calls::k_call_menu_share_picker;
    // store_share_thumbnail() is given a picker generation, a source id and the result; a result
    // is kept while the share picker is open and its generation equals this 2.
    call.picker_generation = 2;
    const auto first = thumbnail_picture();
    calls::store_share_thumbnail(v, 2, 10, first, cx);
    calls::store_share_thumbnail(v, 2, 10, thumbnail_picture(), cx);  // the same source again
    calls::store_share_thumbnail(v, 1, 11, thumbnail_picture(), cx);  // an earlier picker's job
    calls::store_share_thumbnail(v, 2, 12, std::string("Кадр недоступен"), cx);
    // Of the four results those for sources 10 and 12 remain. A text is stored like a picture, so
    // a source without a frame has its entry too.
    ASSERT_EQ(v.call_surface_state->thumbnails.size(), 2U);
    EXPECT_EQ(std::get<std::shared_ptr<const quirn::ImageSource>>(v.call_surface_state->thumbnails.at(10)), first)
        << "the first one stays";
    EXPECT_EQ(std::get<std::string>(v.call_surface_state->thumbnails.at(12)), "Кадр недоступен");
    // The picker closed: nothing more is kept.
    v.call_surface_state->call_menu = calls::k_call_menu_switch_room;
    // The generation still matches here, so the changed menu alone has to refuse the picture.
    calls::store_share_thumbnail(v, 2, 13, thumbnail_picture(), cx);
    EXPECT_FALSE(v.call_surface_state->thumbnails.contains(13));
  });
}

TEST(LegalReader, OpensOnlyInTheSettingsAlwaysFromTheTop) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext& cx) {
    // Called before show_settings(), because opening a document must not bring up the settings by
    // itself.
    open_legal_document(v, 1, cx);
    EXPECT_FALSE(settings::settings_shown(v)) << "the settings are closed";
    settings::SettingsWindow& record = testing::show_settings(v, cx, settings::k_about_page);
    open_legal_document(v, 1, cx);
    EXPECT_EQ(record.legal_document, 1);
    // Scrolled down, the same document opens at its top again.
    record.about_scroll.set_offset({0, -300});
    // Document 1 is already the one shown, so the return to the top cannot hang on a change of
    // document: the offset goes from -300 back to 0.
    open_legal_document(v, 1, cx);
    EXPECT_EQ(record.about_scroll.offset().y, 0);
    // A refused number leaves the reader on the document it had instead of emptying it.
    open_legal_document(v, 4, cx);
    EXPECT_EQ(record.legal_document, 1) << "no such document";
  });
}

}  // namespace view_listeners_test
}  // namespace
}  // namespace veska::desktop::chat_preview
