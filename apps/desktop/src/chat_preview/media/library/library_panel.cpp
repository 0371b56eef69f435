// The media library's panel and section rows. Both are drawn from the
// slots on every render and change nothing; their controls forward to the
// library's actions on the main slot.

#include "veska/desktop/chat_preview/media/library/library_panel.hpp"
#include "veska/desktop/chat_preview/media/library/peer_kind_rows.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "chat_preview/view_buttons.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/media/library/library_scope.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/protocol/url.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/message.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview::media::library {
namespace {

namespace chr = std::chrono;
using quirn::AnyElement;
using quirn::div;

constexpr float k_panel_max_width = 520;
// Values of the scope's kind. A scope for a single chat has kind 0, as peer_media_library_panel
// builds it.
constexpr std::uint8_t k_in_community = 1;
constexpr std::uint8_t k_in_room = 2;
constexpr quirn::Hsla k_muted = quirn::hsla(0.6389F, 0.0625F, 0.7373F, 1);  // #B8BAC0
// Monday comes first. The headings are placed by position alone, so the calendar cells below have
// to start their weeks on the same day.
constexpr std::array<std::string_view, 7> k_weekdays = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};

quirn::Hsla white(float alpha) { return quirn::hsla(0, 0, 1.0F, alpha); }

// Kinds without a case of their own, photos and GIFs among them, get the image icon.
std::string_view kind_icon(LibraryKind kind) {
  switch (kind) {
    case LibraryKind::Members: return "icons/users.svg";
    case LibraryKind::Videos: return "icons/video.svg";
    case LibraryKind::Files: return "icons/file-text.svg";
    case LibraryKind::Links: return "icons/globe.svg";
    case LibraryKind::Audio: return "icons/headphones.svg";
    case LibraryKind::Voices: return "icons/mic.svg";
    default: return "icons/image.svg";
  }
}

AnyElement icon(std::string_view path, float size, quirn::Hsla colour = k_muted) {
  return quirn::svg().path(std::string(path)).size(size).flex_none().text_color(colour);
}

AnyElement caption(std::string text) {
  return div().text_size(12).line_height_px(16).text_color(k_muted).child(quirn::text(std::move(text)));
}

// The pointer leads into the view's own state and holds only until that slot is replaced, so each
// action fetches it anew. The dereference relies on media_library_shown being true only while the
// main slot is filled.
MediaLibraryState* main_slot(ChatPreview& view) {
  return media_library_shown(view) ? &*view.message_tools->media_library->main : nullptr;
}

/// Runs `step` on the main slot when it is shown, then re-renders.
void on_main(ChatPreview& view, quirn::Context<ChatPreview>& cx, const std::function<void(MediaLibraryState&)>& step) {
  // A click forwarded after the library was closed finds no slot; it then changes nothing and asks
  // for no render.
  if (MediaLibraryState* slot = main_slot(view)) {
    step(*slot);
    cx.notify();
  }
}

/// The 32 px zoom button: its icon, its label as tooltip, at 45 % and
/// inert while disabled.
AnyElement library_zoom_button(std::string id, std::string_view path, std::string label, bool disabled,
                               std::int32_t step, const RootViewHandle& handle) {
  // The step is added in units of zoom, where a higher value means more columns and smaller tiles.
  // That is why the button that enlarges previews passes -1.
  quirn::Div button = div()
                          .id(quirn::ElementId(id))
                          .accessibility(quirn::AccessibilityRole::Button, label)
                          .w(32)
                          .h(32)
                          .flex_none()
                          .rounded(8)
                          .flex()
                          .items_center()
                          .justify_center()
                          .tooltip(fixed_tooltip(label))
                          .child(icon(path, 16));
  // A disabled button gets no click handler at all, so dimming it and making it inert cannot drift
  // apart. Its label and tooltip stay.
  if (disabled) {
    button.opacity(0.45F);
  } else {
    button.cursor_pointer()
        .hover([](quirn::StyleEdit& s) { s.bg(white(0.06F)); })
        .active([](quirn::StyleEdit& s) { s.bg(white(0.10F)); })
        .on_click([handle, step](const quirn::ClickEvent&, quirn::ElementContext& e) {
          forward_to_view(handle, e.app(), [step](ChatPreview& view, quirn::Context<ChatPreview>& vcx) {
            zoom_library(view, step, vcx);
          });
        });
  }
  return button;
}

// Chat, message and index together tell items apart, as in library-item-3-120-0 for the first file
// of message 120. The id does not depend on the place in the list, so it stays the same when newly
// loaded items shift the others.
std::string item_id(const MediaLibraryItem& item) {
  return "library-item-" + std::to_string(item.chat) + "-" + std::to_string(item.message) + "-" +
         std::to_string(item.index_in_message());
}

/// A link's title: its host when it parses with one, else the whole text.
std::string link_title(const std::string& link) {
  if (const auto parsed = protocol::parse_web_link(link); parsed && !parsed->host().serialized().empty()) {
    return parsed->host().serialized();
  }
  return link;
}

