#include "veska/media/rtc/stack.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>
#include <type_traits>

#include "rtc/bounded_queue.hpp"
#include "rtc/dtls/dtls_endpoint.hpp"
#include "rtc/ice/ice_agent.hpp"
#include "rtc/rtp/audio_level.hpp"
#include "rtc/rtp/h264_payload.hpp"
#include "rtc/rtp/retransmission.hpp"
#include "rtc/rtp/rtp_packet.hpp"
#include "rtc/sctp/association.hpp"
#include "rtc/sdp/session_description.hpp"
#include "rtc/srtp/srtp_context.hpp"
#include "rtc/wire.hpp"
#include "veska/media/rtc/stun.hpp"

namespace veska::media::rtc {
namespace {

// Room for the packets of the largest video frame at once.
constexpr std::size_t k_max_transmits = 4096;
constexpr std::size_t k_max_receive_streams = 16;
constexpr std::size_t k_recent_sequences = 64;
constexpr std::size_t k_max_rtp_bytes = 2048;
constexpr std::size_t k_max_media_frame = 1400;
// The id our offers give the audio level extension.
constexpr std::uint8_t k_audio_level_id = 1;
static_assert(12 + rtp::k_audio_level_extension_bytes + k_max_media_frame + srtp::k_max_trailer <= k_max_rtp_bytes);
// A video packet's payload; its retransmission adds the 2-byte original
// sequence number.
constexpr std::size_t k_max_video_payload = 1200;
static_assert(12 + 2 + k_max_video_payload + srtp::k_max_trailer <= k_max_rtp_bytes);
static_assert(rtp::k_max_h264_frame / (k_max_video_payload - 2) + 16 < k_max_transmits);
// A receiver asks for a key frame of a stream it lost at most this often.
constexpr std::chrono::milliseconds k_keyframe_request_interval{250};
// Each sent video packet goes out again at most this many times, and not
// twice within the gap: a peer repeating its NACKs gets no more.
constexpr int k_max_resends = 3;
constexpr std::chrono::milliseconds k_resend_gap{20};
// NTP seconds at this stack's time zero: any fixed base serves, the peer
// only echoes the middle bits back for the round-trip time.
constexpr std::uint64_t k_ntp_base_seconds = 0xE0000000ULL;

template <typename T>
T random_value() {
  T value{};
  RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
  return value;
}

std::string random_token(std::size_t length) {
  static constexpr char k_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes(length);
  RAND_bytes(bytes.data(), static_cast<int>(length));
  std::string token;
  for (const auto b : bytes) token += k_chars[b & 63];
  return token;
}

Direction reverse(sdp::Direction remote) {
  switch (remote) {
    case sdp::Direction::SendRecv: return Direction::SendRecv;
    case sdp::Direction::SendOnly: return Direction::RecvOnly;
    case sdp::Direction::RecvOnly: return Direction::SendOnly;
    case sdp::Direction::Inactive: return Direction::Inactive;
  }
  return Direction::Inactive;
}

// What we may do on a line whose local direction is `ours`, given what the
// peer asked for in its own description.
Direction intersect(Direction ours, sdp::Direction remote) {
  const Direction allowed = reverse(remote);
  const bool send = (ours == Direction::SendRecv || ours == Direction::SendOnly) &&
                    (allowed == Direction::SendRecv || allowed == Direction::SendOnly);
  const bool receive = (ours == Direction::SendRecv || ours == Direction::RecvOnly) &&
                       (allowed == Direction::SendRecv || allowed == Direction::RecvOnly);
  if (send && receive) return Direction::SendRecv;
  if (send) return Direction::SendOnly;
  if (receive) return Direction::RecvOnly;
  return Direction::Inactive;
}

bool can_send(Direction d) { return d == Direction::SendRecv || d == Direction::SendOnly; }
bool can_receive(Direction d) { return d == Direction::SendRecv || d == Direction::RecvOnly; }

// A media time rate and a clock rate, and the clock's ticks per media tick
// when they are whole (else 0).
struct TimeScale {
  std::uint32_t rate = 0;
  std::uint32_t clock = 0;
  std::uint32_t factor = 0;
};

// Every received datagram is checked against the selected peer: the bytes as
// two words rather than a library compare (what the defaulted == calls).
inline bool same_address(const Address& a, const Address& b) noexcept {
  std::uint64_t first[2];
  std::uint64_t second[2];
  std::memcpy(first, a.ip.data(), sizeof first);
  std::memcpy(second, b.ip.data(), sizeof second);
  return ((first[0] ^ second[0]) | (first[1] ^ second[1])) == 0 && a.port == b.port && a.v6 == b.v6;
}

// Packet buffers of one size, kept for reuse: every RTP packet sent, and every
// one received until its payload has been handed out, lives in one, so a
// steady stream allocates nothing per packet. Only so many are kept spare; the
// rest go back to the heap.
class BufferPool {
 public:
  static constexpr std::size_t k_size = k_max_rtp_bytes;
  static constexpr std::size_t k_kept = 64;

  std::vector<std::uint8_t> take() {
    // A steady stream gives one buffer back for each it takes: the slot
    // serves it without touching the list.
    if (!m_next.empty()) return std::move(m_next);
    if (m_spare.empty()) return std::vector<std::uint8_t>(k_size);
    std::vector<std::uint8_t> buffer = std::move(m_spare.back());
    m_spare.pop_back();
    return buffer;
  }
  /// Anything not of the pool's size (a STUN or DTLS datagram) is freed.
  void give(std::vector<std::uint8_t>&& buffer) {
    if (buffer.size() == k_size && m_next.empty()) {
      m_next.swap(buffer);
      return;
    }
    keep_or_free(std::move(buffer));
  }

 private:
  [[gnu::noinline]] void keep_or_free(std::vector<std::uint8_t>&& buffer) {
    if (buffer.size() == k_size && m_spare.size() < k_kept) m_spare.push_back(std::move(buffer));
    buffer = {};
  }

  // Empty or one buffer of the pool's size, handed out first.
  std::vector<std::uint8_t> m_next;
  std::vector<std::vector<std::uint8_t>> m_spare;
};

// A datagram waiting in the stack: its first `size` bytes of `storage`.
struct QueuedTransmit {
  Address source;
  Address destination;
  std::vector<std::uint8_t> storage;
  std::size_t size = 0;
};

// An event waiting in the stack; media data keeps its packet in `storage` and
// gets its payload's view when handed out.
struct QueuedEvent {
  explicit QueuedEvent(Event e) : event(std::move(e)) {}
  QueuedEvent(std::in_place_type_t<MediaData> media, std::vector<std::uint8_t>&& packet, std::size_t at,
              std::size_t length)
      : event(media), storage(std::move(packet)), offset(at), size(length) {}

  Event event;
  std::vector<std::uint8_t> storage;
  std::size_t offset = 0;
  std::size_t size = 0;
};

}  // namespace

DatagramClass classify_datagram(std::span<const std::uint8_t> datagram) noexcept {
  if (datagram.empty()) return DatagramClass::Empty;
  const std::uint8_t first = datagram[0];
  if (first <= 3) return DatagramClass::Stun;
  if (first >= 20 && first <= 63) return DatagramClass::Dtls;
  if (first >= 128 && first <= 191) {
    return rtp::is_rtcp(datagram) ? DatagramClass::Rtcp : DatagramClass::Rtp;
  }
  return DatagramClass::Unknown;
}

namespace {

// A fmtp "key=value;..." parameter's value; empty when absent.
std::string_view fmtp_value(std::string_view fmtp, std::string_view key) {
  while (!fmtp.empty()) {
    const auto end = fmtp.find(';');
    auto item = fmtp.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=') {
      return item.substr(key.size() + 1);
    }
    if (end == std::string_view::npos) break;
    fmtp = fmtp.substr(end + 1);
  }
  return {};
}

// We packetize H.264 with FU-A and STAP-A only, which a peer takes only in
// packetization mode 1; a retransmission format is bound afterwards.
bool fmtp_compatible(const CodecSpec& codec, std::string_view remote_fmtp) {
  if (wire::ascii_iequal(codec.name, "H264")) return fmtp_value(remote_fmtp, "packetization-mode") == "1";
  return true;
}

std::vector<std::string> common_feedback(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  std::vector<std::string> common;
  for (const auto& f : ours) {
    if (std::find(theirs.begin(), theirs.end(), f) != theirs.end()) common.push_back(f);
  }
  return common;
}

// Keeps a retransmission format only when the peer binds it ("apt") to a
// payload type accepted here, and names that one in our answer.
void keep_bound_retransmissions(std::vector<PayloadParams>& payloads, const std::vector<sdp::Format>& remote) {
  std::erase_if(payloads, [&](PayloadParams& p) {
    if (!wire::ascii_iequal(p.codec, "rtx")) return false;
    for (const auto& format : remote) {
      if (format.payload_type != p.payload_type) continue;
      std::uint8_t apt = 0;
      const auto value = fmtp_value(format.fmtp, "apt");
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), apt);
      if (error != std::errc() || end != value.data() + value.size() || value.empty()) return true;
      for (const auto& other : payloads) {
        if (other.payload_type == apt && !wire::ascii_iequal(other.codec, "rtx")) {
          p.fmtp = "apt=" + std::to_string(apt);
          return false;
        }
      }
      return true;
    }
    return true;
  });
}

}  // namespace

