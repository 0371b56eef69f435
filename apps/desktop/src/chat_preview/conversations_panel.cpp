// The conversations panel: the `chat-search` box, then either the search
// palette (frequent and recent conversations, open public servers) or the
// list of matching conversations and communities with the public servers
// and people found for the query, the "Ещё беседы" paging and its automatic
// trigger near the end of the list, and the empty states.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/pin_records.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/rows_in_view.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/login_view.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

/// Where the entry being dragged over the list stands in it, and what its
/// slot tells.
struct DraggedSlot {
  std::size_t position = 0;
  bool returning = false;
  /// Moves on with each new drop target: the slot's arrival animates again.
  std::uint64_t changes = 0;
  float direction = 1;
};

/// The drag's adjustment of the listed entries while the dragged entry is
/// over the list: an entry coming back from the left panel joins them at
/// its place in the order; a pinned entry being reordered stands at its
/// would-be position (at most the last).
std::optional<DraggedSlot> place_dragged_entry(const ChatPreview& view, std::vector<ListedItem>& entries) {
  if (!view.item_drag || !view.item_drag->active) return std::nullopt;
  const ItemDrag& drag = *view.item_drag;
  const ListedItem item{drag.is_community, drag.index};
  if (drag.is_community ? item.index >= view.communities.size() : item.index >= view.chats.size()) return std::nullopt;
  DraggedSlot slot{.position = 0, .returning = false, .changes = drag.target_changes, .direction = drag.direction};
  auto found = std::ranges::find(entries, item);
  if (drag.zone == DropZone::BackToList) {
    slot.returning = true;
    if (found == entries.end()) {
      std::vector<std::size_t> chats;
      std::vector<std::size_t> listed_communities;
      for (const ListedItem& entry : entries) (entry.community ? listed_communities : chats).push_back(entry.index);
      (item.community ? listed_communities : chats).push_back(item.index);
      entries.clear();
      for (const auto& [community, index] : communities::sort_chat_list(view, chats, listed_communities)) {
        entries.push_back({community, index});
      }
      found = std::ranges::find(entries, item);
      if (found == entries.end()) return std::nullopt;
    }
    slot.position = static_cast<std::size_t>(found - entries.begin());
    return slot;
  }
  if (drag.zone != DropZone::Pinned || entries.empty() || found == entries.end()) return std::nullopt;
  entries.erase(found);
  slot.position = std::min(drag.target_index, entries.size());
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(slot.position), item);
  return slot;
}

/// The slot of the dragged entry: faded over a placeholder, named for what
/// the drop will do, and sliding into place as the target moves.
AnyElement dragged_slot(quirn::Div slot, const DraggedSlot& dragged, bool animate) {
  slot.opacity(0.55F)
      .rounded(8)
      .bg(quirn::hsla(0, 0, 1, 0.04F))
      .accessibility(quirn::AccessibilityRole::Group,
                     std::string(dragged.returning ? "Место возврата в список бесед" : "Новое место закреплённой беседы"));
  if (!animate || dragged.changes == 0) return AnyElement(std::move(slot));
  return AnyElement(quirn::with_animation(
      std::move(slot), quirn::ElementId("social-pin-drag-slot", static_cast<std::int64_t>(dragged.changes)),
      quirn::Animation{std::chrono::milliseconds(130), ease_out_bezier},
      [shift = dragged.direction](quirn::Div element, float t) {
        // From 10 px back along the move to its place.
        element.relative_pos().top(-10 * shift * (1 - t));
        return element;
      }));
}

/// The list's background while an entry dragged back from the left panel is over it.
constexpr std::uint32_t k_list_drop_target = 0x211816;

/// Every row of the list is this high (the conversation row's 40 px picture and 8 px padding).
constexpr float k_row_height = k_chat_list_row_height;
constexpr std::size_t k_frequent_tiles = 5;
constexpr std::size_t k_palette_rows = 6;

/// The rows drawn this frame, [first, last), of a list of `count` rows
/// scrolled `scrolled` px down in a container `height` px high (0 before its
/// first layout: the window's height stands in).
std::pair<std::size_t, std::size_t> drawn_rows(std::size_t count, float scrolled, float height, float window_height) {
  if (count <= k_whole_list_rows) return {0, count};
  return rows_in_view(count, k_row_height, std::max(0.0F, scrolled), height > 0 ? height : window_height);
}

