// The settings kit: the option-list keys, the option selector in its four
// layouts with its clamped display and unavailable options, and the switches.

#include "veska/desktop/chat_preview/settings/controls.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace controls_test {

/// One selector as a page shows it.
struct Shown {
  SettingsSelector selector;
  OptionSelectorLayout layout;
  std::optional<std::size_t> available;  // all when unset
  // A view and not a copy, so the text must outlive the page; the tests pass string literals.
  std::optional<std::string_view> note;
};

/// A page of selectors; each selection runs `focus_option`, is recorded as
/// (slot, index) and re-renders. Keys no option handles land in `passed`.
struct SelectorPage {
  std::vector<Shown> shown;
  std::vector<std::pair<std::size_t, std::size_t>> selections;
  std::vector<std::string> passed;

  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<SelectorPage>& cx) {
    auto column = quirn::div().id("page").size_full().flex().flex_col().gap(12).p(8).text_size(14).text_color(quirn::rgb(0xFFFFFF));
    // Sits on the column around the selectors, so it hears a key once the focused option has let
    // it through.
    column.on_key_down([this](const quirn::KeyDownEvent& event, quirn::KeyEventControl&) {
      // Records the bare key without its modifiers: shift-down is listed as down.
      passed.push_back(event.key_press.key);
    });
    for (std::size_t slot = 0; slot < shown.size(); ++slot) {
      const Shown& s = shown[slot];
      // The wrapper gives each selector a findable place in the dump, because option ids start
      // again at 0 in every selector. An unset `available` is turned into the full number of
      // options here.
      column.child(quirn::div().id(quirn::ElementId("slot", static_cast<std::int64_t>(slot))).flex().flex_col().child(settings_option_select(
          s.selector, s.layout, s.available.value_or(s.selector.options.size()), s.note,
          select_through(cx.weak_entity(), slot,
                         [](SelectorPage& page, std::optional<std::size_t> at, std::size_t index,
                            quirn::ElementContext& ecx, quirn::Context<SelectorPage>& page_cx) {
                           // The handler moves the choice and the focus through focus_option
                           // alone. It then records the event and asks for a redraw, without which
                           // the old option would still be drawn as current. `at` is the slot
                           // given to select_through.
                           focus_option(page.shown[*at].selector, index, ecx);
                           page.selections.emplace_back(*at, index);
                           page_cx.notify();
                         }))));
    }
    return quirn::AnyElement(std::move(column));
  }
};

// Holds the app, the page and its window in that order, so the window is destroyed before the app
// it was opened in.
struct Page {
  std::shared_ptr<quirn::App> app = quirn::App::create(std::make_shared<quirn::TestPlatform>());
  std::optional<quirn::Entity<SelectorPage>> page;
  std::optional<quirn::TestWindow> window;

  // The caller passes a function and not a finished list, because creating a selector needs the
  // app, which exists once this object is being built.
  explicit Page(std::function<std::vector<Shown>(quirn::App&)> make, quirn::Size size = {480, 600}) {
    EXPECT_TRUE(ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", size.width, size.height}, [&](quirn::Window&, quirn::App& a) {
      // Runs `make` once, when the page is built; later renders reuse the same selectors with
      // their focus handles and choices.
      page = a.new_entity<SelectorPage>([&](quirn::Context<SelectorPage>&) { return SelectorPage{make(a), {}, {}}; });
      return *page;
    }));
    window->run_until_idle();
  }
  const SelectorPage& read() const { return app->read(*page); }
  // Cuts the dump at the slot's wrapper and takes the first match after it, so the option asked
  // for must exist in that slot. A slot that isn't drawn makes substr throw std::out_of_range.
  void click_option(std::size_t slot, std::size_t option) {
    const std::string dump = window->dump();
    const std::string slot_lines = dump.substr(dump.find("div#slot-" + std::to_string(slot) + " "));
    const auto centre = desktop::testing::find_centre(slot_lines, "div#option-" + std::to_string(option) + " ");
    // Returns from this helper alone and not from the test that called it, so the test goes on
    // after the failure.
    ASSERT_TRUE(centre.has_value()) << dump;
    window->click(*centre);
    window->run_until_idle();
  }
  // Asks for the option's own focus handle, so a focus on the group or on a neighbour doesn't
  // count.
  bool focused(std::size_t slot, std::size_t option) {
    return window->is_focused(read().shown[slot].selector.option_focus[option]);
  }
};

const std::vector<std::string_view> k_five{"Один", "Два", "Три", "Четыре", "Пять"};
const std::vector<std::string_view> k_seven{"1", "2", "3", "4", "5", "6", "7"};
const std::vector<std::string_view> k_languages{"Русский", "English"};

