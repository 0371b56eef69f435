/*
 * Keeps sign-in credentials in the desktop keyring through libsecret, filed under a target name
 * with the user name as a second attribute. The three coroutine methods hand their arguments to
 * the start_ helpers, which run the blocking libsecret work through the runtime's spawn_blocking;
 * the coroutine then waits for the job and passes its result on. Each job opens its own service
 * handle, so jobs share nothing in this code but the keyring itself. Reads and deletes search by
 * target alone, while a write stores the new item first and removes the other users' items
 * afterwards. That order is what keeps an earlier sign-in alive when a store fails.
 */
#include "veska/platform/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gio_deleters.hpp"
#include "veska/platform/credential_store.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::platform {

namespace {

using client_core::session::CredentialRead;
using client_core::session::CredentialStoreError;
using client_core::session::CredentialWrite;
using client_core::SecretText;
using client_core::session::StoredCredential;

// Items are found by the target name alone; the user name rides along as a
// second attribute (it is the session id, not a secret).
const SecretSchema* credential_schema() {
  // The null name ends the attribute list for libsecret. With SECRET_SCHEMA_NONE the schema name
  // takes part in matching, so changing it would hide every item stored under the present one.
  static const SecretSchema schema = {
      "org.veska.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

// The deleters from here on run only for non-null pointers, because unique_ptr skips a null one;
// the plain C free functions therefore need no check of their own.
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct HashUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// A search hands over both the list nodes and one reference on each item, and this gives back
// both. Items taken from the list are borrowed and valid only while its ItemListPtr lives. An
// empty GList is a null pointer, so a null ItemListPtr means that nothing was found.
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, detail::UnrefObject>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Gives "what: detail", or `what` alone when libsecret left no error. The GError is only read
// here; the caller still owns it.
CredentialStoreError failure(std::string_view what, GError* error) {
  std::string message(what);
  if (error != nullptr && error->message != nullptr) {
    message += ": ";
    message += error->message;
  }
  return CredentialStoreError{std::move(message)};
}

// A null `user_name` leaves the table with the target only, so a search matches the items of every
// user under it. The table is made without free functions, hence dropping it never frees the
// strings and the const_casts write nothing.
HashPtr attributes_for(const std::string& target, const std::string* user_name) {
  HashPtr table(g_hash_table_new(g_str_hash, g_str_equal));
  // The table refers to the strings; they outlive every call below.
  g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  if (user_name != nullptr) {
    g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user_name->c_str()));
  }
  return table;
}

// Opens the session for passing secrets at once, so a keyring service that can't be reached fails
// here, before any search or store begins.
std::expected<ServicePtr, CredentialStoreError> connect(std::string_view what) {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  // Owned straight after the call, so that every return path below frees the error. The other
  // calls in this file follow the same pattern.
  ErrorPtr error(raw);
  if (!service) return std::unexpected(failure(what, error.get()));
  return service;
}

// Three results are kept apart: an error, an empty optional when nothing is stored under the
// target, and the credential. Unlike the write and delete jobs, this one may bring up the
// keyring's unlock prompt.
CredentialRead read_blocking(const std::string& target) {
  constexpr std::string_view what = "Failed to read credentials from the Secret Service";
  auto service = connect(what);
  if (!service) return std::unexpected(std::move(service.error()));
  const HashPtr attributes = attributes_for(target, nullptr);
  GError* raw = nullptr;
  // Without SECRET_SEARCH_ALL the search returns one match at most. Loading the secrets is part of
  // the request, because secret_item_get_secret below only returns what has already been loaded.
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  ItemListPtr items(
      secret_service_search_sync(service->get(), credential_schema(), attributes.get(), flags, nullptr, &raw));
  ErrorPtr error(raw);
  // The error decides, not the pointer: the list is null both after a failure and after a search
  // that found nothing.
  if (error) return std::unexpected(failure(what, error.get()));
  if (!items) return std::optional<StoredCredential>();

  auto* item = static_cast<SecretItem*>(items->data);
  // No value comes back when the item is still locked, for instance after the user dismissed the
  // prompt.
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return std::unexpected(CredentialStoreError{std::string(what) + ": the keyring item is locked"});
  gsize length = 0;
  // The bytes belong to `value` and are taken by length, not up to a zero byte, so a secret with
  // zero bytes inside stays whole.
  const gchar* bytes = secret_value_get(value.get(), &length);
  StoredCredential credential;
  credential.secret = SecretText::copy_of(std::string_view(bytes, length));
  const HashPtr stored(secret_item_get_attributes(item));
  if (stored) {
    if (const auto* user = static_cast<const char*>(g_hash_table_lookup(stored.get(), "user"))) {
      credential.user_name = user;
    }
  }
  return std::optional<StoredCredential>(std::move(credential));
}

/// Every item stored under `target`, locked ones included (nothing is
/// unlocked here: no prompt ever comes up).
std::expected<ItemListPtr, CredentialStoreError> items_under(SecretService* service, const std::string& target,
                                                              std::string_view what) {
  const HashPtr attributes = attributes_for(target, nullptr);
  GError* raw = nullptr;
  // Asks for all matches without unlocking or loading secrets; attributes and the locked flag are
  // enough for the callers.
  ItemListPtr items(secret_service_search_sync(service, credential_schema(), attributes.get(), SECRET_SEARCH_ALL,
                                               nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return std::unexpected(failure(what, error.get()));
  return items;
}

// An item without a user attribute gives an empty string, so write_blocking counts it as another
// user's item whenever the new name is not empty.
std::string user_of(SecretItem* item) {
  const HashPtr stored(secret_item_get_attributes(item));
  if (!stored) return {};
  const auto* user = static_cast<const char*>(g_hash_table_lookup(stored.get(), "user"));
  return user != nullptr ? std::string(user) : std::string();
}

CredentialWrite write_blocking(const std::string& target, const std::string& user_name, const SecretText& secret) {
  constexpr std::string_view what = "Failed to write credentials to the Secret Service";
  auto service = connect(what);
  if (!service) return std::unexpected(std::move(service.error()));
  auto items = items_under(service->get(), target, what);
  if (!items) return std::unexpected(std::move(items.error()));
  // Looked at before anything is stored: one locked item refuses the whole write while the old
  // record is still complete. With no items yet the loop does nothing and the store below creates
  // the first one.
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) {
      return std::unexpected(CredentialStoreError{std::string(what) + ": the keyring is locked"});
    }
  }
  const HashPtr attributes = attributes_for(target, &user_name);
  // libsecret copies the bytes into its own (wiped, non-pageable) memory.
  ValuePtr value(secret_value_new(secret.empty() ? "" : secret.view().data(),
                                  static_cast<gssize>(secret.size()), "application/octet-stream"));
  // One store call carries the secret and every attribute together: an item
  // of the same user name is updated whole, any other becomes a new item. A
  // reader sees the old record or the new one, never a new secret under the
  // old user name; a failure here leaves the earlier sign-in untouched.
  const std::string label = "Veska " + target;
  GError* raw = nullptr;
  const gboolean stored = secret_service_store_sync(service->get(), credential_schema(), attributes.get(),
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                                    &raw);
  ErrorPtr error(raw);
  if (!stored) return std::unexpected(failure(what, error.get()));
  // Only then the earlier items of other user names go.
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    // The list was taken before the store, so a newly created item is not in it, while an item
    // updated in place is and must be kept. Example: with "s1" stored, writing "s2" adds s2 and
    // deletes s1; writing "s1" again updates s1 and skips it here.
    if (user_of(item) == user_name) continue;
    GError* raw_delete = nullptr;
    // An error from here on means that the new item is already stored and only the removal of the
    // older ones stopped.
    if (!secret_item_delete_sync(item, nullptr, &raw_delete)) {
      ErrorPtr delete_error(raw_delete);
      return std::unexpected(failure(what, delete_error.get()));
    }
  }
  return {};
}

