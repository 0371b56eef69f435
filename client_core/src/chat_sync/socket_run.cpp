// The chat socket's connection loop and the supervisor of a run.

#include <algorithm>
#include <utility>

#include "chat_sync/abort_guard.hpp"
#include "chat_sync/socket_owner.hpp"
#include "veska/base/retry_pace.hpp"
#include "veska/client_core/chat_sync/long_poll.hpp"
#include "veska/client_core/chat_sync/snapshot.hpp"
#include "veska/client_core/chat_sync/socket.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/select.hpp"

namespace veska::client_core::chat_sync {
namespace {

using runtime::Clock;
using runtime::SelectOrder;

/// How one connection ended: by an error (reconnect), or because the
/// interest sender or the update receiver is gone (the task completes).
struct ConnectionEnd {
  std::optional<ClientError> error;
  static ConnectionEnd finished() { return {}; }
  static ConnectionEnd failed(ClientError error) { return {std::move(error)}; }
};

/// One connection from its first subscription until it ends.
class LiveConnection {
 public:
  LiveConnection(ChatSocket socket, const session::Session& session, InterestWatch::Receiver& interest,
                 UpdateChannel::Sender& updates, SocketVersionWatch::Sender& versions)
      : m_socket(std::move(socket)),
        m_own_account(session.account_id()),
        m_interest(interest),
        m_updates(updates),
        m_versions(versions) {}

  runtime::Async<ConnectionEnd> run(ChatSocket::Owner& owner) {
    const std::shared_ptr<Clock> clock = owner.clock();
    m_current = m_interest.get_and_mark_seen();
    m_check = SnapshotCheck(m_own_account, m_current);
    m_serial = 1;
    auto first = co_await send_socket_interest(m_socket, m_current, m_serial);
    if (!first) co_return ConnectionEnd::failed(std::move(first).error());
    Clock::SteadyTime deadline = clock->now() + k_socket_silence;
    for (;;) {
      auto silence = runtime::sleep_until(clock, deadline);
      auto interest_changed = m_interest.changed();
      auto outcome_ready = owner.outcomes().recv();
      auto round = runtime::select(SelectOrder::Fair, silence, interest_changed, outcome_ready);
      auto turn = co_await runtime::wait(round);
      if (turn.index() == 0) co_return ConnectionEnd::failed(ClientError::realtime_disconnected());
      if (turn.index() == 1) {
        if (!std::get<1>(turn)) co_return ConnectionEnd::finished();
        // A burst of changes gives one subscription with the latest interest.
        m_current = m_interest.get_and_mark_seen();
        m_check = SnapshotCheck(m_own_account, m_current);
        ++m_serial;
        m_last_version.reset();
        auto sent = co_await send_socket_interest(m_socket, m_current, m_serial);
        if (!sent) co_return ConnectionEnd::failed(std::move(sent).error());
        continue;
      }
      std::optional<SocketOutcome> outcome = std::get<2>(std::move(turn));
      owner.taken(outcome);
      if (!outcome) co_return ConnectionEnd::failed(ClientError::realtime_disconnected());
      if (!*outcome) co_return ConnectionEnd::failed(std::move(*outcome).error());
      deadline = clock->now() + k_socket_silence;
      std::optional<SocketUpdate> update = std::move(**outcome);
      auto end = co_await take(std::move(update));
      if (end) co_return std::move(*end);
    }
  }

 private:
  /// Handles one reader outcome that is not an error; an end when the
  /// connection must end.
  runtime::Async<std::optional<ConnectionEnd>> take(std::optional<SocketUpdate> update) {
    if (!update) {
      if (!m_last_version) co_return std::nullopt;
      // g++12: the update is a named local, not an aggregate built inside the await.
      UiUpdate again{*m_last_version, std::nullopt};
      co_return co_await deliver(std::move(again));
    }
    if (update->serial > m_serial) {
      co_return ConnectionEnd::failed(ClientError::incompatible(k_invalid_subscription_text));
    }
    std::optional<UiUpdate> held;
    if (update->ui && update->serial == m_serial) {
      auto checked = m_check.verify(m_last_version, *update->ui);
      if (!checked) co_return ConnectionEnd::failed(std::move(checked).error());
      m_last_version = update->ui->version;
      held = std::move(update->ui);
    }
    // An older subscription's ui is dropped unchecked; its chat version still counts.
    if (update->chat) m_versions.send(SocketChatVersion::known(std::move(*update->chat)));
    if (!held) co_return std::nullopt;
    co_return co_await deliver(std::move(*held));
  }

