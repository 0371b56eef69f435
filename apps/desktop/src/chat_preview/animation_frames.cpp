#include "veska/desktop/chat_preview/animation_frames.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "veska/quirn/element_context.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/imaging/qr_image.hpp"
#include "veska/quirn/path.hpp"

namespace veska::desktop::chat_preview {

namespace {

float unit(float alpha) { return std::min(1.0f, std::max(0.0f, alpha)); }

}  // namespace

quirn::Hsla accent_color(float alpha) { return quirn::hsla(0.5669f, 0.6455f, 0.5686f, alpha); }

quirn::Hsla accent_gradient_end_color(float alpha) { return quirn::hsla(0.5826f, 0.5692f, 0.3824f, alpha); }

quirn::Div modal_in_frame(quirn::Div element, float t) {
  element.relative_pos().top(8 * (1 - t)).opacity(0.2f + 0.8f * t);
  return element;
}

quirn::Div community_modal_in_frame(quirn::Div element, float t) {
  element.relative_pos().top(4 * (1 - t)).opacity(0.35f + 0.65f * t);
  return element;
}

quirn::Div account_menu_slide_frame(quirn::Div element, float t) {
  element.relative_pos().left(288 * (t - 1));
  return element;
}

quirn::Div call_chrome_fade_frame(bool shown, quirn::Div element, float t) {
  element.opacity(shown ? t : 1 - t);
  return element;
}

quirn::Div drag_slot_frame(float d, quirn::Div element, float t) {
  element.relative_pos().top(-10 * d * (1 - t)).opacity(0.25f + 0.2f * t);
  return element;
}

quirn::Div history_row_exit_frame(float s, quirn::Div element, float t) {
  element.relative_pos().left(s * t).top(-8 * t).opacity(std::max(0.0f, 1 - t));
  return element;
}

quirn::Div community_rooms_in_frame(quirn::Div element, float t) {
  element.opacity(0.88f + 0.12f * t);
  return element;
}

quirn::Div appear_frame(quirn::Div element, float t) {
  element.opacity(0.58f + 0.42f * t);
  return element;
}

quirn::Div room_ring_frame(quirn::Div element, float t) {
  element.bg(accent_color(unit(0.06f + 0.2f * t))).border_color(accent_color(unit(0.2f + 0.65f * t)));
  return element;
}

float room_gradient_easing(float t) { return 0.5f - 0.5f * std::cos(2 * std::numbers::pi_v<float> * t); }

quirn::Div room_gradient_frame(quirn::Div element, float t) {
  element.bg(quirn::linear_gradient(125 + 25 * t, {accent_color(unit(0.08f + 0.24f * t)), 0.0f},
                                    {accent_gradient_end_color(unit(0.24f + 0.42f * t)), 1.0f}));
  return element;
}

quirn::Div reaction_pop_frame(quirn::Div element, float t) {
  element.text_size(14 + 5 * std::max(0.0f, std::sin(std::numbers::pi_v<float> * t)));
  return element;
}

quirn::Div reaction_burst_frame(float dx, float dy, quirn::Div element, float t) {
  const float c = (1 - t) * (1 - t);
  const float r = 5 + 11 * (1 - c);
  element.relative_pos().left(7 + dx * r).top(7 + dy * r).opacity(c);
  return element;
}

std::vector<quirn::Point> gif_spinner_arc(quirn::Point centre, float t) {
  constexpr float k_radius = 15;
  std::vector<quirn::Point> points;
  points.reserve(26);
  for (int i = 0; i < 26; ++i) {
    const float turn = t + static_cast<float>(i) / 40.0f;
    const float angle = turn * 2.0f * std::numbers::pi_v<float>;
    points.push_back({centre.x + k_radius * std::cos(angle), centre.y + k_radius * std::sin(angle)});
  }
  return points;
}

quirn::Div gif_transfer_spinner_frame(quirn::Div element, float t) {
  auto arc = quirn::canvas([t](quirn::Bounds bounds, quirn::ElementContext& cx) {
    const auto points = gif_spinner_arc(bounds.center(), t);
    quirn::PathBuilder path;
    path.move_to(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) path.line_to(points[i]);
    cx.paint_path(path.stroke(1.75f), quirn::solid_background(quirn::white()));
  });
  arc.absolute().inset_0();
  return std::move(element).child(std::move(arc));
}

quirn::Hsla qr_dark_color() { return quirn::rgb(0x10141B); }

std::vector<quirn::Bounds> qr_code_squares(const imaging::QrMatrix& code, quirn::Bounds bounds, float p) {
  std::vector<quirn::Bounds> squares;
  const int n = code.size();
  // The card's cells and reveal, so the painted code is the one they describe.
  const profiles::QrCells cells = profiles::qr_cells(n, bounds.size.width, bounds.size.height);
  if (!(cells.cell > 0)) return squares;
  for (int row = 0; row < n; ++row) {
    for (int column = 0; column < n; ++column) {
      if (!imaging::qr_module(code, column, row)) continue;
      const float scale = profiles::qr_module_scale(n, column, row, p);
      if (scale <= 0) continue;
      const float side = scale * cells.cell;
      const float inset = (1 - scale) * cells.cell / 2;
      squares.push_back(quirn::Bounds{{bounds.origin.x + cells.left + static_cast<float>(column) * cells.cell + inset,
                                       bounds.origin.y + cells.top + static_cast<float>(row) * cells.cell + inset},
                                      {side, side}});
    }
  }
  return squares;
}

quirn::Canvas qr_code_element(std::shared_ptr<const imaging::QrMatrix> code, float p) {
  auto painter = quirn::canvas([code = std::move(code), p](quirn::Bounds bounds, quirn::ElementContext& cx) {
    if (!code) return;
    for (const quirn::Bounds& square : qr_code_squares(*code, bounds, p)) {
      quirn::PaintQuad quad;
      quad.bounds = square;
      quad.background = quirn::solid_background(qr_dark_color());
      cx.paint_quad(quad);
    }
  });
  painter.w_full().h_full();
  return painter;
}

quirn::Div qr_wave_frame(std::shared_ptr<const imaging::QrMatrix> code, quirn::Div element, float t) {
  return std::move(element).child(qr_code_element(std::move(code), t));
}

void file_drag_over_style(quirn::Style& style) {
  style.background = quirn::solid_background(accent_color(0.18f));
  style.border_color = accent_color(1.0f);
}

}  // namespace veska::desktop::chat_preview
