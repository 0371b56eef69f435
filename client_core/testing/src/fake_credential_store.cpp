/*
 * Keeps credentials in a map for tests, with a fault message, a call counter and a list of asking
 * threads beside it, all guarded by one mutex. An operation passes two steps: a plain function
 * notes the calling thread, then a coroutine counts the call, checks for a fault and touches the
 * map. The two counts can therefore differ while an operation has been made but its body has not
 * run yet.
 */
#include "veska/client_core/testing/fake_credential_store.hpp"

#include <algorithm>
#include <utility>

namespace veska::client_core {

void FakeCredentialStore::set_fault(Operation operation, std::optional<std::string> message) {
  std::lock_guard lock(m_mutex);
  m_faults[static_cast<std::size_t>(operation)] = std::move(message);
}

// Entries are keyed by target name, so the URL is converted first. The text is copied because the
// entry may change once the lock is released.
std::optional<std::string> FakeCredentialStore::stored_secret(std::string_view url) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(session::credential_target_name(url));
  if (found == m_entries.end()) return std::nullopt;
  return std::string(found->second.secret.view());
}

std::optional<std::string> FakeCredentialStore::stored_user_name(std::string_view url) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(session::credential_target_name(url));
  if (found == m_entries.end()) return std::nullopt;
  return found->second.user_name;
}

std::size_t FakeCredentialStore::calls(Operation operation) const {
  std::lock_guard lock(m_mutex);
  return m_calls[static_cast<std::size_t>(operation)];
}

std::size_t FakeCredentialStore::asked_on(std::thread::id asker) const {
  std::lock_guard lock(m_mutex);
  return static_cast<std::size_t>(std::count(m_askers.begin(), m_askers.end(), asker));
}

// Adds one element per operation and keeps repeats, since `asked_on` counts them.
void FakeCredentialStore::note_asker() {
  std::lock_guard lock(m_mutex);
  m_askers.push_back(std::this_thread::get_id());
}

// Plain functions: the asking thread is the one that makes the operation.
runtime::Async<session::CredentialRead> FakeCredentialStore::read_target(std::string target) {
  note_asker();
  return read_now(std::move(target));
}

runtime::Async<session::CredentialWrite> FakeCredentialStore::write_target(std::string target, std::string user_name,
                                                                           SecretText secret) {
  note_asker();
  return write_now(std::move(target), std::move(user_name), std::move(secret));
}

runtime::Async<session::CredentialWrite> FakeCredentialStore::delete_target(std::string target) {
  note_asker();
  return delete_now(std::move(target));
}

// Counts the call before reporting the fault, so failed calls are counted too. The message is
// copied, not moved out, so the fault stays set. The lock ends on return, which lets the callers
// lock the same non-recursive mutex again.
std::optional<std::string> FakeCredentialStore::enter(Operation operation) {
  std::lock_guard lock(m_mutex);
  ++m_calls[static_cast<std::size_t>(operation)];
  return m_faults[static_cast<std::size_t>(operation)];
}

runtime::Async<session::CredentialRead> FakeCredentialStore::read_now(std::string target) {
  if (auto fault = enter(Operation::Read)) co_return std::unexpected(session::CredentialStoreError{std::move(*fault)});
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(target);
  // A missing entry is a successful read of nothing, not an error.
  if (found == m_entries.end()) co_return std::optional<session::StoredCredential>();
  // The secret is cloned so that the entry survives and can be read again.
  co_return std::optional<session::StoredCredential>(session::StoredCredential{found->second.user_name, found->second.secret.clone()});
}

runtime::Async<session::CredentialWrite> FakeCredentialStore::write_now(std::string target, std::string user_name,
                                                                        SecretText secret) {
  if (auto fault = enter(Operation::Write)) co_return std::unexpected(session::CredentialStoreError{std::move(*fault)});
  std::lock_guard lock(m_mutex);
  // Replaces an existing entry, both user name and secret.
  m_entries.insert_or_assign(std::move(target), session::StoredCredential{std::move(user_name), std::move(secret)});
  co_return session::CredentialWrite();
}

runtime::Async<session::CredentialWrite> FakeCredentialStore::delete_now(std::string target) {
  if (auto fault = enter(Operation::Remove)) co_return std::unexpected(session::CredentialStoreError{std::move(*fault)});
  std::lock_guard lock(m_mutex);
  // Removing an absent target is an error, so a second delete of the same target fails.
  if (m_entries.erase(target) == 0) {
    co_return std::unexpected(session::CredentialStoreError{"no credential is stored under " + target});
  }
  co_return session::CredentialWrite();
}

}  // namespace veska::client_core
