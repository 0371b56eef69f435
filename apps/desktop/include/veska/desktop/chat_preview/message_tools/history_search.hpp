#pragma once

/// The history search's own records: the applied period, the period
/// dialog's form, the sender and kind filter, the lower-cased text kept
/// beside each loaded message for the local search, and the date rules of
/// the period dialog.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/subscription.hpp"

namespace veska::ui {
class TextInput;
}

namespace veska::desktop::chat_preview {

struct ChatMessage;

/// A query longer than this many UTF-8 bytes is never searched.
inline constexpr std::size_t k_history_query_limit = 256;

/// The format error of the period dialog's date inputs.
inline constexpr std::string_view k_history_date_error = "Введите дату в формате ДД.ММ.ГГГГ или укажите год";
inline constexpr std::string_view k_history_period_reversed = "Начало периода позже окончания";

/// The applied period of the history search (one per view): the bounds in
/// Unix milliseconds (`from_ms` inclusive, `until_ms` exclusive) and the two
/// texts as applied, trimmed. Empty: no bounds and empty texts.
struct HistoryPeriod {
  std::optional<std::int64_t> from_ms;
  std::optional<std::int64_t> until_ms;
  std::string from_text;
  std::string until_text;
  /// Two periods differ when a bound differs; the texts take no part.
  [[nodiscard]] bool same_bounds(const HistoryPeriod& other) const {
    return from_ms == other.from_ms && until_ms == other.until_ms;
  }
  [[nodiscard]] bool empty() const { return !from_ms && !until_ms; }
};

/// The period dialog's inputs and calendar while it is open. Its focus trap
/// and its error line are `MessageTools::history_period_dialog` and
/// `history_period_error`; the dialog is open exactly while the trap is set.
struct HistoryPeriodForm {
  quirn::Entity<ui::TextInput> from_input;
  quirn::Entity<ui::TextInput> through_input;
  std::vector<quirn::Subscription> subscriptions;
  /// 0: the calendar fills `search-from`, 1: `search-through`, 2: hidden.
  std::uint8_t calendar_for = 2;
  /// The first day of the shown month while a calendar shows.
  std::optional<std::chrono::year_month_day> calendar_month;
};

/// The sender and kind the server search is narrowed to.
struct HistorySearchFilter {
  std::optional<std::string> author;
  std::optional<client_core::message_actions::SearchKind> kind;
  friend bool operator==(const HistorySearchFilter&, const HistorySearchFilter&) = default;
};

/// One loaded message's lower-cased text, kept beside it: `source` is the
/// text it was made from, so a changed message is lowered again. Text that
/// lowering leaves alone is kept once: `lowered` stays empty and `same` set.
struct LoweredText {
  std::uint64_t position = 0;
  std::string source;
  std::string lowered;
  bool same = false;
  /// The lower-cased text.
  [[nodiscard]] const std::string& searched() const { return same ? source : lowered; }
  /// Makes the entry `text`'s, for the message at `at`, unless it is already.
  void refresh(std::uint64_t at, std::string_view text);
};

/// Chat index → the lowered texts of its loaded messages, in list order.
using HistoryTextCache = std::unordered_map<std::size_t, std::vector<LoweredText>>;

/// Lines `cache` up with `messages` by position, keeping the entries of the
/// messages still there (entries are refreshed as they are searched).
void align_lowered_texts(std::vector<LoweredText>& cache, const std::vector<ChatMessage>& messages);

/// The sender filter of the `history-author` text: trimmed, every leading
/// "@" removed; none when nothing remains.
[[nodiscard]] std::optional<std::string> history_author_filter(std::string_view text);

/// The kind of a filter chip's byte (255 and unknown bytes: none).
[[nodiscard]] std::optional<client_core::message_actions::SearchKind> history_kind(std::uint8_t tag);

/// A date of the period dialog: empty text → none; four ASCII digits → the
/// year's first day (its last with `is_end`); else "%d.%m.%Y" or "%Y-%m-%d"
/// (one or two digits for day and month), a real day of the years 1…9999.
[[nodiscard]] std::expected<std::optional<std::chrono::year_month_day>, std::string_view> parse_history_date(
    std::string_view text, bool is_end);

/// "ДД.ММ.ГГГГ" of a date (years of four digits).
[[nodiscard]] std::string format_history_date(std::chrono::year_month_day date);

}  // namespace veska::desktop::chat_preview
