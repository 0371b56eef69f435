#pragma once

/// The answers of the sign-in entry and of a verified challenge, and the
/// sensitive action named at the head of the account-security requests.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "veska/client_core/session/session_records.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::client_core::session {

/// The answer of the sign-in entry, tagged by its member "step".
struct EntryStart {
  /// "email_code": a code was sent by e-mail; the challenge names the check.
  struct EmailCode {
    std::string challenge;

    static const json::RecordDesc& json_record();
    friend bool operator==(const EmailCode&, const EmailCode&) = default;
  };
  /// "registration": no account yet; every other member is ignored.
  struct Registration {
    friend bool operator==(const Registration&, const Registration&) = default;
  };

  std::variant<EmailCode, Registration> step;

  [[nodiscard]] static std::expected<EntryStart, json::ReadError> deserialize(std::string_view text);
  /// Reads the value of "step" (a string) into the variant index.
  static bool read_step(json::TextReader& reader, std::size_t& variant);
  friend bool operator==(const EntryStart&, const EntryStart&) = default;
};

/// The answer of a verified challenge, tagged by its member "status".
struct LoginProgress {
  /// "continue": one more factor; the challenge stays the one already held.
  struct Continue {
    SignInMethod next;  // value-initialised by the variant

    static const json::RecordDesc& json_record();
    friend bool operator==(const Continue&, const Continue&) = default;
  };
  /// "authenticated": the session is issued.
  struct Authenticated {
    IssuedSession session;

    static const json::RecordDesc& json_record();
    friend bool operator==(const Authenticated&, const Authenticated&) = default;
  };

  std::variant<Continue, Authenticated> status;

  [[nodiscard]] static std::expected<LoginProgress, json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const LoginProgress&, const LoginProgress&) = default;
};

/// The sensitive action an account-security request confirms.
enum class SecurityAction : std::uint8_t { Password, TotpSetup, AccountJob };
const json::EnumDesc& json_enum(json::Tag<SecurityAction>);

/// Writes the member "action" into the open object.
void write_security_action_field(json::Writer& writer, SecurityAction action);

}  // namespace veska::client_core::session

namespace veska::protocol::json {

template <>
struct Traits<client_core::session::EntryStart> {
  static bool read(TextReader& reader, client_core::session::EntryStart& out);
};

template <>
struct Traits<client_core::session::LoginProgress> {
  static bool read(TextReader& reader, client_core::session::LoginProgress& out);
};

}  // namespace veska::protocol::json
