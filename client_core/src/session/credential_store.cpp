#include "veska/client_core/session/credential_store.hpp"

#include <utility>

namespace veska::client_core::session {

namespace {

runtime::Async<CredentialWrite> refused(CredentialStoreError error) { co_return std::unexpected(std::move(error)); }

}  // namespace

std::string credential_target_name(std::string_view url) {
  std::string target;
  target.reserve(k_credential_target_prefix.size() + url.size());
  target.append(k_credential_target_prefix);
  target.append(url);
  return target;
}

// Not coroutines themselves: a store may start its call as soon as it is
// asked (on the Credential Manager's pool thread), while the caller is still
// on its way to awaiting the answer.
runtime::Async<CredentialRead> CredentialStore::read_credentials(std::string url) {
  return read_target(credential_target_name(url));
}

runtime::Async<CredentialWrite> CredentialStore::write_credentials(std::string url, std::string user_name,
                                                                   SecretText secret) {
  // Checked here, not left to the platform, so every store refuses the same
  // secrets: the smallest platform limit is the contract.
  if (secret.size() > k_credential_secret_limit) {
    return refused(CredentialStoreError{
        "credential for " + url + " is " + std::to_string(secret.size()) +
        " bytes, which exceeds the credential store limit of " + std::to_string(k_credential_secret_limit) + " bytes"});
  }
  return write_target(credential_target_name(url), std::move(user_name), std::move(secret));
}

runtime::Async<CredentialWrite> CredentialStore::delete_credentials(std::string url) {
  return delete_target(credential_target_name(url));
}

// g++12: each awaited operation is a named local built before the await.
runtime::Async<CredentialRead> read_when_run(std::shared_ptr<CredentialStore> store, std::string url) {
  auto reading = store->read_credentials(std::move(url));
  co_return co_await std::move(reading);
}

runtime::Async<CredentialWrite> write_when_run(std::shared_ptr<CredentialStore> store, std::string url,
                                               std::string user_name, SecretText secret) {
  auto writing = store->write_credentials(std::move(url), std::move(user_name), std::move(secret));
  co_return co_await std::move(writing);
}

runtime::Async<CredentialWrite> delete_when_run(std::shared_ptr<CredentialStore> store, std::string url) {
  auto deleting = store->delete_credentials(std::move(url));
  co_return co_await std::move(deleting);
}

}  // namespace veska::client_core::session
