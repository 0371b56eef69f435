#pragma once

/// The TURN client (RFC 8656) without I/O, over the STUN codec: the caller
/// hands it the bytes it received from the relay server and the time, and
/// takes from it the bytes to send, its events and the peers' data. It holds
/// one UDP allocation with long-term credentials, keeps it, its permissions
/// and its channel bindings refreshed, and frames peer data as Send
/// indications or ChannelData (padded to 4 bytes over a stream transport).
/// Everything it keeps from the server is bounded; nothing of the
/// credentials, the realm-keyed hash or the nonce leaves it except on the wire.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/base/secret.hpp"
#include "veska/media/rtc/address.hpp"
#include "veska/media/rtc/stun.hpp"

namespace veska::media::rtc::turn {

/// Nanoseconds of the caller's monotonic clock.
using Time = std::int64_t;

inline constexpr std::uint16_t k_first_channel = 0x4000;
inline constexpr std::uint16_t k_last_channel = 0x4FFF;
/// The largest framed message of a stream transport: ChannelData with a
/// 65,535-byte payload and its header, padded to 4 bytes.
inline constexpr std::size_t k_max_stream_message = 65540;

namespace method {
inline constexpr std::uint16_t k_allocate = 0x003;
inline constexpr std::uint16_t k_refresh = 0x004;
inline constexpr std::uint16_t k_send = 0x006;
inline constexpr std::uint16_t k_data = 0x007;
inline constexpr std::uint16_t k_create_permission = 0x008;
inline constexpr std::uint16_t k_channel_bind = 0x009;
}  // namespace method

namespace attr {
inline constexpr std::uint16_t k_channel_number = 0x000C;
inline constexpr std::uint16_t k_lifetime = 0x000D;
inline constexpr std::uint16_t k_xor_peer_address = 0x0012;
inline constexpr std::uint16_t k_data = 0x0013;
inline constexpr std::uint16_t k_xor_relayed_address = 0x0016;
inline constexpr std::uint16_t k_requested_address_family = 0x0017;
inline constexpr std::uint16_t k_requested_transport = 0x0019;
}  // namespace attr

enum class Transport : std::uint8_t { Udp, Tcp };
enum class Family : std::uint8_t { Ipv4, Ipv6 };

struct Credentials {
  Secret username;
  Secret password;
};

struct ClientConfig {
  Transport transport = Transport::Udp;
  /// The local and the server end of the transport to the relay server.
  Address local;
  Address server;
  Credentials credentials;
  Family family = Family::Ipv4;
};

/// The long-term credential key, MD5(username ":" realm ":" password).
[[nodiscard]] Secret long_term_key(const Secret& username, std::string_view realm, const Secret& password);

enum class EventKind : std::uint8_t {
  AllocationCreated,
  AllocationRefused,
  PermissionCreated,
  PermissionFailed,
  ChannelBound,
  ChannelFailed,
};

struct Event {
  EventKind kind = EventKind::AllocationCreated;
  /// The relayed address (allocation created), or the peer.
  Address address;
};

struct PeerData {
  Address peer;
  std::vector<std::uint8_t> payload;
};

enum class Received : std::uint8_t {
  /// A response or indication the client consumed (or, over a stream, part
  /// of one it keeps).
  Handled,
  /// Not for this client, unverifiable or from a peer without a permission.
  Ignored,
  /// Peer data, now waiting in `take_peer_data`.
  PeerData,
};

/// Cuts a stream transport's bytes into STUN messages and ChannelData
/// frames. It never keeps more than one unfinished message, and that one is
/// at most `k_max_stream_message` bytes; a header that frames neither kind
/// breaks the stream for good.
class StreamReassembler {
 public:
  /// Appends bytes and hands each finished message (with its padding
  /// stripped for ChannelData) to `on_message`. False once the stream broke.
  template <typename OnMessage>
  bool push(std::span<const std::uint8_t> bytes, OnMessage&& on_message) {
    while (!bytes.empty() && !m_broken) {
      const std::size_t take = std::min(needed(), bytes.size());
      m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      if (m_buffer.size() == 4) frame_header();
      if (m_broken) break;
      if (m_buffer.size() >= 4 && m_buffer.size() == m_total) {
        on_message(std::span<const std::uint8_t>(m_buffer).first(m_payload_end));
        m_buffer.clear();
        m_total = 0;
      }
    }
    return !m_broken;
  }
  [[nodiscard]] bool broken() const noexcept { return m_broken; }
  [[nodiscard]] std::size_t buffered() const noexcept { return m_buffer.size(); }

 private:
  [[nodiscard]] std::size_t needed() const noexcept { return m_buffer.size() < 4 ? 4 - m_buffer.size() : m_total - m_buffer.size(); }
  void frame_header();

