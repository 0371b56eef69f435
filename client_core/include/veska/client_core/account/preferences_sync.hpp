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
runtime::Async<std::expected<AccountPreferences, ClientError>> fetch_preferences(ApiClient api, Session session);
/// PUT; 204 required.
runtime::Async<std::expected<void, ClientError>> save_preferences(ApiClient api, Session session,
                                                                  AccountPreferences preferences);

struct PreferencesSync {
  /// How long a change must settle before it is uploaded.
  static constexpr std::chrono::milliseconds k_settle_delay{400};

  /// Uploads the channel's newest value after each burst of changes, one
  /// upload at a time, until the sending side is gone. A server without the
  /// endpoint (404, 405, 501) ends the uploads; other failures are dropped
  /// until the next change. The delay runs on the API client's clock.
  static runtime::Async<void> push_to_server(ApiClient api, Session session,
                                             runtime::Watch<AccountPreferences>::Receiver changes);
};

}  // namespace veska::client_core::account
