// The GIF tab of the emoji and GIF panel: the tab bar, the search field,
// the results (status texts, the justified grid with its end sentinel, or
// the action menu of one GIF), the category row and the status line.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/gifs/gif_rows.hpp"
#include "veska/desktop/chat_preview/dividers.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/side_content.hpp"
#include "veska/protocol/url.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

// Draws the GIF tab afresh from the popover state on each render and sends input back to the view.
// Handlers keep a weak view handle and copies of what they need, then go through forward_to_view,
// because they run after the render that made them. Layout feeds back the same way: the range
// tracker and the end sentinel look at the laid-out bounds and queue a call for the next frame,
// which reports the measured width and visible range or asks for more results. The functions at
// the end change the popover state and call notify, so that the next render shows the change.
constexpr float k_unknown_ratio = 16.0F / 9.0F;

// One button of the category row. `kind` and `mood` together identify the tab it selects, `label`
// doubles as the element id and so must be unique, and `emoji` is drawn only when `icon` is empty.
struct GifCategory {
  gifs::GifTab::Kind kind;
  std::string_view mood;
  std::string_view label;
  std::string_view icon;
  std::string_view emoji;
};

constexpr std::array<GifCategory, 7> k_categories = {{
    {gifs::GifTab::Kind::All, "", "Все GIF", "icons/panels-top-left.svg", ""},
    {gifs::GifTab::Kind::Recent, "", "Недавние GIF", "icons/clock.svg", ""},
    {gifs::GifTab::Kind::Saved, "", "Сохранённые GIF", "icons/bookmark.svg", ""},
    {gifs::GifTab::Kind::Mood, "аплодисменты", "Аплодисменты", "", "👏"},
    {gifs::GifTab::Kind::Mood, "смех", "Смех", "", "😂"},
    {gifs::GifTab::Kind::Mood, "сердце", "Сердце", "", "❤️"},
    {gifs::GifTab::Kind::Mood, "привет", "Приветствие", "", "👋"},
}};

// Adds the shared pointer feedback: a 6% white veil on hover and 10% while pressed, the latter
// equal to the background of a selected tab. It edits the element passed in and returns the same
// one, so callers may ignore the result.
quirn::Div& hover_press(quirn::Div& element) {
  return element.hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); });
}

// `shown` affects only the look, while `gif` says which of the two tabs a click selects. The click
// is forwarded even for the tab already shown.
quirn::AnyElement popover_tab(std::string_view id, std::string_view label, bool shown, bool gif, std::size_t chat,
                              const RootViewHandle& handle) {
  auto tab = quirn::div()
                 .id(quirn::ElementId(std::string(id)))
                 .accessibility(quirn::AccessibilityRole::Tab, std::string(label))
                 .flex_1()
                 .h(32)
                 .rounded(8)
                 .flex()
                 .items_center()
                 .justify_center()
                 .text_size(13)
                 .text_color(quirn::rgb(shown ? theme::k_accent : theme::k_muted_text))
                 .cursor_pointer()
                 .child(quirn::text(std::string(label)));
  if (shown) tab.bg(quirn::hsla(0, 0, 1.0F, 0.1F));
  hover_press(tab);
  tab.on_click([handle, gif, chat](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(),
                    [&](ChatPreview& view, ViewContext& vcx) { gifs::select_popover_tab(view, gif, chat, vcx); });
  });
  return quirn::AnyElement(std::move(tab));
}

quirn::AnyElement category_button(const GifCategory& category, bool selected, std::size_t chat,
                                  const RootViewHandle& handle) {
  auto button = quirn::div()
                    .id(quirn::ElementId(std::string(category.label)))
                    .accessibility(quirn::AccessibilityRole::Button, std::string(category.label))
                    .flex_1()
                    .h(32)
                    .rounded(7)
                    .flex()
                    .items_center()
                    .justify_center()
                    .text_size(17)
                    .text_color(quirn::rgb(theme::k_muted_text))
                    .cursor_pointer();
  if (selected) button.bg(quirn::hsla(0, 0, 1.0F, 0.1F));
  hover_press(button);
  if (!category.icon.empty()) {
    button.child(quirn::svg().path(std::string(category.icon)).size(16).text_color(quirn::rgb(selected ? theme::k_accent : theme::k_muted_text)));
  } else {
    button.child(quirn::text(std::string(category.emoji)));
  }
  // The tab is built here with its own copy of the mood text, so the handler does not depend on
  // the render's locals.
  button.on_click([handle, chat, tab = gifs::GifTab{category.kind, std::string(category.mood)}](
                      const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(),
                    [&](ChatPreview& view, ViewContext& vcx) { gifs::select_gif_tab(view, tab, chat, vcx); });
  });
  return quirn::AnyElement(std::move(button));
}

