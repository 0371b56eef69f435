#pragma once

/// Text tooltips: the small dark bubble that hover tooltips of buttons show,
/// and the tooltip of the media library's copy-image button.

#include <string>
#include <string_view>

#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"

namespace veska::desktop::chat_preview {

/// The copy-image button's tooltip text.
inline constexpr std::string_view k_copy_image_tip_text = "Копировать изображение (Ctrl+C)";

/// A tooltip showing `text` in one line on a dark rounded bubble; the
/// framework's tooltip layer places it by the pointer.
[[nodiscard]] quirn::AnyElement label_tip(std::string text);

/// The tooltip builder of the media library's copy-image button.
[[nodiscard]] quirn::AnyElement copy_image_tip(quirn::ElementContext& cx);

}  // namespace veska::desktop::chat_preview
