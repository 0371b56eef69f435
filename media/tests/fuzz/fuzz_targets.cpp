/*
 * Defines the fuzz targets: each table entry joins a name, a function that feeds one input to a
 * parser or session, and a function that builds the starting seeds. A fuzz function returns
 * quietly when the input is refused and throws through require when a property of the result does
 * not hold. Several targets split an input into length-prefixed messages, so that one input drives
 * a sequence of states. Some keep a static object across inputs, so a failure there can depend on
 * the inputs before it; the others start fresh.
 */
#include "fuzz_targets.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "rtc/dtls/dtls_endpoint.hpp"
#include "rtc/rtp/rtp_packet.hpp"
#include "rtc/rtp/h264_payload.hpp"
#include "rtc/rtp/retransmission.hpp"
#include "rtc/sctp/dcep.hpp"
#include "rtc/sdp/session_description.hpp"
#include "veska/media/rtc/stun.hpp"
#include "veska/media/rtc/turn.hpp"
#include "veska/media/screen/h264_checks.hpp"
#include "veska/media/testing/fake_turn_server.hpp"
#include "veska/media/testing/stack_pair.hpp"
#include "veska/media/voice/screening.hpp"
#include "veska/media/room/room_session.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "room/room_access.hpp"
#include "voice/voice_session_access.hpp"