// Wraps a step on the view as a button's click handler. The caller still has to render the
// returned button.
ui::Button menu_button(std::string id, std::string label, ui::ButtonVariant variant,
                       std::function<void(ChatPreview&, ViewContext&)> step, const RootViewHandle& handle) {
  ui::Button button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.variant = variant;
  button.on_click = [handle, step = std::move(step)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), step);
  };
  return button;
}

bool openable(std::string_view url) {
  const auto parsed = protocol::Url::parse(url);
  return parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && !parsed->host().serialized().empty();
}

// The menu that takes the place of the grid for one GIF. It needs `popover.actions` to be set,
// which the body's render checks before calling it.
quirn::AnyElement action_menu(const gifs::EmojiGifPopover& popover, std::size_t chat, const RootViewHandle& handle,
                              quirn::ElementContext& ecx) {
  const gifs::GifActions& actions = *popover.actions;
  auto menu = quirn::div().flex().flex_col().gap(6);
  // The id and the flag are copied out because the steps below run later, when `actions` may have
  // been reset and the reference would dangle.
  const protocol::Uuid gif = actions.gif;
  const bool saved = actions.saved;
  menu.child(menu_button(
                 "gif-save", saved ? "Убрать из сохранённых" : "Сохранить в GIF", ui::ButtonVariant::Secondary,
                 [chat, gif, saved](ChatPreview& view, ViewContext& vcx) {
                   // Asks for the opposite of the state the label was drawn from, so the click
                   // does what the button said even if the state has changed since.
                   gifs::set_gif_saved(view, chat, gif, !saved, vcx);
                 },
                 handle)
                 .render(ecx));
  if (actions.is_public) {
    menu.child(menu_button(
                   "gif-report-open", "Пожаловаться на GIF", ui::ButtonVariant::Ghost,
                   [chat, gif](ChatPreview& view, ViewContext& vcx) { gifs::open_gif_report(view, chat, gif, vcx); },
                   handle)
                   .render(ecx));
  }
  // The actions carry no attribution, so it is looked up in the current results. If the GIF is no
  // longer among them, or has no attribution, the caption and both link buttons are left out and
  // the rest of the menu still works.
  const auto entry = std::ranges::find_if(popover.results, [&](const auto& e) { return e.file.id == gif; });
  if (entry != popover.results.end() && entry->attribution) {
    const client_core::dm::Attribution& attribution = *entry->attribution;
    menu.child(message_list::muted_caption(attribution.title + " · " + attribution.author));
    // Makes a step that owns its address, since the entry it came from may be gone by the time of
    // the click.
    const auto opener = [](std::string url) {
      return [url = std::move(url)](ChatPreview&, ViewContext& vcx) {
        // Only web addresses reach the system's opener.
        if (openable(url)) vcx.app().open_url(url);
      };
    };
    menu.child(menu_button("gif-source", "Открыть источник", ui::ButtonVariant::Ghost, opener(attribution.source_url),
                           handle)
                   .render(ecx));
    menu.child(menu_button("gif-license", "Лицензия", ui::ButtonVariant::Ghost, opener(attribution.license_url), handle)
                   .render(ecx));
  }
  menu.child(menu_button(
                 "gif-action-close", "Назад к GIF", ui::ButtonVariant::Ghost,
                 [](ChatPreview& view, ViewContext& vcx) { gifs::close_gif_actions(view, vcx); }, handle)
                 .render(ecx));
  return quirn::AnyElement(std::move(menu));
}

// What a tile's button shows: nothing, or the state of its animation.
enum class GifTransfer : std::uint8_t { None, Stopped, Loading, Failed };

// The order of the tests decides which state wins. Without motion, or outside the visible range,
// there is no button at all. A stopped GIF shows as stopped even if a job for it is still listed,
// and a running job hides an earlier failure, so a retry shows as loading.
GifTransfer transfer_state(const gifs::GifMediaState& media, const protocol::Uuid& gif, std::size_t index) {
  if (!media.motion_allowed || !media.in_view(index)) return GifTransfer::None;
  if (media.stopped.contains(gif)) return GifTransfer::Stopped;
  // A job that fetches only the still picture does not count, so no cancel button appears for it.
  if (const auto job = media.jobs.find(gif); job != media.jobs.end() && job->second.motion) return GifTransfer::Loading;
  if (const gifs::GifMediaRecord* record = media.find(gif); record != nullptr && record->motion_failed) {
    return GifTransfer::Failed;
  }
  return GifTransfer::None;
}

