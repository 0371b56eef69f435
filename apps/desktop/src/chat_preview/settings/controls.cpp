/*
 * Builds the shared controls of the settings pages: switch rows, headings, the scrolling column
 * with its sections, and groups of options of which one is chosen. A page passes in the current
 * value and a handler, and has to draw again once the handler has changed the value. SectionFocus
 * ties keyboard focus to scrolling by using the section number as the child position in the
 * column. SettingsSelector holds the chosen index and one focus handle per option, and
 * settings_option_select turns it into mouse, keyboard and accessibility behaviour for each
 * layout.
 */
#include "veska/desktop/chat_preview/settings/controls.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

constexpr std::uint32_t k_control_accent = 0x2F6CA4;
constexpr std::uint32_t k_accent_focused = 0x3475AE;
constexpr std::uint32_t k_language_current = 0x111318;
// Far larger than half of any part it is used on, so the switch track gets fully round ends and
// the knob and the dot become circles.
constexpr float k_round = 9999;

quirn::Hsla hover_white() { return quirn::hsla(0, 0, 1, 0.06F); }
quirn::Hsla focus_white() { return quirn::hsla(0, 0, 1, 0.10F); }

// The text is first copied for accessibility and moved into the visible child last; the chained
// calls run in that order.
quirn::Div heading_with_id(quirn::ElementId id, std::string text) {
  return quirn::div()
      .id(std::move(id))
      .accessibility(quirn::AccessibilityRole::Heading, text)
      .text_size(12)
      .line_height_px(16)
      .font_weight(quirn::FontWeight::Medium)
      .text_color(quirn::rgb(theme::k_muted_text))
      .child(quirn::text(std::move(text)));
}

/// The English name under each row of the language list, by position.
std::string_view language_in_english(std::size_t index) {
  // Only two languages have a name here, so a third option in a language list would fail this
  // check when drawn, unless it shows the unavailable note instead.
  VESKA_VERIFY(index < 2);
  return index == 0 ? "Russian" : "English";
}

}  // namespace

// The title is also the id of the switch, so rows with the same title get switches with the same
// id. The description is read for the hint and the height before the last call moves it into the
// switch.
quirn::AnyElement settings_row(std::string title, std::optional<std::string> description, std::string icon, bool checked,
                               SwitchHandler on_toggle) {
  auto text = quirn::div().flex_1().min_w(0.0F).flex().flex_col().child(
      quirn::div().font_weight(quirn::FontWeight::Normal).child(quirn::text(title)));
  if (description) text.child(settings_hint_text(*description));
  return quirn::AnyElement(quirn::div()
                               .flex()
                               .flex_row()
                               .items_center()
                               .gap(8)
                               .py(3)
                               .px_(4)
                               .min_h(description ? 44.0F : 38.0F)
                               .child(settings_icon_tile(std::move(icon)))
                               .child(std::move(text))
                               .child(toggle_switch(title, title, std::move(description), checked, std::move(on_toggle))));
}

// Draws `checked` but does not flip it; that is the handler's task. An empty handler makes the
// switch disabled: it is drawn at half opacity and gets no focus, hover or click.
quirn::AnyElement toggle_switch(std::string id, std::string label, std::optional<std::string> description, bool checked,
                                SwitchHandler on_toggle) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Switch;
  node.name = std::move(label);
  node.description = std::move(description);
  node.states.checked = checked;
  // Must be read before on_toggle is moved into the click handler below.
  node.states.disabled = !on_toggle;
  // The area that takes the press is 44 by 32, larger than the 32 by 18 track drawn inside it.
  auto hit = quirn::div().id(std::move(id)).accessibility(std::move(node)).flex_none().w(44).h(32).rounded(8).flex()
                 .items_center().justify_center();
  if (on_toggle) {
    hit.focusable()
        .cursor_pointer()
        .hover([](quirn::StyleEdit& s) { s.bg(hover_white()); })
        .focus_visible([](quirn::StyleEdit& s) { s.bg(focus_white()); })
        .on_click(std::move(on_toggle));
  } else {
    hit.opacity(0.5F);
  }
  // Padding of 3 on each side leaves 12 of the height of 18, just the size of the knob, and 26 of
  // the width of 32, so the knob has 14 to travel between the ends.
  auto track = quirn::div().w(32).h(18).p(3).rounded(k_round).flex().items_center()
                   .bg(quirn::rgb(checked ? k_control_accent : theme::k_secondary_text));
  if (checked) {
    track.justify_end();
  } else {
    track.justify_start();
  }
  track.child(quirn::div().w(12).h(12).rounded(k_round).bg(quirn::rgb(checked ? 0xFFFFFF : k_dark_tile)));
  hit.child(std::move(track));
  return quirn::AnyElement(std::move(hit));
}

