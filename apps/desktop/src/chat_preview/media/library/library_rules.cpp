/*
 * Sorts attachments and message links into library kinds, then counts, searches, filters and
 * orders them from the values passed in, without touching the view or a server. Loaded attachments
 * are classified through category_of, which both gather_local_items and count_loaded_message rely
 * on, while server records take their own path in count_attachment. Search text has to go through
 * normalized_library_search first, because matching folds the case of the searched text but not of
 * the query. The date and calendar helpers work in the local dates of the given clock.
 */
#include "veska/desktop/chat_preview/media/library/library_rules.hpp"

#include <algorithm>
#include <limits>

#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/protocol/url.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/calendar.hpp"
#include "veska/desktop/chat_preview/view_rules.hpp"

namespace veska::desktop::chat_preview::media::library {

namespace {

namespace chr = std::chrono;

constexpr std::string_view k_voice_type = "audio/vnd.veska.voice";
constexpr std::string_view k_gif_video_type = "video/mp4";
// Measured in bytes, not letters: Cyrillic letters take two bytes each in UTF-8, so 256 bytes hold
// 128 of them.
constexpr std::size_t k_search_text_max = 256;

// Indexed by the numeric value of LibraryKind, so the order here must follow the enum; moving an
// entry in just one of the two gives a kind the wrong title.
constexpr std::array<std::string_view, 8> k_titles = {"Участники", "Фото",      "Видео", "Файлы",
                                                      "Ссылки",    "Аудио",     "Голосовые", "GIF"};

/// The library kind of an attachment outside the voices list.
protocol::MediaCategory category_of(const AttachmentItem& attachment, std::string_view media_type) {
  // Tested before the name, so a "video/mp4" attachment lands among the GIFs and not among the
  // videos, whatever its name or flags say.
  if (media_type == k_gif_video_type || attachment.animated || attachment.role == AttachmentRole::SendAsGif) {
    return protocol::MediaCategory::Gif;
  }
  return protocol::attachment_kind_from_name(attachment.name,
                                             {.video = attachment.video, .image = attachment.inline_media});
}

}  // namespace

std::string_view library_kind_title(LibraryKind kind) {
  // A value past the table is clamped to the last title instead of reading out of bounds: with 8
  // titles, a kind of 9 reads index 7.
  return k_titles[std::min<std::size_t>(static_cast<std::size_t>(kind), k_titles.size() - 1)];
}

bool library_kind_is_grid(LibraryKind kind) {
  return kind == LibraryKind::Photos || kind == LibraryKind::Videos || kind == LibraryKind::Gifs;
}

std::optional<LibraryKind> library_kind_of(std::uint8_t code) {
  // Gifs serves as the highest valid code, so a kind added after it in the enum would be refused
  // here until this bound moves.
  if (code > static_cast<std::uint8_t>(LibraryKind::Gifs)) return std::nullopt;
  return static_cast<LibraryKind>(code);
}

// --- Counts ---

std::optional<std::uint64_t> kind_count(const Counts& counts, LibraryKind kind) {
  switch (kind) {
    // Members are not material and have no count. Voices can come back empty too, since that count
    // is optional and may be unknown.
    case LibraryKind::Members: return std::nullopt;
    case LibraryKind::Photos: return counts.photos;
    case LibraryKind::Videos: return counts.videos;
    case LibraryKind::Files: return counts.files;
    case LibraryKind::Links: return counts.links;
    case LibraryKind::Audio: return counts.audio;
    case LibraryKind::Voices: return counts.voices;
    case LibraryKind::Gifs: return counts.gifs;
  }
  return std::nullopt;
}

CountText material_count_text(const MaterialCountsState& state, LibraryKind kind) {
  using Phase = MaterialCountsState::Phase;
  if (state.phase == Phase::Loading) return {"…", "Считаем материалы"};
  if (state.phase == Phase::Failed) return {"—", "Не удалось посчитать материалы"};
  // An unknown voice count is shown as a dash, not as 0, so the user can tell "not counted" from
  // "none".
  if (kind == LibraryKind::Voices && !state.counts.voices) return {"—", "Количество голосовых недоступно"};
  // Unknown voices were handled above, so the fallback to 0 applies to Members, the kind without a
  // count.
  const std::string number = std::to_string(kind_count(state.counts, kind).value_or(0));
  return {number, "Всего " + number};
}

std::optional<LibraryKind> MediaKindCursor::next_non_empty() {
  if (counts.phase != MaterialCountsState::Phase::Ready) {
    // Asking before the counts are ready uses the cursor up: it yields nothing later either, even
    // if the counts become ready meanwhile.
    position = kinds.size();
    return std::nullopt;
  }
  while (position < kinds.size()) {
    // The position moves on before the test, so neither a returned nor a skipped kind is looked at
    // again by the next call.
    LibraryKind kind = kinds[position++];
    // With the swap the voice count decides, not the audio total: 5 audio files and 0 voices make
    // this entry count as empty.
    if (voices_for_audio && kind == LibraryKind::Audio) kind = LibraryKind::Voices;
    const std::optional<std::uint64_t> count = kind_count(counts.counts, kind);
    if (count && *count != 0) return kind;
  }
  return std::nullopt;
}

void count_message_links(Counts& counts, std::string_view text) {
  // Uses the same find_links as collect_message_links, so the count equals the number of rows that
  // function yields for an empty query.
  counts.links += protocol::find_links(text).size();
}

void count_attachment(Counts& counts, const client_core::dm::Attachment& attachment) {
  // A voice adds to both totals: two voices and one song give 3 audio and 2 voices. An unknown
  // voice count becomes known with the first voice.
  if (attachment.media_type == k_voice_type) {
    ++counts.audio;
    counts.voices = counts.voices.value_or(0) + 1;
    return;
  }
  // Decided by type before the name is examined, in line with category_of, so that such a clip is
  // not counted as a video.
  if (attachment.media_type == k_gif_video_type) {
    ++counts.gifs;
    return;
  }
  // Whether the file shows as a picture comes from inline_image when that is set, and from the
  // thumbnail flag otherwise.
  const protocol::MediaFlags flags{.video = protocol::is_video_file(attachment.name, attachment.media_type),
                                   .image = attachment.inline_image.value_or(attachment.thumbnail)};
  switch (protocol::attachment_kind_from_name(attachment.name, flags)) {
    case protocol::MediaCategory::Image: ++counts.photos; break;
    case protocol::MediaCategory::Video: ++counts.videos; break;
    case protocol::MediaCategory::File: ++counts.files; break;
    case protocol::MediaCategory::Audio: ++counts.audio; break;
    case protocol::MediaCategory::Gif: ++counts.gifs; break;
  }
}

// --- Links ---

std::optional<std::string_view> first_link_in_text(std::string_view text) {
  const auto link = protocol::first_link(text);
  if (!link) return std::nullopt;
  return link->text;
}

std::vector<LibraryLinkItem> collect_message_links(std::uint64_t chat, std::uint64_t message, std::int64_t time_ms,
                                                   std::string_view text, std::string_view query) {
  std::vector<LibraryLinkItem> items;
  // The query is looked for in the whole message, not in each address, so a hit on an ordinary
  // word lists all links of that message.
  if (!query.empty() && protocol::to_lower_full(text).find(query) == std::string::npos) return items;
  for (const protocol::FoundLink& link : protocol::find_links(text)) {
    // The ordinal is the list size before the push, so the first link gets 0, the second 1, and so
    // on in text order.
    items.push_back({std::string(link.text), items.size(), chat, message, time_ms});
  }
  return items;
}

TextLinkAction text_link_action(std::string_view link, std::string_view site_origin) {
  if (link.starts_with('@')) return {TextLinkAction::Kind::Mention, std::string(link.substr(1)), std::nullopt};
  while (site_origin.ends_with('/')) site_origin.remove_suffix(1);
  // Tried before the browser case: a link to a message on the own site may also parse as a web
  // address and would otherwise leave the app.
  if (auto message = parse_site_message_link(link, site_origin)) {
    return {TextLinkAction::Kind::MessageLink, std::string(), std::move(message)};
  }
  // Only what parses as an absolute http(s) address reaches the browser.
  if (protocol::parse_web_link(link)) return {TextLinkAction::Kind::Browser, std::string(link), std::nullopt};
  // Text that is no mention, message link or web address gets the default action and carries no
  // target.
  return {};
}

// --- Items ---

bool library_item_matches(LibraryKind kind, const AttachmentItem& attachment, std::string_view query) {
  // An attachment without a server record has no media type here, so its role, flags and name
  // decide alone.
  const std::string_view media_type = attachment.server ? std::string_view(attachment.server->media_type) : "";
  bool belongs = false;
  if (kind == LibraryKind::Voices) {
    belongs = attachment.role == AttachmentRole::VoiceMessage || media_type == k_voice_type;
  } else {
    // Voice messages are not held back from these kinds; they are classified by name and flags
    // like any other attachment.
    const protocol::MediaCategory category = category_of(attachment, media_type);
    switch (kind) {
      case LibraryKind::Photos: belongs = category == protocol::MediaCategory::Image; break;
      case LibraryKind::Videos: belongs = category == protocol::MediaCategory::Video; break;
      case LibraryKind::Files: belongs = category == protocol::MediaCategory::File; break;
      case LibraryKind::Audio: belongs = category == protocol::MediaCategory::Audio; break;
      case LibraryKind::Gifs: belongs = category == protocol::MediaCategory::Gif; break;
      // Members and Links hold no attachments, so nothing matches them.
      default: belongs = false; break;
    }
  }
  if (!belongs) return false;
  // Only the name is folded to lower case, so a query with capitals would miss names that contain
  // it.
  return query.empty() || protocol::to_lower_full(attachment.name).find(query) != std::string::npos;
}

std::size_t MediaLibraryItem::index_in_message() const {
  // Works for links and attachments alike because each alternative of the variant has a member
  // called index.
  return std::visit([](const auto& content) { return content.index; }, content);
}

void sort_library_items(std::vector<MediaLibraryItem>& items) {
  // The items are large: their small keys are sorted and each item moved once.
  struct Key {
    std::int64_t time_ms;
    std::uint64_t message;
    std::uint64_t chat;
    std::size_t index;
    std::size_t at;
  };
  std::vector<Key> keys;
  keys.reserve(items.size());
  bool sorted = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last field remembers where the item stands in the unsorted list, which is how the item
    // is found again after the keys are sorted.
    keys.push_back({items[i].time_ms, items[i].message, items[i].chat, items[i].index_in_message(), i});
  }
  // Newest time first, then the higher message id, then the lower chat, then the lower index.
  // Attachments of one message therefore keep their order inside an otherwise descending list.
  const auto before = [](const Key& a, const Key& b) {
    if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
    if (a.message != b.message) return a.message > b.message;
    if (a.chat != b.chat) return a.chat < b.chat;
    return a.index < b.index;
  };
  // Checking neighbours is enough, as the order is consistent: if no item belongs before its
  // predecessor, the whole list is in order and nothing is moved. Equal neighbours count as
  // ordered.
  for (std::size_t i = 1; i < keys.size() && sorted; ++i) sorted = !before(keys[i], keys[i - 1]);
  if (sorted) return;
  std::stable_sort(keys.begin(), keys.end(), before);
  std::vector<MediaLibraryItem> out;
  out.reserve(items.size());
  // Each key carries a different position, so no item is moved from twice.
  for (const Key& key : keys) out.push_back(std::move(items[key.at]));
  items = std::move(out);
}

