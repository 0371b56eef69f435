#pragma once

/// Who is signed in, the answers of the sign-in code verification, the
/// profile that completes a new account and the session list.

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "veska/base/secret.hpp"
#include "veska/client_core/connection/hosting.hpp"
#include "veska/client_core/session/secret_field.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::session {

namespace json = protocol::json;
using protocol::Uuid;

/// The signed-in session as the service identifies it. Also written into the
/// saved sign-in, keys in the same order.
struct Identity {
  Uuid account_id;
  Uuid authority_id;
  Uuid installation_id;
  Uuid session_id;
  std::int64_t expires_at = 0;  ///< kept and written back unchanged; its unit is not fixed

  static const json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<Identity, json::ReadError> deserialize(std::string_view text) {
    return json::deserialize<Identity>(text);
  }
  std::string serialize() const { return json::serialize(*this); }
  friend bool operator==(const Identity&, const Identity&) = default;
};

/// The session the service issues when sign-in completes. The token is a
/// secret: debug output shows it as "[скрыто]".
struct IssuedSession {
  Secret token;
  Identity identity;

  static const json::RecordDesc& json_record();
  friend bool operator==(const IssuedSession&, const IssuedSession&) = default;
};
std::ostream& operator<<(std::ostream& out, const IssuedSession& session);

/// The factor the service asks for next.
enum class SignInMethod : std::uint8_t { EmailCode, Password, Totp };
const json::EnumDesc& json_enum(json::Tag<SignInMethod>);

/// `authenticated`: the sign-in is complete.
struct EntryAuthenticated {
  IssuedSession session;
  static const json::RecordDesc& json_record();
  friend bool operator==(const EntryAuthenticated&, const EntryAuthenticated&) = default;
};
std::ostream& operator<<(std::ostream& out, const EntryAuthenticated& step);

/// `continue`: one more verification follows.
struct EntryContinue {
  std::string challenge;
  SignInMethod next = SignInMethod::EmailCode;
  static const json::RecordDesc& json_record();
  friend bool operator==(const EntryContinue&, const EntryContinue&) = default;
};

/// `registration`: the sign-in goes on as a registration.
struct EntryRegistration {
  std::string ticket;
  static const json::RecordDesc& json_record();
  friend bool operator==(const EntryRegistration&, const EntryRegistration&) = default;
};

/// The answer to a verified sign-in code, tagged by its member `step`, which
/// may stand anywhere among the members.
struct EntryVerified {
  std::variant<EntryAuthenticated, EntryContinue, EntryRegistration> step;

  [[nodiscard]] static std::expected<EntryVerified, json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const EntryVerified&, const EntryVerified&) = default;
};

/// The data that completes a new account; written only. The password is a
/// secret: debug output shows it as "[скрыто]".
struct RegistrationProfile {
  std::string ticket;
  std::string username;
  std::string first_name;
  std::string last_name;
  std::optional<Secret> password;  ///< written as null when none
  std::string device;

  static const json::RecordDesc& json_record();
  /// Appends the object to the request body being built.
  void serialize(json::Writer& writer) const { json::serialize(writer, *this); }
  std::string serialize() const { return json::serialize(*this); }
};
std::ostream& operator<<(std::ostream& out, const RegistrationProfile& profile);

/// One signed-in session of the account.
struct SessionEntry {
  Uuid session_id;
  std::string device;
  std::int64_t created_at = 0;  ///< seconds since the Unix epoch
  std::int64_t expires_at = 0;
  bool is_current = false;

  static const json::RecordDesc& json_record();
  friend bool operator==(const SessionEntry&, const SessionEntry&) = default;
};

}  // namespace veska::client_core::session

namespace veska::protocol::json {

template <>
struct Traits<client_core::session::EntryVerified> {
  static bool read(TextReader& r, client_core::session::EntryVerified& out);
};

}  // namespace veska::protocol::json
