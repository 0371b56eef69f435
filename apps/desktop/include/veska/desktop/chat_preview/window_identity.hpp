#pragma once

/// Which window a dialog belongs to, and a dialog's focus trap: shared by
/// the root view's state and the surfaces whose dialogs it draws.

#include <cstdint>
#include <string>

#include "veska/quirn/focus.hpp"

namespace veska::quirn {
class Window;
}

namespace veska::desktop::chat_preview {

/// Which window something belongs to. Window ids are reused by nothing, yet
/// a platform window object may outlive its id's meaning in tests and
/// hand-overs, so all five parts are compared.
struct WindowIdentity {
  std::uint32_t handle_low = 0;
  std::uint32_t handle_high = 0;
  std::string text;
  std::uint64_t platform_word = 0;
  std::uint64_t app_word = 0;
  friend bool operator==(const WindowIdentity&, const WindowIdentity&) = default;
};

/// The identity of `window`.
[[nodiscard]] WindowIdentity window_identity(quirn::Window& window);

/// A dialog's focus slot and where Tab puts the focus when it runs out of
/// the dialog backwards (Shift+Tab) or forwards (Tab).
struct DialogFocus {
  quirn::FocusHandle focus;
  quirn::FocusHandle backward;
  quirn::FocusHandle forward;
};

}  // namespace veska::desktop::chat_preview
