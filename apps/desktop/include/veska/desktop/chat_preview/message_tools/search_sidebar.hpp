#pragma once

/// The search sidebar's rules: the frame's panel width, the search box's
/// modes, the history search panel's scope line, period summary and query
/// limit, and the conversations panel's chat search, people search states
/// and paging trigger. The drawing lives in src/chat_preview/message_tools/search/.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veska::desktop::chat_preview {

/// Which input a search box wraps.
enum class SearchBoxMode : std::uint8_t {
  /// `chat-search` of the conversations panel.
  Sidebar = 0,
  /// `find-in-chat` of the history search panel.
  ChatHistory = 1,
};

/// Where the people search of `chat-search` stands.
enum class PeopleSearchState : std::uint8_t {
  Hint = 0,
  Searching = 1,
  /// The found people are in `ChatPreview::people_search_answers.people`.
  Results = 2,
  /// The service answered 404: only a whole nickname finds someone.
  NeedWholeNick = 3,
  Unavailable = 4,
};

/// The order of the chats of a `ChatSearchMatches`.
enum class MatchOrder : std::uint8_t {
  /// Newest activity first (ties: the lower index first).
  NewestFirst = 0,
  /// Chat index order, for a caller that puts them in an order of its own.
  ChatIndex = 1,
};

/// The chats and communities whose names hold the chat search's query.
struct ChatSearchMatches {
  /// Chat indices in the order asked for (`MatchOrder`).
  std::vector<std::size_t> chats;
  /// Community indices in community list order.
  std::vector<std::size_t> communities;
  friend bool operator==(const ChatSearchMatches&, const ChatSearchMatches&) = default;
};

/// The texts the user entered for the history search's applied period.
struct HistoryPeriodTexts {
  std::optional<std::string> start;
  std::optional<std::string> end;
};

/// The community rail column and the gap after it.
inline constexpr float k_rail_column_width = 64;
inline constexpr float k_sidebar_gap = 8;
/// The panel never gets narrower.
inline constexpr float k_min_sidebar_panel_width = 180;
/// The longest history query searched, in UTF-8 bytes after trimming.
inline constexpr std::size_t k_history_query_max_bytes = 256;
/// The conversations list loads its next page within this distance of its end.
inline constexpr float k_conversations_page_margin = 140;

/// The panel beside the rail in a sidebar `sidebar_width` px wide: max(W − 72, 180).
[[nodiscard]] float sidebar_panel_width(float sidebar_width);

/// "Только канал «title»" for a community room, else "Только чат «title»".
[[nodiscard]] std::string history_scope_text(std::string_view title, bool room);

/// The applied period's summary: "start – end", one text when both are
/// equal, "С start", "По end"; none without either.
[[nodiscard]] std::optional<std::string> history_period_summary(const HistoryPeriodTexts& period);

/// The history query is over 256 bytes once trimmed at both ends.
[[nodiscard]] bool history_query_too_long(std::string_view query);

/// The status line of a people search state other than `Results` for the
/// trimmed query `query` (`Hint` asks for 5 nickname characters after "@").
[[nodiscard]] std::string_view people_search_status_text(PeopleSearchState state, std::string_view query);

/// The people query sent for `text`: white space collapsed, lower-cased, the
/// "@" kept; none when it breaks the people search's rules.
[[nodiscard]] std::optional<std::string> people_search_query(std::string_view text);

/// The public server query for `text`: trimmed, as typed; none unless 2 to
/// 100 characters, not starting with "@", without control characters.
[[nodiscard]] std::optional<std::string> public_server_query(std::string_view text);

/// The chat search's needle: the trimmed query without one leading "@", lower-cased.
[[nodiscard]] std::string chat_search_needle(std::string_view query);

/// Whether a list scrolled `scrolled` px of `max_offset` px has come within
/// 140 px of its end (a list that cannot scroll never has).
[[nodiscard]] bool conversations_page_due(float scrolled, float max_offset);

}  // namespace veska::desktop::chat_preview
