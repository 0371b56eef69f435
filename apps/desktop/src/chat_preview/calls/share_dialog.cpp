#include "veska/desktop/chat_preview/calls/share_dialog.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/desktop/chat_preview/settings/saving.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview::calls {

// Named rather than anonymous: the calls' sources compile in one batch.
namespace share_ui {

using quirn::AnyElement;
using quirn::div;
using quirn::hsla;
using quirn::text;

constexpr quirn::Hsla k_dialog = hsla(0.619F, 0.171F, 0.080F, 1.0F);
constexpr quirn::Hsla k_well = hsla(0.619F, 0.241F, 0.057F, 1.0F);
constexpr quirn::Hsla k_divider = hsla(0.636F, 0.2F, 0.108F, 1.0F);
constexpr quirn::Hsla k_chosen = hsla(0.580F, 0.555F, 0.414F, 1.0F);
constexpr quirn::Hsla k_chosen_hover = hsla(0.578F, 0.540F, 0.443F, 1.0F);
constexpr quirn::Hsla k_white = hsla(0, 0, 1, 1);
const quirn::Hsla k_faint = quirn::rgb(0x8B8D94);
const quirn::Hsla k_soft = quirn::rgb(0xB8BAC0);
constexpr quirn::Hsla k_error = hsla(0, 1, 0.633F, 1);

bool local_example(const ChatPreview& view) { return !(view.online && view.online->session); }

bool share_dialog_open(const ChatPreview& view) {
  return view.call_surface_state && view.call_surface_state->call_menu == k_call_menu_share_picker;
}

/// Keeps a changed choice as the account's own and publishes it.
void remember_choice(ChatPreview& view, ViewContext& cx) {
  view.share_settings = view.call_surface_state->share_draft;
  // The dialog never changes the stored acceleration switch.
  settings::publish_share_options(view);
  cx.notify();
}

void open_share_dialog(ChatPreview& view, ViewContext& cx) {
  CallSurfaceState& state = *view.call_surface_state;
  const bool example = local_example(view);
  state.share_draft = view.share_settings.value_or(ShareOptions{});
  // Online the system sound is chosen afresh for every share.
  if (!example) state.share_draft.sound = false;
  if (state.share_tab == 2) state.share_tab = state.listed_kind;
  state.picker_status.reset();
  state.selected_source.reset();
  state.thumbnails.clear();
  ++state.picker_generation;
  // This client has no capture of windows or screens to list yet.
  state.capture_sources.emplace(std::string("Не удалось получить список окон и экранов"));
  state.call_menu = k_call_menu_share_picker;
  state.dialog_focus = cx.app().focus_handle();
  view.pending_focus_handle = *state.dialog_focus;
  cx.notify();
}

template <class Step>
ui::ClickHandler forward_click(const RootViewHandle& handle, Step step) {
  return [handle, step](const quirn::ClickEvent&, quirn::ElementContext& hcx) { forward_to_view(handle, hcx.app(), step); };
}

AnyElement icon(std::string_view path, float size, quirn::Hsla colour) {
  return quirn::svg().path(std::string(path)).size(size).flex_none().text_color(colour);
}

AnyElement hint(std::string line, quirn::Hsla colour = k_soft) {
  return div().text_size(12).line_height_px(16).text_color(colour).child(text(std::move(line)));
}

struct ShareTab {
  std::uint8_t value;
  const char* label;
  const char* icon;
};
constexpr ShareTab k_share_tabs[] = {{0, "Приложения", "icons/panels-top-left.svg"},
                                     {1, "Весь экран", "icons/monitor.svg"},
                                     {2, "Устройства", "icons/video.svg"}};

AnyElement share_tab(const ShareTab& tab, bool selected, const RootViewHandle& handle) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Tab;
  node.name = tab.label;
  node.states.selected = selected;
  auto element = div()
                     .id(quirn::ElementId("share-tab", tab.value))
                     .accessibility(std::move(node))
                     .flex_1()
                     .flex_basis(quirn::px(0))
                     .min_w(0)
                     .h(34)
                     .px_(10)
                     .rounded(8)
                     .cursor_pointer()
                     .flex()
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .gap(7)
                     .text_color(selected ? k_white : k_soft)
                     .hover([selected](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, selected ? 0.1F : 0.06F)).text_color(k_white); })
                     .child(icon(tab.icon, 15, selected ? k_white : k_faint))
                     .child(div().min_w(0).text_size(13).font_weight(selected ? quirn::FontWeight::Medium : quirn::FontWeight::Normal)
                                .child(text(tab.label).whitespace_nowrap().text_ellipsis()))
                     .on_click(forward_click(handle, [value = tab.value](ChatPreview& v, ViewContext& cx) {
                       select_share_tab(v, value, cx);
                     }));
  if (selected) element.bg(hsla(0, 0, 1, 0.1F));
  return element;
}

