#pragma once

/// Search on the root view: the history search and its period, the search
/// sidebar, the conversations panel and people search. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"

namespace veska::desktop::chat_preview {

// The history search's records, named here by value in declarations only
// (history_search.hpp).
struct HistoryPeriod;
struct HistorySearchFilter;

/// The chat search's hooks: a change restarts the people search, Enter on a
/// message link opens its message (message_tools/search/people_search.cpp);
/// Enter on a whole nickname opens its conversation through the hook the
/// composition sets beside them.
void install_chat_search_hooks(RootHooks& hooks);

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::message_tools::search {

// --- Conversations panel ---
[[nodiscard]] quirn::AnyElement render_search_palette(ChatPreview& view, ViewContext& cx);
/// The conversations panel: the chat search, the palette or the list, the
/// people and public servers found, paging.
[[nodiscard]] quirn::AnyElement render_conversations_panel(ChatPreview& view, float panel_width,
                                                           quirn::ElementContext& ecx, ViewContext& cx);

// --- History period ---
/// Stores the period, closes the dialog and restarts the search when a bound changed.
void set_history_filter(ChatPreview& view, HistoryPeriod period, ViewContext& cx);
void close_history_filter_dialog(ChatPreview& view, ViewContext& cx);
void open_history_period_dialog(ChatPreview& view, ViewContext& cx);
/// Opens or closes the calendar under input `which` (0 from, 1 through).
void toggle_period_calendar(ChatPreview& view, std::uint8_t which, ViewContext& cx);
/// Validates the dialog's two dates and applies them as the period.
void apply_history_period(ChatPreview& view, ViewContext& cx);

// --- History period dialog ---
/// Hides the calendar and puts `text` into input `which` (0 from,
/// 1 through, 2 both), then focuses `search-from` (0, 2) or `search-through`.
void focus_period_input(ChatPreview& view, std::uint8_t which, std::string text, ViewContext& cx);
/// The calendar shows the month of `first_day` (years 1…9999 only).
void show_period_month(ChatPreview& view, std::chrono::year_month_day first_day, ViewContext& cx);
/// A day cell or the whole-year button of the calendar.
void pick_period_day(ChatPreview& view, std::chrono::year_month_day day, ViewContext& cx);
void pick_period_year(ChatPreview& view, int year, ViewContext& cx);
/// Escape while the period dialog is open: a shown calendar hides (focus
/// to its input), else the dialog closes. False when no dialog is open.
bool escape_history_period_dialog(ChatPreview& view, ViewContext& cx);
/// The period dialog's layer over a window `height` high (none while closed).
[[nodiscard]] std::optional<quirn::AnyElement> render_history_period_dialog(ChatPreview& view, float height,
                                                                            quirn::ElementContext& ecx,
                                                                            ViewContext& cx);

// --- History results ---
/// The results area of chat `chat`'s history search (none: nothing to show).
[[nodiscard]] std::optional<quirn::AnyElement> render_history_search_results(ChatPreview& view, std::size_t chat,
                                                                             ViewContext& cx);

// --- History search ---
/// Call site of the history search's owner (nothing yet).
void open_first_search_hit(ChatPreview& view, ViewContext& cx);
/// The search of `generation` for chat `chat` goes out, unless the search
/// changed, closed or moved to another chat meanwhile.
void start_history_search_request(ChatPreview& view, std::size_t chat, std::uint64_t generation, ViewContext& cx);
void open_search_result(ChatPreview& view, std::size_t chat, std::uint64_t message_id, ViewContext& cx);
/// The `find-in-chat` text trimmed (empty without the message tools).
[[nodiscard]] std::string history_search_query(const ChatPreview& view, const quirn::App& app);
/// The sender of the `history-author` input and the chosen kind.
[[nodiscard]] HistorySearchFilter history_search_filter(const ChatPreview& view, const quirn::App& app);
/// The hits of chat `chat`'s search: local mode walks its loaded messages
/// newest first; online, the server record's results while it matches
/// the query and period. Valid until the chat's messages change.
[[nodiscard]] std::vector<const ChatMessage*> history_search_hits(ChatPreview& view, std::size_t chat,
                                                                  const quirn::App& app);
/// Issues the server request of the search record of `chat` (first page,
/// or the page before `cursor`) unless `generation` is stale.
void request_history_search(ChatPreview& view, std::size_t chat, bool next_page,
                            std::optional<protocol::Position> cursor, std::uint64_t generation, ViewContext& cx);
/// A search page's answer for the chat, page kind and generation it was asked with.
void on_history_search_page(ChatPreview& view, std::size_t chat, bool next_page, std::uint64_t generation,
                            const client_core::session::AccountKey& key, const ChatTarget& target,
                            std::expected<client_core::message_actions::SearchPage, client_core::ClientError> result,
                            ViewContext& cx);
/// Opens the history search of chat `chat` (or only focuses its query when open).
void open_history_search(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// "Следующая страница": the next older page of the record, once.
void load_next_history_page(ChatPreview& view, ViewContext& cx);
/// Jumps to a hit of chat `chat` and makes it the current match.
void step_history_match(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);

// --- People search ---
/// The chats and communities matching the trimmed query, the chats in `order`.
[[nodiscard]] ChatSearchMatches chat_search_matches(const ChatPreview& view, std::string_view query,
                                                    MatchOrder order = MatchOrder::NewestFirst);
/// The last activity of chat `chat` (ms since the epoch): its newest
/// message, its direct row's activity or its draft, whichever is latest.
[[nodiscard]] std::int64_t chat_last_activity(const ChatPreview& view, std::size_t chat);
/// One walk over the chat list: the view, and what every step asks of it
/// read once for the whole walk. The blocked people are asked about for
/// every direct chat, so the walk holds their ids as sorted pairs of
/// machine words rather than asking the view's map of 16-byte keys.
class ChatListWalk {
 public:
  explicit ChatListWalk(const ChatPreview& view);
  [[nodiscard]] const ChatPreview& view() const { return m_view; }
  /// Whether direct chat `direct`'s peer is blocked.
  [[nodiscard]] bool peer_blocked(const DirectChat& direct) const;

 private:
  const ChatPreview& m_view;
  /// The own account, only while someone is blocked (mostly nobody is).
  std::optional<protocol::Uuid> m_own;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_blocked;
};
/// The first chat at or after `from` that the conversations list shows:
/// not a community room, not a direct chat with a blocked peer.
[[nodiscard]] std::optional<std::size_t> next_listed_chat(const ChatListWalk& walk, std::size_t from);
/// The first listed chat at or after `from` whose lower-cased title, or
/// for a direct chat the peer's user name, holds `needle`.
[[nodiscard]] std::optional<std::size_t> next_matching_chat(const ChatListWalk& walk, std::size_t from,
                                                            std::string_view needle);
/// The first found person at or after `from` to show: not blocked and not
/// the peer of one of the matching direct chats `matching`.
[[nodiscard]] std::optional<std::size_t> next_people_result_row(const ChatPreview& view, std::size_t from,
                                                                const std::vector<std::size_t>& matching);
/// Restarts the people and public server search for `chat-search`'s text.
void run_people_search(ChatPreview& view, ViewContext& cx);
/// The people search's answer for generation `generation`.
void on_people_found(ChatPreview& view, std::uint64_t generation,
                     std::expected<std::vector<client_core::dm::PersonMatch>, client_core::ClientError> result,
                     ViewContext& cx);
/// The public server search's answer for generation `generation`.
void on_public_communities_loaded(
    ChatPreview& view, std::uint64_t generation,
    std::expected<std::vector<client_core::communities::PublicGuild>, client_core::ClientError> result,
    ViewContext& cx);
/// The current server announced `community.public_guilds`.
[[nodiscard]] bool public_guilds_available(const ChatPreview& view);

// --- Search sidebar ---
[[nodiscard]] quirn::AnyElement render_sidebar(ChatPreview& view, float list_width, quirn::ElementContext& ecx,
                                               ViewContext& cx);
/// The search box wrapping `input`: the magnifier, the input and, when
/// there is something to clear or close, the `clear-search` button.
[[nodiscard]] quirn::AnyElement render_search_box(ChatPreview& view, quirn::Entity<ui::TextInput> input,
                                                  SearchBoxMode mode, ViewContext& cx);
/// The clear button's click: empties a non-empty input, else closes the
/// history search (`ChatHistory`) or the search palette (`Sidebar`).
void clear_search_box(ChatPreview& view, quirn::Entity<ui::TextInput> input, SearchBoxMode mode, bool non_empty,
                      ViewContext& cx);
/// The history search panel's frame for chat `chat` (query box, scope
/// line, period button and summary, notices, then the results).
[[nodiscard]] quirn::AnyElement render_history_search_frame(ChatPreview& view, std::size_t chat, float panel_width,
                                                            ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_tools::search
