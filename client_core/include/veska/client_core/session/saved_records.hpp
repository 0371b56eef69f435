#pragma once

/// The two records that carry a server binding and a sign-in from one run to
/// the next: the saved installation (a small file kept by the installation
/// binding) and the saved sign-in (the secret of a platform credential,
/// written by SavedLogin::serialize).

#include <expected>
#include <string>
#include <string_view>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"

namespace veska::client_core::session {

/// The largest saved record that is read, in bytes.
inline constexpr std::size_t k_saved_record_limit = 8192;

struct SavedInstallation {
  /// {"origin": base URL, "info": InstanceInfo}, compact.
  [[nodiscard]] static std::expected<std::string, ClientError> to_json(const Connection& connection);
  /// Reads a record back for the server at `expected_address`: ResponseTooLarge
  /// over 8192 bytes, Origin for an unacceptable address, InvalidResponse for a
  /// malformed record, DifferentInstallation for another address, Incompatible
  /// for another API version or the retired community mode.
  [[nodiscard]] static std::expected<Connection, ClientError> from_json(std::string_view expected_address, std::string_view record);
};

/// Reads the saved sign-in of the credential named `user_name` for the bound
/// `connection`: InvalidSavedSession for an unreadable record, a user name
/// that is not its session id or an empty token; DifferentInstallation for
/// another server or installation.
[[nodiscard]] std::expected<Session, ClientError> read_saved_login(const Connection& connection, std::string_view user_name,
                                                     std::string_view secret);

}  // namespace veska::client_core::session