CredentialWrite delete_blocking(const std::string& target) {
  constexpr std::string_view what = "Failed to delete credentials from the Secret Service";
  auto service = connect(what);
  if (!service) return std::unexpected(std::move(service.error()));
  auto items = items_under(service->get(), target, what);
  if (!items) return std::unexpected(std::move(items.error()));
  // Nothing to delete is an error, not a silent success, so the caller can tell the two apart.
  if (!*items) return std::unexpected(CredentialStoreError{std::string(what) + ": no credential is stored under " + target});
  // A locked item would survive a plain clear, which reports nothing: a
  // sign-out must not believe the token is gone while it is not.
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) {
      return std::unexpected(CredentialStoreError{std::string(what) + ": the keyring is locked, the credential under " +
                                                  target + " is still stored"});
    }
  }
  // Stops at the first failure. Items deleted before it stay deleted, and a repeated call finds
  // only those that are left.
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &raw)) {
      ErrorPtr error(raw);
      return std::unexpected(failure(what, error.get()));
    }
  }
  return {};
}

// T is itself an expected, so a job that never delivered is turned into the same error type as a
// failed keyring call. The outcome parameter serves only to deduce T.
template <class T>
T unfinished(const runtime::TaskOutcome<T>&) {
  return std::unexpected(CredentialStoreError{"The Secret Service call did not finish"});
}