std::vector<CodecSpec> default_codecs() {
  return {CodecSpec{MediaKind::Audio, "opus", 111, 48000, 2, "minptime=10;useinbandfec=1", {}},
          CodecSpec{MediaKind::Video, "H264", 102, 90000, 1, "profile-level-id=42e02a;packetization-mode=1",
                    {"nack", "nack pli"}},
          CodecSpec{MediaKind::Video, "rtx", 103, 90000, 1, "apt=102", {}}};
}

class Stack::Impl {
 public:
  struct Line {
    MediaId mid;
    MediaKind kind = MediaKind::Audio;
    Direction direction = Direction::SendRecv;
    std::vector<PayloadParams> payloads;
    // The data channel section: no RTP, never among the media lines.
    bool data = false;
    std::uint32_t ssrc = 0;
    std::uint16_t sequence = 0;
    std::uint64_t packets_sent = 0;
    std::uint64_t bytes_sent = 0;
    std::uint32_t last_rtp_timestamp = 0;
    TimeScale time_scale;
    // Video: the stream carrying our retransmissions, and what we sent
    // lately for them (made at the first frame when the config keeps any).
    std::uint32_t rtx_ssrc = 0;
    // The sources the peer's description gave this media, so that two media
    // of one codec (voice and a screen's sound) keep their streams apart.
    std::vector<std::uint32_t> remote_ssrcs;
    std::uint16_t rtx_sequence = 0;
    std::shared_ptr<rtp::SendHistory> history;
    std::optional<rtp::ReportBlock> peer_report;
    std::optional<std::chrono::nanoseconds> rtt;
    // Video we send: the peer's retransmission and key-frame requests for it.
    std::uint64_t nacks_received = 0;
    std::uint64_t picture_losses_received = 0;
    // The audio level extension's id, once both sides take it.
    std::optional<std::uint8_t> audio_level_id;
  };
  struct Held {
    std::uint8_t payload_type = 0;
    std::string_view codec;
    std::uint64_t timestamp = 0;
    Instant arrival;
    bool marker = false;
    // The whole unprotected packet; the payload is `size` bytes at `offset`.
    std::vector<std::uint8_t> packet;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::optional<AudioLevel> level;
  };
  enum class RouteKind : std::uint8_t { Frame, H264, Rtx };
  // Where packets of one payload type go: the receiving line that negotiated
  // it and its parameters (which stay where they are once negotiated).
  struct Route {
    std::size_t line = 0;
    const PayloadParams* params = nullptr;
    std::uint8_t payload_type = 0;
    std::uint32_t clock_rate = 0;
    // Frame: each packet's payload is a frame; H264: packets rebuild access
    // units; Rtx: retransmissions of another payload type.
    RouteKind kind = RouteKind::Frame;
  };
  // A received H.264 stream's own state: its access units being rebuilt,
  // the packets missing for NACKs, and whether a key frame is owed to it.
  struct VideoReceive {
    rtp::H264Depacketizer depacketizer;
    // Only where the peer takes NACKs.
    std::optional<rtp::NackTracker> nacks;
    bool takes_pli = false;
    // The depacketizer's count of dropped frames as last seen.
    std::uint64_t dropped_frames = 0;
    bool keyframe_wanted = false;
    // A frame given up has asked already for the loss the next frame
    // reports.
    bool loss_asked = false;
    std::optional<Instant> last_keyframe_request;
    std::uint64_t picture_losses_sent = 0;
  };
  // What every packet reads and writes comes first, the history of delivered
  // sequence numbers (read only for packets from the past) last.
  struct ReceiveStream {
    std::size_t line = 0;
    std::uint32_t ssrc = 0;
    std::string_view mid;  // the line's, which stays where it is
    std::optional<std::uint64_t> next;
    std::size_t recent_count = 0;
    std::uint64_t packets = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t late = 0;
    std::map<std::uint64_t, Held> held;
    std::unique_ptr<VideoReceive> video;
    rtp::ReceiveStatistics statistics;
    // The last sequence numbers delivered, to tell duplicates from late packets.
    std::array<std::uint64_t, k_recent_sequences> recent{};
  };

  Impl(Config config, Instant start, std::shared_ptr<dtls::Certificate> certificate)
      : m_config(std::move(config)),
        m_start(start),
        m_now(start),
        m_certificate(std::move(certificate)),
        m_agent(ice::Credentials{random_token(8), random_token(24)}, random_value<std::uint64_t>(), start),
        m_session_id(random_value<std::uint32_t>()),
        m_cname(random_token(16)) {}

  // What every RTP packet sent or received reads, together: the rest of the
  // session is seldom touched while media flows.
  ConnectionState m_state = ConnectionState::New;
  // Set once poll found nothing from ICE or DTLS; anything that may give them
  // something to send clears it. Media in and out leaves them alone.
  bool m_transport_quiet = false;
  // The chosen pair, as ICE had it after the last input that could change it.
  std::optional<std::pair<Address, Address>> m_selected;
  // The stream of the last packet received: a call has one per media line,
  // so the map is seldom searched. The same for the payload type.
  std::uint32_t m_last_ssrc = 0;
  ReceiveStream* m_last_stream = nullptr;
  Route m_last_route;
  // The line and format of the last frame sent (indices: none past the end).
  // Lines are made only while negotiating, before anything can be sent.
  std::size_t m_send_line = SIZE_MAX;
  std::size_t m_send_format = 0;
  std::unique_ptr<srtp::Context> m_srtp_out;
  std::unique_ptr<srtp::Context> m_srtp_in;
  BufferPool m_pool;
  // Where the next received RTP packet is unprotected: a refused, replayed,
  // late or duplicate packet leaves it for the next.
  std::vector<std::uint8_t> m_receive_buffer;
  // The bytes of the output `poll` handed out last; the caller reads them
  // until its next poll.
  std::vector<std::uint8_t> m_handed_out;
  BoundedQueue<QueuedTransmit> m_transmits{k_max_transmits};
  BoundedQueue<QueuedEvent> m_events{k_max_events};
  // A received frame with no event queued ahead of it waits here rather than
  // in the queue, and poll hands it out as it is: in a steady stream every
  // packet's frame goes out this way. Anything queued after it puts it into
  // the queue first, so the order stays.
  bool m_has_ready = false;
  MediaData m_ready;
  std::vector<std::uint8_t> m_ready_packet;
  std::size_t m_ready_offset = 0;
  std::size_t m_ready_size = 0;

  Config m_config;
  Instant m_start;
  Instant m_now;
  std::shared_ptr<dtls::Certificate> m_certificate;
  ice::Agent m_agent;
  std::uint64_t m_session_id;
  std::string m_cname;
  std::vector<Line> m_pending;
  std::vector<Line> m_lines;
  std::optional<DataChannelInfo> m_data;
  bool m_offered = false;
  bool m_negotiated = false;
  std::string m_remote_fingerprint;
  std::unique_ptr<dtls::Endpoint> m_dtls;
  // The data channels' association, started once DTLS is up.
  std::unique_ptr<sctp::Association> m_sctp;
  std::optional<Address> m_dtls_peer;
  std::map<std::uint32_t, ReceiveStream> m_streams;
  Instant m_next_report{};
  Instant m_next_stats{};
  std::uint64_t m_refused = 0;
  std::size_t m_next_mid = 0;
  // The audio level of the packet being received, where its line takes one.
  std::optional<AudioLevel> m_packet_level;

  [[nodiscard]] bool closed() const { return m_state == ConnectionState::Failed || m_state == ConnectionState::Closed; }

  // The line and format a frame for `mid` goes out on, once media can flow.
  std::expected<std::pair<Line*, const PayloadParams*>, std::string> sending_line(const MediaId& mid,
                                                                                  std::uint8_t payload_type);
  // A call sends frame after frame on one line and format: the last ones
  // found serve again while media can flow and the id and payload type are
  // theirs. Nulls: ask `sending_line`.
  std::pair<Line*, const PayloadParams*> last_sending_line(const MediaId& mid, std::uint8_t payload_type) {
    if (m_state != ConnectionState::Connected || !m_srtp_out || !m_selected || m_send_line >= m_lines.size()) {
      return {};
    }
    Line& last = m_lines[m_send_line];
    if (m_send_format >= last.payloads.size() || last.payloads[m_send_format].payload_type != payload_type ||
        last.mid != mid) {
      return {};
    }
    return {&last, &last.payloads[m_send_format]};
  }
  // One RTP packet protected and queued; false when SRTP refuses it.
  bool send_packet(Line& line, const rtp::Header& header, std::span<const std::uint8_t> payload,
                   std::optional<AudioLevel> level = std::nullopt);

  void emit(Event event) {
    queue_ready();
    m_events.emplace(std::move(event));
  }

  void queue_ready() {
    if (!m_has_ready) return;
    m_has_ready = false;
    auto& queued = m_events.emplace(std::in_place_type<MediaData>, std::move(m_ready_packet), m_ready_offset,
                                    m_ready_size);
    std::get<MediaData>(queued.event) = m_ready;
  }

  void set_state(ConnectionState state, std::string reason = {}) {
    if (m_state == state || closed()) return;
    m_state = state;
    emit(ConnectionChanged{state, std::move(reason)});
  }