namespace veska::media::fuzz {
namespace {

// A failed property of the parsers: the driver reports it and stops.
void require(bool condition, const char* what) {
  // The driver's main catches std::exception, prints this text and exits with 1. Seed builders use
  // it too, so a builder that cannot make its seed stops --write-seeds in the same way.
  if (!condition) throw std::logic_error(what);
}

// A view of the text's own bytes: a literal's live as long as the program.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void fuzz_stun(std::span<const std::uint8_t> bytes) {
  auto message = rtc::stun::parse(bytes);
  if (!message) return;
  require(message->attributes.size() <= rtc::stun::k_max_attributes, "too many STUN attributes kept");
  // The same key that stun_seeds signs with, so an unmutated seed carries an integrity value made
  // for this check. The result is ignored, since either answer is valid for mutated bytes.
  static const std::string key = "abcdefghijklmnopqrstuvwx";
  (void)rtc::stun::verify_integrity(bytes, *message, text_bytes(key));
  for (const auto& attribute : message->attributes) {
    // Attribute values are views into the input, so both ends of each one have to lie within it.
    require(attribute.value.data() >= bytes.data() && attribute.value.data() + attribute.value.size() <= bytes.data() + bytes.size(),
            "STUN attribute outside the message");
    if (attribute.type == rtc::stun::attr::k_xor_mapped_address) {
      (void)rtc::stun::decode_address(attribute.value, message->transaction, true);
    }
    if (attribute.type == rtc::stun::attr::k_error_code) (void)rtc::stun::decode_error_code(attribute.value);
  }
}

void fuzz_rtp(std::span<const std::uint8_t> bytes) {
  auto header = rtc::rtp::parse(bytes);
  if (!header) return;
  // Offset and size are checked together: each could be in range alone while their sum runs past
  // the packet.
  require(header->payload_offset + header->payload_size <= bytes.size(), "RTP payload outside the packet");
  // Kept across inputs, so sequence numbers and timestamps jump and wrap against the history of
  // earlier packets. A failure inside it may need those packets to repeat.
  static rtc::rtp::ReceiveStatistics statistics;
  (void)statistics.on_packet(header->sequence, header->timestamp, 48000, 1.0);
  (void)statistics.extend_timestamp(header->timestamp);
}

void fuzz_rtcp(std::span<const std::uint8_t> bytes) {
  auto reports = rtc::rtp::parse_rtcp(bytes);
  if (!reports) return;
  for (const auto& report : *reports) require(report.blocks.size() <= rtc::rtp::k_max_report_blocks, "too many blocks");
}

void fuzz_sdp(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  (void)voice::check_remote_sdp(text);
  // Runs on all inputs, whatever check_remote_sdp said. Stripping may only remove text, and a
  // second pass must find nothing left to remove; otherwise a removal could join pieces into a new
  // candidate line.
  const std::string stripped = voice::strip_mdns_candidates(text);
  require(stripped.size() <= text.size(), "stripping grew the text");
  require(voice::strip_mdns_candidates(stripped) == stripped, "stripping is not idempotent");
  if (auto description = rtc::sdp::parse(text)) {
    require(description->media.size() <= rtc::sdp::k_max_media, "too many media sections");
  }
}

void fuzz_dtls_records(std::span<const std::uint8_t> bytes) {
  auto records = rtc::dtls::split_records(bytes);
  if (!records) return;
  // The sizes must add up to the datagram, which shows a lost tail as well as bytes counted twice.
  // A record's size includes its header here: two records of 13 + 2 bytes cover a datagram of 30.
  std::size_t total = 0;
  for (const auto record : *records) total += record.size();
  require(total == bytes.size(), "records do not cover the datagram");
}

// The whole receive path of a connected stack, behind its demultiplexer.
void fuzz_demux(std::span<const std::uint8_t> bytes) {
  // Built and connected once, on the first input; later inputs meet the state that earlier ones
  // left behind.
  static testing::StackPair* pair = [] {
    auto created = testing::StackPair::create(runtime::TestClock::create());
    require(created.has_value(), "no stack pair");
    static std::optional<testing::StackPair> held;
    // The pair is moved to its static place before it negotiates, so the returned pointer stays
    // valid for the rest of the program. The lambda below can use held without a capture because
    // it is static.
    held.emplace(std::move(*created));
    require(held->negotiate(testing::Side::A).has_value(), "no negotiation");
    require(held->run_until([] { return held->both_connected(); }, std::chrono::seconds(2)).has_value(), "no connection");
    return &*held;
  }();
  (void)rtc::classify_datagram(bytes);
  auto& stack = pair->stack(testing::Side::B);
  (void)stack.belongs_to_session(bytes);
  // The bytes come from the address side B negotiated with, as if side A had sent them. Anything
  // may arrive there, so an error result counts as a failure even for garbage.
  require(stack.handle_receive(pair->address(testing::Side::A), pair->address(testing::Side::B), bytes,
                               pair->clock().now())
              .has_value(),
          "the stack refused input instead of dropping it");
  // Drain what the input caused, as a driver would.
  for (int i = 0; i < 10000; ++i) {
    // Outputs are thrown away, so side A never sees a reply. Polling up to the timeout keeps them
    // from piling up into the next input. The loop is bounded, and reaching the bound is not
    // treated as a failure.
    auto output = stack.poll();
    require(output.has_value(), "poll failed");
    if (std::holds_alternative<rtc::Timeout>(*output)) break;
  }
}

// A data channel's control messages: what parses is within the limits and
// writes back to the same bytes.
void fuzz_dcep(std::span<const std::uint8_t> bytes) {
  const auto message = rtc::sctp::parse_control(bytes);
  if (!message) return;
  if (const auto* open = std::get_if<rtc::sctp::OpenRequest>(&*message)) {
    require(open->label.size() <= rtc::sctp::k_max_label && open->protocol.size() <= rtc::sctp::k_max_protocol,
            "an open request past the limits");
    const auto written = rtc::sctp::build_open(*open);
    // The form of std::equal with four iterators also compares the lengths, so a parser that
    // accepted trailing bytes or dropped a field would fail here.
    require(std::equal(written.begin(), written.end(), bytes.begin(), bytes.end()), "an open request changed");
  } else {
    require(bytes.size() == 1, "an acknowledgement of more than one byte");
  }
}

// One seed for each shape that parse_control tells apart, plus an open request that also fills the
// type, priority, reliability and protocol, so that mutations start from a message with both text
// fields in use.
std::vector<std::vector<std::uint8_t>> dcep_seeds() {
  rtc::sctp::OpenRequest open;
  open.label = "veska.screen.v1";
  rtc::sctp::OpenRequest partial;
  partial.channel_type = 0x81;
  partial.priority = 256;
  partial.reliability = 3000;
  partial.label = "x";
  partial.protocol = "chat";
  return {rtc::sctp::build_open(open), rtc::sctp::build_open(partial), rtc::sctp::build_ack()};
}

// RTP payloads of H.264 as a peer sends them: the input is a series of
// packets, each a length byte, a flags byte (bit 0 marker, bit 1 a skipped
// sequence number, bit 2 a new timestamp) and the payload.
void fuzz_h264_depacketizer(std::span<const std::uint8_t> bytes) {
  // Fresh for each input, so a failing input repeats on its own.
  rtc::rtp::H264Depacketizer depacketizer;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::size_t at = 0;
  while (at + 2 <= bytes.size()) {
    // A length that promises too much is cut to what is left: in {5, 1, 0x65} the payload is the
    // one remaining byte. Each round uses up at least the two header bytes, so the loop ends.
    const std::size_t length = std::min<std::size_t>(bytes[at], bytes.size() - at - 2);
    const std::uint8_t flags = bytes[at + 1];
    const auto payload = bytes.subspan(at + 2, length);
    at += 2 + length;
    // Adds a gap on top of the normal step: after sequence 4 the next packet is 5, or 6 with this
    // flag. The 16-bit counter wraps to 0 as RTP sequence numbers do.
    if ((flags & 2) != 0) ++sequence;
    if ((flags & 4) != 0) timestamp += 3000;
    auto frame = depacketizer.push(sequence++, timestamp, (flags & 1) != 0, payload);
    if (!frame) continue;
    require(!frame->access_unit.empty() && frame->access_unit.size() <= rtc::rtp::k_max_h264_frame,
            "a frame past the size bound");
    // The frame goes back through the splitter: what the depacketizer joined has to be readable as
    // a non-empty list of units.
    const auto units = rtc::rtp::split_annex_b(frame->access_unit);
    require(units.has_value() && !units->empty(), "a frame past the unit bound");
  }
}

std::vector<std::vector<std::uint8_t>> h264_seeds() {
  std::vector<std::uint8_t> unit = {0, 0, 0, 1, 0x67, 0x42, 0xE0, 0x2A, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65};
  // The filler makes the last unit far longer than the 120 given to packetize_h264, so the seed
  // includes a unit spread over several packets.
  unit.resize(unit.size() + 400, 0x9C);
  auto packets = rtc::rtp::packetize_h264(unit, 120);
  require(packets.has_value(), "no packets");
  std::vector<std::uint8_t> seed;
  for (std::size_t i = 0; i < packets->size(); ++i) {
    // The length has to fit in one byte, so packets must stay at or below 255 bytes. A larger
    // packet size above would break the framing that fuzz_h264_depacketizer reads.
    seed.push_back(static_cast<std::uint8_t>((*packets)[i].size()));
    // Only the last packet has the marker, which ends the access unit. No other flag is set, so
    // the seed describes a stream without gaps.
    seed.push_back(i + 1 == packets->size() ? 1 : 0);
    seed.insert(seed.end(), (*packets)[i].begin(), (*packets)[i].end());
  }
  return {seed};
}

// A received access unit's checks: a unit said to hold a parameter set is
// also a keyframe.
void fuzz_h264_access_unit(std::span<const std::uint8_t> bytes) {
  const auto inspected = screen::inspect_h264_access_unit(bytes);
  const bool key = screen::access_unit_has_keyframe(bytes);
  // Holds in one direction only: a keyframe without a parameter set is allowed. The two conditions
  // keep apart a refused unit, an accepted one without the set and an accepted one with it.
  if (inspected && *inspected) require(key, "a parameter set that is not a keyframe");
}

std::vector<std::vector<std::uint8_t>> access_unit_seeds() {
  // 1280x720 Baseline at level 4.2 with a VUI (timing, bitstream restriction).
  const std::vector<std::uint8_t> sps = {0x67, 0x42, 0xE0, 0x2A, 0xF4, 0x02, 0x80, 0x2D, 0xD0, 0x80, 0x00,
                                         0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x1E, 0x47, 0x84, 0x42, 0x35};
  std::vector<std::uint8_t> unit = {0, 0, 0, 1};
  unit.insert(unit.end(), sps.begin(), sps.end());
  unit.insert(unit.end(), {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33});
  // Checked when the seeds are made, so stricter checks in the parser cannot quietly turn this
  // into a seed that is refused at once. value_or(false) also catches a unit that is accepted but
  // has no parameter set found in it.
  require(screen::inspect_h264_access_unit(unit).value_or(false), "the seed's parameter set is refused");
  // The two seeds cover both start code lengths: the first mixes four-byte and three-byte codes,
  // the second uses only three-byte ones.
  return {unit, {0, 0, 1, 0x41, 0x9A, 0x22, 0, 0, 1, 0x41, 0x9A, 0x24}};
}

// A peer's retransmission requests and RTX payloads.
void fuzz_feedback(std::span<const std::uint8_t> bytes) {
  // All three parsers get the same bytes without a check of the kind first, so each must cope with
  // the other formats too.
  if (const auto nack = rtc::rtp::parse_nack(bytes)) {
    // A NACK entry names one packet and has a 16-bit mask for those after it, so it can report up
    // to 17.
    require(nack->lost.size() <= rtc::rtp::k_max_nack_entries * 17, "a NACK past its bound");
  }
  (void)rtc::rtp::parse_picture_loss(bytes);
  // An RTX payload starts with the two bytes of the original sequence number; the rest must be
  // passed on in full.
  if (const auto rtx = rtc::rtp::parse_rtx_payload(bytes)) require(rtx->payload.size() + 2 == bytes.size(), "RTX split");
}

std::vector<std::vector<std::uint8_t>> feedback_seeds() {
  // In the NACK format 101 and 116 are the first and the last packet that the mask of an entry for
  // 100 can reach, while 200 is out of reach and needs a second entry.
  return {rtc::rtp::build_nack({1, 2, {100, 101, 116, 200}}), rtc::rtp::build_picture_loss({1, 2})};
}

std::vector<std::vector<std::uint8_t>> stun_seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  static const std::string key = "abcdefghijklmnopqrstuvwx";
  rtc::stun::Builder request(rtc::stun::Class::Request, rtc::stun::method::k_binding, rtc::stun::TransactionId{1, 2, 3});
  request.add_text(rtc::stun::attr::k_username, "abcd:efgh").add_u32(rtc::stun::attr::k_priority, 0x6E7F1EFF);
  request.add_u64(rtc::stun::attr::k_ice_controlling, 42).add(rtc::stun::attr::k_use_candidate, {});
  // The order matters in STUN: the integrity value covers the attributes before it, and the
  // fingerprint has to be the last attribute.
  request.add_integrity(text_bytes(key)).add_fingerprint();
  seeds.push_back(request.bytes());
  rtc::stun::Builder success(rtc::stun::Class::Success, rtc::stun::method::k_binding, rtc::stun::TransactionId{4, 5});
  // An IPv6 address, because its XOR form depends on the transaction id as well, which is why
  // fuzz_stun passes the transaction to decode_address.
  success.add_xor_address(rtc::stun::attr::k_xor_mapped_address, *rtc::Address::parse("2001:db8::5", 3478));
  success.add_integrity(text_bytes(key)).add_fingerprint();
  seeds.push_back(success.bytes());
  rtc::stun::Builder error(rtc::stun::Class::Error, rtc::stun::method::k_binding, rtc::stun::TransactionId{6});
  error.add_error_code(420, "Unknown Attribute").add(rtc::stun::attr::k_unknown_attributes, std::vector<std::uint8_t>{0x77, 0x77});
  seeds.push_back(error.bytes());
  return seeds;
}