/// A tile's picture: the server's preview once fetched, else the picture
/// the chat already decoded or prepared for this attachment.
std::shared_ptr<const quirn::ImageSource> tile_picture(const MediaLibraryItem::Attachment& attachment) {
  if (attachment.preview) return attachment.preview;
  if (attachment.item.picture) return attachment.item.picture;
  // The result may be null, in which case the tile shows the icon of its kind.
  return attachment.item.preview_image;
}

// Draws one of three forms, each ending in its own return: a link row, a grid tile or a file row.
// Content that is not a link must be an attachment, since std::get throws otherwise.
AnyElement render_library_item(ChatPreview& view, const MediaLibraryState& slot, const MediaLibraryItem& item,
                               const RootViewHandle& handle) {
  const bool grid = library_kind_is_grid(slot.kind);
  std::string room_tag;
  // Only a community's library mixes items from several rooms, so only there does an item name its
  // room. A chat index beyond the list leaves the tag empty, and the captions below then leave it
  // out.
  if (slot.scope.kind == k_in_community && item.chat < view.chats.size()) room_tag = "#" + view.chats[item.chat].title;
  quirn::Div element = div().id(quirn::ElementId(item_id(item))).cursor_pointer().rounded(8);
  element.hover([](quirn::StyleEdit& s) { s.bg(white(0.06F)); }).active([](quirn::StyleEdit& s) { s.bg(white(0.10F)); });
  if (const auto* link = std::get_if<MediaLibraryItem::Link>(&item.content)) {
    // The address is copied into the handler because the item may have been reloaded or re-sorted
    // away by the time of the click.
    element.accessibility(quirn::AccessibilityRole::Link, link->link)
        .on_click([handle, address = link->link](const quirn::ClickEvent&, quirn::ElementContext& e) {
          forward_to_view(handle, e.app(), [address](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
            open_library_link(v, address, vcx);
          });
        });
    quirn::Div texts = div().flex_1().min_w(0).flex().flex_col().child(
        div().text_ellipsis().child(quirn::text(link_title(link->link))));
    texts.child(caption(link->link));
    if (!room_tag.empty()) texts.child(caption(room_tag));
    return std::move(element.flex().flex_row().items_center().gap(8).p(8).child(icon(kind_icon(slot.kind), 16)).child(
        std::move(texts)));
  }
  const auto& attachment = std::get<MediaLibraryItem::Attachment>(item.content);
  element.accessibility(quirn::AccessibilityRole::Button, "Открыть вложение " + attachment.item.name)
      .on_click([handle, chat = static_cast<std::size_t>(item.chat), message = item.message,
                 index = attachment.index](const quirn::ClickEvent& click, quirn::ElementContext& e) {
        const quirn::Point anchor = click.up.position;
        forward_to_view(handle, e.app(), [=](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
          open_library_item(v, chat, message, index, anchor, vcx);
        });
      });
  if (grid) {
    // The height must equal k_tile_height, or the spacers in group_column would no longer match
    // the rows they replace. Equal flex with a minimum width of 0 keeps a long file name from
    // widening its tile.
    element.flex_1()
        .min_w(0)
        .h(96)
        .bg(white(0.04F))
        .flex()
        .flex_col()
        .items_center()
        .justify_center()
        .gap(4)
        .p(6)
        .overflow_hidden();
    if (const std::shared_ptr<const quirn::ImageSource> picture = tile_picture(attachment)) {
      element.child(div()
                        .w_full()
                        .flex_1()
                        .min_h(0)
                        .rounded(6)
                        .overflow_hidden()
                        .child(quirn::img(*picture).size_full().object_fit(quirn::ObjectFit::Cover)));
    } else {
      element.child(icon(kind_icon(slot.kind), 20));
    }
    return std::move(element.child(div().text_size(12).text_ellipsis().w_full().child(quirn::text(attachment.item.name))));
  }
  std::vector<std::string> meta;
  meta.push_back(message_list::file_size_text(attachment.item.size));
  // When no local date can be worked out, the part is left out and the line goes from size
  // straight to room.
  if (const auto date = local_date_of(*view.local_clock, item.time_ms)) meta.push_back(library_group_label(*date, true));
  if (!room_tag.empty()) meta.push_back(room_tag);
  std::string line;
  // The separator is added only before second and later parts, so the line never starts with one.
  for (const std::string& part : meta) line += (line.empty() ? "" : " · ") + part;
  return std::move(element.flex()
                       .flex_row()
                       .items_center()
                       .gap(8)
                       .p(8)
                       .child(icon(kind_icon(slot.kind), 16))
                       .child(div()
                                  .flex_1()
                                  .min_w(0)
                                  .flex()
                                  .flex_col()
                                  .child(div().child(quirn::text(attachment.item.name)))
                                  .child(caption(std::move(line)))));
}

/// What the panel and its calendar show: items of chats the scope still
/// covers whose messages the user may still see (blocked and suspended
/// chats, rooms closed to the user's role and messages deleted for the
/// user are left out).
bool item_visible(const ChatPreview& view, const std::vector<std::size_t>& chats, const MediaLibraryItem& item) {
  // Tested while drawing and not while loading, so a change of role or a blocked chat takes effect
  // at the next render without fetching anything again.
  return std::ranges::find(chats, static_cast<std::size_t>(item.chat)) != chats.end() &&
         media::viewer::can_post_in_chat(view, static_cast<std::size_t>(item.chat), item.message);
}

