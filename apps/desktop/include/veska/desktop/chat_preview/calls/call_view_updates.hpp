#pragma once

/// The call view's delayed steps: what each applies when its wait ends (the
/// popout window opened, the controls' hide delay ran out, a share source's
/// thumbnail was rendered, the phase timer fired). Each acts only while the
/// call view exists and, where it carries one, its generation still holds,
/// so a late wake-up never touches a newer state. Interface thread only.

#include <cstdint>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"

namespace veska::quirn {
template <typename T>
class Context;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {
struct ChatPreview;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::calls {

/// How long the controls stay after the last pointer activity.
inline constexpr std::int64_t k_call_controls_hide_ms = 2'500;

/// The popout window opened: it is kept, and the controls count as just
/// shown. Re-renders in every case.
void record_call_popout(ChatPreview& view, CallPopoutWindow popout, quirn::Context<ChatPreview>& cx);

/// The hide delay ran out: with the controls still shown, no call menu
/// open and a call shown in call, the controls hide.
void auto_hide_call_controls(ChatPreview& view, quirn::Context<ChatPreview>& cx);

/// A share source's thumbnail (or its failure text) arrived for the picker
/// of `generation`: kept when that picker is still the open menu and the
/// source has none yet; otherwise a picture is released in every window.
void store_share_thumbnail(ChatPreview& view, std::uint64_t generation, std::uint64_t source,
                           ShareThumbnail thumbnail, quirn::Context<ChatPreview>& cx);

/// The phase timer of the call of `generation` fired: ringing out or
/// connecting becomes in call. Re-renders in every case.
void settle_call_view_phase(ChatPreview& view, std::uint64_t generation, quirn::Context<ChatPreview>& cx);

}  // namespace veska::desktop::chat_preview::calls
