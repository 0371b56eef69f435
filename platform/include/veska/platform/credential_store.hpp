#pragma once

/// The system's credential store, where the program keeps its saved sign-ins:
/// the Secret Service on Linux (`SecretServiceStore`), the current user's
/// Credential Manager on Windows (one generic credential per target name).

#include <memory>

#include "veska/client_core/session/credential_store.hpp"

namespace veska::runtime {
class Runtime;
}

namespace veska::platform {

/// The store whose blocking calls run on `runtime`'s blocking pool; the
/// runtime must outlive the store's calls.
[[nodiscard]] std::shared_ptr<client_core::session::CredentialStore> system_credential_store(runtime::Runtime& runtime);

}  // namespace veska::platform
