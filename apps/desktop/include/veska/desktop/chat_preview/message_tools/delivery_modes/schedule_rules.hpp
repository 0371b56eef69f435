#pragma once

/// The rules of scheduled sending that read no view state: the scheduling
/// form's first date and time, reading its fields back into an instant,
/// the texts of a schedule time, the date groups of the scheduled list and
/// when a repeated scheduling request is the same message.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/client_core/message_actions/schedule_time.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"

namespace veska::desktop::chat_preview {

/// The delivery modes the send paths pass along with a 64-bit value.
inline constexpr std::uint8_t k_delivery_at = 0;
inline constexpr std::uint8_t k_delivery_when_online = 1;
inline constexpr std::uint8_t k_delivery_normal = 2;
inline constexpr std::uint8_t k_delivery_silent = 3;

/// The form's one error: any unusable, non-existent or past date and time.
inline constexpr std::string_view k_schedule_form_error = "Выберите дату и время в будущем.";
/// A schedule's time when it is no local date and time.
inline constexpr std::string_view k_schedule_date_unavailable = "Дата недоступна";
/// A when-online schedule's time.
inline constexpr std::string_view k_schedule_when_online = "Когда собеседник в сети";

/// What a scheduling form is made for: a new schedule (none), or an existing
/// schedule's kind.
enum class ScheduleKind : std::uint8_t { At = 0, WhenOnline = 1, None = 2 };

/// The texts and the tab a new scheduling form starts with.
struct ScheduleFormStart {
  /// "%d.%m.%Y" and "%H:%M" of the local start time.
  std::string date_text;
  std::string time_text;
  /// 0 "Дата и время", 1 "Когда в сети".
  std::uint8_t tab = 0;
  friend bool operator==(const ScheduleFormStart&, const ScheduleFormStart&) = default;
};

/// The start of a form: an existing at-schedule's instant `value_ms` when it
/// is a local date and time (even a past one); otherwise now + 300 s (the
/// seconds carried into the date). Tab 1 only for an existing when-online
/// schedule.
[[nodiscard]] ScheduleFormStart schedule_form_start(const LocalClock& clock, ScheduleKind kind,
                                                    std::int64_t value_ms);

/// The instant the form's texts name, as Unix milliseconds: both trimmed of
/// white space, the date read as "%d.%m.%Y", the time as "%H:%M"; the local
/// date-time must map to exactly one instant and lie strictly after now.
/// None for anything else (the form shows `k_schedule_form_error`).
[[nodiscard]] std::optional<std::int64_t> read_schedule_instant(const LocalClock& clock, std::string_view date_text,
                                                                std::string_view time_text);

/// A schedule time as the lists and hints show it: "Когда собеседник в
/// сети", the local "%d.%m.%Y · %H:%M", or "Дата недоступна" for an instant
/// that is no local date and time.
[[nodiscard]] std::string scheduled_time_text(const LocalClock& clock,
                                              const client_core::message_actions::ScheduleTime& when);

/// The date group of a scheduled message: the local date of a representable
/// at-instant; none (the one group of when-online and unrepresentable
/// times) otherwise.
[[nodiscard]] std::optional<std::chrono::year_month_day> scheduled_group_date(
    const LocalClock& clock, const client_core::message_actions::ScheduleTime& when);

/// Whether a scheduling request repeats the stored one (then it keeps the
/// stored client id): the same time (kind and instant), byte-equal text, the
/// same reply target, the same attachment ids in order, the same flags and
/// equal extras.
[[nodiscard]] bool same_scheduled_request(const client_core::message_actions::ScheduleTime& stored_when,
                                          const client_core::dm::OutgoingMessage& stored,
                                          const client_core::message_actions::ScheduleTime& when,
                                          const client_core::dm::OutgoingMessage& message);

}  // namespace veska::desktop::chat_preview
