// Hostile inputs to the stack's own parsers: each is refused or read within
// its bounds, never past them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtc/dtls/dtls_endpoint.hpp"
#include "rtc/ice/ice_agent.hpp"
#include "rtc/rtp/rtp_packet.hpp"
#include "rtc/sdp/session_description.hpp"
#include "rtc/srtp/srtp_context.hpp"

namespace veska::media::rtc {
namespace {

// The result is 32 bytes: a 12-byte header without CSRCs or extension, then 20 payload bytes of 7.
// Tests below patch it by offset, so a change of its size or layout moves what they hit.
std::vector<std::uint8_t> rtp_packet(std::uint16_t sequence = 1, std::uint32_t timestamp = 960) {
  std::vector<std::uint8_t> packet;
  rtp::Header header;
  header.payload_type = 111;
  header.sequence = sequence;
  header.timestamp = timestamp;
  header.ssrc = 0x01020304;
  rtp::build(packet, header, std::vector<std::uint8_t>(20, 7));
  return packet;
}

// Each case spoils one thing in a sound packet. The first byte holds the version in its top two
// bits (0x80 is version 2), then 0x20 for padding, 0x10 for an extension and the CSRC count in the
// low four.
TEST(RtpParse, HostileHeaders) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto b = rtp_packet();
    b[0] = 0x40;
    cases.push_back({"version 1", b});
  }
  {
    auto b = rtp_packet();
    b[0] = 0x80 | 15;  // 60 bytes of CSRCs in a 32-byte packet
    cases.push_back({"CSRC count past the end", b});
  }
  {
    auto b = rtp_packet();
    // With the extension bit set, the first four payload bytes are read as the extension header: a
    // 16-bit profile at 12 and a length in words at 14. 0x0040 asks for 256 bytes where 16 remain.
    b[0] = 0x90;
    b[14] = 0x00;
    b[15] = 0x40;  // 64 words of extension
    cases.push_back({"extension past the end", b});
  }
  {
    auto b = rtp_packet();
    b[0] = 0xA0;
    // The last byte of a padded packet counts the padding, itself included, so 200 exceeds the 20
    // payload bytes.
    b.back() = 200;
    cases.push_back({"padding longer than the payload", b});
  }
  {
    auto b = rtp_packet();
    b[0] = 0xA0;
    // The count includes its own byte, so it can't be 0.
    b.back() = 0;
    cases.push_back({"padding of zero", b});
  }
  {
    auto b = rtp_packet();
    b.resize(11);
    cases.push_back({"eleven bytes", b});
  }
  for (const auto& c : cases) EXPECT_FALSE(rtp::parse(c.bytes)) << c.name;

  // The same padding bit with a count that fits: 20 - 4 leaves 16. The two padding cases above
  // therefore fail on their count and not on the bit.
  auto good = rtp_packet();
  good[0] = 0xA0;
  good.back() = 4;
  auto header = rtp::parse(good);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->payload_size, 16U);
}

