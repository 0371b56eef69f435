/*
 * Converts communities, their members, summaries, roles and header styles between JSON and C++
 * values. A community's own keys and its profile's keys share one object: the own keys are read
 * first through guild_own_keys, and read_profile then picks the profile out of what was kept. Text
 * and collected values take this same path, through the Traits reader and deserialize_content. A
 * header style is collected whole before it is read, so its tag may stand anywhere among the
 * object's keys.
 */
#include "veska/client_core/communities/guild.hpp"

#include <utility>

#include "communities/flattened.hpp"

namespace veska::client_core::communities {

// The names must stand in the order of the enumerators' values, because the index is cast straight
// to GuildRole and back. For example, "admin" has index 1 and becomes the role whose value is 1.
const json::EnumDesc& json_enum(json::Tag<GuildRole>) {
  static const json::EnumDesc desc("GuildRole", {"owner", "admin", "moderator", "member"});
  return desc;
}

std::optional<GuildRole> guild_role_from_str(std::string_view text) {
  const auto index = json_enum(json::Tag<GuildRole>{}).variant_from_str(text);
  if (!index) return std::nullopt;
  return static_cast<GuildRole>(*index);
}

std::string_view guild_role_name(GuildRole role) {
  // The role's value indexes the four names directly, so it must lie between 0 and 3.
  return json_enum(json::Tag<GuildRole>{}).variants()[static_cast<std::size_t>(role)];
}

void serialize_role_field(json::Writer& writer, GuildRole role) { json::serialize_field(writer, "role", role); }

const json::RecordDesc& GuildColorBlock::json_record() {
  static const json::RecordDesc desc("GuildColorBlock", {
      json::required("start_color", &GuildColorBlock::start_color),
      json::required("end_color", &GuildColorBlock::end_color),
      json::required("width", &GuildColorBlock::width),
      json::required("slant", &GuildColorBlock::slant),
  });
  return desc;
}

namespace {

constexpr std::string_view k_header_expected = "internally tagged enum GuildHeader";

std::unexpected<json::ReadError> header_error(std::string message, json::Location location) {
  return std::unexpected(json::ReadError{std::move(message), location});
}

// The tag of a header style: its name, or its position among the variants,
// as a collected tag may give it.
[[nodiscard]] std::expected<bool, json::ReadError> read_color_block_tag(const json::Value& tag, json::Location location) {
  // Used only to word the errors at the end; the tag itself is examined directly.
  json::ValueReader reader(tag, location);
  if (tag.kind == json::Kind::String) {
    if (tag.string == "plain") return false;
    if (tag.string == "color_block") return true;
    return header_error(json::unknown_variant("`plain` or `color_block`"), location);
  }
  // A number of any other type falls through to the type error, while an unsigned one out of range
  // gets a value error that names the allowed indexes.
  if (tag.kind == json::Kind::Number && tag.number.type == json::Number::Type::UnsignedInteger) {
    // Index 0 is plain and 1 is the color block, so comparing with 1 gives the answer; 2 and above
    // go on to the error.
    if (tag.number.u < 2) return tag.number.u == 1;
    reader.invalid_value(tag.number.describe(), "variant index 0 <= i < 2");
  } else {
    reader.invalid_type("variant identifier");
  }
  return std::unexpected(reader.take_error());
}

// rest is the header with its tag taken out, in either the object or the array form.
[[nodiscard]] std::expected<GuildHeader, json::ReadError> read_color_block(const json::Value& rest, json::Location location) {
  GuildHeader header;
  json::ValueReader reader(rest, location);
  // The block is created first so that its fields can be read in place. If reading fails, the
  // half-filled header is dropped and only the error leaves the function.
  if (!json::read_record(reader, GuildColorBlock::json_record(), &header.color_block.emplace())) {
    return std::unexpected(reader.take_error());
  }
  return header;
}

}  // namespace

std::expected<GuildHeader, json::ReadError> GuildHeader::deserialize(const json::Value& value,
                                                                     json::Location location) {
  if (value.kind == json::Kind::Object) {
    // Points into value's own members rather than copying the tag. The loop goes through every
    // member even after finding it, so that a second `kind` is refused and members after the tag
    // still reach rest.
    const json::Value* tag = nullptr;
    json::Value rest;
    rest.kind = json::Kind::Object;
    for (const auto& member : value.members) {
      if (member.first != "kind") {
        rest.members.push_back(member);
      } else if (tag != nullptr) {
        return header_error("duplicate field `kind`", location);
      } else {
        tag = &member.second;
      }
    }
    if (tag == nullptr) return header_error("missing field `kind`", location);
    auto is_color_block = read_color_block_tag(*tag, location);
    if (!is_color_block) return std::unexpected(std::move(is_color_block.error()));
    // In the object form, other members beside a plain tag are ignored; the array form below
    // refuses surplus elements instead.
    if (!*is_color_block) return GuildHeader{};
    return read_color_block(rest, location);
  }
  if (value.kind == json::Kind::Array) {
    if (value.elements.empty()) return header_error("missing field `kind`", location);
    auto is_color_block = read_color_block_tag(value.elements.front(), location);
    if (!is_color_block) return std::unexpected(std::move(is_color_block.error()));
    // Counts the elements after the tag. For ["plain", 5] it is 1, and the message says "invalid
    // length 1, expected 0 elements in sequence".
    const std::size_t surplus = value.elements.size() - 1;
    if (!*is_color_block) {
      if (surplus != 0) {
        return header_error("invalid length " + std::to_string(surplus) + ", expected 0 elements in sequence",
                            location);
      }
      return GuildHeader{};
    }
    json::Value rest;
    rest.kind = json::Kind::Array;
    // Dropping the tag makes the remaining elements line up with the fields of GuildColorBlock:
    // the element after the tag is start_color, then end_color, width and slant. Reordering that
    // descriptor would change what the array form means.
    rest.elements.assign(value.elements.begin() + 1, value.elements.end());
    return read_color_block(rest, location);
  }
  json::ValueReader reader(value, location);
  reader.invalid_type(k_header_expected);
  return std::unexpected(reader.take_error());
}

void GuildHeader::serialize_field(json::Writer& writer, const std::optional<GuildHeader>& header) {
  json::serialize_field(writer, "header_style", header);
}

const json::RecordDesc& GuildSummary::json_record() {
  static const json::RecordDesc desc("GuildSummary", {
      json::required("members", &GuildSummary::members),
      json::required("visible_rooms", &GuildSummary::visible_rooms),
      json::required("in_voice", &GuildSummary::in_voice),
      // May be left off the end of the array form.
      json::defaulted("last_message_at_ms", &GuildSummary::last_message_at_ms),
  });
  return desc;
}

const json::RecordDesc& Member::json_record() {
  static const json::RecordDesc desc("Member", {
      json::required("account_id", &Member::account_id),
      json::required("role", &Member::role),
      json::defaulted("username", &Member::username),
      json::defaulted("display_name", &Member::display_name),
      json::defaulted("avatar_id", &Member::avatar_id),
  });
  return desc;
}


namespace {

// The profile's keys, such as "name", are left out of this table on purpose: being unknown here,
// they are kept for read_profile. A key added to this table no longer reaches the profile.
const json::RecordDesc& guild_own_keys() {
  static const json::RecordDesc desc("Guild", {
      json::required("id", &Guild::id),
      json::required("owner_id", &Guild::owner_id),
      json::defaulted("public", &Guild::is_public),
      json::required("role", &Guild::role),
      json::optional("delete_at_ms", &Guild::delete_at_ms),
      json::defaulted("notifications_muted", &Guild::notifications_muted),
      json::defaulted("revision", &Guild::revision),
      json::optional("member_revision", &Guild::member_revision),
      json::optional("summary", &Guild::summary),
      json::optional("avatar_id", &Guild::avatar_id),
  });
  return desc;
}

// Returns the error, or nullopt on success, the reverse of the bool readers, so that read_profile
// can handle all its steps as an optional error.
template <class T>
std::optional<json::ReadError> read_kept_value(const json::Value& value, json::Location location, T& out) {
  json::ValueReader reader(value, location);
  if (json::Traits<T>::read(reader, out)) return std::nullopt;
  return reader.take_error();
}

// The profile keys among the kept members, in document order.
std::optional<json::ReadError> read_profile(const json::Value& kept, json::Location location, GuildProfile& profile) {
  // One flag for each known key: name, description, header_style and block_voice_messages. They
  // are needed because read_own_keys keeps repeated unknown keys without checking them.
  bool seen[4] = {};
  auto repeated = [&](int index, const std::string& key) -> std::optional<json::ReadError> {
    if (seen[index]) return json::ReadError{"duplicate field `" + key + "`", location};
    seen[index] = true;
    return std::nullopt;
  };
  // Keys that match none of the branches are skipped without an error, so new members in an answer
  // don't make it unreadable.
  for (const auto& [key, value] : kept.members) {
    std::optional<json::ReadError> error;
    if (key == "name") {
      error = repeated(0, key);
      if (!error) error = read_kept_value(value, location, profile.name);
    } else if (key == "description") {
      error = repeated(1, key);
      if (!error) error = read_kept_value(value, location, profile.description);
    } else if (key == "header_style") {
      error = repeated(2, key);
      // A null leaves the header style as it was but still counts as seen, so a second
      // `header_style` after a null is a duplicate.
      if (!error && value.kind != json::Kind::Null) {
        auto header = GuildHeader::deserialize(value, location);
        if (header) {
          profile.header_style = std::move(*header);
        } else {
          error = std::move(header.error());
        }
      }
    } else if (key == "block_voice_messages") {
      error = repeated(3, key);
      if (!error) error = read_kept_value(value, location, profile.block_voice_messages);
    }
    // Stops at the first fault, so of several errors the one earliest in the document is reported.
    if (error) return error;
  }
  // Only the name is mandatory; the other three keep the profile's initial values when their keys
  // are absent.
  if (!seen[0]) return json::ReadError{"missing field `name`", location};
  return std::nullopt;
}

}  // namespace

std::expected<Guild, json::ReadError> Guild::deserialize(std::string_view text) {
  return json::deserialize<Guild>(text);
}

std::expected<std::vector<Guild>, json::ReadError> Guild::deserialize_list(std::string_view text) {
  return json::deserialize<std::vector<Guild>>(text);
}

// Reads a community from a value that is already collected, such as the members JoinedGuild sets
// aside. The own keys must come first, as they produce the kept members that the profile is read
// from.
std::expected<Guild, json::ReadError> Guild::deserialize_content(const json::Value& value, json::Location location) {
  Guild guild;
  json::Value kept;
  json::ReadError error;
  if (!client_core::detail::read_own_keys(value, location, guild_own_keys(), &guild, kept, error)) {
    return std::unexpected(error);
  }
  if (auto profile_error = read_profile(kept, location, guild.profile)) return std::unexpected(*profile_error);
  return guild;
}

}  // namespace veska::client_core::communities

