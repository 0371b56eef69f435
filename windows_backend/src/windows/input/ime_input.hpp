#pragma once

// The input method (imm32) and the focused editor of a UI window: the text
// being composed shown as marked text, the final text committed, the IME's
// windows placed at the caret, and the IME taken off the window while the
// focused element takes no text. Interface thread only.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/quirn/geometry.hpp"

namespace veska::windows_backend {

struct WindowsWindowState;

/// The longest composition or result taken from an input method, in UTF-16
/// units (64 KiB); a longer one is cut at a character boundary.
inline constexpr std::size_t k_ime_text_limit = 32'768;

/// The reads of a window's input-method context (ImmGetContext until
/// ImmReleaseContext); tests put one of their own in its place, since no
/// input method composes under a virtual display.
class ImeContext {
 public:
  virtual ~ImeContext() = default;
  /// The composition (GCS_COMPSTR) or result (GCS_RESULTSTR) string; none
  /// when it cannot be read.
  [[nodiscard]] virtual std::optional<std::u16string> string(DWORD kind) = 0;
  /// The caret inside the composition (GCS_CURSORPOS).
  [[nodiscard]] virtual long cursor_position() = 0;
  /// One attribute byte per unit of the composition (GCS_COMPATTR).
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> attributes() = 0;
};

/// Opens a window's context; none when the window has none.
using ImeContextSource = std::function<std::unique_ptr<ImeContext>(HWND)>;
/// The system's: imm32.
[[nodiscard]] std::unique_ptr<ImeContext> open_imm_context(HWND window);

/// WM_IME_STARTCOMPOSITION: the IME's windows go to the selection.
void handle_ime_start_composition(WindowsWindowState& state);
/// WM_IME_COMPOSITION: 0 when handled, nothing for DefWindowProcW.
std::optional<LRESULT> handle_ime_composition(WindowsWindowState& state, LPARAM lparam);
/// The composition and candidate windows at (x, y), physical client pixels.
void place_ime_windows(HWND window, int x, int y);
/// The caret's rectangle (logical) as the point the IME's windows go to.
[[nodiscard]] POINT ime_reference_point(const quirn::Bounds& caret, float scale);
/// After each paint: the IME on while the focused element takes text, off
/// (its composition completed first) while it does not.
void update_ime_association(WindowsWindowState& state);

}  // namespace veska::windows_backend
