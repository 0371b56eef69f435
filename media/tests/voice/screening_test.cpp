/*
 * Table tests for two steps applied to a peer's SDP text. One step, check_remote_sdp, judges the
 * whole text by size, content and line counts and yields an error only on refusal. The other finds
 * candidate lines whose address is an mDNS name, and the stripping function removes such lines
 * while leaving the remaining bytes as they were. The tests share no state, and each failure
 * prints the case's name, line or text.
 */
#include "veska/media/voice/screening.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veska::media::voice {
namespace {

std::string lines(const std::string& line, int count) {
  std::string text = "v=0\r\n";
  for (int i = 0; i < count; ++i) text += line;
  return text;
}

TEST(RemoteSdpCheck, BoundsTable) {
  const std::string candidate = "a=candidate:1 1 udp 2130706431 192.0.2.1 5000 typ host\r\n";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Limits are tested on both sides: the last accepted value, then one more. The count cases stay
  // far below the byte limit, so size cannot be what refuses them: 10,000 lines of "m=\n" after
  // "v=0\r\n" make 30,005 bytes, under 49,152. The NUL case passes its length, 6, because a plain
  // literal would end at the NUL.
  const Case cases[] = {
      {"empty", "", false},
      {"49,152 bytes", std::string(49152, 'x'), true},
      {"49,153 bytes", std::string(49153, 'x'), false},
      {"a NUL byte", std::string("v=0\r\n\0", 6), false},
      {"64 candidates", lines(candidate, 64), true},
      {"65 candidates", lines(candidate, 65), false},
      {"8 media lines", lines("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", 8), true},
      {"9 media lines", lines("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", 9), false},
      {"10 MiB", std::string(10 << 20, 'a'), false},
      {"10,000 media lines", lines("m=\n", 10000), false},
  };
  for (const auto& c : cases) {
    const auto result = check_remote_sdp(c.text);
    // The check returns the error itself, so an empty result means accepted.
    EXPECT_EQ(!result.has_value(), c.accepted) << c.name;
    if (result) {
      EXPECT_EQ(result->text(), "Некорректное описание соединения") << c.name;
    }
  }
}

TEST(MdnsCandidates, LineTable) {
  struct Case {
    const char* line;
    bool mdns;
  };
  // The address is the fifth token, and tabs separate as well as spaces. It matches in either
  // letter case and with one trailing dot.
  const Case cases[] = {
      {"a=candidate:1 1 udp 2122260223 4a1b2c3d-0f00-4e5a-9b1c-2d3e4f506070.local 54321 typ host", true},
      {"a=candidate:1 1 udp 2122260223 HOST.LOCAL. 54321 typ host", true},
      {"a=candidate:1 1 udp 2122260223 HOST.LOCAL 54321 typ host", true},
      {"a=candidate:1 1 udp 2122260223 host.localx 54321 typ host", false},
      {"a=candidate:1 1 udp 2122260223 192.168.1.20 54321 typ host", false},
      {"a=candidate:1 1 udp 2122260223 2001:db8::1 54321 typ host", false},
      {"a=candidate:1 1 udp 2122260223\t\tx.local\r", true},
      {"a=candidate:1 1 udp x.local", false},  // four tokens
      {"a=candidate:1 1 udp 1 .local 1 typ host", true},
      {"a=candidate:1 1 udp 1 local 1 typ host", false},
      {"a=candidate:1 1 udp 1 \xD0\xB0local 1 typ host", false},  // ends inside a two-byte character
      {"a=candidate:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_mdns_candidate_line(c.line), c.mdns) << c.line;
}

TEST(MdnsCandidates, StripKeepsEveryOtherLineWithItsOwnBreak) {
  const std::string text =
      "v=0\r\n"
      "a=candidate:1 1 udp 1 abc.local 9 typ host\r\n"
      "a=candidate:2 1 udp 1 10.0.0.1 9 typ host\n"
      "a=candidate:3 1 udp 1 HOST.LOCAL. 9 typ host\n"
      "a=end-of-candidates";
  EXPECT_EQ(strip_mdns_candidates(text),
            "v=0\r\n"
            "a=candidate:2 1 udp 1 10.0.0.1 9 typ host\n"
            "a=end-of-candidates");
  // The removed line has no break of its own, so the one before it must stay.
  const std::string last = "v=0\na=candidate:1 1 udp 1 abc.local 9 typ host";
  EXPECT_EQ(strip_mdns_candidates(last), "v=0\n");
}

TEST(MdnsCandidates, TextWithoutThemComesBackIdentical) {
  const std::string texts[] = {"v=0\r\na=candidate:2 1 udp 1 10.0.0.1 9 typ host\r\n", "v=0\rm=audio\r\n",
                               std::string("x\n\n\r\n", 5)};
  for (const std::string& text : texts) {
    EXPECT_EQ(strip_mdns_candidates(text), text);
  }
}

}  // namespace
}  // namespace veska::media::voice