// Stopped and failed look the same, a play icon with the name for resuming; loading gets a cross
// and a spinner. Both cases call the same toggle, which finds the current state itself.
quirn::AnyElement transfer_button(GifTransfer state, const protocol::Uuid& gif, std::size_t index, float width,
                                  float height, bool animate, std::size_t chat, const RootViewHandle& handle) {
  constexpr float k_side = 34;
  const bool loading = state == GifTransfer::Loading;
  const std::string name = loading ? "Отменить загрузку GIF" : "Возобновить загрузку GIF";
  auto button = quirn::div()
                    .id(quirn::ElementId("gif-preview-transfer", static_cast<std::int64_t>(index)))
                    .accessibility(quirn::AccessibilityRole::Button, name)
                    .absolute()
                    .top((height - k_side) / 2)
                    .left((width - k_side) / 2)
                    .w(k_side)
                    .h(k_side)
                    .rounded(k_side / 2)
                    .bg(quirn::hsla(0.619F, 0.241F, 0.057F, 0.68F))
                    .border(1)
                    .border_color(quirn::hsla(0.630F, 0.040F, 0.563F, 0.8F))
                    .flex()
                    .items_center()
                    .justify_center()
                    .text_color(quirn::rgb(theme::k_muted_text))
                    .child(quirn::svg()
                               .path(loading ? "icons/x.svg" : "icons/play.svg")
                               .size(14)
                               .text_color(quirn::white()));
  if (loading) {
    // The index in the id keeps the animations of different tiles apart. The same id names the
    // element and its animation.
    const quirn::ElementId busy_id("gif-transfer-" + std::to_string(index));
    auto busy = quirn::div().id(busy_id).absolute().inset_0();
    if (animate) {
      button.child(quirn::with_animation(std::move(busy), busy_id,
                                         quirn::Animation{std::chrono::milliseconds(1200), quirn::linear, true},
                                         [](quirn::Div element, float t) {
                                           return gif_transfer_spinner_frame(std::move(element), t);
                                         }));
    } else {
      // With animations off the spinner is still drawn, held at its first frame, so the loading
      // state stays visible.
      button.child(gif_transfer_spinner_frame(std::move(busy), 0));
    }
  }
  // The click carries the GIF's id rather than its index, since the results may have been replaced
  // between drawing and click.
  button.on_click([handle, chat, gif](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(),
                    [&](ChatPreview& view, ViewContext& vcx) { gifs::toggle_gif_transfer(view, gif, chat, vcx); });
  });
  return quirn::AnyElement(std::move(button));
}

// What a tile needs besides its entry. The grid loop rewrites the width for each tile and the
// height for each row; the rest stays the same for the whole grid.
struct TileInputs {
  float width = 0;
  float height = 0;
  bool docked = false;
  bool animate = false;
  std::size_t chat = 0;
};

