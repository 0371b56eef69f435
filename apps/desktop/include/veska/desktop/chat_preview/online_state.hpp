#pragma once

/// The online controller of the root view: its network part `OnlineState`,
/// the one spawner through which the interface starts network work
/// (`spawn_background`) and the bridge that brings every result back to the
/// interface thread; and the online session's operations on the root view:
/// the start chain from the saved sign-in to chat synchronisation, the
/// sign-in form, the account's results, resuming and ending the session.
///
/// Every result comes back through one delivery step, run inside an update of
/// `ChatPreview`: a result of an ended session (the epoch moved on) is dropped
/// unseen, a task that ended without a result returns to the sign-in screen
/// with "Соединение прервалось. Войдите снова.", and only then does the
/// operation's own closure run.
///
/// Interface thread only, but for the operations `spawn_background` starts.

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/base/retry_pace.hpp"
#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/calls/voice_call_engine.hpp"
#include "veska/client_core/calls/voice_room_engine.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/client_core/session/restore.hpp"
#include "veska/desktop/account_files/outbox.hpp"
#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/account_files/scope.hpp"
#include "veska/desktop/chat_preview/direct_chat_records.hpp"
#include "veska/desktop/chat_preview/message_tools_state.hpp"
#include "veska/desktop/chat_preview/mail_countdown.hpp"
#include "veska/desktop/chat_preview/sign_in.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/desktop/chat_preview/surface_state.hpp"
#include "veska/desktop/chat_preview/ui_watch.hpp"
#include "veska/protocol/permalink.hpp"
#include "veska/protocol/text_format.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::ui {
class TextInput;
enum class TextInputEvent : std::uint8_t;
}  // namespace veska::ui

// The surfaces' state records held here.
namespace veska::desktop::chat_preview::communities {
struct CommunitySyncState;
}  // namespace veska::desktop::chat_preview::communities
namespace veska::desktop::chat_preview::direct_chats {
struct ChatWaitState;
}  // namespace veska::desktop::chat_preview::direct_chats

namespace veska::desktop::chat_preview {

/// The message a failed background task leaves on the sign-in screen.
inline constexpr std::string_view k_connection_lost_text = "Соединение прервалось. Войдите снова.";
/// The notice shown while the client waits to bind again.
inline constexpr std::string_view k_reconnect_notice = "Не удалось подтвердить сеанс. Повторим подключение…";

/// The nine installation features the binding reads from the capabilities.
struct InstallationFeatures {
  bool self_service = false;
  bool guided_entry = false;
  bool direct_calls = false;
  bool direct_call_privacy = false;
  bool voice_message_privacy = false;
  bool profile_details = false;
  bool profile_servers = false;
  bool security_confirmation = false;
  bool inactivity_deletion = false;
  friend bool operator==(const InstallationFeatures&, const InstallationFeatures&) = default;
};

/// Where the bound installation keeps its saved sign-in and its local files.
struct BoundInstallation {
  /// "Veska/session/v1/" followed by `session_key`: the credential's name.
  std::string session_target;
  std::filesystem::path installations_dir;
  /// 64 lower-case hexadecimal digits.
  std::string session_key;
  friend bool operator==(const BoundInstallation&, const BoundInstallation&) = default;
};

/// Whether chat synchronisation talks over the chat socket.
enum class ChatSocket : std::uint8_t { Off, On };

/// The retry schedules of the areas the upkeep refreshes, one per area: a
/// failed refresh is asked again after 2 s, doubling up to 5 minutes, and an
/// area that answered 404 is not asked again until what it asks changes.
using AreaRetries = std::array<RetryPace, 7>;
inline constexpr std::chrono::seconds k_area_first_retry{2};
[[nodiscard]] constexpr AreaRetries fresh_area_retries() {
  const RetryPace pace{k_area_first_retry};
  return {pace, pace, pace, pace, pace, pace, pace};
}

/// The value of the session channel: nothing but its closing matters.
using SessionCancelWatch = runtime::Watch<std::uint64_t>;

/// The network part of the root view; absent in the local example mode.
struct OnlineState {
  /// Makes the surfaces' records empty too (see surface_states.cpp).
  OnlineState(std::unique_ptr<runtime::Runtime> network, client_core::ApiClient http);