quirn::AnyElement settings_hint_text(std::string text) {
  return quirn::AnyElement(quirn::div().text_size(12).line_height_px(16).font_weight(quirn::FontWeight::Normal)
                               .text_color(quirn::rgb(theme::k_muted_text)).child(quirn::text(std::move(text))));
}

quirn::AnyElement settings_heading(std::string text) { return quirn::AnyElement(heading_with_id("heading", std::move(text))); }

// Takes the id from the text, so headings with different texts get different ids, where
// settings_heading gives each one the id "heading".
quirn::AnyElement keyed_settings_heading(std::string text) {
  // Made in a statement of its own, because the order in which function arguments are evaluated is
  // not fixed and the next line moves the text.
  quirn::ElementId id(text);
  return quirn::AnyElement(heading_with_id(std::move(id), std::move(text)));
}

// The zero minimum height lets the column become smaller than its content, so that it scrolls. Its
// direct children have to be the sections in index order, because SectionFocus::watch scrolls to a
// child by number.
quirn::Div settings_section(const quirn::ScrollHandle& scroll, std::string id) {
  return quirn::div()
      .id(std::move(id))
      .flex_1()
      .min_h(0.0F)
      .overflow_y_scroll()
      .track_scroll(scroll)
      .flex()
      .flex_col()
      .pt(6)
      .pr(12)
      .pb(12)
      .pl(12)
      .gap(12);
}

// Makes one handle per section; nothing scrolls on a focus change until watch has subscribed to
// them.
SectionFocus SectionFocus::create(quirn::App& app, std::size_t count) {
  VESKA_VERIFY(count <= k_section_count);
  SectionFocus focus;
  focus.handles.reserve(count);
  for (std::size_t i = 0; i < count; ++i) focus.handles.push_back(app.focus_handle());
  return focus;
}

// Scrolls a section into view when the focus enters it. Each subscription holds copies and the
// window's id rather than references to this object or the window, so a late callback looks the
// window up and stops if it is gone. A second call replaces the earlier subscriptions.
void SectionFocus::watch(quirn::Window& window, std::function<void(quirn::App&)> rerender) {
  auto shared_rerender = std::make_shared<std::function<void(quirn::App&)>>(std::move(rerender));
  const quirn::WindowId window_id = window.id();
  subscriptions.clear();
  for (std::size_t i = 0; i < handles.size(); ++i) {
    subscriptions.push_back(window.on_focus_in(
        handles[i], [i, window_id, handle = handles[i], scroll = scroll, marker = marker, shared_rerender](quirn::App& app) {
          // Read and cleared on each focus change, even when the callback then returns early, so
          // one press accounts for one change only. After a press in section 1, focus entering
          // section 1 by pointer does not scroll, while focus entering section 2 does.
          const std::optional<std::size_t> pressed = std::exchange(*marker, std::nullopt);
          quirn::Window* target = app.window(window_id);
          if (target == nullptr) return;
          // A press the page handled in this very section moved the focus
          // there: the pointer is already where the user looks.
          if (pressed == i && !target->element_context().keyboard_focus_last()) return;
          app.on_next_frame([i, window_id, handle, scroll, shared_rerender](quirn::App& next) mutable {
            quirn::Window* later = next.window(window_id);
            // By the next frame the window may be closed or the focus may have moved on; scrolling
            // then would pull the page away from where the user is.
            if (later == nullptr || !later->element_context().contains_focused(handle)) return;
            scroll.scroll_to_item(i);
            (*shared_rerender)(next);
          });
          // Nothing else may be about to draw: ask for the frame that runs it.
          target->refresh();
        }));
  }
}

quirn::Div preference_section(std::span<const quirn::FocusHandle> handles, std::size_t index, std::string title) {
  return untitled_preference_section(handles, index).child(settings_heading(std::move(title)));
}

