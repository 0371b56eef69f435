// The rules of the own profile's five text fields: what each accepts, the
// save gate over all five, the two birthday notations, the normalization
// applied before texts are compared and sent, and the birthday wheels' steps.

#include "veska/desktop/chat_preview/profiles/profiles.hpp"

#include <algorithm>
#include <cstdio>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/protocol/draft.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// Lengths are counted in UTF-16 units, not bytes or characters: a Cyrillic letter takes two bytes
// but counts as one, and an emoji beyond U+FFFF counts as two.
std::size_t utf16_length(std::string_view text) { return protocol::utf16_len_before(text, text.size()); }

bool username_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The checks run from the broadest to the narrowest, and the first failure gives the message. Text
// of spaces alone is reported as missing, while a space beside letters is reported as a wrong
// character, since the later checks see the untrimmed text.
std::optional<std::string_view> username_error(std::string_view text) {
  if (base::trim_white_space(text).empty()) return "Имя пользователя обязательно";
  if (!std::ranges::all_of(text, username_byte)) return "Только латинские буквы, цифры и _";
  // Only ASCII bytes get this far, so the byte count is also the character count.
  if (text.size() < 5 || text.size() > 32) return "От 5 до 32 символов";
  return std::nullopt;
}

bool name_char(char32_t c) { return protocol::is_alphabetic(c) || base::is_white_space(c) || c == U'\'' || c == U'\u2019' || c == U'-'; }

// An empty name is accepted, which makes both name fields optional.
std::optional<std::string_view> name_error(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (utf16_length(text) > 50) return "Максимум 50 символов";
  // Steps by whole decoded characters, so a multi-byte letter is judged once rather than byte by
  // byte.
  for (std::size_t at = 0; at < text.size();) {
    const protocol::DecodedChar c = protocol::decode_char_at(text, at);
    if (!name_char(c.value)) return "Только буквы, пробелы, дефисы и апостроф";
    at += c.length;
  }
  return std::nullopt;
}

std::optional<std::string_view> about_error(std::string_view text) {
  if (utf16_length(text) > 140) return "Максимум 140 символов";
  return std::nullopt;
}

// An empty birthday is accepted, and so is today's date; only a later one is refused.
std::optional<std::string_view> birthday_error(std::string_view text, year_month_day today) {
  if (text.empty()) return std::nullopt;
  const auto date = parse_profile_date(text);
  if (!date) return "Введите дату в формате ДД.ММ.ГГГГ";
  if (*date > today) return "Дата рождения не может быть в будущем";
  return std::nullopt;
}

/// The decimal digits of `text[from, from + count)`; none when one is not a digit.
std::optional<int> digits(std::string_view text, std::size_t from, std::size_t count) {
  // The caller guarantees that the range lies inside the text. With the two or four digits asked
  // for here the value stays at 9999 or below, so it cannot overflow.
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

// Writes either notation with zero padding, as 09.03.2001 or 2001-03-09. parse_profile_date
// compares its input with this output, so a change of format here also changes what is accepted.
std::string formatted(year_month_day date, bool display) {
  char out[16];
  const int y = static_cast<int>(date.year());
  const unsigned m = static_cast<unsigned>(date.month());
  const unsigned d = static_cast<unsigned>(date.day());
  if (display) {
    std::snprintf(out, sizeof out, "%02u.%02u.%04d", d, m, y);
  } else {
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", y, m, d);
  }
  return out;
}

// The calendar supplies the length of the month, leap years included: February gives 29 in 2024
// and 28 in 2023.
unsigned days_in(year y, month m) {
  return static_cast<unsigned>(std::chrono::year_month_day_last(y / m / std::chrono::last).day());
}

}  // namespace

// No value means the text is accepted. Only the birthday rule looks at today.
std::optional<std::string_view> profile_field_error(ProfileField field, std::string_view text, year_month_day today) {
  switch (field) {
    case ProfileField::Username: return username_error(text);
    case ProfileField::FirstName:
    case ProfileField::LastName: return name_error(text);
    case ProfileField::About: return about_error(text);
    case ProfileField::Birthday: return birthday_error(text, today);
  }
  return std::nullopt;
}

std::string length_refused_text(ProfileField field) {
  // The field's number is the index into the table, so the table's order must follow the
  // enumeration.
  return length_limit_text(k_profile_fields[static_cast<std::size_t>(field)].max_length);
}

