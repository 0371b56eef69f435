/*
 * Keeps one TURN allocation alive without touching a socket or a clock: the caller passes in
 * received bytes and the time, and collects what to send. The constructor queues the Allocate
 * request; receive matches answers to transactions and hands them to succeed or fail, which move
 * m_state and the permission and channel tables. poll must be called regularly, since resends,
 * timeouts and refreshes happen there. next_transmit, next_event and take_peer_data drain bounded
 * queues, while send_to returns its datagram directly. create_permission has to precede send_to
 * for a peer.
 */
#include <openssl/evp.h>

#include <algorithm>

#include "rtc/wire.hpp"
#include "veska/media/rtc/turn.hpp"

namespace veska::media::rtc::turn {
namespace {

// Time counts nanoseconds.
constexpr Time k_ms = 1'000'000;
constexpr Time k_second = 1'000 * k_ms;
// RFC 8489's schedule over UDP: 500 ms, doubling, seven sends, and the last
// one waited for 16 × 500 ms; a stream transport sends once and waits as long.
constexpr Time k_initial_rto = 500 * k_ms;
constexpr int k_max_sends = 7;
// With the doubling in poll, sends fall at 0, 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 seconds; 8 more
// seconds make 39.5.
constexpr Time k_transaction_timeout = 39'500 * k_ms;
// A nonce or realm change is answered twice per transaction; a server that
// keeps asking is treated as refusing.
constexpr int k_max_auth_retries = 2;
// Asked for in each refresh, and assumed when a success answer has no usable LIFETIME.
constexpr std::uint32_t k_default_lifetime = 600;
// Caps what a server grants, so a huge LIFETIME cannot put off the next refresh for longer than an
// hour.
constexpr std::uint32_t k_max_lifetime = 3600;
// TURN permissions last 300 seconds. Asking at 240 leaves a minute, more than the 39.5 seconds a
// transaction may take.
constexpr Time k_permission_refresh = 240 * k_second;
// The same one-minute margin, on a channel binding's 600 seconds.
constexpr Time k_channel_refresh = 540 * k_second;
constexpr std::size_t k_max_permissions = 128;
constexpr std::size_t k_max_channels = 64;
constexpr std::size_t k_max_transactions = 256;
constexpr std::size_t k_max_transmits = 1024;
constexpr std::size_t k_max_events = 256;
constexpr std::size_t k_max_peer_data = 4096;
// Works together with the count above: payloads averaging more than 1024 bytes reach this limit
// before the 4096 entries.
constexpr std::size_t k_max_peer_data_bytes = 4 * 1024 * 1024;
// RFC 8489's bound on REALM and NONCE values.
constexpr std::size_t k_max_realm_or_nonce = 763;
constexpr std::uint8_t k_udp_protocol = 17;

using wire::read16;

std::string text_of(const stun::Attribute* attribute) {
  if (attribute == nullptr) return {};
  return {reinterpret_cast<const char*>(attribute->value.data()), attribute->value.size()};
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A minute early for longer lifetimes, halfway for short ones: 600 gives 540 seconds, 100 gives
// 50. Both branches meet at 120, which gives 60.
Time refresh_delay(std::uint32_t lifetime) {
  const Time life = Time{lifetime} * k_second;
  return lifetime > 120 ? life - 60 * k_second : life / 2;
}

}  // namespace

// The long-term credential key: MD5 over username, realm and password joined by colons. The result
// is the raw 16-byte digest, which may contain zero bytes, so it is handled by size and not as
// text. An empty Secret means the digest failed; callers test for that.
Secret long_term_key(const Secret& username, std::string_view realm, const Secret& password) {
  std::string input;
  // Room for everything at once, two colons included: a string that grew on the way would leave
  // pieces of the password in freed memory.
  input.reserve(username.expose().size() + realm.size() + password.expose().size() + 2);
  input.append(username.expose()).append(":").append(realm).append(":").append(password.expose());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool ok = EVP_Digest(input.data(), input.size(), digest, &size, EVP_md5(), nullptr) == 1;
  Secret wipe_input(std::move(input));
  if (!ok) return Secret{};
  return Secret(std::string(reinterpret_cast<const char*>(digest), size));
}

// Permissions are kept per IP address, so the port is left out. For IPv4 the 12 unused bytes are
// zeroed, or leftovers in them would make one peer look like two.
PeerIp peer_ip(const Address& address) noexcept {
  PeerIp key{address.v6, address.ip};
  if (!address.v6) std::fill(key.second.begin() + 4, key.second.end(), std::uint8_t{0});
  return key;
}

// Needs four buffered bytes. Works out from them how long the next message is: m_total is what it
// occupies on the stream, m_payload_end where its content stops.
void StreamReassembler::frame_header() {
  const std::uint16_t first = static_cast<std::uint16_t>((m_buffer[0] << 8) | m_buffer[1]);
  const std::size_t length = static_cast<std::size_t>((m_buffer[2] << 8) | m_buffer[3]);
  if ((first & 0xC000) == 0) {
    // A STUN message: its length counts the attributes after the 20-byte header.
    if (length % 4 != 0 || stun::k_header_bytes + length > k_max_stream_message) {
      m_broken = true;
      return;
    }
    m_total = stun::k_header_bytes + length;
    m_payload_end = m_total;
  } else if ((first & 0xC000) == 0x4000) {
    // On a stream, channel data is padded to a multiple of 4 that its length field does not count.
    // A length of 5 gives a payload end of 9 and a total of 12.
    m_payload_end = 4 + length;
    m_total = (m_payload_end + 3) & ~std::size_t{3};
  } else {
    // Neither kind of message starts with these top bits, so there is no length to find the next
    // boundary with.
    m_broken = true;
  }
}

Client::Client(ClientConfig config, Time now) : m_config(std::move(config)) {
  // No key exists yet, so this first request goes out unsigned. The server's 401 supplies the
  // realm and nonce for the signed one.
  start(Kind::Allocate, {}, 0, 0, 0, now);
}

std::vector<std::uint8_t> Client::build(Kind kind, const Address& peer, std::uint16_t channel, std::uint32_t lifetime,
                                        const stun::TransactionId& id) const {
  // Indexed by the value of Kind, so the order must follow its enumerators.
  static constexpr std::uint16_t k_methods[] = {method::k_allocate, method::k_refresh, method::k_create_permission,
                                                method::k_channel_bind};
  stun::Builder builder(stun::Class::Request, k_methods[static_cast<int>(kind)], id);
  switch (kind) {
    case Kind::Allocate:
      // The protocol number occupies the top byte of the value: 17 becomes 0x11000000.
      builder.add_u32(attr::k_requested_transport, std::uint32_t{k_udp_protocol} << 24);
      if (m_config.family == Family::Ipv6) builder.add_u32(attr::k_requested_address_family, 0x02000000);
      break;
    case Kind::Refresh:
      builder.add_u32(attr::k_lifetime, lifetime);
      break;
    case Kind::Permission:
      builder.add_xor_address(attr::k_xor_peer_address, peer);
      break;
    case Kind::ChannelBind:
      // The number takes the upper 16 bits: 0x4000 becomes 0x40000000.
      builder.add_u32(attr::k_channel_number, std::uint32_t{channel} << 16);
      builder.add_xor_address(attr::k_xor_peer_address, peer);
      break;
  }
  // Integrity covers what stands before it, so the credentials come after the method's own
  // attributes and the MAC last of all.
  if (!m_key.empty()) {
    builder.add_text(stun::attr::k_username, m_config.credentials.username.expose());
    builder.add_text(stun::attr::k_realm, m_realm);
    builder.add_text(stun::attr::k_nonce, m_nonce);
    builder.add_integrity(bytes_of(m_key.expose()));
  }
  return std::move(builder).take();
}

// Each call makes a new transaction ID, including a retry after an authentication error. Resends
// in poll reuse the stored bytes and so keep their ID.
void Client::start(Kind kind, const Address& peer, std::uint16_t channel, std::uint32_t lifetime, int auth_retries,
                   Time now) {
  if (m_transactions.size() >= k_max_transactions) return;
  const stun::TransactionId id = stun::random_transaction();
  Transaction transaction;
  transaction.kind = kind;
  transaction.peer = peer;
  transaction.channel = channel;
  transaction.lifetime = lifetime;
  transaction.bytes = build(kind, peer, channel, lifetime, id);
  transaction.sends = 1;
  transaction.auth_retries = auth_retries;
  transaction.rto = k_initial_rto;
  transaction.next_send = now + k_initial_rto;
  transaction.deadline = now + k_transaction_timeout;
  // Queues a copy; the transaction keeps its own bytes for resending.
  push_transmit(transaction.bytes);
  m_transactions.insert_or_assign(id, std::move(transaction));
}

// When the queue is full the new datagram is dropped, not the oldest. Over UDP a request lost here
// is still in m_transactions and goes out again from poll.
void Client::push_transmit(std::vector<std::uint8_t> bytes) {
  if (m_transmits.size() < k_max_transmits) m_transmits.push_back(std::move(bytes));
}

void Client::push_event(EventKind kind, const Address& address) {
  if (m_events.size() < k_max_events) m_events.push_back({kind, address});
}

// A UDP datagram is one message, while a stream chunk may hold several or just part of one. The
// result sums up the chunk: PeerData beats Handled, which beats Ignored, whatever the order.
Received Client::receive(std::span<const std::uint8_t> bytes, Time now) {
  if (m_config.transport == Transport::Udp) return handle_message(bytes, now);
  Received result = Received::Ignored;
  const bool intact = m_stream.push(bytes, [&](std::span<const std::uint8_t> message) {
    const Received one = handle_message(message, now);
    if (one == Received::PeerData || (one == Received::Handled && result == Received::Ignored)) result = one;
  });
  if (!intact) {
    // The framing is lost: nothing later on this stream can be trusted.
    if (m_state == State::Allocated || m_state == State::Allocating) m_state = State::Closed;
    return Received::Ignored;
  }
  // A chunk that merely added to an unfinished message was still used, so it counts as Handled.
  return m_stream.buffered() > 0 && result == Received::Ignored ? Received::Handled : result;
}

Received Client::handle_message(std::span<const std::uint8_t> bytes, Time now) {
  // The top two bits tell the formats apart: 01 is channel data, and stun::parse accepts 00 alone.
  if (bytes.size() >= 4 && (bytes[0] & 0xC0) == 0x40) return handle_channel_data(bytes);
  auto message = stun::parse(bytes);
  if (!message) return Received::Ignored;
  if (message->message_class == stun::Class::Success || message->message_class == stun::Class::Error) {
    return handle_response(bytes, *message, now);
  }
  if (message->message_class == stun::Class::Indication && message->method == method::k_data) {
    return handle_data_indication(*message);
  }
  return Received::Ignored;
}

Received Client::handle_response(std::span<const std::uint8_t> bytes, const stun::Message& message, Time now) {
  const auto found = m_transactions.find(message.transaction);
  // Also the end of a duplicate: the first accepted answer removes the transaction, so a second
  // one to a resent request finds nothing.
  if (found == m_transactions.end()) return Received::Ignored;
  const bool signed_request = !m_key.empty();
  // With a key in hand, a wrong MAC is dropped and the transaction goes on waiting for a good
  // answer. A success without a MAC is dropped as well, but an error without one goes through,
  // because servers send 401 and 438 challenges unsigned.
  if (message.integrity_offset && signed_request &&
      !stun::verify_integrity(bytes, message, bytes_of(m_key.expose()))) {
    return Received::Ignored;
  }
  if (message.message_class == stun::Class::Success && signed_request && !message.integrity_offset) {
    return Received::Ignored;
  }
  // Moved out and erased before anything is done with it: start inserts into the same map, and the
  // old entry must not outlive its answer.
  Transaction transaction = std::move(found->second);
  m_transactions.erase(found);
  if (message.message_class == stun::Class::Success) {
    succeed(transaction, message, now);
    return Received::Handled;
  }
  const auto* error = message.find(stun::attr::k_error_code);
  const std::optional<int> code = error != nullptr ? stun::decode_error_code(error->value) : std::nullopt;
  // 401 asks for credentials and 438 reports a stale nonce. A missing or malformed code is an
  // empty optional, equals neither and ends in fail.
  if ((code == 401 || code == 438) && transaction.auth_retries < k_max_auth_retries) {
    std::string realm = text_of(message.find(stun::attr::k_realm));
    std::string nonce = text_of(message.find(stun::attr::k_nonce));
    // A stale-nonce answer may leave the realm out; the one already in use then still applies.
    if (realm.empty()) realm = m_realm;
    if (!realm.empty() && !nonce.empty() && realm.size() <= k_max_realm_or_nonce &&
        nonce.size() <= k_max_realm_or_nonce) {
      // The key depends on the realm but not on the nonce, so a new nonce alone costs no digest.
      // The comparison has to come before m_realm is overwritten.
      if (realm != m_realm || m_key.empty()) {
        m_key = long_term_key(m_config.credentials.username, realm, m_config.credentials.password);
      }
      m_realm = std::move(realm);
      m_nonce = std::move(nonce);
      if (!m_key.empty()) {
        // Repeats the same request under the new nonce with a full timeout of its own; the raised
        // count is what ends the exchange with a server that keeps asking.
        start(transaction.kind, transaction.peer, transaction.channel, transaction.lifetime,
              transaction.auth_retries + 1, now);
        return Received::Handled;
      }
    }
  }
  fail(transaction);
  return Received::Handled;
}

void Client::succeed(const Transaction& transaction, const stun::Message& message, Time now) {
  // A LIFETIME that is absent or not 4 bytes long gives the fallback. An explicit 0 is passed on,
  // and both callers treat it as having no allocation.
  const auto lifetime_of = [&](std::uint32_t fallback) {
    const auto* value = message.find(attr::k_lifetime);
    if (value == nullptr || value->value.size() != 4) return fallback;
    return std::min(wire::read32(value->value, 0), k_max_lifetime);
  };
  switch (transaction.kind) {
    case Kind::Allocate: {
      if (m_state != State::Allocating) return;
      std::optional<Address> relayed;
      // Every relayed address is tried, not just the first that find would give, as an answer can
      // carry one per family.
      for (const auto& attribute : message.attributes) {
        if (attribute.type != attr::k_xor_relayed_address) continue;
        relayed = stun::decode_address(attribute.value, message.transaction, true);
        if (relayed && relayed->v6 == (m_config.family == Family::Ipv6) && relayed->port != 0) break;
        // Dropped again, or an unsuitable last address would still be set after the loop.
        relayed.reset();
      }
      const std::uint32_t lifetime = lifetime_of(k_default_lifetime);
      if (!relayed || lifetime == 0) {
        // An allocation of the other family, or none at all, is of no use to
        // the caller: as good as a refusal.
        m_state = State::Refused;
        push_event(EventKind::AllocationRefused, {});
        return;
      }
      m_state = State::Allocated;
      m_relayed = *relayed;
      m_expires = now + Time{lifetime} * k_second;
      m_refresh_at = now + refresh_delay(lifetime);
      push_event(EventKind::AllocationCreated, m_relayed);
      return;
    }
    case Kind::Refresh: {
      m_refresh_pending = false;
      // A transaction with lifetime 0 is the one from delete_allocation; there is nothing left to
      // extend.
      if (transaction.lifetime == 0 || m_state != State::Allocated) return;
      const std::uint32_t lifetime = lifetime_of(k_default_lifetime);
      if (lifetime == 0) {
        m_state = State::Closed;
        return;
      }
      m_expires = now + Time{lifetime} * k_second;
      m_refresh_at = now + refresh_delay(lifetime);
      return;
    }
    case Kind::Permission: {
      // The entry may be gone by the time the answer arrives. The same path serves the first grant
      // and later refreshes, so PermissionCreated can come repeatedly for one peer, as
      // ChannelBound can below.
      const auto found = m_permissions.find(peer_ip(transaction.peer));
      if (found == m_permissions.end()) return;
      found->second.installed = true;
      found->second.pending = false;
      found->second.refresh_at = now + k_permission_refresh;
      push_event(EventKind::PermissionCreated, transaction.peer);
      return;
    }
    case Kind::ChannelBind: {
      // Channels are looked up by address and port together, unlike permissions.
      const auto found = m_channels.find(transaction.peer);
      if (found == m_channels.end()) return;
      found->second.bound = true;
      found->second.pending = false;
      found->second.refresh_at = now + k_channel_refresh;
      push_event(EventKind::ChannelBound, transaction.peer);
      return;
    }
  }
}

// Reached from final error answers and from timeouts in poll, except an Allocate that timed out.
void Client::fail(const Transaction& transaction) {
  switch (transaction.kind) {
    case Kind::Allocate:
      if (m_state == State::Allocating) {
        m_state = State::Refused;
        push_event(EventKind::AllocationRefused, {});
      }
      return;
    case Kind::Refresh:
      m_refresh_pending = false;
      // A refused refresh closes the client at once, even if the old lifetime has time left. A
      // failed delete leaves the state at Deleted.
      if (transaction.lifetime != 0 && m_state == State::Allocated) m_state = State::Closed;
      return;
    case Kind::Permission:
      // With the entry gone, send_to and incoming data for this IP stop until create_permission is
      // called again.
      m_permissions.erase(peer_ip(transaction.peer));
      push_event(EventKind::PermissionFailed, transaction.peer);
      return;
    case Kind::ChannelBind: {
      // Kept, unbound: the peer goes on with Send indications and no new
      // binding is asked for on every datagram.
      const auto found = m_channels.find(transaction.peer);
      if (found != m_channels.end()) {
        found->second.bound = false;
        found->second.pending = false;
        found->second.failed = true;
      }
      push_event(EventKind::ChannelFailed, transaction.peer);
      return;
    }
  }
}

Received Client::handle_data_indication(const stun::Message& message) {
  if (m_state != State::Allocated) return Received::Ignored;
  const auto* peer_value = message.find(attr::k_xor_peer_address);
  const auto* data = message.find(attr::k_data);
  if (peer_value == nullptr || data == nullptr) return Received::Ignored;
  const auto peer = stun::decode_address(peer_value->value, message.transaction, true);
  // The permission check goes by IP, so data from any port of a permitted peer is accepted.
  if (!peer || !has_permission(*peer)) return Received::Ignored;
  // Full queues drop the new datagram. Both limits are tested before storing, and
  // m_peer_data_bytes must move together with m_peer_data.
  if (m_peer_data.size() >= k_max_peer_data || m_peer_data_bytes + data->value.size() > k_max_peer_data_bytes) {
    return Received::Ignored;
  }
  m_peer_data_bytes += data->value.size();
  m_peer_data.push_back({*peer, {data->value.begin(), data->value.end()}});
  return Received::PeerData;
}

Received Client::handle_channel_data(std::span<const std::uint8_t> bytes) {
  if (m_state != State::Allocated) return Received::Ignored;
  const std::uint16_t number = read16(bytes, 0);
  const std::size_t length = read16(bytes, 2);
  // Bytes beyond the stated length are tolerated as padding; a length beyond the buffer is not.
  if (number < k_first_channel || number > k_last_channel || 4 + length > bytes.size()) return Received::Ignored;
  // The table is keyed by address, so the number needs a search, over 64 entries at most. A
  // pending binding matches too, because data may overtake the answer that confirms it.
  const auto channel = std::find_if(m_channels.begin(), m_channels.end(), [&](const auto& entry) {
    return entry.second.number == number && (entry.second.bound || entry.second.pending);
  });
  if (channel == m_channels.end() || !has_permission(channel->first)) return Received::Ignored;
  if (m_peer_data.size() >= k_max_peer_data || m_peer_data_bytes + length > k_max_peer_data_bytes) {
    return Received::Ignored;
  }
  m_peer_data_bytes += length;
  const auto payload = bytes.subspan(4, length);
  m_peer_data.push_back({channel->first, {payload.begin(), payload.end()}});
  return Received::PeerData;
}

// Returns true once the client is closed and needs no more polling. Timeouts are settled before
// refreshes, so a refresh that has just failed closes the client before anything new is started.
bool Client::poll(Time now) {
  if (m_stream.broken() && (m_state == State::Allocated || m_state == State::Allocating)) m_state = State::Closed;
  if (m_state == State::Closed) return true;
  // Gathered first and erased afterwards, since erasing inside the loop would invalidate its
  // iterator.
  std::vector<stun::TransactionId> expired;
  for (auto& [id, transaction] : m_transactions) {
    if (now >= transaction.deadline) {
      expired.push_back(id);
    } else if (m_config.transport == Transport::Udp && transaction.sends < k_max_sends &&
               now >= transaction.next_send) {
      push_transmit(transaction.bytes);
      ++transaction.sends;
      transaction.rto *= 2;
      // Counted from now, so a late poll pushes the later sends back, while the deadline stays
      // where it was.
      transaction.next_send = now + transaction.rto;
    }
  }
  for (const auto& id : expired) {
    const auto found = m_transactions.find(id);
    Transaction transaction = std::move(found->second);
    m_transactions.erase(found);
    // Unlike fail, this path sets Refused without pushing AllocationRefused.
    if (transaction.kind == Kind::Allocate) {
      // No answer at all is not a refusal; the caller's own wait decides.
      if (m_state == State::Allocating) m_state = State::Refused;
      continue;
    }
    fail(transaction);
  }
  if (m_state != State::Allocated) return m_state == State::Closed;
  if (now >= m_expires) {
    m_state = State::Closed;
    return true;
  }
  // The flag keeps later polls from starting a second refresh while one is under way; succeed and
  // fail clear it.
  if (now >= m_refresh_at && !m_refresh_pending) {
    m_refresh_pending = true;
    start(Kind::Refresh, {}, 0, k_default_lifetime, 0, now);
  }
  for (auto& [ip, permission] : m_permissions) {
    // The entry stays in place during the refresh, so traffic with the peer goes on meanwhile.
    if (permission.installed && !permission.pending && now >= permission.refresh_at) {
      permission.pending = true;
      Address peer;
      peer.v6 = ip.first;
      peer.ip = ip.second;
      start(Kind::Permission, peer, 0, 0, 0, now);
    }
  }
  for (auto& [peer, channel] : m_channels) {
    if (channel.bound && !channel.pending && now >= channel.refresh_at) {
      channel.pending = true;
      start(Kind::ChannelBind, peer, channel.number, 0, 0, now);
    }
  }
  return false;
}

std::optional<std::vector<std::uint8_t>> Client::next_transmit() {
  if (m_transmits.empty()) return std::nullopt;
  auto bytes = std::move(m_transmits.front());
  m_transmits.pop_front();
  return bytes;
}

std::optional<Event> Client::next_event() {
  if (m_events.empty()) return std::nullopt;
  const Event event = m_events.front();
  m_events.pop_front();
  return event;
}

std::vector<PeerData> Client::take_peer_data() {
  // Reset along with the queue, or the byte limit would keep counting data already handed over.
  m_peer_data_bytes = 0;
  return std::exchange(m_peer_data, {});
}

// True from create_permission on, before the server has answered.
bool Client::has_permission(const Address& peer) const { return m_permissions.contains(peer_ip(peer)); }

bool Client::create_permission(const Address& peer, Time now) {
  if (m_state != State::Allocated) return false;
  const PeerIp key = peer_ip(peer);
  // Asking again for a known IP, even with another port, sends nothing and succeeds.
  if (m_permissions.contains(key)) return true;
  if (m_permissions.size() >= k_max_permissions) return false;
  // Entered before the request starts, because succeed updates an existing entry and does not
  // create one.
  m_permissions.emplace(key, Permission{false, true, 0});
  Address bare = peer;
  bare.port = 0;
  start(Kind::Permission, bare, 0, 0, 0, now);
  return true;
}

// Returns the datagram for the caller to send. The first one to a peer also queues a ChannelBind
// and itself goes as a Send indication; once the binding is confirmed, the 4-byte channel header
// replaces it. Returns nothing without an allocation, without a permission or for an oversized
// payload.
std::optional<std::vector<std::uint8_t>> Client::send_to(const Address& peer, std::span<const std::uint8_t> payload,
                                                         Time now) {
  if (m_state != State::Allocated || payload.size() > 0xFFFF || !has_permission(peer)) return std::nullopt;
  auto channel = m_channels.find(peer);
  // A failed binding stays in the table, so it is not asked for again. With the table full or the
  // numbers used up, the peer simply stays on Send indications.
  if (channel == m_channels.end() && m_channels.size() < k_max_channels && m_next_channel <= k_last_channel) {
    channel = m_channels.emplace(peer, Channel{m_next_channel++, false, true, false, 0}).first;
    start(Kind::ChannelBind, peer, channel->second.number, 0, 0, now);
  }
  std::vector<std::uint8_t> out;
  if (channel != m_channels.end() && channel->second.bound) {
    out.reserve(4 + payload.size() + 3);
    wire::put16(out, channel->second.number);
    wire::put16(out, static_cast<std::uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    // Padding is needed where messages follow each other on a stream, as frame_header expects; the
    // length field above leaves it out.
    if (m_config.transport == Transport::Tcp) {
      while (out.size() % 4 != 0) out.push_back(0);
    }
    return out;
  }
  // The codec's builder bounds attribute values for what it reads; a Send
  // indication's DATA is ours and may be as long as the message allows.
  stun::Builder builder(stun::Class::Indication, method::k_send, stun::random_transaction());
  builder.add_xor_address(attr::k_xor_peer_address, peer);
  out = std::move(builder).take();
  const std::size_t padded = (payload.size() + 3) & ~std::size_t{3};
  // The header's 16-bit length must hold the attributes. With an IPv4 peer they take 16 bytes plus
  // the padded payload, so 65516 bytes still fit and 65517, padded to 65520, do not.
  if (out.size() + 4 + padded - stun::k_header_bytes > 0xFFFF) return std::nullopt;
  wire::put16(out, attr::k_data);
  wire::put16(out, static_cast<std::uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  while (out.size() % 4 != 0) out.push_back(0);
  const std::size_t length = out.size() - stun::k_header_bytes;
  // Patched by hand, because DATA was appended after the builder had set its length.
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = static_cast<std::uint8_t>(length);
  return out;
}

bool Client::delete_allocation(Time now) {
  if (m_state != State::Allocated) return false;
  m_state = State::Deleted;
  // Answers to earlier requests no longer find a transaction. This has to happen before start,
  // which adds the one that remains.
  m_transactions.clear();
  // Lifetime 0 asks the server to delete the allocation. poll still resends this request over UDP
  // in state Deleted, and a stale nonce is still answered.
  start(Kind::Refresh, {}, 0, 0, 0, now);
  return true;
}

}  // namespace veska::media::rtc::turn