  void fail(std::string reason) { set_state(ConnectionState::Failed, std::move(reason)); }

  void queue_transmit(const Address& source, const Address& destination, std::vector<std::uint8_t> storage,
                      std::size_t size) {
    m_transmits.emplace(source, destination, std::move(storage), size);
  }

  // The output of a waiting datagram or event; what it refers to is kept in
  // `m_handed_out` until the next poll.
  // Taken from the queue's front in place, then dropped: one move from the
  // queue into the result.
  std::expected<Output, std::string> hand_out_transmit() {
    QueuedTransmit& transmit = m_transmits.front();
    m_handed_out = std::move(transmit.storage);
    // Made in the result's place: a temporary Transmit copied over costs a
    // stalled load on every packet.
    std::expected<Output, std::string> output(std::in_place, std::in_place_type<Transmit>, transmit.source,
                                              transmit.destination,
                                              std::span<const std::uint8_t>(m_handed_out).first(transmit.size));
    m_transmits.drop_front();
    return output;
  }
  std::expected<Output, std::string> hand_out_ready() {
    m_has_ready = false;
    // Poll has just let go of the last output's buffer: the slot keeps none.
    m_handed_out.swap(m_ready_packet);
    m_ready.payload = std::span<const std::uint8_t>(m_handed_out).subspan(m_ready_offset, m_ready_size);
    return std::expected<Output, std::string>(std::in_place, std::in_place_type<Event>, std::in_place_type<MediaData>,
                                              m_ready);
  }
  std::expected<Output, std::string> hand_out_event() {
    QueuedEvent& queued = m_events.front();
    if (auto* data = std::get_if<MediaData>(&queued.event)) {
      m_handed_out = std::move(queued.storage);
      data->payload = std::span<const std::uint8_t>(m_handed_out).subspan(queued.offset, queued.size);
    }
    std::expected<Output, std::string> output(std::in_place, std::move(queued.event));
    m_events.drop_front();
    return output;
  }

  [[nodiscard]] double seconds(Instant at) const {
    return std::chrono::duration<double>(at - m_start).count();
  }

  [[nodiscard]] std::uint64_t ntp(Instant at) const {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at - m_start).count();
    const auto whole = static_cast<std::uint64_t>(since / 1'000'000'000);
    const auto fraction = static_cast<std::uint64_t>(since % 1'000'000'000);
    return ((k_ntp_base_seconds + whole) << 32) | ((fraction << 32) / 1'000'000'000);
  }

  sdp::Media describe(const Line& line, std::optional<sdp::Setup> setup, bool rejected) const {
    sdp::Media media;
    media.kind = line.kind == MediaKind::Audio ? "audio" : "video";
    media.port = rejected ? 0 : 9;
    if (line.data) {
      media.kind = "application";
      media.protocol = sdp::k_data_channel_protocol;
      media.sctp_port = k_sctp_port;
      media.max_message_size = k_max_message_size;
    }
    if (!line.data) media.protocol = "UDP/TLS/RTP/SAVPF";
    media.mid = line.mid.value;
    media.direction = static_cast<sdp::Direction>(line.direction);
    media.ufrag = m_agent.local_credentials().ufrag;
    media.pwd = m_agent.local_credentials().pwd;
    media.fingerprint = m_certificate->fingerprint();
    media.setup = setup;
    media.rtcp_mux = true;
    if (!line.data && line.kind == MediaKind::Audio) media.audio_level_id = line.audio_level_id;
    for (const auto& p : line.payloads) {
      media.payload_types.push_back(p.payload_type);
      media.formats.push_back({p.payload_type, p.codec, p.clock_rate, p.channels, p.fmtp, p.feedback});
    }
    if (media.payload_types.empty() && !line.data) media.payload_types.push_back(0);
    if (can_send(line.direction) && !line.data) {
      media.ssrcs.push_back(line.ssrc);
      if (line.kind == MediaKind::Video && has_retransmissions(line)) {
        media.ssrcs.push_back(line.rtx_ssrc);
        media.fid_group = {line.ssrc, line.rtx_ssrc};
      }
    }
    media.candidates = m_agent.local_candidates();
    return media;
  }

  static bool has_retransmissions(const Line& line) {
    return std::any_of(line.payloads.begin(), line.payloads.end(),
                       [](const PayloadParams& p) { return wire::ascii_iequal(p.codec, "rtx"); });
  }

  // The retransmission format bound ("apt") to `payload_type` on a line.
  static std::optional<std::uint8_t> retransmission_for(const Line& line, std::uint8_t payload_type) {
    const std::string apt = std::to_string(payload_type);
    for (const auto& p : line.payloads) {
      if (wire::ascii_iequal(p.codec, "rtx") && fmtp_value(p.fmtp, "apt") == apt) return p.payload_type;
    }
    return std::nullopt;
  }

  std::string write_description(const std::vector<sdp::Media>& media) const {
    sdp::Description description;
    description.session_id = m_session_id;
    description.media = media;
    return sdp::write(description, m_cname);
  }

  std::expected<void, std::string> take_transport(const sdp::Media& first) {
    if (first.ufrag.empty() || first.pwd.empty()) return std::unexpected("Session description has no ICE credentials");
    if (first.fingerprint.empty()) return std::unexpected("Session description has no sha-256 fingerprint");
    m_remote_fingerprint = first.fingerprint;
    m_agent.set_remote_credentials({first.ufrag, first.pwd});
    for (const auto& candidate : first.candidates) m_agent.add_remote(candidate);
    return {};
  }

  std::expected<void, std::string> start_transport(dtls::Role role) {
    auto endpoint = dtls::Endpoint::create(m_certificate, role, m_remote_fingerprint);
    if (!endpoint) return std::unexpected(endpoint.error());
    m_dtls = std::move(*endpoint);
    m_negotiated = true;
    m_transport_quiet = false;
    m_agent.start(m_now);
    set_state(ConnectionState::Checking);
    return {};
  }

  std::vector<PayloadParams> local_payloads(MediaKind kind) const {
    std::vector<PayloadParams> payloads;
    for (const auto& codec : m_config.codecs) {
      if (codec.kind == kind) {
        payloads.push_back(
            {codec.payload_type, codec.name, codec.clock_rate, codec.channels, codec.fmtp, codec.feedback});
      }
    }
    return payloads;
  }

  void after_input() {
    m_transport_quiet = false;
    if (const auto* selected = m_agent.selected_pair()) {
      m_selected = *selected;
    } else {
      m_selected.reset();
    }
    if (closed()) return;
    if (m_agent.state() == ice::State::Failed) {
      fail(m_agent.failure());
      return;
    }
    if (m_dtls && m_dtls->failed()) {
      fail(m_dtls->failure());
      return;
    }
    if (m_dtls && m_dtls->role() == dtls::Role::Client && m_agent.selected_pair() != nullptr) m_dtls->start();
    if (m_dtls && m_dtls->established() && !m_srtp_out) {
      const auto& keys = *m_dtls->keys();
      auto out = srtp::Context::create(keys.profile, keys.local, srtp::Direction::Outbound);
      auto in = srtp::Context::create(keys.profile, keys.remote, srtp::Direction::Inbound);
      if (!out || !in) {
        fail(!out ? out.error() : in.error());
        return;
      }
      m_srtp_out = std::move(*out);
      m_srtp_in = std::move(*in);
    }
    if (m_data && m_srtp_out && !m_sctp) start_association();
    pump_association();
    if (m_agent.state() == ice::State::Connected && m_srtp_out && m_state != ConnectionState::Connected) {
      set_state(ConnectionState::Connected);
      m_next_report = m_now + m_config.report_interval;
      if (m_config.stats_interval) m_next_stats = m_now + *m_config.stats_interval;
    }
  }

  void start_association() {
    sctp::AssociationOptions options;
    options.dtls_client = m_dtls->role() == dtls::Role::Client;
    options.accepted_label = m_config.data_channel_label;
    options.extra_labels = m_config.extra_data_channel_labels;
    auto association = sctp::Association::create(std::move(options), m_now);
    std::expected<void, std::string> started;
    if (association) started = (*association)->start(m_now);
    if (!association || !started) {
      // The call goes on without its data channels.
      m_data.reset();
      DataChannelEvent down;
      down.type = DataChannelEvent::Type::Down;
      down.reason = !association ? association.error() : started.error();
      emit(std::move(down));
      return;
    }
    m_sctp = std::move(*association);
  }

  // Moves SCTP packets between the association and DTLS, and its events out.
  void pump_association() {
    if (!m_sctp || !m_dtls) return;
    while (auto packet = m_dtls->pop_application()) m_sctp->handle_packet(*packet, m_now);
    while (auto packet = m_sctp->pop_outgoing()) {
      // A record DTLS refuses is a lost packet, which SCTP resends.
      (void)m_dtls->write_application(*packet);
      m_transport_quiet = false;
    }
    while (auto event = m_sctp->pop_event()) {
      DataChannelEvent out;
      std::visit(
          [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, sctp::AssociationUp>) {
              out.type = DataChannelEvent::Type::Up;
            } else if constexpr (std::is_same_v<E, sctp::AssociationDown>) {
              out.type = DataChannelEvent::Type::Down;
              out.reason = std::move(e.reason);
            } else if constexpr (std::is_same_v<E, sctp::ChannelOpened>) {
              out.type = DataChannelEvent::Type::Opened;
              out.stream = e.stream;
              out.label = std::move(e.label);
              out.remote = e.remote;
            } else if constexpr (std::is_same_v<E, sctp::ChannelMessage>) {
              out.type = DataChannelEvent::Type::Message;
              out.stream = e.stream;
              out.binary = e.binary;
              out.data = std::move(e.data);
            } else {
              out.type = DataChannelEvent::Type::Closed;
              out.stream = e.stream;
            }
          },
          *event);
      emit(std::move(out));
    }
  }

  [[nodiscard]] bool from_peer(const Address& source) const {
    if (m_selected) return same_address(m_selected->second, source);
    return m_agent.knows_remote(source);
  }

  void receive_stun(std::span<const std::uint8_t> datagram, const Address& source, const Address& destination) {
    auto message = stun::parse(datagram);
    if (!message) return;
    if (!message->unknown_required.empty() && message->message_class != stun::Class::Request) return;
    if (message->unknown_required.empty() && !m_agent.accepts(*message)) return;
    m_agent.handle_stun(datagram, *message, source, destination, m_now);
  }

  void receive_dtls(std::span<const std::uint8_t> datagram, const Address& source) {
    if (!m_dtls || !from_peer(source)) return;
    m_dtls_peer = source;
    m_dtls->feed(datagram);
  }

  void receive_rtcp(std::span<const std::uint8_t> datagram, const Address& source) {
    if (!m_srtp_in || !from_peer(source) || datagram.size() > rtp::k_max_rtcp_bytes + srtp::k_max_trailer) return;
    std::vector<std::uint8_t> packet(datagram.begin(), datagram.end());
    if (!m_srtp_in->unprotect_rtcp(packet)) {
      ++m_refused;
      return;
    }
    // Feedback comes alone or inside a compound with reports.
    std::span<const std::uint8_t> rest(packet);
    while (rest.size() >= 4 && (rest[0] >> 6) == 2) {
      const std::size_t length = (std::size_t{rest[2]} << 8 | rest[3]) * 4 + 4;
      if (length > rest.size()) break;
      const auto one = rest.first(length);
      rest = rest.subspan(length);
      if (const auto nack = rtp::parse_nack(one)) {
        resend(*nack);
      } else if (const auto pli = rtp::parse_picture_loss(one)) {
        for (auto& line : m_lines) {
          if (line.ssrc == pli->media_ssrc && line.kind == MediaKind::Video && can_send(line.direction)) {
            ++line.picture_losses_received;
            emit(KeyframeRequested{line.mid});
          }
        }
      }
    }
    auto reports = rtp::parse_rtcp(packet);
    if (!reports) return;
    const std::uint32_t now_mid = static_cast<std::uint32_t>(ntp(m_now) >> 16);
    for (const auto& report : *reports) {
      if (report.sender) {
        if (auto stream = m_streams.find(report.ssrc); stream != m_streams.end()) {
          stream->second.statistics.note_sender_report(report.sender->ntp, seconds(m_now));
        }
      }
      for (const auto& block : report.blocks) {
        for (auto& line : m_lines) {
          if (line.ssrc != block.ssrc) continue;
          line.peer_report = block;
          if (block.last_sr != 0) {
            const std::uint32_t rtt = now_mid - block.last_sr - block.delay_since_last_sr;
            if (rtt < 0x7FFFFFFF) {
              line.rtt = std::chrono::nanoseconds(static_cast<std::int64_t>(rtt * (1e9 / 65536.0)));
            }
          }
        }
      }
    }
  }

  std::optional<Route> route_for_payload(std::uint8_t payload_type) {
    if (m_last_route.params != nullptr && m_last_route.payload_type == payload_type) return m_last_route;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
      if (!can_receive(m_lines[i].direction)) continue;
      for (const auto& p : m_lines[i].payloads) {
        if (p.payload_type != payload_type) continue;
        RouteKind kind = RouteKind::Frame;
        if (wire::ascii_iequal(p.codec, "rtx")) {
          kind = RouteKind::Rtx;
        } else if (m_lines[i].kind == MediaKind::Video && wire::ascii_iequal(p.codec, "H264")) {
          kind = RouteKind::H264;
        }
        return m_last_route = Route{i, &p, p.payload_type, p.clock_rate, kind};
      }
    }
    return std::nullopt;
  }

