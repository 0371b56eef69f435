#pragma once

/// An in-memory credential store for tests, with injected faults.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "veska/client_core/session/credential_store.hpp"

namespace veska::client_core {

class FakeCredentialStore final : public session::CredentialStore {
 public:
  enum class Operation : std::uint8_t { Read, Write, Remove };

  /// Makes every later call of `operation` fail with `message` (until cleared
  /// with nullopt). A failing write stores nothing, a failing delete removes nothing.
  void set_fault(Operation operation, std::optional<std::string> message);
  /// The secret stored under the URL, as text, for assertions.
  std::optional<std::string> stored_secret(std::string_view url) const;
  std::optional<std::string> stored_user_name(std::string_view url) const;
  /// How many calls of `operation` reached the store (refused oversize writes do not).
  std::size_t calls(Operation operation) const;
  /// How many calls were asked for on thread `asker` (when the store's
  /// operation was made, which may be before it is awaited elsewhere).
  std::size_t asked_on(std::thread::id asker) const;

 protected:
  runtime::Async<session::CredentialRead> read_target(std::string target) override;
  runtime::Async<session::CredentialWrite> write_target(std::string target, std::string user_name, SecretText secret) override;
  runtime::Async<session::CredentialWrite> delete_target(std::string target) override;

 private:
  std::optional<std::string> enter(Operation operation);
  void note_asker();
  runtime::Async<session::CredentialRead> read_now(std::string target);
  runtime::Async<session::CredentialWrite> write_now(std::string target, std::string user_name, SecretText secret);
  runtime::Async<session::CredentialWrite> delete_now(std::string target);

  mutable std::mutex m_mutex;
  std::map<std::string, session::StoredCredential, std::less<>> m_entries;
  std::optional<std::string> m_faults[3];
  std::size_t m_calls[3] = {0, 0, 0};
  std::vector<std::thread::id> m_askers;
};

}  // namespace veska::client_core
