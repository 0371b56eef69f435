// The QR dialog's card, the root view's top overlay layer in the window the
// dialog opened in: a dimmed backdrop that closes it, and the card with its
// title, the code on a white square (revealed from the centre out over
// 500 ms unless animations are off), the text, the status line and the copy
// and save buttons.

#include <algorithm>
#include <chrono>
#include <utility>

#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/avatar.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview::profiles {

namespace {

// The reveal runs once at a constant pace: the animation built from this is linear and its last
// argument, false, leaves it unrepeated.
constexpr std::chrono::milliseconds k_reveal_time{500};

/// Closes the dialog of the window whose element was used.
void close_from(const RootViewHandle& handle, quirn::ElementContext& e) {
  // The window is taken from the element that was used, because closing works on one particular
  // window; without one there is nothing to close and the event is dropped.
  quirn::Window* window = e.window();
  if (window == nullptr) return;
  forward_to_view(handle, e.app(),
                  [window](ChatPreview& view, ViewContext& vcx) { (void)close_qr_dialog(view, *window, vcx); });
}

// Draws the code at a fixed size that the flex layout may not shrink. Progress runs from 0 to 1,
// so without animation the element is built directly at 1, the finished picture.
quirn::AnyElement code_square(const QrDialog& dialog, float side, bool animate) {
  quirn::Div code = quirn::div().w(side).h(side).flex_none();
  if (!animate) return quirn::AnyElement(std::move(code).child(qr_code_element(dialog.code, 1)));
  // The frame callback holds its own share of the code, so it never reads through the dialog
  // reference, which is only good for this render.
  return quirn::AnyElement(quirn::with_animation(
      std::move(code), "profile-qr-wave",
      quirn::Animation{std::chrono::duration_cast<quirn::Duration>(k_reveal_time), quirn::linear, false},
      [shared = dialog.code](quirn::Div element, float t) { return qr_wave_frame(shared, std::move(element), t); }));
}

// The title takes all the free width, which pushes the close button to the far edge.
quirn::Div header_row(const QrDialog& dialog, const RootViewHandle& handle) {
  ui::IconButton close;
  close.id = "close-profile-qr";
  close.label = "Закрыть QR-код";
  close.icon = ui::IconName::X;
  // Close is the dialog's forward focus handle and the save button its backward one, matching
  // their places as first and last button of the card. Swapping them would reverse the Tab order
  // at the ends.
  close.focus_handle = dialog.focus->forward;
  close.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& e) { close_from(handle, e); };
  return quirn::div()
      .flex()
      .flex_row()
      .items_center()
      .gap(8)
      .child(ui::BrandMark{18}.render())
      .child(quirn::div()
                 .id("qr-title")
                 .flex_1()
                 .font_weight(quirn::FontWeight::Medium)
                 .child(quirn::text(dialog.title)))
      .child(std::move(close));
}

// Neither handler captures the dialog. Each goes through the view when clicked, and the copy and
// save operations return at once if the dialog has closed by then.
quirn::Div button_row(const QrDialog& dialog, const RootViewHandle& handle) {
  ui::Button copy;
  copy.id = "copy-qr-image";
  copy.icon = "icons/copy.svg";
  copy.label = "Копировать QR";
  copy.variant = ui::ButtonVariant::Secondary;
  copy.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& e) {
    forward_to_view(handle, e.app(), [](ChatPreview& view, ViewContext& vcx) { copy_qr_image(view, vcx); });
  };
  ui::Button save;
  save.id = "save-qr-image";
  save.icon = "icons/download.svg";
  save.label = "Сохранить PNG";
  save.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& e) {
    forward_to_view(handle, e.app(), [](ChatPreview& view, ViewContext& vcx) { save_qr_image(view, vcx); });
  };
  // On a narrow card the second button wraps below the first instead of being squeezed.
  return quirn::div()
      .flex()
      .flex_row()
      .flex_wrap()
      .gap(8)
      .child(std::move(copy))
      .child(std::move(save).track_focus(dialog.focus->backward));
}

}  // namespace

