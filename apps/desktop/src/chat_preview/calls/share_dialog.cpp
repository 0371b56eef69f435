/*
 * Builds the two call dialogs, the picker for sharing a window or screen and the confirmation for
 * switching calls, and carries out their choices. Opening the picker raises picker_generation and
 * starts a listing on a background thread; apply_capture_sources stores the result and starts
 * loading preview pictures. Clicks reach the view through forward_click, and the picker's handlers
 * here check again that it is open. A chosen source goes to the engine through start_source_share:
 * a refusal stays in the dialog as text, a success closes it. Without an online session the dialog
 * lists nothing and only simulates a share.
 */
#include "veska/desktop/chat_preview/calls/share_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "veska/client_core/calls/screen_share.hpp"
#include "veska/desktop/chat_preview/calls/call_screen.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/call_view_updates.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/activity_icons.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/desktop/chat_preview/settings/saving.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/screen_capture/capture_sources.hpp"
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
constexpr quirn::Hsla k_share_white = hsla(0, 0, 1, 1);
const quirn::Hsla k_faint = quirn::rgb(0x8B8D94);
const quirn::Hsla k_soft = quirn::rgb(0xB8BAC0);
constexpr quirn::Hsla k_error = hsla(0, 1, 0.633F, 1);

bool local_example(const ChatPreview& view) { return !(view.online && view.online->session); }

// The guard for the handlers: a click is handled after the frame that drew it, and the dialog may
// be gone by then. A true answer also proves call_surface_state is set, which the code after the
// guard dereferences.
bool share_dialog_open(const ChatPreview& view) {
  return view.call_surface_state && view.call_surface_state->call_menu == k_call_menu_share_picker;
}

/// No own share starts or runs in the shown call: only then do the
/// quality and the frame rate change (a running share keeps its own).
bool share_idle(const ChatPreview& view) {
  const auto& call = view.call_surface_state->call_view;
  return call && !call->own_share && !call->simulated_share;
}

/// Keeps a changed choice as the account's own and publishes it.
void remember_choice(ChatPreview& view, ViewContext& cx) {
  // The whole draft replaces the stored options, sound included, so the draft has to start as a
  // copy of them; open_share_dialog sees to that.
  view.share_settings = view.call_surface_state->share_draft;
  // The dialog never changes the stored acceleration switch.
  settings::publish_share_options(view);
  cx.notify();
}

// The capture layer and the client core each have their own source type. Both conversions keep the
// name, process id and handle, and turn a kind other than Screen into Window, so a new kind would
// need a case in both.
client_core::calls::CaptureSource offered_source(screen_capture::CaptureSource source) {
  return {std::move(source.name), source.process_id, source.handle,
          source.kind == screen_capture::CaptureSource::Kind::Screen ? client_core::calls::CaptureSource::Kind::Screen
                                                                     : client_core::calls::CaptureSource::Kind::Window};
}

screen_capture::CaptureSource captured_source(const client_core::calls::CaptureSource& source) {
  return {source.name, source.process_id, source.handle,
          source.kind == client_core::calls::CaptureSource::Kind::Screen ? screen_capture::CaptureSource::Kind::Screen
                                                                          : screen_capture::CaptureSource::Kind::Window};
}

constexpr const char* k_listing_failed = "Не удалось получить список окон и экранов";
constexpr const char* k_no_frame = "Кадр недоступен";
constexpr std::size_t k_thumbnail_batch = 16;

/// One listing on a pool thread; a fault of the capture layer is a failed
/// listing, never an exception there.
CaptureListing list_sources(const std::shared_ptr<const screen_capture::CaptureSources>& service) {
  // A missing service, an error answer and an exception all end as text, which the dialog shows in
  // place of the list. An empty list is still a success and is told apart later.
  try {
    if (!service) return std::string(k_listing_failed);
    auto listed = service->list();
    if (!listed) return std::string(listed.error().text());
    std::vector<client_core::calls::CaptureSource> sources;
    sources.reserve(listed->size());
    for (screen_capture::CaptureSource& source : *listed) sources.push_back(offered_source(std::move(source)));
    return sources;
  } catch (const std::exception&) {
    return std::string(k_listing_failed);
  }
}

/// One source's picture on a pool thread: an image, or why there is none.
ShareThumbnail capture_thumbnail(const std::shared_ptr<const screen_capture::CaptureSources>& service,
                                 const client_core::calls::CaptureSource& source) {
  // A text answer matters as much as a picture: once stored, it marks the source as tried, so the
  // loader does not ask for it again and the card stops saying it is loading.
  try {
    if (!service) return std::string(k_no_frame);
    auto frame = service->preview(captured_source(source));
    if (!frame) return std::string(frame.error().text());
    std::optional<quirn::ImageSource> image = frame_to_image(std::move(frame->rgba), frame->width, frame->height);
    if (!image) return std::string(k_no_frame);
    return std::make_shared<const quirn::ImageSource>(std::move(*image));
  } catch (const std::exception&) {
    return std::string(k_no_frame);
  }
}

void start_capture_listing(ChatPreview& view, ViewContext& cx) {
  CallSurfaceState& state = *view.call_surface_state;
  // The blocking listing runs on the background executor; the task kept in capture_list_task waits
  // for it and comes back to the view. The generation is taken now, so a listing that outlives
  // this opening can be recognised.
  auto job = cx.app().background_executor().spawn([service = view.capture_service] { return list_sources(service); });
  state.capture_list_task = cx.spawn([job = std::move(job), generation = state.picker_generation](
                                         quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
    // The coroutine gets what it needs as parameters, which are moved into its frame. Captures
    // would live in the closure, and that may be gone when the coroutine resumes after co_await.
    return [](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app, auto job,
              std::uint64_t generation) -> quirn::Task<void> {
      auto listing = co_await std::move(job);
      CaptureListing result = listing ? std::move(*listing) : CaptureListing(std::string(k_listing_failed));
      (void)app.update_entity(weak, [&](ChatPreview& v, ViewContext& vcx) {
        apply_capture_sources(v, generation, std::move(result), vcx);
      });
    }(std::move(weak), std::move(app), std::move(job), generation);
  });
}

