#pragma once

// The round pictures' initials disc, for the rows that draw a person without
// the avatar lookup (avatars.cpp).

#include <string>

#include "veska/quirn/element.hpp"

namespace veska::desktop::chat_preview {

/// A disc with the name's initials, sized like the pictures.
[[nodiscard]] quirn::AnyElement initials_avatar(const std::string& name, float size);

}  // namespace veska::desktop::chat_preview
