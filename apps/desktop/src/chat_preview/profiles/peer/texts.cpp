// The peer panel's texts and its three row builders: the last-seen line,
// the birthday with the age, a running time, and the rows, tiles and fields
// the card is made of.

#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "veska/desktop/russian_count.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

// Turns a peer's data into Russian display strings and into the quirn elements that show them. The
// text functions read no clock: the caller passes today or now, so a text is right only for that
// moment and has to be built again as time moves on. Birthdays pass through one strict parser
// before any arithmetic, and desktop_activity_card is where the two halves meet, putting a running
// time into a card. The builders attach styling and ids but no click handlers.
constexpr std::uint32_t k_row_white = 0xFFFFFF;
constexpr std::uint32_t k_row_card = 0x161821;
constexpr std::uint32_t k_row_danger = 0xFF4444;
constexpr std::uint32_t k_row_muted = 0xB8BAC0;
constexpr std::uint32_t k_row_field_icon = 0x8B8D94;
constexpr std::uint32_t k_row_accent = 0x4A9FD8;
constexpr std::uint32_t k_row_tile = 0x111318;
constexpr std::uint32_t k_row_tile_hover = 0x1A1D26;
constexpr std::uint32_t k_row_primary_tile = 0x2F6CA4;
constexpr std::uint32_t k_row_primary_tile_hover = 0x3475AE;

// In calendar order, because the month number minus one is the index. Russian puts the month in
// the genitive after a day number, as in "5 мая".
constexpr std::array<std::string_view, 12> k_genitive_months = {
    "января", "февраля", "марта",    "апреля",  "мая",    "июня",
    "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

/// Reads "YYYY-MM-DD" exactly: four-digit year, two-digit month and day.
std::optional<std::chrono::year_month_day> parse_birthday(std::string_view text) {
  // The length check comes first, so the fixed offsets read below stay inside the text.
  // "2024-1-05" has nine characters and fails here.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // The text need not end in a null, so the range is given explicitly. The whole range must be
  // consumed: "0a" stops after the 0 and is rejected.
  const auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    int value = 0;
    const char* first = text.data() + from;
    const auto [end, error] = std::from_chars(first, first + count, value);
    if (error != std::errc() || end != first + count) return std::nullopt;
    return value;
  };
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  const auto day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Three numbers can still name no real day: "2023-02-29" is dropped here, "2024-02-29" passes.
  // This also keeps the month within 1 to 12 for the lookup in k_genitive_months.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

// The forms are those used after 1, after 2 to 4, and after 5 and up: 1 год, 3 года, 5 лет.
std::string_view year_word(std::uint64_t years) {
  return russian_count_form(years, "год", "года", "лет");
}

std::string last_seen_text(const std::optional<client_core::dm::LastSeen>& seen) {
  using Period = client_core::dm::LastSeen::Period;
  if (!seen) return "Не в сети";
  switch (seen->period) {
    case Period::Recently: return "Был недавно";
    case Period::WithinWeek: return "Был в течение недели";
    case Period::WithinMonth: return "Был в течение месяца";
    case Period::LongAgo: return "Был давно";
    // The one period that needs a number leaves the switch for the return below: with years equal
    // to 2 the text is "Был 2 года назад".
    case Period::Years: break;
  }
  return "Был " + std::to_string(seen->years) + " " + std::string(year_word(seen->years)) + " назад";
}

// Gives, for 1990-05-05 seen on 2024-06-01, "5 мая 1990 · 34 года". A birthday that does not parse
// or lies in the future gives nullopt, so there is no partial text.
std::optional<std::string> peer_birthday_text(std::string_view birthday, std::chrono::year_month_day today) {
  const auto born = parse_birthday(birthday);
  if (!born) return std::nullopt;
  const int birth_year = static_cast<int>(born->year());
  int age = static_cast<int>(today.year()) - birth_year;
  // A birthday on 29 February counts from 1 March in other years: comparing
  // (month, day) pairs gives exactly that.
  const auto month_day = [](const std::chrono::year_month_day& date) {
    return std::pair{static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())};
  };
  // The year difference is one too high until this year's birthday is reached. Born 2000-05-20, on
  // 2024-05-19 the difference is 24 and (5, 19) < (5, 20) makes it 23; a day later it stays 24.
  if (month_day(today) < month_day(*born)) --age;
  // Tested after the correction, so a date later this year, which gives -1, is caught too. It also
  // keeps a negative age out of the unsigned cast below. A birth date of today passes with age 0.
  if (age < 0) return std::nullopt;
  const unsigned month = static_cast<unsigned>(born->month());
  return std::to_string(static_cast<unsigned>(born->day())) + " " + std::string(k_genitive_months[month - 1]) + " " +
         std::to_string(birth_year) + " · " + std::to_string(age) + " " +
         std::string(year_word(static_cast<std::uint64_t>(age)));
}