/// Captures `batch` one source after another, storing each picture as it
/// comes, then the next batch the view still lacks, until none is left.
enum class ThumbnailRun : std::uint8_t { BatchOnly, UntilDone };

// Parameters are taken by value because the coroutine outlives its caller's locals. UntilDone
// serves the loader behind the list, BatchOnly the single picture of a clicked card, which must
// not start on the rest of the list.
quirn::Task<void> run_thumbnail_task(quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app,
                                     std::shared_ptr<const screen_capture::CaptureSources> service,
                                     std::uint64_t generation,
                                     std::vector<std::pair<std::size_t, client_core::calls::CaptureSource>> batch,
                                     ThumbnailRun run) {
  while (!batch.empty()) {
    for (auto& [index, source] : batch) {
      // Each capture is awaited before the next one starts, so one run keeps at most one capture
      // going and pictures appear one by one. The job copies service and source, since it may
      // outlast this task.
      auto job = app.background().spawn([service, source] { return capture_thumbnail(service, source); });
      auto thumbnail = co_await std::move(job);
      ShareThumbnail stored = thumbnail ? std::move(*thumbnail) : ShareThumbnail(std::string(k_no_frame));
      // The view is asked after storing whether it still shows the same opening. An empty answer
      // means the view is gone, false means the dialog's state is gone or a newer opening has
      // begun; both end the run.
      const auto kept = app.update_entity(weak, [&](ChatPreview& v, ViewContext& vcx) {
        store_share_thumbnail(v, generation, index, std::move(stored), vcx);
        return v.call_surface_state && v.call_surface_state->picker_generation == generation;
      });
      if (!kept || !*kept) co_return;
    }
    if (run == ThumbnailRun::BatchOnly) co_return;
    // The next batch is read from the live state, so it skips entries another task has stored
    // meanwhile. The loop can end because an index with a stored entry is not offered again: with
    // 20 sources of the kind it runs 16, then 4, then gets an empty batch.
    auto next = app.update_entity(weak, [generation](ChatPreview& v, ViewContext&) {
      const auto& state = v.call_surface_state;
      return state && state->picker_generation == generation ? next_thumbnail_source(*state, k_thumbnail_batch)
                                                             : std::vector<std::pair<std::size_t, client_core::calls::CaptureSource>>{};
    });
    if (!next) co_return;
    batch = std::move(*next);
  }
}

void open_share_dialog(ChatPreview& view, ViewContext& cx) {
  CallSurfaceState& state = *view.call_surface_state;
  const bool example = local_example(view);
  state.share_draft = view.share_settings.value_or(ShareOptions{});
  // Online the system sound is chosen afresh for every share.
  if (!example) state.share_draft.sound = false;
  // The devices page is not reopened: the dialog goes back to the kind last listed.
  if (state.share_tab == 2) state.share_tab = state.listed_kind;
  state.picker_status.reset();
  state.selected_source.reset();
  // Pictures of an earlier opening leave the windows too, not only the map.
  release_source_thumbnails(view, cx);
  // Late results carry the number they were started with, and apply_capture_sources drops them
  // when it differs. Clearing capture_sources next brings back the loading line and is also needed
  // because a listing is accepted only while none is stored.
  ++state.picker_generation;
  state.capture_sources.reset();
  state.share_scroll = quirn::ScrollHandle();
  state.call_menu = k_call_menu_share_picker;
  // The local example lists nothing: its placeholder stands there.
  if (!example) start_capture_listing(view, cx);
  focus_call_dialog(view, cx);
  cx.notify();
}

// Turns a step on the view into a click handler. The handler holds the weak handle rather than the
// view, so an element left from an older frame does not keep the view alive; the step is copied
// into it and must own what it uses.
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

// The values 0 and 1 are also compared with the numeric kind of a source through listed_kind, so
// they have to match the values of CaptureSource::Kind. Value 2 is a page without sources, and the
// test tab < 2 in select_share_tab relies on it lying above the real kinds.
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
                     .text_color(selected ? k_share_white : k_soft)
                     .hover([selected](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, selected ? 0.1F : 0.06F)).text_color(k_share_white); })
                     .child(icon(tab.icon, 15, selected ? k_share_white : k_faint))
                     .child(div().min_w(0).text_size(13).font_weight(selected ? quirn::FontWeight::Medium : quirn::FontWeight::Normal)
                                .child(text(tab.label).whitespace_nowrap().text_ellipsis()))
                     .on_click(forward_click(handle, [value = tab.value](ChatPreview& v, ViewContext& cx) {
                       select_share_tab(v, value, cx);
                     }));
  if (selected) element.bg(hsla(0, 0, 1, 0.1F));
  return element;
}