std::vector<std::vector<std::uint8_t>> rtp_seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  std::vector<std::uint8_t> packet;
  rtc::rtp::Header header;
  header.payload_type = 111;
  // The highest sequence number and a timestamp 256 below the wrap, so small mutations land on
  // either side of both limits.
  header.sequence = 65535;
  header.timestamp = 0xFFFFFF00;
  header.ssrc = 0x01020304;
  rtc::rtp::build(packet, header, std::vector<std::uint8_t>(40, 0x55));
  seeds.push_back(packet);
  // With two CSRCs, a one-word extension and padding.
  auto rich = packet;
  // Version 2 with the padding and extension bits and a CSRC count of 2. These bits have to agree
  // with the bytes inserted below.
  rich[0] = 0x80 | 0x20 | 0x10 | 2;
  // Goes in after the 12-byte fixed header: eight bytes of CSRCs, four of extension header with a
  // length of one word, and that word. The last padding byte, 3, counts itself, so the 52-byte
  // packet becomes 71 bytes and its payload is still 40.
  rich.insert(rich.begin() + 12, {0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 0x10, 0xAA, 0, 0});
  rich.insert(rich.end(), {0, 0, 3});
  seeds.push_back(rich);
  return seeds;
}

std::vector<std::vector<std::uint8_t>> rtcp_seeds() {
  rtc::rtp::Report sr;
  sr.ssrc = 7;
  sr.sender = rtc::rtp::SenderInfo{0x1122334455667788ULL, 960, 10, 400};
  sr.blocks.push_back({9, 25, 3, 65540, 12, 0x33445566, 0x1000});
  rtc::rtp::Report rr;
  rr.ssrc = 8;
  // 31 is the most that the five-bit count of an RTCP report can express, so the second seed sits
  // at the format's upper end.
  for (std::uint32_t i = 0; i < 31; ++i) rr.blocks.push_back({i, 0, 0, i, 0, 0, 0});
  return {rtc::rtp::build_rtcp(sr, "abcdefgh"), rtc::rtp::build_rtcp(rr, "x")};
}