// Adds the time since reference to the base already run and rounds down to whole minutes. A base
// of 50 minutes with a reference 15 minutes ago gives 65 minutes, shown as "1 ч 05 мин".
std::string elapsed_duration_text(std::chrono::nanoseconds base, quirn::Instant reference, quirn::Instant now) {
  using std::chrono::nanoseconds;
  // A reference at or after now counts as no time elapsed, so the result never drops below the
  // base.
  const nanoseconds elapsed =
      now > reference ? std::chrono::duration_cast<nanoseconds>(now - reference) : nanoseconds::zero();
  // A peer's base comes from outside: the sum saturates instead of overflowing.
  const nanoseconds safe_base = std::max(base, nanoseconds::zero());
  // The room left is compared before adding, because the signed sum would already have overflowed
  // by the time it could be checked.
  const nanoseconds total =
      elapsed > nanoseconds::max() - safe_base ? nanoseconds::max() : safe_base + elapsed;
  const std::uint64_t seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
  const std::uint64_t minutes = (seconds / 60) % 60;
  const std::uint64_t hours = seconds / 3600;
  // Full hours drop the minutes: 7200 seconds give "2 ч". Minutes are padded to two digits only
  // behind an hour, so 300 seconds give "5 мин".
  if (seconds >= 3600) {
    if (minutes == 0) return std::to_string(hours) + " ч";
    return std::to_string(hours) + " ч " + (minutes < 10 ? "0" : "") + std::to_string(minutes) + " мин";
  }
  if (minutes == 0) return "меньше минуты";
  return std::to_string(minutes) + " мин";
}

// The two branches build different element types, so both are wrapped in AnyElement. Only the
// fallback glyph is tinted.
quirn::AnyElement activity_icon(const std::optional<quirn::ImageSource>& icon, float size) {
  if (icon) return quirn::AnyElement(quirn::img(*icon).size(size).flex_none().rounded(3));
  return quirn::AnyElement(
      quirn::svg().path("icons/monitor.svg").size(size).flex_none().text_color(quirn::rgb(k_row_field_icon)));
}

quirn::Div desktop_activity_card(const DesktopActivityRecord& record, quirn::Instant now) {
  std::string label = "Сейчас играет";
  // The pair holds the base duration first and the reference instant second. Without it the label
  // stands alone, with no duration.
  if (record.running) label += " · " + elapsed_duration_text(record.running->first, record.running->second, now);
  // min_w(0) on the card and on its text column lets them shrink below the name's width, so a long
  // name ends in an ellipsis instead of widening the card.
  return quirn::div()
      .id("profile-desktop-activity")
      .flex()
      .flex_row()
      .items_center()
      .gap(9)
      .p(9)
      .min_w(0)
      .bg(quirn::rgb(k_row_card))
      .rounded(8)
      .child(activity_icon(record.icon, 32))
      .child(quirn::div()
                 .flex_1()
                 .min_w(0)
                 .flex()
                 .flex_col()
                 .gap(2)
                 .child(quirn::div().text_size(11).text_color(quirn::rgb(k_row_muted)).child(quirn::text(std::move(label))))
                 .child(quirn::div().text_size(14).text_color(quirn::rgb(k_row_white)).child(
                     quirn::text(record.name).whitespace_nowrap().text_ellipsis())));
}