AnyElement share_choice_chip(quirn::ElementId id, std::string label, std::string shown, bool selected,
                             ui::ClickHandler click) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::RadioButton;
  node.name = std::move(label);
  node.states.selected = selected;
  auto chip = div()
                  .id(std::move(id))
                  .accessibility(std::move(node))
                  .h(28)
                  .px_(10)
                  .rounded(6)
                  .cursor_pointer()
                  .flex()
                  .flex_row()
                  .items_center()
                  .justify_center()
                  .text_size(12.5F)
                  .font_weight(selected ? quirn::FontWeight::Medium : quirn::FontWeight::Normal)
                  .text_color(selected ? k_white : k_faint)
                  .child(text(std::move(shown)))
                  .on_click(std::move(click));
  if (selected) {
    chip.bg(k_chosen).hover([](quirn::StyleEdit& s) { s.bg(k_chosen_hover); });
  } else {
    chip.hover([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.06F)).text_color(k_white); });
  }
  return chip;
}

quirn::Div chip_group() { return div().flex_none().p(3).rounded(8).bg(k_well).flex().flex_row().items_center().gap(2); }

AnyElement sound_switch(bool on, const RootViewHandle& handle) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Switch;
  node.name = "Звук трансляции";
  node.states.checked = on;
  auto track = div().w(32).h(18).p(3).rounded(9999).bg(on ? k_chosen : k_faint).flex().flex_row().items_center();
  if (on) track.justify_end();
  return div()
      .id("share-sound-toggle")
      .accessibility(std::move(node))
      .flex_none()
      .h(34)
      .px_(10)
      .rounded(8)
      .cursor_pointer()
      .bg(k_well)
      .hover([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.06F)); })
      .flex()
      .flex_row()
      .items_center()
      .gap(8)
      .child(icon("icons/volume-2.svg", 14, on ? k_white : k_faint))
      .child(div().text_size(12.5F).font_weight(quirn::FontWeight::Medium).text_color(on ? k_white : k_soft).child(text("Звук")))
      .child(std::move(track.child(div().size(12).rounded(9999).bg(k_white))))
      .on_click(forward_click(handle, [](ChatPreview& v, ViewContext& cx) { toggle_share_sound(v, cx); }));
}

AnyElement devices_placeholder() {
  return div()
      .id("share-devices")
      .flex_1()
      .flex_basis(quirn::px(0))
      .min_h(280)
      .pt(40)
      .pb(40)
      .pl(24)
      .pr(24)
      .flex()
      .flex_col()
      .items_center()
      .justify_center()
      .gap(12)
      .child(div().size(56).rounded(9999).bg(k_divider).flex().items_center().justify_center().child(icon("icons/video.svg", 26, k_soft)))
      .child(div().pt(3).pb(3).pl(10).pr(10).rounded(9999).bg(hsla(0.567F, 0.645F, 0.569F, 0.16F)).text_size(12)
                 .font_weight(quirn::FontWeight::Medium).text_color(quirn::rgb(0x4A9FD8)).child(text("В разработке")))
      .child(div().text_size(15).font_weight(quirn::FontWeight::Medium).text_color(k_white)
                 .child(text("Трансляция с камер и видеоустройств")))
      .child(div().max_w(440).text_align(quirn::TextAlign::Center).text_size(13).line_height_px(19).text_color(k_soft)
                 .child(text("Здесь можно будет отдельно транслировать веб-камеру, карту захвата или виртуальные "
                             "видеоустройства (например, OBS Virtual Camera).")));
}

