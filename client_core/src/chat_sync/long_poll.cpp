/*
 * Keeps a long poll for interface updates going whenever the socket does not hold the gate, and
 * sends each result, success or failure, to the update channel. Each pass of wait_ui_updates waits
 * at the gate, reads the current interest, and races one request against changes of the socket and
 * the interest. The version of the last accepted answer goes into the next request only if nothing
 * has broken the sequence since. The loop ends when one of its channels closes or the runtime
 * shuts down.
 */
#include "session/endpoint_call.hpp"
#include "veska/client_core/chat_sync/long_poll.hpp"

#include <algorithm>
#include <utility>

#include "chat_sync/abort_guard.hpp"
#include "veska/base/retry_pace.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/chat_sync/snapshot.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/select.hpp"

namespace veska::client_core::chat_sync {
namespace {

using runtime::Clock;
using runtime::SelectOrder;

/// Waits while the socket is chosen or delivering. Nothing when the channel
/// closed; otherwise whether the socket held the gate at all.
runtime::Async<std::optional<bool>> pass_socket_gate(SocketVersionWatch::Receiver& socket_version) {
  if (socket_version.get_and_mark_seen().state == SocketChatVersion::State::None) co_return false;
  for (;;) {
    auto changed = socket_version.changed();
    if (!co_await runtime::wait(changed)) co_return std::nullopt;
    if (socket_version.get_and_mark_seen().state == SocketChatVersion::State::None) co_return true;
  }
}

}  // namespace

std::string ui_wait_body(const SyncInterest& interest, const std::optional<UiVersion>& after) {
  std::string out;
  out.reserve(256);
  protocol::json::Writer writer(out);
  writer.begin_object();
  SyncInterest::serialize_field(writer, interest);
  // The key is written even without a version, giving {"interest":...,"after":null}.
  writer.key("after");
  if (after) {
    protocol::json::serialize(writer, *after);
  } else {
    writer.null();
  }
  writer.end_object();
  return out;
}

runtime::Async<std::expected<UiUpdate, ClientError>> request_ui_update(ApiClient api, session::Session session,
                                                                       SyncInterest interest,
                                                                       std::optional<UiVersion> after) {
  endpoint::Call call{.method = HttpMethod::Post, .path = "/api/v1/chat/ui/wait",
                      .json_body = ui_wait_body(interest, after), .limit = k_ui_wait_limit,
                      .timeout = k_ui_wait_timeout};
  // The session is passed on without a move because its account id is needed again to verify the
  // answer.
  VESKA_CO_ASSIGN_OR_RETURN(UiUpdate answer, co_await endpoint::fetch_json<UiUpdate>(api, session, std::move(call)));
  // The answer is checked against the very interest and version that were sent, so a mismatch
  // comes back as an error instead of an update.
  VESKA_CO_TRY(verify_chat_state_snapshot(session.account_id(), interest, after, answer));
  co_return answer;
}

runtime::Async<void> wait_ui_updates(ApiClient api, InterestWatch::Receiver interest,
                                     SocketVersionWatch::Receiver socket_version, session::Session session,
                                     UpdateChannel::Sender updates) {
  const std::shared_ptr<Clock> clock = api.http.clock();
  std::optional<UiVersion> last_version;
  std::optional<SyncInterest> previous_interest;
  Backoff backoff{k_ui_wait_first_backoff, k_ui_wait_max_backoff};
  for (;;) {
    const std::optional<bool> gated = co_await pass_socket_gate(socket_version);
    if (!gated) co_return;
    // If the socket held the gate meanwhile, the polled version no longer continues what was
    // shown, so polling starts over with a null version.
    if (*gated) {
      last_version.reset();
      previous_interest.reset();
    }

    SyncInterest current = interest.get_and_mark_seen();
    // A version belongs to the interest it was fetched for. The interest can change while an
    // accepted result is being sent, and the version stored just before must then be dropped.
    if (!previous_interest || *previous_interest != current) {
      last_version.reset();
      previous_interest = current;
    }
    // Taking the version out means only an accepted answer puts one back. After version 5, the
    // next request carries 5; if that one fails or is aborted, the request after it carries null.
    std::optional<UiVersion> after = std::exchange(last_version, std::nullopt);

    // The request is a task of its own, so that the select below can leave
    // it running from one poll to the next and abort it when a channel wins.
    OwnedTask request(runtime::Runtime::spawn_here(request_ui_update(api, session, current, after)));
    auto socket_changed = socket_version.changed();
    auto interest_changed = interest.changed();
    auto round = runtime::select(SelectOrder::Fair, socket_changed, interest_changed, request.handle());
    auto turn = co_await runtime::wait(round);
    // Index 0 or 1 means a channel won: false says it closed, and true starts a new pass, which
    // aborts the request without any backoff.
    if (turn.index() != 2) {
      const bool open = turn.index() == 0 ? std::get<0>(turn) : std::get<1>(turn);
      if (!open) co_return;
      continue;
    }
    auto outcome = std::get<2>(std::move(turn));
    if (!outcome) co_return;  // the runtime is shutting down
    std::expected<UiUpdate, ClientError> result = std::move(*outcome);
    const bool accepted = result.has_value();
    if (accepted) {
      last_version = result->version;
      backoff.reset();
    }

    // The interest travels with the result it was asked for. It can be moved because
    // previous_interest keeps its own copy for the next comparison.
    auto send = updates.send(ChatSyncUpdate{std::move(current), std::move(result)});
    if (!co_await runtime::wait(send)) co_return;
    if (accepted) continue;

    // Only failures pause. A new interest cuts the pause short, whereas a socket change is not
    // noticed until the gate at the top of the loop.
    auto pause = runtime::sleep_for(clock, backoff.next());
    auto interest_moved = interest.changed();
    auto wait_round = runtime::select(SelectOrder::Fair, pause, interest_moved);
    auto waited = co_await runtime::wait(wait_round);
    if (waited.index() == 1 && !std::get<1>(waited)) co_return;
  }
}

}  // namespace veska::client_core::chat_sync