/// The group key of an item: its local day for links, else its month's first day.
std::optional<chr::year_month_day> period_key(const ChatPreview& view, LibraryKind kind, std::int64_t time_ms) {
  const std::optional<chr::year_month_day> date = local_date_of(*view.local_clock, time_ms);
  // An item without a date returns the unset key, which groups undated items together. For 17
  // March 2024 a link keeps that day as its key, while a photo gets 1 March 2024.
  if (!date || kind == LibraryKind::Links) return date;
  return chr::year_month_day{date->year(), date->month(), chr::day{1}};
}

/// A run of consecutive visible items under one period key.
struct ItemGroup {
  // Unset for a run of items whose local date is unknown.
  std::optional<chr::year_month_day> key;
  // Points into the slot's item list, so a group must not outlive the render that built it.
  std::vector<const MediaLibraryItem*> items;
};

/// The part of the scrolled list whose grid rows are built: the view and a
/// panel's height beyond it each way, so estimates of the rows' places
/// never leave a shown row out. Rows outside it become one spacer per run.
struct RowWindow {
  // Both edges are measured from the top of the scrolled content, the same origin as the running y
  // in group_column.
  float top = 0;
  float bottom = 0;
};
// These sizes repeat what the elements use: the tile height is set in render_library_item and the
// group gap on the scrolled list. Changing one side alone shifts the estimated row positions. The
// label height is not set on any element; it only estimates one line of the 13 px label.
constexpr float k_tile_height = 96;
constexpr float k_tile_gap = 6;
constexpr float k_group_gap = 12;
constexpr float k_group_label_height = 17;

using ItemRenderer = std::function<AnyElement(const MediaLibraryItem&)>;

/// One group as a column: its label, then its rows, or for the grid kinds
/// its tiles `columns` to a row; `y` is where the group starts in the list
/// and moves past it.
AnyElement group_column(const ItemGroup& group, bool by_day, std::uint16_t columns, bool grid, std::size_t index,
                        RowWindow window, float& y, const ItemRenderer& render) {
  quirn::Div column = div().id(quirn::ElementId("library-group", index)).flex().flex_col().gap(k_tile_gap);
  column.child(div().text_size(13).font_weight(quirn::FontWeight::Medium).text_color(k_muted).child(
      quirn::text(library_group_label(group.key, by_day))));
  // Row kinds are built in full and leave y alone. That is enough because all groups of one list
  // share the same grid flag, so no later group depends on the value.
  if (!grid) {
    for (const MediaLibraryItem* item : group.items) column.child(render(*item));
    return column;
  }
  // Moves past the label and the gap under it, 17 + 6 = 23 px, to the top of the first row.
  y += k_group_label_height + k_tile_gap;
  std::size_t skipped = 0;
  const auto flush = [&] {
    if (skipped == 0) return;
    const auto rows = static_cast<float>(skipped);
    // The spacer covers the skipped rows and the gaps between them; the column's own gap supplies
    // those around it. Three rows give 3 * 96 + 2 * 6 = 300 px, so the scroll height is the same
    // as with real tiles.
    column.child(div().flex_none().h(rows * k_tile_height + (rows - 1) * k_tile_gap));
    skipped = 0;
  };
  // With 0 columns the loop below would never advance, so a row holds at least one tile.
  const std::size_t step = std::max<std::size_t>(columns, 1);
  for (std::size_t start = 0; start < group.items.size(); start += step) {
    const float top = y;
    y += k_tile_height + k_tile_gap;
    // A row that just touches an edge is still built. With the window starting at 500, a row from
    // 400 to 496 is skipped and one from 404 to 500 is kept.
    if (top + k_tile_height < window.top || top > window.bottom) {
      ++skipped;
      continue;
    }
    // Pending skipped rows have to become a spacer before this row is added, or the row would move
    // up into their place.
    flush();
    quirn::Div row = div().flex().flex_row().gap(k_tile_gap);
    // A short last row is filled with empty cells so that its tiles keep the width of those above:
    // seven items in three columns end with one tile and two fillers.
    for (std::size_t i = start; i < start + step; ++i) {
      if (i < group.items.size()) row.child(render(*group.items[i]));
      else row.child(div().flex_1().min_w(0).p(6));
    }
    column.child(std::move(row));
  }
  // Rows skipped at the end of the group have no later row to trigger their spacer.
  flush();
  // The loop already added a 6 px tile gap after the last row, so another 6 px makes up the 12 px
  // between groups.
  y += k_group_gap - k_tile_gap;
  return column;
}

