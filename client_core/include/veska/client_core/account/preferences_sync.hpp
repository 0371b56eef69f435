#pragma once

/// The account preferences kept on the service: reading the server's copy,
/// and uploading each local change shortly after it settles.

#include <chrono>
#include <expected>

#include "veska/client_core/account/preferences.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::client_core::account {

/// GET of the server's copy, checked: a negative stamp or a set outside the
/// limits is Incompatible.
runtime::Async<std::expected<AccountPreferences, ClientError>> fetch_preferences(ApiClient api, session::Session session);
/// PUT; 204 required.
runtime::Async<std::expected<void, ClientError>> save_preferences(ApiClient api, session::Session session,
                                                                  AccountPreferences preferences);

/// The synced set and its stamp that a published value carries. A plain
/// AccountPreferences is its own; a publisher that sends a record of its own
/// (the local preferences file, with more in it) declares
/// `AccountPreferences synced_preferences(const Record&)` next to it.
inline AccountPreferences synced_preferences(const AccountPreferences& value) { return value; }

/// A change channel's receiving end whose values carry a synced set.
template <class Receiver>
concept PreferenceChanges = requires(Receiver& changes) {
  { synced_preferences(changes.get()) } -> std::same_as<AccountPreferences>;
};

struct PreferencesSync {
  /// How long a change must settle before it is uploaded.
  static constexpr std::chrono::milliseconds k_settle_delay{400};

  /// Uploads the synced set of the channel's newest value after each burst
  /// of changes, one upload at a time, until the sending side is gone. A
  /// server without the endpoint (404, 405, 501) ends the uploads; other
  /// failures are dropped until the next change. The delay runs on the API
  /// client's clock. `changes` is a runtime::Watch<V>::Receiver of the
  /// publisher's own value type V.
  template <PreferenceChanges Receiver>
  static runtime::Async<void> push_to_server(ApiClient api, session::Session session, Receiver changes) {
    bool server_accepts = true;
    const auto clock = api.http.clock();
    const auto synced_part = [](const auto& value) { return synced_preferences(value); };
    for (;;) {
      const bool changed = co_await runtime::wait(changes.changed());
      if (!changed) co_return;  // the publisher is gone and nothing newer waits
      if (!server_accepts) co_return;
      // A burst of changes becomes one upload of the newest value; only its
      // synced set is copied out, under the channel's read lock.
      co_await runtime::delay(clock, k_settle_delay);
      AccountPreferences latest = changes.get_part_and_mark_seen(synced_part);
      server_accepts = co_await upload(api, session, std::move(latest));
    }
  }

 private:
  /// save_preferences with every failure dropped; false when the server has
  /// no such endpoint.
  static runtime::Async<bool> upload(ApiClient api, session::Session session, AccountPreferences preferences);
};

}  // namespace veska::client_core::account
