#pragma once

/// Conversations' live state: presence, typing, read position, last seen.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::dm {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// The state of the contact between the user and a conversation's peer.
enum class ContactState : std::uint8_t { Ready, Pending, BlockedByYou, BlockedByPeer };
const protocol::json::EnumDesc& json_enum(protocol::json::Tag<ContactState>);

/// A participant's presence.
enum class Presence : std::uint8_t { Online, Idle, Dnd, Invisible, Offline };
const protocol::json::EnumDesc& json_enum(protocol::json::Tag<Presence>);

/// A coarse statement of how long ago an account was last seen.
struct LastSeen {
  enum class Period : std::uint8_t { Recently, WithinWeek, WithinMonth, LongAgo, Years };
  Period period = Period::Recently;
  /// The count of years; meaningful for `Period::Years` only.
  std::uint32_t years = 0;

  /// The periods by name, for the readers of the same wire form elsewhere.
  static std::optional<Period> variant_from_str(std::string_view name);

  bool operator==(const LastSeen&) const = default;
};

/// One participant's live state.
struct PeerActivity {
  Uuid account_id;
  Presence presence = Presence::Offline;
  bool typing = false;
  std::optional<Position> read_through;
  std::optional<LastSeen> last_seen;

  static const protocol::json::RecordDesc& json_record();

  bool operator==(const PeerActivity&) const = default;
};

/// The live state of the participants of a conversation.
struct ActivityPage {
  std::vector<PeerActivity> peers;
  std::optional<Uuid> next_after;
  std::optional<ContactState> contact;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<ActivityPage, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const ActivityPage&) const = default;
};

/// The presence of one account in the desktop-activity page.
struct AccountPresence {
  Uuid account_id;
  bool online = false;
  std::optional<LastSeen> last_seen;

  static const protocol::json::RecordDesc& json_record();

  bool operator==(const AccountPresence&) const = default;
};

}  // namespace veska::client_core::dm

namespace veska::protocol::json {

/// `LastSeen` is adjacently tagged: `{"period":…,"years":…}` or `[period, years]`.
template <>
struct Traits<client_core::dm::LastSeen> {
  static bool read(TextReader& reader, client_core::dm::LastSeen& out);
  static bool read(ValueReader& reader, client_core::dm::LastSeen& out);
  static void write(Writer& writer, const client_core::dm::LastSeen& value);
  static bool is_empty(const client_core::dm::LastSeen&) { return false; }
};

}  // namespace veska::protocol::json
