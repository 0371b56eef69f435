// The online start chain: from the last origin through the installation
// binding and the saved sign-in to the session, its server features and the
// start of chat synchronisation.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <variant>
#include <utility>

#include "veska/base/log.hpp"
#include "veska/client_core/chat_sync/socket.hpp"
#include "veska/client_core/connection/animated_emoji.hpp"
#include "veska/client_core/connection/capabilities_fetch.hpp"
#include "veska/client_core/connection/feature_rules.hpp"
#include "veska/client_core/session/restore.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/session_vault.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/records/session.hpp"

namespace veska::desktop::chat_preview {

namespace {

using client_core::ClientError;

constexpr log::Logger k_log("chat_preview");

constexpr std::string_view k_installation_changed_text = "По этому адресу изменилась установка.";
constexpr std::string_view k_saved_sign_in_invalid_text = "Сохранённый вход недействителен. Войдите снова.";
constexpr std::string_view k_session_ended_text = "Сеанс завершён. Войдите снова.";
#if defined(_WIN32)
constexpr std::string_view k_saved_sign_in_kept_text = "Сеанс завершён. Не удалось удалить сохранённый вход из Windows.";
#else
constexpr std::string_view k_saved_sign_in_kept_text =
    "Сеанс завершён. Не удалось удалить сохранённый вход из связки ключей.";
#endif
constexpr auto k_reconnect_delay = std::chrono::seconds(5);
/// The upkeep's sleep while no surface answers its ticks.
constexpr quirn::Duration k_idle_upkeep_sleep = std::chrono::seconds(30);

runtime::Async<LastOrigin> read_last_origin_operation(std::string explicit_origin) {
  co_return read_last_origin(explicit_origin);
}

void on_last_origin_read(ChatPreview& view, LastOrigin result, bool origin_was_empty, ViewContext& cx) {
  OnlineState& online = *view.online;
  online.server_origin = std::move(result.origin);
  if (result.has_saved_installation || origin_was_empty) {
    online::start_installation_binding(view, cx, result.has_saved_installation);
    return;
  }
  online.binding_retry = false;
  online.sign_in_in_flight = false;
  cx.notify();
}

bool is_transient(const ClientError& error) {
  if (error.kind() == ClientError::Kind::Transport) return true;
  if (error.kind() != ClientError::Kind::Status) return false;
  const auto code = error.status_code();
  return (code >= 500 && code <= 599) || code == 429 || code == 408;
}

/// The restore, and whether the restored session's marker says it ended: a
/// sign-out whose settling did not finish before the program ended.
struct CheckedRestore {
  client_core::session::RestoreOutcome restore;
  bool marked_ended = false;
};

// g++12: the blocking job is made outside the coroutine.
runtime::JoinHandle<bool> check_marker(std::filesystem::path account_folder, protocol::Uuid session) {
  return runtime::Runtime::spawn_blocking_here([folder = std::move(account_folder), session] {
    return session_vault::session_marked_ended(folder, session);
  });
}

runtime::Async<CheckedRestore> restore_unless_ended(client_core::Connection connection,
                                                    runtime::JoinHandle<client_core::session::CredentialRead> saved_entry,
                                                    client_core::ApiClient api, std::filesystem::path account_folder) {
  // g++12: the awaited operations are named locals built before the awaits.
  auto restoring = client_core::session::restore_session(std::move(connection), std::move(saved_entry), std::move(api));
  // g++12: the outcome is a named local, not an aggregate built around the await.
  client_core::session::RestoreOutcome outcome = co_await std::move(restoring);
  CheckedRestore out;
  out.restore = std::move(outcome);
  if (auto* restored = std::get_if<client_core::session::RestoreOutcome::Restored>(&out.restore.outcome)) {
    auto checking = check_marker(std::move(account_folder), restored->session.identity().session_id);
    auto checked = co_await runtime::wait(std::move(checking));
    // A marker that cannot be read settles nothing: the server decides then.
    out.marked_ended = checked && *checked;
  }
  co_return out;
}

void on_session_restored(ChatPreview& view, CheckedRestore result, ViewContext& cx);

void on_installation_bound(ChatPreview& view, std::expected<InstallationBound, BindingError> result,
                           bool binding_retry, ViewContext& cx) {
  OnlineState& online = *view.online;
  if (!result) {
    const ClientError* error = result.error().client_error();
    if (binding_retry && error != nullptr && is_transient(*error)) {
      online::schedule_reconnect(view, cx);
      return;
    }
    online.server_endpoint.reset();
    online.bound_installation.reset();
    online.binding_retry = false;
    // The user reads the Russian text; the technical detail goes to the log.
    if (error != nullptr) k_log.warn("installation binding failed: ", error->debug());
    online::set_sign_in_message(view, cx, result.error().display_text());
    return;
  }
  online.features = result->features;
  online::label_identifier_input(view, cx, result->connection.info.hosting.mode);
  online.server_endpoint = result->connection;
  online.bound_installation = result->installation;
  online.binding_retry = true;
  // The read starts now and runs while the restore probes the server; the
  // store is asked from the network task, off the interface thread.
  VESKA_VERIFY(online.credentials != nullptr);
  auto saved_entry = online.runtime->spawn(
      client_core::session::read_when_run(online.credentials, result->installation.session_target));
  spawn_background(view, cx,
                   restore_unless_ended(std::move(result->connection), std::move(saved_entry), online.http_client,
                                        session_vault::account_folder(result->installation)),
                   on_session_restored);
}

void on_session_restored(ChatPreview& view, CheckedRestore checked, ViewContext& cx) {
  OnlineState& online = *view.online;
  // Bindings do not move the epoch: a restore of an earlier binding can end
  // after a later binding failed and cleared the bound installation. Such a
  // result belongs to nothing any more.
  if (!online.bound_installation) return;
  client_core::session::RestoreOutcome& result = checked.restore;
  if (auto* restored = std::get_if<client_core::session::RestoreOutcome::Restored>(&result.outcome)) {
    // The user signed this session out: it is settled, never installed, and
    // the plain sign-in form shows.
    if (checked.marked_ended) {
      online::end_saved_session(view, cx, std::move(restored->user_name), std::nullopt);
      return;
    }
    online::install_session(view, cx, std::move(restored->session), std::nullopt);
    return;
  }
  if (std::holds_alternative<client_core::session::RestoreOutcome::NothingSaved>(result.outcome)) {
    online::return_to_sign_in(view, cx, std::nullopt);
    return;
  }
  if (auto* unreadable = std::get_if<client_core::session::RestoreOutcome::StoreUnreadable>(&result.outcome)) {
    online::return_to_sign_in(view, cx, std::string(unreadable->text));
    return;
  }
  auto& failed = std::get<client_core::session::RestoreOutcome::Failed>(result.outcome);
  switch (failed.error.kind()) {
    case ClientError::Kind::DifferentInstallation:
      online::end_saved_session(view, cx, std::move(failed.user_name), k_installation_changed_text);
      return;
    case ClientError::Kind::InvalidSavedSession:
      online::end_saved_session(view, cx, std::move(failed.user_name), k_saved_sign_in_invalid_text);
      return;
    case ClientError::Kind::Status:
      if (failed.error.status_code() == 401) {
        online::end_saved_session(view, cx, std::move(failed.user_name), k_session_ended_text);
        return;
      }
      break;
    default:
      break;
  }
  online::schedule_reconnect(view, cx);
}

void on_saved_session_closed(ChatPreview& view, bool removed, ViewContext& cx) {
  OnlineState& online = *view.online;
  online.sign_in_in_flight = false;
  if (!removed) online.sign_in_message = std::string(k_saved_sign_in_kept_text);
  cx.notify();
}

/// Settles the refused saved session in the vault and shows the outcome,
/// unless the view moved on to another session meanwhile.
quirn::Task<void> settle_saved_session(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp cx,
                                       session_vault::VaultAccess access, BoundInstallation installation,
                                       std::string session_id, std::uint64_t epoch) {
  // g++12: the awaited task is a named local built before the await.
  auto closing = session_vault::close(cx, std::move(access), std::move(installation), std::move(session_id));
  const bool removed = co_await std::move(closing);
  (void)cx.update_entity(view, [&](ChatPreview& preview, ViewContext& preview_cx) {
    if (!preview.online || preview.online->session_epoch != epoch) return;
    on_saved_session_closed(preview, removed, preview_cx);
  });
}

/// A server's animated-emoji manifest, once it is in: the emoji it lists, and
/// every emoji of the server may be asked for again.
void on_emoji_manifest_loaded(ChatPreview& view, const client_core::session::AccountKey& key, std::string origin,
                              std::expected<client_core::AnimatedEmojiManifest, ClientError> manifest, ViewContext& cx) {
  // A failed fetch leaves the server without one, so the next look at its
  // features asks again.
  if (!view.message_tools || !manifest) return;
  std::erase_if(view.animated_emoji_indexes, [&](const ChatPreview::AnimatedEmojiIndex& known) { return known.account == key; });
  // Animations of the server's earlier manifest may be of files it changed
  // since: they load again (from the disk cache when unchanged). Keys whose
  // load failed are listed again, so they are tried again.
  std::vector<std::uint64_t> dropped;
  std::erase_if(view.animated_emoji_cache, [&](const auto& held) {
    if (held.first.first != origin) return false;
    dropped.push_back(held.second.id());
    return true;
  });
  chat_rules::drop_images_in_every_window(cx.app(), dropped);
  view.animated_emoji_indexes.push_back(ChatPreview::AnimatedEmojiIndex{key, std::move(origin), std::move(manifest->items)});
  cx.notify();
}

/// Asks the signed-in server for its animated-emoji manifest unless one is held.
void start_emoji_manifest_fetch(ChatPreview& view, const client_core::session::AccountKey& key, ViewContext& cx) {
  if (!view.online || !view.online->session || view.online->session->account_key() != key) return;
  const bool known = std::ranges::any_of(view.animated_emoji_indexes,
                                         [&](const ChatPreview::AnimatedEmojiIndex& index) { return index.account == key; });
  if (known) return;
  const client_core::Connection connection = view.online->session->connection();
  spawn_background(view, cx, client_core::fetch_animated_emoji_manifest(view.online->http_client, connection),
                   [key, origin = connection.base_url](
                       ChatPreview& self, std::expected<client_core::AnimatedEmojiManifest, ClientError> manifest,
                       ViewContext& vcx) { on_emoji_manifest_loaded(self, key, origin, std::move(manifest), vcx); });
}

void apply_server_features(ChatPreview& view, std::expected<client_core::Capabilities, ClientError> result,
                           const client_core::session::AccountKey& key, ViewContext& cx) {
  if (!result || !view.message_tools) return;
  auto on = [&](std::string_view name) {
    return client_core::supports_feature(result->api_version, result->features, name, 1);
  };
  // The message tools keep what the server offers; the rest of the start
  // needs its batch details.
  if (!ask_operation(view.session_operations->record_server_features, false, view, *result, key)) return;
  if (on("chat.ui_watch") && view.online && view.online->session && view.online->session->account_key() == key) {
    online::start_chat_sync(view, cx, on("chat.websocket") ? ChatSocket::On : ChatSocket::Off);
  }
  // A conversation opened before its server's features were known opened
  // without the reading state: it is asked for now, or nothing it shows
  // would ever be read.
  if (view.selected_chat) run_operation(view.session_operations->refresh_reading_state, view, *view.selected_chat, cx);
  // The other listed conversations' reading states give their rows the
  // unread counts of what was written before this session.
  if (view.online && view.online->session && view.online->session->account_key() == key) {
    run_operation(view.session_operations->refresh_listed_reading_states, view, cx);
  }
  run_operation(view.session_operations->refresh_voice_message_policy, view, cx);
  if (on("message.animated_emoji")) start_emoji_manifest_fetch(view, key, cx);
  // The selected conversation's message details and the batch refresh
  // follow here once their screens exist.
  // The server takes presence now: the own presence goes out, and the
  // presence ticker keeps it and the people's activities current.
  if (view.hooks.publish_presence) view.hooks.publish_presence(view, cx);
  run_operation(view.session_operations->start_presence_ticker, view, cx);
  cx.notify();
}

quirn::Task<void> reconnect_after_delay(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto delay = app.foreground().timer(k_reconnect_delay);
  co_await delay;
  (void)app.update_entity(view, [](ChatPreview& preview, ViewContext& cx) {
    if (!preview.online) return;
    const OnlineState& online = *preview.online;
    if (online.binding_retry && !online.sign_in_in_flight) online::start_installation_binding(preview, cx, true);
  });
  co_return;
}

}  // namespace

void online::begin_resume(ChatPreview& root_view, ViewContext& cx) {
  VESKA_VERIFY(root_view.online.has_value());
  const bool origin_was_empty = root_view.online->server_origin.empty();
  // Until an origin has been chosen, the command line's server is the one to
  // start with (ahead of the recorded last origin).
  std::string preset = origin_was_empty ? root_view.online->server_override : root_view.online->server_origin;
  root_view.online->binding_retry = true;
  root_view.online->sign_in_in_flight = true;
  // The resume shows the sign-in screen's waiting state, not an open form.
  root_view.account_form = {};
  spawn_background(root_view, cx, read_last_origin_operation(std::move(preset)),
                   [origin_was_empty](ChatPreview& view, LastOrigin result, ViewContext& context) {
                     on_last_origin_read(view, std::move(result), origin_was_empty, context);
                   });
}

void online::stop_session_work(ChatPreview& view) {
  if (!view.online) return;
  OnlineState& state = *view.online;
  state.sign_in_task = {};
  state.binding_task = {};
  run_operation(view.session_operations->drop_chat_wait, view);
  state.chat_sync.reset();
  // The next session starts its own upkeep and direct-call service.
  state.upkeep_loop = {};
  state.direct_call_service_started = false;
  state.area_retries = fresh_area_retries();
  state.voice_policy_retry = RetryPace{k_area_first_retry};
  state.history_retry = RetryPace{k_area_first_retry};
}

void online::start_installation_binding(ChatPreview& root_view, ViewContext& cx, bool binding_retry) {
  VESKA_VERIFY(root_view.online.has_value());
  OnlineState& state = *root_view.online;
  // The work belongs to the session the binding replaces.
  stop_session_work(root_view);
  state.session_cancel = SessionCancelWatch::channel(state.session_epoch).first;
  state.sign_in_in_flight = true;
  state.binding_retry = binding_retry;
  state.sign_in_message.reset();
  spawn_background(
      root_view, cx, run_installation_binding(state.server_origin, state.http_client),
      [binding_retry](ChatPreview& view, std::expected<InstallationBound, BindingError> result, ViewContext& context) {
        on_installation_bound(view, std::move(result), binding_retry, context);
      });
  cx.notify();
}

void online::schedule_reconnect(ChatPreview& view, ViewContext& cx) {
  VESKA_VERIFY(view.online.has_value());
  view.online->binding_retry = true;
  view.online->sign_in_in_flight = false;
  view.online->sign_in_message = std::string(k_reconnect_notice);
  // Replacing the slot cancels a reconnect that is still waiting.
  view.online->sign_in_task = cx.spawn(reconnect_after_delay);
  cx.notify();
}

void online::end_saved_session(ChatPreview& root_view, ViewContext& cx, std::string vault_entry,
                               std::optional<std::string_view> message) {
  VESKA_VERIFY(root_view.online.has_value() && root_view.online->bound_installation.has_value());
  VESKA_VERIFY(root_view.online->credentials != nullptr);
  session_vault::VaultAccess access{root_view.online->runtime.get(), root_view.online->credentials};
  BoundInstallation installation = *root_view.online->bound_installation;
  return_to_sign_in(root_view, cx, message ? std::optional<std::string>(std::string(*message)) : std::nullopt);
  root_view.online->sign_in_in_flight = true;
  // Read after the epoch moved on, so its result belongs to the new epoch.
  const std::uint64_t epoch = root_view.online->session_epoch;
  cx.spawn([=](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
      return settle_saved_session(std::move(view), std::move(app), access, installation, vault_entry, epoch);
    }).detach();
}

bool online::end_session_on_auth_error(ChatPreview& view, const ClientError& error, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr || !view.online->bound_installation ||
      view.online->credentials == nullptr) {
    return false;
  }
  std::string_view message;
  switch (error.kind()) {
    case ClientError::Kind::DifferentInstallation: message = k_installation_changed_text; break;
    case ClientError::Kind::InvalidSavedSession: message = k_saved_sign_in_invalid_text; break;
    case ClientError::Kind::Status:
      if (error.status_code() != 401) return false;
      message = k_session_ended_text;
      break;
    default: return false;
  }
  end_saved_session(view, cx, view.online->session->identity().session_id.to_string(), message);
  return true;
}

