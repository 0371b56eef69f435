#include "rtc/sctp/association.hpp"

#include <usrsctp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "rtc/sctp/dcep.hpp"
#include "rtc/sctp/facility.hpp"

namespace veska::media::rtc::sctp {
namespace {

constexpr std::uint16_t k_port = 5000;
constexpr std::uint16_t k_streams = 1024;
constexpr std::uint32_t k_path_mtu = 1100;

struct Inbound {
  std::uint16_t stream = 0;
  std::uint32_t ppid = 0;
  std::vector<std::uint8_t> data;
};

struct PendingSend {
  std::uint16_t stream = 0;
  std::uint32_t ppid = 0;
  std::vector<std::uint8_t> data;
};

enum class ChannelState : std::uint8_t { Opening, Open };

struct Channel {
  std::string label;
  ChannelState state = ChannelState::Opening;
  bool open_sent = false;
};

std::string sys_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Everything usrsctp's callbacks touch lives here, at a stable address that
// is also the association's AF_CONN address. It is only touched with the
// facility mutex held.
struct Association::Core {
  AssociationOptions options;
  std::chrono::nanoseconds offset{};
  struct socket* sock = nullptr;
  std::deque<std::vector<std::uint8_t>> outgoing;
  std::deque<ChannelEvent> events;
  std::deque<PendingSend> pending;
  std::map<std::uint16_t, Channel> channels;
  std::uint16_t next_stream = 0;
  bool up = false;
  bool down = false;
  // A message usrsctp hands over in parts.
  std::vector<std::uint8_t> partial;
  bool partial_active = false;
  bool partial_oversized = false;
  AssociationCounters counters;

  void push_event(ChannelEvent event) {
    if (events.size() >= k_max_events) {
      ++counters.dropped_messages;
      return;
    }
    events.push_back(std::move(event));
  }

  // usrsctp refuses with EWOULDBLOCK while its buffer is full: the message
  // waits, in order, behind any already waiting.
  bool try_send(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> data) {
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream;
    spa.sendv_sndinfo.snd_flags = SCTP_EOR;
    spa.sendv_sndinfo.snd_ppid = htonl(ppid);
    const ssize_t sent =
        usrsctp_sendv(sock, data.data(), data.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
    return sent >= 0;
  }

  void flush_pending() {
    if (!up) return;
    for (auto& [stream, channel] : channels) {
      if (!channel.open_sent && channel.state == ChannelState::Opening) {
        OpenRequest request;
        request.label = channel.label;
        const auto bytes = build_open(request);
        // The open request goes before any message of its channel.
        pending.push_front({stream, ppid::k_dcep, bytes});
        channel.open_sent = true;
      }
    }
    while (!pending.empty()) {
      auto& next = pending.front();
      if (!try_send(next.stream, next.ppid, next.data)) break;
      pending.pop_front();
    }
  }

  void reset_stream(std::uint16_t stream) {
    std::vector<std::uint8_t> buffer(sizeof(sctp_reset_streams) + sizeof(std::uint16_t));
    auto* reset = reinterpret_cast<sctp_reset_streams*>(buffer.data());
    reset->srs_assoc_id = SCTP_ALL_ASSOC;
    reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
    reset->srs_number_streams = 1;
    std::memcpy(buffer.data() + sizeof(sctp_reset_streams), &stream, sizeof stream);
    (void)usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer.data(),
                             static_cast<socklen_t>(buffer.size()));
  }

  [[nodiscard]] bool peer_stream(std::uint16_t stream) const {
    // The peer opens on the parity that is not ours.
    return (stream % 2 == 0) != options.dtls_client;
  }

  void on_control(std::uint16_t stream, std::span<const std::uint8_t> bytes) {
    const auto message = parse_control(bytes);
    if (!message) {
      ++counters.dropped_control;
      return;
    }
    if (std::holds_alternative<Ack>(*message)) {
      auto found = channels.find(stream);
      if (found == channels.end() || found->second.state != ChannelState::Opening || !found->second.open_sent) {
        ++counters.dropped_control;
        return;
      }
      found->second.state = ChannelState::Open;
      push_event(ChannelOpened{stream, found->second.label, false});
      return;
    }
    const auto& open = std::get<OpenRequest>(*message);
    if (channels.contains(stream) || !peer_stream(stream) || stream >= k_streams) {
      ++counters.dropped_control;
      return;
    }
    const bool known_label = open.label == options.accepted_label ||
                             std::find(options.extra_labels.begin(), options.extra_labels.end(), open.label) !=
                                 options.extra_labels.end();
    if (!known_label || open.channel_type != k_reliable_ordered ||
        channels.size() >= k_max_channels) {
      ++counters.refused_opens;
      reset_stream(stream);
      return;
    }
    const auto ack = build_ack();
    pending.push_back({stream, ppid::k_dcep, ack});
    channels.emplace(stream, Channel{open.label, ChannelState::Open, true});
    push_event(ChannelOpened{stream, open.label, true});
  }