/// The entry of `entries` that holds the list's tab stop, among the drawn
/// ones [first, last): the cursor's, else the selected chat's or community's,
/// else the first drawn (`entries.size()` when none is drawn).
std::size_t list_stop(const ChatPreview& view, const std::vector<ListedItem>& entries, std::size_t first,
                      std::size_t last) {
  const auto drawn = [&](const ListedItem& wanted) -> std::optional<std::size_t> {
    for (std::size_t at = first; at < last && at < entries.size(); ++at) {
      if (entries[at] == wanted) return at;
    }
    return std::nullopt;
  };
  if (view.chat_list_cursor) {
    if (auto at = drawn(*view.chat_list_cursor)) return *at;
  }
  if (view.selected_community) {
    if (auto at = drawn(ListedItem{true, *view.selected_community})) return *at;
  } else if (view.selected_chat) {
    if (auto at = drawn(ListedItem{false, *view.selected_chat})) return *at;
  }
  return first < last ? first : entries.size();
}

/// An entry the list's stop can step to, with its place in the list.
struct StepTarget {
  std::size_t at = 0;
  ListedItem item;
};

/// Up and Down step the list's stop to the entry above or below, Home and
/// End to the first and the last; the list scrolls so that it is drawn, and
/// the focus goes with it. The entries are the ones drawn from (at least
/// one), `stop` the one that holds the stop now. The handler is made on
/// every frame and keeps only the four entries a key can reach, not a copy
/// of a list that may be thousands long.
void step_list_focus_with_arrows(quirn::Div& list, RootViewHandle handle, quirn::FocusHandle focus,
                                 const std::vector<ListedItem>& entries, std::size_t stop) {
  const auto target_at = [&](std::size_t at) { return StepTarget{at, entries[at]}; };
  const StepTarget up = target_at(stop > 0 ? stop - 1 : 0);
  const StepTarget down = target_at(std::min(stop + 1, entries.size() - 1));
  const StepTarget home = target_at(0);
  const StepTarget end = target_at(entries.size() - 1);
  list.on_key_down([handle = std::move(handle), focus = std::move(focus), up, down, home, end](
                       const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    quirn::ElementContext* kcx = control.element_context();
    if (kcx == nullptr || !kcx->is_focused(focus) || event.key_press.modifiers != quirn::Modifiers{}) return;
    const std::string& key = event.key_press.key;
    StepTarget chosen;
    if (key == "up") {
      chosen = up;
    } else if (key == "down") {
      chosen = down;
    } else if (key == "home") {
      chosen = home;
    } else if (key == "end") {
      chosen = end;
    } else {
      return;
    }
    control.stop_propagation();
    forward_to_view(handle, kcx->app(), [&](ChatPreview& view, ViewContext& vcx) {
      const std::size_t target = chosen.at;
      view.chat_list_cursor = chosen.item;
      const float top = k_chat_list_top_padding + static_cast<float>(target) * k_row_height;
      const float height = view.chat_list_scroll.bounds().size.height;
      const quirn::Point offset = view.chat_list_scroll.offset();
      if (top < -offset.y) {
        view.chat_list_scroll.set_offset({offset.x, -top});
      } else if (height > 0 && top + k_row_height > -offset.y + height) {
        view.chat_list_scroll.set_offset({offset.x, -(top + k_row_height - height)});
      }
      vcx.notify();
    });
    // The row the stop moved to is drawn next; the focus stays on the stop
    // and shows the keyboard's look, also after a press had put it there.
    kcx->focus_by_keyboard(focus);
  });
}

/// A right press on a list entry opens its item menu at the pointer; a left
/// press may become its drag.
void press_opens_item_menu_or_drag(quirn::Div& slot, const RootViewHandle& handle, ListedItem item,
                                   std::size_t position) {
  slot.on_mouse_down(quirn::MouseButton::Right,
                     [handle, item](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
                       ecx.stop_propagation();
                       const quirn::Size viewport = ecx.viewport_size();
                       forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                         pins::open_item_menu(view, item.community, item.index, false, event.position, viewport, vcx);
                       });
                     });
  slot.on_mouse_down(quirn::MouseButton::Left,
                     [handle, item, position](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
                       forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                         pins::begin_item_drag(view, item.community, item.index, position, false, event.position, vcx);
                       });
                     });
}

/// The 12 px caption above the list's public servers.
quirn::Div section_caption(std::string_view title) {
  return div()
      .px_(8)
      .text_size(12)
      .line_height_px(16)
      .text_color(rgb(theme::k_sidebar_muted_text))
      .child(text(std::string(title)));
}

/// The 1 px divider between the palette's sections, inset 8 px at both sides.
quirn::Div palette_divider(float above) {
  return div().mt(quirn::px(above)).ml(quirn::px(8)).mr(quirn::px(8)).h(1).flex_none().bg(quirn::rgb_alpha(0xFFFFFF, 0.08F));
}

