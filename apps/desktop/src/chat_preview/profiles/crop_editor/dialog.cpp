// The crop dialog in the root view: which one is open, its save and cancel
// with the crop job on the background executor, and its element tree with
// the listeners of the crop area.

#include "veska/desktop/chat_preview/profiles/crop_editor/crop_editor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/path.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::profiles::crop_editor {
namespace {

constexpr std::string_view k_help_text = "Перетащите рамку. Чтобы изменить размер, потяните за угол.";
constexpr std::string_view k_area_label = "Область кадрирования";
// Read out by assistive technology along with the label. The wording has to agree with the keys
// that handle_crop_key accepts.
constexpr std::string_view k_area_description = "Стрелки перемещают рамку. Shift со стрелками меняет размер.";
/// The cubic control distance that draws a quarter circle.
constexpr float k_quarter_circle = 0.5522847F;

/// Drops the preview's decoded frames from the main window.
void release_preview(ChatPreview& view, const Editor& editor, ViewContext& cx) {
  drop_pictures(view, {editor.preview}, cx);
}

/// Hands the outcome to the dialog's owner, which closes the dialog.
void emit_outcome(ChatPreview& view, const CropOwner& owner, CropOutcome outcome, ViewContext& cx) {
  // An owner without a card stands for the own profile's editor. Either callee may destroy the
  // crop editor, so a caller must not use its Editor pointer afterwards.
  if (owner.card) {
    apply_card_crop_outcome(view, *owner.card, std::move(outcome), cx);
  } else {
    apply_crop_outcome(view, std::move(outcome), cx);
  }
}

/// The frame's outline: a circle for the own avatar, a rounded square for a
/// community's picture.
void add_outline(quirn::PathBuilder& path, quirn::Bounds frame, bool is_server) {
  const float size = frame.size.width;
  // The corner radius is a share of the side: for a side of 200 it is 36 for a community and 100
  // for the own avatar. At one half the straight pieces shrink to nothing and the four arcs meet
  // as a circle.
  const float r = (is_server ? 0.18F : 0.5F) * size;
  // Distance from the square's corner to a control point. With r = 100 it is about 44.8, which
  // leaves the control point 55.2 away from the arc's end, as the quarter circle needs.
  const float k = r * (1 - k_quarter_circle);
  const float left = frame.origin.x;
  const float top = frame.origin.y;
  const float right = left + size;
  const float bottom = top + size;
  path.move_to({left + r, top})
      .line_to({right - r, top})
      .cubic_to({right - k, top}, {right, top + k}, {right, top + r})
      .line_to({right, bottom - r})
      .cubic_to({right, bottom - k}, {right - k, bottom}, {right - r, bottom})
      .line_to({left + r, bottom})
      .cubic_to({left + k, bottom}, {left, bottom - k}, {left, bottom - r})
      .line_to({left, top + r})
      .cubic_to({left, top + k}, {left + k, top}, {left + r, top})
      .close();
}

/// Everything of `layer` outside the frame's outline. The four bands around
/// the frame's square and the four corner pieces between the square's
/// corners and the outline cover exactly what an even-odd fill of the layer
/// and the outline together covers.
quirn::PathBuilder dimmed_region(quirn::Bounds layer, quirn::Bounds frame, bool is_server) {
  quirn::PathBuilder path;
  // Skips a band with no area, as when the frame touches the edge of the layer. In a 300 by 200
  // layer with a 200 frame at (50, 0), the top and bottom bands vanish and the two side bands of
  // 50 remain. The negated comparisons also turn away NaN.
  const auto band = [&path](float left, float top, float right, float bottom) {
    if (!(right > left) || !(bottom > top)) return;
    path.move_to({left, top}).line_to({right, top}).line_to({right, bottom}).line_to({left, bottom}).close();
  };
  const float l0 = layer.origin.x;
  const float t0 = layer.origin.y;
  const float r0 = l0 + layer.size.width;
  const float b0 = t0 + layer.size.height;
  const float left = frame.origin.x;
  const float top = frame.origin.y;
  const float right = left + frame.size.width;
  const float bottom = top + frame.size.height;
  // The top and bottom bands take the full width of the layer; the side bands run only between the
  // frame's top and bottom, so the corners of the layer are covered once.
  band(l0, t0, r0, top);
  band(l0, bottom, r0, b0);
  band(l0, top, left, bottom);
  band(right, top, r0, bottom);
  // Must be the same share as in add_outline, or the dimmed edge and the stroked outline come
  // apart.
  const float r = (is_server ? 0.18F : 0.5F) * frame.size.width;
  // A frame of zero size has no corners to cut; the bands alone are the region.
  if (!(r > 0)) return path;
  const float k = r * (1 - k_quarter_circle);
  // Each piece: the square's corner, then along the outline's quarter arc.
  path.move_to({left, top}).line_to({left + r, top}).cubic_to({left + k, top}, {left, top + k}, {left, top + r}).close();
  // The other three corners follow the same pattern clockwise. For a circle each piece reaches to
  // the middle of its two sides, where it meets its neighbours.
  path.move_to({right, top})
      .line_to({right, top + r})
      .cubic_to({right, top + k}, {right - k, top}, {right - r, top})
      .close();
  path.move_to({right, bottom})
      .line_to({right - r, bottom})
      .cubic_to({right - k, bottom}, {right, bottom - k}, {right, bottom - r})
      .close();
  path.move_to({left, bottom})
      .line_to({left, bottom - r})
      .cubic_to({left, bottom - k}, {left + k, bottom}, {left + r, bottom})
      .close();
  return path;
}

/// The painted layer over the preview: the dimmed surrounding and the
/// frame's outline. It also tells the press handler where the crop area is,
/// and ends a drag on a release anywhere in the window.
quirn::AnyElement frame_layer(std::shared_ptr<CropAreaOrigin> area, quirn::Bounds frame, bool is_server,
                              RootViewHandle handle, CropOwner owner) {
  // The canvas takes two callbacks: this one paints and registers the release listener, the second
  // one records where the layer was placed. They capture copies, because both run after this
  // function has returned.
  auto layer = quirn::canvas(
      [frame, is_server, handle, owner](quirn::Bounds bounds, quirn::ElementContext& ecx) {
        // The frame is measured from the corner of the crop area, but painting needs the position
        // in the window: a layer at (400, 120) with a frame at (50, 20) paints it at (450, 140).
        const quirn::Bounds placed{{bounds.origin.x + frame.origin.x, bounds.origin.y + frame.origin.y}, frame.size};
        ecx.paint_path(dimmed_region(bounds, placed, is_server).fill(),
                       quirn::solid_background(quirn::rgb_alpha(0x060A11, 173.0F / 255.0F)));
        quirn::PathBuilder outline;
        add_outline(outline, placed, is_server);
        ecx.paint_path(outline.stroke(1.5F), quirn::solid_background(quirn::rgb_alpha(0xFFFFFF, 0.9F)));
        // Registered for the window and not for the element, so a drag that leaves the crop area
        // still ends when the button is released outside it.
        ecx.on_mouse_event<quirn::MouseUpEvent>(
            [handle, owner](const quirn::MouseUpEvent& event, quirn::DispatchPhase phase, quirn::ElementContext& e) {
              // The listener is called for more than one dispatch phase; taking only the capture
              // phase handles each release once, before an element further down can stop it.
              if (phase != quirn::DispatchPhase::Capture || event.button != quirn::MouseButton::Left) return;
              forward_to_view(handle, e.app(), [&](ChatPreview& view, ViewContext&) {
                if (Editor* editor = crop_editor_of(view, owner)) editor->end_drag();
              });
            });
      },
      [area](quirn::Bounds bounds, quirn::ElementContext&) {
        // The press listener needs this corner to turn a window position into one inside the area,
        // and ignores presses until known is set.
        area->corner = bounds.origin;
        area->known = true;
      });
  layer.absolute().inset_0();
  return quirn::AnyElement(std::move(layer));
}

// A square of 12 centred on the given corner, hence the offset of 6. It has no listeners of its
// own and only shows the cursor; the press is handled by the crop area. At the edge of the area
// the outer part is clipped.
quirn::AnyElement corner_handle(float left, float top, quirn::CursorStyle cursor) {
  return quirn::AnyElement(quirn::div()
                               .absolute()
                               .left(left - 6)
                               .top(top - 6)
                               .w(12)
                               .h(12)
                               .rounded(3)
                               .bg(quirn::rgb(0xFFFFFF))
                               .shadow(quirn::BoxShadow{quirn::rgb_alpha(0x000000, 0.1F), {0, 1}, 3, 0})
                               .shadow(quirn::BoxShadow{quirn::rgb_alpha(0x000000, 0.1F), {0, 1}, 2, -1})
                               .cursor(cursor));
}

/// The crop area: the preview, the painted layer and the corner handles,
/// with the press, move, release and key listeners. `scale` is captured as
/// the render saw it.
quirn::AnyElement crop_area(const Editor& editor, const CropOwner& owner, const CropLayout& layout,
                            const RootViewHandle& handle) {
  const float scale = layout.scale;
  const bool usable = layout.usable;
  // The editor keeps the frame in the picture's own units, and scale turns them into layout units:
  // at a scale of 0.5, an origin of (100, 40) and a side of 300 become (50, 20) and 150.
  const quirn::Bounds frame{{editor.origin.x * scale, editor.origin.y * scale}, {editor.side * scale, editor.side * scale}};
  // Made anew for each render and shared by two closures: the painted layer writes it, the press
  // listener reads it. Shared ownership keeps it alive for as long as either exists.
  auto area = std::make_shared<CropAreaOrigin>();

  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Group;
  node.name = std::string(k_area_label);
  node.description = std::string(k_area_description);
  quirn::Div element = quirn::div()
                           .id("avatar-crop")
                           .accessibility(std::move(node))
                           .track_focus(editor.crop_focus)
                           .relative_pos()
                           .overflow_hidden()
                           .rounded(8)
                           .w(editor.width() * scale)
                           .h(editor.height() * scale)
                           .flex_none()
                           .cursor(quirn::CursorStyle::ClosedHand);
  // The listeners below hold the owner and find the editor again on each event, because the dialog
  // may have closed since this tree was built. A captured Editor reference could dangle.
  element.on_mouse_down(quirn::MouseButton::Left, [handle, owner, area, scale, usable](const quirn::MouseDownEvent& event,
                                                                                        quirn::ElementContext& e) {
    if (!area->known || !usable) return;
    bool consumed = false;
    forward_to_view(handle, e.app(), [&](ChatPreview& view, ViewContext& vcx) {
      Editor* editor = crop_editor_of(view, owner);
      // A press that starts no drag is left unconsumed and travels on to the dialog's own
      // listener.
      if (editor == nullptr || !editor->begin_drag(event.position, area->corner, scale)) return;
      consumed = true;
      // After a press with the mouse, the arrow keys act on the frame.
      e.focus(editor->crop_focus);
      vcx.notify();
    });
    if (consumed) e.stop_propagation();
  });
  element.on_mouse_move([handle, owner, scale, usable](const quirn::MouseMoveEvent& event, quirn::ElementContext& e) {
    if (!usable) return;
    forward_to_view(handle, e.app(), [&](ChatPreview& view, ViewContext& vcx) {
      Editor* editor = crop_editor_of(view, owner);
      if (editor == nullptr) return;
      // Moves arrive with or without a button held, so drag_to is told whether the left one is
      // down. A redraw is asked for only when it returns true.
      if (editor->drag_to(event.position, event.pressed_button == quirn::MouseButton::Left, scale)) vcx.notify();
    });
  });
  // A release over the area can reach end_drag here and also through the window listener in
  // frame_layer, so end_drag has to bear a call with no drag running.
  element.on_mouse_up(quirn::MouseButton::Left, [handle, owner](const quirn::MouseUpEvent&, quirn::ElementContext& e) {
    forward_to_view(handle, e.app(), [&](ChatPreview& view, ViewContext&) {
      if (Editor* editor = crop_editor_of(view, owner)) editor->end_drag();
    });
  });
  element.on_key_down([handle, owner, scale, usable](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    if (!usable) return;
    quirn::ElementContext* e = control.element_context();
    if (e == nullptr) return;
    bool consumed = false;
    forward_to_view(handle, e->app(), [&](ChatPreview& view, ViewContext& vcx) {
      Editor* editor = crop_editor_of(view, owner);
      if (editor == nullptr ||
          !editor->handle_crop_key(event.key_press.key, event.key_press.modifiers.shift, scale)) {
        return;
      }
      consumed = true;
      vcx.notify();
    });
    // Only keys that the editor took are stopped. Others, such as Tab, go on to the dialog's focus
    // handling.
    if (consumed) control.stop_propagation();
  });

  // The order of the children is the painting order: the preview lies lowest, the dimmed layer
  // covers it, and the corner handles come on top.
  element.child(quirn::img(editor.preview).absolute().inset_0().size_full());
  element.child(frame_layer(area, frame, editor.is_server, handle, owner));
  const float left = frame.origin.x;
  const float top = frame.origin.y;
  const float right = left + frame.size.width;
  const float bottom = top + frame.size.height;
  // Opposite corners share a cursor, as they resize along the same diagonal.
  element.child(corner_handle(left, top, quirn::CursorStyle::ResizeUpLeftDownRight));
  element.child(corner_handle(right, top, quirn::CursorStyle::ResizeUpRightDownLeft));
  element.child(corner_handle(left, bottom, quirn::CursorStyle::ResizeUpRightDownLeft));
  element.child(corner_handle(right, bottom, quirn::CursorStyle::ResizeUpLeftDownRight));
  return quirn::AnyElement(std::move(element));
}

/// Tab and Shift+Tab keep the focus inside the dialog.
template <class A>
void on_focus_cycle(quirn::Div& dialog, const RootViewHandle& handle, const CropOwner& owner, bool forward) {
  // The focus first takes an ordinary step; only if that step left the dialog is it brought back
  // to the other end. The dialog therefore needs no list of its controls.
  dialog.on_action<A>([handle, owner, forward](const A&, quirn::ActionEvent& event) {
    quirn::ElementContext* e = event.element_context();
    if (e == nullptr) return;
    forward_to_view(handle, e->app(), [&](ChatPreview& view, ViewContext&) {
      const Editor* editor = crop_editor_of(view, owner);
      if (editor == nullptr) return;
      if (forward) {
        e->focus_next();
        if (!e->contains_focused(editor->dialog_focus)) e->focus(editor->first_focus);
      } else {
        e->focus_previous();
        // Going backwards wraps to the save button, which is the last control. During a save that
        // button is disabled, so the crop area takes its place.
        if (!e->contains_focused(editor->dialog_focus)) e->focus(editor->saving ? editor->crop_focus : editor->save_focus);
      }
    });
  });
}

}  // namespace

