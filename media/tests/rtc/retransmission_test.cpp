/*
 * Covers the pieces that repair lost RTP packets: feedback messages written and read back, a
 * bounded history of sent packets, the RTX payload form, and a tracker that turns sequence gaps
 * into timed requests. Each test drives its pieces directly and passes times in by hand, so
 * results do not depend on a real clock. Sequence numbers are 16 bits wide, and several tests
 * cross their wrap on purpose.
 */
#include "rtc/rtp/retransmission.hpp"

#include <gtest/gtest.h>

namespace veska::media::rtc::rtp {
namespace {

using namespace std::chrono_literals;

TEST(Retransmission, NacksPackLostNumbersAndReadBack) {
  const std::vector<std::uint16_t> lost = {65530, 65531, 65535, 0, 9, 30, 31, 46, 47};
  const auto packet = build_nack({11, 22, lost});
  // 65530 + {1, 5, 6, 15} (65531, 65535, 0, 9), then 30 + {1, 16} (31, 46), then 47.
  EXPECT_EQ(packet.size(), 12U + 3 * 4);
  const auto parsed = parse_nack(packet);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sender_ssrc, 11U);
  EXPECT_EQ(parsed->media_ssrc, 22U);
  EXPECT_EQ(parsed->lost, lost);
  const auto pli = build_picture_loss({3, 4});
  const auto parsed_pli = parse_picture_loss(pli);
  ASSERT_TRUE(parsed_pli);
  EXPECT_EQ(parsed_pli->media_ssrc, 4U);
  // Both messages have format 1 in their first byte. The packet type tells them apart: 205 for a
  // NACK, 206 for picture loss.
  EXPECT_FALSE(parse_nack(pli));
  EXPECT_FALSE(parse_picture_loss(packet));
}

TEST(Retransmission, HostileFeedbackIsRefused) {
  const auto nack = build_nack({1, 2, {5}});
  auto long_length = nack;
  long_length[3] = static_cast<std::uint8_t>(long_length[3] + 1);
  auto padded = nack;
  padded[0] |= 0x20;
  std::vector<std::uint16_t> many(65 * 17);
  // An entry covers one number and the 16 after it, so numbers 17 apart need an entry each: 1,105
  // of them here.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint16_t>(i * 17);
  auto oversized = build_nack({1, 2, {}});
  for (int i = 0; i < 65; ++i) oversized.insert(oversized.end(), {0, 1, 0, 0});
  oversized[2] = 0;
  // The length is in words less one and agrees with the 12 + 65 * 4 = 272 bytes present, which
  // leaves the number of entries as the reason to refuse.
  oversized[3] = static_cast<std::uint8_t>(2 + 65);
  const std::vector<std::vector<std::uint8_t>> cases = {
      long_length, padded, oversized, std::vector<std::uint8_t>(nack.begin(), nack.begin() + 12), {}, {0x81, 205, 0}};
  for (const auto& bytes : cases) EXPECT_FALSE(parse_nack(bytes)) << bytes.size();
  // A NACK built from more numbers than 64 entries hold carries 64 entries.
  const auto capped = build_nack({1, 2, many});
  EXPECT_EQ(capped.size(), 12U + 64 * 4);
  EXPECT_TRUE(parse_nack(capped));
}

TEST(Retransmission, HistoryAndRtxPayloads) {
  SendHistory history(2048);
  for (std::uint32_t k = 0; k < 3000; ++k) {
    const std::uint8_t byte = static_cast<std::uint8_t>(k);
    history.store(static_cast<std::uint16_t>(k), k * 3000, k % 2 == 0, std::vector<std::uint8_t>{byte, byte});
  }
  EXPECT_EQ(history.find(951), nullptr) << "older than the last 2,048";
  // 3,000 packets went into 2,048 places, so 952 to 2999 remain.
  ASSERT_NE(history.find(952), nullptr);
  EXPECT_EQ(history.find(2999)->payload, (std::vector<std::uint8_t>{2999 & 0xFF, 2999 & 0xFF}));
  EXPECT_EQ(history.find(2999)->timestamp, 2999U * 3000);
  const auto rtx = build_rtx_payload(0xBEEF, std::vector<std::uint8_t>{1, 2, 3});
  const auto parsed = parse_rtx_payload(rtx);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->original_sequence, 0xBEEF);
  EXPECT_EQ(std::vector<std::uint8_t>(parsed->payload.begin(), parsed->payload.end()), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(parse_rtx_payload(std::vector<std::uint8_t>{0xBE, 0xEF})) << "padding only";
}

TEST(Retransmission, MissingPacketsAreAskedForAfterTheWait) {
  NackTracker tracker;
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  EXPECT_TRUE(tracker.on_packet(65534, t0));
  EXPECT_TRUE(tracker.on_packet(2, t0));  // 65535, 0 and 1 missing, across the wrap
  EXPECT_EQ(tracker.missing(), 3U);
  EXPECT_TRUE(tracker.due(t0 + 59ms).empty()) << "reordering gets its 60 ms";
  EXPECT_TRUE(tracker.on_packet(0, t0 + 30ms));  // arrived late: not asked for
  EXPECT_EQ(tracker.due(t0 + 60ms), (std::vector<std::uint16_t>{65535, 1}));
  EXPECT_TRUE(tracker.due(t0 + 100ms).empty());
  EXPECT_TRUE(tracker.on_packet(1, t0 + 110ms));  // the retransmission
  EXPECT_EQ(tracker.due(t0 + 120ms), (std::vector<std::uint16_t>{65535}));
  // The third request, 60 ms after the second as that was after the first. Number 1 was asked for
  // once and left the list when it arrived at 110 ms.
  EXPECT_EQ(tracker.due(t0 + 180ms), (std::vector<std::uint16_t>{65535}));
  EXPECT_EQ(tracker.missing(), 0U) << "given up after three requests";
  EXPECT_TRUE(tracker.on_packet(1, t0 + 200ms)) << "an old duplicate changes nothing";
  EXPECT_FALSE(tracker.on_packet(2 + 600, t0 + 200ms)) << "a jump too far to repair packet by packet";
  EXPECT_EQ(tracker.missing(), 0U);
  // The refused jump still moved the highest number to 602, without listing the 599 numbers it
  // skipped. From there 604 leaves one gap, 603.
  EXPECT_TRUE(tracker.on_packet(2 + 602, t0 + 200ms));
  EXPECT_EQ(tracker.missing(), 1U);
}

}  // namespace
}  // namespace veska::media::rtc::rtp