  void on_message(std::uint16_t stream, std::uint32_t ppid_value, std::span<const std::uint8_t> bytes) {
    if (ppid_value == ppid::k_dcep) {
      on_control(stream, bytes);
      return;
    }
    const auto found = channels.find(stream);
    // Before its acknowledgement a channel we opened already carries the
    // peer's messages: they follow the open request in order.
    if (found == channels.end()) {
      ++counters.dropped_messages;
      return;
    }
    switch (ppid_value) {
      case ppid::k_string: push_event(ChannelMessage{stream, false, {bytes.begin(), bytes.end()}}); break;
      case ppid::k_binary: push_event(ChannelMessage{stream, true, {bytes.begin(), bytes.end()}}); break;
      case ppid::k_string_empty: push_event(ChannelMessage{stream, false, {}}); break;
      case ppid::k_binary_empty: push_event(ChannelMessage{stream, true, {}}); break;
      default: ++counters.dropped_messages; break;
    }
  }

  void on_notification(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof(sctp_notification::sctp_tlv)) return;
    sctp_notification::sctp_tlv header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.sn_type == SCTP_ASSOC_CHANGE && bytes.size() >= sizeof(sctp_assoc_change)) {
      sctp_assoc_change change{};
      std::memcpy(&change, bytes.data(), sizeof change);
      if (change.sac_state == SCTP_COMM_UP && !up && !down) {
        up = true;
        push_event(AssociationUp{});
      } else if (change.sac_state == SCTP_COMM_LOST || change.sac_state == SCTP_SHUTDOWN_COMP ||
                 change.sac_state == SCTP_CANT_STR_ASSOC) {
        if (!down) {
          down = true;
          up = false;
          push_event(AssociationDown{"Соединение каналов данных потеряно"});
        }
      }
    } else if (header.sn_type == SCTP_STREAM_RESET_EVENT && bytes.size() >= sizeof(sctp_stream_reset_event)) {
      sctp_stream_reset_event reset{};
      std::memcpy(&reset, bytes.data(), sizeof reset);
      if ((reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) == 0) return;
      const std::size_t count =
          std::min<std::size_t>((bytes.size() - sizeof(sctp_stream_reset_event)) / sizeof(std::uint16_t), k_streams);
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t stream = 0;
        std::memcpy(&stream, bytes.data() + sizeof(sctp_stream_reset_event) + i * sizeof stream, sizeof stream);
        if (channels.erase(stream) > 0) {
          push_event(ChannelClosed{stream});
          // Closing is both ways: our side of the stream is reset in turn.
          if (peer_stream(stream)) reset_stream(stream);
        }
      }
    }
  }

  void on_receive(const void* data, std::size_t length, const sctp_rcvinfo& info, int flags) {
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), length);
    const bool complete = (flags & MSG_EOR) != 0;
    if ((flags & MSG_NOTIFICATION) != 0) {
      if (complete && !partial_active) on_notification(bytes);
      return;
    }
    if (!complete || partial_active) {
      // A large message arrives in parts; it is bounded here, not by usrsctp.
      partial_active = true;
      if (!partial_oversized && partial.size() + bytes.size() <= k_max_message) {
        partial.insert(partial.end(), bytes.begin(), bytes.end());
      } else {
        partial_oversized = true;
        partial.clear();
      }
      if (!complete) return;
      const bool oversized = partial_oversized;
      auto whole = std::move(partial);
      partial = {};
      partial_active = false;
      partial_oversized = false;
      if (oversized) {
        ++counters.dropped_messages;
        return;
      }
      on_message(info.rcv_sid, ntohl(info.rcv_ppid), whole);
      return;
    }
    if (bytes.size() > k_max_message) {
      ++counters.dropped_messages;
      return;
    }
    on_message(info.rcv_sid, ntohl(info.rcv_ppid), bytes);
  }
};

namespace {

void take_packet(void* context, const std::uint8_t* bytes, std::size_t length) {
  auto* core = static_cast<Association::Core*>(context);
  if (core->outgoing.size() >= Association::k_max_outgoing) {
    ++core->counters.dropped_packets;
    return;
  }
  core->outgoing.emplace_back(bytes, bytes + length);
}

int receive(struct socket* /*sock*/, union sctp_sockstore /*address*/, void* data, std::size_t length,
            struct sctp_rcvinfo info, int flags, void* ulp_info) {
  if (data == nullptr) return 1;
  if (Facility::instance().attached(ulp_info)) static_cast<Association::Core*>(ulp_info)->on_receive(data, length, info, flags);
  std::free(data);
  return 1;
}

sockaddr_conn conn_address(Association::Core* core) {
  sockaddr_conn address{};
  address.sconn_family = AF_CONN;
  address.sconn_port = htons(k_port);
  address.sconn_addr = core;
  return address;
}

}  // namespace

