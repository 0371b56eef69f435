#include "veska/desktop/chat_preview/session_vault.hpp"

#include <atomic>
#include <system_error>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/client_core/files/file_io.hpp"
#include "veska/desktop/native_text.hpp"

namespace veska::desktop::chat_preview::session_vault {

namespace fs = std::filesystem;

namespace {

StoreError system_error(std::error_code error) { return StoreError{error.message()}; }

// Whether `name` is an outbox file of the session whose prefix is
// "mail-" + session id text + "-".
bool is_outbox_of(std::string_view name, std::string_view prefix) {
  constexpr std::string_view k_suffix = ".v1";
  if (!base::is_valid_utf8(name) || !name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  if (rest.size() < 3 || !rest.ends_with(k_suffix)) return false;
  return protocol::Uuid::parse(rest.substr(0, rest.size() - k_suffix.size())).has_value();
}

// Sets the marker to its ended form, one byte long, on the disk. One step:
// the marker goes from empty straight to its final length (a new byte reads
// as zero), so no reader, and no crash, ever sees it emptied again.
StoreResult<void> mark_ended(const FileLock& marker) {
  if (auto failed = marker.file().set_length(1)) return std::unexpected(system_error(failed));
  if (auto failed = marker.file().sync()) return std::unexpected(system_error(failed));
  return {};
}

std::atomic<int> g_settlings_running = 0;

// The store is asked inside the network task, not here on the interface
// thread: Credential Manager then answers on the worker without a further
// trip through the blocking pool, and the interface thread never touches the
// store at all.
template <typename T>
runtime::JoinHandle<T> spawn_on(runtime::Runtime& network, runtime::Async<T> operation) {
  return network.spawn(std::move(operation));
}

}  // namespace

SettlingMark::SettlingMark() noexcept { g_settlings_running.fetch_add(1, std::memory_order_acq_rel); }
SettlingMark::~SettlingMark() { g_settlings_running.fetch_sub(1, std::memory_order_acq_rel); }
int settlings_running() noexcept { return g_settlings_running.load(std::memory_order_acquire); }

fs::path session_lock_path(const BoundInstallation& installation) {
  return installation.installations_dir / (installation.session_key + ".session.lock");
}

fs::path account_folder(const BoundInstallation& installation) {
  return installation.installations_dir / "accounts" / installation.session_key;
}

runtime::JoinHandle<StoreResult<FileLock>> lock_session(const quirn::BackgroundExecutor& background,
                                                        const BoundInstallation& installation) {
  return background.spawn([path = session_lock_path(installation)] { return AccountFiles::lock_file(path); });
}

quirn::Task<bool> save(quirn::AsyncApp cx, VaultAccess access, BoundInstallation installation,
                       std::string session_id, client_core::SecretText saved_sign_in) {
  // g++12: the handle is a named local built before the await.
  auto locking = lock_session(cx.background(), installation);
  auto lock = co_await locking;
  if (!lock || !*lock) co_return false;
  // An application that went away leaves the credential store alone.
  if (!cx.is_app_alive()) co_return false;
  auto writing = spawn_on(*access.network, client_core::session::write_when_run(access.credentials,
                                                                                installation.session_target,
                                                                                session_id, std::move(saved_sign_in)));
  auto written = co_await writing;
  co_return written && written->has_value();
}

quirn::Task<bool> close(quirn::AsyncApp cx, VaultAccess access, BoundInstallation installation,
                        std::string session_id) {
  // Held for the whole settling: the program's end waits for it.
  const SettlingMark settling;
  const fs::path folder = account_folder(installation);
  auto locking = lock_session(cx.background(), installation);
  auto lock = co_await locking;
  if (!lock || !*lock) co_return false;
  bool outbox_retired = false;
  if (auto session = protocol::Uuid::parse(session_id); session && !session->is_nil()) {
    auto retiring = cx.background().spawn([folder, id = *session] { return retire_session(folder, id); });
    auto retired = co_await retiring;
    outbox_retired = retired && retired->has_value();
  }
  if (!cx.is_app_alive()) co_return false;
  auto reading =
      spawn_on(*access.network, client_core::session::read_when_run(access.credentials, installation.session_target));
  auto read = co_await reading;
  if (!read || !read->has_value()) co_return false;
  const auto& entry = **read;
  // No entry, or the entry of another (newer) session: nothing of this one is left.
  if (!entry || entry->user_name != session_id) co_return true;
  if (!cx.is_app_alive()) co_return false;
  auto deleting =
      spawn_on(*access.network, client_core::session::delete_when_run(access.credentials, installation.session_target));
  auto deleted = co_await deleting;
  if (!deleted || !deleted->has_value()) co_return false;
  co_return outbox_retired;
}

bool session_marked_ended(const fs::path& account_folder, protocol::Uuid session) {
  const fs::path marker = account_folder / session.to_string();
  std::error_code error;
  if (!fs::is_regular_file(fs::status(marker, error)) || error) return false;
  const std::uintmax_t size = fs::file_size(marker, error);
  return !error && size != 0;
}

StoreResult<void> retire_session(const fs::path& account_folder, protocol::Uuid session) {
  const std::string id = session.to_string();
  auto marker = AccountFiles::lock_dir(account_folder / id);
  if (!marker) return std::unexpected(std::move(marker).error());
  if (auto marked = mark_ended(*marker); !marked) return marked;
  std::error_code error;
  fs::directory_iterator entries(account_folder, error);
  if (error == std::errc::no_such_file_or_directory) return {};
  if (error) return std::unexpected(system_error(error));
  const std::string prefix = "mail-" + id + "-";
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return std::unexpected(system_error(error));
    const fs::path path = entries->path();
    if (!is_outbox_of(utf8_of_native(path.filename().native()), prefix)) continue;
    // Folders and links named like outbox files are not ours to delete.
    std::error_code looked;
    const fs::file_status status = fs::symlink_status(path, looked);
    if (status.type() == fs::file_type::not_found) continue;
    if (looked) return std::unexpected(system_error(looked));
    if (fs::is_directory(status) || fs::is_symlink(status)) continue;
    auto lock = AccountFiles::lock_dir(path);
    if (!lock) return std::unexpected(std::move(lock).error());
    std::error_code removed;
    // A name already gone is what was wanted.
    (void)fs::remove(path, removed);
    if (removed) return std::unexpected(system_error(removed));
  }
  if (error) return std::unexpected(system_error(error));
  return {};
}

}  // namespace veska::desktop::chat_preview::session_vault
