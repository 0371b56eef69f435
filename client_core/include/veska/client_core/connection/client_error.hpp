#pragma once

/// The one error type of the service client, and the error of the HTTP layer
/// it wraps. The display text of a `ClientError` is the Russian sentence the
/// interface shows; the debug form is for developers.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "veska/protocol/json.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core {

/// A failure of the HTTP layer: what went wrong in the HTTP client's own
/// words, the URL of the failing request where known, and a developer detail
/// for logs. Header values never enter either text.
class HttpError {
 public:
  enum class Kind : std::uint8_t {
    Builder,   ///< the request could not be built (bad URL, unusable header value)
    Request,   ///< connecting, TLS, sending or receiving the head failed, or the time ran out
    Redirect,  ///< following a redirect failed
    Body,      ///< reading the body failed
    Decode,    ///< the body could not be decoded
    Upgrade,   ///< a connection upgrade failed
    Status,    ///< the HTTP client itself refused a status
  };

  explicit HttpError(Kind kind, std::string detail = {}, std::uint16_t status = 0)
      : m_kind(kind), m_status(status), m_detail(std::move(detail)) {}

  /// The same error, naming the request's URL.
  HttpError with_url(std::string url) && {
    m_url = std::move(url);
    return std::move(*this);
  }
  /// Marks the error as caused by the request's time limit.
  HttpError timed_out() && {
    m_timeout = true;
    return std::move(*this);
  }

  [[nodiscard]] Kind kind() const noexcept { return m_kind; }
  [[nodiscard]] const std::string& url() const noexcept { return m_url; }
  [[nodiscard]] const std::string& detail() const noexcept { return m_detail; }
  [[nodiscard]] std::uint16_t status() const noexcept { return m_status; }
  /// Test seam: tests tell a timeout from another transport failure by it.
  [[nodiscard]] bool is_timeout() const noexcept { return m_timeout; }

  /// "error sending request for url (https://…/)", and the like.
  [[nodiscard]] std::string text() const;
  /// The text followed by the developer detail.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const HttpError&, const HttpError&) = default;

 private:
  Kind m_kind;
  std::uint16_t m_status;
  bool m_timeout = false;
  std::string m_detail;
  std::string m_url;
};

/// The registered English reason phrase of an HTTP status code, in the wording
/// of the older registry ("Payload Too Large", "Non Authoritative
/// Information"), or "<unknown status code>".
[[nodiscard]] std::string_view status_reason_phrase(std::uint16_t code) noexcept;

/// A user text of the program, such as the reason of an Incompatible error.
/// Its constructor runs at compile time, so only a constant (a literal or a
/// constexpr string_view of one) becomes a UserText: it outlives every error
/// that refers to it, with no lifetime to keep in mind at the call.
class UserText {
 public:
  template <std::size_t N>
  consteval UserText(const char (&text)[N]) : m_text(text, N - 1) {}  // NOLINT(google-explicit-constructor)
  consteval UserText(std::string_view text) : m_text(text) {}         // NOLINT(google-explicit-constructor)
  consteval UserText(const char* text) : m_text(text) {}              // NOLINT(google-explicit-constructor)

  [[nodiscard]] constexpr std::string_view view() const noexcept { return m_text; }

 private:
  std::string_view m_text;
};

/// The error of every operation of the service client.
class ClientError {
 public:
  enum class Kind : std::uint8_t {
    Origin,
    Transport,
    RealtimeDisconnected,
    Status,
    MailCooldown,
    ResponseTooLarge,
    InvalidResponse,
    Incompatible,
    DifferentInstallation,
    InvalidSavedSession,
    FileIo,
  };

  [[nodiscard]] static ClientError origin() { return ClientError(Kind::Origin, std::monostate{}); }
  [[nodiscard]] static ClientError transport(HttpError error) { return ClientError(Kind::Transport, std::move(error)); }
  [[nodiscard]] static ClientError realtime_disconnected() {
    return ClientError(Kind::RealtimeDisconnected, std::monostate{});
  }
  [[nodiscard]] static ClientError status(std::uint16_t code) { return ClientError(Kind::Status, code); }
  /// Code sending is refused until `resend_after` on the monotonic clock.
  [[nodiscard]] static ClientError mail_cooldown(runtime::Clock::SteadyTime resend_after) {
    return ClientError(Kind::MailCooldown, resend_after);
  }
  [[nodiscard]] static ClientError response_too_large() {
    return ClientError(Kind::ResponseTooLarge, std::monostate{});
  }
  [[nodiscard]] static ClientError invalid_response(protocol::json::ReadError error) {
    return ClientError(Kind::InvalidResponse, std::move(error));
  }
  [[nodiscard]] static ClientError incompatible(UserText text) { return ClientError(Kind::Incompatible, text.view()); }
  [[nodiscard]] static ClientError different_installation() {
    return ClientError(Kind::DifferentInstallation, std::monostate{});
  }
  [[nodiscard]] static ClientError invalid_saved_session() {
    return ClientError(Kind::InvalidSavedSession, std::monostate{});
  }
  [[nodiscard]] static ClientError file_io(std::error_code error) { return ClientError(Kind::FileIo, error); }

  [[nodiscard]] Kind kind() const noexcept { return m_kind; }

  /// The user's text (see the table in client_error.cpp).
  [[nodiscard]] std::string text() const;
  /// The variant name, with its payload in parentheses where it has one.
  [[nodiscard]] std::string debug() const;
  /// Only Transport, InvalidResponse and FileIo carry a lower-level cause.
  /// Test seam: tests check with it which kinds keep their cause.
  [[nodiscard]] bool has_cause() const noexcept;

  /// The payloads; each is empty/zero for the other variants.
  [[nodiscard]] const HttpError* transport_error() const noexcept { return std::get_if<HttpError>(&m_payload); }
  [[nodiscard]] std::uint16_t status_code() const noexcept;
  [[nodiscard]] runtime::Clock::SteadyTime resend_after() const noexcept;
  [[nodiscard]] const protocol::json::ReadError* read_error() const noexcept {
    return std::get_if<protocol::json::ReadError>(&m_payload);
  }
  [[nodiscard]] std::string_view incompatible_text() const noexcept;
  [[nodiscard]] std::error_code file_error() const noexcept;

  friend bool operator==(const ClientError&, const ClientError&) = default;

 private:
  using Payload = std::variant<std::monostate, HttpError, std::uint16_t, runtime::Clock::SteadyTime,
                               protocol::json::ReadError, std::string_view, std::error_code>;
  ClientError(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}

  Kind m_kind;
  Payload m_payload;
};

/// Writes the display text.
std::ostream& operator<<(std::ostream& out, const ClientError& error);
/// How GoogleTest prints an error: the variant and its payload (debug()),
/// so a failed assertion names the variant.
void PrintTo(const ClientError& error, std::ostream* out);
/// Writes HttpError::debug().
std::ostream& operator<<(std::ostream& out, const HttpError& error);

}  // namespace veska::client_core
