#pragma once

// Helpers of the account-file record tests: fixed identifiers and reading
// into "value or error message".

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::testing {

inline const std::string k_a = "00000000-0000-4000-8000-00000000000a";
inline const std::string k_b = "00000000-0000-4000-8000-00000000000b";
inline const std::string k_c = "00000000-0000-4000-8000-00000000000c";
inline const std::string k_nil = "00000000-0000-0000-0000-000000000000";
inline const std::string k_key = k_a + ":" + k_b;

/// Replaces $A, $B, $C, $N (nil) and $K (the conversation key of A and B).
inline std::string expand(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size()) {
      const char c = text[i + 1];
      const std::string* with = c == 'A'   ? &k_a
                                : c == 'B' ? &k_b
                                : c == 'C' ? &k_c
                                : c == 'N' ? &k_nil
                                : c == 'K' ? &k_key
                                           : nullptr;
      if (with) {
        out += *with;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

inline protocol::Uuid uuid(const std::string& text) { return *protocol::Uuid::parse(text); }
inline protocol::DmKey dm_key() { return *protocol::parse_dm_key(k_key); }
inline protocol::Position position(std::int64_t value) { return *protocol::Position::create(value); }

/// One refused input and the message (without its place).
struct Refusal {
  const char* name;
  const char* json;
  std::string message;
};

/// Reads `json` (placeholders expanded) with `read` and checks the message.
template <class Read>
void expect_refusals(std::initializer_list<Refusal> cases, Read read) {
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

template <class T>
T read_ok(std::string_view json) {
  auto result = protocol::json::deserialize<T>(expand(json));
  EXPECT_TRUE(result.has_value()) << expand(json) << "\n" << (result ? "" : result.error().text());
  return result ? std::move(*result) : T{};
}

}  // namespace veska::desktop::testing