void online::install_session(ChatPreview& view, ViewContext& cx, client_core::session::Session session,
                             std::optional<std::string> message) {
  VESKA_VERIFY(view.online.has_value());
  OnlineState& state = *view.online;
  ++state.session_epoch;
  // The work belongs to the session this one replaces.
  stop_session_work(view);
  // The outbox of an earlier session is read anew for this one.
  if (state.account_files) state.account_files->live->store(false, std::memory_order_relaxed);
  state.account_files.reset();
  state.outgoing_queue.clear();
  state.pending_queue_writes.clear();
  state.sending_key.reset();
  state.session_cancel = SessionCancelWatch::channel(state.session_epoch).first;
  state.session = std::make_shared<const client_core::session::Session>(std::move(session));
  // Each session starts with no call shown.
  run_operation(view.session_operations->open_call_surface, view);
  state.binding_retry = false;
  state.sign_in_in_flight = true;
  state.sign_in_message = std::move(message);
  end_sign_in_for_session(view, cx);
  VESKA_VERIFY(state.bound_installation.has_value());
  run_operation(view.session_operations->start_session_files_load, view, cx,
                session_files_location(*state.bound_installation, *state.session));
}

void online::refresh_server_features(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.online || !root_view.online->session) return;
  const client_core::session::Session& session = *root_view.online->session;
  client_core::session::AccountKey key = session.account_key();
  if (root_view.message_tools && ask_operation(root_view.session_operations->server_features_known, false,
                                               root_view, key)) {
    return;
  }
  spawn_background(
      root_view, cx, client_core::fetch_capabilities(root_view.online->http_client, session.connection()),
      [key = std::move(key)](ChatPreview& view, std::expected<client_core::Capabilities, ClientError> result,
                             ViewContext& context) { apply_server_features(view, std::move(result), key, context); });
}

