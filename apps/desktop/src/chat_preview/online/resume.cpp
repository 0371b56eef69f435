#include "veska/desktop/chat_preview/resume.hpp"

#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/session_vault.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"

namespace veska::desktop::chat_preview {

namespace {

quirn::Task<void> complete_with(quirn::Task<bool> task, runtime::JoinCompleter<bool> completer) {
  const bool flag = co_await std::move(task);
  completer.complete(flag);
}

quirn::Task<bool> finished(bool flag) { co_return flag; }

runtime::Async<bool> flag_of(runtime::JoinHandle<bool> handle) {
  auto outcome = co_await runtime::wait(std::move(handle));
  co_return outcome && *outcome;
}

session_vault::VaultAccess vault_access(OnlineState& online) {
  VESKA_VERIFY(online.credentials != nullptr);
  return {online.runtime.get(), online.credentials};
}

void on_session_saved(ChatPreview& view, SavedSession result, ViewContext& cx) {
  std::optional<std::string> notice;
  if (!result.saved) notice = std::string(k_session_not_saved_text);
  // Installed either way: only the next start needs the saved sign-in.
  online::install_session(view, cx, std::move(result.session), std::move(notice));
}

/// A session saved after the view went back to sign-in is never installed:
/// its saved sign-in is removed again (from the installation it was saved
/// for), so the next start does not resume a session the user was taken out
/// of. The close leaves a newer session's entry alone.
struct ForgetUnusedSession {
  BoundInstallation installation;
  void operator()(ChatPreview& view, SavedSession result, ViewContext& cx) const {
    OnlineState& online = *view.online;
    if (!result.saved || online.credentials == nullptr) return;
    (void)run_interface_flag(cx, session_vault::close(cx.app().to_async(), vault_access(online), installation,
                                                      result.session.identity().session_id.to_string()));
  }
};

}  // namespace

runtime::JoinHandle<bool> run_interface_flag(ViewContext& cx, quirn::Task<bool> task) {
  auto [handle, completer] = runtime::JoinHandle<bool>::create();
  cx.spawn([task = std::move(task), completer = std::move(completer)](quirn::WeakEntity<ChatPreview>,
                                                                         quirn::AsyncApp) mutable {
      return complete_with(std::move(task), std::move(completer));
    }).detach();
  return std::move(handle);
}

runtime::Async<SavedSession> save_wait_task(runtime::JoinHandle<bool> vault_task, client_core::session::Session session) {
  const bool saved = co_await flag_of(std::move(vault_task));
  co_return SavedSession{std::move(session), saved};
}

std::optional<std::string_view> sign_out_notice(client_core::session::SignOutResult result) {
  if (result.store_closed && result.signed_out) return std::nullopt;
  if (result.store_closed) return k_signed_out_locally_text;
  if (result.signed_out) return k_signed_out_on_server_text;
  return k_sign_out_failed_text;
}

void online::accept_issued_session(ChatPreview& view, ViewContext& cx, client_core::session::Session session) {
  // Signing in is the user's activity: it may republish the own presence.
  note_presence_activity(view, cx);
  VESKA_VERIFY(view.online.has_value());
  VESKA_VERIFY_MSG(view.online->bound_installation.has_value(), "verified installation");
  quirn::Task<bool> vault_task = finished(false);
  // A sign-in that does not serialise is used without being saved; the
  // record holds the token, so neither it nor its error goes anywhere else.
  if (auto record = client_core::session::SavedLogin::serialize(session)) {
    vault_task = session_vault::save(cx.app().to_async(), vault_access(*view.online), *view.online->bound_installation,
                                     session.identity().session_id.to_string(),
                                     client_core::SecretText::copy_of(record->expose()));
  }
  auto saving = run_interface_flag(cx, std::move(vault_task));
  spawn_background(view, cx, save_wait_task(std::move(saving), std::move(session)), on_session_saved,
                   ForgetUnusedSession{*view.online->bound_installation});
}

void online::sign_out(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.online) {
    account_preview::reset_to_account_form(root_view, cx);
    return;
  }
  // Nothing to end before a session was issued.
  if (root_view.online->session == nullptr) return;
  VESKA_VERIFY_MSG(root_view.online->bound_installation.has_value(), "verified installation");
  std::shared_ptr<const client_core::session::Session> session = root_view.online->session;
  auto closing = run_interface_flag(
      cx, session_vault::close(cx.app().to_async(), vault_access(*root_view.online),
                               *root_view.online->bound_installation, session->identity().session_id.to_string()));
  return_to_sign_in(root_view, cx, std::string(k_signing_out_text));
  root_view.online->sign_in_in_flight = true;
  // Started after the epoch moved on, so its result belongs to the new epoch.
  spawn_background(root_view, cx,
                   client_core::session::finish_sign_out(flag_of(std::move(closing)), root_view.online->http_client,
                                                         std::move(session)),
                   [](ChatPreview& view, client_core::session::SignOutResult result, ViewContext& view_cx) {
                     on_signed_out(view, view_cx, result);
                   });
}

void online::on_signed_out(ChatPreview& view, ViewContext& cx, client_core::session::SignOutResult result) {
  OnlineState& state = *view.online;
  state.sign_in_in_flight = false;
  auto notice = sign_out_notice(result);
  state.sign_in_message = notice ? std::optional<std::string>(*notice) : std::nullopt;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
