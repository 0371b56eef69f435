/*
 * Runs one stay in a voice room, from opening the sound to a SessionEnd that tells hold in
 * voice_room.cpp whether to stop or join again. Each turn of the loop waits on one select for
 * leaving, the reconnect deadline, an engine event, a relay answer, the status tick or a due sync.
 * An offer from the engine is only stored and makes a sync due; the sync step then sends it and
 * brings back the answer and the members. While a sync is awaited, events and ticks wait too, and
 * only leaving or the deadline cuts it short.
 */
#include "veska/client_core/group_call/room_session.hpp"

#include <algorithm>
#include <utility>

#include "veska/runtime/runtime.hpp"
#include "veska/runtime/select.hpp"
#include "waits.hpp"

namespace veska::client_core::group_call {

using runtime::Clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* k_no_media_server = "Недоступен адрес медиасервера.";
constexpr const char* k_no_sound = "Не удалось открыть звук канала.";
constexpr const char* k_no_reconnect = "Не удалось восстановить связь с голосовым каналом.";
constexpr const char* k_session_over = "Соединение с голосовым каналом завершено.";
constexpr const char* k_no_tracks = "Не удалось согласовать голосовые дорожки.";

using detail::Gate;
using detail::LeaveBranch;
using detail::passing;

SessionEnd left() { return SessionEnd{SessionEnd::Kind::Left, {}}; }
SessionEnd rejoin() { return SessionEnd{SessionEnd::Kind::Rejoin, {}}; }
SessionEnd failed(const char* text) { return SessionEnd{SessionEnd::Kind::Failed, text}; }

using RelayOutcome = std::expected<std::optional<calls::RelayGrant>, ClientError>;

// Arguments are taken by value because the task outlives the turn that spawns it. `at` is a fixed
// moment, not a delay: with the session opened at 0 s and the answer applied at 5 s, the request
// goes out at 8 s, three seconds later.
runtime::Async<RelayOutcome> relay_fallback(ApiClient api, session::Session session, Membership membership,
                                            Clock::SteadyTime at) {
  co_await runtime::delay_until(api.http.clock(), at);
  co_return co_await relay_grant(std::move(api), std::move(session), std::move(membership));
}

}  // namespace