quirn::AnyElement gif_tile(const gifs::EmojiGifPopover& popover, std::size_t index, const TileInputs& in,
                           const RootViewHandle& handle) {
  // The index comes from rows packed out of these same results in the same render, so a miss means
  // the two have gone out of step.
  VESKA_VERIFY(index < popover.results.size());
  const client_core::message_actions::GifEntry& entry = popover.results[index];
  const gifs::GifMediaState& media = popover.media;
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = "Отправить GIF";
  if (entry.attribution) node.description = entry.attribution->title;
  auto tile = quirn::div()
                  .id(quirn::ElementId("gif", static_cast<std::int64_t>(index)))
                  .accessibility(std::move(node))
                  .relative_pos()
                  .flex_none()
                  .w(in.width)
                  .h(in.height)
                  .rounded(6)
                  .overflow_hidden()
                  .cursor_pointer()
                  .bg(in.docked ? quirn::rgb(theme::k_raised) : quirn::rgb(theme::k_panel));
  const protocol::Uuid gif = entry.file.id;
  // Tiles outside the visible range keep their size but get no picture. Rows therefore do not move
  // when the range changes.
  if (media.in_view(index)) {
    if (const gifs::GifMediaRecord* record = media.find(gif)) {
      // The still picture stands in until the motion has loaded, and again whenever motion is not
      // allowed. With neither at hand, the tile shows just its background.
      const std::optional<quirn::ImageSource>& shown =
          media.motion_allowed && record->motion ? record->motion : record->still;
      if (shown) {
        tile.child(quirn::div().id(quirn::ElementId("gif-preview")).size_full().child(
            quirn::img(*shown).size_full().object_fit(quirn::ObjectFit::Cover)));
      }
    }
  }
  // Added after the picture so that the button is drawn over it.
  if (const GifTransfer state = transfer_state(media, gif, index); state != GifTransfer::None) {
    tile.child(transfer_button(state, gif, index, in.width, in.height, in.animate, in.chat, handle));
  }
  tile.on_click([handle, chat = in.chat, gif](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(),
                    [&](ChatPreview& view, ViewContext& vcx) { gifs::send_gif(view, chat, gif, vcx); });
  });
  // The saved and public flags are taken as they were when the tile was drawn; the menu works from
  // this copy.
  tile.on_mouse_down(quirn::MouseButton::Right, [handle, actions = gifs::GifActions{gif, entry.saved, entry.is_public}](
                                                    const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(),
                    [&](ChatPreview& view, ViewContext& vcx) { gifs::open_gif_actions(view, actions, vcx); });
  });
  return quirn::AnyElement(std::move(tile));
}

// What the grid was drawn with, for its range tracker to compare against
// after layout.
struct GridFrame {
  std::size_t chat = 0;
  // Sent back with the report, so that the receiver can tell which set of results the range
  // belongs to.
  std::uint64_t generation = 0;
  float width = 0;
  std::size_t first = 0;
  std::size_t end = 0;
  bool motion_allowed = false;
};

// The results that show in the visible part of the list: rows from the
// first whose bottom lies below the scrolled top to the last whose top lies
// above the visible bottom.
std::pair<std::size_t, std::size_t> visible_results(const std::vector<gifs::GifRow>& rows, float scrolled, float height) {
  // Both searches are binary and rely on the rows being in order from top to bottom. With rows 100
  // high at 0, 104 and 208, a scroll of 150 and a height of 100, the first row ends at 100 and is
  // passed over, while the third starts at 208, above 250, so rows two and three count as visible.
  const auto first = std::partition_point(rows.begin(), rows.end(),
                                          [&](const gifs::GifRow& row) { return row.top + row.height <= scrolled; });
  const auto last = std::partition_point(rows.begin(), rows.end(),
                                         [&](const gifs::GifRow& row) { return row.top < height + scrolled; });
  // Nothing in sight, for example when scrolled past the end, gives an empty range. The test also
  // keeps `last - 1` valid below.
  if (first >= last) return {0, 0};
  return {static_cast<std::size_t>(first->first), static_cast<std::size_t>((last - 1)->end)};
}

// Laid over the results area: after each layout it reports a changed row
// width, visible range or window activity, to be handled after the frame.
quirn::AnyElement range_tracker(std::vector<gifs::GifRow> rows, GridFrame frame, quirn::ScrollHandle scroll,
                                const RootViewHandle& handle) {
  auto tracker = quirn::canvas(
      [](quirn::Bounds, quirn::ElementContext&) {},
      [rows = std::move(rows), frame, scroll, handle](quirn::Bounds bounds, quirn::ElementContext& ecx) {
        // Without rows or height there is no range to measure, and a report would replace a good
        // one with an empty one.
        if (rows.empty() || bounds.size.height <= 0) return;
        // The scroll offset is negative once the list has moved up, so it is negated: an offset of
        // -150 means 150 scrolled.
        const auto [first, end] = visible_results(rows, -scroll.offset().y, bounds.size.height);
        // Takes off the 8 px of right padding that the results list has, and stays at 1 or more so
        // that rows can still be packed.
        const float width = std::max(bounds.size.width - 8.0F, 1.0F);
        const bool active = ecx.window() != nullptr && ecx.window()->is_active();
        // Silence when nothing has changed is what ends the cycle of report, render and new
        // report. Half a pixel of slack stops rounding from restarting it: 300.3 against 300 is
        // ignored.
        if (std::abs(width - frame.width) <= 0.5F && first == frame.first && end == frame.end &&
            active == frame.motion_allowed) {
          return;
        }
        // The report changes the state this frame is being drawn from, so it waits until the frame
        // is done.
        ecx.app()->on_next_frame([frame, width, active, first, end, handle](quirn::App& app) {
          forward_to_view(handle, &app, [&](ChatPreview& view, ViewContext& vcx) {
            gifs::on_gif_grid_range(view, frame.chat, frame.generation, width, active, first, end, vcx);
          });
        });
      });
  tracker.absolute().inset_0();
  return quirn::AnyElement(std::move(tracker));
}

