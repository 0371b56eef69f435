#include "veska/client_core/calls/online_calls.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "veska/base/log.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/calls/direct_requests.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/select.hpp"

namespace veska::client_core::calls {

using protocol::Uuid;
using runtime::Clock;
using namespace std::chrono_literals;

namespace {

constexpr log::Logger k_log{"client_core"};
constexpr Clock::Duration k_relay_lifetime = 240s;
constexpr Clock::Duration k_relay_retry = 8s;

std::shared_ptr<Clock> clock_of(const ApiClient& api) { return api.http.clock(); }

}  // namespace

OnlineCalls::OnlineCalls(ApiClient api_in, session::Session session_in, std::shared_ptr<CallShared> shared_in,
                         PeerCheckWatch::Receiver peer_check_in, CallSnapshotWatch::Sender published_in)
    : api(std::move(api_in)),
      session(std::move(session_in)),
      shared(std::move(shared_in)),
      peer_check(std::move(peer_check_in)),
      published(std::move(published_in)) {}

void OnlineCalls::store_call(std::optional<std::string> notice) {
  CallSnapshot snapshot;
  snapshot.call = descriptor;
  snapshot.checked_peer = checked_peer;
  snapshot.peer_permission = peer_permission;
  if (!error_call.is_nil() && descriptor && descriptor->id == error_call && descriptor->state == CallState::Ringing) {
    snapshot.answer_error = error_text;
  }
  snapshot.notice = std::move(notice);
  // The interface is woken only by a value that differs.
  if (published.get() != snapshot) published.send(std::move(snapshot));
}

void OnlineCalls::apply_direct_call(const DirectCall& call) {
  CallState state = call.outgoing ? CallState::Outgoing : CallState::Ringing;
  if (call.accepted) state = media_connected ? CallState::Connected : CallState::Accepted;
  descriptor = CallDescriptor{call.id, call.peer, call.peer_name, call.peer_display_name, state};
  store_call(std::nullopt);
}

void OnlineCalls::reset_media() {
  local_generation.reset();
  seen_call = Uuid{};
  seen_generation = 0;
  pending_description.reset();
  media_connected = false;
}

std::string call_error_text(const ClientError& error) {
  if (error.kind() == ClientError::Kind::Status) {
    switch (error.status_code()) {
      case 401:
      case 403: return "Для звонка требуется действующий сеанс.";
      case 404: return "Собеседник недоступен для звонка.";
      case 409: return "Участник занят или звонок уже завершился.";
      case 429: return "Слишком много вызовов. Повторите позже.";
      default: break;
    }
  }
  return "Не удалось связаться со службой звонков.";
}

namespace {

/// What the blocking pool gives back from an engine start.
using StartedCall = std::expected<std::unique_ptr<VoiceCall>, std::string>;

/// The engine start as a blocking job: it opens the audio devices and starts
/// the session's thread, which may take long, so it runs with no lock held.
struct StartJob {
  std::shared_ptr<CallShared> shared;
  VoiceCallStart start;
  StartedCall operator()() { return shared->call_engine().start(std::move(start)); }
};

}  // namespace

runtime::Async<std::expected<MediaStep, ClientError>> start_direct_media(Uuid call, std::shared_ptr<CallShared> shared,
                                                                         ApiClient api, session::Session session,
                                                                         std::optional<std::string> remote_offer) {
  VESKA_CO_ASSIGN_OR_RETURN(std::optional<RelayGrant> grant, co_await relay_grant(api, session, call));
  VESKA_CO_ASSIGN_OR_RETURN(std::string label, session::authority_of(session.connection().base_url));
  const auto clock = clock_of(api);
  if (!shared->is_current_call(call)) co_return MediaStep::Gone;
  std::optional<Clock::SteadyTime> refresh_at;
  if (grant) refresh_at = clock->now() + k_relay_lifetime;
  // Every render reads the block under its lock, so the start must not hold
  // it: the window would freeze for as long as the devices take to open.
  // g++12: the job and its handle are named locals, never built inside the co_await.
  StartJob job{shared, VoiceCallStart{call, std::move(grant), std::move(label), std::move(remote_offer)}};
  auto starting = runtime::Runtime::spawn_blocking_here(std::move(job));
  runtime::TaskOutcome<StartedCall> started = co_await runtime::wait(starting);
  if (!started) {
    k_log.warn("the direct call's media did not start: the start failed");
    co_return MediaStep::Broken;
  }
  if (!*started) {
    k_log.warn("the direct call's media did not start: ", started->error());
    co_return MediaStep::Broken;
  }
  std::unique_ptr<VoiceCall> media = std::move(**started);
  std::unique_ptr<VoiceCall> replaced;
  bool current = false;
  {
    auto state = shared->lock();
    // The call may have ended or been replaced while the engine started.
    current = state->call_id == call;
    if (current) {
      media->apply_audio(state->audio());
      replaced = std::exchange(state->engine, std::move(media));
      state->relay_refresh_at = refresh_at;
    }
  }
  // A session stops (and may wait for its thread) only outside the lock: the
  // one that lost the race, or the one the new session replaced.
  media.reset();
  replaced.reset();
  if (!current) co_return MediaStep::Gone;
  shared->changed().notify_one();
  co_return MediaStep::Started;
}

namespace {

using Round = std::expected<void, ClientError>;

/// Ends `call` at the service after it was given up here.
runtime::Async<Round> end_at_service(std::shared_ptr<OnlineCalls> record, Uuid call) {
  VESKA_CO_TRY(co_await end(record->api, record->session, call));
  record->descriptor.reset();
  record->active_call = Uuid{};
  record->ended_call = Uuid{};
  record->store_call(std::nullopt);
  co_return Round{};
}

/// A call whose media broke or went away: given up here, then ended there.
runtime::Async<Round> give_up_media(std::shared_ptr<OnlineCalls> record, Uuid call, MediaStep step) {
  record->shared->release_call(call);
  record->reset_media();
  record->active_call = Uuid{};
  record->descriptor.reset();
  record->ended_call = call;
  std::optional<std::string> text;
  if (step == MediaStep::Broken) text = k_media_broken_text;
  record->store_call(std::move(text));
  VESKA_CO_TRY(co_await end(record->api, record->session, call));
  record->ended_call = Uuid{};
  co_return Round{};
}

/// Renews the relay grant when its deadline has come.
runtime::Async<std::expected<MediaStep, ClientError>> renew_relay(std::shared_ptr<OnlineCalls> record, Uuid call) {
  const auto clock = clock_of(record->api);
  {
    auto state = record->shared->lock();
    if (!state->relay_refresh_at || clock->now() < *state->relay_refresh_at) co_return MediaStep::Started;
    // A failed request is tried again no sooner than this.
    state->relay_refresh_at = clock->now() + k_relay_retry;
  }
  VESKA_CO_ASSIGN_OR_RETURN(std::optional<RelayGrant> grant, co_await relay_grant(record->api, record->session, call));
  auto state = record->shared->lock();
  if (state->call_id != call || !state->engine) co_return MediaStep::Gone;
  if (grant) {
    state->relay_refresh_at = clock->now() + k_relay_lifetime;
    grant->urls.clear();
  } else {
    state->relay_refresh_at.reset();
  }
  state->engine->update_relay(std::move(grant));
  co_return MediaStep::Started;
}

/// Takes the remote description of the call over.
std::optional<MediaStep> take_remote_description(OnlineCalls& record, const DirectCall& call) {
  const Description& remote = *call.description;
  auto state = record.shared->lock();
  if (!state->engine) return MediaStep::Gone;
  const auto applied = remote.kind == DescriptionKind::Answer ? state->engine->apply_answer(remote.sdp)
                                                              : state->engine->apply_offer(remote.sdp);
  if (!applied) return MediaStep::Broken;
  return std::nullopt;
}

/// Drains the session's events without waiting.
std::optional<MediaStep> drain_events(OnlineCalls& record) {
  auto state = record.shared->lock();
  if (!state->engine) return MediaStep::Gone;
  while (auto event = state->engine->next_event()) {
    switch (event->kind) {
      case VoiceCallEvent::Kind::LocalOffer: {
        if (*record.local_generation == std::numeric_limits<std::uint32_t>::max()) return MediaStep::Broken;
        const std::uint32_t generation = *record.local_generation + 1;
        record.local_generation = generation;
        record.pending_description = Description{generation, DescriptionKind::Offer, std::move(event->text)};
        break;
      }
      case VoiceCallEvent::Kind::LocalAnswer:
        record.pending_description = Description{*record.local_generation, DescriptionKind::Answer, std::move(event->text)};
        break;
      case VoiceCallEvent::Kind::Connected: record.media_connected = true; break;
      case VoiceCallEvent::Kind::Disconnected: record.media_connected = false; break;
      case VoiceCallEvent::Kind::Failed:
        // The user sees the one media text; the engine's reason is for the log.
        k_log.warn("the direct call's media failed: ", event->text);
        return MediaStep::Broken;
    }
  }
  return std::nullopt;
}

/// Sends the pending description; kept for the next round when sending fails.
runtime::Async<Round> send_pending(std::shared_ptr<OnlineCalls> record, Uuid call) {
  Description pending = *record->pending_description;
  VESKA_CO_TRY(co_await signal(record->api, record->session, call, std::move(pending)));
  record->pending_description.reset();
  co_return Round{};
}

/// The media steps of the accepted active call that the block holds.
runtime::Async<std::expected<MediaStep, ClientError>> media_steps(std::shared_ptr<OnlineCalls> record, DirectCall call) {
  VESKA_CO_ASSIGN_OR_RETURN(MediaStep renewed, co_await renew_relay(record, call.id));
  if (renewed != MediaStep::Started) co_return renewed;
  if (record->pending_description) VESKA_CO_TRY(co_await send_pending(record, call.id));
  bool remote_taken = false;
  for (;;) {
    if (call.outgoing && !record->local_generation) {
      VESKA_CO_ASSIGN_OR_RETURN(MediaStep started,
                                co_await start_direct_media(call.id, record->shared, record->api, record->session,
                                                            std::nullopt));
      if (started != MediaStep::Started) co_return started;
      record->local_generation = call.generation;
    }
    if (call.description && !remote_taken) {
      remote_taken = true;
      const Description& remote = *call.description;
      if (remote.kind == DescriptionKind::Answer) {
        if (!call.outgoing || record->local_generation != remote.generation) co_return MediaStep::Broken;
        if (auto step = take_remote_description(*record, call)) co_return *step;
      } else {
        if (call.outgoing) co_return MediaStep::Broken;
        if (!record->local_generation) {
          VESKA_CO_ASSIGN_OR_RETURN(MediaStep started,
                                    co_await start_direct_media(call.id, record->shared, record->api, record->session,
                                                                remote.sdp));
          if (started != MediaStep::Started) co_return started;
        } else if (auto step = take_remote_description(*record, call)) {
          co_return *step;
        }
      }
      record->local_generation = remote.generation;
      record->pending_description.reset();
      record->media_connected = false;
      record->seen_call = call.id;
      record->seen_generation = remote.generation;
    }
    if (record->local_generation) {
      if (auto step = drain_events(*record)) co_return *step;
    }
    if (!record->pending_description) co_return MediaStep::Started;
    VESKA_CO_TRY(co_await send_pending(record, call.id));
  }
}

}  // namespace

runtime::Async<std::expected<void, ClientError>> sync_direct_call(std::shared_ptr<OnlineCalls> record) {
  const Uuid peer = record->peer_check.get_and_mark_seen();
  VESKA_CO_ASSIGN_OR_RETURN(Current current, co_await sync(record->api, record->session, record->seen_call,
                                                           record->seen_generation, peer));
  record->checked_peer = peer;
  record->peer_permission = PeerPermission::Unknown;
  if (!peer.is_nil() && current.peer_allows_calls) {
    record->peer_permission = *current.peer_allows_calls ? PeerPermission::Yes : PeerPermission::No;
  }
  if (!current.call) {
    record->shared->release_call(record->active_call);
    record->reset_media();
    record->descriptor.reset();
    record->active_call = Uuid{};
    record->ended_call = Uuid{};
    record->store_call(std::nullopt);
    co_return Round{};
  }
  DirectCall call = std::move(*current.call);
  const auto drop_active_and_end = [&]() {
    record->shared->release_call(record->active_call);
    record->reset_media();
  };
  if (!record->ended_call.is_nil() && call.id == record->ended_call) {
    drop_active_and_end();
    co_return co_await end_at_service(record, call.id);
  }
  const bool ringing_here = !call.outgoing && !call.accepted;
  if (!ringing_here && call.id != record->active_call) {
    // Not a call this client placed or accepted (after a restart, say).
    drop_active_and_end();
    co_return co_await end_at_service(record, call.id);
  }
  if (ringing_here || !call.accepted || !record->shared->is_current_call(call.id)) {
    record->apply_direct_call(call);
    co_return Round{};
  }
  VESKA_CO_ASSIGN_OR_RETURN(MediaStep step, co_await media_steps(record, call));
  if (step != MediaStep::Started) co_return co_await give_up_media(record, call.id, step);
  record->apply_direct_call(call);
  co_return Round{};
}

namespace {

void report_failure(OnlineCalls& record, const std::optional<Uuid>& target, const ClientError& error) {
  std::string text = call_error_text(error);
  if (target) {
    record.error_call = *target;
    record.error_text = std::move(text);
    record.store_call(std::nullopt);
  } else {
    record.store_call(std::move(text));
  }
}

void forget_call(OnlineCalls& record, const Uuid& call) {
  record.shared->release_call(call);
  record.reset_media();
  record.active_call = Uuid{};
  record.descriptor.reset();
}

runtime::Async<void> carry_out(std::shared_ptr<OnlineCalls> record, CallCommand command) {
  std::optional<Uuid> target;
  if (command.kind == CallCommand::Kind::Accept || command.kind == CallCommand::Kind::Decline ||
      command.kind == CallCommand::Kind::End) {
    target = command.call;
    if (!record->error_call.is_nil()) {
      record->error_call = Uuid{};
      record->error_text.clear();
      record->store_call(std::nullopt);
    }
  }
  switch (command.kind) {
    case CallCommand::Kind::Start: {
      auto placed = co_await start_direct(record->api, record->session, command.call, command.peer);
      if (placed) {
        record->active_call = command.call;
      } else {
        record->shared->release_call(command.call);
        report_failure(*record, target, placed.error());
      }
      break;
    }
    case CallCommand::Kind::Accept: {
      record->active_call = command.call;
      auto accepted = co_await accept(record->api, record->session, command.call);
      if (!accepted) report_failure(*record, target, accepted.error());
      break;
    }
    // The service declines a ringing call by ending it.
    case CallCommand::Kind::Decline:
    case CallCommand::Kind::End: {
      auto ended = co_await end(record->api, record->session, command.call);
      if (ended) {
        forget_call(*record, command.call);
        record->store_call(std::nullopt);
      } else {
        report_failure(*record, target, ended.error());
      }
      break;
    }
    case CallCommand::Kind::EndLocally: {
      forget_call(*record, command.call);
      record->ended_call = command.call;
      record->store_call(std::nullopt);
      auto ended = co_await end(record->api, record->session, command.call);
      if (ended) {
        record->ended_call = Uuid{};
      } else {
        report_failure(*record, target, ended.error());
      }
      break;
    }
  }
}

}  // namespace

runtime::Async<void> run_direct_calls(std::shared_ptr<OnlineCalls> record, CallMarkerWatch::Receiver marker,
                                      CallCommandChannel::Receiver commands) {
  const auto clock = clock_of(record->api);
  std::optional<Clock::SteadyTime> next_round = clock->now();
  Clock::SteadyTime last_success = clock->now();
  for (;;) {
    std::shared_ptr<runtime::Notify> media_signal;
    {
      auto state = record->shared->lock();
      if (state->engine) media_signal = state->engine->change_signal();
    }
    // The branches live only for this wait, so the round below reads the
    // watches without a registered waiter of this loop.
    std::optional<CallCommand> command_item;
    std::size_t winner = 0;
    bool open = true;
    {
      std::optional<runtime::Notify::Notified> media_news;
      if (media_signal) media_news.emplace(*media_signal);
      std::optional<runtime::Sleep> timer;
      if (next_round) timer.emplace(clock, *next_round);
      auto command = commands.recv();
      auto peer_changed = record->peer_check.changed();
      auto marker_changed = marker.changed();
      runtime::Maybe<runtime::Notify::Notified> media_branch(std::move(media_news));
      runtime::Maybe<runtime::Sleep> timer_branch(std::move(timer));
      // g++12: the select is a named local, never a temporary inside the co_await.
      auto choice = runtime::select(runtime::SelectOrder::Fixed, command, peer_changed, marker_changed, media_branch,
                                    timer_branch);
      auto turn = co_await runtime::wait(choice);
      winner = turn.index();
      if (winner == 0) {
        command_item = std::get<0>(std::move(turn));
        open = command_item.has_value();
      } else if (winner == 1) {
        open = std::get<1>(turn);
      } else if (winner == 2) {
        open = std::get<2>(turn);
      }
    }
    if (!open) co_return;
    if (winner == 0) {
      co_await carry_out(record, std::move(*command_item));
      next_round = clock->now();
      continue;
    }
    if (winner != 4) {
      // A change is taken as seen here, or it would win every later wait;
      // the round reads the current values again.
      if (winner == 1) (void)record->peer_check.get_and_mark_seen();
      if (winner == 2) (void)marker.get_and_mark_seen();
      next_round = clock->now();
      continue;
    }
    auto round = co_await sync_direct_call(record);
    const auto now = clock->now();
    if (round) {
      last_success = now;
    } else {
      const bool unauthorised = round.error().kind() == ClientError::Kind::Status &&
                                (round.error().status_code() == 401 || round.error().status_code() == 403);
      if (unauthorised || now - last_success >= 15s) {
        record->active_call = Uuid{};
        record->descriptor.reset();
        record->peer_permission = PeerPermission::Unknown;
        record->shared->clear();
        record->reset_media();
        record->store_call(call_error_text(round.error()));
      }
      next_round = now + 1s;
      continue;
    }
    const bool holds_call = record->descriptor.has_value();
    if (!marker.get()) {
      next_round = now + (holds_call ? Clock::Duration(450ms) : Clock::Duration(4s));
    } else if (holds_call) {
      next_round = now + 8s;
    } else {
      next_round.reset();
    }
  }
}

}  // namespace veska::client_core::calls
