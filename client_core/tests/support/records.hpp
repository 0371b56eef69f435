#pragma once

// The record tests' helpers beyond the shared ones (record_text.hpp): refusals
// checked by their place, reading into "value or full error text", and
// read-and-write-back tables.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "veska/client_core/testing/record_text.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::client_core::test {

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

}  // namespace veska::client_core::test