  // The media whose description named this source, when it is of the kind
  // the payload type routes to; else the payload type's media.
  std::size_t line_of_source(std::uint32_t ssrc, std::size_t by_payload) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
      const auto& named = m_lines[i].remote_ssrcs;
      if (m_lines[i].kind == m_lines[by_payload].kind && std::find(named.begin(), named.end(), ssrc) != named.end()) {
        return i;
      }
    }
    return by_payload;
  }

  ReceiveStream* find_stream(std::uint32_t ssrc) {
    if (m_last_stream != nullptr && m_last_ssrc == ssrc) return m_last_stream;
    auto found = m_streams.find(ssrc);
    if (found == m_streams.end()) return nullptr;
    m_last_ssrc = ssrc;
    m_last_stream = &found->second;
    return m_last_stream;
  }

  void receive_rtp(std::span<const std::uint8_t> datagram, const Address& source) {
    if (!m_srtp_in || !from_peer(source) || datagram.size() > k_max_rtp_bytes) return;
    if (m_receive_buffer.size() != BufferPool::k_size) m_receive_buffer = m_pool.take();
    std::copy(datagram.begin(), datagram.end(), m_receive_buffer.begin());
    const auto unprotected =
        m_srtp_in->unprotect_rtp_in_place(std::span<std::uint8_t>(m_receive_buffer).first(datagram.size()));
    if (!unprotected) {
      ++m_refused;
      // The header is in clear: a replay is a duplicate of its stream.
      if (unprotected.error() == srtp::Refusal::Replayed) {
        if (auto plain = rtp::parse(datagram); plain) {
          if (auto* stream = find_stream(plain->ssrc)) ++stream->duplicates;
        }
      }
      return;
    }
    auto header = rtp::parse(std::span<const std::uint8_t>(m_receive_buffer).first(*unprotected));
    if (!header) return;
    const auto route = route_for_payload(header->payload_type);
    if (!route) return;
    if (route->kind == RouteKind::Rtx) {
      receive_retransmission(*header, *route);
      return;
    }
    ReceiveStream* found = find_stream(header->ssrc);
    if (found == nullptr) {
      if (m_streams.size() >= k_max_receive_streams) return;
      found = &m_streams.emplace(header->ssrc, ReceiveStream{}).first->second;
      found->line = line_of_source(header->ssrc, route->line);
      found->ssrc = header->ssrc;
      found->mid = m_lines[found->line].mid.value;
      if (route->kind == RouteKind::H264) found->video = make_video_receive(*route->params);
    }
    m_packet_level.reset();
    if (const auto id = m_lines[found->line].audio_level_id; id && header->extension_size != 0) {
      if (const auto element = rtp::read_audio_level(m_receive_buffer, *header, *id)) {
        m_packet_level = AudioLevel{element->voice, element->level};
      }
    }
    accept(*found, *route, *header, header->payload_offset, header->payload_size, false);
  }

  std::unique_ptr<VideoReceive> make_video_receive(const PayloadParams& params) const {
    auto video = std::make_unique<VideoReceive>();
    const auto takes = [&](std::string_view feedback) {
      return std::find(params.feedback.begin(), params.feedback.end(), feedback) != params.feedback.end();
    };
    if (takes("nack")) video->nacks.emplace(m_config.nack_wait);
    video->takes_pli = takes("nack pli");
    return video;
  }

  // An RTX packet: its original goes the way the original would have gone,
  // on the stream of the same media.
  void receive_retransmission(const rtp::Header& header, const Route& route) {
    const auto rtx = rtp::parse_rtx_payload(
        std::span<const std::uint8_t>(m_receive_buffer).subspan(header.payload_offset, header.payload_size));
    if (!rtx) return;
    const auto apt_text = fmtp_value(route.params->fmtp, "apt");
    std::uint8_t apt = 0;
    const auto [end, error] = std::from_chars(apt_text.data(), apt_text.data() + apt_text.size(), apt);
    if (error != std::errc() || end != apt_text.data() + apt_text.size()) return;
    const auto original = route_for_payload(apt);
    if (!original || original->line != route.line || original->kind == RouteKind::Rtx) return;
    ReceiveStream* stream = nullptr;
    for (auto& [ssrc, candidate] : m_streams) {
      if (candidate.line == route.line) {
        stream = &candidate;
        break;
      }
    }
    if (stream == nullptr) return;
    rtp::Header inner = header;
    inner.payload_type = apt;
    inner.sequence = rtx->original_sequence;
    m_packet_level.reset();
    accept(*stream, *original, inner, header.payload_offset + 2, header.payload_size - 2, true);
  }

  // One packet of a stream, its bytes in the receive buffer: delivered in
  // order, held back behind a gap, or dropped as late or duplicate.
  void accept(ReceiveStream& stream, const Route& route, const rtp::Header& header, std::size_t payload_offset,
              std::size_t payload_size, bool retransmitted) {
    const std::uint32_t clock = route.clock_rate;
    const auto numbered =
        stream.statistics.on_packet(header.sequence, header.timestamp, clock, seconds(m_now), retransmitted);
    if (!numbered) {
      // Far from the numbering: the first packet of a restarted sender, or
      // a stray one; the next in sequence restarts the numbering.
      ++stream.late;
      return;
    }
    const std::uint64_t sequence = *numbered;
    const std::uint64_t timestamp = stream.statistics.extend_timestamp(header.timestamp);
    bool flush = false;
    if (stream.video && stream.video->nacks && !stream.video->nacks->on_packet(header.sequence, m_now)) {
      // Too much lost to ask for packet by packet: what waits goes on now,
      // and the lost frames end in a key frame request.
      flush = true;
    }
    if (!stream.next) stream.next = sequence;
    if (sequence < *stream.next) {
      const auto recent_end = stream.recent.begin() + static_cast<std::ptrdiff_t>(std::min(stream.recent_count, k_recent_sequences));
      if (std::find(stream.recent.begin(), recent_end, sequence) != recent_end) {
        ++stream.duplicates;
      } else {
        ++stream.late;
      }
      return;
    }
    if (!stream.held.empty() && stream.held.contains(sequence)) {
      ++stream.duplicates;
      return;
    }
    ++stream.packets;
    // The packet keeps its buffer until its payload has been handed out.
    if (stream.held.empty() && sequence == *stream.next) {
      // In order with nothing held back: straight out.
      if (stream.video) {
        deliver_video(stream, sequence, route.payload_type, route.params->codec, timestamp, m_now, header.marker,
                      std::span<const std::uint8_t>(m_receive_buffer).subspan(payload_offset, payload_size));
      } else {
        deliver(stream, sequence, route.payload_type, route.params->codec, timestamp, m_now,
                frame_slot(m_receive_buffer, payload_offset, payload_size), m_packet_level);
      }
      return;
    }
    Held held{route.payload_type, route.params->codec, timestamp, m_now, header.marker, std::move(m_receive_buffer),
              payload_offset, payload_size, m_packet_level};
    m_receive_buffer = {};
    stream.held.emplace(sequence, std::move(held));
    release(stream, flush);
  }

  // Where a received frame waits to be handed out, its packet's buffer taken
  // from `packet`: the ready slot when nothing is queued, else the queue's end.
  MediaData& frame_slot(std::vector<std::uint8_t>& packet, std::size_t offset, std::size_t size) {
    if (m_events.empty() && !m_has_ready) {
      m_has_ready = true;
      // The slot's own buffer went out with its last frame: empty.
      m_ready_packet.swap(packet);
      m_ready_offset = offset;
      m_ready_size = size;
      return m_ready;
    }
    return queued_frame_slot(packet, offset, size);
  }
  // Out of line: a steady stream never comes here, and the inlined ready
  // slot above stays small.
  [[gnu::noinline]] MediaData& queued_frame_slot(std::vector<std::uint8_t>& packet, std::size_t offset,
                                                 std::size_t size) {
    // Made in its place in the queue: moving a media event along costs more
    // than filling it.
    queue_ready();
    auto& queued = m_events.emplace(std::in_place_type<MediaData>, std::move(packet), offset, size);
    packet = {};
    return std::get<MediaData>(queued.event);
  }

  // A delivered packet's number: the next one is awaited, and it joins the
  // history that tells duplicates from late packets.
  static void note_delivered(ReceiveStream& stream, std::uint64_t sequence) {
    stream.next = sequence + 1;
    stream.recent[stream.recent_count++ % k_recent_sequences] = sequence;
  }

  static void fill_frame(MediaData& data, const ReceiveStream& stream, std::uint64_t sequence,
                         std::uint8_t payload_type, std::string_view codec, std::uint64_t timestamp, Instant arrival,
                         bool contiguous, bool keyframe) {
    data.mid = stream.mid;
    data.payload_type = payload_type;
    data.codec = codec;
    data.timestamp = timestamp;
    data.sequence = sequence;
    data.arrival = arrival;
    data.contiguous = contiguous;
    data.keyframe = keyframe;
    data.audio_level.reset();
  }

  void deliver(ReceiveStream& stream, std::uint64_t sequence, std::uint8_t payload_type, std::string_view codec,
               std::uint64_t timestamp, Instant arrival, MediaData& data, std::optional<AudioLevel> level) {
    fill_frame(data, stream, sequence, payload_type, codec, timestamp, arrival, true, false);
    data.audio_level = level;
    note_delivered(stream, sequence);
  }

  void deliver(ReceiveStream& stream, std::uint64_t sequence, Held&& held) {
    if (stream.video) {
      deliver_video(stream, sequence, held.payload_type, held.codec, held.timestamp, held.arrival, held.marker,
                    std::span<const std::uint8_t>(held.packet).subspan(held.offset, held.size));
      m_pool.give(std::move(held.packet));
      return;
    }
    deliver(stream, sequence, held.payload_type, held.codec, held.timestamp, held.arrival,
            frame_slot(held.packet, held.offset, held.size), held.level);
  }

  // The next packet of an H.264 stream in order: a whole access unit goes
  // out as one frame; one that cannot be completed owes the stream a key
  // frame.
  void deliver_video(ReceiveStream& stream, std::uint64_t sequence, std::uint8_t payload_type, std::string_view codec,
                     std::uint64_t timestamp, Instant arrival, bool marker, std::span<const std::uint8_t> payload) {
    note_delivered(stream, sequence);
    VideoReceive& video = *stream.video;
    auto frame = video.depacketizer.push(static_cast<std::uint16_t>(sequence), static_cast<std::uint32_t>(timestamp),
                                         marker, payload);
    if (const auto dropped = video.depacketizer.counters().dropped_frames; dropped != video.dropped_frames) {
      video.dropped_frames = dropped;
      video.keyframe_wanted = true;
      video.loss_asked = true;
    }
    if (frame) {
      if (frame->keyframe) {
        video.keyframe_wanted = false;
      } else if (!frame->contiguous && !video.loss_asked) {
        video.keyframe_wanted = true;
      }
      video.loss_asked = false;
      const std::size_t size = frame->access_unit.size();
      fill_frame(frame_slot(frame->access_unit, 0, size), stream, sequence, payload_type, codec, timestamp, arrival,
                 frame->contiguous, frame->keyframe);
    }
    request_lost_keyframe(stream);
  }

  // One picture loss request for what a stream lost, no more often than the
  // interval; the timer sends one that had to wait.
  void request_lost_keyframe(ReceiveStream& stream) {
    VideoReceive& video = *stream.video;
    if (!video.keyframe_wanted || !video.takes_pli) return;
    if (video.last_keyframe_request && m_now - *video.last_keyframe_request < k_keyframe_request_interval) return;
    video.keyframe_wanted = false;
    video.last_keyframe_request = m_now;
    ++video.picture_losses_sent;
    send_feedback(rtp::build_picture_loss({m_lines[stream.line].ssrc, stream.ssrc}));
  }

  void send_feedback(std::vector<std::uint8_t> packet) {
    const auto selected = m_agent.selected();
    if (!m_srtp_out || !selected) return;
    if (!m_srtp_out->protect_rtcp(packet)) return;
    const std::size_t size = packet.size();
    queue_transmit(selected->first, selected->second, std::move(packet), size);
  }

  void send_nacks(ReceiveStream& stream, const std::vector<std::uint16_t>& lost) {
    // 64 numbers always fit one NACK's entries.
    for (std::size_t at = 0; at < lost.size(); at += rtp::k_max_nack_entries) {
      const auto end = lost.begin() + static_cast<std::ptrdiff_t>(std::min(lost.size(), at + rtp::k_max_nack_entries));
      send_feedback(rtp::build_nack(
          {m_lines[stream.line].ssrc, stream.ssrc, std::vector<std::uint16_t>(lost.begin() + static_cast<std::ptrdiff_t>(at), end)}));
    }
  }

  // The peer's NACK for video we sent: each packet still in the history
  // goes again as a retransmission, where one is negotiated for its format.
  void resend(const rtp::Nack& nack) {
    const auto selected = m_agent.selected();
    if (!m_srtp_out || !selected) return;
    for (auto& line : m_lines) {
      if (line.ssrc != nack.media_ssrc || line.kind != MediaKind::Video || !can_send(line.direction)) continue;
      ++line.nacks_received;
      if (!line.history) continue;
      for (const std::uint16_t sequence : nack.lost) {
        auto* packet = line.history->find(sequence);
        if (packet == nullptr || packet->resends >= k_max_resends) continue;
        if (packet->resends > 0 && m_now - packet->last_resend < k_resend_gap) continue;
        const auto rtx = retransmission_for(line, packet->payload_type);
        if (!rtx) continue;
        rtp::Header header;
        header.marker = packet->marker;
        header.payload_type = *rtx;
        header.sequence = line.rtx_sequence++;
        header.timestamp = packet->timestamp;
        header.ssrc = line.rtx_ssrc;
        std::vector<std::uint8_t> buffer = m_pool.take();
        rtp::write(buffer, header, {});
        buffer[12] = static_cast<std::uint8_t>(sequence >> 8);
        buffer[13] = static_cast<std::uint8_t>(sequence);
        std::copy(packet->payload.begin(), packet->payload.end(), buffer.begin() + 14);
        const auto length = m_srtp_out->protect_rtp(buffer, 14 + packet->payload.size());
        if (!length) {
          m_pool.give(std::move(buffer));
          continue;
        }
        ++packet->resends;
        packet->last_resend = m_now;
        queue_transmit(selected->first, selected->second, std::move(buffer), *length);
      }
      return;
    }
  }

  // Delivers held packets in order: the next expected at once, and past a
  // gap once the buffer is deeper than allowed or the gap waited too long.
  // Behind a gap video waits for the packets NACKs ask for, as long as
  // their three requests and the last one's answer take.
  [[nodiscard]] std::chrono::nanoseconds hold_for(const ReceiveStream& stream) const {
    if (stream.video && stream.video->nacks) return stream.video->nacks->wait() * (rtp::NackTracker::k_attempts + 1);
    return m_config.reorder_hold;
  }

  void release(ReceiveStream& stream, bool all = false) {
    const std::size_t depth = m_lines[stream.line].kind == MediaKind::Audio ? m_config.audio_reorder_depth
                                                                            : m_config.video_reorder_depth;
    const auto hold = hold_for(stream);
    while (!stream.held.empty()) {
      auto first = stream.held.begin();
      const bool in_order = first->first == *stream.next;
      const bool waited = m_now - first->second.arrival >= hold;
      if (!all && !in_order && stream.held.size() <= depth && !waited) break;
      const std::uint64_t sequence = first->first;
      Held held = std::move(first->second);
      stream.held.erase(first);
      deliver(stream, sequence, std::move(held));
    }
  }

  void send_reports() {
    if (!m_srtp_out) return;
    const auto selected = m_agent.selected();
    if (!selected || m_lines.empty()) return;
    rtp::Report report;
    const Line* sender = nullptr;
    for (const auto& line : m_lines) {
      if (line.packets_sent > 0) {
        sender = &line;
        break;
      }
    }
    report.ssrc = sender != nullptr ? sender->ssrc : m_lines.front().ssrc;
    if (sender != nullptr) {
      report.sender = rtp::SenderInfo{ntp(m_now), sender->last_rtp_timestamp,
                                      static_cast<std::uint32_t>(sender->packets_sent),
                                      static_cast<std::uint32_t>(sender->bytes_sent)};
    }
    for (auto& [ssrc, stream] : m_streams) {
      if (report.blocks.size() >= rtp::k_max_report_blocks) break;
      report.blocks.push_back(stream.statistics.report_block(ssrc, seconds(m_now)));
    }
    auto packet = rtp::build_rtcp(report, m_cname);
    if (!m_srtp_out->protect_rtcp(packet)) return;
    const std::size_t size = packet.size();
    queue_transmit(selected->first, selected->second, std::move(packet), size);
  }

  void emit_statistics() {
    Statistics statistics;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
      const Line& line = m_lines[i];
      StreamStats s;
      s.mid = line.mid;
      s.kind = line.kind;
      s.packets_sent = line.packets_sent;
      s.bytes_sent = line.bytes_sent;
      if (line.peer_report) {
        s.egress_loss_fraction = line.peer_report->fraction_lost / 256.0;
        s.egress_jitter = line.peer_report->jitter;
      }
      s.rtt = line.rtt;
      s.nacks_received = line.nacks_received;
      s.picture_losses_received = line.picture_losses_received;
      for (auto& [ssrc, stream] : m_streams) {
        if (stream.line != i) continue;
        s.packets_received += stream.packets;
        if (stream.video) s.picture_losses_sent += stream.video->picture_losses_sent;
        s.packets_lost += stream.statistics.lost();
        s.duplicates += stream.duplicates;
        s.late += stream.late;
        s.ingress_loss_fraction = stream.statistics.take_interval_loss();
        s.ingress_jitter = static_cast<std::uint32_t>(stream.statistics.jitter());
      }
      statistics.streams.push_back(std::move(s));
    }
    emit(std::move(statistics));
  }

  Instant next_timeout() const {
    std::optional<Instant> next;
    const auto consider = [&](Instant at) {
      if (!next || at < *next) next = at;
    };
    if (!closed()) {
      if (const auto ice = m_agent.next_timeout()) consider(*ice);
      if (m_dtls) {
        if (const auto left = m_dtls->timeout()) consider(m_now + *left);
      }
      if (m_sctp) consider(std::max(m_now, m_sctp->next_timeout()));
      for (const auto& [ssrc, stream] : m_streams) {
        if (!stream.held.empty()) {
          consider(stream.held.begin()->second.arrival +
                   std::chrono::duration_cast<Instant::duration>(hold_for(stream)));
        }
        if (!stream.video) continue;
        if (stream.video->nacks) {
          if (const auto due = stream.video->nacks->next_due()) consider(*due);
        }
        if (stream.video->keyframe_wanted && stream.video->takes_pli && stream.video->last_keyframe_request) {
          consider(*stream.video->last_keyframe_request + k_keyframe_request_interval);
        }
      }
      if (m_state == ConnectionState::Connected) {
        consider(m_next_report);
        if (m_config.stats_interval) consider(m_next_stats);
      }
    }
    return next.value_or(m_now + std::chrono::seconds(1));
  }

  void timeout(Instant now) {
    m_now = std::max(m_now, now);
    if (closed()) return;
    m_agent.handle_timeout(m_now);
    if (m_dtls) m_dtls->handle_timeout();
    if (m_sctp) {
      if (m_now >= m_sctp->next_timeout()) m_sctp->handle_timeout(m_now);
      pump_association();
    }
    for (auto& [ssrc, stream] : m_streams) {
      if (stream.video && stream.video->nacks) {
        if (const auto lost = stream.video->nacks->due(m_now); !lost.empty()) send_nacks(stream, lost);
      }
      release(stream);
      if (stream.video) request_lost_keyframe(stream);
    }
    if (m_state == ConnectionState::Connected) {
      if (m_now >= m_next_report) {
        send_reports();
        m_next_report = m_now + m_config.report_interval;
      }
      if (m_config.stats_interval && m_now >= m_next_stats) {
        emit_statistics();
        m_next_stats = m_now + *m_config.stats_interval;
      }
    }
    after_input();
  }
};

