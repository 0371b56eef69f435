/*
 * Checks seahash against a fixed value and clipboard_text_hash against seahash itself.
 */
#include "veska/quirn/clipboard.hpp"

#include <gtest/gtest.h>

namespace veska::quirn {
namespace {

TEST(SeaHash, MatchesThePublishedValue) {
  EXPECT_EQ(seahash("to be or not to be"), 1988685042348123509ULL);
}

TEST(ClipboardTextHash, IsTheHashOfTheTextAndAClosingByte) {
  // The closing byte is 0xFF, which cannot occur in UTF-8 text.
  EXPECT_EQ(clipboard_text_hash("Привет"), seahash("Привет\xFF"));
  EXPECT_NE(clipboard_text_hash("a"), clipboard_text_hash("b"));
  EXPECT_NE(clipboard_text_hash(""), seahash(""));
}

}  // namespace
}  // namespace veska::quirn
