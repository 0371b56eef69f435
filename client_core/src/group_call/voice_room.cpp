#include "veska/client_core/group_call/voice_room.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "veska/base/retry_pace.hpp"
#include "veska/client_core/group_call/room_session.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/select.hpp"
#include "waits.hpp"

namespace veska::client_core::group_call {

using runtime::Clock;
using namespace std::chrono_literals;

namespace {

using detail::LeaveBranch;
using detail::passing;
using message_actions::random_uuid;

constexpr Clock::Duration k_first_backoff = 500ms;
constexpr Clock::Duration k_max_backoff = 2s;
constexpr Clock::Duration k_window = 60s;
constexpr Clock::Duration k_join_grace = 2s;
constexpr Clock::Duration k_withdraw_limit = 1500ms;

using JoinOutcome = std::expected<Membership, ClientError>;
using RelayOutcome = std::expected<std::optional<calls::RelayGrant>, ClientError>;

/// What the task keeps between its turns; the finishing steps read it.
struct RoomTask {
  ApiClient api;
  session::Session session;
  protocol::Uuid room;
  std::shared_ptr<RoomShared> control;
  std::shared_ptr<RoomStatus> status;
  MembershipKeyMaker next_key;
  protocol::Uuid key;
  std::optional<protocol::Uuid> pending_key;
  std::optional<Membership> current;
  ReconnectDeadline reconnect = std::make_shared<std::optional<Clock::SteadyTime>>();
  Backoff backoff{k_first_backoff, k_max_backoff};
  bool transient_seen = false;
  bool relay_wanted = false;
};

std::optional<int> status_of(const ClientError& error) {
  if (error.kind() != ClientError::Kind::Status) return std::nullopt;
  return static_cast<int>(error.status_code());
}

/// Waits `backoff`; false when `leave` came first.
runtime::Async<bool> pause(RoomTask& task) {
  const auto clock = task.api.http.clock();
  LeaveBranch leave(*task.control);
  auto waited = runtime::sleep_until(clock, clock->now() + task.backoff.peek());
  // g++12: the select is a named local, never a temporary inside the co_await.
  auto choice = runtime::select(runtime::SelectOrder::Fixed, leave, waited);
  auto turn = co_await runtime::wait(choice);
  co_return turn.index() == 1;
}

/// The turns of the task; the text to show when it ends, none when the user left.
runtime::Async<std::optional<std::string>> hold(RoomTask& task) {
  const auto clock = task.api.http.clock();
  RoomShared& control = *task.control;
  for (;;) {
    if (control.closed) co_return std::nullopt;
    const Clock::SteadyTime deadline = *task.reconnect ? **task.reconnect : clock->now() + k_window;
    // A join answers before its select first looks at the deadline when the
    // answer is quick; a window that has run out must still end the task,
    // not start another join.
    if (*task.reconnect && clock->now() >= deadline) co_return k_room_lost;

    task.pending_key = task.key;
    auto joining = runtime::Runtime::spawn_here(join(task.api, task.session, task.room, task.key));
    std::size_t winner = 0;
    std::optional<JoinOutcome> joined;
    {
      LeaveBranch leave(control);
      auto limit = runtime::sleep_until(clock, deadline);
      auto choice = runtime::select(runtime::SelectOrder::Fixed, joining, leave, limit);
      auto turn = co_await runtime::wait(choice);
      winner = turn.index();
      if (winner == 0) {
        auto outcome = std::get<0>(std::move(turn));
        if (outcome) joined = std::move(*outcome);
      }
    }
    if (winner == 2) {
      joining.abort();
      co_return k_room_lost;
    }
    if (winner == 1) {
      // The service may already have taken the join: a membership that
      // arrives soon is withdrawn with the rest, a later one only by its key.
      auto grace = runtime::sleep_until(clock, clock->now() + k_join_grace);
      auto choice = runtime::select(runtime::SelectOrder::Fixed, joining, grace);
      auto turn = co_await runtime::wait(choice);
      if (turn.index() == 0) {
        auto outcome = std::get<0>(std::move(turn));
        if (outcome && *outcome) {
          task.current = std::move(**outcome);
          task.pending_key.reset();
        }
      } else {
        joining.abort();
      }
      co_return std::nullopt;
    }
    if (!joined) co_return k_room_unavailable;  // the join task itself failed
    if (!*joined) {
      const ClientError& error = joined->error();
      const auto code = status_of(error);
      if (*task.reconnect && passing(error)) {
        task.transient_seen = true;
        // The pause after a lost answer is the doubled one.
        (void)task.backoff.next();
      } else if (code == 409) {
        if (!task.transient_seen) co_return k_room_busy;
        // The lost answer may have been a join that went through: start
        // over under a new key.
        task.transient_seen = false;
        task.key = task.next_key();
      } else if (code == 429) {
        co_return k_room_limit;
      } else {
        co_return k_room_unavailable;
      }
      if (!co_await pause(task)) co_return std::nullopt;
      continue;
    }

    task.pending_key.reset();
    task.current = std::move(**joined);
    task.backoff.reset();
    task.transient_seen = false;
    const auto joined_at = clock->now();
    task.status->update(RoomStatus::Publish::Always, [&](RoomStatusValue& value) {
      value.membership = task.current;
      value.joined_at = joined_at;
    });

    std::optional<calls::RelayGrant> relay;
    if (task.relay_wanted) {
      auto asking = runtime::Runtime::spawn_here(relay_grant(task.api, task.session, *task.current));
      std::size_t relay_winner = 0;
      std::optional<RelayOutcome> granted;
      {
        LeaveBranch leave(control);
        auto limit = runtime::sleep_until(clock, deadline);
        auto choice = runtime::select(runtime::SelectOrder::Fixed, leave, limit, asking);
        auto turn = co_await runtime::wait(choice);
        relay_winner = turn.index();
        if (relay_winner == 2) {
          auto outcome = std::get<2>(std::move(turn));
          if (outcome) granted = std::move(*outcome);
        }
      }
      if (relay_winner != 2) {
        asking.abort();
        if (relay_winner == 0) co_return std::nullopt;
        co_return k_room_lost;
      }
      // No relay, or a failed request: the session starts without one.
      if (granted && *granted) {
        relay = std::move(**granted);
        relay->urls.clear();  // the media engine is given the server itself, never the service's URL list
      }
    }

    SessionEnd end = co_await run_room_session(task.api, task.session, task.control, task.status, *task.current,
                                               std::move(relay), task.reconnect);
    switch (end.kind) {
      case SessionEnd::Kind::Failed:
        co_return std::move(end.text);
      case SessionEnd::Kind::Left:
        co_return std::nullopt;
      case SessionEnd::Kind::Rejoin:
      case SessionEnd::Kind::RejoinWithRelay:
        break;
    }
    task.relay_wanted = end.kind == SessionEnd::Kind::RejoinWithRelay;
    control.clear();
    task.status->update(RoomStatus::Publish::Always, [](RoomStatusValue& value) {
      value.status = 2;
      value.live = LiveState{};
    });
    task.key = task.next_key();
    if (!*task.reconnect) *task.reconnect = clock->now() + k_window;
    if (!co_await pause(task)) co_return std::nullopt;
  }
}

}  // namespace

runtime::Async<void> run_voice_room(ApiClient api, session::Session session, protocol::Uuid room, protocol::Uuid key,
                                    std::shared_ptr<RoomShared> control, std::shared_ptr<RoomStatus> status,
                                    MembershipKeyMaker next_key) {
  if (!next_key) next_key = random_uuid;
  RoomTask task{.api = std::move(api), .session = std::move(session), .room = room, .control = std::move(control),
                .status = std::move(status), .next_key = std::move(next_key), .key = key, .pending_key = std::nullopt, .current = std::nullopt};
  std::optional<std::string> text = co_await hold(task);

  task.control->close();
  if (text) {
    task.status->update(RoomStatus::Publish::Always, [&](RoomStatusValue& value) { value.end_text = std::move(text); });
  }
  // Both withdrawals are best effort: their results and time-outs are ignored.
  const auto clock = task.api.http.clock();
  if (task.pending_key) {
    (void)co_await runtime::with_timeout(leave(task.api, task.session, task.room, *task.pending_key), clock,
                                         k_withdraw_limit);
  }
  if (task.current) {
    (void)co_await runtime::with_timeout(leave(task.api, task.session, task.current->room, task.current->key),
                                         clock, k_withdraw_limit);
  }
}

}  // namespace veska::client_core::group_call