/// The hover and press backgrounds of the palette's entries.
void palette_entry_look(quirn::Div& entry) {
  entry.hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.10F)); });
}

/// The people search's status line.
AnyElement people_status(std::string_view value) {
  return div()
      .id("people-search-status")
      .accessibility(quirn::AccessibilityRole::Label, std::string(value))
      .px_(8)
      .py(12)
      .text_size(12)
      .line_height_px(16)
      .text_color(rgb(theme::k_sidebar_muted_text))
      .child(text(std::string(value)));
}

/// A one-line name row (a community, a public server) until those rows get
/// their own look and actions with the communities' browsing.
quirn::Div name_row(quirn::ElementId id, const std::string& name) {
  auto row = div()
                 .id(std::move(id))
                 .accessibility(quirn::AccessibilityRole::Label, name)
                 .w_full()
                 .h(k_row_height)
                 .flex_none()
                 .flex()
                 .items_center()
                 .px_(12)
                 .rounded(8)
                 .text_size(14)
                 .line_height_px(20)
                 .child(text(name).text_ellipsis().whitespace_nowrap());
  return row;
}

}  // namespace

AnyElement message_tools::search::render_search_palette(ChatPreview& view, ViewContext& cx) {
  std::vector<std::size_t> recent = chat_search_matches(view, "").chats;
  std::vector<std::size_t> open_communities;
  for (std::size_t i = 0; i < view.communities.size(); ++i) {
    if (view.communities[i].is_public && !view.communities[i].hidden) open_communities.push_back(i);
  }
  auto palette = div().id("search-palette").flex().flex_col().gap(4);
  if (recent.empty() && open_communities.empty()) {
    return palette.child(div()
                             .py(16)
                             .px_(8)
                             .text_size(13)
                             .text_color(rgb(theme::k_secondary_text))
                             .child(text("Введите имя или @username для поиска")));
  }
  // Choosing an entry opens the chat, which empties the search field and closes the palette.
  auto entry = [&](const char* id, std::size_t chat) {
    auto element = div()
                       .id(quirn::ElementId(id, static_cast<std::int64_t>(chat)))
                       .accessibility(quirn::AccessibilityRole::Button, view.chats[chat].title)
                       .rounded(8)
                       .cursor_pointer()
                       .flex()
                       .items_center()
                       .on_click(cx.listener([chat](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) {
                         reading::select_chat(self, chat, vcx);
                       }));
    palette_entry_look(element);
    return element;
  };
  if (!recent.empty()) {
    auto frequent = div().flex().flex_row().flex_wrap().gap(4).px_(6).pb(6);
    for (std::size_t n = 0; n < recent.size() && n < k_frequent_tiles; ++n) {
      const std::size_t chat = recent[n];
      auto tile = entry("search-frequent", chat);
      tile.w(56)
          .py(6)
          .px_(2)
          .flex_col()
          .gap(4)
          .child(chat_avatar(view, chat, 40, true, cx))
          .child(text(view.chats[chat].title)
                     .w_full()
                     .text_size(11.5F)
                     .line_height_px(14)
                     .text_color(rgb(theme::k_muted_text))
                     .text_ellipsis()
                     .whitespace_nowrap());
      frequent.child(std::move(tile));
    }
    auto rows = div().flex().flex_col();
    for (std::size_t n = 0; n < recent.size() && n < k_palette_rows; ++n) {
      const std::size_t chat = recent[n];
      const auto draft = draft_preview(view, chat, cx);
      auto second = div().flex().flex_row().items_center().min_w(0).text_size(12).line_height_px(16);
      if (draft) {
        second.child(text("Черновик:").mr(quirn::px(4)).flex_shrink_0().text_color(rgb(theme::k_alert)))
            .child(text(draft->first).text_color(rgb(theme::k_secondary_text)).text_ellipsis().whitespace_nowrap());
      } else {
        std::string shown = chat_list_preview(view, chat).text;
        if (shown.empty()) shown = "Личная переписка";
        second.child(text(std::move(shown)).text_color(rgb(theme::k_secondary_text)).text_ellipsis().whitespace_nowrap());
      }
      auto row = entry("search-recent", chat);
      row.w_full()
          .py(6)
          .px_(8)
          .flex_row()
          .gap(10)
          .child(chat_avatar(view, chat, 34, true, cx))
          .child(div()
                     .flex()
                     .flex_col()
                     .flex_1()
                     .min_w(0)
                     .gap(1)
                     .child(text(view.chats[chat].title)
                                .text_size(13.5F)
                                .line_height_px(18)
                                .text_color(rgb(0xFFFFFF))
                                .text_ellipsis()
                                .whitespace_nowrap())
                     .child(std::move(second)));
      rows.child(std::move(row));
    }
    palette.child(caption_label("Частые контакты"))
        .child(std::move(frequent))
        .child(palette_divider(0))
        .child(caption_label("Последние переписки"))
        .child(std::move(rows));
  }
  if (!open_communities.empty()) {
    if (!recent.empty()) palette.child(palette_divider(4));
    palette.child(caption_label("Публичные серверы"));
    for (std::size_t n = 0; n < open_communities.size() && n < k_palette_rows; ++n) {
      const std::size_t community = open_communities[n];
      palette.child(name_row(quirn::ElementId("search-public-server", static_cast<std::int64_t>(community)),
                             view.communities[community].name));
    }
  }
  return palette;
}

