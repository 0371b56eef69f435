#pragma once

/// Small element builders that keep the look of the community panels in
/// the screens around them: the tall menu row of the account menu, the
/// rows of a card (one leading to a page, one taking an action) and the
/// muted hint line with an id of its own.

#include <string>
#include <string_view>

#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview::community_management {

/// One tall row of a menu list: the icon tile, the label (wrapping when
/// long) and a chevron; at least 44 px high, highlighted on hover and
/// press. The row has no click handler: the caller attaches one.
[[nodiscard]] quirn::Div menu_row(std::string_view id, std::string_view label, std::string_view icon);

/// The start of a row of a card: the element id `id`, the 16 px icon,
/// at least 42 px high, highlighted on hover and press. The caller adds the
/// label and what follows it, and the click.
[[nodiscard]] quirn::Div card_row(std::string_view id, std::string_view icon);

/// A row of a settings card leading to another page: its icon, the title
/// (which is also its element id; cut with "…"), the count when not empty,
/// and a chevron; at least 42 px high. The caller attaches the click.
[[nodiscard]] quirn::Div management_nav_row(std::string_view title, std::string_view icon, std::string count);

/// The muted hint line (12 px on 16 px, grey) with the element id `id`.
[[nodiscard]] quirn::AnyElement hint_text_element(std::string_view id, std::string_view text);
/// The same, taking the text's storage.
[[nodiscard]] quirn::AnyElement hint_text_element_owned(std::string_view id, std::string text);

}  // namespace veska::desktop::chat_preview::community_management