// Null when the owner's profile editor or card is gone, or has no crop dialog. The pointer leads
// into the card list or the profile editor, so it holds only until those change; it is looked up
// afresh for each event instead of being stored.
Editor* crop_editor_of(ChatPreview& view, const CropOwner& owner) {
  if (owner.card) {
    auto& cards = view.profile_stack.cards;
    const auto card = std::ranges::find(cards, *owner.card, &ProfileCard::key);
    return card != cards.end() && card->crop_editor ? &*card->crop_editor : nullptr;
  }
  if (!view.profiles->editor || !view.profiles->editor->crop_editor) return nullptr;
  return &*view.profiles->editor->crop_editor;
}

// Decides which dialog is drawn and which one a general cancel reaches. The own photo's dialog
// comes first, but only while the settings are shown; otherwise the topmost card is asked. A crop
// dialog on a card further down stays hidden until that card is on top.
ActiveCropEditor active_crop_editor(ChatPreview& view) {
  if (ask_operation(view.settings_operations->settings_shown, false, view) && view.profiles->editor && view.profiles->editor->crop_editor) {
    return {&*view.profiles->editor->crop_editor, CropOwner{}};
  }
  if (ProfileCard* top = view.profile_stack.top(); top != nullptr && top->crop_editor) {
    return {&*top->crop_editor, CropOwner{top->key}};
  }
  return {};
}