  /// The network runtime, owned for the life of the view.
  std::unique_ptr<runtime::Runtime> runtime;
  client_core::ApiClient http_client;
  /// The platform credential store holding the saved sign-in.
  std::shared_ptr<client_core::session::CredentialStore> credentials;
  /// What starts the media sessions of the account's direct calls.
  std::shared_ptr<client_core::calls::VoiceCallEngine> call_engine;
  /// What starts the media of the voice rooms the account joins; each
  /// session's call surface is handed it.
  std::shared_ptr<client_core::calls::VoiceRoomEngine> room_engine;
  /// The bound installation's connection.
  std::optional<client_core::Connection> server_endpoint;
  /// The address given on the command line (empty until the root view reads it).
  std::string server_override;
  /// The server address the sign-in screen shows and every binding uses.
  std::string server_origin;
  std::shared_ptr<const client_core::session::Session> session;
  std::uint64_t session_epoch = 0;
  /// Outcomes that reached the delivery step, stale ones included: lets a
  /// test wait for a result that must change nothing.
  std::uint64_t results_handled = 0;
  /// The current session's channel: replaced (which closes the old one) at
  /// every session start and end, so the old session's tasks learn it ended.
  std::optional<SessionCancelWatch::Sender> session_cancel;
  std::optional<std::string> sign_in_message;
  /// The service cannot be reached while signed in (nothing sets it yet).
  bool connection_lost = false;
  bool sign_in_in_flight = false;
  bool binding_retry = false;
  std::string window_title;
  /// The task slots of the resume and session steps: the first holds the
  /// reconnection retry. Dropping a handle cancels its task.
  quirn::Task<void> sign_in_task;
  quirn::Task<void> binding_task;
  std::optional<BoundInstallation> bound_installation;
  InstallationFeatures features;
  /// The direct-call service of this session was started.
  bool direct_call_service_started = false;
  ChatSyncState chat_sync;
  /// What the chat socket says about the chat version, read by the long polls.
  std::optional<client_core::chat_sync::SocketVersionWatch::Sender> socket_chat_version;
  /// Cuts the upkeep loop's sleep short (a first stale mark).
  std::shared_ptr<runtime::Notify> upkeep_wakeup = std::make_shared<runtime::Notify>();
  /// When each failed area is asked again (reset with the session's work).
  AreaRetries area_retries = fresh_area_retries();
  /// The same for the selected conversation's voice-message policy and for
  /// the newest history page of the selected direct chat.
  RetryPace voice_policy_retry{k_area_first_retry};
  RetryPace history_retry{k_area_first_retry};
  /// The upkeep loop of the chat state, started once per online session.
  quirn::Task<void> upkeep_loop;

