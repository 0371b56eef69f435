#pragma once

/// The media library's rules that need no view: its kinds and their counts,
/// the links of a message and what a click on one does (the label of a
/// link's open control is in records/media.hpp), which attachments a kind
/// lists, the order of the items, their month and day groups, the calendar
/// grid and the zoom and month steps. All are pure and may run on any thread
/// (the server load runs the link and filter rules on the runtime).

#include <array>
#include <memory>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/protocol/permalink.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"

namespace veska::quirn {
class ImageSource;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {
class LocalClock;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::media::library {

using client_core::message_actions::Counts;

/// What a library lists, one kind at a time. Photos, videos and GIFs are a
/// grid, the others rows.
enum class LibraryKind : std::uint8_t { Members = 0, Photos, Videos, Files, Links, Audio, Voices, Gifs };

/// "Участники", "Фото", "Видео", "Файлы", "Ссылки", "Аудио", "Голосовые", "GIF".
[[nodiscard]] std::string_view library_kind_title(LibraryKind kind);
[[nodiscard]] bool library_kind_is_grid(LibraryKind kind);
/// The kind of a byte; none past 7.
[[nodiscard]] std::optional<LibraryKind> library_kind_of(std::uint8_t code);

// --- Counts ---

/// The counts of one scope as the views read them.
struct MaterialCountsState {
  enum class Phase : std::uint8_t { Loading, Ready, Failed };
  Phase phase = Phase::Loading;
  /// Meaningful only while Ready.
  Counts counts;

  [[nodiscard]] static MaterialCountsState loading() { return {}; }
  [[nodiscard]] static MaterialCountsState ready(Counts counts) { return {Phase::Ready, std::move(counts)}; }
  [[nodiscard]] static MaterialCountsState failed() { return {Phase::Failed, {}}; }
  friend bool operator==(const MaterialCountsState&, const MaterialCountsState&) = default;
};

/// A count's shown value ("12", "…", "—") and its sentence ("Всего 12").
struct CountText {
  std::string value;
  std::string description;
  friend bool operator==(const CountText&, const CountText&) = default;
};
[[nodiscard]] CountText material_count_text(const MaterialCountsState& state, LibraryKind kind);

/// The counter of a kind; none for members and for voices not known.
[[nodiscard]] std::optional<std::uint64_t> kind_count(const Counts& counts, LibraryKind kind);

/// The next kind of `kinds` from `position` whose count is not zero, the
/// position moved past it; none (position at the end) when no such kind is
/// left or the counts are not Ready. Members never come; voices only when
/// known; with `voices_for_audio` an entry of audio is tested on voices and
/// comes as voices.
struct MediaKindCursor {
  MaterialCountsState counts;
  std::vector<LibraryKind> kinds;
  std::size_t position = 0;
  bool voices_for_audio = false;

  [[nodiscard]] std::optional<LibraryKind> next_non_empty();
};

/// Adds the links of one message text: one for every white-space piece
/// that holds a link, however many it holds.
void count_message_links(Counts& counts, std::string_view text);
/// Adds one attachment: a voice message to audio and voices, "video/mp4" to
/// GIFs, the rest by its name, its video test and its picture flag.
void count_attachment(Counts& counts, const client_core::dm::Attachment& attachment);

// --- Links ---

/// One link of a message as the library lists it.
struct LibraryLinkItem {
  std::string link;
  /// Its place among the links of its message, from 0.
  std::size_t ordinal = 0;
  std::uint64_t chat = 0;
  std::uint64_t message = 0;
  std::int64_t time_ms = 0;
  friend bool operator==(const LibraryLinkItem&, const LibraryLinkItem&) = default;
};

/// The first link of a text (brackets, quotes and closing punctuation
/// around it trimmed); none without one.
[[nodiscard]] std::optional<std::string_view> first_link_in_text(std::string_view text);

/// The links of a message, in text order; none when `query` (lower-cased
/// already) is not part of the lower-cased text.
[[nodiscard]] std::vector<LibraryLinkItem> collect_message_links(std::uint64_t chat, std::uint64_t message,
                                                                std::int64_t time_ms, std::string_view text,
                                                                std::string_view query);

/// What a click on a link of a message text does: a mention ("@" and a
/// name, possibly empty), a message link (a bare "/m/…" path or one on the
/// service's own site), a web address the browser may open (http or https
/// only), or nothing.
struct TextLinkAction {
  enum class Kind : std::uint8_t { Nothing, Mention, MessageLink, Browser };
  Kind kind = Kind::Nothing;
  /// The mention's name or the address to open.
  std::string text;
  std::optional<protocol::MessageLink> message;
};
/// `site_origin` is the service's web origin (a trailing "/" is ignored).
[[nodiscard]] TextLinkAction text_link_action(std::string_view link, std::string_view site_origin);

// --- Items ---

/// Whether an attachment belongs to a kind's list and its lower-cased name
/// holds `query` (lower-cased already; empty matches).
[[nodiscard]] bool library_item_matches(LibraryKind kind, const AttachmentItem& attachment, std::string_view query);

/// One entry of a library.
struct MediaLibraryItem {
  struct Attachment {
    AttachmentItem item;
    std::size_t index = 0;
    /// The server's preview picture (still encoded; the renderer decodes
    /// it within its limits), once fetched.
    std::shared_ptr<const quirn::ImageSource> preview;
  };
  struct Link {
    std::string link;
    std::size_t index = 0;
  };
  std::variant<Attachment, Link> content;
  std::uint64_t chat = 0;
  std::uint64_t message = 0;
  std::int64_t time_ms = 0;