// The id is used as given, without the prefix peer_action_tile adds. Danger colours label and icon
// alike; otherwise the label is white and the icon muted. Hover and press lay translucent white
// over whatever background is behind the row.
quirn::Div peer_panel_row(std::string_view id, std::string label, std::string_view icon, bool danger) {
  const std::uint32_t colour = danger ? k_row_danger : k_row_white;
  return quirn::div()
      .id(quirn::ElementId(std::string(id)))
      .flex()
      .flex_row()
      .items_center()
      .gap(10)
      .min_h(36)
      .px_(6)
      .rounded(8)
      .relative_pos()
      .cursor_pointer()
      .text_color(quirn::rgb(colour))
      .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.10F)); })
      .child(quirn::svg().path(std::string(icon)).size(17).flex_none().text_color(quirn::rgb(danger ? k_row_danger : k_row_muted)))
      .child(quirn::text(std::move(label)));
}

quirn::Div peer_action_tile(std::string_view suffix, std::string label, std::string_view icon, bool primary,
                            bool enabled) {
  auto tile = quirn::div()
                  .id(quirn::ElementId("peer-action-" + std::string(suffix)))
                  .h(55)
                  .min_w(0)
                  .rounded(9)
                  .bg(quirn::rgb(primary ? k_row_primary_tile : k_row_tile))
                  .flex()
                  .flex_col()
                  .items_center()
                  .justify_center()
                  .gap(5);
  // The primary tile takes a fixed 30.5% of its parent, 122 of 400 pixels, and does not flex. The
  // other tiles grow to share what remains.
  if (primary) {
    tile.w(quirn::relative(0.305F)).flex_none();
  } else {
    tile.flex_1();
  }
  if (enabled) {
    // Captured by value below, since the style callbacks can run after this function has returned.
    const std::uint32_t hover = primary ? k_row_primary_tile_hover : k_row_tile_hover;
    // Tab reaches it, and Enter or Space activates it.
    tile.cursor_pointer()
        .focusable()
        .hover([hover](quirn::StyleEdit& s) { s.bg(quirn::rgb(hover)); })
        .active([hover](quirn::StyleEdit& s) { s.bg(quirn::rgb(hover)); });
  } else {
    tile.opacity(0.45F);
  }
  // The label is capped at the tile's width, which is what makes the ellipsis take effect in a
  // narrow tile.
  tile.child(quirn::svg().path(std::string(icon)).size(18).flex_none().text_color(quirn::rgb(k_row_white)))
      .child(quirn::div().max_w(quirn::relative(1)).text_size(12).line_height_px(17).child(
          quirn::text(std::move(label)).whitespace_nowrap().text_ellipsis()));
  return tile;
}

// The caption also forms two element ids, its own and the value's with "peer-value-" in front, so
// rows with equal captions get equal ids and a changed caption changes both. Highlighting
// recolours the value only. The value may wrap, unlike a tile's label, and the row has a minimum
// height rather than a fixed one.
quirn::Div peer_info_row(std::string_view icon, std::string_view caption, std::string value, bool highlighted) {
  return quirn::div()
      .flex()
      .flex_row()
      .items_center()
      .gap(10)
      .min_h(44)
      .px_(6)
      .py(4)
      .child(quirn::svg().path(std::string(icon)).size(17).flex_none().text_color(quirn::rgb(k_row_field_icon)))
      .child(quirn::div()
                 .flex_1()
                 .min_w(0)
                 .flex()
                 .flex_col()
                 .child(quirn::div()
                            .id(quirn::ElementId(std::string(caption)))
                            .text_size(11)
                            .line_height_px(15)
                            .text_color(quirn::rgb(k_row_muted))
                            .child(quirn::text(std::string(caption))))
                 .child(quirn::div()
                            .id(quirn::ElementId("peer-value-" + std::string(caption)))
                            .text_size(14)
                            .line_height_px(20)
                            .text_color(quirn::rgb(highlighted ? k_row_accent : k_row_white))
                            .child(quirn::text(std::move(value)))));
}

}  // namespace veska::desktop::chat_preview::profiles
