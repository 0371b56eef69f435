#pragma once

/// The frame functions of the chat screen's element animations, and the
/// style of the chat pane while files are dragged over it.
///
/// Each frame function is pure: it takes the element and the eased progress
/// t (0..1), changes only the properties its animation moves, and returns
/// the element. Values an animation fixes when it is attached (a direction,
/// a distance, whether it shows or hides) come first.

#include "veska/quirn/color.hpp"
#include "veska/quirn/elements.hpp"

#include <memory>
#include <vector>

namespace veska::imaging {
class QrMatrix;
}

namespace veska::desktop::chat_preview {

/// The interface's accent colour, RGB 74, 159, 216.
[[nodiscard]] quirn::Hsla accent_color(float alpha);
/// The second colour of the connecting gradient, RGB 42, 98, 153.
[[nodiscard]] quirn::Hsla accent_gradient_end_color(float alpha);

/// Dialogs and panels: 8 px below their place at opacity 0.2, rising into place.
[[nodiscard]] quirn::Div modal_in_frame(quirn::Div element, float t);
/// The community dialog: 4 px below, from opacity 0.35.
[[nodiscard]] quirn::Div community_modal_in_frame(quirn::Div element, float t);
/// The settings account menu, sliding in from 288 px to the left.
[[nodiscard]] quirn::Div account_menu_slide_frame(quirn::Div element, float t);
/// The call surface's top and bottom chrome fading in (shown) or out.
[[nodiscard]] quirn::Div call_chrome_fade_frame(bool shown, quirn::Div element, float t);
/// The drop slot of a dragged list item, dropping in from 10 · d px above.
[[nodiscard]] quirn::Div drag_slot_frame(float d, quirn::Div element, float t);
/// A history row leaving: s px sideways, 8 px up, fading out.
[[nodiscard]] quirn::Div history_row_exit_frame(float s, quirn::Div element, float t);
/// A community's room list fading in from 0.88.
[[nodiscard]] quirn::Div community_rooms_in_frame(quirn::Div element, float t);
/// Every element with the appear animation, fading in from 0.58.
[[nodiscard]] quirn::Div appear_frame(quirn::Div element, float t);
/// The ring around a room while it connects.
[[nodiscard]] quirn::Div room_ring_frame(quirn::Div element, float t);
/// The easing of the connecting gradient: 0.5 − 0.5 · cos(2π · t), rising to
/// 1 and falling back to 0 in each run.
[[nodiscard]] float room_gradient_easing(float t);
/// The background gradient of a room while it connects.
[[nodiscard]] quirn::Div room_gradient_frame(quirn::Div element, float t);
/// A reaction emoji popping from 14 px up to 19 px and back.
[[nodiscard]] quirn::Div reaction_pop_frame(quirn::Div element, float t);
/// One burst particle of a reaction, flying from 5 to 16 px along (dx, dy).
[[nodiscard]] quirn::Div reaction_burst_frame(float dx, float dy, quirn::Div element, float t);

/// The points of the GIF transfer spinner's arc around `centre`: 26 points
/// 15 px out at the angles (t + i / 40) · 360° (225° of arc from t · 360°).
[[nodiscard]] std::vector<quirn::Point> gif_spinner_arc(quirn::Point centre, float t);
/// A GIF upload or download in progress: a white arc, 1.75 px wide, turning
/// around the element's centre.
[[nodiscard]] quirn::Div gif_transfer_spinner_frame(quirn::Div element, float t);

/// The colour of a QR code's dark modules on screen, #10141B.
[[nodiscard]] quirn::Hsla qr_dark_color();
/// Where the dark modules of `code` are painted in `bounds` at reveal
/// progress `p`: in the cells `profiles::qr_cells` gives (floor(width /
/// (n + 8)) px, room for a quiet zone of four modules, the grid centred),
/// each square scaled about its cell's centre by `profiles::qr_module_scale`
/// (1 − (1 − t)³ with t = clamp((p − 0.62 · d) / 0.38, 0, 1), d the module's
/// distance from the centre over a corner's), so the code grows outward from
/// its centre; squares of scale 0 are left out.
[[nodiscard]] std::vector<quirn::Bounds> qr_code_squares(const imaging::QrMatrix& code, quirn::Bounds bounds, float p);
/// A canvas filling its parent that paints the code at reveal progress `p`.
[[nodiscard]] quirn::Canvas qr_code_element(std::shared_ptr<const imaging::QrMatrix> code, float p);
/// The QR dialog's reveal: the code at progress t as the element's child.
[[nodiscard]] quirn::Div qr_wave_frame(std::shared_ptr<const imaging::QrMatrix> code, quirn::Div element, float t);

/// The chat pane's file drop area while files from outside are dragged over it.
void file_drag_over_style(quirn::Style& style);

}  // namespace veska::desktop::chat_preview