TEST(RtpStatistics, SequenceWrapAndTimestampJumps) {
  rtp::ReceiveStatistics statistics;
  // The result is the sequence number extended past 16 bits, so it keeps rising when the number in
  // the packet wraps: 0 after 65535 gives 65536. The late 65535 is placed in the cycle nearest to
  // the highest number and does not pull that back, so 1 still gives 65537.
  EXPECT_EQ(statistics.on_packet(65534, 0, 48000, 0.00), 65534U);
  EXPECT_EQ(statistics.on_packet(65535, 960, 48000, 0.02), 65535U);
  EXPECT_EQ(statistics.on_packet(0, 1920, 48000, 0.04), 65536U);
  EXPECT_EQ(statistics.on_packet(65535, 960, 48000, 0.05), 65535U);  // late, before the wrap
  EXPECT_EQ(statistics.on_packet(1, 2880, 48000, 0.06), 65537U);
  // 65534 to 65537 makes 4 expected and 5 arrived: 4 - 5 = -1.
  EXPECT_EQ(statistics.lost(), -1);  // the late copy counts as received

  rtp::ReceiveStatistics timestamps;
  constexpr std::uint64_t base = std::uint64_t{1} << 32;  // above the first timestamp
  // Extended timestamps start one full cycle up, which leaves room to step back without going
  // below 0. The low 32 bits stay those of the packet. The step to 0 is 960 forward, as 0xFFFFFC40
  // + 0x3C0 = 2^32.
  EXPECT_EQ(timestamps.extend_timestamp(0xFFFFFC40), base + 0xFFFFFC40U);
  EXPECT_EQ(timestamps.extend_timestamp(0x00000000), base + 0x100000000U);  // forward across the wrap
  // A jump of 2^31 - 1 forward, then back by as much: no overflow, no wrap.
  EXPECT_EQ(timestamps.extend_timestamp(0x7FFFFFFF), base + 0x100000000U + 0x7FFFFFFF);
  EXPECT_EQ(timestamps.extend_timestamp(0x00000000), base + 0x100000000U);
  // Back by 2^31 from the first stays above 0, and the steps after it count.
  rtp::ReceiveStatistics early;
  (void)early.extend_timestamp(100);
  // 2^31 is half way round, the same distance either way, and is counted as backward: 2^32 + 100 -
  // 2^31, whose low 32 bits are the 0x80000064 passed in.
  EXPECT_EQ(early.extend_timestamp(0x80000064), base + 100 - 0x80000000U);
  EXPECT_EQ(early.extend_timestamp(0x80000064 + 960), base + 100 - 0x80000000U + 960);
}

// A numbering that jumps far is taken as new once two packets follow each
// other, a single stray packet leaves it alone, and the extended numbers keep
// rising either way.
TEST(RtpStatistics, FarJumpsRestartTheNumberingAfterTwoInSequence) {
  rtp::ReceiveStatistics restarted;
  for (std::uint16_t s = 10000; s < 10010; ++s) ASSERT_TRUE(restarted.on_packet(s, 0, 48000, 0));
  EXPECT_EQ(restarted.on_packet(5000, 0, 48000, 0), std::nullopt) << "5,000 lower: on probation";
  // 5001 directly follows the number on probation, which confirms the restart. It gets one past
  // the old highest, 10009 + 1, and that fixes the offset at 5009: 5002 gives 10011, and 5000
  // coming again gives 10009.
  EXPECT_EQ(restarted.on_packet(5001, 0, 48000, 0), 10010U);
  EXPECT_EQ(restarted.on_packet(5002, 0, 48000, 0), 10011U);
  EXPECT_EQ(restarted.on_packet(5000, 0, 48000, 0), 10009U) << "reordered within the new numbering";
  EXPECT_EQ(restarted.report_block(1, 0).highest_sequence, 5002U) << "reports speak the sender's new numbering";

  rtp::ReceiveStatistics stray;
  ASSERT_TRUE(stray.on_packet(100, 0, 48000, 0));
  ASSERT_TRUE(stray.on_packet(101, 0, 48000, 0));
  EXPECT_EQ(stray.on_packet(40000, 0, 48000, 0), std::nullopt);
  // 102 fits the running numbering and ends the probation of 40000, so 40001 confirms nothing and
  // is held back in turn.
  EXPECT_EQ(stray.on_packet(102, 0, 48000, 0), 102U);
  EXPECT_EQ(stray.on_packet(40001, 0, 48000, 0), std::nullopt) << "the stray's successor came too late";
  EXPECT_EQ(stray.on_packet(102 + 2999, 0, 48000, 0), 3101U) << "a gap below 3,000 is loss, not a jump";
}