// `label` is the name for assistive tools and `shown` the text on the chip, as with "HD (1080p)"
// and "HD". The chip keeps no state: it is drawn from the draft again after the click has changed
// it.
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
                  .text_color(selected ? k_share_white : k_faint)
                  .child(text(std::move(shown)))
                  .on_click(std::move(click));
  if (selected) {
    chip.bg(k_chosen).hover([](quirn::StyleEdit& s) { s.bg(k_chosen_hover); });
  } else {
    chip.hover([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.06F)).text_color(k_share_white); });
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
  // The knob is moved by alignment alone: the row starts at the left, and justify_end puts it at
  // the right when on.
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
      .child(icon("icons/volume-2.svg", 14, on ? k_share_white : k_faint))
      .child(div().text_size(12.5F).font_weight(quirn::FontWeight::Medium).text_color(on ? k_share_white : k_soft).child(text("Звук")))
      .child(std::move(track.child(div().size(12).rounded(9999).bg(k_share_white))))
      .on_click(forward_click(handle, [](ChatPreview& v, ViewContext& cx) { toggle_audio_choice(v, cx); }));
}

/// The source area's height on every tab and whatever the listing holds
/// (the devices page is as tall): the dialog keeps one size when the user
/// flips between tabs or more windows open, and a longer list scrolls
/// inside it.
constexpr float k_share_area_height = 280;

AnyElement devices_placeholder() {
  return div()
      .id("share-devices")
      .flex_1()
      .flex_basis(quirn::px(0))
      .min_h(k_share_area_height)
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
      .child(div().text_size(15).font_weight(quirn::FontWeight::Medium).text_color(k_share_white)
                 .child(text("Трансляция с камер и видеоустройств")))
      .child(div().max_w(440).text_align(quirn::TextAlign::Center).text_size(13).line_height_px(19).text_color(k_soft)
                 .child(text("Здесь можно будет отдельно транслировать веб-камеру, карту захвата или виртуальные "
                             "видеоустройства (например, OBS Virtual Camera).")));
}

AnyElement centred_state(float height, AnyElement line) {
  return div().flex_grow().min_h(height).flex().items_center().justify_center().child(std::move(line));
}

const char* kind_icon(const client_core::calls::CaptureSource& source) {
  return source.kind == client_core::calls::CaptureSource::Kind::Screen ? "icons/monitor.svg" : "icons/panels-top-left.svg";
}

// `index` is the source's place in the whole listing, not among the shown kind. It keys the
// thumbnail map, the element id and the click, so the three agree whatever tab is open.
AnyElement source_card(const CallSurfaceState& state, std::size_t index, const client_core::calls::CaptureSource& source,
                       const RootViewHandle& handle) {
  const std::string group = "share-card-" + std::to_string(index);
  // Without an aspect rule in the layout, the 16:9 frame takes the height of
  // a card at the dialog's full width.
  auto frame = div().w_full().h(194.625F).rounded(10).overflow_hidden().bg(k_well).flex().items_center().justify_center();
  // Three cases: no entry yet means still loading, a non-null picture is drawn, and a failure text
  // or null pointer gives the kind's icon. The reason itself is not shown on the card.
  const auto found = state.thumbnails.find(index);
  if (found == state.thumbnails.end()) {
    frame.child(hint("Загрузка…"));
  } else if (const auto* picture = std::get_if<std::shared_ptr<const quirn::ImageSource>>(&found->second);
             picture != nullptr && *picture) {
    frame.child(quirn::img(**picture).size_full().rounded(10));
  } else {
    frame.child(div().flex().flex_col().items_center().gap(6).child(icon(kind_icon(source), 24, k_faint)).child(hint("Нет превью")));
  }
  frame.child(div()
                  .absolute()
                  .top(0)
                  .left(0)
                  .size_full()
                  .rounded(10)
                  .bg(hsla(0, 0, 0, 0.45F))
                  .flex()
                  .items_center()
                  .justify_center()
                  .opacity(0)
                  .group_hover(group, [](quirn::StyleEdit& s) { s.opacity(1); })
                  .child(div()
                             .pt(9)
                             .pb(9)
                             .pl(16)
                             .pr(16)
                             .rounded(10)
                             .bg(k_share_white)
                             .shadow(quirn::BoxShadow{hsla(0, 0, 0, 0.1F), {0, 10}, 15, -3})
                             .shadow(quirn::BoxShadow{hsla(0, 0, 0, 0.1F), {0, 4}, 6, -4})
                             .text_size(13.5F)
                             .font_weight(quirn::FontWeight::Medium)
                             .text_color(k_well)
                             .child(text("Демонстрировать экран"))));
  auto caption = div()
                     .mt(quirn::px(8))
                     .h(20)
                     .pl(2)
                     .pr(2)
                     .flex()
                     .flex_row()
                     .items_center()
                     .gap(7)
                     .child(icon(kind_icon(source), 14, k_soft))
                     .child(div().flex_1().flex_basis(quirn::px(0)).min_w(0).text_size(13).font_weight(quirn::FontWeight::Medium)
                                .text_color(k_share_white).child(text(source.name).whitespace_nowrap().text_ellipsis()));
  // Both cards of a row share it evenly: zero basis, equal growth and min_w(0) keep a long name
  // from widening its card. The click takes the options as drawn and goes on to start the share at
  // once, with no second button to confirm.
  return div()
      .id(quirn::ElementId("capture-source", static_cast<std::int64_t>(index)))
      .group(group)
      .accessibility(quirn::AccessibilityRole::Button, "Демонстрировать " + source.name)
      .flex_1()
      .flex_basis(quirn::px(0))
      .min_w(0)
      .rounded(10)
      .cursor_pointer()
      .flex()
      .flex_col()
      .hover([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.06F)); })
      .child(std::move(frame))
      .child(std::move(caption))
      .on_click(forward_click(handle, [index, chosen = state.share_draft](ChatPreview& v, ViewContext& cx) {
        choose_capture_source(v, index, chosen, cx);
      }));
}

