#pragma once

/// The credential store on Linux: items of the user's Secret Service (the
/// desktop keyring) over the session bus. Without a reachable, unlockable
/// keyring every call fails; nothing is ever written to a file instead.

#include "veska/client_core/session/credential_store.hpp"

namespace veska::runtime {
class Runtime;
}

namespace veska::platform {

class SecretServiceStore final : public client_core::session::CredentialStore {
 public:
  /// The keyring calls block on D-Bus, so they run on `runtime`'s blocking
  /// pool; the runtime must outlive the store's calls.
  explicit SecretServiceStore(runtime::Runtime& runtime) : m_runtime(runtime) {}

 protected:
  runtime::Async<client_core::session::CredentialRead> read_target(std::string target) override;
  runtime::Async<client_core::session::CredentialWrite> write_target(std::string target, std::string user_name,
                                                            client_core::SecretText secret) override;
  runtime::Async<client_core::session::CredentialWrite> delete_target(std::string target) override;

 private:
  runtime::Runtime& m_runtime;
};

}  // namespace veska::platform
