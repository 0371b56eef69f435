// The real-time stack next to the libraries it is measured against, in the
// same run: SRTP protection and unprotection of a 120-byte Opus payload
// through the stack (RTP header, libsrtp2, the datagram handed out) against
// bare srtp_protect/srtp_unprotect with the profile the stack negotiates
// between two of its own (AEAD_AES_128_GCM); a connectivity check encoded and
// verified with MESSAGE-INTEGRITY and FINGERPRINT against libnice's STUN
// usage; and one 20 ms push and pull of the playout buffer.

#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

extern "C" {
#include <stun/stunagent.h>
#include <stun/usages/ice.h>
}

#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "media_srtp_peer.hpp"
#include "veska/media/rtc/stack.hpp"
#include "veska/media/rtc/stun.hpp"
#include "veska/media/voice/playout_buffer.hpp"

namespace {

namespace rtc = veska::media::rtc;
using Clock = std::chrono::steady_clock;

// Measures SRTP, STUN checks and the playout buffer, the first two in pairs of a veska and a C
// library benchmark. The veska SRTP runs start from a ConnectedPair, whose two stacks are joined
// by handing the datagrams of one to the other; after that, one poll() follows each write or
// receive and takes out its result. The libsrtp2 runs build the same packet by hand, a 12-byte
// header and the shared payload. Unprotecting needs packets that were not seen before, so both of
// its runs prepare them untimed and fix the iteration count to match.
constexpr std::size_t k_payload = 120;
// 131,072 is both the number of packets prepared and the number of iterations; the loops index
// without a bounds check, so the two must stay equal. It is twice the 65,536 RTP sequence numbers,
// so the 16-bit number wraps once within a run.
constexpr std::size_t k_unprotect_packets = 1 << 17;

const std::vector<std::uint8_t>& payload() {
  static const std::vector<std::uint8_t> bytes(k_payload, 0x5A);
  return bytes;
}

// Two stacks connected in memory, offer from A.
struct ConnectedPair {
  // Empty until connect() creates the stacks; the benchmarks use them only after it has returned
  // true.
  std::optional<rtc::Stack> a;
  std::optional<rtc::Stack> b;
  // Only labels for the stacks here: move() carries the bytes between them, with these addresses
  // as source and destination.
  rtc::Address address_a = rtc::Address::v4(127, 0, 0, 1, 40001);
  rtc::Address address_b = rtc::Address::v4(127, 0, 0, 1, 40002);
  rtc::MediaId mid;

  // Runs offer and answer, then passes datagrams both ways until both sides report a connection.
  // False means a refused description or no connection after 2,000 rounds.
  bool connect() {
    a.emplace(std::move(*rtc::Stack::create({}, Clock::now())));
    b.emplace(std::move(*rtc::Stack::create({}, Clock::now())));
    (void)a->add_local_candidate(*rtc::Candidate::host(address_a, "udp"));
    (void)b->add_local_candidate(*rtc::Candidate::host(address_b, "udp"));
    // Added before create_offer(), so the offer can include it.
    mid = a->add_media(rtc::MediaKind::Audio, rtc::Direction::SendRecv);
    auto offer = a->create_offer();
    auto answer = b->accept_offer(*offer);
    if (!answer || !a->accept_answer(*answer)) return false;
    // The rounds take far less real time than the stacks' timers, so handle_timeout gets a clock
    // that runs ahead by 10 ms a round: round 50 passes a time 500 ms in the future, and the last
    // round one of 19.99 s.
    for (int round = 0; round < 2000 && !(a->is_connected() && b->is_connected()); ++round) {
      move(*a, *b, address_b);
      move(*b, *a, address_a);
      const auto now = Clock::now() + std::chrono::milliseconds(round * 10);
      (void)a->handle_timeout(now);
      (void)b->handle_timeout(now);
    }
    // Output left over from connecting would otherwise be what the first poll() of a benchmark
    // returns, in place of its packet.
    drain(*a);
    drain(*b);
    return a->is_connected() && b->is_connected();
  }