// Runs in three steps: begin_save settles the square, a background job crops the source, and
// apply_crop_result takes the result back in the view. The dialog stays open throughout, so the
// editor can show a failure.
void save(ChatPreview& view, const CropOwner& owner, ViewContext& cx) {
  Editor* editor = crop_editor_of(view, owner);
  if (editor == nullptr) return;
  const std::optional<CropSquare> square = editor->begin_save();
  // Without a square there is nothing to crop, and no job is started.
  if (!square) return;
  // The crop is cut from the source and not from the preview, with the square in the same units as
  // the editor's frame.
  auto job = spawn_crop_avatar_image(cx.app().background_executor(), editor->source, square->x, square->y,
                                     square->side);
  cx.spawn([job = std::move(job), owner, identity = editor->identity](quirn::WeakEntity<ChatPreview> weak,
                                                                      quirn::AsyncApp app) mutable {
      // The inner lambda is a coroutine without captures that takes everything as parameters.
      // Parameters are kept in the coroutine's frame, while captures would die with the closure as
      // soon as the outer lambda returned, before the awaited job was done.
      return [](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app, auto job, CropOwner owner,
                std::uint64_t identity) -> quirn::Task<void> {
        auto cropped = co_await std::move(job);
        // Folds two kinds of failure into one result: a job that did not deliver gets the general
        // text, and a crop that failed inside the job keeps the error it came with.
        std::expected<std::vector<std::uint8_t>, std::string_view> result =
            cropped ? std::move(*cropped) : std::unexpected(k_picture_unreadable_text);
        // A released view, or a dialog closed meanwhile, drops the crop.
        (void)app.update_entity(weak, [&](ChatPreview& root_view, ViewContext& vcx) {
          apply_crop_result(root_view, owner, identity, std::move(result), vcx);
        });
      }(std::move(weak), std::move(app), std::move(job), std::move(owner), identity);
    }).detach();
  cx.notify();
}

