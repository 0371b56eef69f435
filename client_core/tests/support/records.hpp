#pragma once

// The helpers of every record test: fixed identifiers and the one placeholder
// scheme of JSON inputs and expected texts ($A, $B, $C, $D, $N, $K), reading
// into "value or full error text", and tables of refused inputs.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "veska/protocol/json_record.hpp"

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

/// "error: <message> at line L column C", or what `describe` makes of the
/// value; the input's placeholders are expanded first.
template <class T, class Describe>
std::string outcome(std::string_view text, Describe describe) {
  auto read = protocol::json::deserialize<T>(expand(text));
  if (!read) return "error: " + read.error().text();
  return describe(*read);
}

/// For records with a field table: the value written back compactly.
template <class T>
std::string outcome(std::string_view text) {
  return outcome<T>(text, [](const T& value) { return protocol::json::serialize(value); });
}

/// One row of a read-and-write-back table.
struct Case {
  std::string_view input;     ///< placeholders stand for identifiers
  std::string_view expected;  ///< canonical JSON (placeholders as above) or "error: …"
};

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