AnyElement render_library_calendar(ChatPreview& view, const MediaLibraryState& slot, chr::year_month_day shown,
                                   const RootViewHandle& handle, quirn::ElementContext& ecx) {
  // If the clock gives no date, the shown month stands in for the current one, which also disables
  // the next button below.
  const chr::year_month_day today = view.local_clock->today().value_or(shown);
  const chr::year_month month = shown.year() / shown.month();
  const std::vector<std::size_t> chats = library_scope_chats(view, slot.scope);
  std::vector<std::int64_t> times;
  for (const MediaLibraryItem& item : slot.paging.items) {
    // The same filter as in the list, so a day is not marked on account of a message the user may
    // not see.
    if (item_visible(view, chats, item)) times.push_back(item.time_ms);
  }
  const auto marked = library_marked_days(*view.local_clock, times, month);
  const auto cells = library_calendar_cells(month, today, marked, slot.date_filter);
  // Makes a click handler that moves by the given number of months: -1 and 1 for the arrows, -12
  // for the year button. The number is copied into the handler, which lives longer than this
  // function.
  const auto step = [&](std::int32_t months) {
    return view_click(handle, [months](ChatPreview& v, quirn::Context<ChatPreview>& vcx) { step_library_month(v, months, vcx); });
  };
  ui::IconButton previous;
  previous.id = "library-calendar-prev";
  previous.label = "Предыдущий месяц";
  previous.icon = ui::IconName::ChevronLeft;
  previous.on_click = step(-1);
  ui::IconButton next;
  next.id = "library-calendar-next";
  next.label = "Следующий месяц";
  next.icon = ui::IconName::ChevronRight;
  // Year and month are compared without the day, so the calendar does not go past the current
  // month.
  next.disabled = month >= today.year() / today.month();
  if (!next.disabled) next.on_click = step(1);
  quirn::Div header = div()
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(4)
                          .child(std::move(previous).render(ecx))
                          .child(div()
                                     .id("library-calendar-month")
                                     .flex_1()
                                     .min_w(0)
                                     .flex()
                                     .justify_center()
                                     .whitespace_nowrap()
                                     .child(quirn::text(library_group_label(shown, false))))
                          .child(std::move(next).render(ecx));
  quirn::Div weekdays = div().flex().flex_row();
  for (const std::string_view day : k_weekdays) {
    weekdays.child(div().flex_1().flex().justify_center().text_size(12).text_color(k_muted).child(quirn::text(std::string(day))));
  }
  quirn::Div grid = div().flex().flex_col().gap(2);
  // Lays the cells out as at most six weeks of seven; index 17 is week 2, fourth column. A shorter
  // list of cells ends the row early.
  for (std::size_t week = 0; week < 6; ++week) {
    quirn::Div row = div().flex().flex_row().gap(2);
    for (std::size_t d = 0; d < 7; ++d) {
      const std::size_t index = week * 7 + d;
      if (index >= cells.size()) break;
      const LibraryCalendarCell& cell = cells[index];
      quirn::Div box = div().flex_1().h(30).rounded(6).flex().items_center().justify_center().child(
          quirn::text(std::to_string(static_cast<unsigned>(cell.date.day()))));
      // An inactive day gets neither an id nor a click handler, so it is shown but cannot be
      // chosen.
      if (!cell.active) {
        box.opacity(0.35F);
      } else {
        const chr::year_month_day date = cell.date;
        box.id(quirn::ElementId("library-day", index))
            .accessibility(quirn::AccessibilityRole::Button, library_group_label(date, true))
            .cursor_pointer()
            .hover([](quirn::StyleEdit& s) { s.bg(white(0.06F)); })
            .on_click([handle, date](const quirn::ClickEvent&, quirn::ElementContext& e) {
              forward_to_view(handle, e.app(), [date](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
                choose_library_day(v, date, vcx);
              });
            });
        // Selection wins over the mark: the chosen day looks the same whether or not it has items.
        if (cell.selected) box.bg(quirn::rgb(0x3B6FE0));
        else if (cell.marked) box.bg(white(0.10F));
      }
      row.child(std::move(box));
    }
    grid.child(std::move(row));
  }
  quirn::Div card = div()
                        .id("library-calendar-view")
                        .accessibility(quirn::AccessibilityRole::Dialog, "Календарь материалов")
                        .w(320)
                        .flex()
                        .flex_col()
                        .gap(8)
                        .p(12)
                        .rounded(12)
                        .bg(quirn::rgb(0x22262E))
                        .text_color(quirn::rgb(0xFFFFFF))
                        .child(std::move(header))
                        .child(std::move(weekdays))
                        .child(std::move(grid))
                        .child(div()
                                   .flex()
                                   .flex_row()
                                   .justify_between()
                                   .child(text_button("library-calendar-year-back", "Год назад", step(-12)).render(ecx))
                                   .child(text_button("library-calendar-close", "Закрыть календарь",
                                                      view_click(handle, [](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
                                                        close_library_calendar(v, vcx);
                                                      }))
                                              .render(ecx)));
  // The card lies inside a backdrop that closes the calendar on a left press. Presses on the card
  // must not reach it, or choosing a day would close the calendar first.
  consume_presses(card);
  quirn::Div backdrop = div().id("library-calendar-backdrop").absolute().inset_0().flex().items_center().justify_center();
  backdrop.on_mouse_down(quirn::MouseButton::Left, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& e) {
    // This backdrop is itself inside the library's panel, so the press is stopped here and closes
    // the calendar alone.
    e.stop_propagation();
    forward_to_view(handle, e.app(), [](ChatPreview& v, quirn::Context<ChatPreview>& vcx) { close_library_calendar(v, vcx); });
  });
  return std::move(backdrop.child(std::move(card)));
}