std::optional<year_month_day> parse_profile_date(std::string_view text) {
  // Exactly ten bytes in one of two fixed patterns: formatting the date again
  // must give the text back, so only zero-padded days and months and
  // four-digit years pass.
  if (text.size() != 10) return std::nullopt;
  // The third byte picks the notation: a dot means day first, anything else is read as year first.
  // The length check above makes this and the fixed positions below valid to read.
  const bool display = text[2] == '.';
  std::optional<int> d;
  std::optional<int> m;
  std::optional<int> y;
  if (display) {
    if (text[5] != '.') return std::nullopt;
    d = digits(text, 0, 2);
    m = digits(text, 3, 2);
    y = digits(text, 6, 4);
  } else {
    if (text[4] != '-' || text[7] != '-') return std::nullopt;
    y = digits(text, 0, 4);
    m = digits(text, 5, 2);
    d = digits(text, 8, 2);
  }
  if (!d || !m || !y || *y < 1) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
  // The calendar check refuses dates made of good digits that do not exist, such as 31.02.2024.
  if (!date.ok() || formatted(date, display) != text) return std::nullopt;
  return date;
}

std::string display_date(year_month_day date) { return formatted(date, true); }
std::string wire_date(year_month_day date) { return formatted(date, false); }

// The draft's order is user name, first name, last name, about, birthday. The texts are judged as
// typed, before normalize_profile_draft.
bool draft_may_save(const ProfileDraft& draft, year_month_day today) {
  return !username_error(draft[0]) && !name_error(draft[1]) && !name_error(draft[2]) && !about_error(draft[3]) &&
         !birthday_error(draft[4], today);
}

ProfileDraft normalize_profile_draft(const ProfileDraft& draft) {
  ProfileDraft out;
  out[0] = trimmed(draft[0]);
  // Only ASCII capitals are lowered; other bytes pass through unchanged.
  std::ranges::transform(out[0], out[0].begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  for (std::size_t field = 1; field <= 3; ++field) out[field] = trimmed(draft[field]);
  const auto birthday = parse_profile_date(draft[4]);
  // A readable birthday is put in the display notation, so 2001-03-09 and 09.03.2001 compare as
  // equal. Unreadable text is kept as typed.
  out[4] = birthday ? display_date(*birthday) : draft[4];
  return out;
}

// Moves one wheel, 0 for the day, 1 for the month and 2 for the year, stopping at the ends instead
// of wrapping round. The year is settled first, then the month, then the day, because each cap
// depends on the parts before it. With 10.05.2024 as the last date, 31.12.2023 stepped one year on
// becomes 10.05.2024.
year_month_day step_birthday_date(std::uint8_t column, year_month_day date, std::int32_t step, year_month_day last) {
  const int last_year = static_cast<int>(last.year());
  int y = static_cast<int>(date.year());
  // The sum is made in 64 bits, so a step near the 32-bit limits cannot overflow before it is
  // clamped.
  if (column == 2) y = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{y} + step, 1, last_year));
  const unsigned month_cap = y == last_year ? static_cast<unsigned>(last.month()) : 12U;
  unsigned m = static_cast<unsigned>(date.month());
  if (column == 1) {
    m = static_cast<unsigned>(std::clamp<std::int64_t>(std::int64_t{m} + step, 1, month_cap));
  } else {
    m = std::min(m, month_cap);
  }
  const bool last_month = y == last_year && m == static_cast<unsigned>(last.month());
  // Outside the last allowed month the cap is the month's own length, so 31 January 2023 stepped
  // one month on lands on 28 February.
  const unsigned day_cap = last_month ? static_cast<unsigned>(last.day()) : days_in(year{y}, month{m});
  unsigned d = static_cast<unsigned>(date.day());
  if (column == 0) {
    d = static_cast<unsigned>(std::clamp<std::int64_t>(std::int64_t{d} + step, 1, day_cap));
  } else {
    d = std::min(d, day_cap);
  }
  return year_month_day{year{y}, month{m}, day{d}};
}

std::string birthday_column_text(std::uint8_t column, year_month_day date) {
  static constexpr std::array<std::string_view, 12> k_months{"Январь", "Февраль", "Март",     "Апрель",
                                                             "Май",    "Июнь",    "Июль",     "Август",
                                                             "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
  if (column == 0) return std::to_string(static_cast<unsigned>(date.day()));
  // Adding 11 modulo 12 turns months 1 to 12 into indexes 0 to 11 and keeps the index inside the
  // table for other values too.
  if (column == 1) return std::string(k_months[(static_cast<unsigned>(date.month()) + 11) % 12]);
  return std::to_string(static_cast<int>(date.year()));
}

}  // namespace veska::desktop::chat_preview::profiles
