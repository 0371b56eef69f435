// Interop with an independent WebRTC implementation: aiortc, started by the
// test as tests/peers/aiortc_voice.py on 127.0.0.1, with the offer and answer
// exchanged as JSON lines on its stdin and stdout. Opus both ways: we send a
// 440 Hz tone and decode its 660 Hz one; it reports what it decoded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <opus/opus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

#include "peers/python_peer.hpp"
#include "veska/testing/tone_check.hpp"
#include "veska/media/probe/probe_peer.hpp"
#include "veska/media/rtc/stack.hpp"

namespace veska::media::rtc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using peers::aiortc_installed;
using peers::json_number;
using peers::PythonPeer;

/// Our side: one stack on a loopback socket, a 440 Hz Opus encoder and a decoder.
struct OurPeer {
  net::UdpSocket socket;
  Address local;
  std::optional<Stack> stack;
  OpusEncoder* encoder = nullptr;
  OpusDecoder* decoder = nullptr;
  probe::DecodeCounters heard;
  // What was decoded, the newest ten seconds at most.
  std::vector<float> decoded;
  // Set by the first audio MediaAdded event in drive(). send_tone() dereferences it unchecked, so
  // the test asserts it before sending.
  std::optional<MediaId> track;

  // Either pointer is still null if create() stopped at an earlier assertion.
  ~OurPeer() {
    if (encoder != nullptr) opus_encoder_destroy(encoder);
    if (decoder != nullptr) opus_decoder_destroy(decoder);
  }

  // Returns void because the ASSERT macros leave by a plain return; callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well. It must run before the other methods, which use the
  // stack and codecs unchecked.
  void create(AnswerSetup setup) {
    auto bound = probe::bind_loopback_udp();
    ASSERT_TRUE(bound) << bound.error();
    socket = std::move(*bound);
    local = *socket.local_address();
    // poll_network() reads until nothing is left, so a blocking socket would hang it on the first
    // empty read.
    fcntl(socket.native_handle(), F_SETFL, fcntl(socket.native_handle(), F_GETFL) | O_NONBLOCK);
    Config config;
    config.answer_setup = setup;
    auto created = Stack::create(config, Clock::now());
    ASSERT_TRUE(created) << created.error();
    stack.emplace(std::move(*created));
    ASSERT_TRUE(stack->add_local_candidate(*Candidate::host(local, "udp")));
    int error = 0;
    encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    decoder = opus_decoder_create(48000, 1, &error);
  }

  // Handles IPv4 only: the first four bytes of the address are copied as they are, already in
  // network order, while the port needs htons. The result of sendto is dropped, so a failed send
  // counts as a lost packet.
  void send(const Transmit& transmit) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(transmit.destination.port);
    std::memcpy(&to.sin_addr, transmit.destination.ip.data(), 4);
    (void)::sendto(socket.native_handle(), transmit.bytes.data(), transmit.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
  }

  // Takes output from the stack until it answers with a Timeout, which means it has nothing more
  // to give for now. If that deadline has passed, the stack is told so, and whatever this produces
  // goes out on the next call, which the test's loops make about every millisecond.
  void drive() {
    // The bound keeps a stack that never reaches a Timeout from spinning here for ever.
    for (int i = 0; i < 10000; ++i) {
      auto output = stack->poll();
      ASSERT_TRUE(output);
      if (auto* transmit = std::get_if<Transmit>(&*output)) {
        send(*transmit);
      } else if (auto* timeout = std::get_if<Timeout>(&*output)) {
        if (timeout->at <= Clock::now()) {
          ASSERT_TRUE(stack->handle_timeout(Clock::now()));
        }
        return;
      } else if (auto* added = std::get_if<MediaAdded>(&std::get<Event>(*output))) {
        if (!track && added->kind == MediaKind::Audio) track = added->mid;
      } else if (auto* data = std::get_if<MediaData>(&std::get<Event>(*output))) {
        // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last, so a valid
        // packet always fits.
        float pcm[5760];
        const int n = opus_decode_float(decoder, data->payload.data(), static_cast<opus_int32>(data->payload.size()),
                                        pcm, 5760, 0);
        // A negative count is a decoder error; such a packet is left out of both the counters and
        // the samples.
        if (n > 0) {
          ASSERT_TRUE(heard.add({pcm, static_cast<std::size_t>(n)}));
          if (decoded.size() < 480000) decoded.insert(decoded.end(), pcm, pcm + n);
        }
      }
    }
  }

  // Feeds at most 64 waiting datagrams to the stack, then drives it even if none came, since its
  // timers and pending packets depend on that call. The limit keeps a steady stream of input from
  // holding up the sending.
  void poll_network() {
    std::uint8_t buffer[2048];
    for (int i = 0; i < 64; ++i) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(socket.native_handle(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) break;
      Address source;
      std::memcpy(source.ip.data(), &from.sin_addr, 4);
      source.port = ntohs(from.sin_port);
      ASSERT_TRUE(stack->handle_receive(source, local, {buffer, static_cast<std::size_t>(n)}, Clock::now()));
    }
    drive();
  }

