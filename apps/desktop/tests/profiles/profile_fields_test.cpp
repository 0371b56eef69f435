// The own profile's field rules: the validator's messages, the birthday
// notations, normalization and the birthday wheels' steps.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::profile_fields_test {
namespace {

using namespace profiles;
using namespace std::chrono;

// Checks the profile's rules as plain function calls, with no window or view: tables of inputs go
// in and exact results come out. Today's date is handed to the functions that need it, so the
// cases for today and tomorrow hold whatever the real date is. A draft is first normalized and
// then judged by the save gate, which takes the text as given and does not trim it itself. The
// wheel cases step one part of a date and compare the whole date that results.
constexpr year_month_day k_today{year{2026}, month{3}, day{10}};

// Repeats a whole piece, as std::string's count-and-char constructor can't do for letters that
// take several bytes. Zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ProfileFieldError, EachFieldsRulesInOrder) {
  struct Case {
    const char* name;
    ProfileField field;
    std::string text;
    std::optional<std::string_view> error;
  };
  // No message at all is how the validator says that a text is acceptable.
  const std::optional<std::string_view> none;
  // Three spaces are reported as a missing name, not as wrong characters or a wrong length, so
  // that rule comes first; a space before real letters counts as a wrong character. Lengths are in
  // UTF-16 units: 26 characters above U+FFFF make 52 and break the limit of 50, while 25 make
  // exactly 50, which is still allowed.
  const Case cases[] = {
      {"nine letters, digits and _", ProfileField::Username, "user_name9", none},
      {"a leading space", ProfileField::Username, " username9", "Только латинские буквы, цифры и _"},
      {"three spaces", ProfileField::Username, "   ", "Имя пользователя обязательно"},
      {"three letters", ProfileField::Username, "abc", "От 5 до 32 символов"},
      {"33 letters", ProfileField::Username, std::string(33, 'a'), "От 5 до 32 символов"},
      {"32 letters", ProfileField::Username, std::string(32, 'a'), none},
      {"a Cyrillic letter", ProfileField::Username, "userбname", "Только латинские буквы, цифры и _"},
      {"hyphen, apostrophe and U+2019", ProfileField::FirstName, "Анна-Мари д'Арк О’Нил", none},
      {"Latin letters", ProfileField::LastName, "Smith Jones", none},
      {"a digit", ProfileField::FirstName, "Анна2", "Только буквы, пробелы, дефисы и апостроф"},
      {"punctuation", ProfileField::LastName, "Анна!", "Только буквы, пробелы, дефисы и апостроф"},
      {"26 characters above U+FFFF", ProfileField::FirstName, repeated("𐐀", 26), "Максимум 50 символов"},
      {"25 characters above U+FFFF", ProfileField::FirstName, repeated("𐐀", 25), none},
      {"an empty name", ProfileField::LastName, "", none},
      {"140 units", ProfileField::About, repeated("я", 139) + "!", none},
      {"141 units", ProfileField::About, repeated("1", 141), "Максимум 140 символов"},
      {"an empty birthday", ProfileField::Birthday, "", none},
      {"29.02.2000", ProfileField::Birthday, "29.02.2000", none},
      {"29.02.2001", ProfileField::Birthday, "29.02.2001", "Введите дату в формате ДД.ММ.ГГГГ"},
      {"2000-02-29", ProfileField::Birthday, "2000-02-29", none},
      {"tomorrow", ProfileField::Birthday, "11.03.2026", "Дата рождения не может быть в будущем"},
      {"today", ProfileField::Birthday, "10.03.2026", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profile_field_error(c.field, c.text, k_today), c.error);
  }
}

TEST(ParseProfileDate, OnlyTheTwoExactNotations) {
  struct Case {
    const char* text;
    std::optional<year_month_day> date;
  };
  // Most refused texts are near misses: "01.05-1990" mixes separators, "+1.05.1990" has the right
  // length but a sign where a digit belongs, and " 01.05.1990" shows that the parser trims
  // nothing. Good form isn't enough either, as "31.02.2001" names no real day and year 0 is not
  // taken.
  const Case cases[] = {
      {"29.02.2000", year{2000} / 2 / 29},
      {"2000-02-29", year{2000} / 2 / 29},
      {"0001-01-01", year{1} / 1 / 1},
      {"00.05.1990", std::nullopt},
      {"05.00.1990", std::nullopt},
      {"01.01.0000", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"1.05.1990", std::nullopt},
      {"01.5.1990", std::nullopt},
      {"1990-5-01", std::nullopt},
      {" 01.05.1990", std::nullopt},
      {"31.02.2001", std::nullopt},
      {"01/05/1990", std::nullopt},
      {"01.05-1990", std::nullopt},
      {"+1.05.1990", std::nullopt},
      {"1990", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_profile_date(c.text), c.date);
  }
}

