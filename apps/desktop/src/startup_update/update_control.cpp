#include "veska/desktop/update_control.hpp"

#include <utility>

#include "veska/desktop/startup.hpp"
#include "veska/desktop/update_texts.hpp"
#include "veska/quirn/view.hpp"

namespace veska::desktop::startup_update {

void UpdateControl::on_update_checked(std::optional<updates::UpdateRelease> found, quirn::Context<UpdateControl>& cx) {
  if (installing || !found) return;
  if (available && available->version == found->version) return;
  available = std::move(found);
  message.reset();
  cx.notify();
}

void UpdateControl::on_update_installed(std::optional<updates::UpdateOutcome> outcome,
                                        quirn::Context<UpdateControl>& cx) {
  installing = false;
  if (!outcome) {
    message = std::string(k_installation_interrupted_text);
  } else if (*outcome == updates::UpdateOutcome::Installed) {
    // The installed copy is already the new version: a failed restart
    // leaves it for the next start through the launcher.
    if (restart(layout.without_autostart())) {
      cx.app().quit();
      return;
    }
    message = std::string(k_restart_failed_text);
  } else if (const std::string* text = update_texts().message_for(*outcome)) {
    message = *text;
  }
  cx.notify();
}

UpdateControlView UpdateControl::view() const {
  UpdateControlView out;
  if (available) out.offered_version = available->version;
  out.message = message;
  out.installing = installing;
  return out;
}

quirn::AnyElement UpdateControl::render(quirn::ElementContext&, quirn::Context<UpdateControl>&) {
  // The in-app installation comes with the control's install action; until
  // then the offer is shown and a click does nothing.
  return render_update_control(view(), nullptr);
}

UpdateControl update_control_from(const StartupState& state) {
  UpdateControl control;
  control.layout = state.layout;
  control.available = state.pending_release;
  if (state.message) control.message = std::string(*state.message);
  return control;
}

std::optional<quirn::AnyElement> with_update_control(quirn::App& app) {
  if (!app.has_global<UpdateControlGlobal>()) return std::nullopt;
  return quirn::AnyElement(quirn::view(app.global<UpdateControlGlobal>().control));
}

}  // namespace veska::desktop::startup_update