// The summary's count is preferred when there is one; otherwise the members held in the view are
// counted. An index beyond the list gives 0.
std::string member_count_text(const ChatPreview& view, std::size_t community) {
  if (community >= view.communities.size()) return "0";
  const CommunityEntry& entry = view.communities[community];
  if (entry.summary) return std::to_string(entry.summary->members);
  return std::to_string(entry.members.size());
}

}  // namespace

LibraryPanelFrame library_panel_frame(float height) {
  // The favourites side panel's frame rule.
  const SidePanelLayout layout = side_panel_layout(true, height);
  return LibraryPanelFrame{layout.margin_y, layout.max_height};
}

// The first matching state wins, so the order matters. A non-empty queue comes before the search
// and date texts because pages not loaded yet may still hold a match. Only the loading state
// returns nothing.
std::optional<std::string_view> library_empty_text(const MediaLibraryState& slot) {
  if (slot.paging.loading) return std::nullopt;
  if (slot.paging.failed) return "Не удалось загрузить материалы";
  if (!slot.paging.queue.empty()) return "На загруженных страницах пока ничего нет";
  if (!slot.search.empty()) return "Ничего не найдено";
  if (slot.date_filter) return "До этой даты материалов нет";
  return "Здесь пока ничего нет";
}

// Draws either the main slot or the parked one, both through the same code. The parked panel is a
// picture of its own state, but its buttons still act on the main slot, as the actions below look
// up nothing else.
std::optional<AnyElement> render_media_library_panel(ChatPreview& view, bool parked, float height,
                                                     quirn::ElementContext& ecx, quirn::Context<ChatPreview>& cx) {
  if (!view.message_tools) return std::nullopt;
  const std::optional<MediaLibraryState>& held =
      parked ? view.message_tools->media_library->parked : view.message_tools->media_library->main;
  if (!held) return std::nullopt;
  const MediaLibraryState& slot = *held;
  // Access is tested on every render, since it can be lost while the library is open; the slot is
  // kept and simply not drawn. Whether the library is shown matters only for the main slot.
  if (!library_scope_accessible(view, slot.scope) || (!parked && !media_library_shown(view))) return std::nullopt;
  const RootViewHandle handle = cx.weak_entity();
  // The member list needs a community index, so the members kind counts only together with a
  // community scope. It decides both the count line and what fills the list.
  const bool members = slot.kind == LibraryKind::Members && slot.scope.kind == k_in_community;

  // Header: back, title with its count line, zoom, calendar, close.
  const std::string count_line =
      members ? member_count_text(view, slot.scope.index)
              : material_count_text(media_library_counts(view, slot.scope), slot.kind).value;
  // Back and Close differ only in the flag passed to leave_media_library. The window is looked up
  // at the time of the click and is null when the view has no main window.
  ui::Button back = text_button("library-back", "Назад", view_click(handle, [](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
    leave_media_library(v, false, v.main_window ? vcx.app().window(*v.main_window) : nullptr, vcx);
  }));
  ui::Button close = text_button("library-close", "Закрыть", view_click(handle, [](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
    leave_media_library(v, true, v.main_window ? vcx.app().window(*v.main_window) : nullptr, vcx);
  }));
  quirn::Div header = div().flex().flex_row().items_center().gap(6);
  // Only one branch of the choice runs, so the button is moved from once. The focus handle is
  // attached only if the slot holds one.
  header.child((slot.back_focus ? std::move(back).track_focus(*slot.back_focus) : std::move(back)).render(ecx));
  header.child(div()
                   .id("library-title")
                   .flex_1()
                   .min_w(0)
                   .flex()
                   .flex_col()
                   .child(div().text_size(16).font_weight(quirn::FontWeight::Medium).child(
                       quirn::text(std::string(library_kind_title(slot.kind)))))
                   .child(caption(count_line)));
  if (library_kind_is_grid(slot.kind)) {
    // Zoom grows with the number of columns, so making previews smaller stops at the maximum.
    header.child(library_zoom_button("library-zoom-out", "icons/minimize-2.svg", "Уменьшить превью",
                                     slot.zoom >= k_library_zoom_max, 1, handle));
    // For whole numbers this is the same as being at or below the minimum: with a minimum of 2 the
    // button is off at 2 and on at 3.
    header.child(library_zoom_button("library-zoom-in", "icons/maximize-2.svg", "Увеличить превью",
                                     slot.zoom < k_library_zoom_min + 1, -1, handle));
  }
  ui::IconButton calendar;
  calendar.id = "library-calendar";
  calendar.label = "Перейти к дате";
  calendar.icon = ui::IconName::CalendarDays;
  // Stays highlighted after the calendar closes for as long as a date filter is in force.
  calendar.selected = slot.date_filter.has_value() || slot.calendar_month.has_value();
  calendar.on_click = view_click(handle, [](ChatPreview& v, quirn::Context<ChatPreview>& vcx) { toggle_library_calendar(v, vcx); });
  header.child(std::move(calendar).render(ecx));
  header.child((slot.close_focus ? std::move(close).track_focus(*slot.close_focus) : std::move(close)).render(ecx));

  quirn::Div panel = div()
                         .id("shared-library")
                         .accessibility(quirn::AccessibilityRole::Dialog, std::string(library_kind_title(slot.kind)))
                         .relative_pos()
                         .w_full()
                         .max_w(k_panel_max_width)
                         .h(library_panel_frame(height).panel_height)
                         .flex()
                         .flex_col()
                         .gap(8)
                         .p(12)
                         .rounded(12)
                         .bg(quirn::rgb(0x1C1F26))
                         .text_color(quirn::rgb(0xFFFFFF))
                         .child(std::move(header));
  if (slot.panel_focus) panel.track_focus(*slot.panel_focus);
  // The focus handling belongs to the main panel only; a parked one is drawn without it.
  if (!parked) on_media_library_focus(panel, cx);
  if (slot.search_input) panel.child(quirn::view(*slot.search_input));
  // The chosen date is an upper bound, so this row tells the user why later items are missing and
  // offers the way back to all dates.
  if (slot.date_filter) {
    panel.child(div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(8)
                    .child(div().flex_1().child(quirn::text("По " + library_group_label(*slot.date_filter, true))))
                    .child(text_button("library-clear-date", "Показать все даты",
                                       view_click(handle, [](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
                                         clear_library_date(v, vcx);
                                       }))
                               .render(ecx)));
  }

  quirn::Div list = div().id("library-scroll").flex().flex_col().gap(12).flex_1().min_h(0).overflow_y_scroll();
  // The scroll handle lives in the slot, so the position survives the rebuilding of the elements
  // on each render. Its offset is read below to choose the rows to build.
  list.track_scroll(slot.scroll);
  if (members) {
    // The member list is drawn by a callback that may not be set, in which case the list stays
    // empty. It gets the search text and the largest possible count, so this panel puts no limit
    // on it.
    if (const auto& member_list = view.community_management_operations->render_member_list) {
      list.child(member_list(view, slot.scope.index, slot.search, std::numeric_limits<std::size_t>::max(), cx));
    }
  } else {
    const std::vector<std::size_t> chats = library_scope_chats(view, slot.scope);
    const bool grid = library_kind_is_grid(slot.kind);
    const bool by_day = slot.kind == LibraryKind::Links;
    std::vector<ItemGroup> groups;
    for (const MediaLibraryItem& item : slot.paging.items) {
      if (!item_visible(view, chats, item)) continue;
      const std::optional<chr::year_month_day> key = period_key(view, slot.kind, item.time_ms);
      // Only neighbours with equal keys are joined, which relies on the items being sorted. In an
      // unsorted list one month could appear under several labels.
      if (groups.empty() || groups.back().key != key) groups.push_back(ItemGroup{key, {}});
      groups.back().items.push_back(&item);
    }
    // The offset is negative once the list is scrolled down. With an offset of -1200 and a panel
    // of 600 px the view starts at 1200 and the window runs from 600 to 2400.
    const float shown_top = -slot.scroll.offset().y;
    const float span = library_panel_frame(height).panel_height;
    const RowWindow window{shown_top - span, shown_top + 2 * span};
    // Captures by reference, which holds because it is called only in the loop below and not
    // stored in an element.
    const ItemRenderer render = [&](const MediaLibraryItem& item) { return render_library_item(view, slot, item, handle); };
    // One running position passes through all groups, so they must be built in display order.
    float y = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      list.child(group_column(groups[i], by_day, slot.zoom, grid, i, window, y, render));
    }
    const bool visible = !groups.empty();
    if (!visible && !slot.paging.loading) {
      // The text can be dereferenced because it is unset only while loading, which the condition
      // has ruled out.
      list.child(div().id("library-empty").text_color(k_muted).child(quirn::text(std::string(*library_empty_text(slot)))));
    }
    if (slot.paging.loading) {
      list.child(div().id("library-loading").text_color(k_muted).child(quirn::text("Загрузка…")));
    } else if (!slot.paging.queue.empty()) {
      list.child(text_button("load-more-library", slot.paging.failed ? "Повторить загрузку" : "Загрузить ещё",
                             view_click(handle, [](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
                               load_media_library_page(v, k_library_follow_ups, vcx);
                             }))
                     .render(ecx));
    }
  }
  panel.child(std::move(list));
  // Added after the list so that it is drawn above it. Its backdrop is positioned absolutely
  // against this panel, so it covers the panel and not the whole window.
  if (slot.calendar_month) panel.child(render_library_calendar(view, slot, *slot.calendar_month, handle, ecx));
  // Without this a press inside the panel would reach the backdrop below and close the library.
  consume_presses(panel);

  const LibraryPanelFrame frame = library_panel_frame(height);
  quirn::Div backdrop = div()
                            .id("shared-library-backdrop")
                            .absolute()
                            .inset_0()
                            .flex()
                            .flex_col()
                            .items_center()
                            .pt(frame.padding)
                            .pb(frame.padding)
                            .pl(16)
                            .pr(16)
                            .bg(quirn::rgb_alpha(theme::k_backdrop, 0.72F));
  // A left press outside the panel does the same as the Close button and goes no further to what
  // lies under the backdrop.
  backdrop.on_mouse_down(quirn::MouseButton::Left, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& e) {
    e.stop_propagation();
    forward_to_view(handle, e.app(), [](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
      leave_media_library(v, true, v.main_window ? vcx.app().window(*v.main_window) : nullptr, vcx);
    });
  });
  return AnyElement(std::move(backdrop.child(std::move(panel))));
}

