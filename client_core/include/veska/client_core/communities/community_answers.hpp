#pragma once

/// The answers of the community endpoints, the room message body, and the
/// checks the answers must pass before an operation hands them on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/client_core/communities/guild.hpp"
#include "veska/client_core/communities/room.hpp"
#include "veska/client_core/communities/room_message.hpp"
#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::communities {

using protocol::Position;
using protocol::Uuid;

/// The refusal text of every community answer that breaks a rule.
inline constexpr const char* k_bad_community_answer = "Некорректный ответ сервера сообщества";

/// Items per page of a community list, asked for and accepted.
inline constexpr std::size_t k_list_page_items = 100;
/// Categories or rooms one community may have at most.
inline constexpr std::size_t k_max_list_items = 10000;
/// The memory budget of a member list: 96 bytes a member plus its texts.
inline constexpr std::uint64_t k_member_budget_bytes = 16777216;
inline constexpr std::uint64_t k_member_fixed_bytes = 96;
/// Messages of one room history page at most.
inline constexpr std::size_t k_room_page_messages = 100;

/// A community found by discovery.
struct PublicGuild {
  Uuid id;
  std::string name;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const PublicGuild&, const PublicGuild&) = default;
};

/// At most 20 communities, no id twice.
bool public_guilds_ok(const std::vector<PublicGuild>& guilds);

/// What an invitation code leads to.
struct InvitationPreview {
  std::string guild_name;
  std::optional<std::string> room_name;
  std::optional<std::int64_t> expires_at_ms;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const InvitationPreview&, const InvitationPreview&) = default;
};

/// What one community role may do in a room.
struct Permission {
  GuildRole role = GuildRole::Member;
  bool view = false;
  bool send = false;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const Permission&, const Permission&) = default;
};

/// One page of a room's history, oldest first.
struct History {
  std::vector<RoomMessage> items;
  std::optional<Position> next_before;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const History&, const History&) = default;
};

/// At most 100 messages of `room`, positions non-zero, below `before`,
/// strictly rising, and a `next_before` only on a non-empty page, equal to
/// the first (oldest) position.
bool room_history_ok(const History& history, const Uuid& room, std::optional<Position> before);

/// A message to post to a room.
struct OutgoingRoomMessage {
  Uuid client_message_id;
  std::string content;
  std::optional<Uuid> reply_to;
  std::vector<Uuid> attachments;
  bool link_preview = true;
  bool silent = false;
  dm::MessageExtras extras;

  /// The compact body: id, content, reply_to (null when none) and
  /// attachments always; link_preview only when false, silent only when
  /// true, extras only when not empty.
  std::string body() const;
};

/// The stored message echoes what was posted to `room` by `own`.
bool sent_room_message_ok(const RoomMessage& answer, const Uuid& room, const Uuid& own,
                          const OutgoingRoomMessage& sent);

/// A community with its lists.
struct LoadedCommunity {
  Guild guild;
  std::vector<Category> categories;
  std::vector<Room> rooms;
  /// None when the caller's member revision is current.
  std::optional<std::vector<Member>> members;

  friend bool operator==(const LoadedCommunity&, const LoadedCommunity&) = default;
};

/// Adds a member page to the running text total and tells whether the list
/// still fits the member budget with `members_before` members held already.
bool member_budget_ok(std::size_t members_before, std::span<const Member> page, std::uint64_t& text_total);

}  // namespace veska::client_core::communities