  runtime::Async<std::optional<ConnectionEnd>> deliver(UiUpdate ui) {
    auto send = m_updates.send(ChatSyncUpdate{m_current, std::move(ui)});
    if (!co_await runtime::wait(send)) co_return ConnectionEnd::finished();
    co_return std::nullopt;
  }

  ChatSocket m_socket;
  Uuid m_own_account;
  InterestWatch::Receiver& m_interest;
  UpdateChannel::Sender& m_updates;
  SocketVersionWatch::Sender& m_versions;
  SyncInterest m_current;
  /// The check of the answers to m_current.
  SnapshotCheck m_check;
  std::uint64_t m_serial = 0;
  std::optional<UiVersion> m_last_version;
};

/// Connects and runs one connection; the socket is dropped (without a
/// closing handshake) before this returns.
runtime::Async<ConnectionEnd> run_connection(ApiClient api, session::Session session, InterestWatch::Receiver& interest,
                                             UpdateChannel::Sender& updates, SocketVersionWatch::Sender& versions) {
  auto connected = co_await connect_chat_socket(api, session);
  if (!connected) co_return ConnectionEnd::failed(std::move(connected).error());
  std::shared_ptr<ChatSocket::Owner> owner = connected->owner();
  LiveConnection live(std::move(*connected), session, interest, updates, versions);
  co_return co_await live.run(*owner);
}

}  // namespace

runtime::Async<std::expected<void, ClientError>> send_socket_interest(ChatSocket socket, SyncInterest interest,
                                                                      std::uint64_t serial) {
  std::string text = subscription_text(interest, serial);
  // The write has its 8 s limit on the connection's strand.
  const bool written = co_await socket.m_owner->write_text(std::move(text));
  if (!written) co_return std::unexpected(ClientError::realtime_disconnected());
  co_return std::expected<void, ClientError>();
}

runtime::Async<SocketOutcome> read_socket_updates(ChatSocket socket) {
  auto next = socket.m_owner->outcomes().recv();
  auto outcome = co_await runtime::wait(next);
  socket.m_owner->taken(outcome);
  if (!outcome) co_return std::unexpected(ClientError::realtime_disconnected());
  co_return std::move(*outcome);
}

runtime::Async<void> run_chat_socket(ApiClient api, session::Session session, InterestWatch::Receiver interest,
                                     UpdateChannel::Sender updates, SocketVersionWatch::Sender versions) {
  const std::shared_ptr<Clock> clock = api.http.clock();
  const Clock::Duration jitter = socket_jitter(session.identity().session_id);
  Backoff backoff{k_socket_first_backoff, k_socket_max_backoff};
  for (;;) {
    ConnectionEnd end = co_await run_connection(api, session, interest, updates, versions);
    if (!end.error) {
      versions.send(SocketChatVersion::none());
      co_return;
    }
    // Only the loss of a connection that delivered a chat version reaches
    // the interface (it also starts the back-off again), and a refused
    // authorisation, whenever it comes: the interface ends the session.
    const bool refused = end.error->kind() == ClientError::Kind::Status && end.error->status_code() == 401;
    if (versions.get().state == SocketChatVersion::State::Known || refused) {
      backoff.reset();
      auto report = updates.send(ChatSyncUpdate{interest.get(), std::unexpected(std::move(*end.error))});
      if (!co_await runtime::wait(report)) co_return;
    }
    if (versions.get().state != SocketChatVersion::State::None) versions.send(SocketChatVersion::none());
    auto pause = runtime::sleep_for(clock, jitter + backoff.next());
    (void)co_await runtime::wait(pause);
  }
}

runtime::Async<void> run_chat_sync(ApiClient api, InterestWatch::Receiver interest, session::Session session,
                                   UpdateChannel::Sender updates, SocketVersionWatch::Sender versions,
                                   bool use_socket) {
  // The long poll's receiver of the socket channel counts the value of now as seen.
  SocketVersionWatch::Receiver socket_version = versions.subscribe();
  if (!use_socket) {
    co_await wait_ui_updates(api, interest, std::move(socket_version), session, std::move(updates));
    co_return;
  }
  OwnedTask poll(runtime::Runtime::spawn_here(
      wait_ui_updates(api, interest, std::move(socket_version), session, updates)));
  OwnedTask socket(runtime::Runtime::spawn_here(
      run_chat_socket(api, session, std::move(interest), std::move(updates), std::move(versions))));
  // Whichever ends first ends the run; the other is aborted with its task here.
  auto round = runtime::select(SelectOrder::Fair, poll.handle(), socket.handle());
  (void)co_await runtime::wait(round);
}

}  // namespace veska::client_core::chat_sync