AnyElement message_tools::search::render_conversations_panel(ChatPreview& root_view, float panel_width,
                                                             quirn::ElementContext& ecx, ViewContext& cx) {
  const std::string query(base::trim_white_space(cx.read(*root_view.chat_search_input).text()));
  const bool palette = query.empty() && root_view.search_palette_open;
  const bool signed_in = root_view.online && root_view.online->session;
  // The list puts the matches in its own order and the people block only
  // looks for a peer among them, so the chats stay in index order.
  const ChatSearchMatches matches = chat_search_matches(root_view, query, MatchOrder::ChatIndex);
  root_view.chat_list_query = query;

  // The people block: only online, for a query.
  std::vector<AnyElement> people_block;
  if (signed_in && !query.empty()) {
    if (root_view.people_search_state == PeopleSearchState::Results) {
      // Nobody found counts the people shown: blocked ones are left out.
      const bool none_found = !next_people_result_row(root_view, 0, matches.chats).has_value();
      if (matches.chats.empty() && none_found) {
        people_block.push_back(people_status(people_search_status_text(root_view.people_search_state, query)));
      } else {
        for (auto at = next_people_result_row(root_view, 0, matches.chats); at;
             at = next_people_result_row(root_view, *at + 1, matches.chats)) {
          const client_core::dm::PersonMatch& person = (*root_view.people_search_answers.people)[*at];
          const std::string& name = person.display_name.empty() ? person.username : person.display_name;
          auto row =
              div()
                  .id(quirn::ElementId("people-result", static_cast<std::int64_t>(*at)))
                  .accessibility(quirn::AccessibilityRole::Button, name)
                  .h(k_row_height)
                  .flex_none()
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(10)
                  .px_(8)
                  .rounded(8)
                  .cursor_pointer()
                  .child(avatar_element(root_view, person.account_id, 40))
                  .child(div()
                             .flex()
                             .flex_col()
                             .flex_1()
                             .min_w(0)
                             .child(text(name).text_size(14).line_height_px(20).text_ellipsis().whitespace_nowrap())
                             .child(text("@" + person.username)
                                        .text_size(12)
                                        .line_height_px(16)
                                        .text_color(rgb(theme::k_secondary_text))
                                        .text_ellipsis()
                                        .whitespace_nowrap()))
                  .on_click(cx.listener(
                      [account = person.account_id](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) {
                        open_person_result(self, account, vcx);
                      }));
          palette_entry_look(row);
          people_block.emplace_back(std::move(row));
        }
      }
    } else {
      people_block.push_back(people_status(people_search_status_text(root_view.people_search_state, query)));
    }
  }

  // Near the end of the list the next page of conversations is asked for, once.
  const float scrolled = -root_view.chat_list_scroll.offset().y;
  if (signed_in && query.empty() && !palette && root_view.direct_chats.conversations_older_cursor &&
      !root_view.direct_chats.conversation_page_loading &&
      conversations_page_due(scrolled, root_view.chat_list_scroll.max_offset().height)) {
    cx.defer([weak = cx.weak_entity()](quirn::App& app) {
      if (auto view = weak.upgrade()) {
        app.update_entity(
            *view, [](ChatPreview& self, ViewContext& vcx) { direct_chats::load_more_conversations(self, vcx); });
      }
    });
  }

  auto body = div()
                  .id("chat-list")
                  .flex()
                  .flex_col()
                  .flex_1()
                  .min_h(0)
                  .overflow_y_scroll()
                  .track_scroll(root_view.chat_list_scroll)
                  .rounded(12)
                  .py(4)
                  .bg(rgb(theme::k_sidebar));
  if (palette) {
    body.child(render_search_palette(root_view, cx));
  } else {
    // Pinned items first, then drafts, then chats and communities by activity.
    std::vector<ListedItem> entries = pins::chat_list_items(root_view, query, matches);
    const std::optional<DraggedSlot> dragged = place_dragged_entry(root_view, entries);
    // The list lightens under an entry coming back from the left panel, the
    // place it drops into.
    if (dragged && dragged->returning) body.bg(rgb(k_list_drop_target));
    const auto [first, last] = drawn_rows(entries.size(), scrolled, root_view.chat_list_scroll.bounds().size.height,
                                          ecx.viewport_size().height);
    if (!root_view.chat_list_focus) root_view.chat_list_focus = cx.app().focus_handle();
    const std::size_t stop = list_stop(root_view, entries, first, last);
    if (stop < entries.size()) step_list_focus_with_arrows(body, cx.weak_entity(), *root_view.chat_list_focus, entries, stop);
    if (first > 0) body.child(div().flex_none().h(static_cast<float>(first) * k_row_height));
    for (std::size_t at = first; at < last; ++at) {
      const ListedItem& item = entries[at];
      auto slot = div().id(quirn::ElementId("social-row-slot", static_cast<std::int64_t>(at))).flex_none().w_full();
      press_opens_item_menu_or_drag(slot, cx.weak_entity(), item, at);
      const quirn::FocusHandle* list_focus = at == stop ? &*root_view.chat_list_focus : nullptr;
      if (item.community) {
        slot.child(
            communities::community_entry(root_view, item.index, communities::EntryMode::List, ecx, cx, list_focus));
      } else {
        slot.child(render_chat_row(root_view, item.index, ecx, cx, list_focus));
      }
      if (dragged && dragged->position == at) {
        body.child(dragged_slot(std::move(slot), *dragged, root_view.animations_allowed(cx.app())));
        continue;
      }
      body.child(std::move(slot));
    }
    if (last < entries.size()) {
      body.child(div().flex_none().h(static_cast<float>(entries.size() - last) * k_row_height));
    }
    // The public servers found for the query.
    const bool servers_found =
        root_view.people_search_answers.communities && !root_view.people_search_answers.communities->empty();
    if (signed_in && public_guilds_available(root_view) && (servers_found || root_view.public_communities_failed)) {
      body.child(section_caption(root_view.public_communities_failed ? "Поиск серверов временно недоступен"
                                                                     : "Открытые серверы")
                     .pt(8));
      if (!root_view.public_communities_failed && servers_found) {
        const auto& found = *root_view.people_search_answers.communities;
        for (const auto& guild : found) body.child(communities::render_public_community_row(root_view, guild, cx));
      }
    }
    for (auto& element : people_block) body.child(std::move(element));
    if (query.empty() && signed_in && root_view.direct_chats.conversations_older_cursor) {
      ui::Button more;
      more.id = "more-chats";
      more.label = "Ещё беседы";
      more.variant = ui::ButtonVariant::Ghost;
      more.size = ui::ButtonSize::Compact;
      more.on_click = cx.listener([](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) {
        direct_chats::load_more_conversations(self, vcx);
      });
      body.child(div().px_(8).py(4).flex_none().child(std::move(more).render(ecx)));
    }
    if (entries.empty()) {
      // Online, the people block speaks for a query that found no conversation.
      if (query.empty() || !root_view.online) {
        // With nothing left here because all of it went to the left panel, the list says so.
        const bool all_on_panel =
            query.empty() && pins::hide_rail_items_in_chat_list(root_view) && !pins::rail_entries(root_view).empty();
        body.child(div()
                       .id("empty-search")
                       .px_(8)
                       .py(16)
                       .text_size(14)
                       .text_color(rgb(theme::k_sidebar_muted_text))
                       .child(text(all_on_panel ? "Все чаты перенесены в левую панель" : "Беседы не найдены")));
      }
    }
  }

  auto panel = div()
                   .id("sidebar")
                   .accessibility(quirn::AccessibilityRole::Group, "Беседы")
                   .flex()
                   .flex_col()
                   .flex_none()
                   .gap(8)
                   .w(panel_width)
                   .h_full()
                   .child(render_search_box(root_view, *root_view.chat_search_input, SearchBoxMode::Sidebar, cx));
  if (auto status = direct_chats::render_status_message(root_view)) panel.child(std::move(*status));
  panel.child(std::move(body));
  if (root_view.online) {
    if (auto notice = render_status_notice(root_view)) panel.child(std::move(*notice));
  }
  return panel;
}

}  // namespace veska::desktop::chat_preview