std::expected<Stack, std::string> Stack::create(Config config, Instant start) {
  auto certificate = dtls::Certificate::generate();
  if (!certificate) return std::unexpected(certificate.error());
  if (!srtp::ensure_library()) return std::unexpected("libsrtp2 could not be initialised");
  return Stack(std::make_unique<Impl>(std::move(config), start, std::move(*certificate)));
}

Stack::Stack(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Stack::Stack(Stack&&) noexcept = default;
Stack& Stack::operator=(Stack&&) noexcept = default;
Stack::~Stack() = default;

std::expected<void, std::string> Stack::add_local_candidate(const Candidate& candidate) {
  if (m_impl->m_agent.local_candidates().size() >= 16) return std::unexpected("Too many local candidates");
  m_impl->m_agent.add_local(candidate);
  m_impl->m_transport_quiet = false;
  return {};
}

MediaId Stack::add_media(MediaKind kind, Direction direction) {
  Impl::Line line;
  line.mid = MediaId{std::to_string(m_impl->m_next_mid++)};
  line.kind = kind;
  line.direction = direction;
  line.ssrc = random_value<std::uint32_t>() | 1;
  line.sequence = random_value<std::uint16_t>() & 0x7FFF;
  line.rtx_ssrc = random_value<std::uint32_t>() | 1;
  if (line.rtx_ssrc == line.ssrc) line.rtx_ssrc += 2;
  line.rtx_sequence = random_value<std::uint16_t>() & 0x7FFF;
  line.payloads = m_impl->local_payloads(kind);
  if (kind == MediaKind::Audio && m_impl->m_config.audio_level) line.audio_level_id = k_audio_level_id;
  m_impl->m_pending.push_back(line);
  return line.mid;
}

std::expected<MediaId, std::string> Stack::add_data_channel() {
  Impl& s = *m_impl;
  for (const auto& line : s.m_pending) {
    if (line.data) return std::unexpected("The offer already has a data channel");
  }
  if (s.m_offered || s.m_negotiated) return std::unexpected("The session is already negotiated");
  Impl::Line line;
  line.mid = MediaId{std::to_string(s.m_next_mid++)};
  line.data = true;
  s.m_pending.push_back(line);
  return line.mid;
}

std::expected<std::string, std::string> Stack::create_offer() {
  Impl& s = *m_impl;
  if (s.closed()) return std::unexpected("The session is closed");
  if (s.m_offered || s.m_negotiated) return std::unexpected("The session is already negotiated");
  if (s.m_pending.empty()) return std::unexpected("Nothing to offer");
  s.m_agent.set_role(ice::Role::Controlling);
  std::vector<sdp::Media> media;
  for (const auto& line : s.m_pending) media.push_back(s.describe(line, sdp::Setup::ActPass, false));
  s.m_offered = true;
  return s.write_description(media);
}

std::expected<std::string, std::string> Stack::accept_offer(std::string_view offer) {
  Impl& s = *m_impl;
  if (s.closed()) return std::unexpected("The session is closed");
  if (s.m_offered || s.m_negotiated) return std::unexpected("The session is already negotiated");
  auto description = sdp::parse(offer);
  if (!description) return std::unexpected(description.error());
  if (description->media.empty()) return std::unexpected("SDP offer has no media");
  const auto& first = description->media.front();
  if (!first.setup) return std::unexpected("SDP offer has no a=setup");
  dtls::Role role = dtls::Role::Client;
  if (*first.setup == sdp::Setup::Active) {
    role = dtls::Role::Server;
  } else if (*first.setup == sdp::Setup::ActPass) {
    role = s.m_config.answer_setup == AnswerSetup::Active ? dtls::Role::Client : dtls::Role::Server;
  }
  if (auto taken = s.take_transport(first); !taken) return std::unexpected(taken.error());
  s.m_agent.set_role(ice::Role::Controlled);
  std::vector<sdp::Media> answer;
  const auto our_setup = role == dtls::Role::Client ? sdp::Setup::Active : sdp::Setup::Passive;
  for (const auto& remote : description->media) {
    Impl::Line line;
    line.mid = MediaId{remote.mid.empty() ? std::to_string(s.m_lines.size()) : remote.mid};
    line.ssrc = random_value<std::uint32_t>() | 1;
    line.sequence = random_value<std::uint16_t>() & 0x7FFF;
    line.rtx_ssrc = random_value<std::uint32_t>() | 1;
    if (line.rtx_ssrc == line.ssrc) line.rtx_ssrc += 2;
    line.rtx_sequence = random_value<std::uint16_t>() & 0x7FFF;
    const bool audio = remote.kind == "audio";
    const bool video = remote.kind == "video";
    line.kind = video ? MediaKind::Video : MediaKind::Audio;
    line.remote_ssrcs = remote.ssrcs;
    if (audio && s.m_config.audio_level) line.audio_level_id = remote.audio_level_id;
    line.data = remote.kind == "application" && sdp::is_data_channel_protocol(remote.protocol) &&
                remote.sctp_port && !s.m_data;
    bool rejected = !(audio || video || line.data) || remote.port == 0;
    if (line.data && !rejected) {
      s.m_data = DataChannelInfo{line.mid, *remote.sctp_port, remote.max_message_size.value_or(k_max_message_size)};
      line.direction = Direction::SendRecv;
      sdp::Media media = s.describe(line, our_setup, false);
      // An offer in the older data channel form is answered in that form.
      media.protocol = remote.protocol;
      answer.push_back(std::move(media));
      continue;
    }
    if (!rejected) {
      for (const auto pt : remote.payload_types) {
        for (const auto& format : remote.formats) {
          if (format.payload_type != pt) continue;
          for (const auto& codec : s.m_config.codecs) {
            if (codec.kind == line.kind && wire::ascii_iequal(codec.name, format.name) &&
                codec.clock_rate == format.clock_rate && codec.channels == format.channels &&
                fmtp_compatible(codec, format.fmtp)) {
              line.payloads.push_back({pt, codec.name, codec.clock_rate, codec.channels, codec.fmtp,
                                       common_feedback(codec.feedback, format.feedback)});
            }
          }
        }
      }
      keep_bound_retransmissions(line.payloads, remote.formats);
      rejected = line.payloads.empty();
    }
    line.direction = rejected ? Direction::Inactive : reverse(remote.direction);
    sdp::Media media = s.describe(line, our_setup, rejected);
    if (rejected) {
      media.kind = remote.kind.size() <= 16 ? remote.kind : "audio";
      media.protocol = remote.protocol.size() <= 64 ? remote.protocol : "UDP/TLS/RTP/SAVPF";
      // A refused data channel section keeps its own format name.
      if (sdp::is_data_channel_protocol(media.protocol)) media.sctp_port = k_sctp_port;
    }
    answer.push_back(std::move(media));
    if (!rejected) s.m_lines.push_back(std::move(line));
  }
  if (auto started = s.start_transport(role); !started) return std::unexpected(started.error());
  for (const auto& line : s.m_lines) s.emit(MediaAdded{line.mid, line.kind, line.direction});
  return s.write_description(answer);
}

std::expected<void, std::string> Stack::accept_answer(std::string_view answer) {
  Impl& s = *m_impl;
  if (s.closed()) return std::unexpected("The session is closed");
  if (!s.m_offered || s.m_negotiated) return std::unexpected("No offer is waiting for an answer");
  auto description = sdp::parse(answer);
  if (!description) return std::unexpected(description.error());
  if (description->media.size() != s.m_pending.size()) return std::unexpected("SDP answer does not match the offer");
  const auto& first = description->media.front();
  if (!first.setup || *first.setup == sdp::Setup::ActPass) {
    s.fail("SDP answer has an invalid a=setup");
    return std::unexpected("SDP answer has an invalid a=setup");
  }
  const dtls::Role role = *first.setup == sdp::Setup::Active ? dtls::Role::Server : dtls::Role::Client;
  if (auto taken = s.take_transport(first); !taken) return std::unexpected(taken.error());
  for (std::size_t i = 0; i < s.m_pending.size(); ++i) {
    Impl::Line line = s.m_pending[i];
    const auto& remote = description->media[i];
    if (remote.mid != line.mid.value) return std::unexpected("SDP answer does not match the offer");
    line.remote_ssrcs = remote.ssrcs;
    line.audio_level_id = line.audio_level_id && remote.audio_level_id ? remote.audio_level_id : std::nullopt;
    if (remote.port == 0) continue;
    if (line.data) {
      if (sdp::is_data_channel_protocol(remote.protocol) && remote.sctp_port) {
        s.m_data = DataChannelInfo{line.mid, *remote.sctp_port, remote.max_message_size.value_or(k_max_message_size)};
      }
      continue;
    }
    std::vector<PayloadParams> accepted;
    for (const auto& p : line.payloads) {
      if (std::find(remote.payload_types.begin(), remote.payload_types.end(), p.payload_type) !=
          remote.payload_types.end()) {
        accepted.push_back(p);
      }
    }
    if (accepted.empty()) continue;
    line.payloads = std::move(accepted);
    line.direction = intersect(line.direction, remote.direction);
    s.m_lines.push_back(std::move(line));
  }
  s.m_pending.clear();
  if (auto started = s.start_transport(role); !started) return std::unexpected(started.error());
  for (const auto& line : s.m_lines) s.emit(MediaAdded{line.mid, line.kind, line.direction});
  return {};
}

std::expected<Output, std::string> Stack::poll() {
  Impl& s = *m_impl;
  // What the last output referred to is the caller's no more: a packet
  // buffer becomes the next receive buffer when there is none, else it goes
  // back to the pool.
  if (s.m_receive_buffer.empty() && s.m_handed_out.size() == BufferPool::k_size) {
    s.m_receive_buffer.swap(s.m_handed_out);
  } else {
    s.m_pool.give(std::move(s.m_handed_out));
  }
  if (s.m_transport_quiet || (!s.m_agent.has_transmit() && !(s.m_dtls && s.m_dtls->has_outgoing()))) {
    s.m_transport_quiet = true;
    if (!s.m_transmits.empty()) return s.hand_out_transmit();
    if (s.m_has_ready) return s.hand_out_ready();
    if (!s.m_events.empty()) return s.hand_out_event();
    return Output{Timeout{s.next_timeout()}};
  }
  if (auto datagram = s.m_agent.pop_transmit()) {
    s.m_handed_out = std::move(datagram->bytes);
    return Output{Transmit{datagram->source, datagram->destination, s.m_handed_out}};
  }
  if (s.m_dtls) {
    if (auto bytes = s.m_dtls->pop_outgoing()) {
      const auto selected = s.m_agent.selected();
      const auto destination = selected ? std::optional(selected->second) : s.m_dtls_peer;
      const auto& locals = s.m_agent.local_candidates();
      if (destination && !locals.empty()) {
        s.m_handed_out = std::move(*bytes);
        return Output{Transmit{selected ? selected->first : locals.front().address, *destination, s.m_handed_out}};
      }
    }
  }
  if (!s.m_transmits.empty()) return s.hand_out_transmit();
  if (s.m_has_ready) return s.hand_out_ready();
  if (!s.m_events.empty()) return s.hand_out_event();
  return Output{Timeout{s.next_timeout()}};
}

std::expected<void, std::string> Stack::handle_receive(const Address& source, const Address& destination,
                                                       std::span<const std::uint8_t> datagram, Instant now) {
  Impl& s = *m_impl;
  // A closed session takes no more input; what still arrives is dropped.
  if (s.closed()) return {};
  s.m_now = std::max(s.m_now, now);
  switch (classify_datagram(datagram)) {
    case DatagramClass::Stun: s.receive_stun(datagram, source, destination); break;
    case DatagramClass::Dtls: s.receive_dtls(datagram, source); break;
    case DatagramClass::Rtcp: s.receive_rtcp(datagram, source); break;
    case DatagramClass::Rtp:
      // Media changes nothing of ICE, DTLS or the connection's state: no
      // transport checks after every packet.
      s.receive_rtp(datagram, source);
      return {};
    case DatagramClass::Empty:
    case DatagramClass::Unknown: break;
  }
  s.after_input();
  return {};
}

std::expected<void, std::string> Stack::handle_timeout(Instant now) {
  m_impl->timeout(now);
  return {};
}

namespace {

// RTP timestamps wrap at 32 bits; the product needs 128 only past 2^64.
// Where the media rate divides the clock rate (a sender's usually does) the
// quotient kept for the pair makes a timestamp one multiplication: its low 32
// bits are exact even where the 64-bit product wraps.
std::uint32_t rtp_timestamp(MediaTime time, std::uint32_t clock_rate, TimeScale& scale) {
  const auto rate = std::max<std::uint32_t>(time.rate, 1);
  const std::uint32_t clock = std::max<std::uint32_t>(clock_rate, 1);
  if (rate != scale.rate || clock != scale.clock) scale = {rate, clock, clock % rate == 0 ? clock / rate : 0};
  if (scale.factor != 0) return static_cast<std::uint32_t>(time.value * scale.factor);
  return time.value <= UINT64_MAX / clock
             ? static_cast<std::uint32_t>(time.value * clock / rate)
             : static_cast<std::uint32_t>(static_cast<unsigned __int128>(time.value) * clock / rate);
}

}  // namespace

std::expected<std::pair<Stack::Impl::Line*, const PayloadParams*>, std::string> Stack::Impl::sending_line(
    const MediaId& mid, std::uint8_t payload_type) {
  if (closed()) return std::unexpected("The session is closed");
  if (m_state != ConnectionState::Connected || !m_srtp_out || !m_selected) {
    return std::unexpected("The session is not connected");
  }
  auto line = std::find_if(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.mid == mid; });
  if (line == m_lines.end()) return std::unexpected("No media with id " + mid.value);
  if (!can_send(line->direction)) return std::unexpected("Media " + mid.value + " does not send");
  const auto params = std::find_if(line->payloads.begin(), line->payloads.end(),
                                   [&](const PayloadParams& p) { return p.payload_type == payload_type; });
  if (params == line->payloads.end()) return std::unexpected("Payload type not negotiated for this media");
  m_send_line = static_cast<std::size_t>(line - m_lines.begin());
  m_send_format = static_cast<std::size_t>(params - line->payloads.begin());
  return std::pair{&*line, &*params};
}

