// The results area of the history search panel (the search sidebar draws
// the panel's frame): filter chips, status captions, match navigation, rows
// and paging.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/dividers.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/history_search.hpp"

namespace veska::desktop::chat_preview {
namespace {

// Marks an empty chip slot and also means that no kind is chosen. history_kind() turns it into no
// filter, and opening a search resets history_filter_kind to the same number through
// k_search_no_kind, so the two constants must stay equal.
constexpr std::uint8_t k_no_kind = 255;
constexpr std::uint8_t k_mention_tag = 4;

quirn::Hsla results_white(float alpha) { return quirn::hsla(0, 0, 1.0F, alpha); }

using ViewStep = std::function<void(ChatPreview&, ViewContext&)>;

// The returned handler outlives this render, so it owns copies of the handle and the step. The
// step gets the view as it is at click time and must not capture pointers or references into
// render data.
quirn::Handler<quirn::ClickEvent> click_view(RootViewHandle handle, ViewStep step) {
  return [handle = std::move(handle), step = std::move(step)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), step);
  };
}

/// A text button of the results area: 32 px high, 8 px sides, 4 px top and
/// bottom, 8 px corners, white highlights of 6 % and 10 %.
quirn::Div result_button(std::string id, std::string label, quirn::Handler<quirn::ClickEvent> on_click) {
  // The label is read near the start of the chain for the accessibility name and moved only by the
  // last call. Moving it earlier would leave a later use with an emptied string.
  return quirn::div()
      .id(quirn::ElementId(std::move(id)))
      .accessibility(quirn::AccessibilityRole::Button, label)
      .focusable()
      .cursor_pointer()
      .min_h(32)
      .min_w(0)
      .px_(8)
      .py(4)
      .rounded(8)
      .flex()
      .flex_row()
      .items_center()
      .hover([](quirn::StyleEdit& s) { s.bg(results_white(0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(results_white(0.10F)); })
      .on_click(std::move(on_click))
      .child(quirn::text(std::move(label)));
}

quirn::Div status_caption(std::string_view text) { return message_list::muted_caption(text).px_(6).py(4); }

/// The summary of a hit on one line: breaks and tabs become spaces.
std::string one_line(std::string text) {
  // Replaces byte for byte, so the length stays the same and "a\r\nb" gets two spaces between its
  // letters. The three bytes are ASCII and never occur inside a multi-byte UTF-8 character, so
  // Cyrillic text is not damaged.
  std::ranges::replace_if(text, [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return text;
}

}  // namespace

// --- The filter chips ---

/// One filter slot of the chip row: its tag (255: empty) and label.
struct HistoryFilterSlot {
  std::uint8_t tag = k_no_kind;
  std::string_view label;
};

/// The chips still to build, and what decides them.
struct HistoryChipIterator {
  std::array<HistoryFilterSlot, 4> slots;
  // The slots still to visit are [next, end); end must not exceed the four slots of the array.
  std::size_t next = 0;
  std::size_t end = 0;
  bool mentions_allowed = false;
  std::uint8_t current = k_no_kind;
  RootViewHandle view;
};

/// The next chip; none once the slots are used up.
std::optional<quirn::Div> next_history_filter_chip(HistoryChipIterator& chips) {
  // The index advances before the slot is judged, so a skipped slot is not met again. For a chat
  // that is not a room, three calls give chips, and the fourth passes over the mention slot and
  // returns none.
  while (chips.next < chips.end) {
    const HistoryFilterSlot slot = chips.slots[chips.next++];
    if (slot.tag == k_no_kind || (slot.tag == k_mention_tag && !chips.mentions_allowed)) continue;
    const std::uint8_t tag = slot.tag;
    // The label doubles as the element id, so the labels within a row must differ.
    quirn::Div chip = result_button(std::string(slot.label), std::string(slot.label),
                                    click_view(chips.view, [tag](ChatPreview& view, ViewContext& cx) {
                                      run_operation(view.message_list_operations->toggle_history_filter_chip, view, tag, cx);
                                    }));
    if (tag == chips.current) chip.bg(results_white(0.10F));
    return chip;
  }
  return std::nullopt;
}

// Gives one of three results: nothing at all, the header with its filters alone, or the full area
// with captions, navigation and rows. It is rebuilt from the current state at each call, so no
// match index or row survives from one render to the next.
std::optional<quirn::AnyElement> message_tools::search::render_history_search_results(ChatPreview& root_view,
                                                                                      std::size_t chat,
                                                                                      ViewContext& cx) {
  if (!root_view.message_tools || chat >= root_view.chats.size()) return std::nullopt;
  MessageTools& tools = *root_view.message_tools;
  const std::string query = history_search_query(root_view, cx.app());
  const bool offered = root_view.online && message_tools::server::chat_server_supports_reading_state(root_view, chat);
  const HistorySearchFilter filter = history_search_filter(root_view, cx.app());
  // An over-long query counts as no search, as in history_search_hits(). Otherwise one criterion
  // is enough: an empty query with kind 1 is still a search. The limit is compared with the
  // trimmed query's size in bytes.
  const bool nothing = query.size() > k_history_query_limit ||
                       (query.empty() && tools.history_period.empty() && !filter.author && !filter.kind);
  // These pointers lead into the chat's messages or the server record's results, so neither list
  // may change while the area is built. The click handlers below keep message ids instead.
  const std::vector<const ChatMessage*> hits = history_search_hits(root_view, chat, cx.app());
  const ServerHistorySearch* record =
      tools.server_search && tools.server_search->chat == chat ? &*tools.server_search : nullptr;
  // Without server filters and without criteria there is nothing to draw. With server filters the
  // area stays, so that a kind or an author can be chosen before any text is typed.
  if (!offered && nothing) return std::nullopt;
  const RootViewHandle handle = cx.weak_entity();

  quirn::Div area = quirn::div().id("history-search-results").flex().flex_col().gap(4).min_w(0);
  quirn::Div header = quirn::div().flex().flex_row().items_center().gap(4).min_w(0);
  header.child(quirn::div().flex_1().min_w(0).font_weight(quirn::FontWeight::Medium).child(quirn::text("Результаты поиска")));
  if (offered) {
    header.child(result_button(tools.history_filters_expanded ? "Свернуть фильтры" : "Фильтры",
                               tools.history_filters_expanded ? "Свернуть фильтры" : "Фильтры",
                               click_view(handle, [](ChatPreview& view, ViewContext& vcx) {
                                 run_operation(view.message_list_operations->toggle_history_filters, view, vcx);
                               })));
  }
  area.child(std::move(header));
  if (offered && tools.history_filters_expanded) {
    area.child(quirn::view(tools.history_author_input));
    // The numbers are cast straight to SearchKind by history_kind(), so they must match that
    // enumeration; they need not be consecutive, and 2 has no chip here.
    HistoryChipIterator chips{{{{0, "Файлы"}, {1, "Изображения"}, {3, "Ссылки"}, {k_mention_tag, "Упоминания"}}},
                              0,
                              4,
                              root_view.chats[chat].room.has_value(),
                              tools.history_filter_kind,
                              handle};
    quirn::Div row = quirn::div().flex().flex_row().flex_wrap().gap(2);
    while (auto chip = next_history_filter_chip(chips)) row.child(std::move(*chip));
    area.child(std::move(row));
  }
  // Stops before the captions, so that "nothing found" is not shown when nothing was searched for.
  if (offered && nothing) return quirn::AnyElement(std::move(area));

  if (record && record->loading) area.child(status_caption("Ищем сообщения…"));
  // A failed first page has cleared the results, while a failed further page keeps them, so this
  // caption can stand above rows. The button restarts the search rather than repeating the failed
  // page.
  if (record && record->failed) {
    area.child(status_caption("Поиск недоступен"));
    area.child(
        result_button("Повторить поиск", "Повторить поиск", click_view(handle, [](ChatPreview& view, ViewContext& vcx) {
                        message_tools::state::restart_history_search(view, vcx);
                      })));
  }
  // Used in two places that exclude each other: the navigation row needs a current match found
  // among the hits, the end of the list needs no current match in this chat.
  auto next_page_button = [&] {
    return result_button(
        "Следующая страница", "Следующая страница",
        click_view(handle, [](ChatPreview& view, ViewContext& vcx) { load_next_history_page(view, vcx); }));
  };
  const bool next_page = record && record->next_before && !record->loading;
  if (hits.empty()) {
    // While the record is loading or has failed, the captions above already explain the empty
    // list.
    if (!(record && (record->loading || record->failed))) area.child(status_caption("Ничего не найдено"));
    return quirn::AnyElement(std::move(area));
  }

  // Match navigation: the current match's neighbours, else the first hit.
  const bool match_here = tools.current_match && tools.current_match->chat == chat;
  std::optional<std::size_t> index;
  if (match_here) {
    // The match is stored by message id and located anew each time, because its index shifts when
    // the hits change.
    const auto found = std::ranges::find(hits, tools.current_match->position, &ChatMessage::id);
    if (found != hits.end()) index = static_cast<std::size_t>(found - hits.begin());
  }
  std::optional<std::uint64_t> previous;
  std::optional<std::uint64_t> next;
  // With hits 90, 70, 40 and the match at 70, previous is 90 and next is 40. At 90 there is no
  // previous; without a located match, next is 90.
  if (index) {
    if (*index > 0) previous = hits[*index - 1]->id;
    if (*index + 1 < hits.size()) next = hits[*index + 1]->id;
  } else {
    next = hits.front()->id;
  }
  quirn::Div navigation = quirn::div().flex().flex_row().gap(3);
  auto step_to = [&](std::string label, std::uint64_t position) {
    return result_button(label, label, click_view(handle, [chat, position](ChatPreview& view, ViewContext& vcx) {
                           step_history_match(view, chat, position, vcx);
                         }));
  };
  if (previous) navigation.child(step_to("Предыдущее совпадение", *previous));
  if (next) {
    navigation.child(step_to("Следующее совпадение", *next));
  } else if (next_page) {
    // On the last hit the step forward becomes a page request. Once the page is appended, the same
    // match has a following hit and the ordinary button returns.
    navigation.child(next_page_button());
  }
  area.child(std::move(navigation));

  const std::string own_name = chat_rules::own_display_name(root_view);
  for (const ChatMessage* hit : hits) {
    // Both conditions matter: a message from someone else whose name happens to be "Вы" keeps its
    // author. Outgoing server results already carry the own display name.
    const std::string author = hit->outgoing && hit->author == "Вы" ? own_name : hit->author;
    message_list::SummaryFacts facts;
    if (const auto loaded = tools.loaded_messages.find({chat, hit->id}); loaded != tools.loaded_messages.end()) {
      // The name is passed on only when the message has exactly one attachment.
      if (loaded->second.first_attachment && loaded->second.more_attachments.empty()) {
        facts.single_attachment_name = loaded->second.first_attachment->name;
      }
    }
    const std::string summary = one_line(message_list::message_summary(hit->text, facts));
    quirn::Div line = quirn::div().flex().flex_row().items_center().gap(6).min_w(0);
    line.child(quirn::div().flex_1().min_w(0).font_weight(quirn::FontWeight::Medium).child(quirn::text(author)));
    // Server results have no date when the local clock is absent or gives no stamp; the row then
    // shows the author alone.
    if (hit->local_date) line.child(message_list::muted_caption(format_history_date(*hit->local_date)));
    quirn::AccessibilityNode node;
    node.role = quirn::AccessibilityRole::Button;
    node.name = author + " · " + summary;
    node.actions = {quirn::AccessibilityAction::Click};
    // Copied out because the handler runs after the hits are gone. It also forms the row's element
    // id, which therefore follows the message and not its place in the list.
    const std::uint64_t position = hit->id;
    area.child(quirn::div()
                   .id(quirn::ElementId("history-result", static_cast<std::int64_t>(position)))
                   .accessibility(std::move(node))
                   .cursor_pointer()
                   .flex()
                   .flex_col()
                   .gap(2)
                   .p(8)
                   .rounded(8)
                   .min_w(0)
                   .hover([](quirn::StyleEdit& s) { s.bg(results_white(0.06F)); })
                   .active([](quirn::StyleEdit& s) { s.bg(results_white(0.10F)); })
                   .on_click([handle, chat, position](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                     forward_search_result_click(handle, ecx.app(), chat, position);
                   })
                   .child(std::move(line))
                   .child(message_list::muted_caption(summary).line_clamp(2)));
  }
  if (record) {
    if (next_page && !match_here) area.child(next_page_button());
    // The flag is set when a further page arrives and cleared by a first page, so the way back to
    // the start appears only after paging.
    if (record->appended && !record->loading) {
      area.child(result_button("К началу поиска", "К началу поиска",
                               click_view(handle, [](ChatPreview& view, ViewContext& vcx) {
                                 message_tools::state::restart_history_search(view, vcx);
                               })));
    }
  }
  return quirn::AnyElement(std::move(area));
}

}  // namespace veska::desktop::chat_preview
