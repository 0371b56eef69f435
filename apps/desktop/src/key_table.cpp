/*
 * Names the desktop's actions and builds the key bindings that trigger them, grouped in numbered
 * batches. Each binding carries a context name, which lets several batches bind the same key, such
 * as escape, to different actions. Panels that trap Tab share one helper, while the scroll probe's
 * key is handed out separately.
 */
#include "veska/desktop/key_table.hpp"

#include <string>

#include "veska/quirn/fatal.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
VESKA_QUIRN_ACTION(FocusSearch);
VESKA_QUIRN_ACTION(CloseSettings);
VESKA_QUIRN_ACTION(ExitScreenFullscreen);
VESKA_QUIRN_ACTION(CaptureInputDiagnostics);
VESKA_QUIRN_ACTION(CaptureStartupDiagnostics);
VESKA_QUIRN_ACTION(MeasureHistoryScroll);
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::community_management {
VESKA_QUIRN_ACTION(DismissCommunity);
}  // namespace veska::desktop::community_management

namespace veska::desktop {

namespace {

using quirn::KeyBinding;

// The focus keys of a panel that traps Tab inside itself.
std::vector<KeyBinding> panel_keys(quirn::AnyAction escape, std::string_view context) {
  std::vector<KeyBinding> bindings;
  // Escape is the one key whose action differs between panels, so the caller supplies it; the two
  // Tab bindings are the same for each.
  bindings.push_back(KeyBinding::builtin("escape", std::move(escape), context));
  bindings.push_back(KeyBinding::builtin("tab", ui::FocusNext{}, context));
  bindings.push_back(KeyBinding::builtin("shift-tab", ui::FocusPrevious{}, context));
  return bindings;
}

}  // namespace

// Valid numbers are 1 to 5. Anything else is fatal, with the number in the message, rather than an
// empty batch.
std::vector<KeyBinding> key_table_batch(int batch) {
  switch (batch) {
    case 1:
      return panel_keys(community_management::DismissCommunity{}, "VeskaCommunityPanel");
    case 2: {
      std::vector<KeyBinding> bindings;
      bindings.push_back(KeyBinding::builtin("ctrl-f", chat_preview::FocusSearch{}, "VeskaUi"));
      return bindings;
    }
    case 3:
      return panel_keys(chat_preview::CloseSettings{}, "VeskaSettings");
    case 4: {
      std::vector<KeyBinding> bindings;
      bindings.push_back(
          KeyBinding::builtin("escape", chat_preview::ExitScreenFullscreen{}, "VeskaScreenFullscreen"));
      return bindings;
    }
    case 5: {
      std::vector<KeyBinding> bindings;
      bindings.push_back(
          KeyBinding::builtin("ctrl-shift-f11", chat_preview::CaptureStartupDiagnostics{}, "VeskaUi"));
      return bindings;
    }
    default:
      quirn::fatal("no key table batch ", std::to_string(batch));
  }
}

// Belongs to no batch, so loading all five does not bind this key; it has to be added on its own.
quirn::KeyBinding history_probe_binding() {
  return quirn::KeyBinding::builtin("ctrl-shift-f9", chat_preview::MeasureHistoryScroll{}, "VeskaUi");
}

}  // namespace veska::desktop