TEST(RtcpParse, LengthsAndReportBlocks) {
  rtp::Report report;
  report.ssrc = 5;
  // 31 is the most a packet can announce, as its count field has five bits. Each block carries its
  // own index, so a mix-up of blocks would show in the check of block 30.
  for (std::uint32_t i = 0; i < 31; ++i) report.blocks.push_back({i, 0, static_cast<std::int32_t>(i), i, i, 0, 0});
  const auto rr = rtp::build_rtcp(report, "cname");
  auto parsed = rtp::parse_rtcp(rr);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 1U);
  EXPECT_EQ(parsed->front().blocks.size(), 31U);
  EXPECT_EQ(parsed->front().blocks[30].cumulative_lost, 30);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    // The length field counts 32-bit words less one. With 0xFF in its high byte it claims more
    // than 261,000 bytes.
    auto b = rr;
    b[2] = 0xFF;  // length past the compound
    cases.push_back({"length past the compound", b});
  }
  {
    auto b = rr;
    // Length 1 means two words, 8 bytes: the header and the sender's SSRC. The 31 blocks of 24
    // bytes would need 744 more. Those bytes do exist in the buffer, so the count has to be
    // checked against the packet's own length.
    b[0] = 0x80 | 31;
    b[2] = 0;
    b[3] = 1;  // 31 blocks announced in two words
    cases.push_back({"blocks past the packet", b});
  }
  cases.push_back({"1,501 bytes", std::vector<std::uint8_t>(1501, 0x80)});
  cases.push_back({"three bytes", {0x80, 201, 0}});
  for (const auto& c : cases) EXPECT_FALSE(rtp::parse_rtcp(c.bytes)) << c.name;
}

TEST(DtlsRecords, SplitTable) {
  const std::vector<std::uint8_t> two = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9,
                                         21, 0xFE, 0xFD, 0, 1, 0, 0, 0, 0, 0, 1, 0, 2, 1, 2};
  // A record is a 13-byte header, with the body length in its last two bytes, and then the body.
  // Here that makes 14 and 15 bytes, 29 in all.
  auto records = dtls::split_records(two);
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 2U);
  auto past = two;
  // The first record now takes 13 + 2 = 15 of the 27 bytes kept below. The 12 left are too few for
  // another header, and the whole datagram is refused, first record included.
  past[12] = 2;  // the first record's length runs into the second
  past.resize(14 + 13);
  EXPECT_FALSE(dtls::split_records(past));
  EXPECT_FALSE(dtls::split_records(std::vector<std::uint8_t>(two.begin(), two.begin() + 10)));
  EXPECT_FALSE(dtls::split_records({}));
}

TEST(SrtpContext, ReplaysAndForgeriesAreRefused) {
  const std::vector<std::uint8_t> key(30, 0x42);
  for (const auto profile : {dtls::SrtpProfile::Aes128CmSha1_80, dtls::SrtpProfile::AeadAes128Gcm}) {
    // Key and salt in one run: 16 + 12 bytes for GCM, 16 + 14 for the counter mode profile.
    const std::vector<std::uint8_t> key_salt(profile == dtls::SrtpProfile::AeadAes128Gcm ? 28 : 30, 0x42);
    auto out = srtp::Context::create(profile, key_salt, srtp::Direction::Outbound);
    auto in = srtp::Context::create(profile, key_salt, srtp::Direction::Inbound);
    ASSERT_TRUE(out && in);
    auto packet = rtp_packet(10);
    ASSERT_TRUE((*out)->protect_rtp(packet));
    // unprotect_rtp works in place, so it gets a copy, and packet stays protected to be presented
    // again as the replay.
    auto first = packet;
    ASSERT_TRUE((*in)->unprotect_rtp(first));
    EXPECT_EQ(first, rtp_packet(10));
    auto replay = packet;
    auto replayed = (*in)->unprotect_rtp(replay);
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error(), "SRTP packet refused: replayed packet");
    auto forged = rtp_packet(11);
    ASSERT_TRUE((*out)->protect_rtp(forged));
    // Byte 20 lies in the payload, past the 12-byte header, so the header still parses and the
    // authentication check has to catch the change.
    forged[20] ^= 1;
    auto refused = (*in)->unprotect_rtp(forged);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "SRTP packet refused: authentication failed");
    // A packet older than the 1,024-packet window.
    auto old = rtp_packet(12);
    ASSERT_TRUE((*out)->protect_rtp(old));
    for (std::uint16_t s = 13; s < 13 + 1100; ++s) {
      auto next = rtp_packet(s);
      ASSERT_TRUE((*out)->protect_rtp(next));
      ASSERT_TRUE((*in)->unprotect_rtp(next));
    }
    // Number 12 was protected in its turn but never handed over, so it is no duplicate. By now
    // 1112 has arrived, 1,100 further on, and the window can't tell whether 12 was seen; it is
    // refused for its age.
    EXPECT_FALSE((*in)->unprotect_rtp(old));
  }
}