/// A card's height (its picture frame, the gap and the one-line caption)
/// and the gap between rows: every row of cards is as tall, so the rows in
/// view follow from the scroll position alone.
constexpr float k_card_height = 194.625F + 8 + 20;
// Used both for the grid's real gap and for the pitch in source_grid; the two must stay equal or
// the placeholder boxes drift from the real rows.
constexpr float k_row_gap = 14;

/// The listed kind's cards, two a row; a lone last card keeps half the width.
/// Only the rows within a window's height of the scrolled-to place are
/// drawn (`viewport` is at least the list's visible height), the rows above
/// and below stand as empty boxes of their height, so a long list costs a
/// frame no more than a short one; the sources drawn are kept in `state`.
AnyElement source_grid(CallSurfaceState& state, const std::vector<client_core::calls::CaptureSource>& sources,
                       float viewport, const RootViewHandle& handle) {
  auto grid = div().id("screen-source-list").accessibility(quirn::AccessibilityRole::List, "Доступные источники").flex().flex_col().gap(k_row_gap);
  // Holds indices into `sources` rather than copies. With kinds window, screen, window and the
  // window tab open it is {0, 2}, and the second card still finds thumbnail 2.
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (static_cast<std::uint8_t>(sources[i].kind) == state.listed_kind) listed.push_back(i);
  }
  // 222.625 for the card plus 14 for the gap: rows begin every 236.625 px.
  constexpr float pitch = k_card_height + k_row_gap;
  const std::size_t rows = (listed.size() + 1) / 2;
  // The offset is negative once the list is scrolled down; anything above the top counts as zero.
  const float top = std::max(0.0F, -state.share_scroll.offset().y);
  // One row more on each side, so a short scroll never shows an empty box.
  const auto first = static_cast<std::size_t>(std::max(0.0F, std::floor(top / pitch) - 1));
  // Scrolled 500 px with a viewport of 600 and ten rows: 500 / 236.625 is 2.1, so first is 2 − 1 =
  // 1; 1100 / 236.625 is 4.6, rounded up to 5, so end is 6. Rows 1 to 5 are drawn, row 0 and rows
  // 6 to 9 stand as boxes.
  const std::size_t end = std::min(rows, static_cast<std::size_t>(std::ceil((top + std::max(viewport, 0.0F)) / pitch)) + 1);
  // A stand-in for `count` rows keeps the rows' gaps: count × pitch less one gap.
  const auto stand_in = [&](std::size_t count) {
    // Four rows give 4 × 236.625 − 14 = 932.5, since the grid itself adds the gap around the box.
    // Zero rows would give a negative height, so both calls are made only for at least one.
    return div().w_full().flex_none().h(static_cast<float>(count) * pitch - k_row_gap);
  };
  // A scroll position beyond a shorter list can put first past the last row; min keeps the box at
  // the list's true height, and the loop below then draws nothing.
  if (first > 0) grid.child(stand_in(std::min(first, rows)));
  for (std::size_t r = first; r < end; ++r) {
    auto row = div().flex().flex_row().gap(14);
    for (std::size_t k = 2 * r; k < std::min(2 * r + 2, listed.size()); ++k) {
      row.child(source_card(state, listed[k], sources[listed[k]], handle));
    }
    // An odd count leaves the last row half full; the empty box takes the other half, or the lone
    // card would grow to full width. With five cards this is row 2, as 2 × 2 + 1 = 5.
    if (2 * r + 1 == listed.size()) row.child(div().flex_1().flex_basis(quirn::px(0)).min_w(0));
    grid.child(std::move(row));
  }
  if (end < rows) grid.child(stand_in(rows - std::max(end, first)));
  // A half-open range of indices into the listing, from the first drawn card to one past the last.
  // It may span sources of the other kind: with listed {0, 2, 3, 7} and row 0 drawn it is (0, 3),
  // which includes source 1. No row drawn gives (0, 0).
  state.drawn_cards = first < end ? std::pair(listed[2 * first], listed[std::min(2 * end, listed.size()) - 1] + 1)
                                  : std::pair<std::size_t, std::size_t>(0, 0);
  return grid;
}