void apply_crop_result(ChatPreview& view, const CropOwner& owner, std::uint64_t identity,
                       std::expected<std::vector<std::uint8_t>, std::string_view> result, ViewContext& cx) {
  Editor* editor = crop_editor_of(view, owner);
  // The dialog may have been cancelled and another opened for the same owner while the job ran.
  // The owner then still finds an editor, but its identity differs, and the late crop is dropped.
  if (editor == nullptr || editor->identity != identity) return;
  // With no outcome the dialog stays open; the redraw below shows the editor's error, if there is
  // one, and its buttons as the saving flag now has them.
  std::optional<CropOutcome> outcome = editor->finish_save(std::move(result));
  if (outcome) {
    // Has to come before the outcome is emitted: the owner destroys the editor on receiving it,
    // and the preview would no longer be reachable.
    release_preview(view, *editor, cx);
    emit_outcome(view, owner, std::move(*outcome), cx);
  }
  cx.notify();
}

void cancel(ChatPreview& view, const CropOwner& owner, ViewContext& cx) {
  Editor* editor = crop_editor_of(view, owner);
  if (editor == nullptr) return;
  release_preview(view, *editor, cx);
  // An empty outcome closes the dialog and carries no JPEG, so nothing is uploaded. A crop job
  // still running is not stopped; its result finds no matching editor later.
  emit_outcome(view, owner, CropOutcome{}, cx);
  cx.notify();
}

