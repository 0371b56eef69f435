// The avatar crop dialog: its frame under presses, drags and keys (bad
// numbers included), the square a save crops, and the dialog in the local
// example's 1280×800 headless window: its layout, Tab order, Escape, real
// pointer events and a save that becomes the own photo.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/profiles/crop_editor/crop_editor.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::crop_editor_test {
namespace {

using namespace profiles;
using namespace profiles::crop_editor;
using veska::desktop::testing::find_centre;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// Fills a picture with one colour, given in the order blue, green, red, alpha.
imaging::Bitmap flat(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> bgra) {
  imaging::Bitmap picture{width, height, {}};
  picture.bgra.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) picture.bgra.insert(picture.bgra.end(), bgra.begin(), bgra.end());
  return picture;
}

/// A picture as the loading step prepares it (the preview is the picture itself).
PreparedPicture prepared(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> bgra = {90, 60, 30, 255},
                         bool community = false) {
  // The pixels are encoded as PNG first and then moved into the shared bitmap, which is the full
  // picture that the crop reads.
  imaging::Bitmap picture = flat(width, height, bgra);
  auto png = imaging::encode_png(picture.bgra, width, height).value();
  return PreparedPicture{std::make_shared<const imaging::Bitmap>(std::move(picture)),
                         quirn::ImageSource::from_bytes(std::move(png), quirn::ImageFormat::Png), community};
}

// Builds an editor without a window. The factory holds a share of the focus map, so the handles it
// makes all belong to one map that lives at least as long as the factory.
Editor editor_for(std::uint32_t width, std::uint32_t height) {
  auto map = std::make_shared<quirn::FocusMap>();
  return Editor(prepared(width, height), 1, [map] { return quirn::FocusHandle(map); });
}

// --- The frame, at scale 1 over a crop area at the window's corner ---

