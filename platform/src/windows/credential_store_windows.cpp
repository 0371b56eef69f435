// The Windows build's credential store until the Credential Manager comes
// with its platform: every call fails with one error, so the sign-in form
// says it cannot remember the sign-in, and nothing secret is ever written
// anywhere else instead.

#include <memory>
#include <string>
#include <utility>

#include "veska/platform/credential_store.hpp"

namespace veska::platform {

namespace {

using client_core::SecretText;
using client_core::session::CredentialRead;
using client_core::session::CredentialStoreError;
using client_core::session::CredentialWrite;

constexpr const char* k_no_store = "The Windows credential store is not available in this build";

class NoCredentialStore final : public client_core::session::CredentialStore {
 protected:
  runtime::Async<CredentialRead> read_target(std::string) override {
    co_return std::unexpected(CredentialStoreError{k_no_store});
  }
  runtime::Async<CredentialWrite> write_target(std::string, std::string, SecretText) override {
    co_return std::unexpected(CredentialStoreError{k_no_store});
  }
  runtime::Async<CredentialWrite> delete_target(std::string) override {
    co_return std::unexpected(CredentialStoreError{k_no_store});
  }
};

}  // namespace

std::shared_ptr<client_core::session::CredentialStore> system_credential_store(runtime::Runtime&) {
  return std::make_shared<NoCredentialStore>();
}

}  // namespace veska::platform