TEST(ProfileDraftRules, NormalizationAndTheSaveGate) {
  // The values stand in the order user name, first name, last name, about text, birthday.
  const ProfileDraft typed{"  NewName_1 ", " Анна ", "Котова\t", " о себе ", "2000-02-29"};
  const ProfileDraft normalized = normalize_profile_draft(typed);
  // The user name goes to lower case, spaces and the tab are cut from the ends, and the date is
  // turned to day first; the space inside "о себе" stays.
  EXPECT_EQ(normalized, (ProfileDraft{"newname_1", "Анна", "Котова", "о себе", "29.02.2000"}));
  // The typed user name has spaces around it: the gate refuses it.
  EXPECT_FALSE(draft_may_save(typed, k_today));
  EXPECT_TRUE(draft_may_save(normalized, k_today));
  // One bad field is enough to refuse the draft: this birthday is the day after k_today. The next
  // check shows that everything but the user name may be empty.
  EXPECT_FALSE(draft_may_save({"newname_1", "", "", "", "11.03.2026"}, k_today));
  EXPECT_TRUE(draft_may_save({"newname_1", "", "", "", ""}, k_today));
  EXPECT_EQ(length_refused_text(ProfileField::About), "Максимум 140 символов");
  EXPECT_EQ(length_refused_text(ProfileField::Username), "Максимум 32 символа");
  // The count's noun takes the form the count asks for.
  const std::pair<std::size_t, const char*> limits[] = {
      {1, "Максимум 1 символ"},     {2, "Максимум 2 символа"},     {5, "Максимум 5 символов"},
      {11, "Максимум 11 символов"}, {12, "Максимум 12 символов"},  {21, "Максимум 21 символ"},
      {32, "Максимум 32 символа"},  {50, "Максимум 50 символов"},  {111, "Максимум 111 символов"},
      {114, "Максимум 114 символов"}, {1001, "Максимум 1001 символ"},
  };
  // The last digit picks the noun's form, 21 like 1 and 32 like 2, but 11 to 14 at the end
  // overrule it: 111 and 114 take the same form as 5.
  for (const auto& [limit, text] : limits) EXPECT_EQ(length_limit_text(limit), text);
}

TEST(BirthdayWheels, StepsClampAndNeverPassToday) {
  struct Case {
    const char* name;
    std::uint8_t column;
    year_month_day from;
    std::int32_t step;
    year_month_day to;
  };
  // A month after 31.01.2000 would be 31 February and becomes the 29th, 2000 being a leap year; a
  // year after 29.02.2000 becomes the 28th. 1990 + 100 = 2090 is past k_today and ends there,
  // month and day included. 3 - 10 = -7 stops at year 1. Days stay in their month: 29 + 5 = 34
  // stops at 30, and 1 - 5 stays at 1.
  const Case cases[] = {
      {"month of 31.01.2000 +1", 1, year{2000} / 1 / 31, 1, year{2000} / 2 / 29},
      {"year of 29.02.2000 +1", 2, year{2000} / 2 / 29, 1, year{2001} / 2 / 28},
      {"year +100 from 15.06.1990", 2, year{1990} / 6 / 15, 100, k_today},
      {"day of 01.05.1990 -5", 0, year{1990} / 5 / 1, -5, year{1990} / 5 / 1},
      {"year below 1", 2, year{3} / 1 / 1, -10, year{1} / 1 / 1},
      {"day past the month's end", 0, year{1990} / 4 / 29, 5, year{1990} / 4 / 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(step_birthday_date(c.column, c.from, c.step, k_today), c.to);
  }
  // The day is shown without a leading zero, unlike in the saved notation.
  EXPECT_EQ(birthday_column_text(0, year{1990} / 5 / 5), "5");
  EXPECT_EQ(birthday_column_text(1, year{1990} / 12 / 5), "Декабрь");
  EXPECT_EQ(birthday_column_text(2, year{1990} / 12 / 5), "1990");
}

}  // namespace
}  // namespace veska::desktop::chat_preview::profile_fields_test