std::vector<std::vector<std::uint8_t>> sdp_seeds() {
  auto stack = rtc::Stack::create({}, std::chrono::steady_clock::now());
  require(stack.has_value(), "no stack");
  (void)stack->add_local_candidate(*rtc::Candidate::host(rtc::Address::v4(192, 0, 2, 1, 5000), "udp"));
  (void)stack->add_media(rtc::MediaKind::Audio, rtc::Direction::SendRecv);
  auto offer = stack->create_offer();
  require(offer.has_value(), "no offer");
  // The added line has a .local host name, so strip_mdns_candidates gets something to remove; the
  // plain offer is the case without one.
  std::string mdns = *offer + "a=candidate:2 1 udp 2122260223 0d3f.local 50000 typ host\n";
  return {std::vector<std::uint8_t>(offer->begin(), offer->end()), std::vector<std::uint8_t>(mdns.begin(), mdns.end())};
}

std::vector<std::vector<std::uint8_t>> dtls_seeds() {
  // Generated anew on each call, so the bytes written can differ from one --write-seeds run to the
  // next. A fuzz run still repeats, because it reads the seeds from files.
  auto certificate = rtc::dtls::Certificate::generate();
  require(certificate.has_value(), "no certificate");
  auto endpoint = rtc::dtls::Endpoint::create(*certificate, rtc::dtls::Role::Client, "");
  require(endpoint.has_value(), "no endpoint");
  (*endpoint)->start();
  std::vector<std::vector<std::uint8_t>> seeds;
  while (auto datagram = (*endpoint)->pop_outgoing()) seeds.push_back(std::move(*datagram));
  // Two records in one datagram, each a 13-byte header and two bytes of content, so that
  // split_records has to find a second record.
  seeds.push_back({23, 0xFE, 0xFD, 0, 1, 0, 0, 0, 0, 0, 1, 0, 2, 1, 2, 21, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 2, 40});
  return seeds;
}