std::optional<AnyElement> render_media_library(ChatPreview& view, const LibraryScope& scope, quirn::ElementContext&,
                                               quirn::Context<ChatPreview>& cx) {
  if (scope.kind == k_in_room) {
    // The community is checked before its rooms are read, since a stored scope may point past
    // either list by now.
    if (scope.index >= view.communities.size() || scope.sub_index >= view.communities[scope.index].rooms.size()) {
      return std::nullopt;
    }
    const RoomEntry& room = view.communities[scope.index].rooms[scope.sub_index];
    // Voice rooms get no library sections, whichever of the two fields marks them.
    if (room.voice || room.server == RoomServer::Voice) return std::nullopt;
  }
  MediaKindCursor cursor{media_library_counts(view, scope),
                         {LibraryKind::Photos, LibraryKind::Videos, LibraryKind::Files, LibraryKind::Links,
                          LibraryKind::Audio, LibraryKind::Gifs},
                         0,
                         false};
  // The first step decides whether there is a block at all; with no non-empty kind the caller gets
  // nothing, not an empty frame.
  std::optional<LibraryKind> kind = cursor.next_non_empty();
  if (!kind) return std::nullopt;
  const RootViewHandle handle = cx.weak_entity();
  quirn::Div block = div().id("library-sections").w_full().flex().flex_col().gap(2);
  // Each call moves the cursor on, so the rows follow the order of the list above and empty kinds
  // are passed over.
  for (; kind; kind = cursor.next_non_empty()) {
    const CountText count = material_count_text(cursor.counts, *kind);
    quirn::AccessibilityNode node;
    node.role = quirn::AccessibilityRole::Button;
    node.name = std::string(library_kind_title(*kind));
    node.description = count.description;
    // A copy for the click handler, as kind takes the next value on the following pass.
    const LibraryKind open = *kind;
    block.child(div()
                    .id(quirn::ElementId("library-section", static_cast<std::size_t>(open)))
                    .accessibility(std::move(node))
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(8)
                    .p(8)
                    .rounded(8)
                    .cursor_pointer()
                    .hover([](quirn::StyleEdit& s) { s.bg(white(0.06F)); })
                    .active([](quirn::StyleEdit& s) { s.bg(white(0.10F)); })
                    .on_click([handle, scope, open](const quirn::ClickEvent&, quirn::ElementContext& e) {
                      forward_to_view(handle, e.app(), [scope, open](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
                        open_media_library(v, scope, open, v.main_window ? vcx.app().window(*v.main_window) : nullptr,
                                           vcx);
                      });
                    })
                    .child(div().w(38).h(38).flex_none().flex().items_center().justify_center().child(
                        icon(kind_icon(open), 16)))
                    .child(div().flex_1().min_w(0).flex().flex_col().child(
                        quirn::text(std::string(library_kind_title(open)))).child(caption(count.value)))
                    .child(icon("icons/chevron-right.svg", 14)));
  }
  return AnyElement(std::move(block));
}