// g++12: a lambda's init-captures are destroyed twice when the lambda is a temporary inside a
// co_await expression; so the blocking jobs are made outside the coroutines.
runtime::JoinHandle<CredentialRead> start_read(runtime::Runtime& runtime, std::string target) {
  // The job owns its target, because it runs outside the coroutine and must not refer to the
  // coroutine's variables.
  return runtime.spawn_blocking([target = std::move(target)] { return read_blocking(target); });
}

runtime::JoinHandle<CredentialWrite> start_write(runtime::Runtime& runtime, std::string target,
                                                 std::string user_name, SecretText secret) {
  // The shared pointer lets the callable be copied without making another copy of the secret.
  return runtime.spawn_blocking([target = std::move(target), user_name = std::move(user_name),
                                 secret = std::make_shared<SecretText>(std::move(secret))] {
    return write_blocking(target, user_name, *secret);
  });
}

runtime::JoinHandle<CredentialWrite> start_delete(runtime::Runtime& runtime, std::string target) {
  return runtime.spawn_blocking([target = std::move(target)] { return delete_blocking(target); });
}

}  // namespace

// There are two layers of failure: `outcome` tells whether the job finished, and the value inside
// it carries the keyring's own result or error. The handle is a named local, so it lives across
// the co_await. The write and delete methods are built alike.
runtime::Async<CredentialRead> SecretServiceStore::read_target(std::string target) {
  auto job = start_read(m_runtime, std::move(target));
  auto outcome = co_await runtime::wait(job);
  if (!outcome) co_return unfinished(outcome);
  co_return std::move(*outcome);
}

runtime::Async<CredentialWrite> SecretServiceStore::write_target(std::string target, std::string user_name,
                                                                 SecretText secret) {
  auto job = start_write(m_runtime, std::move(target), std::move(user_name), std::move(secret));
  auto outcome = co_await runtime::wait(job);
  if (!outcome) co_return unfinished(outcome);
  co_return std::move(*outcome);
}

runtime::Async<CredentialWrite> SecretServiceStore::delete_target(std::string target) {
  auto job = start_delete(m_runtime, std::move(target));
  auto outcome = co_await runtime::wait(job);
  if (!outcome) co_return unfinished(outcome);
  co_return std::move(*outcome);
}

std::shared_ptr<client_core::session::CredentialStore> system_credential_store(runtime::Runtime& runtime) {
  return std::make_shared<SecretServiceStore>(runtime);
}

}  // namespace veska::platform
