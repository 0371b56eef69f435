#pragma once

/// The session results of the root view: a freshly issued session saved in
/// the vault and then installed, and a sign-out settled locally and on the
/// server, each shown on the sign-in screen.

#include <string_view>

#include "veska/client_core/session/restore.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/join_handle.hpp"

namespace veska::desktop::chat_preview {

// The saved sign-in lives in Windows' credential store, on Linux in the
// desktop's key ring.
#if defined(_WIN32)
inline constexpr std::string_view k_session_not_saved_text =
    "Не удалось сохранить сеанс в Windows. При следующем запуске потребуется войти снова.";
#else
inline constexpr std::string_view k_session_not_saved_text =
    "Не удалось сохранить сеанс в связке ключей. При следующем запуске потребуется войти снова.";
#endif
inline constexpr std::string_view k_signing_out_text = "Завершаем сеанс…";
inline constexpr std::string_view k_signed_out_locally_text = "Вы вышли на этом устройстве. Сервер не подтвердил выход.";
#if defined(_WIN32)
inline constexpr std::string_view k_signed_out_on_server_text = "Сеанс завершён на сервере. Запись осталась в Windows.";
#else
inline constexpr std::string_view k_signed_out_on_server_text =
    "Сеанс завершён на сервере. Запись осталась в связке ключей.";
#endif
inline constexpr std::string_view k_sign_out_failed_text =
    "Не удалось завершить сеанс на сервере и удалить сохранённый вход на этом ПК.";

/// What `save_wait_task` hands back: the issued session and whether the
/// vault recorded it.
struct SavedSession {
  client_core::session::Session session;
  bool saved = false;
};

/// Runs an interface-thread task (of the vault) on the interface thread and
/// hands its flag to whoever awaits the handle, on any executor. A task that
/// ends without a flag (dropped with its application) reports Cancelled.
[[nodiscard]] runtime::JoinHandle<bool> run_interface_flag(ViewContext& cx, quirn::Task<bool> task);

/// Network-runtime task: awaits the vault's save, then yields the session
/// with the flag (a save that did not end counts as not saved).
[[nodiscard]] runtime::Async<SavedSession> save_wait_task(runtime::JoinHandle<bool> vault_task,
                                                          client_core::session::Session session);

/// The notice after a sign-out, by whether the saved sign-in is gone here
/// and whether the server confirmed the end.
[[nodiscard]] std::optional<std::string_view> sign_out_notice(client_core::session::SignOutResult result);

}  // namespace veska::desktop::chat_preview
