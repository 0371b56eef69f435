#pragma once

// Shared helpers of the message-record tests: fixed identifiers, placeholder
// expansion for JSON inputs, and reading into "value or full error text".

#include <expected>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "veska/protocol/json_record.hpp"

namespace veska::client_core::testing {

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

/// One refused input: the message and the column (all inputs are one line).
struct Refusal {
  const char* name;
  std::string json;
  std::string message;
  std::size_t column;
};

inline void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

/// Reads `json` (placeholders expanded) as T and checks the error.
template <class T>
void expect_refused(const Refusal& refusal) {
  const auto result = protocol::json::deserialize<T>(expand(refusal.json));
  ASSERT_FALSE(result.has_value()) << refusal.name << ": read " << expand(refusal.json);
  EXPECT_EQ(result.error().message, refusal.message) << refusal.name;
  EXPECT_EQ(result.error().location.line, 1u) << refusal.name;
  EXPECT_EQ(result.error().location.column, refusal.column) << refusal.name << ": " << result.error().text();
}

/// Reads `json` (placeholders expanded) as T, failing the test on an error.
template <class T>
T read_ok(std::string_view json) {
  auto result = protocol::json::deserialize<T>(expand(json));
  EXPECT_TRUE(result.has_value()) << expand(json) << "\n" << (result ? "" : result.error().text());
  return result ? std::move(*result) : T{};
}

template <class T>
std::string write(const T& value) {
  return protocol::json::serialize(value);
}

}  // namespace veska::client_core::testing
