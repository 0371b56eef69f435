/*
 * Builds the column containers that hold the settings sections, plus a small tile for an icon.
 * Sections are handed out one per call: the caller's index picks both the prebuilt element and the
 * focus handle that its container tracks, so the two sequences must share one order. The index
 * lives with the caller and moves forward with each section returned.
 */
#include "veska/desktop/chat_preview/preference_sections.hpp"

#include <cstdint>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/svg.hpp"

namespace veska::desktop::chat_preview::settings {

quirn::AnyElement settings_icon_tile(std::string icon) {
  return quirn::AnyElement(quirn::div().flex_none().w(30).h(30).rounded(8).bg(quirn::rgb(k_dark_tile)).flex().items_center()
                               .justify_center()
                               .child(quirn::svg().path(std::move(icon)).size(16).text_color(quirn::rgb(theme::k_secondary_text))));
}

quirn::Div untitled_preference_section(std::span<const quirn::FocusHandle> handles, std::size_t index) {
  VESKA_VERIFY(index < handles.size());
  return quirn::div()
      .id(quirn::ElementId("preference-section", static_cast<std::int64_t>(index)))
      .track_focus(handles[index])
      .flex_none()
      .flex()
      .flex_col()
      .gap(6);
}

std::optional<quirn::AnyElement> next_preference_section(std::vector<quirn::AnyElement>& elements, std::size_t& index,
                                                         std::span<const quirn::FocusHandle> focus) {
  // Running past the last element is the normal end, while a missing focus handle fails the check
  // below.
  if (index >= elements.size()) return std::nullopt;
  VESKA_VERIFY(index < k_section_count && index < focus.size());
  // The element is moved out, so going back to an earlier index would wrap a moved-from element.
  const std::size_t at = index++;
  return quirn::AnyElement(untitled_preference_section(focus, at).child(std::move(elements[at])));
}

}  // namespace veska::desktop::chat_preview::settings
