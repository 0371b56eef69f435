/*
 * Plays a TURN server in memory: `handle` takes one datagram from the client and returns the
 * answers, with no socket involved. Requests must pass the long-term credential check and carry
 * the current nonce before they reach the method switch. Accepted permissions, channels and
 * relayed payloads are recorded in members, and other members force errors or challenges.
 * `data_indication` and `channel_data` build the datagrams for the way back to the client.
 */
#include "veska/media/testing/fake_turn_server.hpp"

#include <algorithm>
#include <optional>

#include "veska/media/rtc/stun.hpp"

namespace veska::media::testing {
namespace {

namespace stun = rtc::stun;
namespace turn = rtc::turn;

// A view only; the string must outlive it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const stun::Attribute* attribute) {
  if (attribute == nullptr) return {};
  return {reinterpret_cast<const char*>(attribute->value.data()), attribute->value.size()};
}

// Reads big-endian, so 00 00 02 58 is 600. A missing attribute or one of another size reads as 0,
// which callers cannot tell from a real zero.
std::uint32_t u32_of(const stun::Attribute* attribute) {
  if (attribute == nullptr || attribute->value.size() != 4) return 0;
  const auto& v = attribute->value;
  return (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) | v[3];
}

}  // namespace

FakeTurnServer::FakeTurnServer(std::string username, std::string password, std::string realm, rtc::Address relayed)
    : relayed(relayed), m_username(std::move(username)), m_password(std::move(password)), m_realm(std::move(realm)) {
  m_nonce = next_nonce();
}

// The counter makes each nonce differ from the ones before, so a replaced nonce no longer matches.
std::string FakeTurnServer::next_nonce() { return "nonce-" + std::to_string(++m_nonce_count) + "-0123456789abcdef"; }