TEST(CropFrame, PressesDragsAndKeysKeepASquareInsideThePicture) {
  // One row is a fresh editor, what is done to it, and the frame expected afterwards: its top-left
  // corner and side in picture pixels.
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::function<void(Editor&)> act;
    float x, y, side;
  };
  // The crop area sits at (0, 0) with scale 1, so window positions equal picture pixels in these
  // cases.
  const auto press = [](float x, float y) { return [x, y](Editor& e) { EXPECT_TRUE(e.begin_drag({x, y}, {0, 0}, 1)); }; };
  // A press changes the side by 6 screen pixels. From 462 down to 96 is 366, or 61 presses, so 100
  // surely reach the minimum. The key is reported as taken even when the side can't shrink
  // further.
  const auto shrink_fully = [](Editor& e) {
    for (int n = 0; n < 100; ++n) EXPECT_TRUE(e.handle_crop_key("left", true, 1));
  };
  // The opening frame is 77 % of the shorter side: 0.77 × 600 = 462, centred at ((1000 - 462) / 2,
  // (600 - 462) / 2) = (269, 69). Key steps are divided by the scale: at scale 2, 6 screen pixels
  // are 3 picture pixels, so the side grows to 465 and the frame moves down to 72.
  const Case cases[] = {
      {"1000 x 600 opens on the 77 % centred square", 1000, 600, [](Editor&) {}, 269, 69, 462},
      {"1 x 1 opens on its one pixel", 1, 1, [](Editor&) {}, 0, 0, 1},
      {"Shift+Left stops at the minimum of 96", 1000, 600,
       [&](Editor& e) {
         shrink_fully(e);
         EXPECT_TRUE(e.handle_crop_key("left", true, 1));
       },
       269, 69, 96},
      {"Shift+Right grows from the top-left corner", 1000, 600,
       [](Editor& e) { EXPECT_TRUE(e.handle_crop_key("right", true, 2)); }, 269, 69, 465},
      {"an arrow moves 6 screen pixels", 1000, 600, [](Editor& e) { EXPECT_TRUE(e.handle_crop_key("down", false, 2)); },
       269, 72, 462},
      {"arrows stop at the picture's edge", 1000, 600,
       [](Editor& e) {
         // Twelve steps of 6 cover the 69 pixels to the edge; the other presses are still taken
         // but leave y at 0.
         for (int n = 0; n < 100; ++n) EXPECT_TRUE(e.handle_crop_key("up", false, 1));
       },
       269, 0, 462},
      {"5 px beside the top-right corner resizes from it", 1000, 600,
       [&](Editor& e) {
         // The frame's top-right corner is (731, 69), so this press is 5 to the right of it and 3
         // above: outside the frame, yet near enough to take the handle.
         press(736, 66)(e);
         EXPECT_EQ(e.drag_mode, CropDragMode::TopRight);
         // The pointer went 100 left and 100 down, so the side shrinks to 362. The bottom-left
         // corner (269, 531) stays, which puts the top at 531 - 362 = 169.
         EXPECT_TRUE(e.drag_to({636, 166}, true, 1));
       },
       269, 169, 362},
      {"a press far outside re-centres, clamped, then drags", 1000, 600,
       [&](Editor& e) {
         // Centring on the press would put the corner at (990 - 231, 590 - 231) = (759, 359). The
         // picture allows at most 1000 - 462 = 538 and 600 - 462 = 138.
         press(990, 590)(e);
         EXPECT_EQ(e.drag_mode, CropDragMode::Move);
         EXPECT_EQ(e.origin, (quirn::Point{538, 138}));
         // The same press goes on as a move, measured from the re-centred frame: 100 to the left
         // gives 538 - 100 = 438.
         EXPECT_TRUE(e.drag_to({890, 590}, true, 1));
       },
       438, 138, 462},
      {"the bottom-right handle stops at the picture's edge", 1000, 600,
       [&](Editor& e) {
         // This is exactly the bottom-right corner. With the top-left held at (269, 69) there is
         // room for 731 across and 531 down, and the smaller one limits the square.
         press(731, 531)(e);
         EXPECT_TRUE(e.drag_to({1500, 1500}, true, 1));
       },
       269, 69, 531},
      {"the top-left handle keeps the bottom-right corner", 1000, 600,
       [&](Editor& e) {
         // The corner at (731, 531) stays: a side of 462 - 100 = 362 puts the origin at (369,
         // 169).
         press(269, 69)(e);
         EXPECT_TRUE(e.drag_to({369, 169}, true, 1));
       },
       369, 169, 362},
      {"a move is clamped to the picture", 1000, 600,
       [&](Editor& e) {
         // A press inside the frame doesn't re-centre it. The move by (-1000, -1000) then ends at
         // the corner (0, 0), with the side unchanged.
         press(500, 300)(e);
         EXPECT_TRUE(e.drag_to({-500, -700}, true, 1));
       },
       0, 0, 462},
      {"a move without the left button ends the drag", 1000, 600,
       [&](Editor& e) {
         press(500, 300)(e);
         // The button can be released where the dialog doesn't see it, so a move that reports no
         // left button ends the drag. The later move with the button down has no drag to continue
         // and is refused.
         EXPECT_FALSE(e.drag_to({600, 300}, false, 1));
         EXPECT_EQ(e.drag_mode, CropDragMode::Idle);
         EXPECT_FALSE(e.drag_to({700, 300}, true, 1));
       },
       269, 69, 462},
      {"other keys are not taken", 1000, 600,
       [](Editor& e) {
         // False tells the caller that the key was not used; the frame stays as it was, with or
         // without Shift.
         EXPECT_FALSE(e.handle_crop_key("enter", false, 1));
         EXPECT_FALSE(e.handle_crop_key("a", true, 1));
       },
       269, 69, 462},
      {"nothing while saving", 1000, 600,
       [](Editor& e) {
         // Once begin_save has handed out its square, presses and keys are refused until the save
         // ends, so the frame on show stays the one being cropped.
         EXPECT_TRUE(e.begin_save().has_value());
         EXPECT_FALSE(e.begin_drag({500, 300}, {0, 0}, 1));
         EXPECT_FALSE(e.handle_crop_key("up", false, 1));
       },
       269, 69, 462},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Editor editor = editor_for(c.width, c.height);
    c.act(editor);
    // The frame is calculated in floats, so it is compared with a tolerance of a few rounding
    // steps instead of exactly.
    EXPECT_FLOAT_EQ(editor.origin.x, c.x);
    EXPECT_FLOAT_EQ(editor.origin.y, c.y);
    EXPECT_FLOAT_EQ(editor.side, c.side);
  }
}

