#pragma once

// The helpers every record test shares: fixed identifiers, the one placeholder
// scheme of JSON inputs and expected texts ($A, $B, $C, $D, $N, $K), reading
// into a value, and tables of refused inputs checked by their message.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::test {

inline const std::string k_a = "00000000-0000-4000-8000-00000000000a";
inline const std::string k_b = "00000000-0000-4000-8000-00000000000b";
inline const std::string k_c = "00000000-0000-4000-8000-00000000000c";
inline const std::string k_d = "00000000-0000-4000-8000-00000000000d";
inline const std::string k_nil = "00000000-0000-0000-0000-000000000000";
/// The canonical conversation key of the accounts $A and $B.
inline const std::string k_key = k_a + ":" + k_b;

/// Replaces $A, $B, $C, $D, $N (nil) and $K (the key of A and B).
inline std::string expand(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size()) {
      switch (text[i + 1]) {
        case 'A': out += k_a; ++i; continue;
        case 'B': out += k_b; ++i; continue;
        case 'C': out += k_c; ++i; continue;
        case 'D': out += k_d; ++i; continue;
        case 'N': out += k_nil; ++i; continue;
        case 'K': out += k_key; ++i; continue;
        default: break;
      }
    }
    out += text[i];
  }
  return out;
}

inline protocol::Uuid uuid(const std::string& text) { return *protocol::Uuid::parse(text); }
inline protocol::Position position(std::int64_t value) { return *protocol::Position::create(value); }
inline protocol::DmKey dm_key() { return *protocol::parse_dm_key(k_key); }

/// Reads `json` (placeholders expanded) as T, failing the test on an error.
template <class T>
T read_ok(std::string_view json) {
  auto result = protocol::json::deserialize<T>(expand(json));
  EXPECT_TRUE(result.has_value()) << expand(json) << "\n" << (result ? "" : result.error().text());
  return result ? std::move(*result) : T{};
}

/// A refused input checked by its message alone (the place is only required
/// to be known).
struct RefusedText {
  const char* name;
  const char* json;
  std::string message;
};

/// Reads each input (placeholders expanded) with `read` and checks the message.
template <class Read>
void expect_refused_texts(std::initializer_list<RefusedText> cases, Read read) {
  for (const auto& refusal : cases) {
    const auto result = read(expand(refusal.json));
    if (result.has_value()) {
      ADD_FAILURE() << refusal.name << ": read " << expand(refusal.json);
      continue;
    }
    EXPECT_EQ(result.error().message, refusal.message) << refusal.name;
    EXPECT_NE(result.error().location.line, 0u) << refusal.name;
  }
}

}  // namespace veska::client_core::test
