/*
 * Reads and writes a ScheduleTime, which is either a fixed time or the wait for someone to come
 * online, as a JSON object whose "kind" key tells the two apart. Both read overloads share one
 * template, so text and parsed values follow the same rules. The writer is spelled out by hand,
 * and its names must match those in schedule_kinds.
 */
#include "veska/client_core/message_actions/schedule_time.hpp"

#include "connection/tagged.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;

const json::RecordDesc& ScheduleTime::At::json_record() {
  static const json::RecordDesc desc("variant ScheduleTime::At", {json::required("at_ms", &At::at_ms)});
  return desc;
}

// The field list is empty because this kind carries no data beyond its tag.
const json::RecordDesc& ScheduleTime::WhenOnline::json_record() {
  static const json::RecordDesc desc("variant ScheduleTime::WhenOnline", {});
  return desc;
}

std::expected<ScheduleTime, json::ReadError> ScheduleTime::deserialize(std::string_view text) {
  return json::deserialize<ScheduleTime>(text);
}

// Fixes the key "when" in one place for both creating and editing a scheduled message.
void ScheduleTime::serialize_field(json::Writer& writer, const ScheduleTime& time) {
  json::serialize_field(writer, "when", time);
}

namespace {

// The order matters: read_schedule_time uses the index, 0 for "at" and 1 for "when_online", to
// pick the matching alternative of the variant.
const json::EnumDesc& schedule_kinds() {
  static const json::EnumDesc desc("ScheduleTime", {"at", "when_online"});
  return desc;
}

template <class Reader>
bool read_schedule_time(Reader& r, ScheduleTime& out) {
  std::size_t variant = 0;
  json::Value content;
  // When the tag cannot be read, out has not been touched yet.
  if (!detail::read_tagged(r, schedule_kinds(), "kind", "internally tagged enum ScheduleTime",
                           json::ArrayForm::Accepted, variant, content)) {
    return false;
  }
  if (variant == 0) {
    // The alternative is put in place before its fields are read, so the earlier value of out is
    // gone even if that read then fails.
    return detail::read_variant_record(r, content, ScheduleTime::At::json_record(), &out.value.emplace<0>());
  }
  return detail::read_variant_record(r, content, ScheduleTime::WhenOnline::json_record(), &out.value.emplace<1>());
}

}  // namespace

}  // namespace veska::client_core::message_actions

namespace veska::protocol::json {

bool Traits<client_core::message_actions::ScheduleTime>::read(TextReader& reader, client_core::message_actions::ScheduleTime& out) {
  return client_core::message_actions::read_schedule_time(reader, out);
}

bool Traits<client_core::message_actions::ScheduleTime>::read(ValueReader& reader, client_core::message_actions::ScheduleTime& out) {
  return client_core::message_actions::read_schedule_time(reader, out);
}

void Traits<client_core::message_actions::ScheduleTime>::write(Writer& writer, const client_core::message_actions::ScheduleTime& value) {
  writer.begin_object();
  writer.key("kind");
  // A time of 1500 gives {"kind":"at","at_ms":1500}; whatever is not At is written as
  // {"kind":"when_online"}.
  if (const auto* at = std::get_if<client_core::message_actions::ScheduleTime::At>(&value.value)) {
    writer.string("at");
    writer.key("at_ms");
    writer.signed_integer(at->at_ms);
  } else {
    writer.string("when_online");
  }
  writer.end_object();
}

}  // namespace veska::protocol::json