  // Delivers datagrams until from fails or answers with a Timeout, which means it has nothing more
  // to hand out for now. Events are dropped. The bound of 10,000 stops a stack that keeps
  // producing output.
  static void move(rtc::Stack& from, rtc::Stack& to, const rtc::Address& to_address) {
    for (int i = 0; i < 10000; ++i) {
      auto output = from.poll();
      if (!output || std::holds_alternative<rtc::Timeout>(*output)) return;
      if (auto* transmit = std::get_if<rtc::Transmit>(&*output)) {
        (void)to.handle_receive(transmit->source, to_address, transmit->bytes, Clock::now());
      }
    }
  }
  // As move(), but datagrams are thrown away as well.
  static void drain(rtc::Stack& stack) {
    for (int i = 0; i < 10000; ++i) {
      auto output = stack.poll();
      if (!output || std::holds_alternative<rtc::Timeout>(*output)) return;
    }
  }
};

using veska::bench::build_header;
using veska::bench::make_srtp;

void BM_SrtpProtect_veska(benchmark::State& state) {
  ConnectedPair pair;
  if (!pair.connect()) {
    state.SkipWithError("the stacks did not connect");
    return;
  }
  std::uint64_t k = 0;
  // Read once, so the clock call is not part of the measured work.
  const auto now = Clock::now();
  for (auto _ : state) {
    // The media time counts in thousandths of a second, 20 per packet: packet 50 is at 1000/1000,
    // one second in.
    if (!pair.a->write_media(pair.mid, 111, now, rtc::MediaTime{20 * k++, 1000}, payload())) {
      state.SkipWithError("write failed");
      break;
    }
    // Takes the protected datagram out, so the handing out is measured and output does not pile up
    // in the stack.
    auto output = pair.a->poll();
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_SrtpProtect_veska)->Name("BM_SrtpProtect/veska");

void BM_SrtpProtect_libsrtp2(benchmark::State& state) {
  srtp_t session = make_srtp(ssrc_any_outbound);
  // srtp_protect works in place and appends its authentication tag, so the buffer needs room for
  // the trailer behind the payload.
  std::uint8_t packet[12 + k_payload + SRTP_MAX_TRAILER_LEN];
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  for (auto _ : state) {
    // Header and payload are written anew because the last turn encrypted them in place. The
    // sequence number has to advance, since libsrtp2 refuses a repeated one; past 65,535 it wraps
    // to 0 and the session counts the rollover. 960 ticks are 20 ms at 48 kHz.
    build_header(packet, sequence++, timestamp += 960);
    std::memcpy(packet + 12, payload().data(), k_payload);
    // Passed in as 132, the unprotected length, and raised by srtp_protect by the size of the tag.
    int length = 12 + static_cast<int>(k_payload);
    if (srtp_protect(session, packet, &length) != srtp_err_status_ok) {
      state.SkipWithError("srtp_protect failed");
      break;
    }
    benchmark::DoNotOptimize(packet);
  }
  srtp_dealloc(session);
}
BENCHMARK(BM_SrtpProtect_libsrtp2)->Name("BM_SrtpProtect/libsrtp2");

void BM_SrtpUnprotect_veska(benchmark::State& state) {
  ConnectedPair pair;
  if (!pair.connect()) {
    state.SkipWithError("the stacks did not connect");
    return;
  }
  // Fresh packets for every iteration: the replay window refuses repeats.
  std::vector<std::vector<std::uint8_t>> packets;
  packets.reserve(k_unprotect_packets);
  const auto now = Clock::now();
  for (std::uint64_t k = 0; k < k_unprotect_packets; ++k) {
    (void)pair.a->write_media(pair.mid, 111, now, rtc::MediaTime{20 * k, 1000}, payload());
    auto output = pair.a->poll();
    // std::get throws if the output is not a datagram. The bytes are then copied into a vector
    // that lives until the timed loop reads it.
    const auto bytes = std::get<rtc::Transmit>(*output).bytes;
    packets.emplace_back(bytes.begin(), bytes.end());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    (void)pair.b->handle_receive(pair.address_a, pair.address_b, packets[i++], now);
    // An event right after the datagram is taken as its media. A Timeout or an empty result means
    // that the packet brought nothing out of the stack.
    auto output = pair.b->poll();
    if (!output || !std::holds_alternative<rtc::Event>(*output)) {
      state.SkipWithError("no media from the stack");
      break;
    }
    benchmark::DoNotOptimize(output);
  }
}
// The count is fixed because the library would otherwise choose one itself and could run past the
// prepared packets.
BENCHMARK(BM_SrtpUnprotect_veska)->Name("BM_SrtpUnprotect/veska")->Iterations(k_unprotect_packets);

void BM_SrtpUnprotect_libsrtp2(benchmark::State& state) {
  srtp_t sender = make_srtp(ssrc_any_outbound);
  srtp_t receiver = make_srtp(ssrc_any_inbound);
  std::vector<std::vector<std::uint8_t>> packets;
  packets.reserve(k_unprotect_packets);
  for (std::size_t k = 0; k < k_unprotect_packets; ++k) {
    std::vector<std::uint8_t> packet(12 + k_payload + SRTP_MAX_TRAILER_LEN);
    // The cast wraps at k = 65,536, back to sequence number 0. The packets are unprotected in the
    // order they were protected, so the receiver follows the rollover.
    build_header(packet.data(), static_cast<std::uint16_t>(k), static_cast<std::uint32_t>(960 * k));
    std::memcpy(packet.data() + 12, payload().data(), k_payload);
    int length = 12 + static_cast<int>(k_payload);
    srtp_protect(sender, packet.data(), &length);
    // Cuts the unused trailer room off, so that size() is the length srtp_unprotect needs.
    packet.resize(static_cast<std::size_t>(length));
    packets.push_back(std::move(packet));
  }
  std::uint8_t buffer[2048];
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& packet = packets[i++];
    // srtp_unprotect decrypts in place, so it works on a copy; this small memcpy is inside the
    // measured time.
    std::memcpy(buffer, packet.data(), packet.size());
    int length = static_cast<int>(packet.size());
    if (srtp_unprotect(receiver, buffer, &length) != srtp_err_status_ok) {
      state.SkipWithError("srtp_unprotect failed");
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
  srtp_dealloc(sender);
  srtp_dealloc(receiver);
}
BENCHMARK(BM_SrtpUnprotect_libsrtp2)->Name("BM_SrtpUnprotect/libsrtp2")->Iterations(k_unprotect_packets);

// Both STUN benchmarks use this name and password, so they authenticate with the same credentials.
// The name has the ICE form of two fragments joined by a colon.
const std::string k_username = "abcd:efgh";
const std::string k_password = "0123456789abcdefghijkl";

void BM_StunCheck_veska(benchmark::State& state) {
  namespace stun = rtc::stun;
  // With short-term credentials the password's bytes are the HMAC key themselves. The span only
  // points into k_password, which lives as long as the program.
  const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(k_password.data()), k_password.size());
  const stun::TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (auto _ : state) {
    stun::Builder builder(stun::Class::Request, stun::method::k_binding, id);
    builder.add_text(stun::attr::k_username, k_username);
    builder.add_u32(stun::attr::k_priority, 0x6E7F1EFF);
    builder.add_u64(stun::attr::k_ice_controlling, 0x0102030405060708ULL);
    builder.add(stun::attr::k_use_candidate, {});
    // The order matters: the integrity value covers the attributes before it, and the fingerprint,
    // a checksum over the integrity value too, has to be the last attribute.
    builder.add_integrity(key).add_fingerprint();
    auto message = stun::parse(builder.bytes());
    // The HMAC is computed over the encoded message, so the check needs the raw bytes beside the
    // parsed form.
    if (!message || !stun::verify_integrity(builder.bytes(), *message, key)) {
      state.SkipWithError("check did not verify");
      break;
    }
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_StunCheck_veska)->Name("BM_StunCheck/veska");

void BM_StunCheck_libstun(benchmark::State& state) {
  // The attributes the agents understand, ended by the 0. A mandatory attribute missing from this
  // list would make the validation fail.
  static const uint16_t known[] = {STUN_ATTRIBUTE_USERNAME, STUN_ATTRIBUTE_MESSAGE_INTEGRITY,
                                   STUN_ATTRIBUTE_PRIORITY, STUN_ATTRIBUTE_USE_CANDIDATE,
                                   STUN_ATTRIBUTE_ICE_CONTROLLED, STUN_ATTRIBUTE_ICE_CONTROLLING,
                                   STUN_ATTRIBUTE_FINGERPRINT, 0};
  const auto flags = static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                      STUN_AGENT_USAGE_USE_FINGERPRINT);
  StunAgent sender;
  StunAgent receiver;
  stun_agent_init(&sender, known, STUN_COMPATIBILITY_RFC5389, flags);
  stun_agent_init(&receiver, known, STUN_COMPATIBILITY_RFC5389, flags);
  // Pairs of user name and password that the default validater searches for the name in the
  // message; the null entry ends the table. The casts are there because the struct takes non-const
  // pointers.
  StunDefaultValidaterData validater[] = {
      {reinterpret_cast<uint8_t*>(const_cast<char*>(k_username.data())), k_username.size(),
       reinterpret_cast<uint8_t*>(const_cast<char*>(k_password.data())), k_password.size()},
      {nullptr, 0, nullptr, 0}};
  std::uint8_t buffer[STUN_MAX_MESSAGE_SIZE_IPV4];
  for (auto _ : state) {
    StunMessage request;
    // The two true values are the nomination and the controlling role; with the same priority and
    // tie-breaker this matches the attributes of the veska check. A length of 0 means failure and
    // is tested below, before validation.
    const std::size_t length = stun_usage_ice_conncheck_create(
        &sender, &request, buffer, sizeof buffer, reinterpret_cast<const uint8_t*>(k_username.data()),
        k_username.size(), reinterpret_cast<const uint8_t*>(k_password.data()), k_password.size(), true, true,
        0x6E7F1EFF, 0x0102030405060708ULL, nullptr, STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
    StunTransactionId id;
    stun_message_id(&request, id);
    // The agent remembers the id of a request until its response arrives. None comes here, so
    // without this its fixed table would fill up and later requests would fail.
    stun_agent_forget_transaction(&sender, id);
    StunMessage received;
    if (length == 0 || stun_agent_validate(&receiver, &received, buffer, length, stun_agent_default_validater,
                                           validater) != STUN_VALIDATION_SUCCESS) {
      state.SkipWithError("check did not verify");
      break;
    }
    benchmark::DoNotOptimize(received);
  }
}
BENCHMARK(BM_StunCheck_libstun)->Name("BM_StunCheck/libstun");

// A 220 Hz tone at 48 kHz with a peak of 0.3. The offset shifts the start, so a block can continue
// the phase of an earlier one.
std::vector<float> tone_block(std::size_t count, std::size_t offset) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = 0.3F * std::sin(2 * std::numbers::pi_v<float> * 220 * static_cast<float>(i + offset) / 48000);
  }
  return samples;
}

// One 20 ms push and pull. Steady: as much in as out. Compressing: 40 ms in
// per 20 ms out, so the buffer sits at its cap and every push compresses.
void BM_PlayoutFrame(benchmark::State& state) {
  const bool compressing = state.range(0) == 1;
  veska::media::voice::PlayoutBuffer buffer;
  // At 48 kHz, 1,920 samples are 40 ms and 960 are 20 ms; the pull below takes 960 in both cases.
  const auto in = tone_block(compressing ? 1920 : 960, 0);
  std::vector<float> out(960, 0.0F);
  // Twenty pushes before timing, 400 ms of sound when steady and 800 ms when compressing, so the
  // first timed turn does not meet an empty buffer.
  for (int i = 0; i < 20; ++i) buffer.push(in);
  for (auto _ : state) {
    buffer.push(in);
    // Cleared so that a turn does not start from the last one's samples; the clearing is timed in
    // both cases alike.
    std::fill(out.begin(), out.end(), 0.0F);
    buffer.pull_mix(out, 960, 1.0F);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(compressing ? "compressing" : "steady");
}
BENCHMARK(BM_PlayoutFrame)->Arg(0)->Arg(1);

}  // namespace