  // --- The sign-in form (empty handles until `create_sign_in_inputs`) ---
  quirn::Entity<ui::TextInput> login_identifier_input;
  quirn::Entity<ui::TextInput> login_password_input;
  quirn::Entity<ui::TextInput> login_code_input;
  std::vector<quirn::Subscription> login_subscriptions;
  /// The step the server asked for and the user has not answered yet.
  std::optional<SignInStep> pending_step;
  /// The method of the step in progress; stays while its answer is in flight.
  std::optional<SignInMethod> active_method;
  /// The identifier of the e-mail entry in progress.
  std::optional<std::string> entry_identifier;
  /// The identifier the server refused to mail a code to for now; the
  /// submit waits for `mail_countdown` while the same one is typed.
  std::optional<std::string> entry_cooldown;
  MailCountdown mail_countdown;
  SignInCache sign_in_cache;
  /// Opened by the next render (which empties the slot).
  std::optional<AccountFormRequest> account_form_request;
  // --- The direct outbox (interface thread only) ---
  /// The signed-in account's local store; absent until its files were read.
  std::optional<AccountFilesScope> account_files;
  /// Direct messages stored in the outbox and waiting to be sent, oldest first.
  std::deque<Queued> outgoing_queue;
  /// Conversations whose new message is still being written to the outbox.
  std::set<DmKey> pending_queue_writes;
  /// The key of the one direct message whose send is in flight.
  std::optional<Uuid> sending_key;
  /// The view's status line of the session start ("Не удалось открыть
  /// локальную очередь сообщений.").
  std::optional<std::string> status_message;
  /// Set while the server-chat refresh cannot reach the server; read by the
  /// network level.
  bool server_unreachable = false;
  // --- The surfaces' records of the online session ---
  SurfaceState<direct_chats::ChatWaitState> chat_wait;
  SurfaceState<communities::CommunitySyncState> community_sync;
  // --- Communities ---
  /// The session every community request uses; set by the first capabilities
  /// answer that offers communities.
  std::shared_ptr<const client_core::session::Session> community_session;
  /// Bumped by each own profile request: an older answer is stale.
  std::uint64_t profile_request_generation = 0;
  /// The community error line shown when no management panel is open.
  std::optional<std::string> community_error;
  // --- The direct link previews ---
  /// Replaces the production fetch environment (system resolver, public
  /// addresses only): tests point the fetches at their loopback kit.
  std::optional<client_core::link_preview::FetchEnvironment> link_fetch_environment;
};

/// How a direct send ended: the stored message or the error, whether the
/// outbox marked the message rejected, and whether the outbox file changed.
struct DirectSendOutcome {
  std::expected<client_core::dm::MailboxMessage, client_core::ClientError> outcome;
  bool rejected = false;
  bool queue_updated = false;
};

/// What the online part is built from (tests hand in a runtime on their clock
/// and a client that trusts their certificate authority).
struct OnlineSetup {
  runtime::RuntimeOptions runtime_options = runtime::Runtime::network_options();
  client_core::HttpClientOptions http_options;
  std::shared_ptr<client_core::session::CredentialStore> credentials;
  /// The direct calls' media engine; the platform's when null.
  std::shared_ptr<client_core::calls::VoiceCallEngine> call_engine;
  /// The voice rooms' media engine; the platform's when null.
  std::shared_ptr<client_core::calls::VoiceRoomEngine> room_engine;
};

namespace detail {

/// One started operation as the waiter sees it: the non-template part of
/// the bridge works through this interface, so each operation adds only the
/// poll of its join handle and the call of its closure.
class PendingResult {
 public:
  PendingResult() = default;
  PendingResult(const PendingResult&) = delete;
  PendingResult& operator=(const PendingResult&) = delete;
  virtual ~PendingResult() = default;
  /// Polls the join handle; true once the outcome is taken (the handle is
  /// released then).
  virtual bool poll(const quirn::Waker& waker) = 0;
  /// Whether the taken outcome is a task failure.
  [[nodiscard]] virtual bool failed() const = 0;
  /// Runs the closure with the taken value (never for a failure).
  virtual void deliver(ChatPreview& view, ViewContext& cx) = 0;
  /// Hands a value of an ended session to the operation's stale closure,
  /// which may only undo what the operation left behind.
  virtual void drop_stale(ChatPreview& view, ViewContext& cx) = 0;
};

/// The stale closure of most operations: their values are simply dropped.
struct IgnoreStale {
  template <typename T>
  void operator()(ChatPreview&, T&&, ViewContext&) const {}
};

template <typename T, typename F, typename G = IgnoreStale>
class PendingResultOf final : public PendingResult {
 public:
  PendingResultOf(runtime::JoinHandle<T> handle, F closure, G on_stale = {})
      : m_handle(std::move(handle)), m_closure(std::move(closure)), m_on_stale(std::move(on_stale)) {}

  bool poll(const quirn::Waker& waker) override {
    auto outcome = m_handle.poll(waker);
    if (!outcome) return false;
    m_outcome.emplace(std::move(*outcome));
    m_handle = runtime::JoinHandle<T>();
    return true;
  }
  [[nodiscard]] bool failed() const override { return !m_outcome->has_value(); }
  void deliver(ChatPreview& view, ViewContext& cx) override { m_closure(view, std::move(**m_outcome), cx); }
  void drop_stale(ChatPreview& view, ViewContext& cx) override { m_on_stale(view, std::move(**m_outcome), cx); }

