#pragma once

/// Showing a call in a view for a test: the call surface's state with a
/// call view of `chat` in `phase`, made when the view has none.

#include <cstdint>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview::testing {

inline calls::CallSurfaceState& show_call(ChatPreview& view, std::uint64_t chat,
                                          std::uint8_t kind = calls::k_call_kind_direct,
                                          calls::CallPhase phase = calls::CallPhase::InCall) {
  calls::CallSurfaceState& state = view.call_surface_state ? *view.call_surface_state : view.call_surface_state.emplace();
  calls::CallView& call = state.call_view.emplace();
  call.chat_index = chat;
  call.kind = kind;
  call.phase = phase;
  return state;
}

}  // namespace veska::desktop::chat_preview::testing
