#pragma once

/// A signed-in session bound to its server, the key of per-account state,
/// the saved sign-in record and the authority (host:port) of a URL.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "veska/base/secret.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session_records.hpp"

namespace veska::client_core::session {

/// The key of per-account maps and files: the installation (hosting mode
/// with its cloud installation, installation id), the own account and the
/// server's base URL. The API version is not part of it.
struct AccountKey {
  Hosting hosting;
  Uuid installation_id;
  Uuid account_id;
  std::string base_url;

  friend bool operator==(const AccountKey&, const AccountKey&) = default;
};

/// A signed-in session: its server and the session the server issued. The
/// identity names the connection's installation (as installation and as
/// authority) and the token is not empty. Copies share one token buffer,
/// wiped when the last copy goes.
class Session {
 public:
  [[nodiscard]] const Connection& connection() const noexcept { return m_connection; }
  [[nodiscard]] const Identity& identity() const noexcept { return m_identity; }
  [[nodiscard]] const Uuid& account_id() const noexcept { return m_identity.account_id; }
  /// The bearer token (a secret).
  [[nodiscard]] const Secret& token() const noexcept { return *m_token; }
  [[nodiscard]] AccountKey account_key() const;

  friend std::expected<Session, ClientError> attach_session(const Connection& connection, IssuedSession issued);

 private:
  Session(Connection connection, Identity identity, std::shared_ptr<const Secret> token)
      : m_connection(std::move(connection)), m_identity(identity), m_token(std::move(token)) {}

  Connection m_connection;
  Identity m_identity;
  std::shared_ptr<const Secret> m_token;
};

/// Binds an issued session to the connection it was issued by:
/// DifferentInstallation when its identity names another installation or
/// authority, or its token is empty.
[[nodiscard]] std::expected<Session, ClientError> attach_session(const Connection& connection, IssuedSession issued);

/// The saved sign-in record: a compact JSON array of the base URL, the
/// installation (InstanceInfo::to_json) and {"token":…,"identity":{…}}.
struct SavedLogin {
  /// The record text (a secret: it holds the token).
  [[nodiscard]] static std::expected<Secret, ClientError> serialize(const Session& session);
};

/// "host:port" of a URL: the host as the URL holds it (IPv6 in brackets) and
/// the explicit port or the scheme's default (http, ws 80; https, wss 443;
/// ftp 21). Origin for a URL without host, or another scheme without port.
[[nodiscard]] std::expected<std::string, ClientError> authority_of(std::string_view url);

}  // namespace veska::client_core::session
