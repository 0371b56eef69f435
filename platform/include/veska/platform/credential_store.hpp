#pragma once

/// The system's credential store, where the program keeps its saved sign-ins:
/// the Secret Service on Linux (`SecretServiceStore`). The Windows build has
/// no store yet (the Credential Manager comes with its platform): there every
/// read, write and deletion fails with the store's error, so a sign-in is
/// never kept anywhere else.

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