std::vector<std::vector<std::uint8_t>> demux_seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  // The four builders have the same signature, so one pointer type fits them all. Together they
  // give the demultiplexer input of each protocol that shares the connection.
  for (auto* make : {stun_seeds, rtp_seeds, rtcp_seeds, dtls_seeds}) {
    for (auto& seed : make()) seeds.push_back(std::move(seed));
  }
  return seeds;
}

// The screen share's control messages, as a series of (length byte,
// message): whatever arrives, the peer's levels and audio state stay within
// 0 to 3, and every change of the remote share moves the generation once.
void fuzz_screen_channel(std::span<const std::uint8_t> bytes) {
  // One session for all inputs, so levels and sharing state carry over from input to input. This
  // is why the checks below compare with values read just before each message.
  static voice::VoiceSession session = [] {
    voice::VoiceSessionOptions options;
    options.screen = voice::ScreenSupport::On;
    auto created = voice::VoiceSession::create(*rtc::Address::parse("127.0.0.1", 0), std::move(options));
    require(created.has_value(), "no session");
    return std::move(*created);
  }();
  while (!bytes.empty()) {
    // Cut to the bytes that remain, so the subspans stay in range. A length of 0 delivers an empty
    // message, and each round uses up at least one byte.
    const std::size_t length = std::min<std::size_t>(bytes[0], bytes.size() - 1);
    const bool was_sharing = session.remote_sharing();
    const std::uint64_t generation = session.screen_generation();
    voice::VoiceSessionTestAccess::screen_message(session, bytes.subspan(1, length));
    bytes = bytes.subspan(1 + length);
    const auto levels = session.peer_levels();
    require(levels.voice_send <= 3 && levels.voice_receive <= 3 && levels.video_send <= 3 && levels.video_receive <= 3,
            "a peer level above 3");
    require(session.peer_audio_state().value_or(0) <= 3, "a peer audio state above 3");
    // With the generation at 7, a message that starts or stops the share must leave 8; one that
    // repeats the current state must leave 7. A plain check that the number grows would miss a
    // double step.
    require(session.screen_generation() == generation + (session.remote_sharing() != was_sharing ? 1 : 0),
            "the generation moved without a change of the share");
  }
}

std::vector<std::vector<std::uint8_t>> screen_channel_seeds() {
  // Read as length and message, the first seed is two messages of one byte, {1} and {0}. The last
  // sends the same leading byte with lengths 5, 4 and 6, so the size checks for one kind of
  // message are reached from both sides.
  return {{1, 1, 1, 0}, {2, 5, 3, 2, 5, 4}, {5, 4, 9, 0, 2, 3}, {5, 4, 200, 1, 1, 1, 4, 4, 0, 0, 0, 6, 4, 0, 0, 0, 0, 0}};
}

