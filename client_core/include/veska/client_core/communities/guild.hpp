#pragma once

/// A community as the signed-in user sees it, with its counters, its header
/// style, the roles of its members and the community member record.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;
using protocol::Position;
using protocol::Uuid;

/// A member's role in a community, held in one byte.
enum class GuildRole : std::uint8_t { Owner, Admin, Moderator, Member };
const json::EnumDesc& json_enum(json::Tag<GuildRole>);

/// Maps "owner", "admin", "moderator" and "member" (exactly) to the role.
std::optional<GuildRole> guild_role_from_str(std::string_view text);
/// The wire name of a role.
std::string_view guild_role_name(GuildRole role);
/// Appends the member `"role":"<name>"` to the open object.
void serialize_role_field(json::Writer& writer, GuildRole role);

/// The colour band of a decorated community header: a gradient between two
/// colours packed as 0xRRGGBB, with a band width code and a slant code.
struct GuildColorBlock {
  std::uint32_t start_color = 0;
  std::uint32_t end_color = 0;
  std::uint8_t width = 0;
  std::uint8_t slant = 0;

  static const json::RecordDesc& json_record();
  friend bool operator==(const GuildColorBlock&, const GuildColorBlock&) = default;
};

/// The header style of a community: plain, or a colour block. A record that
/// holds a style holds an optional `GuildHeader`; no style and the plain
/// style are different values.
struct GuildHeader {
  /// None for the plain header.
  std::optional<GuildColorBlock> color_block;

  bool is_plain() const { return !color_block.has_value(); }

  /// Reads a style from an already collected value (an object tagged by
  /// `kind`, or an array whose first element is the tag). Errors carry `location`.
  [[nodiscard]] static std::expected<GuildHeader, json::ReadError> deserialize(const json::Value& value,
                                                                 json::Location location = {});
  /// Writes `"header_style":null`, `{"kind":"plain"}` or the colour block.
  static void serialize_field(json::Writer& writer, const std::optional<GuildHeader>& header);

  friend bool operator==(const GuildHeader&, const GuildHeader&) = default;
};

/// Counters of a community.
struct GuildSummary {
  std::int64_t members = 0;
  std::int64_t visible_rooms = 0;
  std::int64_t in_voice = 0;
  std::optional<std::int64_t> last_message_at_ms;

  static const json::RecordDesc& json_record();
  friend bool operator==(const GuildSummary&, const GuildSummary&) = default;
};

/// The profile part of a community; its keys stand in the community's own object.
struct GuildProfile {
  std::string name;
  std::string description;
  std::optional<GuildHeader> header_style;
  std::optional<bool> block_voice_messages;

  friend bool operator==(const GuildProfile&, const GuildProfile&) = default;
};

/// A community. Read from a JSON object only; never written by the client.
struct Guild {
  Uuid id;
  Uuid owner_id;
  bool is_public = false;  ///< key "public"
  GuildRole role = GuildRole::Member;
  std::optional<std::int64_t> delete_at_ms;
  bool notifications_muted = false;
  Position revision;
  std::optional<Position> member_revision;
  std::optional<GuildSummary> summary;
  std::optional<Uuid> avatar_id;
  GuildProfile profile;

  /// Reads one community from a whole document.
  [[nodiscard]] static std::expected<Guild, json::ReadError> deserialize(std::string_view text);
  /// Reads a community that the caller has already collected out of a larger
  /// answer; the same keys, checks and order apply, and errors carry `location`.
  [[nodiscard]] static std::expected<Guild, json::ReadError> deserialize_content(const json::Value& value,
                                                                   json::Location location = {});
  /// Reads a list of communities from a whole document.
  [[nodiscard]] static std::expected<std::vector<Guild>, json::ReadError> deserialize_list(std::string_view text);

  friend bool operator==(const Guild&, const Guild&) = default;
};

/// A member of a community (not the group-call member of a voice room).
struct Member {
  Uuid account_id;
  GuildRole role = GuildRole::Member;
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<Uuid> avatar_id;

  static const json::RecordDesc& json_record();
  friend bool operator==(const Member&, const Member&) = default;
};

}  // namespace veska::client_core::communities

namespace veska::protocol::json {

/// A header style read straight from the text: collected first, since the
/// tag may follow the colour-block keys.
template <>
struct Traits<client_core::communities::GuildHeader> {
  static bool read(TextReader& r, client_core::communities::GuildHeader& out);
  static void write(Writer& w, const client_core::communities::GuildHeader& value);
  static bool is_empty(const client_core::communities::GuildHeader&) { return false; }
};

template <>
struct Traits<client_core::communities::Guild> {
  static bool read(TextReader& r, client_core::communities::Guild& out);
};

}  // namespace veska::protocol::json