std::string_view library_search_text(std::string_view text) {
  if (text.size() <= k_search_text_max) return text;
  // Cutting at a fixed byte could split a letter and leave invalid UTF-8. If a two-byte letter
  // starts at byte 255, the cut falls back to 255. The result is a view into the argument, which
  // must outlive it.
  return text.substr(0, protocol::floor_char_boundary(text, k_search_text_max));
}

std::string normalized_library_search(std::string_view typed) {
  return protocol::to_lower_full(protocol::trim_white_space(typed));
}

LibraryTimeBound library_time_bound(const LocalClock& clock, std::optional<chr::year_month_day> filter) {
  if (!filter) return {};
  // Going through sys_days carries over month and year ends: 28 February 2024 gives 29 February,
  // and 31 December gives 1 January.
  const chr::year_month_day next{chr::sys_days(*filter) + chr::days(1)};
  const auto start = clock.resolve_local_datetime(next);
  // The bound is an upper end only, so a chosen day keeps that day and all older ones. If the
  // clock cannot resolve the next day, the bound stays marked as filtered but has no limit.
  return {true, start ? std::optional<std::int64_t>(*start) : std::nullopt};
}

void gather_local_items(std::vector<MediaLibraryItem>& out, LibraryKind kind, std::uint64_t chat,
                        const std::vector<LoadedLibraryMessage>& messages, const LibraryTimeBound& bound,
                        std::string_view query) {
  if (kind == LibraryKind::Members) return;
  for (const LoadedLibraryMessage& message : messages) {
    // Negative times are dropped only while no date is chosen.
    if (!bound.filtered && message.time_ms < 0) continue;
    // The limit is exclusive: a message stamped exactly at the start of the next day is already
    // out.
    if (bound.until_ms && message.time_ms >= *bound.until_ms) continue;
    if (kind == LibraryKind::Links) {
      for (LibraryLinkItem& link : collect_message_links(chat, message.key, message.time_ms, message.text, query)) {
        out.push_back({MediaLibraryItem::Link{std::move(link.link), link.ordinal}, chat, message.key, message.time_ms});
      }
      continue;
    }
    for (std::size_t index = 0; index < message.attachments.size(); ++index) {
      // Empty slots are skipped but still use up an index, so the index stored with an item is its
      // position in the message's own list.
      const AttachmentItem* attachment = message.attachments[index];
      if (attachment == nullptr || !library_item_matches(kind, *attachment, query)) continue;
      out.push_back({MediaLibraryItem::Attachment{*attachment, index, nullptr}, chat, message.key, message.time_ms});
    }
  }
}

