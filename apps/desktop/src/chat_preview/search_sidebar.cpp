// The left sidebar: the community rail column, then one panel — the
// history search of the selected chat, the selected community's room list,
// or the conversations panel. The search box shared by the conversations
// panel and the history search, and the history search panel's frame (its
// query box, scope line, period button and summary, and notices) are drawn
// here; the results under the frame come from the history search.

#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"
#include "veska/desktop/chat_preview/communities/room_list.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/history_search.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

/// The muted colour of the magnifier and of the sidebar's captions.
constexpr std::string_view k_period_label = "Выбрать период";
constexpr std::string_view k_update_notice = "Поиск по датам и именам файлов доступен после обновления сервера";
constexpr std::string_view k_too_long_notice = "Запрос слишком длинный";

// --- Stand-ins of neighbouring features not built yet ---

/// The texts of the history search's applied period.
HistoryPeriodTexts applied_history_period(const ChatPreview& view) {
  // An end with empty text stays unset, so a period may have a start, an end, both or neither.
  HistoryPeriodTexts texts;
  if (!view.message_tools) return texts;
  const HistoryPeriod& period = view.message_tools->history_period;
  if (!period.from_text.empty()) texts.start = period.from_text;
  if (!period.until_text.empty()) texts.end = period.until_text;
  return texts;
}

/// A 12 px caption line of the history search panel.
quirn::Div caption(std::string_view id, std::string value, std::uint32_t colour) {
  auto line = div().text_size(12).line_height_px(16).text_color(rgb(colour)).child(text(std::move(value)));
  // An empty id leaves the line without one, as the update notice below does.
  if (!id.empty()) line.id(std::string(id));
  return line;
}

}  // namespace

AnyElement message_tools::search::render_sidebar(ChatPreview& view, float list_width, quirn::ElementContext& ecx,
                                                 ViewContext& cx) {
  const float panel_width = sidebar_panel_width(list_width);
  AnyElement panel;
  // The search shows only while the chat it was opened for is still the selected one, so choosing
  // another chat hides it without closing it. The range test comes last and protects the unchecked
  // index in render_history_search_frame.
  const bool history_open = view.message_tools && view.message_tools->history_search_chat && view.selected_chat &&
                            *view.message_tools->history_search_chat == *view.selected_chat &&
                            *view.selected_chat < view.chats.size();
  // The history search wins over a selected community. A community index past the end of the list
  // falls through to the conversations panel.
  if (history_open) {
    panel = render_history_search_frame(view, *view.selected_chat, panel_width, cx);
  } else if (view.selected_community && *view.selected_community < view.communities.size()) {
    panel = communities::render_room_list(view, *view.selected_community, panel_width, ecx, cx);
  } else {
    panel = render_conversations_panel(view, panel_width, ecx, cx);
  }
  return div()
      .flex()
      .flex_row()
      .gap(k_sidebar_gap)
      .w(list_width)
      .h_full()
      .child(communities::render_community_rail(view, ecx, cx))
      .child(std::move(panel));
}

// Draws the box for both places. They differ in the element id, in when the button at the end
// appears, and in the press handler that only the sidebar has.
AnyElement message_tools::search::render_search_box(ChatPreview& root_view, quirn::Entity<ui::TextInput> input,
                                                    SearchBoxMode mode, ViewContext& cx) {
  const std::string& value = cx.read(input).text();
  // The two flags differ for blank text: three spaces are non-empty but no query. The button then
  // still offers to clear them, if it is shown at all.
  const bool non_empty = !value.empty();
  const bool has_query = !base::trim_white_space(value).empty();
  const bool sidebar = mode == SearchBoxMode::Sidebar;
  auto box =
      div()
          .id(sidebar ? "chat-search-box" : "find-in-chat-box")
          .h(48)
          .flex()
          .flex_row()
          .flex_none()
          .items_center()
          .gap(8)
          .child(
              quirn::svg().path("icons/search.svg").size(16).flex_none().text_color(rgb(theme::k_sidebar_muted_text)))
          .child(div().flex_1().min_w(0).child(quirn::view(input)));
  // The history box always has the button, as it is also the way to close the search. In the
  // sidebar it is left out when the palette is closed and the text is blank.
  if (has_query || !sidebar || root_view.search_palette_open) {
    ui::IconButton clear;
    clear.id = "clear-search";
    clear.label = non_empty ? "Очистить поиск" : "Закрыть поиск";
    clear.icon = ui::IconName::X;
    // The click uses the non_empty value from this render, so it does what the label said when the
    // button was drawn.
    clear.on_click =
        cx.listener([input, mode, non_empty](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) {
          clear_search_box(self, input, mode, non_empty, vcx);
        });
    // The label is read for the tooltip before the button is moved into the child; keep that
    // order.
    box.child(div().id("clear-search-tooltip").flex_none().tooltip(fixed_tooltip(clear.label)).child(
        AnyElement(std::move(clear))));
  }
  if (sidebar) {
    // A press on the box opens the palette.
    box.capture_any_mouse_down(cx.listener([](ChatPreview& self, const quirn::MouseDownEvent& event, ViewContext& vcx) {
      // With the palette already open the press changes nothing, so no redraw is asked for.
      if (event.button != quirn::MouseButton::Left || self.search_palette_open) return;
      self.search_palette_open = true;
      vcx.notify();
    }));
  }
  return box;
}

