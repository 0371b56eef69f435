#pragma once

/// Keeping an account's preferences file in step with the session's shared
/// preferences record, and feeding the synchronised subset to the upload.
///
/// Every new version of the shared record leads to one file write, one at a
/// time; versions sent during a write are folded into the next. A write
/// takes over into the file only what changed since the last successful
/// write (a three-way merge), so values another writer stored meanwhile
/// survive.

#include <cstdint>
#include <memory>
#include <string_view>

#include "veska/client_core/account/preferences.hpp"
#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/account_files/scope.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::desktop {

/// What the upload of account preferences receives.
struct SyncedState {
  client_core::account::SyncedPreferences preferences;
  /// The stamp of this subset, in milliseconds since 1970 (UTC).
  std::int64_t updated_at_ms = 0;
  /// The remote stamp when it was published.
  std::int64_t remote_updated_at_ms = 0;
  friend bool operator==(const SyncedState&, const SyncedState&) = default;
};

/// The subset and stamp the upload sends.
[[nodiscard]] client_core::account::AccountPreferences synced_preferences(const SyncedState& state);

/// The synchronised subset of local preferences, within the limits the
/// server accepts (items that do not fit are left out of the subset only).
[[nodiscard]] client_core::account::SyncedPreferences peer_level_list(const Preferences& preferences);

/// Takes into `target` every field that `edited` changed against `base`.
void merge_preference_changes(const Preferences& edited, const Preferences& base, Preferences& target);

/// The line a failed write leaves on standard error (nothing is shown to the user).
inline constexpr std::string_view k_preferences_write_failed_line = "Veska: не удалось сохранить настройки аккаунта";

struct PreferencesSync {
  /// The session's writer task: until `changes` closes, writes each new
  /// version, stamps a changed synchronised subset (never below the last
  /// stamp + 1, on `clock`'s wall time) and publishes it on `synced` after
  /// the write succeeded. Closes `synced` when it ends.
  static runtime::Async<void> run(Preferences initial, AccountFilesScope scope,
                                  runtime::Watch<Preferences>::Receiver changes,
                                  runtime::Watch<SyncedState>::Sender synced, std::shared_ptr<runtime::Clock> clock);
};

}  // namespace veska::desktop
