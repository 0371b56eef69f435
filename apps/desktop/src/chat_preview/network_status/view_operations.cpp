// The root view's network-status operations: the probe context, the level,
// the monitor's start, on-demand probes and the panel's open and close.

#include <utility>

#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

using network_status::CallPhase;
using network_status::ProbeContext;

std::optional<ProbeContext> ChatPreview::server_probe_context() const {
  if (!online || !online->server_endpoint) return std::nullopt;
  return ProbeContext{*online->server_endpoint, online->http_client, online->runtime.get()};
}

std::optional<CallPhase> ChatPreview::direct_call_phase() const {
  // Direct calls are not part of the view yet: no call, no phase.
  return std::nullopt;
}

std::uint8_t ChatPreview::network_status_level() const {
  network_status::LevelInputs inputs;
  inputs.online = online.has_value();
  inputs.server_unreachable = online && online->server_unreachable;
  inputs.call = direct_call_phase();
  return network_status::network_status_level(connection_samples.samples, inputs);
}

void ChatPreview::ensure_network_monitor(ViewContext& cx) {
  if (!online || network_monitor) return;
  network_monitor = cx.spawn(network_status::run_network_monitor);
}

void ChatPreview::start_network_probe(ViewContext& cx) {
  auto context = server_probe_context();
  if (!context || connection_samples.probe_running) return;
  connection_samples.probe_running = true;
  cx.notify();
  std::string label = network_status::server_label_for(context->connection.base_url);
  cx.spawn([context = std::move(*context), label = std::move(label)](quirn::WeakEntity<ChatPreview> view,
                                                                      quirn::AsyncApp app) mutable {
      return network_status::run_single_probe(std::move(view), std::move(app), std::move(context), std::move(label));
    }).detach();
}

void ChatPreview::probe_network_now(ViewContext& cx) {
  start_network_probe(cx);
  refocus_view = true;
  cx.notify();
}

void ChatPreview::toggle_network_panel(ViewContext& cx) {
  connection_samples.panel_open = !connection_samples.panel_open;
  connection_samples.indicator_hovered = false;
  if (connection_samples.panel_open) start_network_probe(cx);
  refocus_view = true;
  cx.notify();
}

bool ChatPreview::close_network_panel(ViewContext& cx) {
  if (!connection_samples.panel_open) return false;
  connection_samples.panel_open = false;
  connection_samples.indicator_hovered = false;
  refocus_view = true;
  cx.notify();
  return true;
}

void ChatPreview::close_network_panel_button(ViewContext& cx) { (void)close_network_panel(cx); }

void ChatPreview::dismiss_network_panel(ViewContext& cx) { (void)close_network_panel(cx); }

void ChatPreview::set_network_indicator_hover(bool hovered, ViewContext& cx) {
  if (connection_samples.indicator_hovered == hovered) return;
  connection_samples.indicator_hovered = hovered;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview

// --- The indicator, its hover card and the panel ---

#include "veska/desktop/chat_preview/network_status/elements.hpp"

namespace veska::desktop::chat_preview {

quirn::AnyElement ChatPreview::render_network_indicator(ViewContext& cx) {
  std::optional<network_status::ConnectionSample> newest;
  if (!connection_samples.samples.empty()) newest = connection_samples.samples.back();
  return network_status::network_indicator(
      network_status_level(), newest, connection_samples.panel_open,
      [weak = cx.weak_entity(), app = &cx.app()](bool hovered, quirn::ElementContext&) {
        auto strong = weak.upgrade();
        if (!strong) return;
        app->update_entity(*strong, [hovered](ChatPreview& view, ViewContext& vcx) {
          view.set_network_indicator_hover(hovered, vcx);
        });
      },
      cx.listener([](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) { self.toggle_network_panel(vcx); }));
}

std::optional<quirn::AnyElement> ChatPreview::render_network_hover_card() const {
  if (!connection_samples.indicator_hovered || connection_samples.panel_open) return std::nullopt;
  const std::uint8_t level = network_status_level();
  return network_status::network_hover_card(
      network_status::hover_card(connection_samples.samples, level, direct_call_phase()), level, online.has_value());
}

std::optional<quirn::AnyElement> ChatPreview::render_network_panel(float window_height, quirn::ElementContext& ecx,
                                                                   ViewContext& cx) {
  if (!connection_samples.panel_open) return std::nullopt;
  network_status::PanelInputs inputs{&connection_samples, network_status_level(), online.has_value(), window_height,
                                     animations_allowed(cx.app())};
  network_status::PanelHandlers handlers{
      cx.listener([](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) { self.probe_network_now(vcx); }),
      cx.listener(
          [](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) { self.close_network_panel_button(vcx); }),
      cx.listener(
          [](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) { self.dismiss_network_panel(vcx); })};
  return network_status::network_panel(inputs, std::move(handlers), ecx);
}

}  // namespace veska::desktop::chat_preview