// The end of the grid: once any of it shows, the next page is asked for
// after the frame (the load itself ignores a page already asked for).
quirn::AnyElement end_sentinel(std::size_t chat, std::uint32_t next_offset, const RootViewHandle& handle) {
  return quirn::AnyElement(
      quirn::canvas([](quirn::Bounds, quirn::ElementContext&) {},
                    [chat, next_offset, handle](quirn::Bounds bounds, quirn::ElementContext& ecx) {
                      const quirn::Bounds visible = ecx.content_mask();
                      // Plain vertical overlap with the clipped area. With a clip from 0 to 400, a
                      // sentinel at 398 shows by 2 px, and one at 400 does not. It stays true for
                      // each frame drawn with the end in sight, so the same page can be asked for
                      // repeatedly.
                      const bool shows = bounds.origin.y < visible.origin.y + visible.size.height &&
                                         bounds.origin.y + bounds.size.height > visible.origin.y;
                      if (!shows) return;
                      ecx.app()->on_next_frame([chat, next_offset, handle](quirn::App& app) {
                        forward_to_view(handle, &app, [&](ChatPreview& view, ViewContext& vcx) {
                          gifs::load_gifs(view, chat, next_offset, false, vcx);
                        });
                      });
                    })
          .w_full()
          .h(4)
          .flex_none());
}

}  // namespace

// Builds the body from top to bottom: search field, results or menu, categories, status. It also
// writes to the media state while drawing, so it is not a pure read of the popover. Both
// `message_tools` and `gif_popover` must exist.
quirn::AnyElement gifs::render_gif_tab_body(ChatPreview& view, std::size_t chat, bool docked, float width,
                                            quirn::ElementContext& ecx, ViewContext& cx) {
  gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
  // The root render follows the grid on screen through these two flags; an
  // open action menu stops every load until it closes.
  popover.media.grid_drawn = true;
  popover.media.grid_visible = true;
  if (popover.actions) popover.media.stop_loads();
  const RootViewHandle handle = cx.weak_entity();
  // The zero minimum sizes, here and on the results, let the flex items shrink below their
  // content. Without them a long list would stretch the panel instead of scrolling.
  auto body = quirn::div().flex().flex_col().gap(docked ? 8 : 6).flex_1().min_h(0).min_w(0);
  const auto& render_search_field = view.emoji_operations->render_picker_search_field;
  if (popover.search && render_search_field) body.child(render_search_field(view, *popover.search, cx));
  auto results = quirn::div()
                     .id(quirn::ElementId(docked ? "docked-gif-results" : "gif-results"))
                     .flex()
                     .flex_col()
                     .gap(4)
                     .pr(8)
                     .flex_1()
                     .min_h(0)
                     .min_w(0)
                     .overflow_y_scroll()
                     .track_scroll(popover.grid_scroll);
  std::optional<quirn::AnyElement> tracker;
  if (popover.actions) {
    results.child(action_menu(popover, chat, handle, ecx));
  } else if (popover.results.empty()) {
    // These texts appear only while there are no results, so loading a further page leaves the
    // grid in place. Loading comes before failure, so a retry does not show the old error.
    const std::string_view text = popover.loading       ? "Ищем GIF…"
                                  : popover.load_failed ? "Каталог GIF временно недоступен"
                                                        : "GIF не найдены";
    results.child(message_list::muted_caption(text));
  } else {
    // Until the tracker has measured the list, the width is estimated: a floating panel of 320
    // gives 320 - 16 - 8 = 296. If the layout turns out more than half a pixel different, the
    // tracker reports the true width.
    const float row_width =
        popover.grid_width ? *popover.grid_width : std::max(width - (docked ? 20.0F : 16.0F) - 8.0F, 1.0F);
    std::vector<float> ratios;
    ratios.reserve(popover.results.size());
    for (const auto& entry : popover.results) {
      const auto known = popover.ratios.find(entry.file.id);
      // A GIF of unknown shape is laid out as 16:9, so it still gets a place. The packer divides
      // by the sum of these ratios, so they must be above zero.
      ratios.push_back(known != popover.ratios.end() ? known->second : k_unknown_ratio);
    }
    std::vector<gifs::GifRow> rows = gifs::pack_gif_rows(ratios, row_width);
    TileInputs in{.docked = docked, .animate = view.animations_allowed(cx.app()), .chat = chat};
    for (const gifs::GifRow& row : rows) {
      // The gap between tiles here and the one between rows on the list have to agree with the gap
      // the packer assumes. Otherwise rows would not fill the width, and the tracker's row tops
      // would drift from what is on screen.
      auto line = quirn::div()
                      .id(quirn::ElementId("gif-row", static_cast<std::int64_t>(row.first)))
                      .flex()
                      .flex_row()
                      .gap(4)
                      .flex_none();
      in.height = row.height;
      for (std::uint64_t i = row.first; i < row.end; ++i) {
        // Uses the same ratio the packer used: a row 90 high gives a 16:9 tile a width of 160.
        // Reading the ratio anew could break the fit of the row.
        in.width = row.height * ratios[i];
        line.child(gif_tile(popover, i, in, handle));
      }
      results.child(std::move(line));
    }
    if (popover.has_more) results.child(end_sentinel(chat, popover.next_offset, handle));
    // Records the range and motion setting the tiles above were drawn with, not fresh values,
    // because the tracker has to find out whether this very drawing is out of date.
    const GridFrame frame{chat, popover.generation, row_width, popover.media.visible_first, popover.media.visible_end,
                          popover.media.motion_allowed};
    tracker = range_tracker(std::move(rows), frame, popover.grid_scroll, handle);
  }
  auto area = quirn::div().flex().relative_pos().flex_1().min_h(0);
  // Under the list, so the tiles take the pointer.
  if (tracker) area.child(std::move(*tracker));
  body.child(std::move(area.child(std::move(results))));
  // The category row is hidden while the menu is open, since the menu belongs to a single GIF.
  if (!popover.actions) {
    auto categories = quirn::div().flex().flex_row().gap(3).flex_none();
    for (const GifCategory& category : k_categories) {
      const bool selected = popover.tab == gifs::GifTab{category.kind, std::string(category.mood)};
      categories.child(category_button(category, selected, chat, handle));
    }
    body.child(std::move(categories));
  }
  if (popover.status) body.child(message_list::muted_caption(*popover.status));
  return quirn::AnyElement(std::move(body));
}

