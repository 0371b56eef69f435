#include "veska/desktop/chat_preview/label_tip.hpp"

#include <utility>

#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {

// The widget library's bubble: the icon buttons show the same one.
quirn::AnyElement label_tip(std::string text) { return ui::text_tip(std::move(text)); }

quirn::AnyElement copy_image_tip(quirn::ElementContext&) { return label_tip(std::string(k_copy_image_tip_text)); }

}  // namespace veska::desktop::chat_preview