  // Encodes and sends frame number k of our tone. Frames are 960 samples, 20 ms at 48 kHz, and k
  // also sets the media time: k = 3 is stamped 60/1000 s.
  void send_tone(std::uint64_t k) {
    float pcm[960];
    probe::synthesize_tone(k, 440.0F, pcm);
    std::uint8_t packet[1275];
    const int size = opus_encode_float(encoder, pcm, 960, packet, sizeof packet);
    ASSERT_GT(size, 0);
    // The payload type comes from the negotiated media, as it may differ with who made the offer.
    const auto media = stack->media(*track);
    ASSERT_TRUE(media);
    ASSERT_TRUE(stack->write_media(*track, media->payloads.front().payload_type, Clock::now(), MediaTime{20 * k, 1000},
                                   {packet, static_cast<std::size_t>(size)}));
    // Sends the packet now instead of at the next poll.
    drive();
  }
};

struct InteropCase {
  // Becomes the test name's suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  bool we_offer;
  // Goes into the stack's answer_setup: as answerer, Active starts the DTLS handshake and Passive
  // waits for the peer to start it.
  AnswerSetup setup;
};

class AiortcInterop : public ::testing::TestWithParam<InteropCase> {};

TEST_P(AiortcInterop, OpusTonesBothWays) {
  if (!aiortc_installed()) GTEST_SKIP() << "python3-aiortc is not installed";
  OurPeer ours;
  ASSERT_NO_FATAL_FAILURE(ours.create(GetParam().setup));
  PythonPeer theirs;
  ASSERT_TRUE(theirs.start(std::string(VESKA_MEDIA_PEERS_DIR) + "/aiortc_voice.py"));
  if (GetParam().we_offer) {
    (void)ours.stack->add_media(MediaKind::Audio, Direction::SendRecv);
    auto offer = ours.stack->create_offer();
    ASSERT_TRUE(offer) << offer.error();
    const auto answer = peers::answer_from(theirs, *offer);
    ASSERT_TRUE(answer) << "no answer from aiortc";
    ASSERT_TRUE(ours.stack->accept_answer(*answer)) << *answer;
  } else {
    const auto offer = peers::offer_from(theirs);
    ASSERT_TRUE(offer) << "no offer from aiortc";
    auto answer = ours.stack->accept_offer(*offer);
    ASSERT_TRUE(answer) << answer.error() << "\n" << *offer;
    peers::answer_to(theirs, *answer);
  }
  // Lets the first packets out before the wait begins.
  ours.drive();

  const auto connect_by = Clock::now() + 10s;
  // Everything on our side runs on this one thread, so the connection advances only while the loop
  // polls.
  while (!ours.stack->is_connected() && Clock::now() < connect_by) {
    ASSERT_NO_FATAL_FAILURE(ours.poll_network());
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(ours.stack->is_connected()) << "no connection to aiortc within 10 s";
  ASSERT_TRUE(ours.track);

  constexpr std::uint64_t k_frames = 150;  // 3 s
  auto next = Clock::now();
  for (std::uint64_t k = 0; k < k_frames;) {
    ASSERT_NO_FATAL_FAILURE(ours.poll_network());
    if (Clock::now() >= next) {
      ASSERT_NO_FATAL_FAILURE(ours.send_tone(k++));
      // Steps from the planned time, not from now: after a 50 ms stall the frames due are sent one
      // per pass until the pace is regained, and the average stays at 20 ms.
      next += 20ms;
    }
    std::this_thread::sleep_for(1ms);
  }
  // Sending has ended, but packets still under way are received and decoded for half a second
  // more.
  for (const auto settle = Clock::now() + 500ms; Clock::now() < settle;) {
    ASSERT_NO_FATAL_FAILURE(ours.poll_network());
    std::this_thread::sleep_for(1ms);
  }
  theirs.send("{\"stop\": true}");
  const auto report = theirs.read_line(10s);
  ASSERT_TRUE(report) << "no report from aiortc";

  // They heard our 440 Hz tone, and we their 660 Hz one.
  EXPECT_GE(json_number(*report, "frames").value_or(0), 75) << *report;
  // Only the middle second is judged, which keeps the start and the end of the recording out of
  // the tone check.
  const auto theirs_heard = veska::testing::check_tone(peers::middle_second(peers::read_pcm(theirs)), 440);
  EXPECT_TRUE(theirs_heard.passed) << "aiortc did not hear 440 Hz: " << theirs_heard.describe();
  // Half the number of frames we send, which leaves room for a late start and some loss.
  EXPECT_GE(ours.heard.frames_decoded, 75U);
  const auto ours_heard = veska::testing::check_tone(peers::middle_second(ours.decoded), 660);
  EXPECT_TRUE(ours_heard.passed) << "we did not hear 660 Hz: " << ours_heard.describe();
}

INSTANTIATE_TEST_SUITE_P(BothOfferDirectionsAndDtlsRoles, AiortcInterop,
                         ::testing::Values(InteropCase{"WeOffer", true, AnswerSetup::Active},
                                           InteropCase{"TheyOfferWeConnect", false, AnswerSetup::Active},
                                           InteropCase{"TheyOfferWeListen", false, AnswerSetup::Passive}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veska::media::rtc
