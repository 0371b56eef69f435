/*
 * Runs one cycle of waiting for chat changes and collecting new direct events. wait_chat_versions
 * first gets a version from next_chat_version, which follows the socket while it holds a state and
 * otherwise long-polls over HTTP through poll_chat_version. If the direct part may have moved, it
 * fetches a page of events, opens the conversations the caller does not know yet, and offers the
 * events to the store before it returns the outcome.
 */
#include "session/endpoint_call.hpp"
#include "veska/client_core/chat_sync/chat_versions.hpp"

#include <map>
#include <set>
#include <utility>

#include "chat_sync/abort_guard.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/chat_sync/versions.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/dm/events.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/select.hpp"

namespace veska::client_core::chat_sync {
namespace {

using runtime::SelectOrder;
using State = SocketChatVersion::State;

constexpr std::uint16_t k_not_found = 404;
constexpr std::uint16_t k_unauthorized = 401;
constexpr std::uint16_t k_forbidden = 403;

bool same_version(const ChatVersion& a, const ChatVersion& b) { return a.direct == b.direct && a.guilds == b.guilds; }

/// False when the socket channel's sender is gone.
runtime::Async<bool> wait_for_socket_change(SocketVersionWatch::Receiver& socket_version) {
  auto changed = socket_version.changed();
  co_return co_await runtime::wait(changed);
}

/// The peer of a conversation of the own account; nothing when the account
/// is not in it or the other side is nil.
std::optional<Uuid> peer_in(const DmKey& key, const Uuid& own_account) {
  // With own account A, the keys (A,B) and (B,A) both give B, (B,C) gives nothing, and (A,A) gives
  // A itself.
  std::optional<Uuid> peer;
  if (key.low() == own_account) peer = key.high();
  if (key.high() == own_account) peer = key.low();
  if (peer && peer->is_nil()) peer.reset();
  return peer;
}

runtime::Async<std::expected<std::vector<dm::Conversation>, ClientError>> open_new_conversations(
    ApiClient api, session::Session session, const dm::EventPage& page, const std::map<DmKey, std::size_t>& known) {
  std::vector<dm::Conversation> opened;
  std::set<DmKey> seen;
  for (const dm::DeliveryEvent& event : page.events) {
    const DmKey& key = std::get<dm::DeliveryEvent::Received>(event.value).message.conversation_id;
    // The set only collects keys missing from the known map, so several events of one new
    // conversation open it once. For events K1, K1, K2 with K2 known, a single request goes out,
    // for K1.
    if (known.contains(key) || !seen.insert(key).second) continue;
    const std::optional<Uuid> peer = peer_in(key, session.account_id());
    // One event of a foreign conversation fails the whole page, and conversations opened earlier
    // in the loop are not returned.
    if (!peer) co_return std::unexpected(ClientError::different_installation());
    // One after the other: the service opens each conversation once.
    // g++12: the target is a named local, not an aggregate built inside the await.
    dm::ConversationTarget target = dm::ConversationTarget::id(*peer);
    VESKA_CO_ASSIGN_OR_RETURN(dm::Conversation conversation,
                              co_await dm::open_conversation(api, session, std::move(target)));
    opened.push_back(std::move(conversation));
  }
  co_return opened;
}

}  // namespace

// An empty result is a success without a version, given when the service answers 404; every other
// failure is passed on as an error.
runtime::Async<std::expected<std::optional<ChatVersion>, ClientError>> poll_chat_version(
    ApiClient api, session::Session session, std::optional<ChatVersion> known) {
  endpoint::Call call{.method = HttpMethod::Get, .path = "/api/v1/chat/wait", .limit = k_chat_wait_limit,
                      .timeout = k_chat_wait_timeout};
  if (known) call.query = {{"direct", known->direct}, {"guilds", known->guilds}};
  auto version = co_await endpoint::fetch_json<ChatVersion>(std::move(api), std::move(session), std::move(call));
  if (!version) {
    if (version.error().kind() == ClientError::Kind::Status && version.error().status_code() == k_not_found) {
      co_return std::nullopt;
    }
    co_return std::unexpected(std::move(version).error());
  }
  // The answer must pass the same validity test that SocketUpdate provides before it may serve as
  // a version.
  if (!SocketUpdate::is_valid(*version)) co_return std::unexpected(ClientError::incompatible(k_invalid_chat_version_text));
  co_return std::move(*version);
}

runtime::Async<std::expected<std::optional<ChatVersion>, ClientError>> next_chat_version(
    ApiClient api, session::Session session, SocketVersionWatch::Receiver socket_version, std::optional<ChatVersion> known) {
  for (;;) {
    // Marking the value as seen before waiting means that changed() reports only later updates,
    // including one that arrives between this read and the wait.
    const SocketChatVersion current = socket_version.get_and_mark_seen();
    // Without a known version, whatever version the socket holds is returned at once. Otherwise
    // either part may differ: known direct d1, guilds g1 against d1, g2 returns, while d1, g1
    // again goes on waiting.
    if (current.state == State::Known && (!known || !same_version(current.version, *known))) {
      co_return current.version;
    }
    // As long as the socket holds any state but None, no HTTP poll is started; the loop sleeps
    // until the channel changes or closes.
    if (current.state != State::None) {
      if (!co_await wait_for_socket_change(socket_version)) {
        co_return std::unexpected(ClientError::realtime_disconnected());
      }
      continue;
    }
    // The guard is declared before the select that borrows its handle, so it is destroyed after
    // it. When the socket changes first, the end of this loop pass aborts the request, and the
    // next pass reads the socket's new state.
    OwnedTask request(runtime::Runtime::spawn_here(poll_chat_version(api, session, known)));
    auto changed = socket_version.changed();
    auto round = runtime::select(SelectOrder::Fair, request.handle(), changed);
    auto turn = co_await runtime::wait(round);
    if (turn.index() == 0) {
      auto outcome = std::get<0>(std::move(turn));
      if (!outcome) co_return std::unexpected(ClientError::realtime_disconnected());  // runtime shutting down
      co_return std::move(*outcome);
    }
    if (!std::get<1>(turn)) co_return std::unexpected(ClientError::realtime_disconnected());
  }
}

runtime::Async<ChatWaitOutcome> wait_chat_versions(ApiClient api, ChatWaitInputs inputs) {
  // The reference stays valid across the awaits because inputs is a by-value parameter and so
  // lives in the coroutine frame.
  const session::Session& session = inputs.session;
  std::optional<ChatVersion> new_version;
  if (inputs.wait_for_version) {
    auto next = co_await next_chat_version(api, session, inputs.socket_version, inputs.known_version);
    if (next) {
      new_version = std::move(*next);
    } else if (next.error().kind() == ClientError::Kind::RealtimeDisconnected ||
               (next.error().kind() == ClientError::Kind::Status &&
                (next.error().status_code() == k_unauthorized || next.error().status_code() == k_forbidden))) {
      // The socket's version watch closes when the session ends (or the
      // runtime stops): the cycle ends there, and no events page goes out
      // with the ended session's token.
      co_return std::unexpected(std::move(next).error());
    }
  }

  // Any other error from the version wait, such as status 500, is dropped and new_version stays
  // empty. The early return below then does not apply, so events are still fetched.
  ChatWaitSuccess success;
  // A guild change is reported only when both versions exist, as a first version has nothing to be
  // compared with.
  success.guilds_changed = inputs.known_version && new_version && inputs.known_version->guilds != new_version->guilds;
  success.new_version = new_version;
  // Only a proven match of the direct parts skips the events. With known d1, g1 and new d1, g2,
  // the outcome carries guilds_changed and the new version but no events.
  if (inputs.known_version && new_version && inputs.known_version->direct == new_version->direct) co_return success;

  VESKA_CO_ASSIGN_OR_RETURN(dm::EventPage page, co_await dm::fetch_events(api, session, inputs.after));
  // Without a map from the caller every conversation on the page counts as new. The empty map is
  // static so that the reference bound to it outlives the expression.
  static const std::map<DmKey, std::size_t> k_none;
  const std::map<DmKey, std::size_t>& known = inputs.known_conversations ? *inputs.known_conversations : k_none;
  VESKA_CO_ASSIGN_OR_RETURN(std::vector<dm::Conversation> opened, co_await open_new_conversations(api, session, page, known));

  if (!page.events.empty() && inputs.store) {
    // The store is written before the outcome reaches the interface, so the
    // interface never shows an event the store has not been offered.
    auto job = runtime::Runtime::spawn_blocking_here(
        [store = inputs.store, events = page.events]() mutable { store->store_direct_events(std::move(events)); });
    (void)co_await runtime::wait(job);
  }
  success.events = ChatWaitEvents{std::move(page), std::move(opened)};
  co_return success;
}

}  // namespace veska::client_core::chat_sync