// Of five options, up from 0 wraps to 4 and down from 4 wraps to 0, while home and end go to the
// ends from anywhere.
TEST(SettingsControls, OptionKeysStepRoundTheEndsAndLeaveOtherKeys) {
  struct Case {
    const char* key;
    std::size_t current;
    // The flag tells whether the key was handled; for an unhandled key the index is the current
    // one, unchanged.
    OptionKeyResult expected;
  };
  const Case cases[] = {
      {"up", 2, {true, 1}},     {"left", 2, {true, 1}},     {"down", 2, {true, 3}},    {"right", 2, {true, 3}},
      {"home", 2, {true, 0}},   {"end", 2, {true, 4}},      {"up", 0, {true, 4}},      {"down", 4, {true, 0}},
      {"pageup", 2, {false, 2}}, {"pagedown", 2, {false, 2}}, {"space", 2, {false, 2}}, {"enter", 2, {false, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(option_index_for_key(c.key, c.current, 5), c.expected) << c.key << " " << c.current;
}

TEST(SettingsControls, ArrowsSelectAndFocusModifiedKeysReachThePageEnterClicks) {
  Page p([](quirn::App& app) {
    return std::vector<Shown>{{SettingsSelector::create(app, "Пять", k_five, 0), OptionWrap{}, std::nullopt, std::nullopt}};
  });
  // Selects the third option and gives it the focus; the steps below count from there.
  p.click_option(0, 2);
  ASSERT_TRUE(p.focused(0, 2));
  struct Step {
    const char* key;
    std::size_t selected;
  };
  // From 2: up 1, down 2, right 3, end 4, down wraps to 0, left wraps to 4, home 0. The six keys
  // after that must leave 0 alone, five for their modifier and pagedown because it isn't an option
  // key.
  const Step steps[] = {{"up", 1}, {"down", 2}, {"right", 3}, {"end", 4}, {"down", 0}, {"left", 4}, {"home", 0},
                        {"shift-down", 0}, {"ctrl-right", 0}, {"alt-left", 0}, {"super-end", 0}, {"fn-home", 0}, {"pagedown", 0}};
  for (const Step& step : steps) {
    p.window->keystroke(step.key);
    p.window->run_until_idle();
    EXPECT_EQ(p.read().shown[0].selector.selected, step.selected) << step.key;
    // Choice and focus have to move together, or the next arrow would start from another option
    // than the one drawn as current.
    EXPECT_TRUE(p.focused(0, step.selected)) << step.key;
  }
  // Handled keys stop at the option; the others travel on to the page.
  EXPECT_EQ(p.read().passed, (std::vector<std::string>{"down", "right", "left", "end", "home", "pagedown"}));
  const std::size_t before = p.read().selections.size();
  EXPECT_EQ(before, 8u);  // the click and seven handled keys
  p.window->keystroke("enter");
  p.window->keystroke("space");
  p.window->keystroke("shift-enter");
  p.window->run_until_idle();
  // Enter and space count as clicks on the focused option, shift-enter doesn't: three keys, two
  // new selections.
  ASSERT_EQ(p.read().selections.size(), before + 2);
  // Choosing the option that is already current is still reported to the page, here as slot 0,
  // index 0.
  EXPECT_EQ(p.read().selections.back(), (std::pair<std::size_t, std::size_t>{0, 0}));
  // Only the current option is a tab stop: Tab enters the group there.
  for (std::size_t i = 0; i < k_five.size(); ++i) EXPECT_EQ(p.read().shown[0].selector.option_focus[i].is_tab_stop(), i == 0) << i;
}

TEST(SettingsControls, TheDisplayClampsTheStoredChoiceAndUnavailableOptionsTakeNoInput) {
  // Three selectors whose stored index can't simply be shown or used: 9 of seven options, 3 with
  // none available, and 1 where just the first of two is available.
  Page p([](quirn::App& app) {
    return std::vector<Shown>{
        {SettingsSelector::create(app, "Семь", k_seven, 9), OptionWrap{}, std::nullopt, std::nullopt},
        {SettingsSelector::create(app, "Ничего", k_five, 3), OptionRow{}, 0, std::nullopt},
        {SettingsSelector::create(app, "Язык", k_languages, 1), OptionLanguageList{}, 1,
         "Интерфейс пока доступен только на русском"},
    };
  });
  // Taken before the first click, so the spoken texts below describe the untouched state.
  const std::string spoken = p.window->dump_accessibility();
  // 9 of 7 shows the last option as current; the stored choice stays 9.
  EXPECT_NE(spoken.find("radio-button #9 name=\"7\" [selected,checked]"), std::string::npos) << spoken;
  // The clamp is for display: drawing must not write the shown index back over the stored one.
  EXPECT_EQ(p.read().shown[0].selector.selected, 9u);
  // With none available, the stored index is drawn current and nothing answers.
  EXPECT_NE(spoken.find("name=\"Четыре\" [selected,checked]"), std::string::npos) << spoken;
  // The option is drawn and is hit by the click, so the empty list of selections means that it
  // refused the input.
  p.click_option(1, 1);
  EXPECT_TRUE(p.read().selections.empty());
  // The language list shows the first language current whatever is stored;
  // English carries the note and cannot be chosen; arrows stay on Russian.
  EXPECT_NE(spoken.find("name=\"Русский\" [selected,checked]"), std::string::npos) << spoken;
  EXPECT_NE(spoken.find("name=\"English\" description=\"Интерфейс пока доступен только на русском\""), std::string::npos)
      << spoken;
  p.click_option(2, 1);
  EXPECT_TRUE(p.read().selections.empty());
  // Two selections are expected from here: the click on 0, and then down, which wraps from 0 to 0
  // because one option is available.
  p.click_option(2, 0);
  p.window->keystroke("down");
  p.window->run_until_idle();
  EXPECT_EQ(p.read().selections,
            (std::vector<std::pair<std::size_t, std::size_t>>{{2, 0}, {2, 0}}));
  EXPECT_TRUE(p.focused(2, 0));
}

// One selector for each layout, untouched, with the stored choice in a different place in some of
// them, so the goldens also show where the current option is drawn.
TEST(SettingsControls, FourSelectorLayouts) {
  Page p([](quirn::App& app) {
    return std::vector<Shown>{
        {SettingsSelector::create(app, "Способ подтверждения", {"Приложение", "Резервный код"}, 0), OptionRow{true},
         std::nullopt, std::nullopt},
        {SettingsSelector::create(app, "Формат даты", {"ДД.ММ.ГГГГ", "ММ/ДД/ГГГГ", "ГГГГ-ММ-ДД"}, 2), OptionWrap{},
         std::nullopt, std::nullopt},
        {SettingsSelector::create(app, "Срок неактивности", {"1 месяц", "3 месяца", "6 месяцев"}, 1),
         OptionIconList{"icons/clock.svg"}, std::nullopt, std::nullopt},
        {SettingsSelector::create(app, "Язык", k_languages, 0), OptionLanguageList{}, 1,
         "Интерфейс пока доступен только на русском"},
    };
  });
  // Layout and spoken form have separate goldens, so a change in one doesn't disturb the other.
  quirn::TestWindow::expect_golden("settings_selector_layouts", p.window->dump());
  quirn::TestWindow::expect_golden("settings_selector_layouts_a11y", p.window->dump_accessibility());
}

/// A row with a switch that counts its clicks, and a disabled one.
struct SwitchPage {
  int clicks = 0;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<SwitchPage>& cx) {
    return quirn::AnyElement(
        quirn::div()
            .size_full()
            .flex()
            .flex_col()
            .child(settings_row("Звук", "Короткий сигнал", "icons/zap.svg", true,
                                [weak = cx.weak_entity()](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                                  // The handler holds the page weakly and does nothing once the
                                  // page is gone.
                                  if (auto page = weak.upgrade()) {
                                    // Counts without asking for a redraw, since the counter isn't
                                    // shown. The switch is also drawn from a constant and stays
                                    // checked however often it is clicked.
                                    ecx.app()->update_entity(*page, [](SwitchPage& s, quirn::Context<SwitchPage>&) { ++s.clicks; });
                                  }
                                }))
            .child(settings_row("Отключено", std::nullopt, "icons/zap.svg", false, nullptr)));
  }
};

TEST(SettingsControls, SwitchesCallTheirHandlerOnceAndDisabledOnesNothing) {
  auto app = quirn::App::create(std::make_shared<quirn::TestPlatform>());
  ASSERT_TRUE(ui_init(*app, ui::BuiltinFonts{}).has_value());
  std::optional<quirn::Entity<SwitchPage>> page;
  quirn::TestWindow w = quirn::TestWindow::open(app, {"", 320, 120}, [&](quirn::Window&, quirn::App& a) {
    page = a.new_entity<SwitchPage>([](quirn::Context<SwitchPage>&) { return SwitchPage{}; });
    return *page;
  });
  w.run_until_idle();
  const std::string spoken = w.dump_accessibility();
  EXPECT_NE(spoken.find("switch #2 name=\"Звук\" description=\"Короткий сигнал\" [checked]"), std::string::npos) << spoken;
  EXPECT_NE(spoken.find("switch #3 name=\"Отключено\" [disabled,unchecked]"), std::string::npos) << spoken;
  // The ASSERT shows that the disabled switch was found and clicked, so the count of 0 comes from
  // its being disabled and not from a click that went astray.
  ASSERT_TRUE(desktop::testing::click_element(w, "Отключено"));
  w.run_until_idle();
  EXPECT_EQ(app->read(*page).clicks, 0);
  ASSERT_TRUE(desktop::testing::click_element(w, "Звук"));
  w.run_until_idle();
  EXPECT_EQ(app->read(*page).clicks, 1);
  // The click before has left the focus on this switch. Enter works it like a click and
  // shift-enter doesn't, so two keys raise the count by one.
  w.keystroke("enter");
  w.keystroke("shift-enter");
  w.run_until_idle();
  EXPECT_EQ(app->read(*page).clicks, 2);
  EXPECT_EQ(desktop::testing::focused_control(w), "Звук");
}

/// A page column of three tall sections; a press on a section's body marks it.
struct SectionsPage {
  SectionFocus sections;
  int renders = 0;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<SectionsPage>&) {
    ++renders;
    // The column scrolls through the handle kept in `sections`, which is how the test can read the
    // offset.
    auto column = settings_section(sections.scroll, "sections-page");
    for (std::size_t i = 0; i < sections.handles.size(); ++i) {
      auto section = preference_section(sections.handles, i, "Раздел " + std::to_string(i));
      // At 150 pixels a body, the three sections need at least 450 in a window 200 high, so the
      // last one starts out of sight. A press leaves its section's index in the shared marker,
      // which sets it apart from a focus that came by keyboard.
      section.child(quirn::div()
                        .id(quirn::ElementId("body", static_cast<std::int64_t>(i)))
                        .h(150)
                        .on_mouse_down(quirn::MouseButton::Left,
                                       [marker = sections.marker, i](const quirn::MouseDownEvent&, quirn::ElementContext&) {
                                         *marker = i;
                                       }));
      column.child(std::move(section));
    }
    // A key that moves the focus as Tab does, to the last section.
    column.on_key_down([last = sections.handles.back()](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
      // The context may be null for a key event, so it is checked first. The last section's handle
      // is captured by value.
      if (event.key_press.key == "f2" && control.element_context() != nullptr) control.element_context()->focus_by_keyboard(last);
    });
    return quirn::AnyElement(quirn::div().size_full().flex().flex_col().child(std::move(column)));
  }
};

TEST(SettingsControls, KeyboardFocusOnASectionScrollsItIntoViewAndAMarkedPressDoesNot) {
  auto app = quirn::App::create(std::make_shared<quirn::TestPlatform>());
  ASSERT_TRUE(ui_init(*app, ui::BuiltinFonts{}).has_value());
  std::optional<quirn::Entity<SectionsPage>> page;
  quirn::TestWindow w = quirn::TestWindow::open(app, {"", 320, 200}, [&](quirn::Window& window, quirn::App& a) {
    page = a.new_entity<SectionsPage>([&](quirn::Context<SectionsPage>& cx) {
      SectionsPage made{SectionFocus::create(a, 3)};
      // Needs the window, so it is set up while the window is being opened. The callback reaches
      // the page through a weak handle and not through `made`, which is moved out on return.
      made.sections.watch(window, [weak = cx.weak_entity()](quirn::App& later) {
        if (auto strong = weak.upgrade()) {
          // The redraw gives the newly focused section a chance to be scrolled to.
          later.update_entity(*strong, [](SectionsPage&, quirn::Context<SectionsPage>& page_cx) { page_cx.notify(); });
        }
      });
      return made;
    });
    return *page;
  });
  w.run_until_idle();
  // A reference into the page's state, so the same name gives the offset after the click and again
  // after the key.
  const quirn::ScrollHandle& scroll = app->read(*page).sections.scroll;
  // A press in the first section: the marker holds it, nothing scrolls.
  w.click({100, 60});
  w.run_until_idle();
  EXPECT_TRUE(w.is_focused(app->read(*page).sections.handles[0]));
  EXPECT_EQ(scroll.offset().y, 0);
  // The marker is used up by the press. Left set, it could make a later keyboard focus pass for a
  // press.
  EXPECT_FALSE(app->read(*page).sections.marker->has_value());
  // The keyboard brings the third section, far below: it is scrolled to.
  w.keystroke("f2");
  w.run_until_idle();
  ASSERT_TRUE(w.is_focused(app->read(*page).sections.handles[2]));
  // Offsets are negative as the content moves up. Two bodies of 150 lie above the third section,
  // so in a window of 200 none of it can be seen until the offset is below -100.
  EXPECT_LT(scroll.offset().y, -100) << w.dump();
}

}  // namespace controls_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
