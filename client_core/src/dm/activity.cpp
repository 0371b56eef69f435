/*
 * Maps contact activity and presence between JSON and the client's types. The records are plain
 * field tables; `LastSeen` needs its own reader, because what its `years` content may be depends
 * on `period`, and the two keys may come in either order. One template serves both the text reader
 * and the reader of held values, so a `LastSeen` obeys the same rules in either. A read that fails
 * may leave its target partly filled, so the target counts only when the read returns true.
 */
#include "veska/client_core/dm/activity.hpp"

#include <string>

#include "connection/held_value.hpp"

namespace veska::client_core::dm {

namespace json = protocol::json;

namespace {

// The order must match the enumerators of `LastSeen::Period`: the index of a name is cast straight
// to a period, and back again for writing.
const json::EnumDesc& period_names() {
  static const json::EnumDesc desc("LastSeen", {"recently", "within_week", "within_month", "long_ago", "years"});
  return desc;
}

// Indexed by the period, so "within_week", index 1, takes the second text. There is no entry for
// `years`, which `read_content` handles before it gets to this table.
constexpr std::string_view k_unit_period_expectations[] = {
    "unit variant LastSeen::Recently",
    "unit variant LastSeen::WithinWeek",
    "unit variant LastSeen::WithinMonth",
    "unit variant LastSeen::LongAgo",
};
constexpr std::string_view k_last_seen_expected = "adjacently tagged enum LastSeen";

// Takes the name as a string only; a number is refused even if it would be a valid index.
template <class Reader>
bool read_period(Reader& reader, LastSeen::Period& out) {
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind != json::Kind::String) return reader.invalid_type("variant identifier");
  std::string_view name;
  if (!reader.take_string(name)) return false;
  const auto index = period_names().variant_from_str(name);
  if (!index) {
    return reader.fail(json::unknown_variant(period_names().variant_list()));
  }
  out = static_cast<LastSeen::Period>(*index);
  return true;
}

// The content belonging to a known period: the count of years for `years`,
// `null` for every other period.
template <class Reader>
bool read_content(Reader& reader, LastSeen& out) {
  // `out.period` must already be set, since it alone decides what content is acceptable.
  if (out.period == LastSeen::Period::Years) return json::read_value(reader, out.years);
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind == json::Kind::Null) return reader.take_null();
  return reader.invalid_type(k_unit_period_expectations[static_cast<std::size_t>(out.period)]);
}

template <class Reader>
bool read_last_seen(Reader& reader, LastSeen& out) {
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  // In the array form the period comes first and both elements are needed, as in ["years", 3] or
  // ["recently", null].
  if (kind == json::Kind::Array) {
    return json::read_fixed_start(reader, k_last_seen_expected) &&
           json::read_fixed_next(reader, 0, k_last_seen_expected) && read_period(reader, out.period) &&
           json::read_fixed_next(reader, 1, k_last_seen_expected) && read_content(reader, out) &&
           reader.end_fixed_array(2);
  }
  if (kind != json::Kind::Object) return reader.invalid_type(k_last_seen_expected);

  if (!reader.begin_object()) return false;
  bool seen_period = false;
  bool seen_years = false;
  // `years` may come before `period`; it is then held and judged once the
  // period is known.
  std::optional<json::Value> held_years;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return false;
    if (!more) break;
    if (key == "period") {
      if (seen_period) return reader.fail("duplicate field `period`");
      seen_period = true;
      if (!reader.colon() || !read_period(reader, out.period)) return false;
      // For {"years": 2, "period": "years"} the 2 is held, then read here as the count; with
      // "recently" the same 2 is refused, because null is expected.
      if (held_years) {
        const bool ok = detail::read_held(reader, *held_years, [&](json::ValueReader& inner) {
          return read_content(inner, out);
        });
        if (!ok) return false;
        held_years.reset();
      }
    } else if (key == "years") {
      // A held value counts as seen too, so a second `years` is refused on either side of
      // `period`.
      if (seen_years) return reader.fail("duplicate field `years`");
      seen_years = true;
      if (!reader.colon()) return false;
      if (seen_period) {
        if (!read_content(reader, out)) return false;
      } else if (!detail::hold_value(reader, held_years.emplace())) {
        return false;
      }
    } else if (!reader.colon() || !reader.skip_value()) {
      return false;
    }
  }
  if (!seen_period) return reader.fail("missing field `period`");
  // Only the years period needs its content; for the others a missing `years` key is accepted just
  // like null.
  if (out.period == LastSeen::Period::Years && !seen_years) return reader.fail("missing field `years`");
  return true;
}

}  // namespace

const json::EnumDesc& json_enum(json::Tag<ContactState>) {
  static const json::EnumDesc desc("ContactState", {"ready", "pending", "blocked_by_you", "blocked_by_peer"});
  return desc;
}

const json::EnumDesc& json_enum(json::Tag<Presence>) {
  static const json::EnumDesc desc("Presence", {"online", "idle", "dnd", "invisible", "offline"});
  return desc;
}

// An unknown name gives an empty result here, whereas the JSON reader reports it as an error.
std::optional<LastSeen::Period> LastSeen::variant_from_str(std::string_view name) {
  const auto index = period_names().variant_from_str(name);
  if (!index) return std::nullopt;
  return static_cast<Period>(*index);
}

const json::RecordDesc& PeerActivity::json_record() {
  static const json::RecordDesc desc("PeerActivity", {
      json::required("account_id", &PeerActivity::account_id),
      json::required("presence", &PeerActivity::presence),
      json::required("typing", &PeerActivity::typing),
      json::defaulted("read_through", &PeerActivity::read_through),
      json::defaulted("last_seen", &PeerActivity::last_seen),
  });
  return desc;
}

const json::RecordDesc& ActivityPage::json_record() {
  static const json::RecordDesc desc("ActivityPage", {
      json::required("peers", &ActivityPage::peers),
      json::optional("next_after", &ActivityPage::next_after),
      json::defaulted("contact", &ActivityPage::contact),
  });
  return desc;
}

std::expected<ActivityPage, json::ReadError> ActivityPage::deserialize(std::string_view text) {
  return json::deserialize<ActivityPage>(text);
}

const json::RecordDesc& AccountPresence::json_record() {
  static const json::RecordDesc desc("AccountPresence", {
      json::required("account_id", &AccountPresence::account_id),
      json::required("online", &AccountPresence::online),
      json::defaulted("last_seen", &AccountPresence::last_seen),
  });
  return desc;
}

}  // namespace veska::client_core::dm

namespace veska::protocol::json {

bool Traits<client_core::dm::LastSeen>::read(TextReader& reader, client_core::dm::LastSeen& out) {
  return client_core::dm::read_last_seen(reader, out);
}

bool Traits<client_core::dm::LastSeen>::read(ValueReader& reader, client_core::dm::LastSeen& out) {
  return client_core::dm::read_last_seen(reader, out);
}

// Writes both keys for each period, with `period` first, so a reader already knows the period when
// it comes to `years` and has nothing to hold.
void Traits<client_core::dm::LastSeen>::write(Writer& writer, const client_core::dm::LastSeen& value) {
  writer.begin_object();
  writer.key("period");
  writer.string(client_core::dm::period_names().variants()[static_cast<std::size_t>(value.period)]);
  writer.key("years");
  if (value.period == client_core::dm::LastSeen::Period::Years) {
    writer.unsigned_integer(value.years);
  } else {
    writer.null();
  }
  writer.end_object();
}

}  // namespace veska::protocol::json