// NaN passes std::clamp unchanged: a bad pointer, scale or corner must leave
// the frame exactly where it was, never poison it.
TEST(CropFrame, NumbersThatAreNotFiniteLeaveTheFrameUnchanged) {
  const float bad[] = {k_nan, k_inf, -k_inf};
  for (const float value : bad) {
    SCOPED_TRACE(value);
    Editor editor = editor_for(1000, 600);
    // One argument at a time is bad here, the pointer, the area's corner and then the scale, so
    // that a refusal can be traced to it.
    EXPECT_FALSE(editor.begin_drag({value, 300}, {0, 0}, 1));
    EXPECT_FALSE(editor.begin_drag({500, 300}, {0, value}, 1));
    EXPECT_FALSE(editor.begin_drag({500, 300}, {0, 0}, value));
    // Zero is a finite number, but dividing by such a scale would not give one, so it is refused
    // too.
    EXPECT_FALSE(editor.begin_drag({500, 300}, {0, 0}, 0));
    EXPECT_FALSE(editor.handle_crop_key("right", true, value));
    // A valid press on the bottom-right corner comes first: without a running drag, drag_to would
    // return false anyway and the checks below would prove nothing.
    ASSERT_TRUE(editor.begin_drag({731, 531}, {0, 0}, 1));
    EXPECT_FALSE(editor.drag_to({value, 600}, true, 1));
    EXPECT_FALSE(editor.drag_to({800, value}, true, 1));
    EXPECT_FALSE(editor.drag_to({800, 600}, true, value));
    // Huge but finite moves still end at the picture's edge.
    EXPECT_TRUE(editor.drag_to({std::numeric_limits<float>::max(), 600}, true, 1));
    // The drag survived the refused moves, and the unchanged origin shows that none of the bad
    // values reached the frame. The side may have grown, but no further than the 531 pixels below
    // the origin.
    EXPECT_TRUE(std::isfinite(editor.side));
    EXPECT_FLOAT_EQ(editor.origin.x, 269);
    EXPECT_FLOAT_EQ(editor.origin.y, 69);
    EXPECT_LE(editor.side, 531);
    // A bad viewport is reported through the usable flag, which a caller has to check before it
    // relies on the scale.
    EXPECT_FALSE(crop_layout({value, 800}, 1000, 600).usable);
    EXPECT_FALSE(crop_layout({1280, value}, 1000, 600).usable);
  }
  // The counterpart with good numbers, so that a layout which is never usable would fail as well.
  EXPECT_TRUE(crop_layout({1280, 800}, 1000, 600).usable);
}

TEST(CropFrame, TheDisplayScaleFitsTheDialog) {
  struct Case {
    quirn::Size viewport;
    std::uint32_t width, height;
    float dialog_width, scale;
  };
  // The scale is the smaller of two fits. For 1000 × 600 the width gives 458 / 1000 = 0.458 and
  // the height 340 / 600 = 0.567, so the width decides. At 300 × 300 the width would give 220 /
  // 1000, but the height's 80 / 1000 is smaller. An empty viewport still leaves one pixel: 1 / 10
  // = 0.1.
  const Case cases[] = {
      {{1280, 800}, 1000, 600, 506, 0.458F},  // (506 - 48) / 1000
      {{1280, 800}, 600, 1000, 506, 0.34F},   // 340 / 1000
      {{1280, 800}, 1, 1, 506, 340},          // a small picture is enlarged
      {{300, 300}, 1000, 1000, 268, 0.08F},   // the height keeps at least 80
      {{0, 0}, 10, 10, 1, 0.1F},
  };
  for (const Case& c : cases) {
    const CropLayout layout = crop_layout(c.viewport, c.width, c.height);
    EXPECT_FLOAT_EQ(layout.dialog_width, c.dialog_width);
    EXPECT_NEAR(layout.scale, c.scale, 1e-4);
  }
}

