#pragma once

// Table helpers of the record tests: a read gives either the record written
// back in its canonical compact form or the full error text with its place.

#include <string>
#include <string_view>

#include "veska/protocol/json_record.hpp"

namespace veska::client_core::testing {

namespace json = protocol::json;

inline constexpr std::string_view k_id1 = "11111111-1111-1111-1111-111111111111";
inline constexpr std::string_view k_id2 = "22222222-2222-2222-2222-222222222222";
inline constexpr std::string_view k_nil = "00000000-0000-0000-0000-000000000000";

/// Replaces "$1", "$2" and "$0" by the two identifiers and the nil UUID, so
/// the tables stay readable.
inline std::string ids(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '2') {
      out += text[i + 1] == '1' ? k_id1 : text[i + 1] == '2' ? k_id2 : k_nil;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// "error: <message> at line L column C", or what `describe` makes of the value.
template <class T, class Describe>
std::string outcome(std::string_view text, Describe describe) {
  auto read = json::deserialize<T>(ids(text));
  if (!read) return "error: " + read.error().text();
  return describe(*read);
}

/// For records with a field table: the value written back compactly.
template <class T>
std::string outcome(std::string_view text) {
  return outcome<T>(text, [](const T& value) { return json::serialize(value); });
}

struct Case {
  std::string_view input;     ///< "$1", "$2", "$0" stand for identifiers
  std::string_view expected;  ///< canonical JSON (identifiers as above) or "error: …"
};

}  // namespace veska::client_core::testing
