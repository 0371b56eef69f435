#pragma once

// Helpers of the account-file record tests: the service client's record test
// helpers (fixed identifiers, placeholders, reading) under this folder's names.

#include "veska/client_core/testing/record_text.hpp"

namespace veska::desktop::testing {

using client_core::test::dm_key;
using client_core::test::expand;
using client_core::test::k_a;
using client_core::test::k_b;
using client_core::test::k_c;
using client_core::test::k_key;
using client_core::test::k_nil;
using client_core::test::position;
using client_core::test::read_ok;
using client_core::test::uuid;

/// One refused input and the message (without its place).
using Refusal = client_core::test::RefusedText;

/// Reads `json` (placeholders expanded) with `read` and checks the message.
template <class Read>
void expect_refusals(std::initializer_list<Refusal> cases, Read read) {
  client_core::test::expect_refused_texts(cases, read);
}

}  // namespace veska::desktop::testing