runtime::Async<SessionEnd> run_room_session(ApiClient api, session::Session session, std::shared_ptr<RoomShared> control,
                                            std::shared_ptr<RoomStatus> status, Membership membership,
                                            std::optional<calls::RelayGrant> relay, ReconnectDeadline reconnect) {
  const auto clock = api.http.clock();
  auto authority = session::authority_of(session.connection().base_url);
  if (!authority) co_return failed(k_no_media_server);
  std::optional<calls::RoomEventChannel::Receiver> events;
  {
    auto media = control->media();
    if (control->closed) co_return left();
    // Capacities 0, 1 and 2 all give 2, and 3 or more pass unchanged, so the engine is never
    // started for fewer than two.
    calls::VoiceRoomStart start{*authority, std::max<std::uint16_t>(membership.capacity < 3 ? 2 : membership.capacity, 2),
                                membership.screen, control->audio().value_or(calls::AudioState{}), relay};
    auto started = control->engine().start(std::move(start));
    if (!started) co_return failed(k_no_sound);
    started->first->set_screen_audio_level(std::min<std::uint8_t>(control->screen_audio_level(), 200));
    *media = std::move(started->first);
    events.emplace(std::move(started->second));
  }
  control->changed.notify_one();

  // Kept until a sync succeeds, so a round that failed in passing is followed by one with the same
  // offer. Events are not received during a sync, so the reset after it cannot drop a newer offer.
  std::optional<std::string> pending_offer;
  bool have_answer = false;
  // 2 while there is no connection, 3 once Connected arrives; the value also sets the pace of the
  // syncs.
  std::uint8_t link = 2;
  // Set by a grant given at the start, by the first Connected or by the fallback's answer, so a
  // session starts the fallback at most once.
  bool relay_tried = relay.has_value();
  Clock::SteadyTime last_sync = clock->now();
  Clock::SteadyTime next_sync = last_sync + 3s;
  const Clock::SteadyTime relay_after = last_sync + 8s;
  Clock::SteadyTime next_tick = last_sync;
  std::optional<runtime::JoinHandle<RelayOutcome>> fallback;
  const auto stop_fallback = [&] {
    if (fallback) fallback->abort();
    fallback.reset();
  };

  for (;;) {
    if (control->closed) {
      stop_fallback();
      co_return left();
    }
    const bool fallback_active = have_answer && link == 2 && !relay_tried;
    if (fallback_active && !fallback) {
      // The handle lives across turns, so the task is spawned once and later turns wait on it
      // again.
      fallback.emplace(runtime::Runtime::spawn_here(relay_fallback(api, session, membership, relay_after)));
    }
    std::size_t winner = 0;
    std::optional<calls::RoomEvent> event;
    bool channel_closed = false;
    std::optional<RelayOutcome> relay_result;
    {
      // The branches are rebuilt each turn, which restarts no wait because next_tick, next_sync
      // and the deadline are absolute moments. The select's order sets the numbers in the switch
      // below, and puts leaving and the deadline ahead of a busy event stream.
      LeaveBranch leave(*control);
      std::optional<runtime::Sleep> deadline;
      if (*reconnect) deadline.emplace(clock, **reconnect);
      auto event_recv = events->recv();
      auto tick = runtime::sleep_until(clock, next_tick);
      std::optional<runtime::Notify::Notified> sync_now;
      // Before the answer the short sync pace serves instead; a wake stored meanwhile is taken up
      // by the poll ahead of the sync request.
      if (have_answer) sync_now.emplace(control->sync_now);
      auto sync_due = runtime::sleep_until(clock, next_sync);
      Gate<runtime::Sleep> deadline_gate(deadline ? &*deadline : nullptr);
      Gate<runtime::JoinHandle<RelayOutcome>> fallback_gate(fallback_active && fallback ? &*fallback : nullptr);
      Gate<runtime::Notify::Notified> sync_now_gate(sync_now ? &*sync_now : nullptr);
      // g++12: the select is a named local, never a temporary inside the co_await.
      auto choice = runtime::select(runtime::SelectOrder::Fixed, leave, deadline_gate, event_recv, fallback_gate, tick,
                                    sync_now_gate, sync_due);
      auto turn = co_await runtime::wait(choice);
      winner = turn.index();
      if (winner == 2) {
        auto item = std::get<2>(std::move(turn));
        if (item) {
          event = std::move(*item);
        } else {
          channel_closed = true;
        }
      } else if (winner == 3) {
        auto outcome = std::get<3>(std::move(turn));
        relay_result = outcome ? std::move(*outcome) : RelayOutcome{std::nullopt};
      }
    }
    bool sync = false;
    switch (winner) {
      case 0:
        stop_fallback();
        co_return left();
      case 1:
        stop_fallback();
        co_return failed(k_no_reconnect);
      case 2:
        if (channel_closed) {
          stop_fallback();
          co_return control->closed ? left() : rejoin();
        }
        switch (event->kind) {
          case calls::RoomEvent::Kind::LocalOffer:
            pending_offer = std::move(event->sdp);
            next_sync = clock->now();
            break;
          case calls::RoomEvent::Kind::Connected:
            // The deadline is shared with hold, so clearing it here ends the reconnect window; the
            // next rejoin then opens a new one.
            reconnect->reset();
            relay_tried = true;
            stop_fallback();
            link = 3;
            status->publish_status(3);
            break;
          case calls::RoomEvent::Kind::Disconnected:
            link = 2;
            status->publish_status(2);
            break;
          case calls::RoomEvent::Kind::SyncNeeded:
            if (have_answer) next_sync = clock->now();
            break;
          case calls::RoomEvent::Kind::Ended:
            stop_fallback();
            co_return rejoin();
        }
        continue;
      case 3:
        relay_tried = true;
        fallback.reset();
        // Only a grant ends the session; "no relay" or a failed request carries on.
        if (relay_result && *relay_result && **relay_result) {
          // The grant itself is dropped: hold joins again under a new key and asks for a grant for
          // that membership.
          co_return SessionEnd{SessionEnd::Kind::RejoinWithRelay, {}};
        }
        continue;
      case 4: {
        LiveState live;
        {
          auto media = control->media();
          if (*media) live = live_state_of((*media)->status());
        }
        status->publish_live(live);
        // After a 250 ms sync, a tick due at 0 ms is handled once and next_tick moves to 300 ms.
        const auto now = clock->now();
        // Missed ticks are skipped, not made up.
        while (next_tick <= now) next_tick += 100ms;
        continue;
      }
      default:
        sync = true;
        break;
    }
    if (!sync) continue;

    // The synchronisation step.
    if (control->closed) {
      stop_fallback();
      co_return left();
    }
    // A wake stored before this round reads the own state (the join's mute
    // choice, before any answer) is answered by this round, not by another.
    {
      auto stored = control->sync_now.notified();
      (void)stored.poll(runtime::Waker{});
    }
    RoomSyncRequest request{pending_offer, have_answer, control->audio(), control->screen_sharing.load()};
    auto running = runtime::Runtime::spawn_here(group_call::sync(api, session, membership, std::move(request)));
    std::size_t sync_winner = 0;
    std::optional<std::expected<Snapshot, ClientError>> answer;
    {
      LeaveBranch leave(*control);
      std::optional<runtime::Sleep> deadline;
      if (*reconnect) deadline.emplace(clock, **reconnect);
      Gate<runtime::Sleep> deadline_gate(deadline ? &*deadline : nullptr);
      auto choice = runtime::select(runtime::SelectOrder::Fixed, leave, deadline_gate, running);
      auto turn = co_await runtime::wait(choice);
      sync_winner = turn.index();
      if (sync_winner == 2) {
        auto outcome = std::get<2>(std::move(turn));
        if (outcome) answer = std::move(*outcome);
      }
    }
    if (sync_winner != 2 || !answer) {
      running.abort();
      stop_fallback();
      co_return sync_winner == 1 ? failed(k_no_reconnect) : left();
    }
    const auto now = clock->now();
    if (!*answer) {
      const ClientError& error = answer->error();
      if (passing(error)) {
        // Passing failures are retried until 7 s have gone by without a success: one at 6.9 s is
        // ignored, the next at 7.1 s leads to a rejoin.
        if (now - last_sync >= 7s) {
          stop_fallback();
          co_return rejoin();
        }
      } else {
        stop_fallback();
        // A 404 leads to a new join, while another status such as 401 or 429 ends the stay with a
        // text.
        if (error.kind() == ClientError::Kind::Status && error.status_code() == 404) co_return rejoin();
        co_return failed(k_session_over);
      }
    } else {
      last_sync = now;
      pending_offer.reset();
      Snapshot snapshot = std::move(**answer);
      if (snapshot.answer && !have_answer) {
        auto media = control->media();
        if (!*media) {
          stop_fallback();
          co_return left();
        }
        if (!(*media)->apply_answer(std::move(*snapshot.answer))) {
          stop_fallback();
          co_return failed(k_no_tracks);
        }
        have_answer = true;
      }
      status->publish_members(link, std::move(snapshot.members));
    }
    // Rounds that failed in passing come here too: 120 ms while the answer is missing, 250 ms
    // while the link is down, 1500 ms once connected.
    next_sync = now + (!have_answer ? Clock::Duration(120ms) : link == 3 ? Clock::Duration(1500ms) : Clock::Duration(250ms));
  }
}

}  // namespace veska::client_core::group_call