TEST(CropSave, TheSquareIsWholePixelsInsideThePictureAndStartsOnce) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    quirn::Point origin;
    float side;
    CropSquare square;
  };
  // begin_save settles the side first and then fits the corner to it: with a side of 462, x = 900
  // is pulled back to 1000 - 462 = 538. A side of 5000 becomes the height of 600.
  const Case cases[] = {
      {"rounded half away from zero", 1000, 600, {269.5F, 69.4F}, 461.5F, {270, 69, 462}},
      {"a frame past the right edge is pulled in", 1000, 600, {900, 0}, 462, {538, 0, 462}},
      {"a side beyond the picture is its shorter side", 1000, 600, {0, 0}, 5000, {0, 0, 600}},
      {"negative and NaN become 0, a side at least 1", 1000, 600, {-5, k_nan}, k_nan, {0, 0, 1}},
      {"one pixel", 1, 1, {0, 0}, 1, {0, 0, 1}},
      {"exactly 512", 600, 600, {10, 20}, 512, {10, 20, 512}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Editor editor = editor_for(c.width, c.height);
    // Writing the fields directly goes past the limits that drags and keys keep, so begin_save has
    // to bring the values into range on its own.
    editor.origin = c.origin;
    editor.side = c.side;
    EXPECT_EQ(editor.begin_save(), c.square);
    EXPECT_TRUE(editor.saving);
    // The saving mark set by the first call makes the second return nothing, which is what keeps a
    // double click from starting two jobs.
    EXPECT_EQ(editor.begin_save(), std::nullopt) << "a second Save starts nothing";
  }
  Editor failed = editor_for(10, 10);
  ASSERT_TRUE(failed.begin_save());
  // A failed job yields no picture: finish_save keeps the text for the dialog and clears the
  // saving mark, without which Save would stay blocked.
  EXPECT_FALSE(failed.finish_save(std::unexpected(k_picture_unreadable_text)).has_value());
  EXPECT_EQ(failed.error, k_picture_unreadable_text);
  EXPECT_FALSE(failed.saving);
  ASSERT_TRUE(failed.begin_save()) << "Save can be tried again";
  // Starting again removes the old text, so an earlier failure isn't shown beside a running save.
  EXPECT_EQ(failed.error, std::nullopt);
}

// --- The dialog in the local example's window ---

/// The local example with the settings shown, its profile editor built and
/// the crop dialog opened on a picture (its openers are the editor's pages);
/// or, given a card, with a community's profile card of that key in the
/// stack, whose dialog opens on the picture.
struct Dialog {
  // Members are initialised in the order they are declared, and the app is created from the
  // platform, so the platform has to come first. The window is optional because it can't open
  // before the constructor has set up the decoder and the interface.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;

  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  std::optional<protocol::Uuid> card;
  /// What the community photo's upload was given.
  std::shared_ptr<std::vector<quirn::ImageSource>> uploads = std::make_shared<std::vector<quirn::ImageSource>>();

  // Looks the dialog up afresh on every call, in the card of the given key wherever it lies in the
  // stack, or else in the profile editor. The pointer leads into the view's state, so it must not
  // be kept across a change of the cards or the closing of the dialog; null means that no dialog
  // is open.
  [[nodiscard]] const Editor* crop() const {
    if (card) {
      const auto& cards = read().profile_stack.cards;
      const auto found = std::ranges::find(cards, *card, &ProfileCard::key);
      return found != cards.end() && found->crop_editor ? &*found->crop_editor : nullptr;
    }
    const auto& editor = read().profiles->editor;
    return editor && editor->crop_editor ? &*editor->crop_editor : nullptr;
  }