std::expected<std::unique_ptr<Association>, std::string> Association::create(AssociationOptions options, Instant now) {
  auto core = std::make_unique<Core>();
  core->options = std::move(options);
  core->next_stream = core->options.dtls_client ? 0 : 1;
  auto& facility = Facility::instance();
  std::lock_guard lock(facility.mutex());
  core->offset = facility.join(now);
  facility.attach(core.get(), take_packet);
  usrsctp_register_address(core.get());
  auto fail = [&](const char* what) {
    std::string text = sys_text(what);
    if (core->sock != nullptr) usrsctp_close(core->sock);
    usrsctp_deregister_address(core.get());
    facility.detach(core.get());
    return std::unexpected(std::move(text));
  };
  core->sock = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, receive, nullptr, 0, core.get());
  if (core->sock == nullptr) return fail("usrsctp_socket");
  if (usrsctp_set_non_blocking(core->sock, 1) != 0) return fail("usrsctp_set_non_blocking");
  // Closing aborts at once: nothing lingers in usrsctp after the session.
  linger no_linger{1, 0};
  if (usrsctp_setsockopt(core->sock, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger) != 0) {
    return fail("SO_LINGER");
  }
  const int on = 1;
  if (usrsctp_setsockopt(core->sock, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on) != 0) {
    return fail("SCTP_RECVRCVINFO");
  }
  if (usrsctp_setsockopt(core->sock, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on) != 0) return fail("SCTP_NODELAY");
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  if (usrsctp_setsockopt(core->sock, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset) != 0) {
    return fail("SCTP_ENABLE_STREAM_RESET");
  }
  for (const std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    if (usrsctp_setsockopt(core->sock, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event) != 0) {
      return fail("SCTP_EVENT");
    }
  }
  sctp_initmsg init{};
  init.sinit_num_ostreams = k_streams;
  init.sinit_max_instreams = k_streams;
  if (usrsctp_setsockopt(core->sock, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init) != 0) {
    return fail("SCTP_INITMSG");
  }
  // Every packet must fit one DTLS record of a 1,200-byte datagram.
  sctp_paddrparams path{};
  path.spp_assoc_id = SCTP_FUTURE_ASSOC;
  path.spp_pathmtu = k_path_mtu;
  path.spp_flags = SPP_PMTUD_DISABLE;
  if (usrsctp_setsockopt(core->sock, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &path, sizeof path) != 0) {
    return fail("SCTP_PEER_ADDR_PARAMS");
  }
  auto local = conn_address(core.get());
  if (usrsctp_bind(core->sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail("usrsctp_bind");
  auto association = std::unique_ptr<Association>(new Association(std::move(core)));
  association->m_next_timeout = now + k_tick;
  return association;
}

Association::Association(std::unique_ptr<Core> core) : m_core(std::move(core)) {}

Association::~Association() {
  auto& facility = Facility::instance();
  std::lock_guard lock(facility.mutex());
  facility.detach(m_core.get());
  usrsctp_close(m_core->sock);
  usrsctp_deregister_address(m_core.get());
}

std::expected<void, std::string> Association::start(Instant now) {
  auto& facility = Facility::instance();
  std::lock_guard lock(facility.mutex());
  auto remote = conn_address(m_core.get());
  if (usrsctp_connect(m_core->sock, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 &&
      errno != EINPROGRESS) {
    return std::unexpected(sys_text("usrsctp_connect"));
  }
  facility.advance(now + m_core->offset);
  m_next_timeout = now + k_tick;
  return {};
}

std::expected<std::uint16_t, std::string> Association::open_channel(std::string label, Instant now) {
  if (label.size() > k_max_label) return std::unexpected(std::string("Слишком длинное имя канала данных"));
  auto& facility = Facility::instance();
  std::lock_guard lock(facility.mutex());
  auto& core = *m_core;
  if (core.down) return std::unexpected(std::string("Соединение каналов данных закрыто"));
  if (core.channels.size() >= k_max_channels) return std::unexpected(std::string("Слишком много каналов данных"));
  while (core.next_stream < k_streams && core.channels.contains(core.next_stream)) core.next_stream += 2;
  if (core.next_stream >= k_streams) return std::unexpected(std::string("Слишком много каналов данных"));
  const std::uint16_t stream = core.next_stream;
  core.next_stream += 2;
  core.channels.emplace(stream, Channel{std::move(label), ChannelState::Opening, false});
  core.flush_pending();
  facility.advance(now + core.offset);
  return stream;
}

std::expected<void, std::string> Association::send(std::uint16_t stream, bool binary,
                                                   std::span<const std::uint8_t> data, Instant now) {
  if (data.size() > k_max_message) return std::unexpected(std::string("Слишком большое сообщение канала данных"));
  auto& facility = Facility::instance();
  std::lock_guard lock(facility.mutex());
  auto& core = *m_core;
  if (!core.up || !core.channels.contains(stream)) return std::unexpected(std::string("Канал данных не открыт"));
  if (core.pending.size() >= k_max_pending) return std::unexpected(std::string("Очередь канала данных переполнена"));
  // An empty message travels as one zero byte under its own identifier.
  static constexpr std::uint8_t k_zero[1] = {0};
  const std::uint32_t kind = data.empty() ? (binary ? ppid::k_binary_empty : ppid::k_string_empty)
                                          : (binary ? ppid::k_binary : ppid::k_string);
  const auto bytes = data.empty() ? std::span<const std::uint8_t>(k_zero) : data;
  if (!core.pending.empty() || !core.try_send(stream, kind, bytes)) {
    if (!core.pending.empty() || errno == EWOULDBLOCK || errno == EAGAIN) {
      core.pending.push_back({stream, kind, {bytes.begin(), bytes.end()}});
    } else {
      return std::unexpected(sys_text("Не удалось отправить сообщение канала данных"));
    }
  }
  facility.advance(now + core.offset);
  return {};
}

std::expected<void, std::string> Association::send_raw(std::uint16_t stream, std::uint32_t payload_id,
                                                       std::span<const std::uint8_t> data, Instant now) {
  if (data.empty() || data.size() > k_max_message) return std::unexpected(std::string("Некорректное сообщение"));
  auto& facility = Facility::instance();
  std::lock_guard lock(facility.mutex());
  if (!m_core->up) return std::unexpected(std::string("Канал данных не открыт"));
  if (!m_core->try_send(stream, payload_id, data)) return std::unexpected(sys_text("usrsctp_sendv"));
  facility.advance(now + m_core->offset);
  return {};
}

void Association::handle_packet(std::span<const std::uint8_t> packet, Instant now) {
  // The common header alone is 12 bytes; anything larger than a DTLS record
  // set can carry is not from a sound peer.
  auto& facility = Facility::instance();
  std::lock_guard lock(facility.mutex());
  if (packet.size() < 12 || packet.size() > k_max_packet) {
    ++m_core->counters.dropped_packets;
    return;
  }
  facility.advance(now + m_core->offset);
  usrsctp_conninput(m_core.get(), packet.data(), packet.size(), 0);
  m_core->flush_pending();
  m_next_timeout = now + k_tick;
}

void Association::handle_timeout(Instant now) {
  auto& facility = Facility::instance();
  std::lock_guard lock(facility.mutex());
  facility.advance(now + m_core->offset);
  m_core->flush_pending();
  m_next_timeout = now + k_tick;
}

std::optional<std::vector<std::uint8_t>> Association::pop_outgoing() {
  std::lock_guard lock(Facility::instance().mutex());
  if (m_core->outgoing.empty()) return std::nullopt;
  auto packet = std::move(m_core->outgoing.front());
  m_core->outgoing.pop_front();
  return packet;
}

std::optional<ChannelEvent> Association::pop_event() {
  std::lock_guard lock(Facility::instance().mutex());
  if (m_core->events.empty()) return std::nullopt;
  auto event = std::move(m_core->events.front());
  m_core->events.pop_front();
  return event;
}

bool Association::is_up() const noexcept {
  std::lock_guard lock(Facility::instance().mutex());
  return m_core->up;
}

bool Association::is_channel_open(std::uint16_t stream) const noexcept {
  std::lock_guard lock(Facility::instance().mutex());
  const auto found = m_core->channels.find(stream);
  return found != m_core->channels.end() && found->second.state == ChannelState::Open;
}

bool Association::can_send(std::uint16_t stream) const noexcept {
  std::lock_guard lock(Facility::instance().mutex());
  const auto found = m_core->channels.find(stream);
  return m_core->up && !m_core->down && found != m_core->channels.end() && found->second.state == ChannelState::Open &&
         m_core->pending.size() < k_max_pending;
}

AssociationCounters Association::counters() const noexcept {
  std::lock_guard lock(Facility::instance().mutex());
  return m_core->counters;
}

}  // namespace veska::media::rtc::sctp
