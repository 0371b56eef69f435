/*
 * Turns the text of two saved records back into live objects: an installation record, kept as a
 * JSON object, becomes a Connection, and a sign-in record, kept as a JSON array, becomes a
 * Session. Both readers test the size, parse into a wire struct, convert its info part and then
 * compare the result with what the caller expects. The sign-in reader needs a Connection first,
 * such as one that from_json returned, and leaves the last identity checks to attach_session.
 */
#include "veska/client_core/session/saved_records.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/protocol/origin.hpp"
#include "connection/instance_wire.hpp"

namespace veska::client_core::session {

namespace {

using detail::InstanceWire;

struct SavedInstallationWire {
  std::string origin;
  InstanceWire info;

  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("SavedInstallation", {
                                                                json::required("origin", &SavedInstallationWire::origin),
                                                                json::required("info", &SavedInstallationWire::info),
                                                            });
    return desc;
  }
};

/// The saved sign-in, read in its array form only (checked before reading).
struct SavedLoginWire {
  std::string base_url;
  InstanceWire info;
  IssuedSession session;

  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("SavedLogin", {
                                                         json::required("base_url", &SavedLoginWire::base_url),
                                                         json::required("info", &SavedLoginWire::info),
                                                         json::required("session", &SavedLoginWire::session),
                                                     });
    return desc;
  }
};

/// The normalised text of a server address, or nothing when it is refused.
std::optional<std::string> origin_text(std::string_view address) {
  const auto parsed = protocol::parse_origin(address);
  if (!parsed) return std::nullopt;
  return parsed->href();
}

// Skips the four JSON white space characters, so " [1]" passes while "{}" fails. For empty or
// blank text the search gives npos, which is tested before text[first] is read.
bool starts_as_array(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == '[';
}

}  // namespace

// The two keys must stay those that SavedInstallationWire requires, or from_json refuses its own
// records.
std::expected<std::string, ClientError> SavedInstallation::to_json(const Connection& connection) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  json::serialize_field(writer, "origin", connection.base_url);
  writer.key("info");
  connection.info.serialize(writer);
  writer.end_object();
  return out;
}

std::expected<Connection, ClientError> SavedInstallation::from_json(std::string_view expected_address,
                                                                    std::string_view record) {
  // Tested before parsing, so an oversized record costs no parsing work; a record of exactly the
  // limit still passes.
  if (record.size() > k_saved_record_limit) return std::unexpected(ClientError::response_too_large());
  const auto expected = origin_text(expected_address);
  if (!expected) return std::unexpected(ClientError::origin());
  auto wire = json::deserialize<SavedInstallationWire>(record);
  if (!wire) return std::unexpected(ClientError::invalid_response(std::move(wire).error()));
  auto info = wire->info.info();
  if (!info) return std::unexpected(ClientError::invalid_response(std::move(info).error()));
  // The stored address goes through the same normalisation as the expected one, so two spellings
  // with one normal form count as equal.
  const auto stored = origin_text(wire->origin);
  if (!stored) return std::unexpected(ClientError::origin());
  if (*stored != *expected) return std::unexpected(ClientError::different_installation());
  // Comes after the address comparison: a record of another server with another API version is
  // reported as a different installation, not as incompatible.
  if (info->api_version != 1) return std::unexpected(ClientError::incompatible("Неподдерживаемая версия API Veska"));
  if (info->hosting.mode == HostingMode::Community) {
    return std::unexpected(ClientError::incompatible("Этот режим установки Veska больше не поддерживается"));
  }
  return Connection{std::move(*info), *stored};
}

std::expected<Session, ClientError> read_saved_login(const Connection& connection, std::string_view user_name,
                                                     std::string_view secret) {
  if (secret.size() > k_saved_record_limit) return std::unexpected(ClientError::invalid_saved_session());
  // The record is an array; the object form the reader would also take is refused.
  if (!starts_as_array(secret)) return std::unexpected(ClientError::invalid_saved_session());
  // The reader's own error is dropped: it could quote the record, which holds the token.
  auto wire = json::deserialize<SavedLoginWire>(secret);
  if (!wire) return std::unexpected(ClientError::invalid_saved_session());
  auto info = wire->info.info();
  if (!info) return std::unexpected(ClientError::invalid_saved_session());
  // Compared byte for byte with no normalising here, so the saved address must already have the
  // form that the connection holds.
  if (wire->base_url != connection.base_url) return std::unexpected(ClientError::different_installation());
  if (!(*info == connection.info)) return std::unexpected(ClientError::different_installation());
  // Ties the secret to the name it was looked up by: the session id inside must read exactly as
  // user_name.
  if (wire->session.identity.session_id.to_string() != user_name) {
    return std::unexpected(ClientError::invalid_saved_session());
  }
  // attach_session refuses an empty token too, but as a different installation; testing here
  // reports a bad saved session instead.
  if (wire->session.token.empty()) return std::unexpected(ClientError::invalid_saved_session());
  return attach_session(connection, std::move(wire->session));
}

}  // namespace veska::client_core::session