  // Goes through the same steps in a fixed order: decoder and interface, then the window with its
  // view, then the state that the dialog needs, and a first draw so that focus and layout exist.
  explicit Dialog(PreparedPicture picture, std::optional<protocol::Uuid> card_key = std::nullopt) : card(card_key) {
    // The preview is drawn decoded, as the program's start arranges.
    imaging::install_quirn_image_decoder();
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      NewViewArgs args;
      args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
      // The view is stored while the window opens, because update and read go through it from then
      // on.
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(args, cx); });
      return view;
    }));
    update([&](ChatPreview& v, ViewContext& cx) {
      // Without animations a dump shows the final state and doesn't depend on the moment of
      // drawing.
      v.animations_enabled = false;
      if (card) {
        // The card's picture choice (the community management's) has run.
        ProfileCard opened;
        opened.key = *card;
        // The card looks as if its picture were still loading, so a test can see that opening the
        // dialog clears the mark.
        opened.picture_loading = true;
        v.profile_stack.cards.push_back(std::move(opened));
        v.profile_stack.focus = cx.app().focus_handle();
        // The hook replaces the real upload and records the photo. It captures its own share of
        // the list, so the list lives as long as the hook does.
        v.hooks.upload_community_photo = [uploads = uploads](ChatPreview&, quirn::ImageSource photo, ViewContext&) {
          uploads->push_back(std::move(photo));
        };
        open_card_crop_editor(v, *card, PictureLoad(std::move(picture)), window->window(), cx);
        return;
      }
      settings::open_settings(v, window->window(), cx);
      // The profile editor must be built first, because the crop dialog is kept inside it.
      build_profile_editor(v, false, cx);
      open_crop_editor(v, PictureLoad(std::move(picture)), window->window(), cx);
    });
    draw();
  }
  // Pending work runs before the drawing, so the dump shows the state after the last input and not
  // the one before it.
  std::string draw() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  /// Runs until the crop job's answer is applied.
  void settle() {
    // The job runs on the background executor's threads: real time, at most 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends when the dialog closes, when the save ends with the dialog still open, or at the
    // deadline. Running the queue applies the answer on this thread, and the short sleep leaves
    // the job time to work.
    while (crop() != nullptr && crop()->saving && std::chrono::steady_clock::now() < deadline) {
      window->run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The assertion leaves settle() alone, not the calling test, so callers check the dialog's
    // state again themselves.
    ASSERT_TRUE(crop() == nullptr || !crop()->saving) << "the crop job did not finish";
    draw();
  }
};

TEST(CropDialog, GoldenLayoutAndAccessibility) {
  Dialog dialog(prepared(1000, 600));
  const std::string dump = dialog.draw();
  // The space at the end of the selector matters: it matches the whole id and not a longer one
  // that starts the same way, as "avatar-crop" and "avatar-crop-dialog" do.
  quirn::TestWindow::expect_golden("crop_dialog", testing::dump_subtree(dump, "div#avatar-crop-dialog "));
  quirn::TestWindow::expect_golden(
      "crop_dialog_a11y", testing::renumbered_dump(testing::element_dump(dialog.window->dump_accessibility(),
                                                                         "name=\"Кадрирование аватара\"")));
}

TEST(CropDialog, TabStaysInsideTheDialogInItsOrder) {
  Dialog dialog(prepared(1000, 600));
  // The reference stays valid because this test never closes the dialog.
  const Editor& crop = *dialog.crop();
  EXPECT_TRUE(dialog.window->is_focused(crop.crop_focus)) << "the crop area takes the keys when it opens";
  // Two rounds show that Tab wraps from the save button to the first stop. The crop area has the
  // focus at the start but is no part of this cycle.
  const quirn::FocusHandle* order[] = {&crop.first_focus, &crop.save_focus, &crop.first_focus, &crop.save_focus};
  for (const quirn::FocusHandle* expected : order) {
    dialog.window->keystroke("tab");
    dialog.draw();
    EXPECT_TRUE(dialog.window->is_focused(*expected));
  }
  // Tab doesn't lead back to the crop area, so the focus is put there by hand.
  dialog.window->cx().focus(crop.crop_focus);
  dialog.draw();
  dialog.window->keystroke("shift-tab");
  dialog.draw();
  EXPECT_TRUE(dialog.window->is_focused(crop.save_focus)) << "Shift+Tab from the crop area";
  // While saving the buttons are no stops: Shift+Tab stays on the crop area.
  dialog.window->cx().focus(crop.crop_focus);
  // The mark is set without starting a job, so the saving state holds for as long as the test
  // looks at it.
  dialog.update([](ChatPreview& v, ViewContext&) { v.profiles->editor->crop_editor->saving = true; });
  dialog.draw();
  dialog.window->keystroke("shift-tab");
  dialog.draw();
  EXPECT_TRUE(dialog.window->is_focused(crop.crop_focus));
}

