#pragma once

// Checking tables of refused inputs by their message (the place is only
// required to be known).

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "message_records_support.hpp"

namespace veska::client_core::testing {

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

}  // namespace veska::client_core::testing