void count_loaded_message(Counts& counts, const LoadedLibraryMessage& message) {
  count_message_links(counts, message.text);
  // Makes the voice count known even for a message without attachments, so a scope without voices
  // reports 0 instead of "unknown".
  counts.voices = counts.voices.value_or(0);
  for (const AttachmentItem* attachment : message.attachments) {
    if (attachment == nullptr) continue;
    const std::string_view media_type = attachment->server ? std::string_view(attachment->server->media_type) : "";
    // The role is checked as well as the type, since an attachment without a server record can be
    // recognised as a voice by its role alone.
    if (attachment->role == AttachmentRole::VoiceMessage || media_type == k_voice_type) {
      ++counts.audio;
      ++*counts.voices;
      continue;
    }
    switch (category_of(*attachment, media_type)) {
      case protocol::MediaCategory::Image: ++counts.photos; break;
      case protocol::MediaCategory::Video: ++counts.videos; break;
      case protocol::MediaCategory::File: ++counts.files; break;
      case protocol::MediaCategory::Audio: ++counts.audio; break;
      case protocol::MediaCategory::Gif: ++counts.gifs; break;
    }
  }
}

// --- Dates ---

std::optional<chr::year_month_day> local_date_of(const LocalClock& clock, std::int64_t unix_ms) {
  // Zero stands for a missing time, so the first instant of 1970 has no date either.
  if (unix_ms == 0) return std::nullopt;
  const auto stamp = clock.local_stamp_at_millis(unix_ms);
  if (!stamp) return std::nullopt;
  return stamp->date;
}