 private:
  runtime::JoinHandle<T> m_handle;
  F m_closure;
  G m_on_stale;
  std::optional<runtime::TaskOutcome<T>> m_outcome;
};

/// The runtime of an online view (null in the local example mode).
[[nodiscard]] runtime::Runtime* online_runtime(ChatPreview& view);
/// The online view's current session epoch.
[[nodiscard]] std::uint64_t session_epoch(const ChatPreview& view);
/// Reads the epoch and starts the waiter of `pending` on the interface thread.
void start_waiter(ChatPreview& view, ViewContext& cx, std::uint64_t epoch, std::unique_ptr<PendingResult> pending);

}  // namespace detail

/// Starts `operation` on the network runtime; when it ends, `closure(view,
/// value, cx)` runs on the interface thread inside an update of the view,
/// unless the result is stale or the task failed (see the file comment).
/// Without an online part both are dropped unrun. Operations report their
/// errors as values, so a failed task means the operation itself broke.
template <typename T, typename F>
void spawn_background(ChatPreview& view, ViewContext& cx, runtime::Async<T> operation, F closure) {
  spawn_background(view, cx, std::move(operation), std::move(closure), detail::IgnoreStale{});
}

/// As above; a value that comes back stale (not a failure) goes to
/// `on_stale(view, value, cx)` instead, for an operation whose value holds
/// something that must not outlive its session.
template <typename T, typename F, typename G>
void spawn_background(ChatPreview& view, ViewContext& cx, runtime::Async<T> operation, F closure, G on_stale) {
  runtime::Runtime* network = detail::online_runtime(view);
  if (network == nullptr) return;
  const std::uint64_t epoch = detail::session_epoch(view);
  auto handle = network->spawn(std::move(operation));
  detail::start_waiter(
      view, cx, epoch,
      std::make_unique<detail::PendingResultOf<T, F, G>>(std::move(handle), std::move(closure), std::move(on_stale)));
}

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::online {

/// The HTTP client and the current session; nothing without either.
struct SessionHandles {
  client_core::ApiClient http;
  std::shared_ptr<const client_core::session::Session> session;
};

// --- Account results ---
/// The call surface's full-screen button.
void click_screen_fullscreen(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// A click on a call participant: its menu at the pointer, or below the
/// clicked element's left edge for a keyboard click (no pointer).
void open_participant_menu_at_pointer(ChatPreview& view, std::optional<quirn::Point> pointer, quirn::Bounds element,
                                      ViewContext& cx);

// --- Online ---
/// The online part of a new root view: the runtime and the HTTP client are
/// built here (a failure to build either stops the program), with the call
/// engines, the session channels and the sign-in title.
[[nodiscard]] OnlineState make_online_state(OnlineSetup setup);
/// Ends the online session and shows `message` on the sign-in screen.
void return_to_sign_in(ChatPreview& view, ViewContext& cx, std::optional<std::string> message);
/// Shows `message` on the sign-in screen and lets the form submit again.
void set_sign_in_message(ChatPreview& view, ViewContext& cx, std::string message);

// --- Resume ---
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

// --- Sign in ---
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

// --- Start chain ---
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
/// Whether the refresh of `area` asking for `key` may go out now (its retry
/// schedule allows it; see `AreaRetries`). False without an online part.
[[nodiscard]] bool may_refresh_area(ChatPreview& view, ViewContext& cx, SyncArea area, std::uint64_t key);
/// Records the failure of `area`'s refresh for `key`: a 404 stops the area
/// for that key; another failure is asked again when its delay has passed,
/// driven by the upkeep loop, which is woken to take the new instant.
void area_refresh_failed(ChatPreview& view, ViewContext& cx, SyncArea area, std::uint64_t key,
                         const client_core::ClientError& error);
/// Records an answer to `area`'s refresh: its schedule starts afresh.
void area_refreshed(ChatPreview& view, SyncArea area);
/// `area_refresh_failed` for a refresh with a schedule of its own (`pace`,
/// one of the online part's).
void refresh_failed(ChatPreview& view, ViewContext& cx, RetryPace& pace, std::uint64_t key,
                    const client_core::ClientError& error);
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
/// Stops the running session's work before it ends or is replaced: the
/// sign-in and binding tasks, the chat wait, chat synchronisation, the
/// upkeep loop and the direct-call service's start mark.
void stop_session_work(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::online
