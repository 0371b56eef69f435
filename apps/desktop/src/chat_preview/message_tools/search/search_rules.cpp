// The search sidebar's plain rules: widths, texts and limits that the
// sidebar frame, the history search panel and the conversations panel draw from.

#include <algorithm>
#include <string>

#include "veska/base/text.hpp"
#include "veska/client_core/dm/people.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::desktop::chat_preview {

// A sidebar too narrow for the rail column and the gap still yields the minimum, so the result
// never drops below it, nor below zero.
float sidebar_panel_width(float sidebar_width) {
  return std::max(sidebar_width - k_rail_column_width - k_sidebar_gap, k_min_sidebar_panel_width);
}

std::string history_scope_text(std::string_view title, bool room) {
  return std::string(room ? "Только канал «" : "Только чат «") + std::string(title) + "»";
}

// The ends are compared as texts, so a period of one day shows that day once. Nothing is returned
// when neither end is set.
std::optional<std::string> history_period_summary(const HistoryPeriodTexts& period) {
  if (period.start && period.end) {
    if (*period.start == *period.end) return *period.start;
    return *period.start + " – " + *period.end;
  }
  if (period.start) return "С " + *period.start;
  if (period.end) return "По " + *period.end;
  return std::nullopt;
}

// The limit counts UTF-8 bytes, so a Cyrillic letter weighs two; white space around the query is
// free.
bool history_query_too_long(std::string_view query) {
  return base::trim_white_space(query).size() > k_history_query_max_bytes;
}

// The text for Results fits only an answer without rows. Hint leaves the switch, and its text
// depends on a leading "@".
std::string_view people_search_status_text(PeopleSearchState state, std::string_view query) {
  switch (state) {
    case PeopleSearchState::Searching: return "Ищем людей…";
    case PeopleSearchState::Results: return "Люди не найдены";
    case PeopleSearchState::NeedWholeNick: return "Введите ник целиком и нажмите Enter";
    case PeopleSearchState::Unavailable: return "Поиск людей временно недоступен";
    case PeopleSearchState::Hint: break;
  }
  return base::trim_white_space(query).starts_with('@') ? "Введите от 5 символов ника"
                                                         : "Введите от 3 символов имени или ника";
}

// Without a value, run_people_search sends no people request and the state stays Hint.
std::optional<std::string> people_search_query(std::string_view text) {
  std::optional<std::string> query = client_core::dm::people_query(text);
  if (!query) return std::nullopt;
  return protocol::to_lower_full(*query);
}

std::optional<std::string> public_server_query(std::string_view text) {
  // The display-name rule: trimmed, 2 to 100 characters, no leading "@", no control characters.
  return protocol::validate_display_name(text);
}

// " @Anna " becomes "anna", comparable with the lower-cased names. A lone "@" gives an empty
// needle, which matches every listed chat.
std::string chat_search_needle(std::string_view query) {
  std::string_view needle = base::trim_white_space(query);
  if (needle.starts_with('@')) needle.remove_prefix(1);
  return protocol::to_lower_full(needle);
}

bool conversations_page_due(float scrolled, float max_offset) {
  // Without the first test, a list that fits its panel would count as scrolled to the end.
  return max_offset > 0 && scrolled + k_conversations_page_margin >= max_offset;
}

}  // namespace veska::desktop::chat_preview
