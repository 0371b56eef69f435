#include "veska/client_core/message_actions/forward_thread.hpp"

#include <optional>

#include "connection/held_value.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;

namespace {

enum class ThreadKind : std::uint8_t { Dm, Room };

const json::EnumDesc& thread_kinds() {
  static const json::EnumDesc desc("ForwardThread", {"dm", "room"});
  return desc;
}

constexpr std::string_view k_expected = "adjacently tagged enum ForwardThread";

template <class Reader>
bool read_kind(Reader& reader, ThreadKind& out) {
  std::size_t index = 0;
  if (!reader.take_unit_variant(thread_kinds(), index)) return false;
  out = static_cast<ThreadKind>(index);
  return true;
}

// In the array form the kind is a plain string only.
template <class Reader>
bool read_plain_kind(Reader& reader, ThreadKind& out) {
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind != json::Kind::String) return reader.invalid_type("variant identifier");
  return read_kind(reader, out);
}

template <class Reader>
bool read_id(Reader& reader, ThreadKind kind, ForwardThread& out) {
  if (kind == ThreadKind::Dm) {
    DmKey key;
    if (!json::read_value(reader, key)) return false;
    out.value = key;
  } else {
    Uuid id;
    if (!json::read_value(reader, id)) return false;
    out.value = id;
  }
  return true;
}

template <class Reader>
bool read_thread(Reader& reader, ForwardThread& out) {
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind == json::Kind::Array) {
    ThreadKind thread_kind = ThreadKind::Dm;
    return json::read_fixed_start(reader, k_expected) && json::read_fixed_next(reader, 0, k_expected) &&
           read_plain_kind(reader, thread_kind) && json::read_fixed_next(reader, 1, k_expected) &&
           read_id(reader, thread_kind, out) && reader.end_fixed_array(2);
  }
  if (kind != json::Kind::Object) return reader.invalid_type(k_expected);

  if (!reader.begin_object()) return false;
  std::optional<ThreadKind> thread_kind;
  bool seen_id = false;
  // An `id` before `kind` is held as given and read once the kind is known,
  // with the same checks as one that comes after it.
  std::optional<json::Value> held_id;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return false;
    if (!more) break;
    if (key == "kind") {
      if (thread_kind) return reader.fail("duplicate field `kind`");
      if (!reader.colon() || !read_kind(reader, thread_kind.emplace())) return false;
      if (held_id) {
        const bool ok = detail::read_held(reader, *held_id, [&](json::ValueReader& inner) {
          return read_id(inner, *thread_kind, out);
        });
        if (!ok) return false;
        held_id.reset();
      }
    } else if (key == "id") {
      if (seen_id) return reader.fail("duplicate field `id`");
      seen_id = true;
      if (!reader.colon()) return false;
      if (thread_kind) {
        if (!read_id(reader, *thread_kind, out)) return false;
      } else if (!detail::hold_value(reader, held_id.emplace())) {
        return false;
      }
    } else if (!reader.colon() || !reader.skip_value()) {
      return false;
    }
  }
  if (!thread_kind) return reader.fail("missing field `kind`");
  if (!seen_id) return reader.fail("missing field `id`");
  return true;
}

}  // namespace

std::expected<ForwardThread, json::ReadError> ForwardThread::deserialize(std::string_view text) {
  return json::deserialize<ForwardThread>(text);
}

void ForwardThread::serialize(const ForwardThread& thread, std::string& out) {
  json::Writer writer(out);
  json::serialize(writer, thread);
}

}  // namespace veska::client_core::message_actions

namespace veska::protocol::json {

bool Traits<client_core::message_actions::ForwardThread>::read(TextReader& reader, client_core::message_actions::ForwardThread& out) {
  return client_core::message_actions::read_thread(reader, out);
}

bool Traits<client_core::message_actions::ForwardThread>::read(ValueReader& reader, client_core::message_actions::ForwardThread& out) {
  return client_core::message_actions::read_thread(reader, out);
}

void Traits<client_core::message_actions::ForwardThread>::write(Writer& writer, const client_core::message_actions::ForwardThread& value) {
  writer.begin_object();
  writer.key("kind");
  writer.string(value.is_dm() ? "dm" : "room");
  writer.key("id");
  if (const auto* key = value.dm_key()) {
    write_value(writer, *key);
  } else {
    write_value(writer, *value.room_id());
  }
  writer.end_object();
}

}  // namespace veska::protocol::json