/// The source area: the devices page, the local example's placeholder, or
/// the state of the listing with the hint for screens and the status line.
AnyElement capture_sources(CallSurfaceState& state, bool example, float viewport, const RootViewHandle& handle) {
  if (state.share_tab == 2) return devices_placeholder();
  if (example) {
    return div()
        .id("share-example-sources")
        .flex_grow()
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
  auto column = div().flex_grow().flex().flex_col().gap(10);
  // Not listed yet, failed, listed without a source of this kind, or cards. The order matters: the
  // optional must be filled before get_if looks inside, and std::get would throw if a failure text
  // came that far.
  if (!state.capture_sources) {
    column.child(centred_state(240, hint("Загружаем список окон и экранов…")));
  } else if (const auto* failure = std::get_if<std::string>(&*state.capture_sources)) {
    column.child(centred_state(200, hint(*failure, k_error)));
  } else if (const auto& sources = std::get<std::vector<client_core::calls::CaptureSource>>(*state.capture_sources);
             std::ranges::none_of(sources, [&](const auto& s) { return static_cast<std::uint8_t>(s.kind) == state.listed_kind; })) {
    column.child(centred_state(220, hint("Нет доступных источников")));
  } else {
    column.child(source_grid(state, sources, viewport, handle));
  }
  // Depends on the kind, not on the result, so the hint stands on the screen tab even while the
  // list loads or is empty. picker_status, the last refusal, comes below it.
  if (state.listed_kind == 1) column.child(hint("Зрители увидят всё, что отображается на выбранном экране."));
  if (state.picker_status) column.child(hint(*state.picker_status, k_error));
  return column;
}

quirn::Div share_dialog(ChatPreview& view, float height, float pad, const RootViewHandle& handle,
                        quirn::ElementContext& ecx) {
  CallSurfaceState& state = *view.call_surface_state;
  // Cleared before drawing: on the devices page, in the example or while loading no grid runs to
  // set it, and the range of an earlier frame would remain.
  state.drawn_cards = {0, 0};
  const ShareOptions& options = state.share_draft;
  const bool example = local_example(view);
  auto tabs = div().flex_1().flex_basis(quirn::px(0)).min_w(0).p(4).rounded(10).bg(k_well).flex().flex_row().items_center().gap(4);
  for (const ShareTab& tab : k_share_tabs) tabs.child(share_tab(tab, tab.value == state.share_tab, handle));
  ui::IconButton close;
  close.id = "share-dialog-close";
  close.label = "Закрыть";
  close.icon = ui::IconName::X;
  close.on_click = forward_click(handle, [](ChatPreview& v, ViewContext& cx) { close_call_menu_click(v, cx); });

  auto quality = chip_group();
  // Whatever is not Medium counts as high, here as in the summary, the bitrate text and the share
  // request, so the chips agree with what is sent.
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
  // Online there is no start button, as a click on a card starts the share; the example has no
  // cards and needs one.
  if (example) {
    ui::Button start;
    start.id = "Начать трансляцию";
    start.label = "Начать трансляцию";
    // The devices page has nothing to share yet.
    start.disabled = state.share_tab == 2;
    start.on_click = forward_click(handle, [](ChatPreview& v, ViewContext& cx) { start_example_share(v, cx); });
    right.child(std::move(start).render(ecx));
  }
  // Two paddings are left free: a window 600 high has a pad of 48 and lets the dialog grow to 504,
  // with 1 as the floor for tiny windows. The window height also goes to capture_sources as the
  // viewport; it is at least what the scroll area shows, which may cost some extra rows but leaves
  // no gap.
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
                 // A short window still shrinks the area (and the dialog) and
                 // scrolls its sources; no listing makes it taller.
                 .child(div().id("share-dialog-scroll").track_scroll(state.share_scroll).h(k_share_area_height).flex_shrink().min_h(0).overflow_y_scroll().pr(2).flex().flex_col()
                            .child(div().flex_none().min_h(k_share_area_height).flex().flex_col()
                                       .child(capture_sources(state, example, height, handle))))
                 .child(div().w_full().h(1).flex_none().bg(k_divider))
                 .child(div()
                            .pt(12)
                            .flex()
                            .flex_row()
                            .items_center()
                            .justify_between()
                            .gap(12)
                            .child(div().flex_1().flex_basis(quirn::px(0)).min_w(0).flex().flex_col().gap(2)
                                       .child(div().text_size(14).font_weight(quirn::FontWeight::Medium).text_color(k_share_white)
                                                  .child(text("Параметры трансляции").whitespace_nowrap().text_ellipsis()))
                                       // Beside the example's start button the summary
                                       // takes a second line rather than losing its end.
                                       .child(div().text_size(12).text_color(k_soft)
                                                  .child(text(share_summary(options, example)))))
                            .child(std::move(right)));
  // Presses inside the dialog stay there; the backdrop's never reach the window.
  box.on_mouse_down(quirn::MouseButton::Left, [](const quirn::MouseDownEvent&, quirn::ElementContext& hcx) { hcx.stop_propagation(); });
  if (state.dialog_focus) box.track_focus(*state.dialog_focus);
  return box;
}

// Relies on the numeric order of the menu constants: the switch confirmations have to be the
// lowest values, with k_call_menu_none and the picker above k_call_menu_switch_room.
bool switch_open(const ChatPreview& view) {
  return view.call_surface_state && view.call_surface_state->call_menu <= k_call_menu_switch_room;
}

/// The confirmation asked when the user starts another chat's call or
/// joins another voice room while one runs.
quirn::Div switch_dialog(const ChatPreview& view, float height, float pad, const RootViewHandle& handle,
                         quirn::ElementContext& ecx) {
  const CallSurfaceState& state = *view.call_surface_state;
  const char* title = state.call_menu == k_call_menu_switch_room ? "Сменить голосовой канал?" : "Сменить звонок?";
  const std::string current = state.call_view ? call_chat_name(view, state.call_view->chat_index) : std::string();
  const std::string target = call_chat_name(view, state.call_menu_payload);
  ui::Button cancel;
  cancel.id = "Отмена";
  cancel.label = "Отмена";
  cancel.variant = ui::ButtonVariant::Secondary;
  cancel.on_click = forward_click(handle, [](ChatPreview& v, ViewContext& cx) { close_call_menu_click(v, cx); });
  ui::Button confirm;
  confirm.id = "Переключить";
  confirm.label = "Переключить";
  confirm.on_click = forward_click(handle, [](ChatPreview& v, ViewContext& cx) { confirm_call_switch(v, cx); });
  auto box = div()
                 .id("preview-call-dialog")
                 .accessibility(quirn::AccessibilityRole::Dialog, title)
                 .occlude()
                 .w_full()
                 .max_w(quirn::px(420))
                 .max_h(std::max(height - 2 * pad, 1.0F))
                 .overflow_y_scroll()
                 .p(16)
                 .rounded(12)
                 .bg(k_dialog)
                 .flex()
                 .flex_col()
                 .gap(12)
                 .child(div().flex().flex_row().items_center().justify_between().gap(8).child(
                     div().id("dialog-title").font_weight(quirn::FontWeight::Medium).text_color(k_share_white).child(text(title))))
                 .child(hint("Текущий разговор «" + current + "» завершится. Подключиться к «" + target + "»?"))
                 .child(div()
                            .flex_none()
                            .flex()
                            .flex_row()
                            .flex_wrap()
                            .items_center()
                            .justify_end()
                            .gap(8)
                            .child(std::move(cancel).render(ecx))
                            .child(std::move(confirm).render(ecx)));
  box.on_mouse_down(quirn::MouseButton::Left, [](const quirn::MouseDownEvent&, quirn::ElementContext& hcx) { hcx.stop_propagation(); });
  if (state.dialog_focus) box.track_focus(*state.dialog_focus);
  return box;
}

}  // namespace share_ui

