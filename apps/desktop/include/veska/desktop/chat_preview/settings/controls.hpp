#pragma once

/// The kit every settings page is drawn from: toggle rows and switches, hint
/// text and headings, icon tiles, the scrolling page column, focus-tracked
/// preference sections with the marker that keeps a focused section in
/// view, the option selector in its four layouts, and the keyboard rule of
/// option lists. Builders keep no state: pages pass what they show on every
/// render and take changes back through their callbacks.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veska/desktop/chat_preview/preference_sections.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::settings {

/// A switch's (or a toggle row's) click, handed to the page that flips the setting.
using SwitchHandler = std::function<void(const quirn::ClickEvent&, quirn::ElementContext&)>;

/// Icon tile, title with an optional grey description, and a switch whose
/// element id and accessible label are the title.
[[nodiscard]] quirn::AnyElement settings_row(std::string title, std::optional<std::string> description,
                                             std::string icon, bool checked, SwitchHandler on_toggle);
/// The on/off switch; without a handler it is shown disabled and takes no input.
[[nodiscard]] quirn::AnyElement toggle_switch(std::string id, std::string label, std::optional<std::string> description,
                                              bool checked, SwitchHandler on_toggle);
[[nodiscard]] quirn::AnyElement settings_hint_text(std::string text);
/// A heading with the id "heading".
[[nodiscard]] quirn::AnyElement settings_heading(std::string text);
/// A heading whose id is its text, so several can share a parent.
[[nodiscard]] quirn::AnyElement keyed_settings_heading(std::string text);
// The 30 px icon tile is in `preference_sections.hpp` (the community
// panels' menu rows draw it too).
/// The page column in the window's content area; the page adds its sections.
[[nodiscard]] quirn::Div settings_section(const quirn::ScrollHandle& scroll, std::string id);

/// A page's section focus handles, its column's scroll handle and the
/// section marker: a press the page handles inside section i writes i, so
/// the focus that press moves does not scroll the page.
struct SectionFocus {
  std::vector<quirn::FocusHandle> handles;
  quirn::ScrollHandle scroll;
  std::shared_ptr<std::optional<std::size_t>> marker = std::make_shared<std::optional<std::size_t>>();
  /// The focus-in listeners of `watch`.
  std::vector<quirn::Subscription> subscriptions;

  /// `count` handles (at most 16), in section order.
  [[nodiscard]] static SectionFocus create(quirn::App& app, std::size_t count);
  /// From now on, keyboard focus newly arriving at a section scrolls it into
  /// view at the next frame (unless the marker says a press put it there)
  /// and `rerender` runs.
  void watch(quirn::Window& window, std::function<void(quirn::App&)> rerender);
};

/// A titled block of a page: id ("preference-section", index), tracking
/// handle `index`; the caller appends the rows. An index without a handle
/// stops the program.
[[nodiscard]] quirn::Div preference_section(std::span<const quirn::FocusHandle> handles, std::size_t index,
                                            std::string title);
// The same block without the heading, and the step over a page's blocks,
// are in `preference_sections.hpp` (the account form lays its blocks out in
// them too).

struct OptionKeyResult {
  bool handled = false;
  std::size_t index = 0;
  friend bool operator==(const OptionKeyResult&, const OptionKeyResult&) = default;
};
/// The keys of an option list of `count` options (at least one): up and
/// left go back, down and right forward, both round the ends; home and end
/// go to the ends; any other key is not handled.
[[nodiscard]] OptionKeyResult option_index_for_key(std::string_view key, std::size_t current, std::size_t count);

/// The state of one option selector, kept by the page that owns the setting.
struct SettingsSelector {
  /// One per option, in option order.
  std::vector<quirn::FocusHandle> option_focus;
  std::string_view label;
  std::vector<std::string_view> options;
  /// The stored choice; drawing clamps what it shows, never this.
  std::size_t selected = 0;

  [[nodiscard]] static SettingsSelector create(quirn::App& app, std::string_view label,
                                               std::vector<std::string_view> options, std::size_t selected);
};

/// Makes `index` the selection and moves the keyboard focus to its option
/// (the owner re-renders). An index without a focus handle stops the program.
void focus_option(SettingsSelector& selector, std::size_t index, quirn::ElementContext& cx);

struct OptionRow {
  bool compact = false;
};
struct OptionWrap {};
struct OptionIconList {
  std::optional<std::string> icon;
};
struct OptionLanguageList {};
/// The four looks of a selector: equal segments on one line, wrapping chips,
/// a list led by an icon tile, and the interface language list.
using OptionSelectorLayout = std::variant<OptionRow, OptionWrap, OptionIconList, OptionLanguageList>;

/// The owner's selection operation for one selector, with the option index;
/// it begins with `focus_option` and re-renders the owner.
using SelectOption = std::function<void(std::size_t index, quirn::ElementContext& cx)>;

/// The owner's operation reached through a weak handle: nothing once the
/// owner is gone. `slot` is the selector's place among the owner's, when it
/// keeps several.
template <class Owner, class Operation>
[[nodiscard]] SelectOption select_through(quirn::WeakEntity<Owner> owner, std::optional<std::size_t> slot,
                                          Operation operation) {
  return [owner = std::move(owner), slot, operation = std::move(operation)](std::size_t index, quirn::ElementContext& cx) {
    auto strong = owner.upgrade();
    if (!strong || cx.app() == nullptr) return;
    cx.app()->update_entity(*strong, [&](Owner& view, quirn::Context<Owner>& view_cx) {
      operation(view, slot, index, cx, view_cx);
    });
  };
}

/// The radio group of `selector`: options below `available_count` can be
/// chosen, the others are shown with `unavailable_note` as their description.
[[nodiscard]] quirn::AnyElement settings_option_select(const SettingsSelector& selector, OptionSelectorLayout layout,
                                                       std::size_t available_count,
                                                       std::optional<std::string_view> unavailable_note,
                                                       SelectOption select);

}  // namespace veska::desktop::chat_preview::settings
