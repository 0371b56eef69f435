#pragma once

/// Secret texts as record fields: read from a JSON string into a
/// `veska::Secret`, written back as the clear text only into the JSON body
/// that goes to the service. Records that hold one print it as "[скрыто]".

#include <ostream>
#include <string>
#include <string_view>

#include "veska/base/secret.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::protocol::json {

template <>
struct Traits<veska::Secret> {
  template <class Reader>
  static bool read(Reader& r, veska::Secret& out) {
    Kind kind;
    if (!r.peek(kind)) return false;
    // The found part of a type error never quotes a string, so the secret
    // itself cannot reach the message.
    if (kind != Kind::String) return r.invalid_type("a string");
    std::string_view text;
    if (!r.take_string(text)) return false;
    out = veska::Secret(std::string(text));
    return true;
  }
  static void write(Writer& w, const veska::Secret& value) { w.string(value.expose()); }
  static bool is_empty(const veska::Secret& value) { return value.empty(); }
};

}  // namespace veska::protocol::json

namespace veska::client_core::session {

/// The text that debug output shows in place of a secret.
inline constexpr std::string_view k_hidden_text = "[скрыто]";

}  // namespace veska::client_core::session
