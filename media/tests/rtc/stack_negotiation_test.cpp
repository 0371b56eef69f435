// What our offers and answers say about video and the data channel, and what
// we accept from a peer's.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "veska/media/rtc/stack.hpp"

namespace veska::media::rtc {
namespace {

Stack make_stack() {
  auto stack = Stack::create(Config{}, std::chrono::steady_clock::now());
  EXPECT_TRUE(stack) << stack.error();
  return std::move(*stack);
}

bool has_line(const std::string& text, const std::string& line) {
  return text.find(line + "\r\n") != std::string::npos;
}

// Our offer carries H.264 with its retransmissions and the data channel, the
// answer keeps them, and both sides end with the same negotiated formats.
TEST(StackNegotiation, VideoAndDataChannelAreOfferedAndAnswered) {
  auto offerer = make_stack();
  auto answerer = make_stack();
  const MediaId video = offerer.add_media(MediaKind::Video, Direction::SendRecv);
  auto data = offerer.add_data_channel();
  ASSERT_TRUE(data) << data.error();
  EXPECT_FALSE(offerer.add_data_channel()) << "a second data channel section";

  auto offer = offerer.create_offer();
  ASSERT_TRUE(offer) << offer.error();
  auto answer = answerer.accept_offer(*offer);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(offerer.accept_answer(*answer));

  for (const std::string* text : {&*offer, &*answer}) {
    for (const char* line : {"m=video 9 UDP/TLS/RTP/SAVPF 102 103", "a=rtpmap:102 H264/90000",
                             "a=fmtp:102 profile-level-id=42e02a;packetization-mode=1", "a=rtcp-fb:102 nack",
                             "a=rtcp-fb:102 nack pli", "a=rtpmap:103 rtx/90000", "a=fmtp:103 apt=102",
                             "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "a=sctp-port:5000",
                             "a=max-message-size:65536"}) {
      EXPECT_TRUE(has_line(*text, line)) << line << " missing from\n" << *text;
    }
  }
  for (Stack* stack : {&offerer, &answerer}) {
    const auto info = stack->media(video);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->payloads.size(), 2U);
    EXPECT_EQ(info->payloads[0].codec, "H264");
    EXPECT_EQ(info->payloads[0].feedback, (std::vector<std::string>{"nack", "nack pli"}));
    EXPECT_EQ(info->payloads[1].fmtp, "apt=102");
    const auto channel = stack->data_channel();
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->mid, *data);
    EXPECT_EQ(channel->remote_port, k_sctp_port);
    EXPECT_EQ(channel->remote_max_message_size, k_max_message_size);
    EXPECT_FALSE(stack->media(*data)) << "the data channel is no RTP media";
  }
}

// A peer's offer, with sections put in by each case.
std::string peer_offer(const std::string& sections) {
  std::string text =
      "v=0\r\no=- 5 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-ufrag:wxyz\r\n"
      "a=ice-pwd:abcdefghijklmnopqrstuv\r\na=fingerprint:sha-256 ";
  for (int i = 0; i < 32; ++i) text += i == 0 ? "AB" : ":AB";
  return text + "\r\na=setup:actpass\r\n" + sections;
}

const std::string k_peer_video =
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98\r\na=mid:v\r\na=rtcp-mux\r\n"
    "a=rtpmap:96 H264/90000\r\na=rtcp-fb:96 nack\r\na=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
    "a=rtpmap:98 rtx/90000\r\na=fmtp:98 apt=100\r\n";

TEST(StackNegotiation, PeerOffersAreAnsweredWithWhatBothSidesTake) {
  struct Case {
    const char* name;
    std::string sections;
    // Lines the answer must hold, and must not.
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::optional<std::uint32_t> remote_max_message_size;  // none: no data channel
  };
  const Case cases[] = {
      {"their payload types, our common feedback, retransmissions only where bound",
       k_peer_video,
       {"m=video 9 UDP/TLS/RTP/SAVPF 96 97", "a=rtcp-fb:96 nack", "a=fmtp:97 apt=96"},
       {"a=rtcp-fb:96 nack pli", "a=rtpmap:98 rtx/90000"},
       std::nullopt},
      {"H.264 in packetization mode 0 only",
       "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:v\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=0\r\n",
       {"m=video 0 UDP/TLS/RTP/SAVPF 0"},
       {"a=rtpmap:96 H264/90000"},
       std::nullopt},
      {"a retransmission format with a malformed binding",
       "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=mid:v\r\na=rtpmap:96 H264/90000\r\n"
       "a=fmtp:96 packetization-mode=1\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96x\r\n",
       {"m=video 9 UDP/TLS/RTP/SAVPF 96"},
       {"a=rtpmap:97 rtx/90000"},
       std::nullopt},
      {"a data channel taking messages of any size",
       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:d\r\na=sctp-port:5001\r\n"
       "a=max-message-size:0\r\n",
       {"m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "a=mid:d", "a=sctp-port:5000"},
       {"a=rtcp-mux"},
       0U},
      {"a data channel that does not say its message size, and a second one refused",
       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:d\r\na=sctp-port:5001\r\n"
       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:e\r\na=sctp-port:5002\r\n",
       {"m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=application 0 UDP/DTLS/SCTP webrtc-datachannel"},
       {},
       65536U},
      {"a data channel in the older form is answered in that form",
       "m=application 9 DTLS/SCTP 5001\r\na=mid:d\r\na=sctpmap:5001 webrtc-datachannel 65535\r\n"
       "a=max-message-size:65536\r\n",
       {"m=application 9 DTLS/SCTP 5000", "a=mid:d", "a=sctpmap:5000 webrtc-datachannel 1024",
        "a=max-message-size:65536"},
       {"a=sctp-port:5000", "UDP/DTLS/SCTP", "a=rtcp-mux"},
       65536U},
      {"a data channel over another protocol",
       "m=application 9 TCP/DTLS/SCTP webrtc-datachannel\r\na=mid:d\r\na=sctp-port:5001\r\n",
       {"m=application 0 TCP/DTLS/SCTP 0"},
       {"a=sctp-port:5000"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto stack = make_stack();
    auto answer = stack.accept_offer(peer_offer(c.sections));
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    for (const auto& line : c.present) EXPECT_TRUE(has_line(*answer, line)) << c.name << ": " << line << "\n" << *answer;
    for (const auto& line : c.absent) {
      EXPECT_EQ(answer->find(line), std::string::npos) << c.name << ": " << line << "\n" << *answer;
    }
    const auto channel = stack.data_channel();
    EXPECT_EQ(channel.has_value(), c.remote_max_message_size.has_value()) << c.name;
    if (channel && c.remote_max_message_size) {
      EXPECT_EQ(channel->remote_port, 5001) << c.name;
      EXPECT_EQ(channel->remote_max_message_size, *c.remote_max_message_size) << c.name;
    }
  }
}

}  // namespace
}  // namespace veska::media::rtc