AnyElement centred_state(float height, AnyElement line) {
  return div().min_h(height).flex().items_center().justify_center().child(std::move(line));
}

/// The source area: the devices page, the local example's placeholder, or
/// the state of the listing with the hint for screens and the status line.
AnyElement capture_sources(const CallSurfaceState& state, bool example) {
  if (state.share_tab == 2) return devices_placeholder();
  if (example) {
    return div()
        .id("share-example-sources")
        .min_h(160)
        .pt(28)
        .pb(28)
        .pl(20)
        .pr(20)
        .rounded(10)
        .bg(k_well)
        .flex()
        .flex_col()
        .items_center()
        .justify_center()
        .gap(8)
        .child(icon("icons/monitor.svg", 28, k_soft))
        .child(hint("В локальном предпросмотре выберите параметры ниже и нажмите «Начать трансляцию»."));
  }
  auto column = div().flex().flex_col().gap(10);
  if (!state.capture_sources) {
    column.child(centred_state(240, hint("Загружаем список окон и экранов…")));
  } else if (const auto* failure = std::get_if<std::string>(&*state.capture_sources)) {
    column.child(centred_state(200, hint(*failure, k_error)));
  } else {
    column.child(centred_state(220, hint("Нет доступных источников")));
  }
  if (state.listed_kind == 1) column.child(hint("Зрители увидят всё, что отображается на выбранном экране."));
  if (state.picker_status) column.child(hint(*state.picker_status, k_error));
  return column;
}

