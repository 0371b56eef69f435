// What the voice overlay window shows: a dark panel (seen only while the
// pointer is over it) with the call's header, its switches and the people's
// rows, rebuilt from the model on every render.

#include <cmath>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/calls/voice_overlay.hpp"
#include "veska/desktop/chat_preview/calls/voice_people.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::calls {

namespace overlay_view_parts {  // Named: the calls' sources compile in one batch.

using quirn::AnyElement;
using quirn::div;
using quirn::hsla;

// This grey and k_off_red are drawn faded: the grey always at 0.55 opacity, for the header icon
// and the caption, and the red at the switch's own opacity. A change to either shows up weaker on
// screen than its value here suggests.
constexpr quirn::Hsla k_muted_grey = hsla(0.625F, 0.060F, 0.737F, 1.0F);
constexpr quirn::Hsla k_off_red = hsla(0, 1, 0.6333F, 1);
constexpr quirn::Hsla k_speaking_blue = hsla(0.5669F, 0.6455F, 0.5686F, 1.0F);
constexpr std::uint32_t k_quiet_name_rgb = 0xC0BAB8;
constexpr std::uint32_t k_shell_rgb = 0x18110D;

/// A header switch: red while on, a faint white icon while off.
AnyElement control(const char* id, const std::string& label, const char* icon, bool on,
                   std::function<void(const quirn::ClickEvent&, quirn::ElementContext&)> click) {
  // On means that the restriction is in force: callers pass the muted or deafened flag, so red
  // marks a microphone or sound that is off. The icon and the label come from the caller, which
  // has to choose them to match the same flag.
  auto button = div()
                    .id(id)
                    .accessibility(quirn::AccessibilityRole::Button, label)
                    .size(20)
                    .rounded(5)
                    .flex_none()
                    .flex()
                    .items_center()
                    .justify_center()
                    .cursor_pointer()
                    .opacity(on ? 0.85F : 0.48F)
                    .child(quirn::svg().path(icon).size(12).flex_none().text_color(on ? k_off_red : hsla(0, 0, 1, 1)))
                    .on_click(std::move(click));
  // Both branches raise the opacity to 1 on hover. They differ at rest: a switch that is on has a
  // standing red tint that hover deepens from 0.18 to 0.3, while one that is off has no background
  // until the pointer reaches it.
  if (on) {
    button.bg(hsla(0, 1, 0.6333F, 0.18F)).hover([](quirn::StyleEdit& s) {
      s.opacity(1).bg(hsla(0, 1, 0.6333F, 0.3F));
    });
  } else {
    button.hover([](quirn::StyleEdit& s) { s.opacity(1).bg(hsla(0, 0, 1, 0.1333F)); });
  }
  return AnyElement(std::move(button));
}

// Builds one person's row from left to right: picture, name, activity, mute icons. The index i
// goes into the element ids, so they follow the row's position and not the account. The width is
// the panel's real content width and serves only to work out how much room the activity may take.
AnyElement participant_row(const ChatPreview& view, const OverlayParticipant& person, std::int64_t i, float width) {
  auto row = div()
                 .id(quirn::ElementId("overlay-participant", i))
                 .accessibility(quirn::AccessibilityRole::ListItem, person.name)
                 .h(34)
                 .px_(6)
                 .rounded(8)
                 .flex_none()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(8);
  if (person.speaking) row.bg(hsla(0.5669F, 0.6455F, 0.5686F, 0.09F));
  // The border is 2 px wide in both states and merely turns transparent when the person is quiet,
  // so the picture does not jump when speech starts. The sizes depend on each other: 26 less a
  // border on both sides (2 + 2) leaves the 22 that the avatar is asked for.
  row.child(div()
                .size(26)
                .flex_none()
                .rounded(9999)
                .border(2)
                .border_color(person.speaking ? k_speaking_blue : hsla(0, 0, 0, 0))
                .opacity(person.speaking ? 1.0F : 0.74F)
                .flex()
                .items_center()
                .justify_center()
                // The own row shows the own picture, as the call's own tile does.
                .child(person.is_self ? settings::own_avatar_element(view, 22).avatar
                                      : avatar_element(view, person.account_id, 22)));
  // The tooltip's closure runs after this function has returned, when the person reference may
  // point into a model that is already gone, so it captures its own copy of the name.
  const std::string name = person.name;
  row.child(div()
                .id(quirn::ElementId("overlay-participant-name", i))
                .flex_1()
                .flex_basis(quirn::px(0))
                .min_w(0)
                .text_size(12.5F)
                .line_height_px(15)
                .font_weight(person.speaking ? quirn::FontWeight::Medium : quirn::FontWeight::Normal)
                .text_color(person.speaking ? quirn::rgb(0xFFFFFF) : quirn::rgb(k_quiet_name_rgb))
                .tooltip([name](quirn::ElementContext&) { return label_tip(name); })
                .child(quirn::text(person.name).whitespace_nowrap().text_ellipsis()));
  // Each mute icon takes 17 px from the activity's room: none for a person with neither mark, 17
  // for one, 34 for both. With a width of 240 and both marks, the activity gets 240 - 66 - 34 =
  // 140. The 66 equals the side padding of list and row (12 + 12), the avatar (26) and two gaps of
  // 8, so a change to those sizes belongs here too.
  const float marks = 17.0F * static_cast<float>(static_cast<int>(person.muted) + static_cast<int>(person.deafened));
  if (auto activity = voice_activity_indicator(i, person.activity, person.live, width - 66.0F - marks,
                                               chat_rules::wall_clock_ms(view))) {
    row.child(std::move(*activity));
  }
  if (auto icons = voice_mute_icons(i, person.muted, person.deafened)) row.child(std::move(*icons));
  return AnyElement(std::move(row));
}

}  // namespace overlay_view_parts