TEST(CropDialog, PointerAndKeysMoveTheFrameAndEscapeCancels) {
  Dialog dialog(prepared(1000, 600));
  const std::string dump = dialog.draw();
  // The crop area is 458 × 274.8 at scale 0.458; its corner is the frame's 0.
  const auto centre = find_centre(dump, "div#avatar-crop ");
  ASSERT_TRUE(centre.has_value()) << dump;
  const float scale = 0.458F;
  // The centre of the crop area is also the centre of the opening frame, so the press moves the
  // frame without re-centring it.
  dialog.window->mouse_down(*centre);
  // 45.8 window pixels at scale 0.458 are 100 picture pixels, so x goes from 269 to 369, well
  // below the limit of 538.
  dialog.window->mouse_move({centre->x + 45.8F, centre->y}, quirn::MouseButton::Left);
  dialog.window->mouse_up({centre->x + 45.8F, centre->y});
  dialog.draw();
  ASSERT_NE(dialog.crop(), nullptr);
  EXPECT_NEAR(dialog.crop()->origin.x, 269 + 45.8F / scale, 0.01);
  EXPECT_EQ(dialog.crop()->drag_mode, CropDragMode::Idle);
  dialog.window->keystroke("up");
  dialog.draw();
  // The step of 6 screen pixels is about 13.1 picture pixels at this scale, so y ends near 55.9.
  EXPECT_NEAR(dialog.crop()->origin.y, 69 - 6 / scale, 0.01);

  // Taken before Escape, to compare the profile's photo before and after the cancel.
  const auto photo = dialog.read().profiles->preview_profile->photo;
  dialog.window->keystroke("escape");
  dialog.draw();
  EXPECT_EQ(dialog.crop(), nullptr);
  EXPECT_EQ(dialog.read().profiles->preview_profile->photo.has_value(), photo.has_value()) << "a cancel keeps the photo";
  EXPECT_FALSE(dialog.draw().find("avatar-crop-dialog") != std::string::npos);
}

// The local example takes the cropped photo at once: a fully transparent
// 1 × 1 picture becomes a 512 × 512 JPEG of the card colour, with its backdrop.
TEST(CropDialog, SaveInTheLocalExampleShowsThePhotoAndItsBackdrop) {
  // The pixel has a strong blue but an alpha of 0, so none of that blue may show in the saved
  // photo.
  Dialog dialog(prepared(1, 1, {250, 10, 10, 0}));
  ASSERT_TRUE(testing::dump_subtree(dialog.draw(), "div#crop-save ").size() > 0);
  ASSERT_TRUE(veska::desktop::testing::click_element(*dialog.window, "crop-save"));
  dialog.settle();
  ASSERT_EQ(dialog.crop(), nullptr) << "the dialog closes with its outcome";
  const PreviewProfile& shown = *dialog.read().profiles->preview_profile;
  ASSERT_TRUE(shown.photo.has_value());
  EXPECT_TRUE(shown.backdrop.has_value());
  const auto photo = imaging::decode_still_picture(*shown.photo->bytes(), {});
  ASSERT_TRUE(photo.has_value());
  EXPECT_EQ(photo->width, 512U);
  EXPECT_EQ(photo->height, 512U);
  int farthest = 0;
  // The decoded pixels are in the order blue, green, red, so the colour's bytes are listed
  // backwards.
  const int card[3] = {0x21, 0x18, 0x16};  // #161821 as BGR
  for (std::size_t i = 0; i < photo->bgra.size(); i += 4) {
    // Looks at three of every four bytes, leaving out the alpha. The largest difference of any
    // pixel counts, and 2 leaves room for the loss of JPEG.
    for (int c = 0; c < 3; ++c) farthest = std::max(farthest, std::abs(photo->bgra[i + c] - card[c]));
  }
  EXPECT_LE(farthest, 2);
}

