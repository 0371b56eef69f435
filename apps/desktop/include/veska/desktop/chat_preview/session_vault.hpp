#pragma once

/// The session vault: the issued session of an installation kept in the
/// credential store (URL the installation's `session_target`, user name the
/// session id text, secret the saved sign-in), and the settling of a session
/// that ended: its marker set, its outbox files deleted, its credential
/// removed when it still holds this session.
///
/// A save and a close of one installation exclude each other, in this
/// process and in any other of the same user, through an `flock` on the
/// installation's session lock file. Lock order inside close: the session
/// lock, the session's marker, then each outbox file's lock in turn.

#include <filesystem>
#include <memory>
#include <string>

#include "veska/client_core/connection/secret_text.hpp"
#include "veska/client_core/session/credential_store.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::chat_preview::session_vault {

/// What the vault works with. The runtime runs the credential operations
/// and must outlive the tasks; the store is shared with them.
struct VaultAccess {
  runtime::Runtime* network = nullptr;
  std::shared_ptr<client_core::session::CredentialStore> credentials;
};

/// In the installations folder: the installation key + ".session.lock".
[[nodiscard]] std::filesystem::path session_lock_path(const BoundInstallation& installation);
/// The installation's account folder: "accounts" / installation key.
[[nodiscard]] std::filesystem::path account_folder(const BoundInstallation& installation);

/// Opens (never truncating) and locks the installation's session lock file
/// on the background executor, waiting as long as another holder keeps it.
[[nodiscard]] runtime::JoinHandle<StoreResult<FileLock>> lock_session(const quirn::BackgroundExecutor& background,
                                                                       const BoundInstallation& installation);

/// Records a freshly issued session: true when the credential was written.
/// An interface-thread task.
[[nodiscard]] quirn::Task<bool> save(quirn::AsyncApp cx, VaultAccess access, BoundInstallation installation,
                                     std::string session_id, client_core::SecretText saved_sign_in);

/// Counts a settling (`close`) from its start to its end, so the end of the
/// program can wait for it: a sign-out is never undone by closing the window
/// right after it.
class SettlingMark {
 public:
  SettlingMark() noexcept;
  ~SettlingMark();
  SettlingMark(const SettlingMark&) = delete;
  SettlingMark& operator=(const SettlingMark&) = delete;
};

/// How many settlings run in this process now.
[[nodiscard]] int settlings_running() noexcept;

/// Settles the session `session_id` (its text as the credential names it):
/// true when the store no longer holds a saved sign-in of it and, where its
/// entry had to be deleted, its outbox was retired. An interface-thread task.
[[nodiscard]] quirn::Task<bool> close(quirn::AsyncApp cx, VaultAccess access, BoundInstallation installation,
                                      std::string session_id);

/// Whether the session's marker in `account_folder` says it ended (a marker
/// with content); a missing marker is a session that never ended. Blocking.
[[nodiscard]] bool session_marked_ended(const std::filesystem::path& account_folder, protocol::Uuid session);

/// Marks the session ended (its marker one byte long, flushed) and deletes
/// its outbox files, each under its own lock. Folders and symbolic links
/// named like outbox files, and every other file, are left alone. Blocking.
[[nodiscard]] StoreResult<void> retire_session(const std::filesystem::path& account_folder, protocol::Uuid session);

}  // namespace veska::desktop::chat_preview::session_vault
