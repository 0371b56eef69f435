#include "veska/desktop/chat_preview/label_tip.hpp"

#include <utility>

#include "veska/quirn/color.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {

quirn::AnyElement label_tip(std::string text) {
  return quirn::AnyElement(quirn::div()
                               .id("label-tip")
                               .accessibility(quirn::AccessibilityRole::Label, text)
                               .px_(8)
                               .py(4)
                               .rounded(6)
                               .bg(quirn::rgb(0x1B1D24))
                               .text_size(12)
                               .line_height_px(16)
                               .text_color(quirn::rgb(0xE6E7EB))
                               .child(quirn::text(std::move(text))));
}

quirn::AnyElement copy_image_tip(quirn::ElementContext&) { return label_tip(std::string(k_copy_image_tip_text)); }

}  // namespace veska::desktop::chat_preview
