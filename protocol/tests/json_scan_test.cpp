#include "json_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace veska::protocol::json::scan {
namespace {

// The plain byte-by-byte answer the vectorised scanner must agree with.
const char* reference_scan(const char* p, const char* end, const char*& bad) {
  const char* stop = p;
  while (stop < end && !is_string_special(static_cast<unsigned char>(*stop))) ++stop;
  bad = nullptr;
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  while (s < reinterpret_cast<const unsigned char*>(stop)) {
    if (*s < 0x80) {
      ++s;
      continue;
    }
    const int length = utf8_sequence_length(s, e);
    if (length == 0 || s + length > reinterpret_cast<const unsigned char*>(stop)) {
      bad = reinterpret_cast<const char*>(s);
      break;
    }
    s += length;
  }
  return stop;
}

TEST(JsonScanTest, VectorisedScanAgreesWithTheByteByByteScan) {
  // Pieces that straddle the 16-byte blocks in every way: ASCII, Cyrillic,
  // three- and four-byte characters, specials and broken sequences.
  const std::string pieces[] = {"a",    "bc",   "Ж",    "я",        "€",        "🙂",   "\"",  "\\",
                                "\n",   "\x01", "\xd0", "\x80",     "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                "\xe0\x80\x80", "\xff", "0123456789abcdef"};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) {
      // Mostly well-formed text so that long valid runs occur.
      const auto index = random() % 100 < 85 ? random() % 6 : random() % std::size(pieces);
      text += pieces[index];
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* expected_bad = nullptr;
    const char* expected_stop = reference_scan(begin, end, expected_bad);
    const char* bad = nullptr;
    const char* stop = scan_string_run(begin, end, bad);
    if (expected_bad == nullptr) {
      ASSERT_EQ(bad, nullptr) << "round " << round;
      ASSERT_EQ(stop, expected_stop) << "round " << round;
    } else {
      ASSERT_EQ(bad, expected_bad) << "round " << round;
    }
    ASSERT_EQ(find_string_special(begin, end), expected_stop);
    // The copying form passes the same bytes to its sink.
    std::string storage = "xx";
    CopySink sink{&storage, 2};
    const char* copied_bad = nullptr;
    const char* copied_stop = scan_string_run(begin, end, copied_bad, &sink);
    ASSERT_EQ(copied_bad, bad);
    if (bad == nullptr) {
      ASSERT_EQ(copied_stop, stop);
      ASSERT_EQ(std::string_view(storage.data(), sink.length), "xx" + std::string(begin, stop)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace veska::protocol::json::scan