AnyElement share_dialog(const ChatPreview& view, float height, float pad, const RootViewHandle& handle,
                        quirn::ElementContext& ecx) {
  const CallSurfaceState& state = *view.call_surface_state;
  const ShareOptions& options = state.share_draft;
  const bool example = local_example(view);
  auto tabs = div().flex_1().flex_basis(quirn::px(0)).min_w(0).p(4).rounded(10).bg(k_well).flex().flex_row().items_center().gap(4);
  for (const ShareTab& tab : k_share_tabs) tabs.child(share_tab(tab, tab.value == state.share_tab, handle));
  ui::IconButton close;
  close.id = "share-dialog-close";
  close.label = "Закрыть";
  close.icon = ui::IconName::X;
  close.on_click = forward_click(handle, [](ChatPreview& v, ViewContext& cx) { (void)close_call_menu(v, cx); });

  auto quality = chip_group();
  const bool high = options.quality != ShareQuality::Medium;
  quality.child(share_choice_chip(quirn::ElementId("share-quality", 0), "SD (720p)", "SD", !high,
                                  forward_click(handle, [](ChatPreview& v, ViewContext& cx) { set_share_quality(v, ShareQuality::Medium, cx); })));
  quality.child(share_choice_chip(quirn::ElementId("share-quality", 1), "HD (1080p)", "HD", high,
                                  forward_click(handle, [](ChatPreview& v, ViewContext& cx) { set_share_quality(v, ShareQuality::High, cx); })));
  auto fps = chip_group();
  for (const std::uint8_t rate : {std::uint8_t{30}, std::uint8_t{60}}) {
    const std::string label = std::to_string(rate) + " FPS";
    fps.child(share_choice_chip(quirn::ElementId("share-fps", rate), label, label, options.fps == rate,
                                forward_click(handle, [rate](ChatPreview& v, ViewContext& cx) { set_share_fps(v, rate, cx); })));
  }
  auto right = div().flex_none().flex().flex_row().items_center().gap(8).child(std::move(quality)).child(std::move(fps))
                   .child(sound_switch(options.sound, handle));
  if (example) {
    ui::Button start;
    start.id = "Начать трансляцию";
    start.label = "Начать трансляцию";
    start.on_click = forward_click(handle, [](ChatPreview& v, ViewContext& cx) { start_example_share(v, cx); });
    right.child(std::move(start).render(ecx));
  }
  auto box = div()
                 .id("preview-call-dialog")
                 .accessibility(quirn::AccessibilityRole::Dialog, "Демонстрация экрана")
                 .occlude()
                 .w(740)
                 .max_w(quirn::relative(0.94F))
                 .max_h(std::max(height - 2 * pad, 1.0F))
                 .p(16)
                 .rounded(14)
                 .bg(k_dialog)
                 .flex()
                 .flex_col()
                 .gap(12)
                 .child(div().flex().flex_row().items_center().gap(8).child(std::move(tabs)).child(std::move(close).render(ecx)))
                 .child(div().id("share-dialog-scroll").flex_grow().flex_shrink().min_h(0).overflow_y_scroll().pr(2).flex().flex_col().child(capture_sources(state, example)))
                 .child(div().w_full().h(1).flex_none().bg(k_divider))
                 .child(div()
                            .pt(12)
                            .flex()
                            .flex_row()
                            .items_center()
                            .justify_between()
                            .gap(12)
                            .child(div().flex_1().flex_basis(quirn::px(0)).min_w(0).flex().flex_col().gap(2)
                                       .child(div().text_size(14).font_weight(quirn::FontWeight::Medium).text_color(k_white)
                                                  .child(text("Параметры трансляции").whitespace_nowrap().text_ellipsis()))
                                       .child(div().text_size(12).text_color(k_soft)
                                                  .child(text(share_summary(options, example)).whitespace_nowrap().text_ellipsis())))
                            .child(std::move(right)));
  // Presses inside the dialog stay there; the backdrop's never reach the window.
  box.on_mouse_down(quirn::MouseButton::Left, [](const quirn::MouseDownEvent&, quirn::ElementContext& hcx) { hcx.stop_propagation(); });
  if (state.dialog_focus) box.track_focus(*state.dialog_focus);
  return box;
}

}  // namespace share_ui

using quirn::AnyElement;
using quirn::div;
using quirn::hsla;

std::string share_bitrate_text(const ShareOptions& options, bool example) {
  const bool high = options.quality != ShareQuality::Medium;
  if (example) return high ? "8 Мбит/с" : "4 Мбит/с";
  const bool sixty = options.fps == 60;
  const std::uint32_t bits = high ? (sixty ? 8'000'000 : 5'500'000) : (sixty ? 4'500'000 : 3'000'000);
  // Megabits in their shortest form, with the decimal comma.
  const std::uint32_t tenths = bits / 100'000;
  std::string number = std::to_string(tenths / 10);
  if (tenths % 10 != 0) number += "," + std::to_string(tenths % 10);
  return number + " Мбит/с";
}

std::string share_summary(const ShareOptions& options, bool example) {
  const bool high = options.quality != ShareQuality::Medium;
  return std::string(high ? "Более чёткое изображение · 1080p · " : "Более плавное видео · 720p · ") +
         std::to_string(options.fps) + " FPS · " + share_bitrate_text(options, example);
}

float voice_dialog_padding(float height) { return std::min(0.25F * height, std::max(0.08F * height, 44.0F)); }