namespace veska::protocol::json {

bool Traits<client_core::communities::GuildHeader>::read(TextReader& r, client_core::communities::GuildHeader& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  // The kind is checked before collecting, so a value that is neither object nor array is refused
  // without being consumed.
  if (kind != Kind::Object && kind != Kind::Array) return r.invalid_type(client_core::communities::k_header_expected);
  Value value;
  if (!r.collect(value)) return false;
  auto header = client_core::communities::GuildHeader::deserialize(value, r.location());
  // Only the message is passed on, since the error has to be recorded on r. out is left untouched
  // up to this point and changes only on success.
  if (!header) return r.fail(std::move(header.error().message));
  out = std::move(*header);
  return true;
}

// Writes the tag and the block's fields side by side in one object, the form that deserialize
// accepts. The keys are spelled out by hand, so a change to GuildColorBlock's descriptor has to be
// repeated here.
void Traits<client_core::communities::GuildHeader>::write(Writer& w, const client_core::communities::GuildHeader& value) {
  w.begin_object();
  w.key("kind");
  if (!value.color_block) {
    w.string("plain");
  } else {
    w.string("color_block");
    w.key("start_color");
    w.unsigned_integer(value.color_block->start_color);
    w.key("end_color");
    w.unsigned_integer(value.color_block->end_color);
    w.key("width");
    w.unsigned_integer(value.color_block->width);
    w.key("slant");
    w.unsigned_integer(value.color_block->slant);
  }
  w.end_object();
}

bool Traits<client_core::communities::Guild>::read(TextReader& r, client_core::communities::Guild& out) {
  Value kept;
  // Fields go straight into out, so after a failure it may be partly filled and should not be
  // used.
  if (!client_core::detail::read_own_keys(r, client_core::communities::guild_own_keys(), &out, kept)) return false;
  // By now the object has been read to its end, so faults in the profile carry that place and not
  // the place of the faulty key.
  auto error = client_core::communities::read_profile(kept, r.location(), out.profile);
  return !error || r.fail(std::move(error->message));
}

}  // namespace veska::protocol::json
