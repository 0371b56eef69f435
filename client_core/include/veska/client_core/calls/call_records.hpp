#pragma once

/// Records of calls: a one-to-one call with its session description, the
/// relay grant of a call, the members of a voice room's group call and the
/// participants of a running voice room.

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "veska/base/secret.hpp"
#include "veska/client_core/session/secret_field.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::calls {

namespace json = protocol::json;
using protocol::Uuid;

enum class DescriptionKind : std::uint8_t { Offer, Answer };
const json::EnumDesc& json_enum(json::Tag<DescriptionKind>);

/// A session description of a direct call. Refuses keys of its own kind
/// besides its three; also written by the client, keys in the same order.
struct Description {
  std::uint32_t generation = 0;
  DescriptionKind kind = DescriptionKind::Offer;
  std::string sdp;

  static const json::RecordDesc& json_record();
  friend bool operator==(const Description&, const Description&) = default;
};

/// One one-to-one call as the service currently sees it.
struct DirectCall {
  Uuid id;
  Uuid peer;
  std::string peer_name;
  std::optional<std::string> peer_display_name;
  bool outgoing = false;
  bool accepted = false;
  std::uint32_t generation = 0;
  std::optional<Description> description;

  static const json::RecordDesc& json_record();
  friend bool operator==(const DirectCall&, const DirectCall&) = default;
};

/// The relay server to reach over TLS.
struct TurnTlsServer {
  std::string host;
  std::uint16_t port = 0;

  static const json::RecordDesc& json_record();
  friend bool operator==(const TurnTlsServer&, const TurnTlsServer&) = default;
};

/// An IP address with a port; never a host name.
struct SocketAddress {
  enum class Family : std::uint8_t { Ipv4, Ipv6 };
  Family family = Family::Ipv4;
  std::array<std::uint8_t, 16> address{};  ///< the first 4 bytes for IPv4
  std::uint16_t port = 0;

  /// "1.2.3.4:5" or "[::1]:5"; fails for anything else, host names included.
  static std::optional<SocketAddress> parse(std::string_view text);
  /// The canonical text form ("[…]:port" for IPv6).
  std::string to_string() const;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

/// The relay (TURN) credentials and addresses the service grants for one
/// call. The credentials are secrets: debug output shows them as "[скрыто]".
struct RelayGrant {
  SocketAddress server;
  std::optional<TurnTlsServer> tls;
  std::vector<std::string> urls;
  std::optional<bool> peer_uses_ipv6;
  Secret username;
  Secret password;
  bool relay_only = false;
  std::uint64_t expires_at = 0;  ///< kept as the service gives it; its unit is not fixed

  static const json::RecordDesc& json_record();
  friend bool operator==(const RelayGrant&, const RelayGrant&) = default;
};
std::ostream& operator<<(std::ostream& out, const RelayGrant& grant);

/// The microphone and sound state of one person in a voice room; also
/// written when the client reports its own state.
struct AudioState {
  bool muted = false;
  bool deafened = false;

  static const json::RecordDesc& json_record();
  friend bool operator==(const AudioState&, const AudioState&) = default;
};

/// One participant of a voice room with a running call.
struct VoiceParticipant {
  Uuid account_id;
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<Uuid> avatar_id;
  bool screen_sharing = false;
  std::optional<AudioState> audio;
  std::optional<Uuid> own_peer_id;

  static const json::RecordDesc& json_record();
  friend bool operator==(const VoiceParticipant&, const VoiceParticipant&) = default;
};

/// One member of a voice room's group call (not the community member).
struct Member {
  Uuid account;
  std::uint16_t slot = 0;
  std::optional<std::string> name;
  std::optional<Uuid> peer_id;
  std::optional<AudioState> audio;
  bool screen_sharing = false;

  static const json::RecordDesc& json_record();
  friend bool operator==(const Member&, const Member&) = default;
};

}  // namespace veska::client_core::calls

namespace veska::protocol::json {

template <>
struct Traits<client_core::calls::SocketAddress> {
  template <class Reader>
  static bool read(Reader& r, client_core::calls::SocketAddress& out) {
    Kind kind;
    if (!r.peek(kind)) return false;
    if (kind != Kind::String) return r.invalid_type("socket address");
    std::string_view text;
    if (!r.take_string(text)) return false;
    auto parsed = client_core::calls::SocketAddress::parse(text);
    if (!parsed) return r.fail("invalid socket address syntax");
    out = *parsed;
    return true;
  }
  static void write(Writer& w, const client_core::calls::SocketAddress& value) { w.string(value.to_string()); }
  static bool is_empty(const client_core::calls::SocketAddress&) { return false; }
};

}  // namespace veska::protocol::json
