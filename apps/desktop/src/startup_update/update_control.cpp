#include "veska/desktop/update_control.hpp"

#include <utility>

#include "veska/desktop/startup.hpp"
#include "veska/desktop/update_texts.hpp"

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

}  // namespace veska::desktop::startup_update
