/*
 * Checks the chat preview's listener helpers on two levels: the picture, mention and date
 * functions are called directly, mostly over tables of cases, while the listeners run in a
 * headless window fed with simulated input. For the dialog tests, DialogScreen creates two text
 * inputs, puts their handles in a Dialog and opens a window on a copy of it. Clicks and keys go
 * through the window to the listeners attached in render, and the tests read the outcome back from
 * the inputs, the shared press count and the recorded menu anchors.
 */
#include "veska/desktop/chat_preview/element_listeners.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

TEST(ElementListeners, PictureDetection) {
  struct Case {
    std::vector<std::string> paths;
    bool pictures;
  };
  // The extension is matched whatever its case, and one other file spoils the whole list. A name
  // that is only "png" or ".png" has no extension to match, a dot in a directory name does not
  // count, and an empty list holds no pictures.
  const Case cases[] = {
      {{"/home/u/PHOTO.JPG", "/tmp/b.webp"}, true},
      {{"/home/u/PHOTO.JPG", "/tmp/b.webp", "/tmp/c.pdf"}, false},
      {{"/tmp/a.jpeg", "/tmp/b.Png", "/tmp/c.gif"}, true},
      {{"/tmp/png"}, false},
      {{"/tmp/.png"}, false},
      {{"/tmp/pictures.png/notes"}, false},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(all_pictures(c.paths), c.pictures) << c.paths.size();
}

TEST(ElementListeners, MentionCompletionSuffixes) {
  struct Case {
    const char* what;
    std::string_view text;
    // Offsets are UTF-8 bytes, not characters: in "привет @ал" the six letters take 12 bytes and
    // the space one, so the mention starts at 13 and the caret after "@ал" is at 18.
    std::size_t caret;
    std::size_t selection_end;
    std::optional<MentionEdit> edit;
  };
  // The edit replaces the whole range, "@" included. When a space already follows, the range grows
  // over it (0 to 6 instead of 5), so the inserted "@alexey " does not leave two spaces.
  const Case cases[] = {
      {"query ends the text: one space", "привет @ал", 18, 18, MentionEdit{13, 18, "@alexey "}},
      {"a space follows: taken in, one space", "@ал как дела", 5, 5, MentionEdit{0, 6, "@alexey "}},
      {"a comma follows: no space", "@ал, привет", 5, 5, MentionEdit{0, 5, "@alexey"}},
      {"text selected: nothing", "@ал", 1, 5, std::nullopt},
      {"no mention before the caret", "привет", 12, 12, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mention_completion(c.text, c.caret, c.selection_end, "alexey"), c.edit) << c.what;
  }
}

TEST(ElementListeners, CalendarDayText) {
  EXPECT_EQ(calendar_day_text(2026, 3, 5), "05.03.2026");
  EXPECT_EQ(calendar_day_text(2026, 12, 31), "31.12.2026");
}

/// A dialog over a backdrop that closes on any press: its card holds the
/// attachment caption, a mention picker row, a calendar day and the date.
struct Dialog {
  quirn::Entity<ui::TextInput> caption;
  quirn::Entity<ui::TextInput> date;
  // Shared pointers, because the window renders a copy of this struct: both copies count into the
  // same integer, and the same holds for the anchors below.
  std::shared_ptr<int> backdrop_presses = std::make_shared<int>(0);
  std::shared_ptr<std::vector<quirn::Point>> menus = std::make_shared<std::vector<quirn::Point>>();

  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Dialog>&) {
    auto caption_box = quirn::div().id("caption").child(quirn::view(caption));
    // The listeners have to be attached before caption_box is moved into the card below. They
    // capture handles by value, not the Dialog.
    on_caption_menu(caption_box, caption,
                    [menus = menus](quirn::Point anchor, quirn::ElementContext&) { menus->push_back(anchor); });
    auto card = quirn::div().id("card").w(320).p(10).flex().flex_col().gap(10);
    // Keeps presses on the card from reaching the backdrop, which would otherwise count them.
    consume_presses(card);
    card.child(std::move(caption_box))
        .child(quirn::div().id("mention-option").h(24).focusable().on_click(
            [input = caption](const quirn::ClickEvent&, quirn::ElementContext& ecx) { mention_pick(input, "мария", ecx); }))
        .child(quirn::div().id("delivery-day").h(24).on_click(
            [input = date](const quirn::ClickEvent&, quirn::ElementContext& ecx) { calendar_day_pick(input, 2026, 3, 5, ecx); }))
        .child(quirn::view(date));
    auto backdrop = quirn::div().id("backdrop").size_full().p(20);
    // Both buttons count, so a right press that leaks out of the caption shows up as well as a
    // left one.
    for (const auto button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
      backdrop.on_mouse_down(button, [count = backdrop_presses](const quirn::MouseDownEvent&, quirn::ElementContext&) { ++*count; });
    }
    return backdrop.child(std::move(card));
  }
};

