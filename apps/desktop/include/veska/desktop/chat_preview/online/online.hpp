#pragma once

/// The online session on the root view: the start chain from the saved
/// sign-in to chat synchronisation, the sign-in form, the account's results,
/// resuming and ending the session. Interface thread only.

#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview::online {

/// The HTTP client and the current session; nothing without either.
struct SessionHandles {
  client_core::ApiClient http;
  std::shared_ptr<const client_core::session::Session> session;
};

// --- The start chain ---
/// Reads the last origin and binds it (the start of the online client).
void begin_resume(ChatPreview& view, ViewContext& cx);
/// Starts a new installation binding for `server_origin`.
void start_installation_binding(ChatPreview& view, ViewContext& cx, bool binding_retry);
/// Shows the reconnect notice and binds again after 5 seconds.
void schedule_reconnect(ChatPreview& view, ViewContext& cx);
/// Makes `session` current: a new epoch, the previous session's work stopped.
void install_session(ChatPreview& view, ViewContext& cx, client_core::session::Session session,
                     std::optional<std::string> message);
/// Asks the signed-in session's server for its message features unless
/// they are known already.
void refresh_server_features(ChatPreview& view, ViewContext& cx);
/// Starts chat synchronisation for the signed-in session (restarts one
/// that runs without the socket when the socket is asked for).
void start_chat_sync(ChatPreview& view, ViewContext& cx, ChatSocket socket);
/// Marks an area of chat state for the periodic refresh (nothing without
/// a running synchronisation).
void mark_sync_area_stale(ChatPreview& view, ViewContext& cx, SyncArea area);
/// Starts the upkeep loop of the online session unless one runs.
void ensure_upkeep_loop(ChatPreview& view, ViewContext& cx);
/// Ends the running session when the server refused it (HTTP 401, the
/// installation changed, the saved sign-in unreadable): back to sign-in
/// with the refusal's text, the saved sign-in removed. Whether it did.
bool end_session_on_auth_error(ChatPreview& view, const client_core::ClientError& error, ViewContext& cx);
/// Throws away a saved sign-in that ended (the server no longer accepts it,
/// or the user signed it out) and shows `message` (none: the plain form).
void end_saved_session(ChatPreview& view, ViewContext& cx, std::string vault_entry,
                       std::optional<std::string_view> message);

// --- Ending the online session ---
/// Ends the online session and shows `message` on the sign-in screen.
void return_to_sign_in(ChatPreview& view, ViewContext& cx, std::optional<std::string> message);
/// Shows `message` on the sign-in screen and lets the form submit again.
void set_sign_in_message(ChatPreview& view, ViewContext& cx, std::string message);

// --- The sign-in form ---
[[nodiscard]] std::optional<SessionHandles> session_handles(const ChatPreview& view);
/// Creates `login-identifier`, `login-password` and `login-code` and
/// subscribes to them (online views only).
void create_sign_in_inputs(ChatPreview& view, ViewContext& cx);
/// Enter in one of the inputs submits; a changed text re-renders.
void on_login_input_event(ChatPreview& view, ui::TextInputEvent event, ViewContext& cx);
/// The form's submit: answers the pending step, or starts a sign-in for
/// the typed identifier.
void submit_sign_in(ChatPreview& view, ViewContext& cx);
/// Makes `step` the pending one and focuses its input.
void show_sign_in_step(ChatPreview& view, ViewContext& cx, SignInStep step);
/// Leaves the current step for the identifier (a mail-code step is kept
/// for its identifier until its resend moment).
void cancel_sign_in_step(ChatPreview& view, ViewContext& cx);
/// Asks for the mailed code of the pending step again.
void resend_sign_in_code(ChatPreview& view, ViewContext& cx);
/// The account form for password recovery, with the text the login view captured.
void open_password_recovery(ChatPreview& view, ViewContext& cx, std::string text);
void open_registration(ChatPreview& view, ViewContext& cx);
/// Takes a session a sign-in step issued: saves it in the vault, then
/// installs it (with a notice when it could not be saved).
void accept_issued_session(ChatPreview& view, ViewContext& cx, client_core::session::Session session);
/// Signs out: the vault closes the session, the sign-in screen shows
/// "Завершаем сеанс…" at once, then the server is asked to end it. The
/// local example only goes back to its account form, touching neither the
/// network nor the vault.
void sign_out(ChatPreview& view, ViewContext& cx);
/// Shows how the sign-out went, here and on the server.
void on_signed_out(ChatPreview& view, ViewContext& cx, client_core::session::SignOutResult result);

