#include "connection/held_value.hpp"

#include <string>

namespace veska::client_core::detail {

bool hold_value(json::TextReader& reader, json::Value& out) { return reader.collect(out); }

bool hold_value(json::ValueReader& reader, json::Value& out) {
  // A collected value offers no direct access to its tree, so it is copied
  // through the pull interface; the copy is exact, duplicates included.
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  out.kind = kind;
  switch (kind) {
    case json::Kind::Null:
      return reader.take_null();
    case json::Kind::Boolean:
      return reader.take_bool(out.boolean);
    case json::Kind::Number:
      return reader.take_number(out.number);
    case json::Kind::String: {
      std::string_view text;
      if (!reader.take_string(text)) return false;
      out.string.assign(text);
      return true;
    }
    case json::Kind::Array: {
      if (!reader.begin_array()) return false;
      for (;;) {
        bool more = false;
        if (!reader.next_element(more)) return false;
        if (!more) return true;
        if (!hold_value(reader, out.elements.emplace_back())) return false;
      }
    }
    case json::Kind::Object: {
      if (!reader.begin_object()) return false;
      for (;;) {
        bool more = false;
        std::string_view key;
        if (!reader.next_key(more, key)) return false;
        if (!more) return true;
        auto& member = out.members.emplace_back(std::string(key), json::Value{});
        if (!reader.colon() || !hold_value(reader, member.second)) return false;
      }
    }
  }
  return false;
}

}  // namespace veska::client_core::detail