// Gives at most one answer; channel data, indications and unreadable input give none.
std::vector<std::vector<std::uint8_t>> FakeTurnServer::handle(std::span<const std::uint8_t> bytes) {
  std::vector<std::vector<std::uint8_t>> answers;
  // The top two bits tell the kinds apart: 01 is channel data, as in channel 0x4001, while STUN
  // messages start with 00.
  if (bytes.size() >= 4 && (bytes[0] & 0xC0) == 0x40) {
    const std::uint16_t number = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    const std::size_t length = static_cast<std::size_t>((bytes[2] << 8) | bytes[3]);
    const auto found = channels.find(number);
    // The header's length must fit in what arrived. Bytes after it, such as padding, are left out
    // of the record.
    if (found != channels.end() && 4 + length <= bytes.size()) {
      sent.push_back({found->second, {bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(length)}, true});
    }
    return answers;
  }
  auto message = stun::parse(bytes);
  if (!message) return answers;
  if (message->message_class == stun::Class::Indication && message->method == turn::method::k_send) {
    const auto* peer = message->find(turn::attr::k_xor_peer_address);
    const auto* data = message->find(turn::attr::k_data);
    if (peer != nullptr && data != nullptr) {
      if (auto address = stun::decode_address(peer->value, message->transaction, true)) {
        sent.push_back({*address, {data->value.begin(), data->value.end()}, false});
      }
    }
    return answers;
  }
  if (message->message_class != stun::Class::Request) return answers;
  // Counts refused requests as well, so a challenge and its retry make 2.
  ++requests;
  // Challenges pass a null key and go out unsigned, because the client has not yet proved it
  // shares one. Later errors are signed.
  const auto error = [&](int code, bool with_nonce, const Secret* key) {
    stun::Builder builder(stun::Class::Error, message->method, message->transaction);
    builder.add_error_code(code, "refused");
    if (with_nonce) {
      builder.add_text(stun::attr::k_realm, m_realm);
      builder.add_text(stun::attr::k_nonce, m_nonce);
    }
    if (key != nullptr) builder.add_integrity(bytes_of(key->expose()));
    answers.push_back(std::move(builder).take());
  };
  const Secret key = turn::long_term_key(Secret(m_username), m_realm, Secret(m_password));
  // A first request without credentials fails here and learns the realm and nonce from the 401.
  if (always_challenge || !message->integrity_offset ||
      text_of(message->find(stun::attr::k_username)) != m_username ||
      text_of(message->find(stun::attr::k_realm)) != m_realm ||
      !stun::verify_integrity(bytes, *message, bytes_of(key.expose()))) {
    m_nonce = next_nonce();
    error(401, true, nullptr);
    return answers;
  }
  // Checked after integrity, so 438 is sent only to a client with the right key. Each forced round
  // uses up one of `stale_nonce_rounds`.
  if (stale_nonce_rounds > 0 || text_of(message->find(stun::attr::k_nonce)) != m_nonce) {
    if (stale_nonce_rounds > 0) --stale_nonce_rounds;
    m_nonce = next_nonce();
    error(438, true, nullptr);
    return answers;
  }
  stun::Builder ok(stun::Class::Success, message->method, message->transaction);
  switch (message->method) {
    case turn::method::k_allocate: {
      ++allocates;
      const auto* family = message->find(turn::attr::k_requested_address_family);
      // Family 0x02 is IPv6. It is noted before a forced error, so it can be read even when the
      // allocation is refused.
      requested_ipv6 = family != nullptr && family->value.size() == 4 && family->value[0] == 0x02;
      if (allocate_error != 0) {
        error(allocate_error, false, &key);
        return answers;
      }
      ok.add_xor_address(turn::attr::k_xor_relayed_address, relayed);
      ok.add_u32(turn::attr::k_lifetime, allocate_lifetime);
      break;
    }
    case turn::method::k_refresh: {
      const std::uint32_t asked = u32_of(message->find(turn::attr::k_lifetime));
      refresh_lifetimes.push_back(asked);
      if (refresh_error != 0) {
        error(refresh_error, false, &key);
        return answers;
      }
      // Grants what was asked unless `refresh_answer` is set; a request for 0, which ends an
      // allocation, is answered with 0.
      ok.add_u32(turn::attr::k_lifetime, refresh_answer.value_or(asked));
      break;
    }
    case turn::method::k_create_permission:
    case turn::method::k_channel_bind: {
      const auto* peer = message->find(turn::attr::k_xor_peer_address);
      const auto address =
          peer != nullptr ? stun::decode_address(peer->value, message->transaction, true) : std::nullopt;
      if (!address) {
        error(400, false, &key);
        return answers;
      }
      if (message->method == turn::method::k_create_permission) {
        permissions.push_back(*address);
      } else {
        // The channel number fills the upper 16 bits of the value: 0x40010000 >> 16 is 0x4001.
        // Binding a number again replaces its peer.
        channels[static_cast<std::uint16_t>(u32_of(message->find(turn::attr::k_channel_number)) >> 16)] = *address;
      }
      break;
    }
    default:
      error(400, false, &key);
      return answers;
  }
  // Integrity covers what stands before it, so it must be added last.
  ok.add_integrity(bytes_of(key.expose()));
  answers.push_back(std::move(ok).take());
  return answers;
}

std::vector<std::uint8_t> FakeTurnServer::data_indication(const rtc::Address& peer,
                                                          std::span<const std::uint8_t> payload) const {
  stun::Builder builder(stun::Class::Indication, turn::method::k_data, stun::random_transaction());
  builder.add_xor_address(turn::attr::k_xor_peer_address, peer);
  builder.add(turn::attr::k_data, payload);
  return std::move(builder).take();
}

// The length field leaves out the padding: 5 payload bytes make 9 in all, padded to 12, while the
// header still says 5.
std::vector<std::uint8_t> FakeTurnServer::channel_data(std::uint16_t channel, std::span<const std::uint8_t> payload,
                                                       bool pad) {
  std::vector<std::uint8_t> out(4 + payload.size());
  out[0] = static_cast<std::uint8_t>(channel >> 8);
  out[1] = static_cast<std::uint8_t>(channel);
  out[2] = static_cast<std::uint8_t>(payload.size() >> 8);
  out[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  while (pad && out.size() % 4 != 0) out.push_back(0);
  return out;
}

}  // namespace veska::media::testing