// Owns everything a dialog test needs; each instance starts with empty inputs and zero counts.
struct DialogScreen {
  DialogScreen(bool date_read_only) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    dialog.caption = app->insert_entity(ui::TextInput::create("attachment-caption", "Подпись", ""));
    dialog.date = app->insert_entity(ui::TextInput::create("delivery-date", "Дата", "").read_only(date_read_only));
    // The inputs must exist by now, since the root view is made as a copy of dialog and takes
    // their handles with it.
    window.emplace(quirn::TestWindow::open(app, {"", 400, 400}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<Dialog>([&](quirn::Context<Dialog>&) { return dialog; });
    }));
  }
  quirn::Point at(std::string_view id) { return desktop::testing::centre_of(*window, id); }
  std::string text(const quirn::Entity<ui::TextInput>& input) const { return app->read(input).text(); }
  // Start and end of the selection as byte offsets; they are equal when there is only a caret.
  std::pair<std::size_t, std::size_t> selection(const quirn::Entity<ui::TextInput>& input) const {
    const auto& draft = app->read(input).draft();
    return {draft.selection_start(), draft.selection_end()};
  }

  // Declaration order matters: app is built from platform, and window, declared last, is destroyed
  // first.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  Dialog dialog;
  std::optional<quirn::TestWindow> window;
};

TEST(ElementListeners, MentionPickEditsTheCaptionAndCalendarDaySetsTheDateUnlessReadOnly) {
  struct Case {
    std::string_view typed;
    std::size_t caret_back;  // characters left of the end, by Left presses
    std::string_view expected;
  };
  const Case cases[] = {
      {"привет @ма", 0, "привет @мария "},
      {"@ма текст", 6, "@мария текст"},
      {"@ма, текст", 7, "@мария, текст"},
      {"без упоминания", 0, "без упоминания"},
  };
  for (const Case& c : cases) {
    DialogScreen screen(false);
    auto& w = *screen.window;
    w.click(screen.at("attachment-caption"));
    w.type_text(c.typed);
    // One press passes one character, not one byte: in "@ма текст" six presses cross " текст" (11
    // bytes) and leave the caret right after "@ма".
    for (std::size_t i = 0; i < c.caret_back; ++i) w.keystroke("left");
    w.click(screen.at("mention-option"));
    EXPECT_EQ(screen.text(screen.dialog.caption), c.expected) << c.typed;
    EXPECT_EQ(*screen.dialog.backdrop_presses, 0) << "the card keeps its presses";
    // The row took the press; the caption has the keyboard back, changed or not.
    EXPECT_EQ(desktop::testing::focused_control(w), "attachment-caption") << c.typed;
  }
  {
    // The caret stands after the added space; with a selection nothing changes.
    DialogScreen screen(false);
    auto& w = *screen.window;
    w.click(screen.at("attachment-caption"));
    w.type_text("@ма");
    w.click(screen.at("mention-option"));
    // 12 bytes: one for "@", ten for the five letters and one for the space.
    const std::size_t end = std::string_view("@мария ").size();
    EXPECT_EQ(screen.selection(screen.dialog.caption), std::make_pair(end, end));
    w.click(screen.at("attachment-caption"));
    w.type_text("@ив");
    // Selects the last letter, so the pick below meets a selection instead of a bare caret.
    w.keystroke("shift-left");
    w.click(screen.at("mention-option"));
    EXPECT_EQ(screen.text(screen.dialog.caption), "@мария @ив");
    EXPECT_EQ(desktop::testing::focused_control(w), "attachment-caption");
  }
  for (const bool read_only : {false, true}) {
    DialogScreen screen(read_only);
    auto& w = *screen.window;
    w.click(screen.at("delivery-day"));
    EXPECT_EQ(screen.text(screen.dialog.date), read_only ? "" : "05.03.2026") << read_only;
  }
  {
    DialogScreen screen(false);
    auto& w = *screen.window;
    w.click(screen.at("card"));
    EXPECT_EQ(*screen.dialog.backdrop_presses, 0);
    // A point in the backdrop's padding of 20, left of the card, so this press does count.
    w.click({5, 395});
    EXPECT_EQ(*screen.dialog.backdrop_presses, 1);
  }
}

