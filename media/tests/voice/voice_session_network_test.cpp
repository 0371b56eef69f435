// A session's drive loop and network input: the bound on one drive, where
// datagrams may go, the relay's part, and two real sessions on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <opus/opus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "veska/media/voice/voice_session.hpp"
#include "voice/voice_session_access.hpp"

namespace veska::media::voice {
namespace {

using namespace std::chrono_literals;
using Access = VoiceSessionTestAccess;

// A text that does not parse makes value() throw, so a mistyped address stops the test at once
// instead of yielding an empty address.
rtc::Address net_address(const char* text, std::uint16_t port = 0) { return rtc::Address::parse(text, port).value(); }

// A plain UDP socket of the test, to see what a session sends.
class SentProbe {
 public:
  // Binds to port 0, since the storage is zeroed and no port is written into it, so the system
  // picks a free port and tests cannot collide. The socket is non-blocking because pending() reads
  // until nothing is left.
  explicit SentProbe(const char* address) {
    const auto bind_to = net_address(address);
    m_fd = ::socket(bind_to.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (bind_to.v6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      std::memcpy(&in6->sin6_addr, bind_to.ip.data(), 16);
      length = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      std::memcpy(&in->sin_addr, bind_to.ip.data(), 4);
      length = sizeof *in;
    }
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed bind
    // is only recorded here.
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), length), 0);
    // getsockname reads this as the room available and overwrites it with the size used, so it
    // must be set back to the full storage first.
    length = sizeof storage;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length);
    m_address = bind_to;
    // The address given by the caller has no port; the one the system chose is copied in, so that
    // address() is a destination a session can send to.
    m_address.port = ntohs(bind_to.v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  ~SentProbe() { ::close(m_fd); }
  [[nodiscard]] const rtc::Address& address() const { return m_address; }
  // Counts by reading, so the queue is empty afterwards and a second call reports only what came
  // in between. An empty datagram counts too, as recv returns 0 for it; the loop ends on -1.
  [[nodiscard]] std::size_t pending() const {
    std::size_t count = 0;
    std::uint8_t buffer[2048];
    while (::recv(m_fd, buffer, sizeof buffer, 0) >= 0) ++count;
    return count;
  }

 private:
  int m_fd = -1;
  rtc::Address m_address;
};

// Filled with 0x80 so that it looks like RTP by the rule of is_rtp_transmit below: the first byte
// is 128 and the second lies outside 192 to 223. Its 40 bytes are the figure that bytes_sent() is
// compared with.
const std::vector<std::uint8_t> k_session_datagram(40, 0x80);

// Outputs that yield the given transmits once each, then a timeout.
std::function<std::expected<rtc::Output, std::string>()> transmits_once(std::vector<rtc::Transmit> list) {
  // The list and the position sit behind shared pointers because a std::function may be copied;
  // each copy then goes on from the same place and no transmit is yielded twice.
  auto queue = std::make_shared<std::vector<rtc::Transmit>>(std::move(list));
  auto next = std::make_shared<std::size_t>(0);
  return [queue, next]() -> std::expected<rtc::Output, std::string> {
    if (*next < queue->size()) return rtc::Output{(*queue)[(*next)++]};
    // A timeout is what lets drive() finish with success. Outputs that never yield one run into
    // the bound tested below.
    return rtc::Output{rtc::Timeout{std::chrono::steady_clock::now() + 1s}};
  };
}

// Shared by the test and its relay, because the session takes ownership of the relay and may
// destroy it while the test still needs the record. The test sets the two failures beforehand; the
// relay fills in the other two fields.
struct RelayLog {
  std::vector<rtc::Address> sent_to;
  std::optional<RelayClient::Failure> failure;
  std::optional<std::string> send_failure;
  std::size_t polls = 0;
};

class RecordingRelay final : public RelayClient {
 public:
  RecordingRelay(rtc::Address allocated, std::shared_ptr<RelayLog> log) : m_allocated(allocated), m_log(std::move(log)) {}
  [[nodiscard]] rtc::Address allocated_address() const override { return m_allocated; }
  [[nodiscard]] Polled poll() override {
    // The failure is repeated at every poll, so this count is what shows whether a session stopped
    // asking.
    ++m_log->polls;
    return Polled{{}, m_log->failure};
  }
  [[nodiscard]] std::expected<void, std::string> send(const rtc::Address& destination,
                                                      std::span<const std::uint8_t>) override {
    // Recorded before the failure is returned, so a refused write counts as well. The test of
    // failing writes relies on this to tell one attempt from two.
    m_log->sent_to.push_back(destination);
    if (m_log->send_failure) return std::unexpected(*m_log->send_failure);
    return {};
  }
  void learn_remote_candidates(std::string_view) override {}