using quirn::AnyElement;
using quirn::div;
using quirn::hsla;

// The example ignores the frame rate and knows two figures, 8 and 4; a real share has four, one
// for each pair of quality and rate, where a rate other than 60 counts as 30.
std::string share_bitrate_text(const ShareOptions& options, bool example) {
  const bool high = options.quality != ShareQuality::Medium;
  if (example) return high ? "8 Мбит/с" : "4 Мбит/с";
  const bool sixty = options.fps == 60;
  const std::uint32_t bits = high ? (sixty ? 8'000'000 : 5'500'000) : (sixty ? 4'500'000 : 3'000'000);
  // Megabits in their shortest form, with the decimal comma.
  const std::uint32_t tenths = bits / 100'000;
  // 5,500,000 bits are 55 tenths: 5, then a comma and 5. 8,000,000 are 80 tenths and stay plain 8.
  // Integers avoid the trailing zeros and the locale of floating-point printing.
  std::string number = std::to_string(tenths / 10);
  if (tenths % 10 != 0) number += "," + std::to_string(tenths % 10);
  return number + " Мбит/с";
}

std::string share_summary(const ShareOptions& options, bool example) {
  const bool high = options.quality != ShareQuality::Medium;
  return std::string(high ? "Более чёткое изображение · 1080p · " : "Более плавное видео · 720p · ") +
         std::to_string(options.fps) + " FPS · " + share_bitrate_text(options, example);
}

// About 8 % of the height, at least 44 px, but at most a quarter: 1000 gives 80, 400 gives 44
// because 32 is too little, and 120 gives 30 because 44 would leave the dialog too little room.
float voice_dialog_padding(float height) { return std::min(0.25F * height, std::max(0.08F * height, 44.0F)); }

namespace {

/// Ends the session's own share when it is starting or live: true then,
/// also when the engine is already gone (the share ends with it).
bool stop_own_share(CallSurfaceState& state) {
  using Kind = client_core::calls::ShareStatus::Kind;
  // Starting counts too, so a second click can call off a share that is not live yet.
  const auto running = [](const client_core::calls::ShareStatus& s) {
    return s.kind == Kind::Starting || s.kind == Kind::Live;
  };
  // The shown call decides which session is asked: a room's share is not looked for while a direct
  // call is shown, nor the other way round. No shown call is treated like a direct one.
  const bool room = state.call_view && state.call_view->kind == k_call_kind_room;
  if (room && state.joined_room && running(state.joined_room->screen.own_share)) {
    if (state.joined_room->shared) {
      auto media = state.joined_room->shared->media();
      if (*media) (*media)->stop_screen_share();
    }
    return true;
  }
  if (!room && state.direct_call && running(state.direct_call->screen.own_share)) {
    if (state.direct_call->shared) {
      auto shared = state.direct_call->shared->lock();
      if (shared->engine) shared->engine->stop_screen_share();
    }
    return true;
  }
  return false;
}

}  // namespace

// One button starts and stops. A real running share is ended first, before the phase is looked at,
// so it can be stopped in a call that is no longer InCall; opening the dialog does need InCall.
void toggle_screen_share(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state) return;
  CallSurfaceState& state = *view.call_surface_state;
  // The screen pump shows the engine's Idle at its next round.
  if (!share_ui::local_example(view) && stop_own_share(state)) return;
  if (!state.call_view || state.call_view->phase != CallPhase::InCall) return;
  if (share_ui::local_example(view) && state.call_view->simulated_share) {
    state.call_view->simulated_share.reset();
    cx.notify();
    return;
  }
  share_ui::open_share_dialog(view, cx);
}

// Every opening gets a new handle. The dialog box tracks the copy in dialog_focus while it is
// drawn, and the view holds the same handle as the focus still to be given.
void focus_call_dialog(ChatPreview& view, ViewContext& cx) {
  CallSurfaceState& state = *view.call_surface_state;
  state.dialog_focus = cx.app().focus_handle();
  view.pending_focus_handle = *state.dialog_focus;
}

void confirm_call_switch(ChatPreview& view, ViewContext& cx) {
  if (!share_ui::switch_open(view)) return;
  CallSurfaceState& state = *view.call_surface_state;
  // Kind and target are read before the menu closes, since closing overwrites call_menu and the
  // kind could no longer be told.
  const std::uint8_t kind = state.call_menu == k_call_menu_switch_room ? k_call_kind_room : k_call_kind_direct;
  const std::uint64_t target = state.call_menu_payload;
  (void)close_call_menu(view, cx);
  // The opener checked the index; a chat list that shrank since starts nothing.
  if (target >= view.chats.size()) return;
  hang_up(view, cx);
  start_voice_for_chat(view, static_cast<std::size_t>(target), kind, cx);
}