// Steps wrap around at both ends. With 3 options, "up" from 0 gives (0 + 3 - 1) % 3 = 2 and "down"
// from 2 gives 0; count is added before the subtraction so that the unsigned value does not wrap
// below zero. Other keys come back as not handled, with the index unchanged.
OptionKeyResult option_index_for_key(std::string_view key, std::size_t current, std::size_t count) {
  // Has to come first: the steps below take a remainder by count, and count - 1 would wrap around
  // at 0.
  if (count == 0) return {false, current};
  if (key == "up" || key == "left") return {true, (current + count - 1) % count};
  if (key == "down" || key == "right") return {true, (current + 1) % count};
  if (key == "home") return {true, 0};
  if (key == "end") return {true, count - 1};
  return {false, current};
}

// Makes one focus handle per option, so options and option_focus have the same length and share an
// index, which the renderer checks. The options are views that do not own their text, so the text
// must live as long as the selector.
SettingsSelector SettingsSelector::create(quirn::App& app, std::string_view label, std::vector<std::string_view> options,
                                          std::size_t selected) {
  SettingsSelector selector;
  selector.label = label;
  selector.option_focus.reserve(options.size());
  for (std::size_t i = 0; i < options.size(); ++i) selector.option_focus.push_back(app.focus_handle());
  selector.options = std::move(options);
  selector.selected = selected;
  return selector;
}

// Moves the choice and the focus together, so the focused option is also the chosen one. The index
// must be below the number of options.
void focus_option(SettingsSelector& selector, std::size_t index, quirn::ElementContext& cx) {
  selector.selected = index;
  VESKA_VERIFY(index < selector.option_focus.size());
  cx.focus(selector.option_focus[index]);
}

namespace {

/// What every layout shares for option `i`; the layout adds its look.
struct OptionFacts {
  std::size_t index = 0;
  bool current = false;
  // True for the first available_count options.
  bool available = false;
};

void row_or_wrap_look(quirn::Div& option, const OptionFacts& facts, bool row, bool compact) {
  // Row options share the width equally and come in two sizes; wrapped ones are as wide as their
  // text, and compact has no effect on them.
  if (row) {
    option.flex_1().h(compact ? 30.0F : 36.0F).text_size(compact ? 12.0F : 14.0F);
  } else {
    option.px_(10).h(30).text_size(12);
  }
  option.justify_center().whitespace_nowrap();
  if (facts.current) {
    option.bg(quirn::rgb(k_control_accent)).text_color(quirn::rgb(0xFFFFFF));
    option.focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::rgb(k_accent_focused)); });
  } else {
    option.bg(quirn::rgb(k_dark_tile)).text_color(quirn::rgb(theme::k_muted_text));
    // Neither the chosen option nor an unavailable one gets a hover look, so hovering marks only
    // what a click could newly choose.
    if (facts.available) option.hover([](quirn::StyleEdit& s) { s.bg(hover_white()).text_color(quirn::rgb(0xFFFFFF)); });
  }
}

}  // namespace