// Takes ownership of the counts and starts the cursor at the first kind, so the rows show the
// counts as they were when this was built.
PeerMediaRows PeerMediaRows::of(MaterialCountsState counts, std::size_t chat, RootViewHandle handle) {
  return PeerMediaRows{MediaKindCursor{std::move(counts),
                                       {LibraryKind::Photos, LibraryKind::Videos, LibraryKind::Files,
                                        LibraryKind::Links, LibraryKind::Audio, LibraryKind::Gifs},
                                       0,
                                       false},
                       chat, std::move(handle)};
}

// Gives one row per call and advances the cursor held in rows. Call it until it returns nothing;
// to draw the rows again, start from a new PeerMediaRows.
std::optional<AnyElement> peer_media_library_panel(PeerMediaRows& rows) {
  const std::optional<LibraryKind> kind = rows.cursor.next_non_empty();
  if (!kind) return std::nullopt;
  const LibraryKind open = *kind;
  const CountText count = material_count_text(rows.cursor.counts, open);
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = std::string(library_kind_title(open));
  node.description = count.description;
  // Kind 0 with the chat's index: the library opens for this one chat, and the last field is not
  // needed.
  const LibraryScope scope{0, rows.chat, 0};
  return AnyElement(div()
                        .id(quirn::ElementId("peer-library", static_cast<std::size_t>(open)))
                        .accessibility(std::move(node))
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(10)
                        .h(36)
                        .px_(6)
                        .rounded(8)
                        .cursor_pointer()
                        .hover([](quirn::StyleEdit& s) { s.bg(white(0.06F)); })
                        .active([](quirn::StyleEdit& s) { s.bg(white(0.10F)); })
                        .on_click([handle = rows.handle, scope, open](const quirn::ClickEvent&, quirn::ElementContext& e) {
                          forward_to_view(handle, e.app(), [scope, open](ChatPreview& v, quirn::Context<ChatPreview>& vcx) {
                            open_media_library(v, scope, open, v.main_window ? vcx.app().window(*v.main_window) : nullptr,
                                               vcx);
                          });
                        })
                        .child(icon(kind_icon(open), 17, white(1)))
                        .child(quirn::text(std::string(library_kind_title(open))))
                        .child(div().flex_1())
                        .child(caption(count.value))
                        .child(icon("icons/chevron-right.svg", 14)));
}