quirn::AnyElement gifs::render_popover_tabs(ChatPreview& /*view*/, std::size_t chat, bool gif_shown, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  return quirn::AnyElement(quirn::div()
                               .flex()
                               .flex_row()
                               .gap(4)
                               .flex_none()
                               .child(popover_tab("emoji-tab", "Эмодзи", !gif_shown, false, chat, handle))
                               .child(popover_tab("gif-tab", "GIF", gif_shown, true, chat, handle)));
}

// Switches between the emoji and the GIF side. Nothing happens for a chat without server context
// or before the message tools exist.
void gifs::select_popover_tab(ChatPreview& view, bool gif, std::size_t chat, ViewContext& cx) {
  if (!message_tools::server::chat_server_context(view, chat) || !view.message_tools) return;
  emoji::EmojiPickerState& picker = *view.message_tools->emoji_picker;
  picker.tone_choice = emoji::ToneChoice{};
  picker.long_press.reset();
  emoji::PopoverSlot& slot = picker.emoji_slot;
  // If the emoji popover is open for this same chat, it is marked as kept and loses its close
  // timer. A slot that is closed or anchored to another chat is left as it was.
  if (slot.state != emoji::PopoverSlot::k_closed && slot.anchor == chat) {
    slot.state = emoji::PopoverSlot::k_kept;
    slot.close_timer.reset();
  }
  gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
  popover.gif_tab_shown = gif;
  // A menu or status text left over from before would otherwise greet the user on return. Both are
  // cleared before open_gif_picker runs, so whatever it sets is not wiped.
  popover.actions.reset();
  popover.status.reset();
  if (gif) open_gif_picker(view, chat, cx);
  cx.notify();
}

// Only stores the choice. The next render sees it, stops the media loads and draws the menu in
// place of the results and categories.
void gifs::open_gif_actions(ChatPreview& view, gifs::GifActions actions, ViewContext& cx) {
  if (!view.message_tools) return;
  view.message_tools->gif_popover->actions = std::move(actions);
  cx.notify();
}

// With the actions gone, the next render draws the grid again and the tracker resumes its reports.
void gifs::close_gif_actions(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  view.message_tools->gif_popover->actions.reset();
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