  std::vector<std::uint8_t> m_buffer;
  std::size_t m_total = 0;
  std::size_t m_payload_end = 0;
  bool m_broken = false;
};

/// A peer's IP address without its port: permissions are per address.
using PeerIp = std::pair<bool, std::array<std::uint8_t, 16>>;
[[nodiscard]] PeerIp peer_ip(const Address& address) noexcept;

class Client {
 public:
  /// Starts the allocation: the first Allocate request is ready to send.
  Client(ClientConfig config, Time now);

  [[nodiscard]] const Address& local() const noexcept { return m_config.local; }
  [[nodiscard]] const Address& server() const noexcept { return m_config.server; }
  [[nodiscard]] Transport transport() const noexcept { return m_config.transport; }

  /// Bytes from the server: one datagram over UDP, any piece of the byte
  /// stream over TCP.
  Received receive(std::span<const std::uint8_t> bytes, Time now);
  /// Retransmissions, refreshes and expiries; true once the allocation is
  /// closed (expired, refresh refused, stream broken).
  bool poll(Time now);

  [[nodiscard]] std::optional<std::vector<std::uint8_t>> next_transmit();
  [[nodiscard]] std::optional<Event> next_event();
  /// Peer data in the order it arrived.
  [[nodiscard]] std::vector<PeerData> take_peer_data();

  /// Whether a permission for the peer's IP address was asked for and not refused.
  [[nodiscard]] bool has_permission(const Address& peer) const;
  /// Asks for a permission for the peer's IP address; false when nothing is
  /// allocated or the permission table is full.
  bool create_permission(const Address& peer, Time now);
  /// The framed bytes that carry `payload` to `peer`: ChannelData once a
  /// channel is bound, a Send indication until then (it also asks for the
  /// channel). Nothing without an allocation, a permission, or for a payload
  /// of more than 65,535 bytes.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> send_to(const Address& peer,
                                                                 std::span<const std::uint8_t> payload, Time now);
  /// Asks the server to delete the allocation (Refresh, lifetime 0); false
  /// when nothing is allocated.
  bool delete_allocation(Time now);

  /// Test seam: read only by the tests.
  [[nodiscard]] bool allocated() const noexcept { return m_state == State::Allocated; }

 private:
  enum class State : std::uint8_t { Allocating, Allocated, Refused, Closed, Deleted };
  enum class Kind : std::uint8_t { Allocate, Refresh, Permission, ChannelBind };

  struct Transaction {
    Kind kind = Kind::Allocate;
    Address peer;
    std::uint16_t channel = 0;
    std::uint32_t lifetime = 0;
    std::vector<std::uint8_t> bytes;
    int sends = 0;
    int auth_retries = 0;
    Time rto = 0;
    Time next_send = 0;
    Time deadline = 0;
  };
  struct Permission {
    bool installed = false;
    bool pending = false;
    Time refresh_at = 0;
  };
  struct Channel {
    std::uint16_t number = 0;
    bool bound = false;
    bool pending = false;
    bool failed = false;
    Time refresh_at = 0;
  };

  void start(Kind kind, const Address& peer, std::uint16_t channel, std::uint32_t lifetime, int auth_retries,
             Time now);
  [[nodiscard]] std::vector<std::uint8_t> build(Kind kind, const Address& peer, std::uint16_t channel,
                                                std::uint32_t lifetime, const stun::TransactionId& id) const;
  Received handle_message(std::span<const std::uint8_t> bytes, Time now);
  Received handle_response(std::span<const std::uint8_t> bytes, const stun::Message& message, Time now);
  Received handle_data_indication(const stun::Message& message);
  Received handle_channel_data(std::span<const std::uint8_t> bytes);
  void succeed(const Transaction& transaction, const stun::Message& message, Time now);
  void fail(const Transaction& transaction);
  void push_transmit(std::vector<std::uint8_t> bytes);
  void push_event(EventKind kind, const Address& address);

  ClientConfig m_config;
  State m_state = State::Allocating;
  Address m_relayed;
  Time m_expires = 0;
  Time m_refresh_at = 0;
  bool m_refresh_pending = false;
  std::string m_realm;
  std::string m_nonce;
  Secret m_key;
  std::map<stun::TransactionId, Transaction> m_transactions;
  std::map<PeerIp, Permission> m_permissions;
  std::map<Address, Channel> m_channels;
  std::uint16_t m_next_channel = k_first_channel;
  std::deque<std::vector<std::uint8_t>> m_transmits;
  std::deque<Event> m_events;
  std::vector<PeerData> m_peer_data;
  std::size_t m_peer_data_bytes = 0;
  StreamReassembler m_stream;
};

}  // namespace veska::media::rtc::turn
