#pragma once

/// The widget library's start-up: the built-in fonts, the per-window display
/// flags, the text input's keys and the focus keys of the root context
/// "VeskaUi", the embedded drawings as the asset source; plus the font check
/// the launch step asserts and the colour conversion screens use.
///
/// The image decoders are not installed here: the library does not link the
/// imaging module, so the application installs them in its launch step.

#include <cstdint>
#include <expected>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "veska/quirn/app.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/text_system.hpp"

namespace veska::ui {

/// Moves keyboard focus to the next tab stop of the window.
struct FocusNext {
  static constexpr std::string_view k_action_name = "veska_ui::FocusNext";
};
/// Moves keyboard focus to the previous tab stop of the window.
struct FocusPrevious {
  static constexpr std::string_view k_action_name = "veska_ui::FocusPrevious";
};

inline constexpr std::string_view k_ui_font_family = "Golos Text";
inline constexpr std::string_view k_ui_key_context = "VeskaUi";

/// The accessibility display flags of one window.
struct WindowDisplayFlags {
  bool high_contrast = false;
  bool enhanced_focus = false;
  friend bool operator==(const WindowDisplayFlags&, const WindowDisplayFlags&) = default;
};

struct WindowIdHash {
  std::size_t operator()(quirn::WindowId id) const noexcept;
};

/// The application-wide table of display flags, by window; entries of closed
/// windows are dropped.
struct Windows {
  std::unordered_map<quirn::WindowId, WindowDisplayFlags, WindowIdHash> flags;
};

/// The built-in fonts, as the platform layer embeds them: the faces of
/// "Golos Text" and those of "Veska Emoji".
struct BuiltinFonts {
  std::vector<quirn::FontData> golos_text;
  std::vector<quirn::FontData> emoji;
};

/// Makes the widget library usable; called once by the launch step, before
/// the first window opens. Registers both fonts in one call, "Golos Text"
/// first; when the text system refuses them its error comes back unchanged
/// and nothing else is installed. Then: an empty `Windows` table and the
/// handler that drops closed windows from it, the text input's bindings, then
/// "tab"/"shift-tab" to FocusNext/FocusPrevious in "VeskaUi" as one batch on
/// the application's keymap, and the embedded drawings as the asset source.
[[nodiscard]] std::expected<void, quirn::Error> ui_init(quirn::App& app, BuiltinFonts fonts);

/// Whether the text system knows the family "Golos Text" (exact name).
[[nodiscard]] bool font_is_registered(quirn::App& app);

/// An 8-bit colour as hue (a fraction of a turn, 0 ≤ h < 1), saturation and
/// lightness (0..1); alpha passes through. Ties of the largest component
/// resolve red, then green.
[[nodiscard]] quirn::Hsla to_hsla(std::uint8_t red, std::uint8_t green, std::uint8_t blue, float alpha);

}  // namespace veska::ui
