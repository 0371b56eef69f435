// The calls digest's whole way in the signed-in client against the loopback
// service: the interface versions the chat socket (or the interface long
// poll) delivers reach the direct-call worker's watch through the view; the
// same digest again wakes nothing, so an idle client makes no timed
// "calls/sync" round for a minute of the test clock; the loss of the
// delivering connection clears the watch, and the worker takes its own
// timers again.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::desktop::chat_preview::call_marker_path_test {  // Named: unity batches.

using namespace std::chrono_literals;
using testing::ChainFixture;
using Frame = veska::testing::Frame;
using Step = veska::testing::WebSocketStep::Kind;

constexpr std::string_view k_calls_sync = "/api/v1/calls/sync";
constexpr std::string_view k_ui_wait = "/api/v1/chat/ui/wait";
constexpr std::string_view k_socket = "/api/v1/chat/socket";
const std::string k_other(64, 'b');

std::string ui_update_json(int changes, const std::string& calls) {
  return R"({"version":{"changes":)" + std::to_string(changes) +
         R"(,"drafts":0,"reactions":0,"reading":0,"scheduled":0,"room_pin":null,"calls":")" + calls +
         R"(","voice_blocked":null,"activity":")" + k_other + R"(","profiles":")" + k_other + R"(","avatars":")" +
         k_other + R"("},"activity":[]})";
}

std::string socket_update_json(int changes, const std::string& calls) {
  return R"({"serial":1,"chat":{"direct":")" + k_other + R"(","guilds":")" + k_other + R"("},"ui":)" +
         ui_update_json(changes, calls) + "}";
}

enum class Transport : std::uint8_t { Socket, LongPoll };

/// The signed-in window of a service with direct calls and the interface
/// watch; the long polls are held for the test to answer.
struct MarkerPath : ChainFixture {
  Transport transport;
  std::optional<quirn::TestWindow> window;
  std::mutex mutex;
  std::deque<veska::testing::PendingAnswer> polls;

  explicit MarkerPath(Transport over) : transport(over) {
    std::vector<std::string> features = {"messages.batch_details", "chat.ui_watch", "calls.direct"};
    if (transport == Transport::Socket) {
      features.emplace_back("chat.websocket");
      // One connection that delivers what the test pushes; later ones are refused.
      server->route_websocket_connections(std::string(k_socket),
                                          {{.steps = {{.kind = Step::AwaitMessage, .count = 1}}},
                                           {.upgrade_status = 503}});
    }
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    server->route("POST", std::string(k_calls_sync), {.chunks = {R"({"call":null})"}});
    server->handle_unrouted([this](const veska::testing::RecordedRequest& request,
                                   veska::testing::PendingAnswer answer) {
      if (request.method == "POST" && request.target.starts_with(k_ui_wait)) {
        std::lock_guard lock(mutex);
        polls.push_back(std::move(answer));
        return;
      }
      answer.answer({.status = 404});
    });
  }
  ~MarkerPath() {
    std::lock_guard lock(mutex);
    for (auto& poll : polls) poll.answer({.status = 503});
  }

  void sign_in() {
    window.emplace(open_online_window());
    // The headless window has no native handle; the calls start with one.
    update([](ChatPreview& v, ViewContext&) { v.main_window_handle = 7; });
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    wait_view(
        [](const ChatPreview& v) {
          return v.call_surface_state && v.call_surface_state->direct_call &&
                 v.call_surface_state->direct_call->call_marker;
        },
        "the direct-call service");
    // The worker's first round, before any digest.
    wait_rounds(1);
    if (transport == Transport::Socket) {
      testing::wait_real(
          [&] {
            platform->run_until_idle();
            return server->websocket_connections() >= 1 && !server->websocket_messages(0).empty();
          },
          "the socket's subscription");
    }
  }
  [[nodiscard]] std::optional<std::string> marker() const {
    return read().call_surface_state->direct_call->call_marker->get();
  }
  [[nodiscard]] std::size_t rounds() const { return server->hits("POST", k_calls_sync); }
  void wait_rounds(std::size_t count) {
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          return rounds() >= count;
        },
        "the worker's calls/sync round");
  }
  [[nodiscard]] std::optional<std::int64_t> applied() const {
    const ChatSyncRun* run = online().chat_sync.run();
    if (run == nullptr || !run->last_snapshot) return std::nullopt;
    return run->last_snapshot->changes;
  }
  /// The service tells interface version `changes` with the calls digest `calls`.
  void deliver(int changes, const std::string& calls) {
    if (transport == Transport::Socket) {
      ASSERT_EQ(server->push_websocket(k_socket, Frame{Frame::Kind::Text, socket_update_json(changes, calls)}), 1U);
    } else {
      answer_poll({.chunks = {ui_update_json(changes, calls)}});
    }
    wait_view([&](const ChatPreview&) { return applied() == changes; }, "the delivered version");
  }
  /// The delivering connection goes: the socket closes, or the long poll fails.
  void lose_connection() {
    if (transport == Transport::Socket) {
      ASSERT_EQ(server->push_websocket(k_socket, Frame{Frame::Kind::Close, "", 1011}), 1U);
    } else {
      answer_poll({.status = 500});
    }
  }
  void answer_poll(veska::testing::Response response) {
    std::optional<veska::testing::PendingAnswer> poll;
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          std::lock_guard lock(mutex);
          if (polls.empty()) return false;
          poll = std::move(polls.front());
          polls.pop_front();
          return true;
        },
        "the interface long poll");
    poll->answer(std::move(response));
  }
};

TEST(CallMarkerPath, TheDigestReachesTheWorkersWatchAndOnlyAChangeOrALossWakesIt) {
  for (const Transport transport : {Transport::Socket, Transport::LongPoll}) {
    SCOPED_TRACE(transport == Transport::Socket ? "the chat socket" : "the interface long poll");
    MarkerPath fx(transport);
    fx.sign_in();
    const std::string digest(64, 'c');
    fx.deliver(1, digest);
    EXPECT_EQ(fx.marker(), digest) << "the worker's watch holds the digest";
    fx.wait_rounds(2);
    // A round that failed is tried again a second later; from then on the
    // worker waits for news.
    fx.platform->advance_clock(1s);
    std::this_thread::sleep_for(100ms);
    fx.platform->run_until_idle();
    const std::size_t after_change = fx.rounds();
    EXPECT_LE(after_change, 3U) << "the digest's change made one round";

    // A minute without a call: the same digest every 20 s wakes nothing and
    // no timer makes a round.
    for (int step = 1; step <= 3; ++step) {
      fx.platform->advance_clock(20s);
      fx.deliver(1 + step, digest);
      EXPECT_EQ(fx.marker(), digest);
    }
    fx.platform->run_until_idle();
    EXPECT_EQ(fx.rounds(), after_change) << "no round in 60 s without a call";

    // The delivering connection is lost: no digest to trust, and the worker
    // looks again on its own.
    fx.lose_connection();
    fx.wait_view([&](const ChatPreview&) { return !fx.marker().has_value(); }, "the cleared watch");
    fx.wait_rounds(after_change + 1);
  }
}

}  // namespace veska::desktop::chat_preview::call_marker_path_test