// A voice room's two channels: each input is a list of (channel byte,
// length byte, message) on a transport whose voice channel is stream 1 and
// screen channel stream 2. Every queue stays bounded, every level at most 3,
// and the screen's generation moves only with a change of its reception.
void fuzz_room_channels(std::span<const std::uint8_t> bytes) {
  static room::RoomTransport transport = [] {
    auto config = room::RoomTransportConfig::create(*rtc::Address::parse("127.0.0.1", 0));
    require(config.has_value(), "no room config");
    auto created = room::RoomTransport::create(*config);
    require(created.has_value(), "no room transport");
    created->screen.support = true;
    // Both channels are opened before the first input, since the messages below name only a stream
    // number and rely on the labels given here.
    for (const auto& [stream, label] : {std::pair<std::uint16_t, const char*>{1, "veska.room.voice.v1"},
                                        std::pair<std::uint16_t, const char*>{2, "veska.room.screen.v1"}}) {
      rtc::DataChannelEvent opened;
      opened.type = rtc::DataChannelEvent::Type::Opened;
      opened.stream = stream;
      opened.label = label;
      room::RoomTransportTestAccess::event(*created, opened);
    }
    return std::move(*created);
  }();
  while (bytes.size() >= 2) {
    rtc::DataChannelEvent message;
    message.type = rtc::DataChannelEvent::Type::Message;
    // Bit 0 of the first byte picks the stream, and bit 1 marks the message as text. A byte of 3
    // is therefore text on stream 2, and 0 is binary on stream 1.
    message.stream = static_cast<std::uint16_t>(1 + (bytes[0] & 1));
    message.binary = (bytes[0] & 2) == 0;
    // Limited to the bytes after the two-byte header, so a last message that is too short arrives
    // cut off and is not skipped.
    const std::size_t length = std::min<std::size_t>(bytes[1], bytes.size() - 2);
    message.data.assign(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    bytes = bytes.subspan(2 + length);
    const bool was_receiving = transport.screen.receiving;
    const std::uint16_t sharer = transport.screen.sharer;
    const std::uint64_t generation = transport.screen.generation;
    room::RoomTransportTestAccess::event(transport, message);
    require(transport.speaker_map.size() <= room::k_max_control_entries &&
                transport.participant_states.size() <= room::k_max_control_entries,
            "a control queue past its bound");
    for (const auto& state : transport.participant_states) {
      for (const auto level : state.levels) require(level <= 3, "a participant level above 3");
    }
    if (transport.link_report) require((*transport.link_report)[0] <= 3 && (*transport.link_report)[1] <= 3, "a report above 3");
    // A new sharer counts only while the screen is being received after the message. If reception
    // and sharer change together, the generation still moves by one.
    const bool changed = transport.screen.receiving != was_receiving ||
                         (transport.screen.receiving && transport.screen.sharer != sharer);
    require(transport.screen.generation == generation + (changed ? 1 : 0), "the generation moved without a change");
  }
  // Emptied so that the next input starts with free queues. The screen state and the open channels
  // stay as they are.
  transport.speaker_map.clear();
  transport.participant_states.clear();
}

std::vector<std::vector<std::uint8_t>> room_channel_seeds() {
  // In the first seed, {0, 4} sends the next four bytes as binary on stream 1, and {0, 7} the
  // seven after them. The last seed is the one that sends text, first on stream 1 and then on
  // stream 2.
  return {{0, 4, 3, 0, 0x2A, 0x01, 0, 7, 5, 7, 0, 9, 1, 2, 3}, {0, 3, 6, 0, 200, 0, 1, 7},
          {1, 2, 1, 5, 1, 2, 1, 5, 1, 2, 2, 6, 1, 1, 0}, {2, 4, 3, 0, 1, 0, 3, 2, 1, 9}};
}

// The room answer's screening and parsing, on one session whose offer is
// out: the first answer that passes the screening takes the offer, later
// ones meet the refusal of an answer not waited for.
void fuzz_room_answer(std::span<const std::uint8_t> bytes) {
  static room::RoomSession session = [] {
    auto created = room::RoomSession::create(*rtc::Address::parse("127.0.0.1", 0), 3);
    require(created.has_value(), "no room session");
    // The offer has to be out before the first input, or no answer could be applied at all. It is
    // made only once, for all inputs.
    require(created->create_offer().has_value(), "no room offer");
    return std::move(*created);
  }();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto applied = session.apply_answer(text);
  // Accepting and refusing are both fine; a refusal just has to say why.
  if (!applied) require(!applied.error().empty(), "a refusal without its text");
}

std::vector<std::vector<std::uint8_t>> room_answer_seeds() {
  const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  const std::string media = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n";
  const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  // A media-level line belongs to the m= line before it. The second seed therefore puts its
  // candidate right after the first audio section, and its sctp-port line after the data section.
  return {bytes(head + media + media + media + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"),
          bytes(head + media + "a=candidate:1 1 udp 1 host.local 9 typ host\r\n" + media + media +
                "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n")};
}

// The TURN client against a server that says anything. Each input starts
// from a client whose Allocate the in-memory server challenged, so the
// client holds the realm's key and an authenticated request is pending.
struct TurnFuzzPair {
  // The server, the client's configuration and the key in fuzz_turn_response all have to use the
  // same user, password and realm. If one differs, the re-signed answers no longer match the
  // client's key.
  static constexpr const char* k_user = "fuzz-user";
  static constexpr const char* k_password = "fuzz-password";
  explicit TurnFuzzPair(rtc::turn::Transport transport)
      : server(k_user, k_password, "veska.test", *rtc::Address::parse("192.0.2.10", 50000)),
        client(make_config(transport), 0) {}
  static rtc::turn::ClientConfig make_config(rtc::turn::Transport transport) {
    rtc::turn::ClientConfig config;
    config.transport = transport;
    config.local = *rtc::Address::parse("192.0.2.1", 5000);
    config.server = *rtc::Address::parse("192.0.2.10", 3478);
    config.credentials = {Secret(k_user), Secret(k_password)};
    return config;
  }
  // Carries the client's requests to the server and the answers back.
  void exchange(rtc::turn::Time now) {
    // One transmit per round, with all its answers handed back before the next. It ends early when
    // the client has nothing to send, and the bound stops an exchange that never settles.
    for (int round = 0; round < 16; ++round) {
      auto out = client.next_transmit();
      if (!out) return;
      for (const auto& answer : server.handle(*out)) client.receive(answer, now);
    }
  }
  // Only the challenge: the authenticated Allocate stays pending.
  void challenge() {
    if (auto first = client.next_transmit()) {
      for (const auto& answer : server.handle(*first)) client.receive(answer, 0);
    }
    // This request is the client's reaction to the challenge. It is kept and not sent to the
    // server, so the fuzzer's datagrams can take the place of the server's answer. If the client
    // sends nothing, pending stays empty.
    if (auto second = client.next_transmit()) pending = std::move(*second);
  }
  // Empties the client's three output queues and checks their size on the way. Because of the
  // pre-increment, 256 events pass and the 257th fails. Called after each step, the bounds apply
  // to what a single step caused.
  void check_outputs() {
    int events = 0;
    while (client.next_event()) require(++events <= 256, "unbounded TURN events");
    int transmits = 0;
    while (client.next_transmit()) require(++transmits <= 1024, "unbounded TURN transmits");
    const auto data = client.take_peer_data();
    require(data.size() <= 4096, "unbounded TURN peer data");
    for (const auto& one : data) require(one.payload.size() <= 0xFFFF, "TURN peer data past its frame");
  }
  testing::FakeTurnServer server;
  rtc::turn::Client client;
  std::vector<std::uint8_t> pending;
};

const rtc::Address k_turn_peer = *rtc::Address::parse("198.51.100.7", 40000);

// The stream transport: the input, cut into pieces whose sizes it gives
// itself, reaches an allocated client with a bound channel.
void fuzz_turn_stream(std::span<const std::uint8_t> bytes) {
  TurnFuzzPair pair(rtc::turn::Transport::Tcp);
  // The first exchange completes the allocation, which the permission and the channel need. The
  // second carries the requests that create_permission and send_to queued. The outputs of this
  // setup are then drained, so the loop below counts only what the input causes.
  pair.exchange(0);
  pair.client.create_permission(k_turn_peer, 0);
  (void)pair.client.send_to(k_turn_peer, text_bytes("x"), 0);
  pair.exchange(0);
  pair.check_outputs();
  rtc::turn::Time now = 0;
  while (!bytes.empty()) {
    // The first byte gives the piece size: 0 means 1 byte, 2 means 129 and 255 means 16321, cut to
    // what is left. Messages can be split at any point, so the client has to put them together
    // across calls.
    const std::size_t piece = std::min<std::size_t>(1 + bytes[0] * 64, bytes.size() - 1);
    pair.client.receive(bytes.subspan(1, piece), now);
    bytes = bytes.subspan(1 + piece);
    // Time moves on with each piece, so poll can also find timers due between two parts of a
    // message.
    now += 10'000'000;
    (void)pair.client.poll(now);
    pair.check_outputs();
  }
}

std::vector<std::vector<std::uint8_t>> turn_stream_seeds() {
  const auto payload = text_bytes("voice packet");
  std::vector<std::uint8_t> seed = {0};
  // Peer data can reach a TURN client as channel data or as a data indication. The seed holds the
  // same payload in both forms.
  const auto channel = testing::FakeTurnServer::channel_data(rtc::turn::k_first_channel, payload, true);
  seed.insert(seed.end(), channel.begin(), channel.end());
  testing::FakeTurnServer server("a", "b", "c", {});
  const auto indication = server.data_indication(k_turn_peer, payload);
  seed.push_back(0);
  seed.insert(seed.end(), indication.begin(), indication.end());
  return {seed};
}

// The response handler: datagrams of (2-byte length, bytes) answer the
// client's pending request. An even first byte sends them as they are with
// the pending transaction's id; an odd one re-signs their attributes with the
// realm's key, so that the success paths are reached too.
void fuzz_turn_response(std::span<const std::uint8_t> bytes) {
  // A new client for each input, so the state depends only on the datagrams of this input.
  TurnFuzzPair pair(rtc::turn::Transport::Udp);
  pair.challenge();
  const Secret key = rtc::turn::long_term_key(Secret(TurnFuzzPair::k_user), "veska.test",
                                              Secret(TurnFuzzPair::k_password));
  rtc::turn::Time now = 0;
  while (bytes.size() >= 3) {
    const bool sign = (bytes[0] & 1) != 0;
    // High byte first: 0x01 and 0x04 ask for 260 bytes. The value is cut to what is left after the
    // three-byte header.
    const std::size_t length = std::min<std::size_t>((std::size_t{bytes[1]} << 8) | bytes[2], bytes.size() - 3);
    std::vector<std::uint8_t> datagram(bytes.begin() + 3, bytes.begin() + 3 + static_cast<std::ptrdiff_t>(length));
    bytes = bytes.subspan(3 + length);
    if (pair.pending.size() >= 20 && datagram.size() >= 20) {
      // A STUN header has 20 bytes, with the 12-byte transaction id at offset 8. Without the
      // copied id the answer would not belong to the pending request, and a mutated input could
      // hardly hit it by chance. Both buffers must be long enough for the copy.
      std::copy_n(pair.pending.begin() + 8, 12, datagram.begin() + 8);
    }
    if (sign) {
      // Bytes that do not parse cannot be rebuilt, so they are sent as they are, even with the
      // sign bit set.
      if (auto message = rtc::stun::parse(datagram)) {
        rtc::stun::Builder builder(message->message_class, message->method, message->transaction);
        for (const auto& attribute : message->attributes) {
          // The old integrity value no longer fits the changed message, so it is left out and a
          // new one is computed over the rest.
          if (attribute.type != rtc::stun::attr::k_message_integrity) builder.add(attribute.type, attribute.value);
        }
        builder.add_integrity(text_bytes(key.expose()));
        // The parsed attributes are views into datagram, so it may be replaced only after the
        // builder has taken them all.
        datagram = std::move(builder).take();
      }
    }
    pair.client.receive(datagram, now);
    now += 100'000'000;
    (void)pair.client.poll(now);
    // Once an answer has led to an allocation, this makes the client send more requests, so later
    // datagrams in the same input can reach their handlers as well.
    if (pair.client.allocated()) {
      pair.client.create_permission(k_turn_peer, now);
      (void)pair.client.send_to(k_turn_peer, text_bytes("x"), now);
    }
    int transmits = 0;
    // check_outputs is not used here, because it would throw the requests away. The last transmit
    // becomes the pending one, so the next datagram answers the newest request.
    while (auto out = pair.client.next_transmit()) {
      require(++transmits <= 1024, "unbounded TURN transmits");
      pair.pending = std::move(*out);
    }
    int events = 0;
    while (pair.client.next_event()) require(++events <= 256, "unbounded TURN events");
    for (const auto& one : pair.client.take_peer_data()) require(one.payload.size() <= 0xFFFF, "TURN peer data past its frame");
  }
}

std::vector<std::vector<std::uint8_t>> turn_response_seeds() {
  // Writes the header that fuzz_turn_response reads: the flag byte, then the length with its high
  // byte first.
  const auto framed = [](std::vector<std::uint8_t> datagram, std::uint8_t flags) {
    std::vector<std::uint8_t> out = {flags, static_cast<std::uint8_t>(datagram.size() >> 8),
                                     static_cast<std::uint8_t>(datagram.size())};
    out.insert(out.end(), datagram.begin(), datagram.end());
    return out;
  };
  // The transaction ids are left at their default, since the fuzz function overwrites them with
  // the pending request's id.
  rtc::stun::Builder success(rtc::stun::Class::Success, rtc::turn::method::k_allocate, rtc::stun::TransactionId{});
  success.add_xor_address(rtc::turn::attr::k_xor_relayed_address, *rtc::Address::parse("192.0.2.10", 50000));
  success.add_u32(rtc::turn::attr::k_lifetime, 600);
  rtc::stun::Builder stale(rtc::stun::Class::Error, rtc::turn::method::k_allocate, rtc::stun::TransactionId{});
  stale.add_error_code(438, "Stale Nonce").add_text(rtc::stun::attr::k_nonce, "n2");
  rtc::stun::Builder refresh(rtc::stun::Class::Success, rtc::turn::method::k_refresh, rtc::stun::TransactionId{});
  // In TURN a refresh with lifetime 0 ends the allocation. Placed behind the successful Allocate
  // in one seed, it takes the client through both the start and the end of an allocation.
  refresh.add_u32(rtc::turn::attr::k_lifetime, 0);
  auto seed = framed(std::move(success).take(), 1);
  const auto tail = framed(std::move(refresh).take(), 1);
  seed.insert(seed.end(), tail.begin(), tail.end());
  // Flag 1 has the first seed's datagrams re-signed. The stale nonce error has flag 0 and goes out
  // without an integrity value.
  return {seed, framed(std::move(stale).take(), 0)};
}

// The names are what the command line takes, and main also mixes them into the generator's start
// state. Renaming a target therefore changes its sequence of inputs.
const Target k_targets[] = {
    {"stun", fuzz_stun, stun_seeds},       {"rtp", fuzz_rtp, rtp_seeds},
    {"rtcp", fuzz_rtcp, rtcp_seeds},       {"sdp", fuzz_sdp, sdp_seeds},
    {"dtls-records", fuzz_dtls_records, dtls_seeds}, {"demux", fuzz_demux, demux_seeds},
    {"dcep", fuzz_dcep, dcep_seeds},       {"h264-depacketizer", fuzz_h264_depacketizer, h264_seeds},
    {"h264-access-unit", fuzz_h264_access_unit, access_unit_seeds},
    {"rtcp-feedback", fuzz_feedback, feedback_seeds},
    {"screen-channel", fuzz_screen_channel, screen_channel_seeds},
    {"room-channels", fuzz_room_channels, room_channel_seeds},
    {"room-answer", fuzz_room_answer, room_answer_seeds},
    {"turn-stream", fuzz_turn_stream, turn_stream_seeds},
    {"turn-response", fuzz_turn_response, turn_response_seeds},
};

}  // namespace

// A view of an array that lives as long as the program, so the pointer find_target returns stays
// valid.
std::span<const Target> targets() { return k_targets; }

}  // namespace veska::media::fuzz
