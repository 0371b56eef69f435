// The history search's period: the date syntax of the period dialog, its
// opening and calendar toggle, and the apply step that turns the two dates
// into local day boundaries in Unix milliseconds.

#include <charconv>
#include <cstdio>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/field_handlers.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/history_search.hpp"

namespace veska::desktop::chat_preview {
namespace {

using std::chrono::year_month_day;

// Ten characters hold the longest full date, such as 31.12.2024.
constexpr std::size_t k_date_limit = 10;
constexpr std::string_view k_date_placeholder = "ДД.ММ.ГГГГ или год";

// Empty text counts as not a number, and only ASCII digits pass, so signs and inner spaces are
// refused.
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The length and digit checks come before the conversion, which is why the result of from_chars is
// not examined. Callers ask for at most four digits, so the value stays within 9999 and cannot
// overflow an int.
std::optional<int> read_number(std::string_view text, std::size_t min_digits, std::size_t max_digits) {
  if (text.size() < min_digits || text.size() > max_digits || !all_digits(text)) return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

/// Three parts split at `separator`; none unless there are exactly three.
std::optional<std::array<std::string_view, 3>> split_three(std::string_view text, char separator) {
  std::array<std::string_view, 3> parts;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t mark = text.find(separator);
    if ((mark == std::string_view::npos) != (i == 2)) return std::nullopt;
    parts[i] = text.substr(0, mark);
    if (mark != std::string_view::npos) text.remove_prefix(mark + 1);
  }
  return parts;
}

// A missing part gives no date, so callers can pass read_number results straight in. The year is
// limited to four digits here, while ok() rejects combinations such as month 13 or 30 February.
std::optional<year_month_day> checked_date(std::optional<int> year, std::optional<int> month, std::optional<int> day) {
  if (!year || !month || !day || *year < 1 || *year > 9999) return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string input_text(const quirn::Entity<ui::TextInput>& input, const quirn::App& app) {
  return input.read(app).text();
}

}  // namespace

// There are three outcomes: an error for unreadable text, an empty optional for blank text,
// meaning no bound on that side, and a date. `is_end` matters only for a bare year: "2024" becomes
// 1 January 2024 as a start and 31 December 2024 as an end.
std::expected<std::optional<year_month_day>, std::string_view> parse_history_date(std::string_view text, bool is_end) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  const auto failure = std::unexpected(k_history_date_error);
  if (trimmed.size() == 4 && all_digits(trimmed)) {
    const int year = *read_number(trimmed, 4, 4);
    // "0000" passes the digit test. Without this check, checked_date would return an empty
    // optional, which the caller would take as a successful open bound and not as an error.
    if (year < 1) return failure;
    return is_end ? checked_date(year, 12, 31) : checked_date(year, 1, 1);
  }
  // Dots mean day first and dashes mean year first, so "5.3.2024" and "2024-3-5" both give 5 March
  // 2024. The year needs exactly four digits in either form; day and month take one or two.
  if (auto parts = split_three(trimmed, '.')) {
    if (auto date = checked_date(read_number((*parts)[2], 4, 4), read_number((*parts)[1], 1, 2),
                                 read_number((*parts)[0], 1, 2))) {
      return date;
    }
  }
  if (auto parts = split_three(trimmed, '-')) {
    if (auto date = checked_date(read_number((*parts)[0], 4, 4), read_number((*parts)[1], 1, 2),
                                 read_number((*parts)[2], 1, 2))) {
      return date;
    }
  }
  return failure;
}

// The result can be read back by parse_history_date and, for years up to 9999, is ten characters
// long, so it fits the date fields. The calendar relies on this when it writes a picked day into
// one.
std::string format_history_date(year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return text;
}

// Takes effect only while the dialog is open. The new period is stored even when its bounds are
// unchanged, so the typed texts are kept, but the search restarts only when the bounds differ.
void message_tools::search::set_history_filter(ChatPreview& view, HistoryPeriod period, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->history_period_dialog) return;
  MessageTools& tools = *view.message_tools;
  // Has to be worked out before the next line overwrites the old period.
  const bool changed = !tools.history_period.same_bounds(period);
  tools.history_period = std::move(period);
  close_history_filter_dialog(view, cx);
  if (changed) message_tools::state::restart_history_search(view, cx);
}

void message_tools::search::close_history_filter_dialog(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  // Read before clear_panel_focus, so the decision below rests on the state at entry. The focus
  // returns to the search field only if the dialog was really open.
  const bool open = tools.history_period_dialog.has_value();
  tools.clear_panel_focus();
  if (!open) return;
  view.request_focus(tools.find_in_chat_input);
  cx.notify();
}