void online::start_chat_sync(ChatPreview& root_view, ViewContext& cx, ChatSocket socket) {
  if (!root_view.online) return;
  OnlineState& state = *root_view.online;
  const bool use_socket = socket == ChatSocket::On;
  // A running synchronisation stays, unless the socket is asked for and it
  // runs without one.
  if (!chat_sync_needs_start(state.chat_sync, use_socket)) return;
  VESKA_VERIFY(state.session != nullptr);
  const client_core::session::Session& session = *state.session;
  auto [interest_sender, interest_receiver] =
      client_core::chat_sync::InterestWatch::channel(ask_operation(
          root_view.session_operations->watch_interest, client_core::chat_sync::SyncInterest{}, root_view));
  auto [update_sender, update_receiver] =
      client_core::chat_sync::UpdateChannel::channel(client_core::chat_sync::k_update_capacity);
  VESKA_VERIFY(state.socket_chat_version.has_value());
  if (use_socket) state.socket_chat_version->send(client_core::chat_sync::SocketChatVersion::pending());
  auto supervisor = state.runtime->spawn(client_core::chat_sync::run_chat_sync(
      state.http_client, std::move(interest_receiver), session, std::move(update_sender),
      *state.socket_chat_version, use_socket));
  // The new run's generation: updates of every earlier run are refused.
  ChatSyncRun& run = state.chat_sync.start_run();
  const std::uint64_t generation = state.chat_sync.generation();
  auto loop = cx.spawn([generation, updates = std::move(update_receiver)](quirn::WeakEntity<ChatPreview> view,
                                                                          quirn::AsyncApp app) mutable {
    return receive_chat_sync_updates(
        std::move(updates), generation, std::move(view), std::move(app),
        [](const ChatPreview& preview) -> std::optional<std::uint64_t> {
          if (!preview.online || preview.online->session == nullptr) return std::nullopt;
          return preview.online->chat_sync.generation();
        },
        [](ChatPreview& preview, ChatSyncUpdate update, std::uint64_t run_generation, ViewContext& context) {
          run_operation(preview.session_operations->apply_chat_sync_update, preview, std::move(update), run_generation,
                        context);
        });
  });
  run.receive_loop = std::move(loop);
  run.interest = std::move(interest_sender);
  run.supervisor = std::move(supervisor);
  run.socket = use_socket;
  ensure_upkeep_loop(root_view, cx);
  cx.notify();
}