// Answers whether a menu was open, so a caller can tell a close from nothing to do; a second call
// in a row answers false and changes nothing.
bool close_call_menu(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state || view.call_surface_state->call_menu == k_call_menu_none) return false;
  CallSurfaceState& state = *view.call_surface_state;
  const bool share = state.call_menu == k_call_menu_share_picker;
  state.call_menu = k_call_menu_none;
  state.menu_saved_focus.reset();
  state.dialog_focus.reset();
  view.refocus_view = true;
  // Ending the listing and the picture tasks saves work for a closed dialog. A listing that still
  // arrives is refused, because share_dialog_open is already false.
  if (share) {
    state.capture_list_task.reset();
    release_source_thumbnails(view, cx);
  }
  cx.notify();
  return true;
}

void release_source_thumbnails(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state) return;
  CallSurfaceState& state = *view.call_surface_state;
  // The tasks go first; one still running would put pictures of the old listing into the emptied
  // map.
  state.thumbnail_task.reset();
  state.chosen_thumbnail_task.reset();
  // The source pictures leave every window's atlas once this update is over.
  std::vector<std::uint64_t> images;
  // Ids are collected before the map is cleared, as the deferred step runs when the entries are
  // gone. Failure texts have nothing to drop from a window.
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

void select_share_tab(ChatPreview& view, std::uint8_t tab, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return;
  CallSurfaceState& state = *view.call_surface_state;
  state.share_tab = tab;
  state.picker_status.reset();
  // The devices page leaves listed_kind as it was, so going there and back keeps the list, the
  // selection and the scroll position. Only a real change of kind starts the new list at its top
  // and without a selection.
  if (tab < 2 && state.listed_kind != tab) {
    state.listed_kind = tab;
    state.selected_source.reset();
    state.share_scroll = quirn::ScrollHandle();
    // Replaces the running load with one for the new kind. Pictures of the other kind stay in the
    // map, so returning to that tab loads just what is missing.
    load_source_thumbnails(view, cx);
  }
  cx.notify();
}

void apply_capture_sources(ChatPreview& view, std::uint64_t generation, CaptureListing listing, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return;
  CallSurfaceState& state = *view.call_surface_state;
  // A listing is taken once per opening: one from an earlier opening has another number, and a
  // second one for this opening finds the place filled.
  if (state.picker_generation != generation || state.capture_sources) return;
  state.capture_sources.emplace(std::move(listing));
  load_source_thumbnails(view, cx);
  cx.notify();
}

// Up to `limit` sources of the listed kind without an entry, in listing order. A stored failure
// counts as an entry and is not tried again; an unfinished or failed listing gives an empty batch.
// The pairs hold copies, so the caller can use them after the state has changed.
std::vector<std::pair<std::size_t, client_core::calls::CaptureSource>> next_thumbnail_source(const CallSurfaceState& state,
                                                                                             std::size_t limit) {
  std::vector<std::pair<std::size_t, client_core::calls::CaptureSource>> batch;
  if (!state.capture_sources) return batch;
  const auto* sources = std::get_if<std::vector<client_core::calls::CaptureSource>>(&*state.capture_sources);
  if (sources == nullptr) return batch;
  for (std::size_t i = 0; i < sources->size() && batch.size() < limit; ++i) {
    const auto& source = (*sources)[i];
    if (static_cast<std::uint8_t>(source.kind) == state.listed_kind && !state.thumbnails.contains(i)) {
      batch.emplace_back(i, source);
    }
  }
  return batch;
}

void load_source_thumbnails(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state) return;
  CallSurfaceState& state = *view.call_surface_state;
  // The old task ends before the batch is worked out; a capture it was waiting for leaves no
  // entry, so that source is picked again.
  state.thumbnail_task.reset();
  auto batch = next_thumbnail_source(state, share_ui::k_thumbnail_batch);
  if (batch.empty()) return;
  // The lambda refers to locals of this function, so it has to be called before spawn returns; the
  // task itself gets everything by value or moved.
  state.thumbnail_task = cx.spawn([&](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) {
    return share_ui::run_thumbnail_task(std::move(weak), std::move(app), view.capture_service, state.picker_generation,
                                        std::move(batch), share_ui::ThumbnailRun::UntilDone);
  });
}

namespace {

constexpr std::string_view k_room_share_unavailable = "Демонстрация экрана пока недоступна";

/// Starts sharing `source` into the running direct call or voice room: its
/// refusal, or nothing once it runs.
std::optional<std::string> start_source_share(ChatPreview& view, const client_core::calls::CaptureSource& source,
                                              const ShareOptions& chosen) {
  CallSurfaceState& state = *view.call_surface_state;
  client_core::calls::ScreenShareRequest request;
  request.lines = chosen.quality != ShareQuality::Medium ? 1080 : 720;
  request.fps = chosen.fps;
  request.sound = chosen.sound;
  request.source = source;
  const bool online = !share_ui::local_example(view);
  // call_view is dereferenced unchecked: the caller has already found it in the InCall phase.
  // Rooms and direct calls differ in where the engine lives, but both can give back the engine's
  // own error text as the refusal.
  if (state.call_view->kind == k_call_kind_room) {
    if (!online || !state.joined_room || !state.joined_room->shared) return "Голосовой канал уже закрыт";
    auto media = state.joined_room->shared->media();
    if (!*media) return std::string(k_room_share_unavailable);
    auto started = (*media)->start_screen_share(request);
    // A room whose video is not negotiated yet cannot share now, as one
    // whose media is not linked.
    if (!started && started.error() == client_core::calls::k_video_track_not_ready) {
      return std::string(k_room_share_unavailable);
    }
    if (!started) return std::move(started.error());
    return std::nullopt;
  }
  if (!online || !state.direct_call || !state.direct_call->shared || state.direct_call->call_id.is_nil()) {
    return "Звонок уже завершён";
  }
  auto shared = state.direct_call->shared->lock();
  // The shared state can already belong to another call than the one shown here; starting then
  // would share the screen into the wrong call.
  if (shared->call_id != state.direct_call->call_id) return "Звонок уже завершён.";
  if (!shared->engine) return "Пока нет медиасоединения.";
  auto started = shared->engine->start_screen_share(request);
  if (!started) return std::move(started.error());
  return std::nullopt;
}

}  // namespace