TEST(ElementListeners, CaptionMenuOpensFromARightPressOrTheKeysAndNotWhileComposing) {
  DialogScreen screen(false);
  auto& w = *screen.window;
  const quirn::Point caption = screen.at("attachment-caption");
  w.click(caption);
  w.type_text("подпись");
  w.mouse_down(caption, quirn::MouseButton::Right);
  w.mouse_up(caption, quirn::MouseButton::Right);
  ASSERT_EQ(screen.dialog.menus->size(), 1u);
  EXPECT_EQ(*screen.dialog.backdrop_presses, 0) << "the press stopped at the caption";
  w.keystroke("shift-f10");
  EXPECT_TRUE(w.last_key().handled());
  // The menu key is sent as a hand-built event; with the right press and Shift+F10 it makes three
  // anchors.
  quirn::KeyDownEvent menu_key;
  menu_key.key_press.key = "contextmenu";
  w.dispatch(menu_key);
  EXPECT_EQ(screen.dialog.menus->size(), 3u);
  // While the input method composes there is no menu, and the key goes on.
  w.set_composition("ж");
  w.keystroke("shift-f10");
  EXPECT_EQ(screen.dialog.menus->size(), 3u);
  // A direct request for the keys answers an anchor too.
  w.cancel_composition();
  // The composition is cancelled first, as no menu opens during one. Without a pointer position
  // the call stands for a key request, and the anchor comes back as its result.
  const auto anchor = screen.app->update([&](quirn::App&) {
    return caption_menu_press(screen.dialog.caption, std::nullopt, w.cx());
  });
  EXPECT_TRUE(anchor.has_value());
}

TEST(ElementListeners, FixedTooltipShowsItsTextOnceThePointerRests) {
  quirn::TestWindow w({300, 200}, 1, [](quirn::ElementContext&) -> quirn::AnyElement {
    return quirn::div().size_full().child(
        quirn::div().id("voice-mute").w(40).h(40).tooltip(fixed_tooltip("Выключить микрофон")));
  });
  // Inside the 40 by 40 element, which sits at the window's origin.
  w.mouse_move({12, 10});
  EXPECT_EQ(w.dump().find("Выключить микрофон"), std::string::npos);
  // Moves the test platform's clock on by the tooltip delay, so the test does not wait in real
  // time.
  w.platform().advance_clock(quirn::k_tooltip_delay);
  EXPECT_NE(w.dump().find("text \"Выключить микрофон\""), std::string::npos) << w.dump();
}

}  // namespace
}  // namespace veska::desktop::chat_preview