void message_tools::search::open_history_period_dialog(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.selected_chat || !root_view.message_tools) return;
  const std::size_t chat = *root_view.selected_chat;
  MessageTools& tools = *root_view.message_tools;
  // The server's support is checked only while online; offline, the dialog opens without this
  // condition.
  if (root_view.online && !message_tools::server::chat_server_supports_scoped_search(root_view, chat)) return;
  // The search must belong to the selected chat. A repeated call with the dialog already open also
  // stops here, so it cannot replace the form and lose what was typed.
  if (tools.history_search_chat != chat || tools.history_period_dialog) return;
  HistoryPeriodForm form;
  auto make_input = [&](std::string id, std::string label, const std::string& text) {
    return cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
      return ui::TextInput::with_value(std::move(id), std::move(label), std::string(k_date_placeholder), false,
                                       k_date_limit, text);
    });
  };
  // The fields are filled from the texts kept with the last applied period, not from its
  // millisecond bounds, so a typed "2024" comes back as "2024".
  form.from_input = make_input("search-from", "С даты", tools.history_period.from_text);
  form.through_input = make_input("search-through", "По дату", tools.history_period.until_text);
  for (const auto* input : {&form.from_input, &form.through_input}) {
    // The form holds the subscriptions next to the inputs they listen to, so both are replaced
    // together.
    form.subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
        *input, [](ChatPreview& view, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event,
                   ViewContext& vcx) { on_history_period_input(view, event, vcx); }));
  }
  // Must precede the move of `form` on the next line, after which from_input is no longer usable
  // here.
  root_view.request_focus(form.from_input);
  tools.history_period_form = std::move(form);
  // Form and dialog handles are set in the same step, since most steps of the dialog go on only
  // when both are present.
  tools.history_period_dialog = DialogFocus{cx.app().focus_handle(), cx.app().focus_handle(), cx.app().focus_handle()};
  tools.history_period_error.reset();
  cx.notify();
}

// `which` is 0 for the start and 1 for the end; calendar_for uses 2 for no calendar. Pressing the
// open calendar's own toggle closes it, while the other toggle moves it to the other field at
// once.
void message_tools::search::toggle_period_calendar(ChatPreview& view, std::uint8_t which, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->history_period_dialog || !view.message_tools->history_period_form ||
      which > 1) {
    return;
  }
  HistoryPeriodForm& form = *view.message_tools->history_period_form;
  if (form.calendar_for == which) {
    form.calendar_for = 2;
    form.calendar_month.reset();
    cx.notify();
    return;
  }
  const auto& input = which == 0 ? form.from_input : form.through_input;
  std::optional<year_month_day> shown;
  // The month comes from the field's date if it has one, else from today by the local clock, else
  // from today in UTC. A bare "2024" in the end field reads as 31 December, so the calendar opens
  // on December 2024.
  if (auto parsed = parse_history_date(input_text(input, cx.app()), which == 1); parsed && *parsed) shown = **parsed;
  if (!shown && view.local_clock) shown = view.local_clock->local_date(view.local_clock->now());
  if (!shown) shown = year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  form.calendar_for = which;
  // The day is set to 1 because the grid takes the weekday of this date as that of its first cell.
  form.calendar_month = year_month_day{shown->year(), shown->month(), std::chrono::day{1}};
  cx.notify();
}

// Builds the whole period before storing any of it. Each failure sets the error text and leaves
// the dialog open with the previous period still in force.
void message_tools::search::apply_history_period(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->history_period_dialog || !view.message_tools->history_period_form)
    return;
  MessageTools& tools = *view.message_tools;
  const std::string from_text = input_text(tools.history_period_form->from_input, cx.app());
  const std::string through_text = input_text(tools.history_period_form->through_input, cx.app());
  auto fail = [&](std::string_view error) {
    tools.history_period_error = std::string(error);
    cx.notify();
  };
  const auto from = parse_history_date(from_text, false);
  if (!from) return fail(from.error());
  const auto through = parse_history_date(through_text, true);
  if (!through) return fail(through.error());
  // Compared only when both bounds are given. Equal dates pass and make a period of one day.
  if (*from && *through && std::chrono::sys_days(**through) < std::chrono::sys_days(**from)) {
    return fail(k_history_period_reversed);
  }
  HistoryPeriod period;
  // The trimmed texts travel with the bounds so that the dialog can show them when it is opened
  // again.
  period.from_text = std::string(base::trim_white_space(from_text));
  period.until_text = std::string(base::trim_white_space(through_text));
  const std::shared_ptr<const LocalClock> clock = view.local_clock ? view.local_clock : LocalClock::system();
  // An empty field leaves its bound as HistoryPeriod initialises it.
  if (*from) {
    const auto start = clock->resolve_local_datetime(**from);
    if (!start) return fail(start.error());
    period.from_ms = *start;
  }
  if (*through) {
    // The end bound is the start of the day after the chosen one, so the chosen day is covered in
    // full: 31.12.2024 resolves 01.01.2025. Going through sys_days carries over month and year
    // ends.
    const year_month_day next{std::chrono::sys_days(**through) + std::chrono::days{1}};
    const auto end = clock->resolve_local_datetime(next);
    if (!end) return fail(end.error());
    period.until_ms = *end;
  }
  set_history_filter(view, std::move(period), cx);
}

}  // namespace veska::desktop::chat_preview
