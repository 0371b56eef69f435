#include "veska/ui/avatar.hpp"

#include <cmath>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"

namespace veska::ui {

float Avatar::mark_size() const { return std::round(size * 0.6f); }

quirn::AnyElement Avatar::render() const {
  auto disc = quirn::div()
                  .size(size)
                  .flex_none()
                  .rounded(9999)
                  .overflow_hidden()
                  .flex()
                  .items_center()
                  .justify_center()
                  .bg(quirn::rgb(0x161821));
  if (saved) {
    disc.child(quirn::svg().path("icons/bookmark.svg").size(18).text_color(quirn::rgb(0x4A9FD8)));
  } else {
    disc.child(quirn::svg()
                   .path("brand/mark.svg")
                   .size(mark_size())
                   .flex_none()
                   .text_color(quirn::rgb(0x8B8D94))
                   .opacity(0.72f));
  }
  return quirn::AnyElement(std::move(disc));
}

quirn::AnyElement BrandMark::render() const {
  return quirn::AnyElement(quirn::svg().path("brand/mark.svg").size(size).flex_none().text_color(quirn::rgb(0xFBB73E)));
}

}  // namespace veska::ui
