#pragma once

/// The platform's credential store, where the saved sign-in lives: one secret
/// with a user name per server URL. The Secret Service implements it on Linux
/// (platform module); FakeCredentialStore stands in for it in tests.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/connection/secret_text.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::session {

/// The largest secret a credential may hold, in bytes.
inline constexpr std::size_t k_credential_secret_limit = 2560;

/// Credentials are named by this prefix followed by the URL exactly as the
/// caller gives it: two URLs that differ in any byte name two credentials.
inline constexpr std::string_view k_credential_target_prefix = "quirn:url=";
std::string credential_target_name(std::string_view url);

/// A store failure; the message is the platform's own (English) text.
struct CredentialStoreError {
  std::string message;
  friend bool operator==(const CredentialStoreError&, const CredentialStoreError&) = default;
};

/// A stored credential. The user name is empty when none was stored.
struct StoredCredential {
  std::string user_name;
  SecretText secret;
};

/// A read: an error, nothing stored under the URL, or the credential.
using CredentialRead = std::expected<std::optional<StoredCredential>, CredentialStoreError>;
using CredentialWrite = std::expected<void, CredentialStoreError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  runtime::Async<CredentialRead> read_credentials(std::string url);
  /// Replaces whatever is stored under the URL. A secret over
  /// `k_credential_secret_limit` bytes is refused before the store is asked.
  runtime::Async<CredentialWrite> write_credentials(std::string url, std::string user_name, SecretText secret);
  /// Deleting a URL that holds nothing is an error, unlike reading it.
  runtime::Async<CredentialWrite> delete_credentials(std::string url);

 protected:
  /// The platform calls, given the target name (prefix and URL).
  virtual runtime::Async<CredentialRead> read_target(std::string target) = 0;
  virtual runtime::Async<CredentialWrite> write_target(std::string target, std::string user_name,
                                                       SecretText secret) = 0;
  virtual runtime::Async<CredentialWrite> delete_target(std::string target) = 0;
};

/// The same three calls, asked only once the returned operation runs: spawned
/// on a runtime, the store is asked from that runtime's worker, where a store
/// that answers its own runtime's tasks in place (Credential Manager) makes
/// the call without a trip through the blocking pool and back. The operation
/// holds the store until it ends.
runtime::Async<CredentialRead> read_when_run(std::shared_ptr<CredentialStore> store, std::string url);
runtime::Async<CredentialWrite> write_when_run(std::shared_ptr<CredentialStore> store, std::string url,
                                               std::string user_name, SecretText secret);
runtime::Async<CredentialWrite> delete_when_run(std::shared_ptr<CredentialStore> store, std::string url);

}  // namespace veska::client_core::session