void online::ensure_upkeep_loop(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.online || root_view.online->upkeep_loop.is_spawned()) return;
  root_view.online->upkeep_loop =
      cx.spawn([wake = root_view.online->upkeep_wakeup](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
        return chat_upkeep_loop(std::move(view), std::move(app), wake, [](ChatPreview& preview, ViewContext& context) {
          return ask_operation(preview.session_operations->upkeep_tick, k_idle_upkeep_sleep, preview, context);
        });
      });
}

void online::mark_sync_area_stale(ChatPreview& view, ViewContext& cx, SyncArea area) {
  if (!view.online) return;
  chat_preview::mark_sync_area_stale(&view.online->chat_sync, area, cx.app().foreground_executor().now(),
                                     *view.online->upkeep_wakeup);
}

bool online::may_refresh_area(ChatPreview& view, ViewContext& cx, SyncArea area, std::uint64_t key) {
  if (!view.online) return false;
  return view.online->area_retries[static_cast<std::size_t>(area)].try_ask(key, cx.app().foreground_executor().now());
}

void online::area_refresh_failed(ChatPreview& view, ViewContext& cx, SyncArea area, std::uint64_t key,
                                 const client_core::ClientError& error) {
  if (view.online) refresh_failed(view, cx, view.online->area_retries[static_cast<std::size_t>(area)], key, error);
}

void online::refresh_failed(ChatPreview& view, ViewContext& cx, RetryPace& pace, std::uint64_t key,
                            const client_core::ClientError& error) {
  if (!view.online) return;
  const RetryPace::Failure failure =
      error.kind() == client_core::ClientError::Kind::Status && error.status_code() == 404
          ? RetryPace::Failure::Gone
          : RetryPace::Failure::Transient;
  // While synchronised the upkeep loop may sleep longer than the delay:
  // woken, it sleeps anew no longer than until the retry. Otherwise it
  // comes round every 2 s, the first delay, and finds the retry itself.
  const bool retried = pace.failed(key, failure, cx.app().foreground_executor().now()).has_value();
  if (retried && ask_operation(view.session_operations->upkeep_synchronised, false, view)) {
    view.online->upkeep_wakeup->notify_one();
  }
}

void online::area_refreshed(ChatPreview& view, SyncArea area) {
  if (view.online) view.online->area_retries[static_cast<std::size_t>(area)].succeeded();
}

}  // namespace veska::desktop::chat_preview
