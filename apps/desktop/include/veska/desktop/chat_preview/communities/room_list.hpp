#pragma once

/// The selected community's room list in the sidebar: its header, the rooms
/// and categories in their order with the drag's gaps and slot, and each
/// room's row with its live voice.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veska/quirn/app.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/entity.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
using ViewContext = quirn::Context<ChatPreview>;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::communities {

/// The header background: the accent colour at 12 % when there is one,
/// else the panel's default.
[[nodiscard]] quirn::Hsla accent_tint(bool has_accent, std::uint32_t rgb);
/// The community's name with "Участники: N" under it.
[[nodiscard]] quirn::AnyElement community_title_with_members(std::string_view name, std::int64_t members);

/// The room list panel of community `community` (a valid index), `width` px wide.
[[nodiscard]] quirn::AnyElement render_room_list(ChatPreview& view, std::size_t community, float width,
                                                 quirn::ElementContext& ecx, ViewContext& cx);
/// Room `room`'s entry: its row and, while a call runs there, the people in it.
[[nodiscard]] quirn::AnyElement render_room_entry(ChatPreview& view, std::size_t community, std::size_t room,
                                                  float width, quirn::ElementContext& ecx, ViewContext& cx);
/// The header's hide button: back to the conversations, the focus in the chat search.
void hide_room_list(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::communities
