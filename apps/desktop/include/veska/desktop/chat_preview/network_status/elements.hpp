#pragma once

/// The elements that show the connection: the signal bars, the title-bar
/// indicator, its hover card, the network status panel with its metric cards,
/// tip badges and chart, the tip card, and the quiet connection status line.
/// They read plain figures (model.hpp) and take their handlers from the root
/// view, so they can be drawn and tested without it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "veska/desktop/chat_preview/network_model.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview::network_status {

using ClickHandler = quirn::Handler<quirn::ClickEvent>;
using HoverHandler = std::function<void(bool, quirn::ElementContext&)>;

/// Three rounded bars lit by level (small: 10 px tall; large: 18 px).
[[nodiscard]] quirn::AnyElement network_bars_element(std::uint8_t level, bool large);

/// The warning pill of a tile or a shared screen: a dot and `label` on a
/// dark capsule, red when `poor`, else orange; hovering shows `tooltip`.
[[nodiscard]] quirn::AnyElement network_pill(quirn::ElementId id, std::string label, std::string tooltip, bool poor);

/// The indicator's red text: "Нет сети" at level 5, at level 4 the newest
/// time ("183 мс") or "Плохая сеть"; none otherwise.
[[nodiscard]] std::optional<std::string> indicator_text(std::uint8_t level, std::optional<ConnectionSample> newest);

/// `titlebar-network-indicator`: the bars and the red text; hovering and
/// clicking call the root view's handlers.
[[nodiscard]] quirn::AnyElement network_indicator(std::uint8_t level, std::optional<ConnectionSample> newest,
                                                  bool panel_open, HoverHandler on_hover, ClickHandler on_click);

/// `network-hover-popover`, shown under the indicator.
[[nodiscard]] quirn::AnyElement network_hover_card(const HoverCard& card, std::uint8_t level, bool online);

/// The round "i" badge `id` whose tooltip is the tip card of `tip`.
[[nodiscard]] quirn::AnyElement with_network_tip(std::string id, TipRecord tip);

/// The card a tip badge's tooltip shows.
struct NetworkMetricTip {
  TipRecord tip;
  [[nodiscard]] quirn::AnyElement render() const;
};

/// The running call as the panel's voice card shows it.
struct VoiceCard {
  /// The call's chat: "community · room" for a room, else its title.
  std::string channel;
  CallPhase phase = CallPhase::CallingOut;
  bool microphone_off = false;
  bool sound_off = false;
  /// While the own screen share is live: whether it sends in high quality.
  std::optional<bool> share_hd;
};

/// What the panel is drawn from.
struct PanelInputs {
  const ConnectionSamples* samples = nullptr;
  std::uint8_t level = 0;
  bool online = false;
  float window_height = 0;
  /// The panel rises into place as it opens (off when animations are not allowed).
  bool animate = true;
  /// Drawn as the voice card while a call runs.
  std::optional<VoiceCard> voice = std::nullopt;
};
struct PanelHandlers {
  ClickHandler probe_now;
  ClickHandler close;
  ClickHandler dismiss;
};
/// The overlay with the backdrop `dismiss-network-modal` and the panel
/// `network-status-modal`.
[[nodiscard]] quirn::AnyElement network_panel(const PanelInputs& inputs, PanelHandlers handlers,
                                              quirn::ElementContext& ecx);

}  // namespace veska::desktop::chat_preview::network_status

namespace veska::desktop::chat_preview {

/// The one-line quiet status text `connection-status` (13 px, #B8BAC0).
[[nodiscard]] quirn::AnyElement connection_status_label(std::string text);

}  // namespace veska::desktop::chat_preview
