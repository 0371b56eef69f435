/*
 * Splits one JSON object among several records. The two read_own_keys forms, one scanning text and
 * one walking a collected value, fill the record's own fields through its descriptor and set the
 * members it doesn't know aside in kept. read_part then reads a further record out of those
 * members, so it has to run after them.
 */
#include "communities/flattened.hpp"

#include <cstdint>
#include <string>

namespace veska::client_core::detail {

namespace json = protocol::json;

bool read_own_keys(json::TextReader& r, const json::RecordDesc& own, void* record, json::Value& kept) {
  json::Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != json::Kind::Object) return r.invalid_type(own.expected_struct());
  if (!r.begin_object()) return false;
  kept.kind = json::Kind::Object;
  // The record is untyped here: each field is reached by adding its offset to this pointer, so
  // record must point to the very struct that own describes.
  auto* base = static_cast<char*>(record);
  const auto& fields = own.fields();
  std::uint64_t seen = 0;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!r.next_key(more, key)) return false;
    if (!more) break;
    const auto index = own.field_from_str(key);
    if (!index) {
      // The key's view ends with the next string read, so it is copied first.
      auto& member = kept.members.emplace_back(std::string(key), json::Value{});
      if (!r.colon() || !r.collect(member.second)) return false;
      continue;
    }
    // One bit per field index marks the keys already met: index 3 gives mask 8, and a second key
    // with that index finds the bit set. The mask has 64 bits, so a descriptor read here must not
    // have more than 64 fields.
    const std::uint64_t bit = std::uint64_t{1} << *index;
    if ((seen & bit) != 0) return r.fail("duplicate field `" + std::string(key) + "`");
    seen |= bit;
    const auto& field = fields[*index];
    if (!r.colon() || !field.ops->read_text(r, base + field.offset)) return false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Only fields of the Required kind are checked. Others that did not appear keep whatever the
    // record held before the call.
    if (fields[i].kind == json::FieldKind::Required && (seen & (std::uint64_t{1} << i)) == 0) {
      return r.fail("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return true;
}

bool read_own_keys(const json::Value& object, json::Location location, const json::RecordDesc& own, void* record,
                   json::Value& kept, json::ReadError& error) {
  auto fail = [&](std::string message) {
    error = json::ReadError{std::move(message), location};
    return false;
  };
  if (object.kind != json::Kind::Object) {
    // This reader exists only to word the type error for the value's actual kind.
    json::ValueReader reader(object, location);
    reader.invalid_type(own.expected_struct());
    error = reader.take_error();
    return false;
  }
  kept.kind = json::Kind::Object;
  auto* base = static_cast<char*>(record);
  const auto& fields = own.fields();
  std::uint64_t seen = 0;
  for (const auto& member : object.members) {
    const auto index = own.field_from_str(member.first);
    if (!index) {
      // Repeats of an unknown key are all kept without complaint, so the reader of the kept
      // members has to detect duplicates.
      kept.members.push_back(member);
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << *index;
    if ((seen & bit) != 0) return fail("duplicate field `" + member.first + "`");
    seen |= bit;
    json::ValueReader reader(member.second, location);
    const auto& field = fields[*index];
    if (!field.ops->read_value(reader, base + field.offset)) {
      error = reader.take_error();
      return false;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].kind == json::FieldKind::Required && (seen & (std::uint64_t{1} << i)) == 0) {
      return fail("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return true;
}

bool read_part(json::TextReader& r, const json::Value& kept, const json::RecordDesc& part, void* record) {
  json::ValueReader reader(kept, r.location());
  if (json::read_record(reader, part, record)) return true;
  // The value reader holds its own error, so the message is raised again on r, where the caller
  // looks for it.
  return r.fail(reader.take_error().message);
}

}  // namespace veska::client_core::detail