bool Stack::Impl::send_packet(Line& line, const rtp::Header& header, std::span<const std::uint8_t> payload,
                              std::optional<AudioLevel> level) {
  // Built and protected in a pooled buffer that waits in the queue as it is.
  std::vector<std::uint8_t> buffer = m_pool.take();
  const std::size_t plain =
      level && line.audio_level_id
          ? rtp::write_with_audio_level(buffer, header, *line.audio_level_id, {level->voice, level->level}, payload)
          : rtp::write(buffer, header, payload);
  const auto length = m_srtp_out->protect_rtp(buffer, plain);
  if (!length) {
    m_pool.give(std::move(buffer));
    return false;
  }
  line.packets_sent += 1;
  line.bytes_sent += payload.size();
  line.last_rtp_timestamp = header.timestamp;
  queue_transmit(m_selected->first, m_selected->second, std::move(buffer), *length);
  return true;
}

std::expected<void, std::string> Stack::write_media(const MediaId& mid, std::uint8_t payload_type, Instant now,
                                                    MediaTime time, std::span<const std::uint8_t> payload,
                                                    std::optional<AudioLevel> level) {
  Impl& s = *m_impl;
  auto [line, params] = s.last_sending_line(mid, payload_type);
  if (line == nullptr) {
    auto target = s.sending_line(mid, payload_type);
    if (!target) return std::unexpected(target.error());
    std::tie(line, params) = *target;
  }
  if (payload.size() > k_max_media_frame) return std::unexpected("Media frame too large for one packet");
  s.m_now = std::max(s.m_now, now);
  rtp::Header header;
  header.payload_type = payload_type;
  header.sequence = line->sequence++;
  header.timestamp = rtp_timestamp(time, params->clock_rate, line->time_scale);
  header.ssrc = line->ssrc;
  if (!s.send_packet(*line, header, payload, level)) return std::unexpected("SRTP protection failed");
  return {};
}

