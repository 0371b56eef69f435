#pragma once

// Maps keyed by account id: the generic map form, except that the nil id is
// refused as a key ("invalid value: nil UUID, expected a non-nil UUID").

#include <map>
#include <string_view>
#include <utility>

#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::detail {

namespace json = protocol::json;

template <class Reader, class V>
bool read_account_map(Reader& r, std::map<protocol::Uuid, V>& out) {
  json::Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != json::Kind::Object) return r.invalid_type("a map");
  if (!r.begin_object()) return false;
  for (;;) {
    bool more = false;
    std::string_view text;
    if (!r.next_key(more, text)) return false;
    if (!more) return true;
    protocol::Uuid key;
    if (!json::parse_key(r, text, key)) return false;
    if (key.is_nil()) return r.invalid_value("nil UUID", "a non-nil UUID");
    if (!r.colon()) return false;
    V value{};
    if (!json::Traits<V>::read(r, value)) return false;
    out.insert_or_assign(key, std::move(value));
  }
}

template <class V>
inline constexpr json::ValueOps k_account_map_ops = {
    [](json::TextReader& r, void* out) { return read_account_map(r, *static_cast<std::map<protocol::Uuid, V>*>(out)); },
    [](json::ValueReader& r, void* out) {
      return read_account_map(r, *static_cast<std::map<protocol::Uuid, V>*>(out));
    },
    [](json::Writer& w, const void* value) {
      json::serialize(w, *static_cast<const std::map<protocol::Uuid, V>*>(value));
    },
    [](const void* value) { return static_cast<const std::map<protocol::Uuid, V>*>(value)->empty(); },
};

/// A defaulted field holding a map keyed by non-nil account ids.
template <class C, class V>
json::FieldDesc account_map_field(std::string_view key, std::map<protocol::Uuid, V> C::*member) {
  return {key, json::detail::member_offset(member), &k_account_map_ops<V>, json::FieldKind::Defaulted,
          json::WhenEmpty::Write};
}

}  // namespace veska::desktop::detail