// --- The direct chat wait ---
/// Stops the running session's work before it ends or is replaced: the
/// sign-in and binding tasks, the chat wait, chat synchronisation, the
/// upkeep loop and the direct-call service's start mark.
void stop_session_work(ChatPreview& view);
/// The account form ended.
void on_cloud_account_form_done(ChatPreview& view, ViewContext& cx, AccountFormOutcome outcome);
void on_sign_in_entry_result(ChatPreview& view, ViewContext& cx,
                             std::expected<client_core::session::SignInStart, client_core::ClientError> result,
                             std::string identifier);
void on_sign_in_step_answered(ChatPreview& view, ViewContext& cx, client_core::session::VerifyResult result,
                              SignInMethod method);
void on_code_resent(ChatPreview& view, ViewContext& cx, client_core::session::ResendResult result);
void on_password_signed_in(ChatPreview& view, ViewContext& cx,
                           std::expected<client_core::session::Session, client_core::ClientError> result);
/// Asks for the own profile and picture again; the newest request wins.
void refresh_own_profile(ChatPreview& view, ViewContext& cx);
void on_own_profile_loaded(ChatPreview& view,
                           std::expected<client_core::account::OwnProfile, client_core::ClientError> result,
                           std::uint64_t generation, ViewContext& cx);
/// The invite button of `account` in the voice menu's picker: sends one
/// invitation into the picker's room; a failed one may be sent again under
/// its request id.
void invite_to_voice(ChatPreview& view, protocol::Uuid account, ViewContext& cx);
/// The voice menu's invitation of `account` into `target` answered with
/// its state (1 sent, 2 already a member, 3 no right to invite).
void on_voice_invite_sent(ChatPreview& view, std::expected<std::uint8_t, client_core::ClientError> result,
                          RoomLink target, protocol::Uuid account, ViewContext& cx);
/// The devices page's confirmed end of another device's session `session`.
void end_device_session(ChatPreview& view, protocol::Uuid session, ViewContext& cx);
void on_device_session_ended(ChatPreview& view, std::expected<void, client_core::ClientError> result,
                             protocol::Uuid session, ViewContext& cx);
/// The devices page's "more" button: the next page of the list.
void click_more_sessions(ChatPreview& view, ViewContext& cx);
/// The call surface's full-screen button.
void click_screen_fullscreen(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// A click on a call participant: its menu at the pointer, or below the
/// clicked element's left edge for a keyboard click (no pointer).
void open_participant_menu_at_pointer(ChatPreview& view, std::optional<quirn::Point> pointer, quirn::Bounds element,
                                      ViewContext& cx);
/// A settings navigation entry of page kind `kind` clicked in `window`:
/// switches to page `index` when the click is the settings window's own.
void click_settings_nav(ChatPreview& view, std::uint8_t kind, std::uint8_t index, quirn::Window& window,
                        ViewContext& cx);
/// The current instant of the network clock, which also stamps the steps.
[[nodiscard]] quirn::Instant sign_in_now(const ChatPreview& view);
/// Sets the label of `login-identifier` for the hosting mode.
void label_identifier_input(ChatPreview& view, ViewContext& cx, client_core::HostingMode mode);
/// A session was installed: the steps and the remembered sign-ins are
/// forgotten, the password and code inputs emptied.
void end_sign_in_for_session(ChatPreview& view, ViewContext& cx);
/// Back to the identifier: no step, no account-form request, the three
/// inputs emptied, the identifier focused once a server is bound.
void reset_sign_in_form(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::online