std::string library_group_label(std::optional<chr::year_month_day> date, bool by_day) {
  if (!date) return "Без даты";
  if (by_day) return day_month_year_text(*date);
  return calendar_title(date->year() / date->month());
}

// --- Calendar and view steps ---

std::vector<LibraryCalendarCell> library_calendar_cells(chr::year_month month, chr::year_month_day today,
                                                        const std::set<chr::year_month_day>& marked,
                                                        std::optional<chr::year_month_day> filter) {
  std::vector<LibraryCalendarCell> cells;
  // An invalid month gives an empty list, so callers cannot rely on getting the full number of
  // cells.
  if (!month.ok()) return cells;
  const chr::sys_days first{month / chr::day(1)};
  // Steps back from the first of the month to the start of its week: 1 June 2024 is a Saturday,
  // and an offset of 5 starts the grid on 27 May.
  const chr::sys_days start = first - chr::days(monday_first_offset(month));
  cells.reserve(k_library_calendar_cells);
  for (std::size_t i = 0; i < k_library_calendar_cells; ++i) {
    const chr::year_month_day date{start + chr::days(static_cast<int>(i))};
    LibraryCalendarCell cell{date};
    // Days of the neighbouring months and days after today are inactive, and an inactive cell is
    // neither marked nor selected.
    cell.active = date.year() / date.month() == month && date <= today;
    cell.marked = cell.active && marked.contains(date);
    cell.selected = cell.active && filter == date;
    cells.push_back(cell);
  }
  return cells;
}

std::set<chr::year_month_day> library_marked_days(const LocalClock& clock, const std::vector<std::int64_t>& times_ms,
                                                  chr::year_month month) {
  std::set<chr::year_month_day> days;
  for (const std::int64_t time : times_ms) {
    const auto date = local_date_of(clock, time);
    // Several times on one day collapse into one entry of the set; times without a local date are
    // passed over.
    if (date && date->year() / date->month() == month) days.insert(*date);
  }
  return days;
}

chr::year_month_day library_month_step(chr::year_month_day shown, std::int32_t months) {
  const auto moved = shift_calendar_month(shown, months);
  // A step that fails or lands before January 1970 returns the shown date untouched, its day
  // included: one month back from January 1970 stays put. Successful steps land on the first of
  // the month.
  if (!moved || *moved < chr::year_month_day{chr::year(1970) / chr::January / 1}) return shown;
  return moved->year() / moved->month() / chr::day(1);
}

chr::year_month_day library_calendar_opening(std::optional<chr::year_month_day> filter, chr::year_month_day today) {
  const chr::year_month_day date = filter.value_or(today);
  return date.year() / date.month() / chr::day(1);
}

std::uint16_t library_zoom_step(std::uint16_t columns, std::int32_t step) {
  // Added as signed 32-bit numbers, so 1 column with a step of -2 gives -1 and is raised to the
  // minimum; in 16 unsigned bits it would wrap to 65535 and become the maximum.
  const std::int32_t moved = static_cast<std::int32_t>(columns) + step;
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(moved, k_library_zoom_min, k_library_zoom_max));
}

}  // namespace veska::desktop::chat_preview::media::library