// Builds the overlay for one window, or nothing when that window has no QR dialog to show.
std::optional<quirn::AnyElement> render_qr_card(ChatPreview& view, quirn::Size viewport, quirn::ElementContext& ecx,
                                                ViewContext& cx) {
  // The focus handles are checked here because the header and button rows dereference them
  // unchecked.
  if (!view.profiles->qr_dialog || !view.profiles->qr_dialog->focus) return std::nullopt;
  quirn::Window* window = ecx.window();
  const QrDialog& dialog = *view.profiles->qr_dialog;
  // The view holds a single dialog, so another window drawing the same view must skip it; the
  // identity stored at opening tells them apart.
  if (window == nullptr || dialog.window != window_identity(*window) || !dialog.code) return std::nullopt;
  // The handlers keep a weak handle, so the card's elements do not keep the view alive.
  const RootViewHandle handle = cx.weak_entity();
  const float side = qr_code_side(viewport.width, viewport.height);

  // The height limit leaves room for the overlay's 14 above and 14 below: a viewport 600 high
  // allows 572, and one 20 high would give -8, so the floor of 1 applies. Taller content scrolls
  // inside the card.
  quirn::Div card = quirn::div()
                        .id("profile-qr")
                        .accessibility(quirn::AccessibilityRole::Dialog, dialog.title)
                        .track_focus(dialog.focus->focus)
                        .w_full()
                        .max_w(370)
                        .max_h(std::max(viewport.height - 28, 1.0F))
                        .overflow_y_scroll()
                        .flex()
                        .flex_col()
                        .gap(12)
                        .p(16)
                        .rounded(16)
                        .bg(quirn::linear_gradient(160, {quirn::hsla(0.625F, 0.188F, 0.125F, 1), 0.0F},
                                                   {quirn::hsla(0.625F, 0.25F, 0.08F, 1), 1.0F}));
  // A press inside the card must stop here; a left press that went on to the backdrop would close
  // the dialog.
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    card.on_mouse_down(button, [](const quirn::MouseDownEvent&, quirn::ElementContext& e) { e.stop_propagation(); });
  }
  // The white box is 24 wider than the code, which its side paddings of 12 use up: a side of 240
  // makes a box of 264. The status line shows the caption until a copy or save sets a status,
  // which then takes its place.
  card.child(header_row(dialog, handle))
      .child(quirn::div()
                 .self_center()
                 .flex_none()
                 .w(side + 24)
                 .pl(12)
                 .pr(12)
                 .pt(8)
                 .pb(14)
                 .bg(quirn::rgb(0xFFFFFF))
                 .child(code_square(dialog, side, view.animations_allowed(cx.app()))))
      .child(quirn::div()
                 .id("qr-label")
                 .w_full()
                 .text_size(16)
                 .line_height(quirn::LineHeight::pixels(22))
                 .font_weight(quirn::FontWeight::Medium)
                 .child(quirn::text(dialog.text)))
      .child(quirn::div()
                 .id("qr-status")
                 .text_size(12)
                 .line_height(quirn::LineHeight::pixels(16))
                 .text_color(quirn::hsla(0.625F, 0.060F, 0.737F, 1))
                 .child(quirn::text(dialog.status ? std::string(*dialog.status) : dialog.caption)))
      .child(button_row(dialog, handle));

  quirn::Div backdrop =
      quirn::div().id("dismiss-profile-qr").absolute().inset_0().bg(quirn::rgb_alpha(0x000000, 0.61F));
  // The dialog closes on the press, not the release, and only for the left button. Stopping the
  // event keeps the same press from also acting on what lies behind.
  backdrop.on_mouse_down(quirn::MouseButton::Left, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& e) {
    close_from(handle, e);
    e.stop_propagation();
  });
  // The backdrop is positioned absolutely, so it fills the window despite the padding, which only
  // keeps the centred card off the edges. It is added before the card so that the card lies on
  // top.
  return quirn::AnyElement(quirn::div()
                               .absolute()
                               .inset_0()
                               .flex()
                               .flex_row()
                               .justify_center()
                               .items_center()
                               .pt(14)
                               .pb(14)
                               .pl(12)
                               .pr(12)
                               .occlude()
                               .child(std::move(backdrop))
                               .child(std::move(card)));
}

// Layers are numbered from 1 and slots from 0, so a layer with value 3 would use slot 2. The
// stored function captures nothing and receives the view on each call, so it holds no reference
// that could go stale.
void install_qr_dialog(ChatPreview& view) {
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::QrCard) - 1] =
      [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx, ViewContext& cx) {
        return render_qr_card(self, frame.viewport, ecx, cx);
      };
}

}  // namespace veska::desktop::chat_preview::profiles
