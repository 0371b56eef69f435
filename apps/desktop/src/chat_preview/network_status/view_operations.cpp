// The root view's network-status operations: the probe context, the level,
// the monitor's start, on-demand probes and the panel's open and close.

#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/network_status/network_status.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"

namespace veska::desktop::chat_preview {

using network_status::CallPhase;
using network_status::ProbeContext;

namespace {

/// The call the calls surface shows, asked through the root.
std::optional<calls::ShownCall> shown_call(const ChatPreview& view) {
  return ask_operation(view.calls_operations->shown_call, std::optional<calls::ShownCall>{}, view);
}

}  // namespace

std::optional<ProbeContext> network_status::server_probe_context(const ChatPreview& view) {
  // Both conditions must hold before the dereferences below. Callers take an empty result as "do
  // not probe": the monitor idles and start_network_probe returns.
  if (!view.online || !view.online->server_endpoint) return std::nullopt;
  return ProbeContext{*view.online->server_endpoint, view.online->http_client, view.online->runtime.get()};
}

std::optional<CallPhase> network_status::direct_call_phase(const ChatPreview& view) {
  // The shown call's phase (a room's as well): a call not yet in call keeps
  // the level at "average" at best.
  const std::optional<calls::ShownCall> call = shown_call(view);
  if (!call) return std::nullopt;
  // Converts by numeric value, so the calls surface's phase enum and CallPhase must list their
  // phases in the same order.
  return static_cast<CallPhase>(call->phase);
}

// Gathers sign-in, reachability and call phase from the view, then leaves the judgement to the
// overload that takes samples.
std::uint8_t network_status::network_status_level(const ChatPreview& view) {
  network_status::LevelInputs inputs;
  inputs.online = view.online.has_value();
  inputs.server_unreachable = view.online && view.online->server_unreachable;
  inputs.call = direct_call_phase(view);
  return network_status::network_status_level(view.connection_samples.samples, inputs);
}

void network_status::ensure_network_monitor(ChatPreview& view, ViewContext& cx) {
  // Makes repeated calls harmless: the stored task blocks a second monitor, and nothing starts
  // before sign-in.
  if (!view.online || view.network_monitor) return;
  view.network_monitor = cx.spawn(network_status::run_network_monitor);
}

void network_status::start_network_probe(ChatPreview& root_view, ViewContext& cx) {
  auto context = server_probe_context(root_view);
  // Skips the request when there is no endpoint or an on-demand probe is still in flight, so quick
  // clicks do not pile up requests.
  if (!context || root_view.connection_samples.probe_running) return;
  // Set before the task is spawned, so a second call already sees it. Recording a sample clears it
  // again, whether the probe succeeded or failed.
  root_view.connection_samples.probe_running = true;
  cx.notify();
  // Built while the context is still intact; the capture below moves it away.
  std::string label = network_status::server_label_for(context->connection.base_url);
  // The lambda is mutable so that its captures can be moved on into the coroutine. The task is
  // detached because no handle to it is kept; it ends by itself after one result.
  cx.spawn([context = std::move(*context), label = std::move(label)](quirn::WeakEntity<ChatPreview> view,
                                                                      quirn::AsyncApp app) mutable {
      return network_status::run_single_probe(std::move(view), std::move(app), std::move(context), std::move(label));
    }).detach();
}

void network_status::probe_network_now(ChatPreview& view, ViewContext& cx) {
  start_network_probe(view, cx);
  view.refocus_view = true;
  // Needed even though start_network_probe may have notified: that call can return early, and the
  // refocus request still has to reach the next render.
  cx.notify();
}

void network_status::toggle_network_panel(ChatPreview& view, ViewContext& cx) {
  view.connection_samples.panel_open = !view.connection_samples.panel_open;
  // Clears the hover so that the hover card does not pop up as soon as the panel closes; it takes
  // a new hover event to bring it back.
  view.connection_samples.indicator_hovered = false;
  // Opening asks for a fresh sample at once instead of waiting out the monitor's current pause.
  // Closing starts nothing.
  if (view.connection_samples.panel_open) start_network_probe(view, cx);
  view.refocus_view = true;
  cx.notify();
}

// Returns true only if the panel was open, so a caller can tell whether the request had any
// effect. When it was already closed, focus is left alone and no redraw is asked for.
bool network_status::close_network_panel(ChatPreview& view, ViewContext& cx) {
  if (!view.connection_samples.panel_open) return false;
  view.connection_samples.panel_open = false;
  view.connection_samples.indicator_hovered = false;
  view.refocus_view = true;
  cx.notify();
  return true;
}

void network_status::close_network_panel_button(ChatPreview& view, ViewContext& cx) {
  (void)close_network_panel(view, cx);
}

void network_status::dismiss_network_panel(ChatPreview& view, ViewContext& cx) { (void)close_network_panel(view, cx); }

void network_status::set_network_indicator_hover(ChatPreview& view, bool hovered, ViewContext& cx) {
  // Repeated events with the same state stop here and cause no redraw.
  if (view.connection_samples.indicator_hovered == hovered) return;
  view.connection_samples.indicator_hovered = hovered;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview

// --- The indicator, its hover card and the panel ---

#include "veska/desktop/chat_preview/network_status/elements.hpp"

namespace veska::desktop::chat_preview {

quirn::AnyElement network_status::render_network_indicator(ChatPreview& root_view, ViewContext& cx) {
  std::optional<network_status::ConnectionSample> newest;
  if (!root_view.connection_samples.samples.empty()) newest = root_view.connection_samples.samples.back();
  // Captures the view weakly, so the handler does not keep it alive; once the view is gone, the
  // upgrade fails and the event is dropped.
  auto on_hover = [weak = cx.weak_entity(), app = &cx.app()](bool hovered, quirn::ElementContext&) {
    auto strong = weak.upgrade();
    if (!strong) return;
    app->update_entity(
        *strong, [hovered](ChatPreview& view, ViewContext& vcx) { set_network_indicator_hover(view, hovered, vcx); });
  };
  auto on_click = cx.listener(
      [](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) { toggle_network_panel(self, vcx); });
  return network_status::network_indicator(network_status_level(root_view), newest,
                                           root_view.connection_samples.panel_open, std::move(on_hover),
                                           std::move(on_click));
}

std::optional<quirn::AnyElement> network_status::render_network_hover_card(const ChatPreview& view) {
  // The open panel takes precedence over the hover card, so the two are never shown together.
  if (!view.connection_samples.indicator_hovered || view.connection_samples.panel_open) return std::nullopt;
  // Computed once and passed to both the card's data and the element, which keeps the title and
  // the rest of the card on the same level.
  const std::uint8_t level = network_status_level(view);
  return network_status::network_hover_card(
      network_status::hover_card(view.connection_samples.samples, level, direct_call_phase(view)), level,
      view.online.has_value());
}

namespace {

/// The running call's voice card: signed in, while a call is shown; the
/// screen share's state is the joined room's, else the direct call's.
std::optional<network_status::VoiceCard> voice_card_of(const ChatPreview& view) {
  if (!view.online) return std::nullopt;
  const std::optional<calls::ShownCall> call = shown_call(view);
  if (!call) return std::nullopt;
  network_status::VoiceCard card;
  // An index outside the chat list leaves the channel at its default, and the rest of the card is
  // still filled in.
  if (call->chat_index < view.chats.size()) {
    const ChatEntry& entry = view.chats[call->chat_index];
    card.channel = entry.title;
    // A room whose community is known is shown as "community · title". With no room, or a
    // community index out of range, the bare chat title stays.
    if (entry.room && entry.room->community < view.communities.size()) {
      card.channel = view.communities[entry.room->community].name + " · " + entry.title;
    }
  }
  // The same cast by value as in direct_call_phase, with the same need for matching enum order.
  card.phase = static_cast<network_status::CallPhase>(call->phase);
  card.microphone_off = call->microphone_muted;
  card.sound_off = call->deafened;
  // The running share's own choices: the settings may have changed since it started.
  if (call->own_share_live && call->own_share) card.share_hd = call->own_share->quality != ShareQuality::Medium;
  return card;
}

}  // namespace

std::optional<quirn::AnyElement> network_status::render_network_panel(ChatPreview& view, float window_height,
                                                                      quirn::ElementContext& ecx, ViewContext& cx) {
  if (!view.connection_samples.panel_open) return std::nullopt;
  // The inputs carry a pointer to the view's samples, not a copy, so they depend on the view
  // staying alive while they are used. They are built anew on each render.
  network_status::PanelInputs inputs{&view.connection_samples, network_status_level(view), view.online.has_value(),
                                     window_height, view.animations_allowed(cx.app()), voice_card_of(view)};
  // Matched to the fields by position: probe now, close button, dismiss. The last two do the same
  // thing, closing the panel and asking for focus to return to the view.
  network_status::PanelHandlers handlers{
      cx.listener([](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) { probe_network_now(self, vcx); }),
      cx.listener(
          [](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) { close_network_panel_button(self, vcx); }),
      cx.listener(
          [](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) { dismiss_network_panel(self, vcx); })};
  return network_status::network_panel(inputs, std::move(handlers), ecx);
}

}  // namespace veska::desktop::chat_preview