 private:
  rtc::Address m_allocated;
  std::shared_ptr<RelayLog> m_log;
};

// Gives the first IPv4 address that is neither loopback (127.x.x.x) nor link-local (169.254.x.x),
// or nothing if the host has none or the query fails. Callers must treat nothing as a reason to
// skip, not as an error.
std::optional<rtc::Address> non_loopback_ipv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<rtc::Address> found;
  for (ifaddrs* at = list; at != nullptr && !found; at = at->ifa_next) {
    // An interface without an address is listed with a null pointer, which has to be ruled out
    // before the family is read.
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    rtc::Address address;
    std::memcpy(address.ip.data(), &reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr, 4);
    if (address.ip[0] != 127 && !(address.ip[0] == 169 && address.ip[1] == 254)) found = address;
  }
  freeifaddrs(list);
  return found;
}

// The source yields events without end and never a timeout, so only the session's own bound can
// stop the drive. The count is exact: output 4096 is still taken, a further one is not asked for.
TEST(VoiceSessionDrive, GivesUpAfterExactly4096Outputs) {
  auto session = VoiceSession::create(net_address("127.0.0.1"));
  ASSERT_TRUE(session) << session.error();
  std::size_t polled = 0;
  Access::override_outputs(*session, [&]() -> std::expected<rtc::Output, std::string> {
    ++polled;
    return rtc::Output{rtc::Event{rtc::Statistics{}}};
  });
  auto driven = session->drive();
  ASSERT_FALSE(driven);
  EXPECT_EQ(driven.error(), "Превышен предел цикла WebRTC");
  EXPECT_EQ(polled, 4096U);

  // The same session is driven again after its failure. The source's own text, "broken", does not
  // reach the caller; the session puts its general message in its place.
  Access::override_outputs(*session, []() -> std::expected<rtc::Output, std::string> {
    return std::unexpected("broken");
  });
  auto failed = session->drive();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Звонок завершён из-за ошибки WebRTC");
}

// A forbidden destination is no error: drive() succeeds, the datagram is dropped and bytes_sent()
// stays at 0. The first case, which does arrive, proves that the others are not empty for some
// other reason.
TEST(VoiceSessionDrive, SendsOnlyToUnicastDestinationsItMayReach) {
  SentProbe receiver("127.0.0.1");
  struct Case {
    const char* session;
    rtc::Address destination;
    bool sent;
  };
  std::vector<Case> cases = {
      {"127.0.0.1", receiver.address(), true},
      {"127.0.0.1", net_address("255.255.255.255", 9), false},
      {"127.0.0.1", net_address("224.0.0.251", 5353), false},
      {"127.0.0.1", net_address("0.0.0.0", 9), false},
  };
  if (const auto other = non_loopback_ipv4()) {
    // From a session on a real interface, 127.0.0.1 is nobody's peer.
    static std::string text;
    // Static because the case stores only a pointer to the characters. A string local to this
    // block would be gone by the time the loop below reads it.
    text = other->ip_text();
    cases.push_back({text.c_str(), receiver.address(), false});
  }
  for (const Case& c : cases) {
    // Each case gets its own session, so bytes_sent() starts from 0 every time.
    auto session = VoiceSession::create(net_address(c.session));
    ASSERT_TRUE(session) << session.error();
    Access::override_outputs(*session, transmits_once({{session->local_address(), c.destination, k_session_datagram}}));
    ASSERT_TRUE(session->drive());
    EXPECT_EQ(session->bytes_sent(), c.sent ? k_session_datagram.size() : 0U) << c.session << " to " << c.destination.to_string();
    // Reading the count also empties the probe, so a datagram of one case cannot be counted in the
    // next.
    EXPECT_EQ(receiver.pending(), c.sent ? 1U : 0U) << c.destination.to_string();
  }
  auto v6 = VoiceSession::create(net_address("::1"));
  // A host without IPv6 cannot create this session, and the multicast and unspecified IPv6
  // destinations are then left untested rather than failed.
  if (v6) {
    Access::override_outputs(*v6, transmits_once({{v6->local_address(), net_address("ff02::1", 9), k_session_datagram},
                                             {v6->local_address(), net_address("::", 9), k_session_datagram}}));
    ASSERT_TRUE(v6->drive());
    EXPECT_EQ(v6->bytes_sent(), 0U);
  }
}

