/*
 * Checks that an H.264 access unit cut into RTP payloads by packetize_h264 comes back byte for
 * byte from H264Depacketizer, and that malformed, lost or oversized input costs its own frame and
 * not the ones after it. Small helpers build the units and start codes, and feed pushes a list of
 * payloads as one frame: consecutive sequence numbers, one timestamp, the marker on the last. The
 * depacketizer keeps state between calls, so a test that feeds it twice picks the later sequence
 * numbers with the earlier ones in mind.
 */
#include "rtc/rtp/h264_payload.hpp"

#include <gtest/gtest.h>

namespace veska::media::rtc::rtp {
namespace {

// The size includes the header byte and has to be at least 1, because the header overwrites the
// first fill byte.
std::vector<std::uint8_t> nal(std::uint8_t header, std::size_t size, std::uint8_t fill = 0xAB) {
  std::vector<std::uint8_t> out(size, fill);
  out[0] = header;
  return out;
}

std::vector<std::uint8_t> annex_b(const std::vector<std::vector<std::uint8_t>>& units) {
  std::vector<std::uint8_t> out;
  for (const auto& unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

struct Received {
  std::vector<H264Frame> frames;
};

Received feed(H264Depacketizer& depacketizer, const std::vector<std::vector<std::uint8_t>>& packets,
              std::uint16_t first_sequence, std::uint32_t timestamp) {
  Received received;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // The sum is an int, so the cast brings it back into 16 bits: 65530 + 6 becomes 0.
    if (auto frame = depacketizer.push(static_cast<std::uint16_t>(first_sequence + i), timestamp,
                                       i + 1 == packets.size(), packets[i])) {
      received.frames.push_back(std::move(*frame));
    }
  }
  return received;
}

TEST(H264Payload, AccessUnitsSurviveEveryPacketKind) {
  // SPS, PPS and a small slice aggregate; a large IDR slice is fragmented.
  const std::vector<std::vector<std::uint8_t>> units = {nal(0x67, 20), nal(0x68, 6), nal(0x65, 5000), nal(0x41, 30)};
  const auto unit = annex_b(units);
  auto packets = packetize_h264(unit, 1200);
  ASSERT_TRUE(packets) << packets.error();
  // The 5000-byte slice needs five fragments: its 4999 bytes after the header go in at up to 1198
  // each, behind two FU bytes. With the aggregate before it and the small slice after it that
  // makes seven packets, so numbering from 65530 reaches 0 on the last.
  ASSERT_GE(packets->size(), 6U);
  EXPECT_EQ((*packets)[0][0] & 0x1F, 24) << "SPS and PPS aggregate";
  EXPECT_EQ((*packets)[1][0] & 0x1F, 28);
  EXPECT_EQ((*packets)[1][1], 0x80 | 5) << "the first fragment carries the start bit";
  for (const auto& packet : *packets) EXPECT_LE(packet.size(), 1200U);
  H264Depacketizer depacketizer;
  const auto received = feed(depacketizer, *packets, 65530, 9000);  // across the sequence wrap
  ASSERT_EQ(received.frames.size(), 1U);
  EXPECT_EQ(received.frames[0].access_unit, unit);
  EXPECT_TRUE(received.frames[0].contiguous);
  EXPECT_EQ(received.frames[0].timestamp, 9000U);
  // Three-byte start codes and trailing zeros come back as the four-byte form.
  const std::vector<std::uint8_t> short_codes = {0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x65, 7, 0};
  auto single = packetize_h264(short_codes, 1200);
  ASSERT_TRUE(single);
  // The same depacketizer goes on, so the numbers have to follow the last ones used: after seven
  // packets 65537 narrows to 1.
  const auto again = feed(depacketizer, *single, 65530 + static_cast<std::uint16_t>(packets->size()), 12000);
  ASSERT_EQ(again.frames.size(), 1U);
  EXPECT_EQ(again.frames[0].access_unit, annex_b({{0x67, 1, 2}, {0x65, 7}}));
}

TEST(H264Payload, PacketizingIsBounded) {
  // This input holds no start code either, so the expected text shows that its size is what gets
  // reported.
  EXPECT_EQ(packetize_h264(std::vector<std::uint8_t>(k_max_h264_frame + 1, 1), 1200).error(),
            "Слишком большой кадр демонстрации");
  // The start code adds 4 bytes, which brings the input to exactly k_max_h264_frame: the limit is
  // inclusive.
  EXPECT_TRUE(packetize_h264(annex_b({nal(0x65, k_max_h264_frame - 4)}), 1200));
  std::vector<std::vector<std::uint8_t>> units(512, nal(0x41, 3));
  EXPECT_TRUE(packetize_h264(annex_b(units), 1200));
  units.push_back(nal(0x41, 3));
  // At 7 bytes a unit this is 3591 bytes, less than the first test gets through, so the unit count
  // is what refuses it.
  EXPECT_FALSE(packetize_h264(annex_b(units), 1200));
  EXPECT_FALSE(packetize_h264({}, 1200));
}

struct HostileCase {
  const char* name;
  std::vector<std::vector<std::uint8_t>> packets;  // one frame, the last with the marker
  std::size_t frames;                              // frames delivered
  // Compared for delivered frames alone, so it has no effect where frames is 0.
  bool contiguous;
};

TEST(H264Payload, HostilePayloadsAreDropped) {
  // 0x7C is FU-A (type 28). In the second byte 0x80 marks the start and 0x40 the end, above the
  // unit's type: 0x05 is a middle piece, 0x45 an end, and the 0xC5 below claims both.
  const std::vector<std::uint8_t> fu_middle = {0x7C, 0x05, 1, 2, 3};
  const std::vector<std::uint8_t> fu_end = {0x7C, 0x45, 4, 5};
  const std::vector<std::uint8_t> slice = nal(0x41, 10);
  // 0x78 opens a STAP-A, where a 16-bit length precedes each unit. One case announces 9 bytes
  // where 2 are left. The cut one holds a sound unit and then half a length, and loses the sound
  // unit too.
  const HostileCase cases[] = {
      {"FU-A without a start", {fu_middle, fu_end}, 0, false},
      {"FU-A without a start, then a slice", {fu_middle, fu_end, slice}, 1, false},
      {"STAP-A length past the end", {{0x78, 0, 9, 0x67, 1}}, 0, false},
      {"STAP-A with a cut length", {{0x78, 0, 2, 0x67, 1, 0}}, 0, false},
      {"STAP-A with a zero length", {{0x78, 0, 0, 0, 2, 0x67, 1}}, 0, false},
      {"NAL type 0", {{0x00, 1, 2}}, 0, false},
      {"NAL type 31", {{0x1F, 1, 2}}, 0, false},
      {"forbidden bit", {{0xE5, 1, 2}}, 0, false},
      {"FU-A with start and end at once", {{0x7C, 0xC5, 1}}, 0, false},
      {"FU-A header only", {{0x7C, 0x85}}, 0, false},
      {"empty payload", {{}}, 0, false},
  };
  for (const auto& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    H264Depacketizer depacketizer;
    const auto received = feed(depacketizer, hostile.packets, 100, 3000);
    ASSERT_EQ(received.frames.size(), hostile.frames);
    for (const auto& frame : received.frames) EXPECT_EQ(frame.contiguous, hostile.contiguous);
    EXPECT_GT(depacketizer.counters().dropped_packets, 0U);
    // The next sound frame comes through; after a dropped frame it says a
    // frame was lost before it.
    const auto next = feed(depacketizer, {nal(0x65, 8)}, static_cast<std::uint16_t>(100 + hostile.packets.size()), 6000);
    ASSERT_EQ(next.frames.size(), 1U);
    // The hostile packets used consecutive numbers, so a false here comes from the dropped frame
    // and not from a gap. Where a frame was delivered, it has already reported the loss, and the
    // next one is contiguous again.
    EXPECT_EQ(next.frames[0].contiguous, hostile.frames > 0);
  }
}

TEST(H264Payload, ALostFragmentDropsItsUnitAndMarksTheFrame) {
  const auto unit = annex_b({nal(0x65, 4000)});
  auto packets = packetize_h264(unit, 1000);
  ASSERT_TRUE(packets);
  ASSERT_GE(packets->size(), 4U);
  H264Depacketizer depacketizer;
  for (std::size_t i = 0; i < packets->size(); ++i) {
    if (i == 1) continue;  // lost
    // The missing number breaks the chain of fragments, and as this unit was the whole frame, even
    // the marker packet yields nothing.
    EXPECT_FALSE(depacketizer.push(static_cast<std::uint16_t>(i), 90, i + 1 == packets->size(), (*packets)[i]));
  }
  // A frame whose marker never came is given up when the next one starts.
  EXPECT_FALSE(depacketizer.push(50, 180, false, nal(0x41, 5)));
  const auto frame = depacketizer.push(51, 270, true, nal(0x41, 5));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->contiguous);
  // One for the frame with the lost fragment, one for the frame at timestamp 180 that never saw
  // its marker.
  EXPECT_GE(depacketizer.counters().dropped_frames, 2U);
}

TEST(H264Payload, ReceivedFramesAreBoundedInUnitsAndBytes) {
  H264Depacketizer depacketizer;
  std::vector<std::vector<std::uint8_t>> units(512, nal(0x41, 3));
  auto packets = packetize_h264(annex_b(units), 1200);
  ASSERT_TRUE(packets);
  auto received = feed(depacketizer, *packets, 0, 1);
  ASSERT_EQ(received.frames.size(), 1U) << "512 units are a frame";
  // 513 units, sent as single packets by a peer that does not aggregate.
  std::vector<std::vector<std::uint8_t>> singles(513, nal(0x41, 3));
  received = feed(depacketizer, singles, static_cast<std::uint16_t>(packets->size()), 2);
  EXPECT_TRUE(received.frames.empty()) << "the 513th unit drops the frame";
  // A fragmented unit growing past 2 MiB.
  std::vector<std::vector<std::uint8_t>> fragments;
  fragments.push_back({0x7C, 0x85});
  fragments[0].resize(60000, 1);
  // Each piece adds 59,998 bytes behind its two FU bytes, so the 35th, start included, passes 2
  // MiB: 35 * 59,998 = 2,099,930 against 2,097,152.
  for (int i = 0; i < 40; ++i) {
    std::vector<std::uint8_t> middle{0x7C, 0x05};
    middle.resize(60000, 1);
    fragments.push_back(std::move(middle));
  }
  // Has the end bit and, being last, the marker, so the frame would be complete but for its size.
  fragments.push_back({0x7C, 0x45, 1});
  received = feed(depacketizer, fragments, 2000, 3);
  EXPECT_TRUE(received.frames.empty());
}

}  // namespace
}  // namespace veska::media::rtc::rtp
