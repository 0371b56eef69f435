#pragma once

/// The plain elements of the message list between and inside its rows: the
/// date pill, the "Новые сообщения" divider, the muted caption of secondary
/// texts and the centred caption pill of a message drawn as one. They sit
/// beside the root's header because the conversation's tools and the GIFs,
/// below the message list, draw the muted caption too.

#include <string>
#include <string_view>

#include "veska/quirn/element.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview::message_list {

/// The label of the unread divider.
inline constexpr std::string_view k_unread_divider_label = "Новые сообщения";

/// Whether the user asked for high contrast: the dividers' texts turn white.
enum class Contrast : std::uint8_t { Normal, High };

/// A full-width row centring the date pill with `label` (12 px text in
/// #8B8D94 on #111318).
[[nodiscard]] quirn::AnyElement date_divider_pill(std::string label, Contrast contrast);

/// "unread-divider": a line, the label "Новые сообщения" in a round box, a
/// second line; texts #B8BAC0, lines that colour at 35 %.
[[nodiscard]] quirn::AnyElement unread_divider(Contrast contrast);

/// Secondary text: 12 px on 16 px lines in #B8BAC0, allowed to shrink below
/// its width. Returned as a box so callers can add their padding.
[[nodiscard]] quirn::Div muted_caption(std::string_view text);

/// A message shown as a centred caption: a fully round pill holding its
/// text as a muted caption, centred across the row.
[[nodiscard]] quirn::AnyElement centred_caption(std::string_view text);

}  // namespace veska::desktop::chat_preview::message_list