// The source address of a transmit decides its path: the session's local address means the socket,
// the relay's allocated address means the relay. With RelayOnly the first path is closed, even to
// a receiver that could be reached.
TEST(VoiceSessionDrive, RelayOnlySendsNothingFromTheSocketAddress) {
  SentProbe receiver("127.0.0.1");
  auto log = std::make_shared<RelayLog>();
  // This address and the peer's below come from ranges reserved for documentation, so no real host
  // is ever addressed.
  const rtc::Address relayed = net_address("198.51.100.7", 40000);
  VoiceSessionOptions options;
  options.relay = std::make_unique<RecordingRelay>(relayed, log);
  options.relay_mode = RelayMode::RelayOnly;
  auto session = VoiceSession::create(net_address("127.0.0.1"), std::move(options));
  ASSERT_TRUE(session) << session.error();
  const rtc::Address peer = net_address("203.0.113.5", 5000);
  Access::override_outputs(*session, transmits_once({{session->local_address(), receiver.address(), k_session_datagram},
                                                {relayed, peer, k_session_datagram}}));
  ASSERT_TRUE(session->drive());
  // The relay did take 40 bytes, so this also shows that bytes_sent() leaves relayed datagrams
  // out.
  EXPECT_EQ(session->bytes_sent(), 0U);
  EXPECT_EQ(receiver.pending(), 0U);
  ASSERT_EQ(log->sent_to.size(), 1U);
  EXPECT_EQ(log->sent_to[0], peer);
}

TEST(VoiceSessionDrive, ARefusedRelayEndsOnlyARelayOnlyCall) {
  for (const RelayMode mode : {RelayMode::RelayOnly, RelayMode::DirectToo}) {
    auto log = std::make_shared<RelayLog>();
    // The text "refused" never surfaces; a relay-only call ends with the session's own message
    // about the refused allocation.
    log->failure = RelayClient::Failure{true, "refused"};
    VoiceSessionOptions options;
    options.relay = std::make_unique<RecordingRelay>(net_address("198.51.100.7", 40000), log);
    options.relay_mode = mode;
    auto session = VoiceSession::create(net_address("127.0.0.1"), std::move(options));
    ASSERT_TRUE(session) << session.error();
    // The first poll of the network meets the failure. With DirectToo it still succeeds, since the
    // direct path remains, and the relay is dropped in the same call.
    auto polled = session->poll_network();
    if (mode == RelayMode::RelayOnly) {
      ASSERT_FALSE(polled);
      EXPECT_EQ(polled.error(), "TURN отклонил выделение адреса");
    } else {
      ASSERT_TRUE(polled) << polled.error();
      // The relay is gone: it is not polled again.
      ASSERT_TRUE(session->poll_network());
      EXPECT_EQ(log->polls, 1U);
    }
  }
}

// A relay whose connection was reset may fail a write before its next poll
// sees the reset: that ends a relay-only call with the write's text, and
// drops the relay of any other call, which goes on over the direct path.
TEST(VoiceSessionDrive, ARelayWhoseWriteFailsEndsOnlyARelayOnlyCall) {
  for (const RelayMode mode : {RelayMode::RelayOnly, RelayMode::DirectToo}) {
    SCOPED_TRACE(mode == RelayMode::RelayOnly ? "relay-only" : "direct too");
    SentProbe receiver("127.0.0.1");
    auto log = std::make_shared<RelayLog>();
    log->send_failure = "Не удалось передать данные на TURN TLS";
    const rtc::Address relayed = net_address("198.51.100.7", 40000);
    VoiceSessionOptions options;
    options.relay = std::make_unique<RecordingRelay>(relayed, log);
    options.relay_mode = mode;
    auto session = VoiceSession::create(net_address("127.0.0.1"), std::move(options));
    ASSERT_TRUE(session) << session.error();
    const rtc::Address peer = net_address("203.0.113.5", 5000);
    // The order matters: the second relay write shows whether the relay is tried again after
    // failing, and the direct datagram comes last to show that the drive went on past the failure.
    Access::override_outputs(*session, transmits_once({{relayed, peer, k_session_datagram},
                                                  {relayed, peer, k_session_datagram},
                                                  {session->local_address(), receiver.address(), k_session_datagram}}));
    auto driven = session->drive();
    if (mode == RelayMode::RelayOnly) {
      ASSERT_FALSE(driven);
      EXPECT_EQ(driven.error(), "Не удалось передать данные на TURN TLS");
      continue;
    }
    ASSERT_TRUE(driven) << driven.error();
    // The relay is gone after its first failure: no second write, no poll;
    // the direct datagram still went out.
    EXPECT_EQ(log->sent_to.size(), 1U);
    EXPECT_EQ(receiver.pending(), 1U);
    ASSERT_TRUE(session->poll_network());
    // The relay was dropped within drive(), before the network was polled for the first time,
    // hence 0 here and not the 1 of the refused relay above.
    EXPECT_EQ(log->polls, 0U);
  }
}

// ---- Two real sessions ----

