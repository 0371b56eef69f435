#pragma once

// Holding a JSON value until the record that reads it knows how to read it:
// adjacently and internally tagged enumerations may receive their content
// before their tag.

#include <string_view>

#include "veska/protocol/json.hpp"

namespace veska::client_core::detail {

namespace json = protocol::json;

/// Takes the next value, whole, into a tree (members in document order,
/// duplicates kept).
bool hold_value(json::TextReader& reader, json::Value& out);
bool hold_value(json::ValueReader& reader, json::Value& out);

/// Reads a held value with `read` (a callable taking a ValueReader&) and, on
/// failure, records its message as `outer`'s error at the outer reader's
/// current place.
template <class Reader, class Read>
bool read_held(Reader& outer, const json::Value& held, Read&& read) {
  json::ValueReader inner(held);
  if (read(inner)) return true;
  return outer.fail(inner.take_error().message);
}

}  // namespace veska::client_core::detail