// The local example has no account to look a picture up by: its new photo
// still shows wherever the user's own picture is drawn, in the settings'
// account panel and index headers and in the own row of a community's card.
TEST(CropDialog, TheLocalExamplesNewPhotoIsTheOwnPictureEverywhere) {
  Dialog dialog(prepared(64, 64, {40, 200, 90, 255}));
  ASSERT_TRUE(veska::desktop::testing::click_element(*dialog.window, "crop-save"));
  dialog.settle();
  ASSERT_TRUE(dialog.read().profiles->preview_profile->photo.has_value());
  // The settings are closed and opened again with the real button, so the header is drawn from the
  // stored photo and not left over from the dialog.
  dialog.update([&](ChatPreview& v, ViewContext& cx) { settings::close_settings(v, dialog.window->window(), cx); });
  dialog.draw();
  ASSERT_TRUE(veska::desktop::testing::click_element(*dialog.window, "settings"));
  const std::string panel = testing::dump_subtree(dialog.draw(), "div#settings-header ");
  ASSERT_NE(panel.find("\"Алексей Петров\""), std::string::npos) << dialog.window->dump();
  EXPECT_NE(panel.find("img "), std::string::npos) << panel;
  ASSERT_TRUE(veska::desktop::testing::click_element(*dialog.window, "settings-index"));
  const std::string index = testing::dump_subtree(dialog.draw(), "div#settings-page ");
  const std::size_t name = index.find("\"Алексей Петров\"");
  ASSERT_NE(name, std::string::npos) << index;
  // Searches just the part before the name, because the own picture comes ahead of it; an image
  // further down the page would prove nothing.
  EXPECT_NE(index.substr(0, name).find("img "), std::string::npos) << index;

  dialog.update([&](ChatPreview& v, ViewContext& cx) {
    settings::close_settings(v, dialog.window->window(), cx);
    // The row checked below is member 0 of this community, so that member has to be the user.
    ASSERT_TRUE(v.communities.at(1).members.at(0).is_self);
    open_community_form(v, community_view::Info{CommunityTarget::guild(1)}, true, cx);
  });
  const std::string own_row = testing::dump_subtree(dialog.draw(), "div#info-member-0 ");
  ASSERT_NE(own_row.find("\"Алексей Петров\""), std::string::npos) << dialog.window->dump();
  EXPECT_NE(own_row.find("img "), std::string::npos) << own_row;
}

const protocol::Uuid k_card = protocol::Uuid::parse("c0000000-0000-4000-8000-000000000007").value();

