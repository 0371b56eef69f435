#pragma once

/// The sign-in screen drawn from the root view: its state, the screen and the
/// side panels' status notice. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview {

// --- The history search's filter chips ---
/// The sign-in screen: waiting or form (login_view.hpp), the whole window.
[[nodiscard]] quirn::AnyElement render_login_view(ChatPreview& view, float viewport_width, quirn::ElementContext& ecx,
                                                  ViewContext& cx);
/// What the sign-in screen shows depends on.
[[nodiscard]] LoginState login_state(const ChatPreview& view, ViewContext& cx);
/// The status notice of the side panels (community rail, people search,
/// settings): the sign-in message or the lost connection; none without either.
[[nodiscard]] std::optional<quirn::AnyElement> render_status_notice(const ChatPreview& view);

}  // namespace veska::desktop::chat_preview