void choose_capture_source(ChatPreview& view, std::size_t index, ShareOptions chosen, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return;
  CallSurfaceState& state = *view.call_surface_state;
  const auto* sources = state.capture_sources ? std::get_if<std::vector<client_core::calls::CaptureSource>>(&*state.capture_sources)
                                              : nullptr;
  // Runs on a change of selection only. Clicking the same card again skips this part and goes
  // straight to another try at sharing, which is how a refused share is repeated.
  if (state.selected_source != index && sources != nullptr && index < sources->size()) {
    state.selected_source = index;
    state.picker_status.reset();
    if (!state.thumbnails.contains(index)) {
      // This one picture is loaded beside the running batch; whichever comes
      // first is kept. A later choice replaces this task; the batch still
      // brings the earlier card's picture.
      state.chosen_thumbnail_task = cx.spawn([service = view.capture_service, generation = state.picker_generation, index,
                source = (*sources)[index]](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
        return share_ui::run_thumbnail_task(std::move(weak), std::move(app), std::move(service), generation,
                                            {{index, std::move(source)}}, share_ui::ThumbnailRun::BatchOnly);
      });
    }
    cx.notify();
  }
  // Outside a running call the click still selects the card and loads its picture, but starts
  // nothing and reports no refusal.
  if (!state.call_view || state.call_view->phase != CallPhase::InCall) return;
  std::optional<std::string> refusal;
  if (sources == nullptr || !state.selected_source || *state.selected_source >= sources->size()) {
    refusal = "Выберите окно или экран";
  } else {
    // The screen encoder and decoder read the stored acceleration switch when the share starts.
    if (view.share_settings) {
      platform::hardware_video_enabled.store(view.share_settings->hardware_acceleration, std::memory_order_relaxed);
    }
    refusal = start_source_share(view, (*sources)[*state.selected_source], chosen);
  }
  if (refusal) {
    // The dialog stays open with the reason under the list, and this path leaves the stored
    // options as they are.
    state.picker_status = std::move(*refusal);
    cx.notify();
    return;
  }
  // Acceleration comes from the stored options, not from `chosen`: the card holds the draft as it
  // was when drawn, and writing that back could undo a change made elsewhere since.
  const bool acceleration = view.share_settings.value_or(ShareOptions{}).hardware_acceleration;
  view.share_settings = ShareOptions{chosen.quality, chosen.fps, chosen.sound, acceleration};
  settings::publish_share_options(view);
  (void)close_call_menu(view, cx);
}

void set_share_quality(ChatPreview& view, ShareQuality quality, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view) || !share_ui::share_idle(view)) return;
  view.call_surface_state->share_draft.quality = quality;
  share_ui::remember_choice(view, cx);
}

void set_share_fps(ChatPreview& view, std::uint8_t fps, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view) || !share_ui::share_idle(view)) return;
  view.call_surface_state->share_draft.fps = fps;
  share_ui::remember_choice(view, cx);
}

// Unlike quality and frame rate this does not ask share_idle, so the choice can change while a
// share is running. It edits the draft and the stored options and does not reach the engine from
// here.
void toggle_share_sound(ChatPreview& view, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return;
  view.call_surface_state->share_draft.sound = !view.call_surface_state->share_draft.sound;
  share_ui::remember_choice(view, cx);
}

void start_example_share(ChatPreview& view, ViewContext& cx) {
  if (!share_ui::share_dialog_open(view)) return;
  CallSurfaceState& state = *view.call_surface_state;
  if (state.share_tab == 2) return;
  const ShareOptions chosen = state.share_draft;
  (void)close_call_menu(view, cx);
  // The dialog closes either way; the simulated share appears only in a running call.
  if (state.call_view && state.call_view->phase == CallPhase::InCall) {
    view.share_settings = chosen;
    state.call_view->simulated_share = chosen;
  }
}

std::optional<AnyElement> render_voice_dialog(ChatPreview& view, float height, quirn::ElementContext& ecx,
                                              ViewContext& cx) {
  const bool share = share_ui::share_dialog_open(view);
  if (!share && !share_ui::switch_open(view)) return std::nullopt;
  // One pad serves the layer and the dialogs' height limit, so that dialog plus both margins fit
  // the window.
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
                   // A press beside the dialog counts as closing it. The dialog comes after the
                   // backdrop and stops its own presses, so a click inside does not end up here.
                   forward_to_view(handle, hcx.app(), [](ChatPreview& v, ViewContext& vcx) { (void)close_call_menu(v, vcx); });
                 }))
      // Each opening slides the dialog 8 px up into place and fades it in.
      .child(share ? with_panel_appear(share_ui::share_dialog(view, height, pad, handle, ecx), "share-modal-in",
                                       view.animations_allowed(cx.app()))
                   : with_panel_appear(share_ui::switch_dialog(view, height, pad, handle, ecx), "voice-dialog-in",
                                       view.animations_allowed(cx.app())));
}

void install_share_dialog(ChatPreview& view) {
  // The layer's number less one is its slot, so the layers have to count from one. An empty
  // optional from render_voice_dialog means there is nothing to draw in this layer.
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::CallShareDialogs) - 1] =
      [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx, ViewContext& cx) {
        return render_voice_dialog(self, frame.viewport.height, ecx, cx);
      };
}

}  // namespace veska::desktop::chat_preview::calls