// A community's card owns its dialog: the community title and frame, and a
// save hands the 512 × 512 JPEG to the community photo's upload while the
// card takes the keyboard back.
TEST(CardCropDialog, SaveHandsTheCommunityItsCroppedPicture) {
  // The last argument of prepared() marks the picture as a community's, which is what selects the
  // other title.
  Dialog dialog(prepared(1000, 600, {90, 60, 30, 255}, true), k_card);
  ASSERT_NE(dialog.crop(), nullptr);
  // Opening the dialog ends the card's loading state that the setup had put there.
  EXPECT_FALSE(dialog.read().profile_stack.top()->picture_loading);
  const std::string dump = dialog.draw();
  EXPECT_NE(dump.find(std::string(k_server_title)), std::string::npos) << dump;
  EXPECT_TRUE(dialog.window->is_focused(dialog.crop()->crop_focus));
  ASSERT_TRUE(veska::desktop::testing::click_element(*dialog.window, "crop-save"));
  dialog.settle();
  EXPECT_EQ(dialog.crop(), nullptr) << "the card's dialog closes with its outcome";
  EXPECT_EQ(dialog.draw().find("avatar-crop-dialog"), std::string::npos);
  // Exactly one picture reached the hook, so the save neither skipped the upload nor repeated it.
  ASSERT_EQ(dialog.uploads->size(), 1U);
  EXPECT_TRUE(dialog.uploads->front().format() == quirn::ImageFormat::Jpeg);
  const auto photo = imaging::decode_still_picture(*dialog.uploads->front().bytes(), {});
  ASSERT_TRUE(photo.has_value());
  EXPECT_EQ(photo->width, 512U);
  EXPECT_EQ(photo->height, 512U);
  // The dialog's own focus handles went away with it, so the keyboard has to return to the stack
  // or the card would no longer get keys.
  EXPECT_TRUE(dialog.window->is_focused(*dialog.read().profile_stack.focus));
}

// The outcome reaches a card only while it is on top; a failed load is the
// card's text; a card that closed meanwhile opens nothing; Escape cancels.
TEST(CardCropDialog, OnlyTheCardOnTopTakesItsOutcome) {
  Dialog dialog(prepared(400, 300, {90, 60, 30, 255}, true), k_card);
  ASSERT_NE(dialog.crop(), nullptr);
  // An empty card now covers the one with the dialog. crop() still finds that one by its key,
  // while active_crop_editor looks at the top card, so the two give different answers here.
  dialog.update([](ChatPreview& v, ViewContext&) { v.profile_stack.cards.emplace_back(); });
  EXPECT_EQ(dialog.update([](ChatPreview& v, ViewContext&) { return active_crop_editor(v).editor; }), nullptr)
      << "a card above it shows no dialog";
  // The covered dialog isn't drawn and has no button to click, so the save is started directly
  // with the card's key as its owner.
  dialog.update([](ChatPreview& v, ViewContext& cx) { save(v, CropOwner{k_card}, cx); });
  dialog.settle();
  // settle() has already checked that the saving mark is gone: the job ended, but its picture was
  // dropped and the dialog stayed open.
  EXPECT_NE(dialog.crop(), nullptr) << "the covered card keeps its dialog";
  EXPECT_TRUE(dialog.uploads->empty());

  // With the covering card removed the dialog is on top again and receives Escape.
  dialog.update([](ChatPreview& v, ViewContext&) { v.profile_stack.cards.pop_back(); });
  dialog.draw();
  dialog.window->keystroke("escape");
  dialog.draw();
  EXPECT_EQ(dialog.crop(), nullptr);
  EXPECT_TRUE(dialog.uploads->empty()) << "a cancel uploads nothing";

  const protocol::Uuid closed = protocol::Uuid::parse("c0000000-0000-4000-8000-000000000008").value();
  dialog.update([&](ChatPreview& v, ViewContext& cx) {
    // Two loads end here: a failed one for the card that is open, and a good one for a key that no
    // card in the stack has.
    open_card_crop_editor(v, k_card, PictureLoad(std::unexpected(k_picture_unreadable_text)), dialog.window->window(), cx);
    open_card_crop_editor(v, closed, PictureLoad(prepared(10, 10, {1, 2, 3, 255}, true)), dialog.window->window(), cx);
  });
  EXPECT_EQ(dialog.read().profile_stack.top()->error, std::string(k_picture_unreadable_text));
  EXPECT_EQ(dialog.crop(), nullptr);
  // The unknown key didn't add a card either; the stack still holds the one from the setup.
  EXPECT_EQ(dialog.read().profile_stack.cards.size(), 1U);
  EXPECT_FALSE(dialog.read().profile_stack.top()->crop_editor.has_value()) << "no card of that key: nothing opens";
}

}  // namespace
}  // namespace veska::desktop::chat_preview::crop_editor_test