// Works in two steps: with text in the box a click empties it and keeps the search open, and with
// an empty box a click closes the search.
void message_tools::search::clear_search_box(ChatPreview& view, quirn::Entity<ui::TextInput> input, SearchBoxMode mode,
                                             bool non_empty, ViewContext& cx) {
  if (non_empty) {
    cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
      field.set_text("", ui::InputWindow{}, icx);
    });
    // Focus returns to the input, so the user can type a new query straight away.
    view.request_focus(input);
  } else if (mode == SearchBoxMode::ChatHistory) {
    if (view.message_tools) close_history_search(view, cx);
  } else {
    // Closing the palette takes focus from the input, so the view is flagged to take it back.
    view.search_palette_open = false;
    view.refocus_view = true;
  }
  cx.notify();
}

// Needs an index within view.chats and existing message tools, both of which are used unchecked
// here. render_sidebar tests them before it calls.
AnyElement message_tools::search::render_history_search_frame(ChatPreview& view, std::size_t chat, float panel_width,
                                                              ViewContext& cx) {
  const ChatEntry& entry = view.chats[chat];
  // Server support decides three things together: the period summary, the period button, and the
  // notice shown in their place.
  const bool scoped = message_tools::server::chat_server_supports_scoped_search(view, chat);
  // Without that support a stored period is not summarised, even if its texts are filled in.
  const std::optional<std::string> summary =
      scoped ? history_period_summary(applied_history_period(view)) : std::nullopt;
  const bool too_long = history_query_too_long(cx.read(view.message_tools->find_in_chat_input).text());

  auto captions = div().flex().flex_col().flex_1().min_w(0).child(
      caption("history-search-scope", history_scope_text(entry.title, entry.room.has_value()), theme::k_muted_text));
  if (summary) captions.child(caption("history-period-summary", *summary, theme::k_accent));
  auto scope_row = div().flex().flex_row().items_center().gap(6).px_(8).child(std::move(captions));
  if (scoped) {
    ui::IconButton period;
    period.id = "history-period";
    period.label = std::string(k_period_label);
    period.icon = ui::IconName::CalendarDays;
    period.size = quirn::Size{30, 30};
    // The button looks selected exactly when the summary line is shown, since both depend on the
    // same value.
    period.selected = summary.has_value();
    period.on_click = cx.listener(
        [](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) { open_history_period_dialog(self, vcx); });
    scope_row.child(div()
                        .id("history-period-tooltip")
                        .flex_none()
                        .tooltip(fixed_tooltip(std::string(k_period_label)))
                        .child(AnyElement(std::move(period))));
  }
  auto scroll = div()
                    .id("history-search-scroll")
                    .flex()
                    .flex_col()
                    .flex_1()
                    .min_h(0)
                    .overflow_y_scroll()
                    .bg(rgb(theme::k_sidebar))
                    .rounded(12)
                    .py(8)
                    .gap(6)
                    .child(std::move(scope_row));
  if (!scoped) scroll.child(caption("", std::string(k_update_notice), theme::k_muted_text).px_(8));
  // A query that is too long only adds this line; the results are still requested below and decide
  // for themselves what to show.
  if (too_long) scroll.child(caption("history-search-error", std::string(k_too_long_notice), theme::k_alert).px_(8));
  // No results element means that the scroll area ends with the captions and notices.
  if (auto results = render_history_search_results(view, chat, cx)) scroll.child(std::move(*results));
  return div()
      .id("history-search-panel")
      .accessibility(quirn::AccessibilityRole::Group, "Поиск в чате")
      .flex()
      .flex_col()
      .flex_none()
      .gap(8)
      .w(panel_width)
      .h_full()
      .child(render_search_box(view, view.message_tools->find_in_chat_input, SearchBoxMode::ChatHistory, cx))
      .child(std::move(scroll));
}

}  // namespace veska::desktop::chat_preview