// Reads the whole model afresh from the root view, asks for a new window size if the row count
// calls for one, then builds header and list. The root view must still be alive here, as the
// verify demands. Click handlers keep only the weak handle, never the view or the model, since
// both are read for this render alone.
quirn::AnyElement VoiceOverlayView::render(quirn::ElementContext& ecx, Cx& cx) {
  using namespace overlay_view_parts;
  auto strong = chat.upgrade();
  VESKA_VERIFY(strong.has_value());
  const ChatPreview& view = cx.app().read(*strong);
  std::optional<VoiceOverlayModel> model = voice_overlay_model(view);
  // There is no model without a call, while a call is still incoming, or when its chat index lies
  // outside the chat list. The window then draws an empty element and leaves its size alone.
  if (!model) return div().size_full();
  quirn::Window* window = ecx.window();
  const float height = voice_overlay_height(model->participants.size());
  float content_width = k_overlay_width;
  if (window != nullptr) {
    // The window follows the row count; the placement skips a size within 1 px.
    const std::optional<quirn::PlatformDisplay> display = window->display();
    // The wanted size is cut to the display before it is compared. Otherwise a window too tall for
    // its display would never match, and each render would ask for placement again: with 400
    // wanted on a display 360 high, shown is 360, and a viewport of 360 counts as settled. The
    // placement itself is given the uncut height.
    const float width = display ? std::min(display->visible_bounds.size.width, k_overlay_width) : k_overlay_width;
    const float shown = display ? std::min(height, display->visible_bounds.size.height) : height;
    const quirn::Size size = window->viewport_size();
    // Rows are laid out for the width the window has now, not the one just asked for;
    // k_overlay_width stands in only when there is no window.
    content_width = size.width;
    if (std::abs(size.width - width) >= 1 || std::abs(size.height - shown) >= 1) ensure_placement(*window, height, cx);
  }
  const RootViewHandle handle = chat;
  // The title fills what the controls leave and is a drag area for the window. The controls are
  // its siblings, not its children, which keeps their clicks out of that area. The zero minimum
  // width lets long text end in an ellipsis instead of pushing the controls out.
  auto title = div()
                   .h_full()
                   .min_w(0)
                   .flex_1()
                   .flex_basis(quirn::px(0))
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(6)
                   .cursor(quirn::CursorStyle::OpenHand)
                   .window_control_area(quirn::WindowControlArea::Drag)
                   .child(quirn::svg()
                              .path(model->is_room ? "icons/volume-2.svg" : "icons/phone.svg")
                              .size(12)
                              .flex_none()
                              .opacity(0.55F)
                              .text_color(k_muted_grey));
  auto lines = div().min_w(0).flex().flex_col().flex_1().flex_basis(quirn::px(0)).justify_center();
  // A room whose community cannot be found has no caption; its title line then stands alone,
  // centred in the header.
  if (model->caption) {
    lines.child(div()
                    .min_w(0)
                    .text_size(9.5F)
                    .line_height_px(11.5F)
                    .text_color(k_muted_grey)
                    .opacity(0.55F)
                    .child(quirn::text(*model->caption).whitespace_nowrap().text_ellipsis()));
  }
  lines.child(div()
                  .min_w(0)
                  .text_size(11.5F)
                  .line_height_px(14)
                  .text_color(hsla(0, 0, 1, 1))
                  .opacity(0.72F)
                  .child(quirn::text(model->title).whitespace_nowrap().text_ellipsis()));
  title.child(std::move(lines));
  auto controls = div().flex_none().flex().flex_row().items_center().gap(2);
  // The switches exist only in a connected call; while it is ringing out or connecting, the header
  // offers at most the restore button. The label names what a click will do and the icon shows the
  // present state, so a muted microphone has the crossed icon and the label for turning it on.
  if (model->phase == CallPhase::InCall) {
    controls.child(control("overlay-mic", model->muted ? "Включить микрофон" : "Выключить микрофон",
                           model->muted ? "icons/mic-off.svg" : "icons/mic.svg", model->muted,
                           [handle](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
                             // The click changes nothing in the overlay itself. It goes to the
                             // root view, and the switch takes its new look from the model read by
                             // a later render.
                             forward_to_view(handle, hcx.app(), [](ChatPreview& v, ViewContext& vcx) {
                               toggle_call_microphone(v, vcx);
                             });
                           }));
    controls.child(control("overlay-deafen", model->deafened ? "Включить звук" : "Выключить звук",
                           model->deafened ? "icons/headphones-off.svg" : "icons/headphones.svg", model->deafened,
                           [handle](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
                             forward_to_view(handle, hcx.app(), [](ChatPreview& v, ViewContext& vcx) {
                               toggle_call_deafen(v, vcx);
                             });
                           }));
  }
  // This handle only decides whether the button is offered. The window to show is looked up again
  // from the root view when the click is handled.
  if (main_window_handle) {
    controls.child(control("overlay-restore", "Развернуть Veska", "icons/maximize-2.svg", false,
                           [handle](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
                             quirn::App* app = hcx.app();
                             if (app == nullptr) return;
                             // After this update, so the main window's news reach the root view.
                             app->defer([handle](quirn::App& later) {
                               // By the time this deferred step runs, the root view or the main
                               // window may be gone; each lookup that fails ends it quietly.
                               auto root = handle.upgrade();
                               if (!root) return;
                               const std::optional<quirn::WindowId> main = later.read(*root).main_window;
                               if (quirn::Window* shown = main ? later.window(*main) : nullptr) {
                                 shown->set_visible(true, true);
                                 shown->activate();
                               }
                             });
                           }));
  }
  auto header = div()
                    .h(42)
                    .pl(9)
                    .pr(9)
                    .flex_none()
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(6)
                    .child(std::move(title))
                    .child(std::move(controls));
  // The zero minimum height lets the list become shorter than its rows, so when the display limits
  // the window the rows scroll inside it.
  auto list = div()
                  .id("voice-overlay-list")
                  .accessibility(quirn::AccessibilityRole::List, "")
                  .min_h(0)
                  .pl(6)
                  .pr(6)
                  .pb(7)
                  .flex()
                  .flex_col()
                  .flex_1()
                  .flex_basis(quirn::px(0))
                  .gap(3)
                  .overflow_y_scroll();
  // While every row fits, the list drags the window too; with more it only scrolls.
  if (model->participants.size() < 9) {
    // This holds for up to eight people. From the ninth on, the header's title is the only drag
    // area left.
    list.cursor(quirn::CursorStyle::OpenHand).window_control_area(quirn::WindowControlArea::Drag);
  }
  // The model has already put the rows in order, the user first in a room and last in a 1:1 call,
  // so they are added as they come.
  for (std::size_t i = 0; i < model->participants.size(); ++i) {
    list.child(participant_row(view, model->participants[i], static_cast<std::int64_t>(i), content_width));
  }
  // The fill goes from 1/255 at rest to 77/255, about 30 percent, under the pointer. Dropping the
  // resting value to zero would undo what the note on the background relies on.
  auto shell = div()
                   .id("voice-overlay-shell")
                   .size_full()
                   .rounded(12)
                   .overflow_hidden()
                   .flex()
                   .flex_col()
                   // Not quite clear at rest: the whole panel takes the pointer even
                   // where no compositor blends it (there it shows dark).
                   .bg(quirn::rgb_alpha(k_shell_rgb, 1.0F / 255.0F))
                   .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(k_shell_rgb, 77.0F / 255.0F)); })
                   .child(std::move(header))
                   .child(std::move(list));
  return div()
      .id("voice-overlay-root")
      .size_full()
      .font_family("Golos Text")
      .child(std::move(shell));
}

}  // namespace veska::desktop::chat_preview::calls
