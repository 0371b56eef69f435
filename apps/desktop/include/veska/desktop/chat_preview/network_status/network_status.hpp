#pragma once

/// The network status on the root view: the monitor, the badge and its panel.
/// Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/network_status/probes.hpp"

namespace veska::desktop::chat_preview::network_status {

// --- View operations ---
/// The server connection and runtime a probe needs; none in the local
/// example or before an installation is bound.
[[nodiscard]] std::optional<network_status::ProbeContext> server_probe_context(const ChatPreview& view);
/// The connection level 0..5 of the ring, the online part and the call.
[[nodiscard]] std::uint8_t network_status_level(const ChatPreview& view);
/// The direct call's phase, when a call exists.
[[nodiscard]] std::optional<network_status::CallPhase> direct_call_phase(const ChatPreview& view);
/// Starts the monitor unless it runs (online views only).
void ensure_network_monitor(ChatPreview& view, ViewContext& cx);
/// One on-demand probe unless one is running.
void start_network_probe(ChatPreview& view, ViewContext& cx);
/// The panel's "Проверить": a probe, then the focus back to the view.
void probe_network_now(ChatPreview& view, ViewContext& cx);
/// A click on the title-bar indicator: opens (with a probe) or closes the panel.
void toggle_network_panel(ChatPreview& view, ViewContext& cx);
/// Closes an open panel; whether it was open (the Escape cascade stops then).
bool close_network_panel(ChatPreview& view, ViewContext& cx);
void close_network_panel_button(ChatPreview& view, ViewContext& cx);
/// A click on the panel's backdrop.
void dismiss_network_panel(ChatPreview& view, ViewContext& cx);
/// The pointer entered or left the indicator (re-renders on a change only).
void set_network_indicator_hover(ChatPreview& view, bool hovered, ViewContext& cx);
/// The title bar's network indicator.
[[nodiscard]] quirn::AnyElement render_network_indicator(ChatPreview& view, ViewContext& cx);
/// The indicator's hover card while the pointer rests on it and the panel is closed.
[[nodiscard]] std::optional<quirn::AnyElement> render_network_hover_card(const ChatPreview& view);
/// The network status panel over a window `window_height` high, while open.
[[nodiscard]] std::optional<quirn::AnyElement> render_network_panel(ChatPreview& view, float window_height,
                                                                    quirn::ElementContext& ecx, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::network_status