std::expected<void, std::string> Stack::write_video(const MediaId& mid, std::uint8_t payload_type, Instant now,
                                                    MediaTime time, std::span<const std::uint8_t> access_unit) {
  Impl& s = *m_impl;
  auto target = s.sending_line(mid, payload_type);
  if (!target) return std::unexpected(target.error());
  auto& [line, params] = *target;
  if (line->kind != MediaKind::Video || !wire::ascii_iequal(params->codec, "H264")) {
    return std::unexpected("Payload type is not H.264 video");
  }
  if (access_unit.size() > rtp::k_max_h264_frame) return std::unexpected("Video frame too large");
  auto packets = rtp::packetize_h264(access_unit, k_max_video_payload);
  if (!packets) return std::unexpected(packets.error());
  s.m_now = std::max(s.m_now, now);
  if (!line->history && s.m_config.video_send_history > 0 && Impl::has_retransmissions(*line)) {
    line->history = std::make_shared<rtp::SendHistory>(s.m_config.video_send_history);
  }
  rtp::Header header;
  header.payload_type = payload_type;
  header.timestamp = rtp_timestamp(time, params->clock_rate, line->time_scale);
  header.ssrc = line->ssrc;
  for (std::size_t k = 0; k < packets->size(); ++k) {
    const auto& payload = (*packets)[k];
    header.sequence = line->sequence++;
    header.marker = k + 1 == packets->size();
    if (line->history) line->history->store(header.sequence, header.timestamp, header.marker, payload, payload_type);
    if (!s.send_packet(*line, header, payload)) return std::unexpected("SRTP protection failed");
  }
  return {};
}