TEST(SrtpContext, ProtectsInPlaceOnlyWithRoomForTheTrailer) {
  const std::vector<std::uint8_t> key_salt(28, 0x42);
  auto out = srtp::Context::create(dtls::SrtpProfile::AeadAes128Gcm, key_salt, srtp::Direction::Outbound);
  auto in = srtp::Context::create(dtls::SrtpProfile::AeadAes128Gcm, key_salt, srtp::Direction::Inbound);
  ASSERT_TRUE(out && in);
  const auto plain = rtp_packet(10);
  // Too little room past the packet: refused before libsrtp2 could write past the end.
  std::vector<std::uint8_t> tight(plain.size() + srtp::k_max_trailer - 1);
  std::copy(plain.begin(), plain.end(), tight.begin());
  // One byte short of packet plus k_max_trailer. The full maximum has to be free, whatever trailer
  // this profile really adds.
  EXPECT_FALSE((*out)->protect_rtp(tight, plain.size()));
  // The stated length is one more than the buffer holds. Subtracting it from the buffer size would
  // wrap to a huge amount of free room in unsigned arithmetic.
  EXPECT_FALSE((*out)->protect_rtp(tight, tight.size() + 1));
  std::vector<std::uint8_t> buffer(plain.size() + srtp::k_max_trailer);
  std::copy(plain.begin(), plain.end(), buffer.begin());
  const auto length = (*out)->protect_rtp(buffer, plain.size());
  ASSERT_TRUE(length);
  EXPECT_GT(*length, plain.size());
  // The returned length covers packet and trailer. The unused room has to go before unprotecting,
  // or the bytes after the trailer would be taken for part of the packet.
  buffer.resize(*length);
  ASSERT_TRUE((*in)->unprotect_rtp(buffer));
  EXPECT_EQ(buffer, plain);
}