// Draws the options as a radio group. Those below available_count answer to mouse and keys and the
// rest get no handlers, so unavailable options have to stand at the end of the list. The selector
// is not changed here: select receives the new index.
quirn::AnyElement settings_option_select(const SettingsSelector& selector, OptionSelectorLayout layout,
                                         std::size_t available_count, std::optional<std::string_view> unavailable_note,
                                         SelectOption select) {
  const bool icon_list = std::holds_alternative<OptionIconList>(layout);
  const bool language_list = std::holds_alternative<OptionLanguageList>(layout);
  const bool is_list = icon_list || language_list;
  const std::optional<std::string> icon = icon_list ? std::get<OptionIconList>(layout).icon : std::nullopt;
  // A stored choice past the available options is shown as the last available one: selected 3 with
  // 2 available gives 1. With none available the subtraction would wrap around, so the stored
  // index is kept.
  const std::size_t current_index =
      available_count == 0 ? selector.selected : std::min(selector.selected, available_count - 1);
  // Each available option has a click and a key handler, and all of them share this one callable.
  auto shared_select = std::make_shared<SelectOption>(std::move(select));

  auto group = quirn::div()
                   .id(quirn::ElementId("preference-choices." + std::string(selector.label)))
                   .accessibility(quirn::AccessibilityRole::RadioGroup, std::string(selector.label))
                   .flex();
  if (is_list) {
    group.flex_col().gap(2);
  } else if (std::holds_alternative<OptionWrap>(layout)) {
    group.flex_row().flex_wrap().gap(6);
  } else {
    group.flex_row().gap(6);
  }

  for (std::size_t i = 0; i < selector.options.size(); ++i) {
    const OptionFacts facts{i, i == current_index, i < available_count};
    VESKA_VERIFY(i < selector.option_focus.size());
    quirn::FocusHandle handle = selector.option_focus[i];
    // Only the current option is a Tab stop, so Tab enters the group at the choice and the arrow
    // keys move within it.
    handle.tab_stop(facts.current);

    quirn::AccessibilityNode node;
    node.role = quirn::AccessibilityRole::RadioButton;
    node.name = std::string(selector.options[i]);
    node.states.selected = facts.current;
    node.states.checked = facts.current;
    if (!facts.available && unavailable_note) node.description = std::string(*unavailable_note);

    auto option = quirn::div()
                      .id(quirn::ElementId("option", static_cast<std::int64_t>(i)))
                      .accessibility(std::move(node))
                      .flex()
                      .items_center()
                      .min_w(0.0F)
                      .rounded(8)
                      .font_weight(facts.current ? quirn::FontWeight::Medium : quirn::FontWeight::Normal);
    if (facts.available) {
      option.track_focus(handle).cursor_pointer();
      option.on_click([shared_select, i](const quirn::ClickEvent&, quirn::ElementContext& cx) { (*shared_select)(i, cx); });
      // The click also answers an accessibility client's click: the
      // framework wires every clickable element so.
      option.on_key_down([shared_select, i, count = available_count, handles = selector.option_focus](
                             const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
        quirn::ElementContext* cx = control.element_context();
        // Key presses with a modifier are left to other handlers, so Ctrl+Home does not change the
        // choice.
        if (event.key_press.modifiers != quirn::Modifiers{} || cx == nullptr) return;
        // The step starts from the option that received the key and counts only available ones:
        // with 4 options of which 2 are available, "end" gives 1 and "down" from 1 gives 0.
        const OptionKeyResult step = option_index_for_key(event.key_press.key, i, count);
        if (!step.handled) return;
        (*shared_select)(step.index, *cx);
        // An arrow moved the focus: the option shows the keyboard look.
        if (step.index < handles.size()) cx->focus_by_keyboard(handles[step.index]);
        // Runs only for keys used here, so an arrow does not also act on the elements around the
        // group, while other keys still reach them.
        control.stop_propagation();
      });
    }

    if (!is_list) {
      // std::get throws when the variant holds another layout, so the test before && has to stay.
      row_or_wrap_look(option, facts, std::holds_alternative<OptionRow>(layout),
                       std::holds_alternative<OptionRow>(layout) && std::get<OptionRow>(layout).compact);
      option.child(quirn::text(std::string(selector.options[i])));
      group.child(std::move(option));
      // Row and wrap options are finished here; the rest of the loop body serves the two list
      // layouts.
      continue;
    }

    option.min_h(40).px_(4).gap(10);
    // Adds an opacity byte below the colour: 0x111318 shifted left by 8 and joined with 0xD9 is
    // 0x111318D9, about 85 percent opaque.
    if (language_list && facts.current) option.bg(quirn::rgba((k_language_current << 8U) | 0xD9U));
    if (facts.available) {
      option.hover([](quirn::StyleEdit& s) { s.bg(hover_white()); });
      option.focus_visible([](quirn::StyleEdit& s) { s.bg(focus_white()); });
    } else {
      option.text_color(quirn::rgb(theme::k_muted_text));
    }
    if (icon) option.child(settings_icon_tile(*icon));
    auto text = quirn::div().flex_1().min_w(0.0F).flex().flex_col().child(quirn::text(std::string(selector.options[i])));
    if (language_list) {
      // The note takes the place of the English name, so language_in_english is not called for
      // such an option.
      const bool noted = !facts.available && unavailable_note;
      text.child(settings_hint_text(std::string(noted ? *unavailable_note : language_in_english(i))));
    }
    option.child(std::move(text));
    if (facts.current) {
      // The fixed width of 24 keeps the 16 wide check mark and the 8 wide dot centred on the same
      // line.
      auto mark = quirn::div().w(24).flex().justify_center();
      if (language_list) {
        mark.child(quirn::svg().path("icons/check.svg").size(16).text_color(quirn::rgb(theme::k_accent)));
      } else {
        mark.child(quirn::div().w(8).h(8).rounded(k_round).bg(quirn::rgb(theme::k_accent)));
      }
      option.child(std::move(mark));
    }
    group.child(std::move(option));
  }
  return quirn::AnyElement(std::move(group));
}

}  // namespace veska::desktop::chat_preview::settings