void toggle_screen_share(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state) return;
  CallSurfaceState& state = *view.call_surface_state;
  if (!state.call_view || state.call_view->phase != CallPhase::InCall) return;
  if (share_ui::local_example(view) && state.call_view->simulated_share) {
    state.call_view->simulated_share.reset();
    cx.notify();
    return;
  }
  share_ui::open_share_dialog(view, cx);
}

bool close_call_menu(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state || view.call_surface_state->call_menu == k_call_menu_none) return false;
  CallSurfaceState& state = *view.call_surface_state;
  const bool share = state.call_menu == k_call_menu_share_picker;
  state.call_menu = k_call_menu_none;
  state.menu_saved_focus.reset();
  state.dialog_focus.reset();
  view.refocus_view = true;
  if (share) {
    // The source pictures leave every window's atlas with the dialog.
    std::vector<std::uint64_t> images;
    for (const auto& [source, thumbnail] : state.thumbnails) {
      if (const auto* picture = std::get_if<std::shared_ptr<const quirn::ImageSource>>(&thumbnail); picture && *picture) {
        images.push_back((*picture)->id());
      }
    }
    state.thumbnails.clear();
    if (!images.empty()) {
      cx.defer([images = std::move(images)](quirn::App& app) { chat_rules::drop_images_in_every_window(app, images); });
    }
  }
  cx.notify();
  return true;
}

void select_share_tab(ChatPreview& view, std::uint8_t tab, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return;
  CallSurfaceState& state = *view.call_surface_state;
  state.share_tab = tab;
  state.picker_status.reset();
  if (tab < 2 && state.listed_kind != tab) {
    state.listed_kind = tab;
    state.selected_source.reset();
  }
  cx.notify();
}

void set_share_quality(ChatPreview& view, ShareQuality quality, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return;
  view.call_surface_state->share_draft.quality = quality;
  share_ui::remember_choice(view, cx);
}

void set_share_fps(ChatPreview& view, std::uint8_t fps, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return;
  view.call_surface_state->share_draft.fps = fps;
  share_ui::remember_choice(view, cx);
}

void toggle_share_sound(ChatPreview& view, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return;
  view.call_surface_state->share_draft.sound = !view.call_surface_state->share_draft.sound;
  share_ui::remember_choice(view, cx);
}

void start_example_share(ChatPreview& view, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return;
  CallSurfaceState& state = *view.call_surface_state;
  const ShareOptions chosen = state.share_draft;
  (void)close_call_menu(view, cx);
  if (state.call_view && state.call_view->phase == CallPhase::InCall) {
    view.share_settings = chosen;
    state.call_view->simulated_share = chosen;
  }
}

std::optional<AnyElement> render_voice_dialog(ChatPreview& view, float height, quirn::ElementContext& ecx,
                                              ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return std::nullopt;
  const float pad = voice_dialog_padding(height);
  const RootViewHandle handle = cx.weak_entity();
  return div()
      .id("voice-dialog-layer")
      .absolute()
      .top(0)
      .left(0)
      .size_full()
      .flex()
      .flex_row()
      .justify_center()
      .items_start()
      .pt(pad)
      .pb(pad)
      .pl(16)
      .pr(16)
      .child(div()
                 .id("voice-dialog-backdrop")
                 .absolute()
                 .top(0)
                 .left(0)
                 .size_full()
                 .bg(hsla(0, 0, 0, 0.55F))
                 .occlude()
                 .on_mouse_down(quirn::MouseButton::Left, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& hcx) {
                   hcx.stop_propagation();
                   forward_to_view(handle, hcx.app(), [](ChatPreview& v, ViewContext& vcx) { (void)close_call_menu(v, vcx); });
                 }))
      .child(share_ui::share_dialog(view, height, pad, handle, ecx));
}

void install_share_dialog(ChatPreview& view) {
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::CallShareDialogs) - 1] =
      [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx, ViewContext& cx) {
        return render_voice_dialog(self, frame.viewport.height, ecx, cx);
      };
}

}  // namespace veska::desktop::chat_preview::calls