TEST(SdpParse, HostileDescriptions) {
  std::string many_media = "v=0\r\n";
  for (int i = 0; i < 10000; ++i) many_media += "m=audio 9 RTP/AVP 0\r\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"10 MiB", std::string(10 << 20, 'a')},
      {"10,000 media lines", many_media},
      {"CR-only line endings", "v=0\ro=- 1 2 IN IP4 127.0.0.1\rs=-\rt=0 0\rm=audio 9 UDP/TLS/RTP/SAVPF 111\r"},
      {"no version line", "o=- 1 2 IN IP4 127.0.0.1\r\n"},
      {"a bad setup", "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=setup:maybe\r\n"},
      {"an rtpmap without a rate", "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus\r\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(sdp::parse(c.text)) << c.name;

  // Mixed endings read the same as CRLF ones.
  const std::string mixed =
      "v=0\r\no=- 7 2 IN IP4 127.0.0.1\ns=-\r\nt=0 0\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\n"
      "a=rtpmap:111 opus/48000/2\r\na=candidate:1 1 udp 2130706431 192.0.2.1 5000 typ host\n";
  // The rtpmap line ends in CRLF while the mid and candidate lines end in a bare LF. A CR left on
  // a value would spoil the channel count checked below.
  auto description = sdp::parse(mixed);
  ASSERT_TRUE(description) << description.error();
  ASSERT_EQ(description->media.size(), 1U);
  EXPECT_EQ(description->media[0].mid, "0");
  ASSERT_EQ(description->media[0].candidates.size(), 1U);
  EXPECT_EQ(description->media[0].candidates[0].address, Address::v4(192, 0, 2, 1, 5000));
  EXPECT_EQ(description->media[0].formats.at(0).channels, 2);
}

// A data channel section and a video section with feedback survive our own
// writing and reading unchanged.
TEST(SdpParse, DataChannelAndVideoFeedbackRoundTrip) {
  sdp::Description description;
  description.session_id = 9;
  sdp::Media video;
  video.kind = "video";
  video.protocol = "UDP/TLS/RTP/SAVPF";
  video.mid = "0";
  video.payload_types = {102, 103};
  video.formats = {{102, "H264", 90000, 1, "profile-level-id=42e02a;packetization-mode=1", {"nack", "nack pli"}},
                   {103, "rtx", 90000, 1, "apt=102", {}}};
  sdp::Media data;
  data.kind = "application";
  data.protocol = std::string(sdp::k_data_channel_protocol);
  data.mid = "1";
  data.sctp_port = 5000;
  data.max_message_size = 65536;
  // Both sections get the same transport values through pointers. This has to come before they are
  // copied into description.media, as the copies would miss later changes.
  for (auto* m : {&video, &data}) {
    m->ufrag = "abcd";
    m->pwd = "0123456789012345678901";
    m->fingerprint = std::string(95, 'A');
    m->setup = sdp::Setup::ActPass;
  }
  description.media = {video, data};
  const std::string text = sdp::write(description, "c");
  // Port 9 is a placeholder, since the real addresses come from candidates. It can't be 0, which
  // marks a refused section.
  EXPECT_NE(text.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a=rtcp-fb:102 nack pli\r\n"), std::string::npos) << text;

  auto parsed = sdp::parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->media.size(), 2U);
  const auto& v = parsed->media[0];
  EXPECT_EQ(v.payload_types, (std::vector<std::uint8_t>{102, 103}));
  ASSERT_EQ(v.formats.size(), 2U);
  EXPECT_EQ(v.formats[0].fmtp, "profile-level-id=42e02a;packetization-mode=1");
  EXPECT_EQ(v.formats[0].feedback, (std::vector<std::string>{"nack", "nack pli"}));
  EXPECT_EQ(v.formats[1].fmtp, "apt=102");
  EXPECT_TRUE(v.formats[1].feedback.empty());
  EXPECT_FALSE(v.sctp_port);
  const auto& d = parsed->media[1];
  EXPECT_EQ(d.kind, "application");
  EXPECT_EQ(d.protocol, sdp::k_data_channel_protocol);
  EXPECT_EQ(d.sctp_port, 5000);
  EXPECT_EQ(d.max_message_size, 65536U);
  // The format on a data channel's media line is the word webrtc-datachannel and no number, so it
  // adds no payload type.
  EXPECT_TRUE(d.payload_types.empty());
  EXPECT_TRUE(d.ssrcs.empty());
}

TEST(SdpParse, DataChannelAndFeedbackAttributeChecks) {
  // Both texts end in a line break so that cases can append attributes. The video one is complete
  // as it stands; the data one is refused until a valid a=sctp-port is added.
  const std::string video = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\n";
  const std::string data = "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Numbers are tried one step past their range: 65536 for a 16-bit port, 4294967296 (2^32) for a
  // 32-bit size. Payload type 200 can't exist in a 7-bit field and is refused, while 96 could
  // exist but isn't on the media line, so its feedback is passed over. A media port of 0 lifts the
  // need for an SCTP port.
  const Case cases[] = {
      {"a data channel without a port", data, false},
      {"a refused data channel without a port", "v=0\r\nm=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n", true},
      {"sctp-port 0", data + "a=sctp-port:0\r\n", false},
      {"sctp-port past 65535", data + "a=sctp-port:65536\r\n", false},
      {"sctp-port not a number", data + "a=sctp-port:50x\r\n", false},
      {"max-message-size negative", data + "a=sctp-port:5000\r\na=max-message-size:-1\r\n", false},
      {"max-message-size past 32 bits", data + "a=sctp-port:5000\r\na=max-message-size:4294967296\r\n", false},
      {"max-message-size 0 (no limit)", data + "a=sctp-port:5000\r\na=max-message-size:0\r\n", true},
      {"rtcp-fb for payload type 200", video + "a=rtcp-fb:200 nack\r\n", false},
      {"rtcp-fb without a value", video + "a=rtcp-fb:102\r\n", false},
      {"rtcp-fb with a 33-byte value", video + "a=rtcp-fb:102 " + std::string(33, 'n') + "\r\n", false},
      {"rtcp-fb for every payload type", video + "a=rtcp-fb:* nack\r\n", true},
      {"rtcp-fb for an unknown payload type", video + "a=rtcp-fb:96 nack\r\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(sdp::parse(c.text).has_value(), c.accepted) << c.name;

  // A peer repeating feedback lines keeps only so many per format.
  std::string many = video;
  for (int i = 0; i < 1000; ++i) many += "a=rtcp-fb:* nack\r\n";
  auto parsed = sdp::parse(many);
  ASSERT_TRUE(parsed) << parsed.error();
  // The star applies every line to format 102, so 1,000 values were offered. Repeats are not
  // merged, and passing the limit drops the surplus without refusing the description.
  EXPECT_EQ(parsed->media.at(0).formats.at(0).feedback.size(), sdp::k_max_feedback);
}

// The form before RFC 8841: the media line lists the SCTP port and
// "a=sctpmap" says it carries data channels.
TEST(SdpParse, OlderDataChannelForm) {
  // The 5000 on this media line is the SCTP port, but it does not count alone: an a=sctpmap has to
  // name the same port and the application webrtc-datachannel.
  const std::string older = "v=0\r\nm=application 9 DTLS/SCTP 5000\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint16_t> sctp_port;  // none: refused
  };
  const Case cases[] = {
      {"aiortc's offer", older + "a=sctpmap:5000 webrtc-datachannel 65535\r\na=max-message-size:65536\r\n", 5000},
      {"a map without a stream count", older + "a=sctpmap:5000 webrtc-datachannel\r\n", 5000},
      {"no map", older, std::nullopt},
      {"a map of another port", older + "a=sctpmap:5001 webrtc-datachannel 65535\r\n", std::nullopt},
      {"a map of another application", older + "a=sctpmap:5000 bfcp 2\r\n", std::nullopt},
      {"a map of port 0", older + "a=sctpmap:0 webrtc-datachannel 65535\r\n", std::nullopt},
      {"a map of a port past 65535", older + "a=sctpmap:65536 webrtc-datachannel 65535\r\n", std::nullopt},
      {"a media line whose format is no port", "v=0\r\nm=application 9 DTLS/SCTP webrtc-datachannel\r\n"
                                               "a=sctpmap:5000 webrtc-datachannel 65535\r\n", std::nullopt},
      {"a map in a current-form section counts for nothing",
       "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctpmap:5000 webrtc-datachannel 65535\r\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = sdp::parse(c.text);
    // sctp_port doubles as the expected outcome. No value means the text must be refused, so the
    // port itself is compared for accepted texts alone.
    ASSERT_EQ(parsed.has_value(), c.sctp_port.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(parsed->media.at(0).sctp_port, c.sctp_port) << c.name;
    }
  }
  EXPECT_TRUE(sdp::parse("v=0\r\nm=application 0 DTLS/SCTP 5000\r\n")) << "a refused section needs no map";

  // Written back, a section of this form keeps it.
  sdp::Media data;
  data.kind = "application";
  data.protocol = std::string(sdp::k_legacy_data_channel_protocol);
  data.mid = "d";
  data.sctp_port = 5000;
  data.max_message_size = 65536;
  data.ufrag = "abcd";
  data.pwd = "0123456789012345678901";
  data.fingerprint = std::string(95, 'A');
  data.setup = sdp::Setup::Passive;
  sdp::Description description;
  description.media = {data};
  const std::string text = sdp::write(description, "c");
  EXPECT_NE(text.find("m=application 9 DTLS/SCTP 5000\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a=sctpmap:5000 webrtc-datachannel 1024\r\n"), std::string::npos) << text;
  // The protocol string picks the form to write. In the older one the port stands on the media
  // line and in the map, and a=sctp-port, which belongs to the newer form, has to stay out.
  EXPECT_EQ(text.find("a=sctp-port"), std::string::npos) << text;
  auto parsed = sdp::parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->media.at(0).sctp_port, 5000);
  EXPECT_EQ(parsed->media.at(0).max_message_size, 65536U);
}

TEST(IceAgent, RequestWithUnknownRequiredAttributeGets420) {
  const auto now = std::chrono::steady_clock::now();
  ice::Agent agent({"abcd", "0123456789012345678901"}, 1, now);
  const std::uint8_t value[4] = {};
  stun::Builder builder(stun::Class::Request, stun::method::k_binding, stun::TransactionId{7});
  // STUN requests between ICE peers are keyed with the password of the side that receives them, so
  // this repeats the agent's own. The string has to outlive key, which is a view of its bytes.
  const std::string password = "0123456789012345678901";
  const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  // The username puts the receiver's fragment, abcd, before the sender's. 0x7001 is below 0x8000,
  // the range of attributes a receiver must understand or reject. Integrity goes last so that it
  // covers both attributes.
  builder.add_text(stun::attr::k_username, "abcd:wxyz").add(0x7001, value).add_integrity(key);
  const auto bytes = std::move(builder).take();
  auto message = stun::parse(bytes);
  ASSERT_TRUE(message);
  agent.handle_stun(bytes, *message, Address::v4(192, 0, 2, 9, 9), Address::v4(192, 0, 2, 1, 1), now);
  auto reply = agent.pop_transmit();
  ASSERT_TRUE(reply);
  auto answer = stun::parse(reply->bytes);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->message_class, stun::Class::Error);
  ASSERT_NE(answer->find(stun::attr::k_error_code), nullptr);
  EXPECT_EQ(stun::decode_error_code(answer->find(stun::attr::k_error_code)->value), 420);
  const auto* unknown = answer->find(stun::attr::k_unknown_attributes);
  ASSERT_NE(unknown, nullptr);
  // Unknown types are listed as 16-bit numbers in network order: 0x7001 becomes 0x70, 0x01.
  EXPECT_EQ(std::vector<std::uint8_t>(unknown->value.begin(), unknown->value.end()), (std::vector<std::uint8_t>{0x70, 0x01}));
  // Without a valid integrity nothing is answered.
  stun::Builder forged(stun::Class::Request, stun::method::k_binding, stun::TransactionId{9});
  // The same two attributes without add_integrity. Authentication comes before the attribute
  // check, so a sender that has not shown it knows the password does not even get a 420.
  forged.add_text(stun::attr::k_username, "abcd:wxyz").add(0x7001, value);
  const auto forged_bytes = std::move(forged).take();
  auto forged_message = stun::parse(forged_bytes);
  ASSERT_TRUE(forged_message);
  agent.handle_stun(forged_bytes, *forged_message, Address::v4(192, 0, 2, 9, 9), Address::v4(192, 0, 2, 1, 1), now);
  // An empty queue here also means that the first request produced one reply and no more.
  EXPECT_FALSE(agent.pop_transmit());
  // A response with such an attribute is dropped: nothing answers it.
  stun::Builder response(stun::Class::Success, stun::method::k_binding, stun::TransactionId{8});
  response.add(0x7001, value);
  const auto response_bytes = std::move(response).take();
  auto parsed = stun::parse(response_bytes);
  ASSERT_TRUE(parsed);
  agent.handle_stun(response_bytes, *parsed, Address::v4(192, 0, 2, 9, 9), Address::v4(192, 0, 2, 1, 1), now);
  EXPECT_FALSE(agent.pop_transmit());
}

}  // namespace
}  // namespace veska::media::rtc