void session_tone(std::uint64_t frame, float frequency, std::span<float, 960> out) {
  for (std::size_t n = 0; n < 960; ++n) {
    // The phase follows from the absolute sample index, so consecutive blocks join without a
    // click. Frame 1 starts at sample 960, which at 440 Hz is 8.8 periods in. A block is 20 ms at
    // 48 kHz.
    out[n] = 0.2F * std::sin(2 * std::numbers::pi_v<float> * frequency * static_cast<float>(960 * frame + n) / 48000);
  }
}

// Sorts datagrams that share one port by their first bytes. 128 to 191 is RTP or RTCP, which
// leaves out STUN and DTLS; a second byte of 192 to 223 marks RTCP. Only media is then lost, while
// connection upkeep and reports get through.
bool is_rtp_transmit(const rtc::Transmit& t) {
  return t.bytes.size() > 2 && t.bytes[0] >= 128 && t.bytes[0] <= 191 && !(t.bytes[1] >= 192 && t.bytes[1] <= 223);
}

TEST(VoiceSessionPair, CarriesVoiceBothWaysThroughTenPercentLoss) {
  auto pair = connected_pair();
  ASSERT_TRUE(pair);
  for (VoiceSession* s : {&pair->caller, &pair->callee}) {
    auto counter = std::make_shared<std::size_t>(0);
    // Withholds packets 10, 20, 30 and so on, separately for each sender, so the loss is the same
    // in every run. The counter moves only for RTP because the check before it short-circuits.
    Access::withhold(*s, [counter](const rtc::Transmit& t) { return is_rtp_transmit(t) && ++*counter % 10 == 0; });
  }
  // The caller mutes its microphone, the callee its sound, and the callee
  // reports a poor outgoing voice link: 10 % loss, as the withheld packets
  // make, held long enough for level 2. A worse figure would climb to level
  // 3 (its longer packets) at the first real report, which a loaded machine
  // delivers while the frames below still go.
  pair->caller.set_own_audio_state(1);
  pair->callee.set_own_audio_state(2);
  // The reports are dated in the past, at 10, 8 and 5 seconds ago, so the level is reached without
  // waiting and no report lies ahead of the real clock.
  const auto start = std::chrono::steady_clock::now() - 10s;
  for (const auto step : {0s, 2s, 5s}) {
    (void)Access::voice_send(pair->callee).update(0.1, std::nullopt, std::nullopt, start + step);
  }
  ASSERT_EQ(pair->callee.own_levels().voice_send, 2);

  // 150 frames are 3 seconds of voice, sent much faster than real time with a short sleep between
  // frames.
  constexpr std::uint64_t k_frames = 150;
  float block[960];
  for (std::uint64_t frame = 0; frame < k_frames; ++frame) {
    session_tone(frame, 440, block);
    ASSERT_TRUE(pair->caller.send_voice(block));
    session_tone(frame, 660, block);
    ASSERT_TRUE(pair->callee.send_voice(block));
    ASSERT_TRUE(pair->caller.poll_network());
    ASSERT_TRUE(pair->callee.poll_network());
    std::this_thread::sleep_for(2ms);
  }
  std::string failure;
  const bool arrived = poll_pair_until(
      pair->caller, pair->callee,
      [&] {
        // Decoded and restored frames together must cover all but two of those sent. The slack
        // allows for the last frames, which may not be accounted for yet when the wait ends.
        return pair->caller.voice_frames_decoded() + pair->caller.voice_frames_restored() >= k_frames - 2 &&
               pair->callee.voice_frames_decoded() + pair->callee.voice_frames_restored() >= k_frames - 2 &&
               pair->callee.peer_audio_state() == 1 && pair->caller.peer_audio_state() == 2 &&
               pair->caller.peer_levels().voice_send >= 2;
      },
      3s, &failure);
  EXPECT_TRUE(arrived) << failure;
  for (const VoiceSession* s : {&pair->caller, &pair->callee}) {
    EXPECT_GE(s->voice_packets_sent(), 145U);
    // One packet in ten of 150 is about 15 lost, which leaves about 135 decoded. The upper bound
    // of 140 fails if nothing was withheld, as then all 150 would be decoded.
    EXPECT_GE(s->voice_frames_decoded(), 120U);
    EXPECT_LE(s->voice_frames_decoded(), 140U);
    EXPECT_GE(s->voice_frames_restored(), 8U) << "lost frames were rebuilt";
  }
  EXPECT_EQ(pair->callee.peer_audio_state(), 1);
  EXPECT_EQ(pair->caller.peer_audio_state(), 2);
  EXPECT_GE(pair->caller.peer_levels().voice_send, 2);
}

}  // namespace
}  // namespace veska::media::voice