  /// The attachment number or the link's ordinal.
  [[nodiscard]] std::size_t index_in_message() const;
};

/// Newest first; equal times by message key, larger first; then by chat,
/// smaller first; then by the index in the message. Stable.
void sort_library_items(std::vector<MediaLibraryItem>& items);

/// The search text as it is sent: at most 256 bytes, cut at a character
/// boundary.
[[nodiscard]] std::string_view library_search_text(std::string_view text);

/// The library's search text from what was typed: trimmed, lower-cased.
[[nodiscard]] std::string normalized_library_search(std::string_view typed);

/// One loaded message as the local gathering reads it.
struct LoadedLibraryMessage {
  std::uint64_t key = 0;
  std::int64_t time_ms = 0;
  std::string_view text;
  /// Its attachments in their order (none when not cached).
  std::vector<const AttachmentItem*> attachments;
};

/// How a date filter bounds what is gathered.
struct LibraryTimeBound {
  /// A date filter is set.
  bool filtered = false;
  /// The start of the day after the filter; none when that instant does not
  /// exist (nothing is then left out).
  std::optional<std::int64_t> until_ms;
};
/// The bound of a filter date: the start of the following local day.
[[nodiscard]] LibraryTimeBound library_time_bound(const LocalClock& clock,
                                                  std::optional<std::chrono::year_month_day> filter);

/// The items of one locally served chat, in the messages' order: links
/// for the links kind, the matching attachments for the others, nothing
/// for members. Without a filter a negative time is left out; with a bound
/// a time at or after it.
void gather_local_items(std::vector<MediaLibraryItem>& out, LibraryKind kind, std::uint64_t chat,
                        const std::vector<LoadedLibraryMessage>& messages, const LibraryTimeBound& bound,
                        std::string_view query);

/// Adds a loaded message's links and attachments to the client's own
/// counts, in which voices are always known and a voice message counts as
/// audio too.
void count_loaded_message(Counts& counts, const LoadedLibraryMessage& message);

// --- Dates ---

/// The local date of a time stamp; none for 0 or outside the calendar.
[[nodiscard]] std::optional<std::chrono::year_month_day> local_date_of(const LocalClock& clock, std::int64_t unix_ms);

/// "Без даты"; by day "%d.%m.%Y"; by month the month's name and the year.
[[nodiscard]] std::string library_group_label(std::optional<std::chrono::year_month_day> date, bool by_day);

// --- Calendar and view steps ---

inline constexpr std::size_t k_library_calendar_cells = 42;

/// One cell of the six-week grid, Monday first.
struct LibraryCalendarCell {
  std::chrono::year_month_day date;
  /// In the shown month and not after today: it may be chosen.
  bool active = false;
  bool marked = false;
  bool selected = false;
  friend bool operator==(const LibraryCalendarCell&, const LibraryCalendarCell&) = default;
};

/// The 42 cells of `month`'s grid from the Monday on or before its first.
[[nodiscard]] std::vector<LibraryCalendarCell> library_calendar_cells(
    std::chrono::year_month month, std::chrono::year_month_day today,
    const std::set<std::chrono::year_month_day>& marked, std::optional<std::chrono::year_month_day> filter);

/// The days of `month` on which the items' times lie (the caller leaves out
/// items that may not be shown).
[[nodiscard]] std::set<std::chrono::year_month_day> library_marked_days(const LocalClock& clock,
                                                                       const std::vector<std::int64_t>& times_ms,
                                                                       std::chrono::year_month month);

/// The month shown after `months` steps from `shown` (the first of a
/// month); `shown` itself when the result is before January 1970 or cannot
/// be computed.
[[nodiscard]] std::chrono::year_month_day library_month_step(std::chrono::year_month_day shown, std::int32_t months);

/// The month the calendar opens on: that of the filter, else of today.
[[nodiscard]] std::chrono::year_month_day library_calendar_opening(std::optional<std::chrono::year_month_day> filter,
                                                                   std::chrono::year_month_day today);

inline constexpr std::uint16_t k_library_zoom_min = 2;
inline constexpr std::uint16_t k_library_zoom_max = 6;
inline constexpr std::uint16_t k_library_zoom_default = 4;
/// Columns plus `step`, kept within 2..6.
[[nodiscard]] std::uint16_t library_zoom_step(std::uint16_t columns, std::int32_t step);

}  // namespace veska::desktop::chat_preview::media::library
