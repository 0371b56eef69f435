#pragma once

/// The root element of a screen that fills the main window (the sign-in
/// screen, the account form).

#include <string>

#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {

/// A full-window column in the "VeskaUi" key context: Golos Text 14 px on
/// 20 px lines, white on `background`, Tab and Shift+Tab moving the focus.
[[nodiscard]] quirn::Div screen_root(std::string id, quirn::Hsla background);

}  // namespace veska::desktop::chat_preview