// Returns whether there was a dialog to cancel, so the caller can tell if the request has been
// used up.
bool cancel_active_crop_editor(ChatPreview& view, ViewContext& cx) {
  // A copy of the owner, which stays valid while cancel destroys the editor it was found with.
  const ActiveCropEditor active = active_crop_editor(view);
  if (active.editor == nullptr) return false;
  cancel(view, active.owner, cx);
  return true;
}

quirn::AnyElement render_crop_dialog(ChatPreview&, Editor& editor, const CropOwner& owner, quirn::Size viewport,
                                     quirn::ElementContext& ecx, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  // An editor without a source passes 0 by 0, so crop_layout must cope with an empty picture. Its
  // usable flag then decides whether the crop area reacts to presses, moves and keys.
  const CropLayout layout = crop_layout(viewport, editor.source ? editor.source->width : 0,
                                        editor.source ? editor.source->height : 0);
  const std::string_view title = editor.is_server ? k_server_title : k_own_title;

  // The height is capped, and only the body in the middle can shrink and scroll. In a low window
  // the title and the buttons thus stay in view.
  quirn::Div dialog = quirn::div()
                          .id("avatar-crop-dialog")
                          .accessibility(quirn::AccessibilityRole::Dialog, std::string(title))
                          .track_focus(editor.dialog_focus)
                          .w(layout.dialog_width)
                          .max_h(layout.max_height)
                          .flex()
                          .flex_col()
                          .gap(14)
                          .p(20)
                          .rounded(12)
                          .bg(quirn::rgb(0x111318))
                          .overflow_hidden();
  on_focus_cycle<ui::FocusNext>(dialog, handle, owner, true);
  on_focus_cycle<ui::FocusPrevious>(dialog, handle, owner, false);
  // Presses inside the dialog stay there.
  dialog.on_mouse_down(quirn::MouseButton::Left,
                       [](const quirn::MouseDownEvent&, quirn::ElementContext& e) { e.stop_propagation(); });

  dialog.child(quirn::div().flex().flex_row().items_center().justify_between().gap(8).child(
      quirn::div().text_size(17).font_weight(quirn::FontWeight::Medium).child(quirn::text(std::string(title)))));

  // A minimum height of 0 lets the flex item become smaller than its content; without it the body
  // would push the buttons out of the dialog instead of scrolling.
  quirn::Div body = quirn::div().id("avatar-crop-scroll").flex().flex_col().gap(14).min_h(0).overflow_y_scroll();
  body.child(quirn::div().text_size(13).text_color(quirn::rgb(0xB8BAC0)).child(quirn::text(std::string(k_help_text))));
  body.child(quirn::div()
                 .w_full()
                 .flex()
                 .justify_center()
                 .p(4)
                 .rounded(8)
                 .bg(quirn::rgb(0x0B0D12))
                 .child(crop_area(editor, owner, layout, handle)));
  if (editor.error) {
    body.child(quirn::div().text_size(13).text_color(quirn::rgb(0xFF4444)).child(quirn::text(std::string(*editor.error))));
  }
  dialog.child(std::move(body));

  ui::Button close;
  close.id = "crop-close";
  close.label = "Отмена";
  close.variant = ui::ButtonVariant::Secondary;
  // Both buttons are locked during a save. A cancel by way of cancel_active_crop_editor does not
  // pass through this button and is not held back by it.
  close.disabled = editor.saving;
  close.on_click = [handle, owner](const quirn::ClickEvent&, quirn::ElementContext& e) {
    forward_to_view(handle, e.app(), [&](ChatPreview& view, ViewContext& vcx) { cancel(view, owner, vcx); });
  };
  ui::Button confirm;
  confirm.id = "crop-save";
  confirm.label = "Сохранить";
  confirm.variant = ui::ButtonVariant::Primary;
  confirm.disabled = editor.saving;
  // Saving only starts here; the dialog closes later, when apply_crop_result has an outcome.
  confirm.on_click = [handle, owner](const quirn::ClickEvent&, quirn::ElementContext& e) {
    forward_to_view(handle, e.app(), [&](ChatPreview& view, ViewContext& vcx) { save(view, owner, vcx); });
  };
  // The focus handles given to the buttons are the ends of the Tab cycle: first_focus belongs to
  // the cancel button and save_focus to the save button, so their order here must match
  // on_focus_cycle.
  dialog.child(quirn::div()
                   .flex()
                   .flex_row()
                   .flex_wrap()
                   .flex_none()
                   .items_center()
                   .justify_end()
                   .gap(8)
                   .child(std::move(close).track_focus(editor.first_focus).render(ecx))
                   .child(std::move(confirm).track_focus(editor.save_focus).render(ecx)));
  return quirn::AnyElement(std::move(dialog));
}

void install_crop_dialog_layer(ChatPreview& view) {
  // The slots count from 0 and the layers from 1, hence the subtraction. A layer with the value 0
  // has no slot, as the index would wrap around.
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::CropEditor) - 1] =
      [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
         ViewContext& cx) -> std::optional<quirn::AnyElement> {
    // The active dialog is worked out on each render, so opening or closing one takes no call to
    // this layer: setting or resetting a crop_editor and asking for a redraw is enough.
    const ActiveCropEditor active = active_crop_editor(self);
    if (active.editor == nullptr) return std::nullopt;
    return render_crop_dialog(self, *active.editor, active.owner, frame.viewport, ecx, cx);
  };
}

}  // namespace veska::desktop::chat_preview::profiles::crop_editor
