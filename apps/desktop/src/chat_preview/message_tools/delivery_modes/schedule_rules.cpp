/*
 * Converts between a scheduled send time and the date and time texts of the form and the queue,
 * using the LocalClock it is given. Reading accepts only a date and time that the clock resolves
 * to one instant later than now. Showing a time falls back to a fixed text when the message waits
 * for the recipient to come online or the instant has no local date. A separate check tells
 * whether two schedule requests are equal in time and content.
 */
#include "veska/desktop/chat_preview/message_tools/delivery_modes/schedule_rules.hpp"

#include <limits>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/calendar.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::message_actions::ScheduleTime;

// Five minutes: with the clock at 12:00, a new form proposes 12:05.
constexpr std::int64_t k_new_schedule_lead_ms = 300'000;

/// The form's texts of the local stamp of `unix_ms`; none when that instant
/// is no local date and time.
std::optional<ScheduleFormStart> form_texts_at(const LocalClock& clock, std::int64_t unix_ms) {
  auto stamp = clock.local_stamp_at_millis(unix_ms);
  if (!stamp || !stamp->date) return std::nullopt;
  ScheduleFormStart start;
  start.date_text = day_month_year_text(*stamp->date);
  start.time_text = std::move(stamp->hour_minute);
  return start;
}

}  // namespace

// `value_ms` counts only for `At`; another kind, or an `At` value without a local reading, starts
// from now plus the lead. The texts are filled in for `WhenOnline` too, where only the tab
// differs.
ScheduleFormStart schedule_form_start(const LocalClock& clock, ScheduleKind kind, std::int64_t value_ms) {
  std::optional<ScheduleFormStart> start;
  if (kind == ScheduleKind::At) start = form_texts_at(clock, value_ms);
  if (!start) {
    const std::int64_t now_ms = unix_millis(clock.now());
    start = form_texts_at(clock, now_ms + k_new_schedule_lead_ms);
    // Only at the very end of the calendar range is there no local reading.
    if (!start) start = ScheduleFormStart{};
  }
  start->tab = kind == ScheduleKind::WhenOnline ? 1 : 0;
  return *start;
}

std::optional<std::int64_t> read_schedule_instant(const LocalClock& clock, std::string_view date_text,
                                                  std::string_view time_text) {
  const auto date = parse_day_month_year(base::trim_white_space(date_text));
  const auto time = parse_hour_minute(base::trim_white_space(time_text));
  if (!date || !time) return std::nullopt;
  const auto instant = clock.unique_instant(*date, *time);
  // An instant equal to now is refused as well, so a caller cannot tell a past time from an
  // unreadable one.
  if (!instant || *instant <= clock.now()) return std::nullopt;
  return unix_millis(*instant);
}

std::string scheduled_time_text(const LocalClock& clock, const ScheduleTime& when) {
  const auto* at = std::get_if<ScheduleTime::At>(&when.value);
  if (at == nullptr) return std::string(k_schedule_when_online);
  const auto stamp = clock.local_stamp_at_millis(at->at_ms);
  if (!stamp || !stamp->date) return std::string(k_schedule_date_unavailable);
  return day_month_year_text(*stamp->date) + " · " + stamp->hour_minute;
}

std::optional<std::chrono::year_month_day> scheduled_group_date(const LocalClock& clock, const ScheduleTime& when) {
  const auto* at = std::get_if<ScheduleTime::At>(&when.value);
  if (at == nullptr) return std::nullopt;
  const auto stamp = clock.local_stamp_at_millis(at->at_ms);
  if (!stamp) return std::nullopt;
  // The stamp's date may itself be empty, which gives the same result as no stamp.
  return stamp->date;
}

bool same_scheduled_request(const ScheduleTime& stored_when, const client_core::dm::OutgoingMessage& stored,
                            const ScheduleTime& when, const client_core::dm::OutgoingMessage& message) {
  // The time is part of the match: the same text at 12:05 and at 12:10 makes two different
  // requests.
  return stored_when == when && stored.content == message.content && stored.reply_to == message.reply_to &&
         stored.attachments == message.attachments && stored.link_preview == message.link_preview &&
         stored.silent == message.silent && stored.extras == message.extras;
}

}  // namespace veska::desktop::chat_preview