void zoom_library(ChatPreview& view, std::int32_t step, quirn::Context<ChatPreview>& cx) {
  on_main(view, cx, [step](MediaLibraryState& slot) { slot.zoom = library_zoom_step(slot.zoom, step); });
}

void toggle_library_calendar(ChatPreview& view, quirn::Context<ChatPreview>& cx) {
  const std::optional<chr::year_month_day> today = view.local_clock->today();
  on_main(view, cx, [&](MediaLibraryState& slot) {
    // Pressing the button while the calendar is open only closes it; a date filter stays in force.
    if (slot.calendar_month) {
      slot.calendar_month.reset();
    } else if (slot.date_filter || today) {
      slot.calendar_month = library_calendar_opening(slot.date_filter, today.value_or(*slot.date_filter));
    }
  });
}

void close_library_calendar(ChatPreview& view, quirn::Context<ChatPreview>& cx) {
  on_main(view, cx, [](MediaLibraryState& slot) { slot.calendar_month.reset(); });
}

void step_library_month(ChatPreview& view, std::int32_t months, quirn::Context<ChatPreview>& cx) {
  on_main(view, cx, [months](MediaLibraryState& slot) {
    // A step that arrives after the calendar was closed is ignored and does not open it again.
    if (slot.calendar_month) slot.calendar_month = library_month_step(*slot.calendar_month, months);
  });
}

void choose_library_day(ChatPreview& view, chr::year_month_day day, quirn::Context<ChatPreview>& cx) {
  // Fetches the slot directly, as the reload needs the whole view. The pointer is not used after
  // reload_media_library, which may change the state it leads to.
  MediaLibraryState* slot = main_slot(view);
  if (slot == nullptr) return;
  slot->calendar_month.reset();
  // An unset filter differs from every day, so the first choice always reloads. Choosing the day
  // already in force just closes the calendar and keeps the loaded items.
  if (slot->date_filter != day) {
    slot->date_filter = day;
    reload_media_library(view, cx);
  }
  cx.notify();
}

void clear_library_date(ChatPreview& view, quirn::Context<ChatPreview>& cx) {
  MediaLibraryState* slot = main_slot(view);
  if (slot == nullptr) return;
  slot->calendar_month.reset();
  // With no filter set there is nothing to fetch again; the calendar still closes and the view is
  // redrawn.
  if (slot->date_filter) {
    slot->date_filter.reset();
    reload_media_library(view, cx);
  }
  cx.notify();
}

void open_library_item(ChatPreview& view, std::size_t chat, std::uint64_t message, std::size_t index,
                       quirn::Point anchor, quirn::Context<ChatPreview>& cx) {
  if (!view.message_tools) return;
  open_attachment_viewer(view, chat, message, index, anchor, cx);
}

void open_library_link(ChatPreview& view, const std::string& link, quirn::Context<ChatPreview>& cx) {
  if (!view.message_tools) return;
  // Only an absolute http(s) address goes to the browser.
  const std::optional<protocol::Url> url = protocol::parse_web_link(link);
  // The opener is a global that may not be installed, and its callback is tested separately below;
  // without either a click does nothing.
  if (!url || !cx.app().has_global<ui::UrlOpener>()) return;
  // What is opened is the address as the parser wrote it out, not the raw text of the message.
  if (const ui::UrlOpener& opener = cx.app().global<ui::UrlOpener>(); opener.open) opener.open(url->href());
}

void install_media_library_panels(ChatPreview& view) {
  const auto slot = [&](OverlayLayer layer) -> OverlaySlot& {
    // Slots are indexed by the layer's value less one, so a layer with the value 0 would have no
    // slot.
    return view.overlay_slots[static_cast<std::size_t>(layer) - 1];
  };
  // The overlay layer draws the parked slot and the inline layer the main one. Both callbacks
  // receive the view as an argument, so they hold no reference to it.
  slot(OverlayLayer::LibraryOverlay) = [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
                                          quirn::Context<ChatPreview>& cx) {
    return render_media_library_panel(self, true, frame.viewport.height, ecx, cx);
  };
  slot(OverlayLayer::LibraryInline) = [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
                                         quirn::Context<ChatPreview>& cx) {
    return render_media_library_panel(self, false, frame.viewport.height, ecx, cx);
  };
}

}  // namespace veska::desktop::chat_preview::media::library
