/*
 * Reads lists of desktop activity entries and compares the outcome as text: either the list
 * written back as JSON, or "error: " with the message and position. The written form spells out
 * absent fields as null and a false flag as false.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"
#include "veska/client_core/dm/desktop_activity.hpp"

namespace veska::client_core {
namespace {

using test::Case;
using test::expand;
using test::outcome;

TEST(DmDesktopActivity, ReadsActivityEntries) {
  // An object may omit the abbreviation and icon id, but an array needs its slots up to the icon
  // id: four values pass, three fail. 4294967295 still fits the u32 counters.
  const Case activity[] = {
      {R"([{"account_id":"$A","name":"Игра"}])",
       R"([{"account_id":"$A","name":"Игра","abbreviation":null,"icon_id":null,"icon_png":null,"game_elapsed_seconds":null,"app_elapsed_seconds":null,"is_game":false}])"},
      {R"([["$A","n",null,"i1"],["$A","n","N","i2","iVBOR",4294967295,0,true]])",
       R"([{"account_id":"$A","name":"n","abbreviation":null,"icon_id":"i1","icon_png":null,"game_elapsed_seconds":null,"app_elapsed_seconds":null,"is_game":false},{"account_id":"$A","name":"n","abbreviation":"N","icon_id":"i2","icon_png":"iVBOR","game_elapsed_seconds":4294967295,"app_elapsed_seconds":0,"is_game":true}])"},
      {R"([{"account_id":"$A","name":"n","game_elapsed_seconds":4294967296}])", "error: invalid value: integer, expected u32 at line 1 column 98"},
      {R"([{"account_id":"$A","name":"n","app_elapsed_seconds":-1}])", "error: invalid value: integer, expected u32 at line 1 column 89"},
      {R"([{"account_id":"$A"}])", "error: missing field `name` at line 1 column 54"},
      {R"([["$A","n",null]])", "error: invalid length 3, expected struct DesktopActivityEntry with 8 elements at line 1 column 50"},
  };
  // The outcome holds full ids, so the marks in the expected text must be expanded too.
  for (const auto& c : activity) EXPECT_EQ(outcome<std::vector<dm::DesktopActivityEntry>>(c.input), expand(c.expected)) << c.input;
}

}  // namespace
}  // namespace veska::client_core
