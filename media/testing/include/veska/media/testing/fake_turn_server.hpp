#pragma once

// Test support: a TURN server in memory. It answers a client's requests the
// way a long-term-credential server does (a challenge, then signed answers),
// records what the client asked for and sent, and makes the server's own
// indications and ChannelData; knobs make it refuse, churn nonces or lie.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/media/rtc/address.hpp"
#include "veska/media/rtc/turn.hpp"

namespace veska::media::testing {

class FakeTurnServer {
 public:
  FakeTurnServer(std::string username, std::string password, std::string realm, rtc::Address relayed);

  /// Every request is challenged with a fresh nonce (401), for ever.
  bool always_challenge = false;
  /// This many authenticated requests are answered 438 with a fresh nonce.
  int stale_nonce_rounds = 0;
  /// Non-zero: Allocate is answered with this error code.
  int allocate_error = 0;
  /// The relayed address handed out (its family may differ from the request's).
  rtc::Address relayed;
  std::uint32_t allocate_lifetime = 600;
  /// The LIFETIME answered to a Refresh; by default the one asked for.
  std::optional<std::uint32_t> refresh_answer;
  /// Non-zero: Refresh is answered with this error code.
  int refresh_error = 0;

  /// One datagram (or one framed message) from the client; the answers.
  std::vector<std::vector<std::uint8_t>> handle(std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::vector<std::uint8_t> data_indication(const rtc::Address& peer,
                                                          std::span<const std::uint8_t> payload) const;
  [[nodiscard]] static std::vector<std::uint8_t> channel_data(std::uint16_t channel,
                                                              std::span<const std::uint8_t> payload, bool pad);

  struct Sent {
    rtc::Address peer;
    std::vector<std::uint8_t> payload;
    bool channel = false;
  };
  int requests = 0;
  int allocates = 0;
  bool requested_ipv6 = false;
  std::vector<std::uint32_t> refresh_lifetimes;
  std::vector<rtc::Address> permissions;
  std::map<std::uint16_t, rtc::Address> channels;
  std::vector<Sent> sent;

 private:
  std::string next_nonce();

  std::string m_username;
  std::string m_password;
  std::string m_realm;
  std::string m_nonce;
  int m_nonce_count = 0;
};

}  // namespace veska::media::testing