bool Stack::belongs_to_session(std::span<const std::uint8_t> datagram) const {
  if (classify_datagram(datagram) != DatagramClass::Stun) return false;
  auto message = stun::parse(datagram);
  return message && m_impl->m_agent.accepts(*message);
}

bool Stack::is_connected() const noexcept { return m_impl->m_state == ConnectionState::Connected; }
bool Stack::is_closed() const noexcept { return m_impl->closed(); }

std::expected<std::uint16_t, std::string> Stack::open_channel(std::string label) {
  Impl& s = *m_impl;
  if (s.closed()) return std::unexpected("The session is closed");
  if (!s.m_sctp) return std::unexpected("The session's data channels are not up");
  auto stream = s.m_sctp->open_channel(std::move(label), s.m_now);
  s.pump_association();
  return stream;
}

std::expected<void, std::string> Stack::send_channel(std::uint16_t stream, bool binary,
                                                     std::span<const std::uint8_t> data) {
  Impl& s = *m_impl;
  if (s.closed()) return std::unexpected("The session is closed");
  if (!s.m_sctp) return std::unexpected("The session's data channels are not up");
  auto sent = s.m_sctp->send(stream, binary, data, s.m_now);
  s.pump_association();
  return sent;
}

bool Stack::channel_writable(std::uint16_t stream) const {
  const Impl& s = *m_impl;
  return !s.closed() && s.m_sctp && s.m_sctp->can_send(stream);
}

std::expected<void, std::string> Stack::request_keyframe(const MediaId& mid) {
  Impl& s = *m_impl;
  if (s.closed()) return std::unexpected("The session is closed");
  const auto selected = s.m_agent.selected();
  if (!s.m_srtp_out || !selected) return std::unexpected("The session is not connected");
  for (std::size_t i = 0; i < s.m_lines.size(); ++i) {
    const auto& line = s.m_lines[i];
    if (line.mid != mid) continue;
    const bool takes_pli = std::any_of(line.payloads.begin(), line.payloads.end(), [](const PayloadParams& p) {
      return std::find(p.feedback.begin(), p.feedback.end(), "nack pli") != p.feedback.end();
    });
    if (line.kind != MediaKind::Video || !takes_pli) return std::unexpected("The peer takes no picture loss requests");
    for (const auto& [ssrc, stream] : s.m_streams) {
      if (stream.line != i) continue;
      auto packet = rtp::build_picture_loss({line.ssrc, ssrc});
      if (!s.m_srtp_out->protect_rtcp(packet)) return std::unexpected("The picture loss request could not be protected");
      const std::size_t size = packet.size();
      s.queue_transmit(selected->first, selected->second, std::move(packet), size);
      return {};
    }
    return std::unexpected("No video has arrived on this media yet");
  }
  return std::unexpected("No such media");
}

std::optional<DataChannelInfo> Stack::data_channel() const { return m_impl->m_data; }

std::optional<MediaInfo> Stack::media(const MediaId& mid) const {
  for (const auto& line : m_impl->m_lines) {
    if (line.mid == mid) return MediaInfo{line.mid, line.kind, line.direction, line.payloads};
  }
  return std::nullopt;
}

std::vector<PayloadParams> Stack::payload_params() const {
  std::vector<PayloadParams> all;
  for (const auto& line : m_impl->m_lines) {
    for (const auto& p : line.payloads) {
      if (std::none_of(all.begin(), all.end(), [&](const PayloadParams& a) { return a.payload_type == p.payload_type; })) {
        all.push_back(p);
      }
    }
  }
  return all;
}

std::optional<Address> Stack::remote_address() const {
  const auto selected = m_impl->m_agent.selected();
  return selected ? std::optional(selected->second) : std::nullopt;
}

std::optional<Address> Stack::selected_local_address() const {
  const auto selected = m_impl->m_agent.selected();
  return selected ? std::optional(selected->first) : std::nullopt;
}

void Stack::close() { m_impl->set_state(ConnectionState::Closed); }

}  // namespace veska::media::rtc
