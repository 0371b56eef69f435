#pragma once

/// The user's keyboard layout on Windows: its identifier and display name,
/// and what the 24 keys of quirn's key mapper type under it. Windows only.

#include <array>
#include <memory>

#include "veska/quirn/keyboard_layout.hpp"

namespace veska::windows_backend {

/// The calling thread's active layout: the identifier as the system names it
/// ("00000419") and the display name from the registry's "Layout Text";
/// "unknown" for both (logged) when either cannot be read.
[[nodiscard]] quirn::KeyboardLayout keyboard_layout();

/// What each of the mapper's 24 keys (in its order) types under the active
/// layout, without and with Shift; a dead key or a key that types nothing
/// has no text.
[[nodiscard]] std::array<quirn::LayoutKey, quirn::k_mapped_key_count> layout_keys();

/// The mapper of the active layout.
[[nodiscard]] std::shared_ptr<const quirn::KeyboardMapper> keyboard_mapper();

}  // namespace veska::windows_backend
