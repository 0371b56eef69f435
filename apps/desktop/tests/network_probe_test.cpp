// The monitor and the on-demand probes against the loopback service, on the
// test clock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "offline_view_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/network_status/probes.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/network_status/network_status.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using network_status::ConnectionSample;
using testing::ChainFixture;

struct ProbeFixture : ChainFixture {
  // open_online comes first because the update writes into view.online. With the endpoint set, a
  // probe has a server to reach.
  ProbeFixture() {
    open_online();
    update([&](ChatPreview& view, ViewContext&) { view.online->server_endpoint = connection(); });
  }
  [[nodiscard]] const network_status::ConnectionSamples& ring() const { return read().connection_samples; }
  // Counts all requests the server has received, whatever their route, so it equals the number of
  // probes only while nothing else calls the server.
  [[nodiscard]] std::size_t probes_seen() const { return server->requests().size(); }
  // Returns once there are at least count samples, and at once if they are already there. It
  // cannot notice a surplus, so a test that needs an exact number compares the size afterwards.
  void run_until_samples(std::size_t count) {
    platform->run_until([&] { return ring().samples.size() >= count; });
  }
  [[nodiscard]] std::string label() const { return network_status::server_label_for(origin()); }
};

TEST(NetworkProbe, OnDemandProbeIsTimedAndStartsOnce) {
  ProbeFixture f;
  // The stalled route holds its answer until release_stalls, which leaves the test in control of
  // how long the round trip takes.
  f.server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json()}, .stall = true});
  f.update([](ChatPreview& view, ViewContext& cx) {
    network_status::start_network_probe(view, cx);
    network_status::start_network_probe(view, cx);  // "Проверить" twice: one probe
  });
  // The flag is set within the start call itself, before the queue has run. That is how the second
  // start can see that a probe is already under way.
  EXPECT_TRUE(f.ring().probe_running);
  // The request is at the server (whose thread the main queue does not hear
  // of) before the clock moves: the round trip is then exactly 40 ms.
  f.platform->run_until_idle();
  // Waits in real time, because the server's thread does not follow the test clock.
  testing::wait_real([&] { return f.server->hits("GET", "/api/v1/instance") > 0; }, "the probe at the server");
  // The order matters: advance first, release second. If the answer were released first, it could
  // arrive before the clock had moved and the sample would not be 40 ms.
  f.clock->advance(40ms);
  f.server->release_stalls();
  f.run_until_samples(1);
  EXPECT_EQ(f.probes_seen(), 1U);
  EXPECT_EQ(f.ring().samples, (std::vector<ConnectionSample>{{1, 40}}));
  EXPECT_FALSE(f.ring().probe_running);
  EXPECT_FALSE(f.ring().last_error);
  EXPECT_EQ(f.ring().server_label, f.label());
  EXPECT_EQ(network_status::network_status_level(f.read()), 2);
  // A call shown but not yet in call (a room connecting here) shows at most "average".
  f.update([](ChatPreview& view, ViewContext&) {
    // Both the surface state and the call view are optional, so each is created here before its
    // fields are set.
    auto& call = view.call_surface_state.emplace().call_view.emplace();
    call.kind = calls::k_call_kind_room;
    call.phase = calls::CallPhase::Connecting;
  });
  // The sample is still {1, 40}, which gave level 2 above. The connecting call alone moves the
  // level to 3, and entering the call brings it back to 2.
  EXPECT_EQ(network_status::network_status_level(f.read()), 3);
  f.update([](ChatPreview& view, ViewContext&) { view.call_surface_state->call_view->phase = calls::CallPhase::InCall; });
  EXPECT_EQ(network_status::network_status_level(f.read()), 2);
}

// Both answers do reach the client: one has an error status, the other is readable JSON with a
// different installation id. Each must leave an unmeasured sample and a text of its own.
TEST(NetworkProbe, FailuresRecordTheirTexts) {
  struct Case {
    const char* name;
    veska::testing::Response answer;
  };
  const Case cases[] = {
      {"HTTP 500", {.status = 500, .chunks = {"{}"}}},
      {"another installation",
       {.chunks = {R"({"api_version":1,"installation_id":"22222222-2222-4333-8444-555555555555","mode":"private"})"}}},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case, so each starts with no samples and its level rests on the one failed
    // probe.
    ProbeFixture f;
    f.server->route("GET", "/api/v1/instance", c.answer);
    f.update([](ChatPreview& view, ViewContext& cx) { network_status::start_network_probe(view, cx); });
    f.run_until_samples(1);
    EXPECT_FALSE(f.ring().samples.back().measured());
    // ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(f.ring().last_error);
    // The text for an interrupted probe is kept for cancelled work and must not stand in for a
    // server's bad answer.
    EXPECT_NE(*f.ring().last_error, network_status::k_probe_interrupted_text);
    texts.push_back(*f.ring().last_error);
    EXPECT_FALSE(f.ring().probe_running);
    EXPECT_EQ(network_status::network_status_level(f.read()), 5);
  }
  // A failed ASSERT in the loop leaves the test, so both entries exist when this line is reached.
  EXPECT_NE(texts[0], texts[1]);
}

TEST(NetworkProbe, InterruptedProbeIsRecorded) {
  ProbeFixture f;
  f.update([&](ChatPreview& view, ViewContext& cx) {
    // Sets the flag as a running probe would have it and hands over the cancelled result directly.
    // No request is made, so the outcome does not depend on timing.
    view.connection_samples.probe_running = true;
    network_status::apply_probe_result(view, cx, std::unexpected(runtime::TaskFailure::Cancelled), "x");
  });
  EXPECT_EQ(f.ring().last_error, "Проверка соединения прервана");
  EXPECT_EQ(f.ring().samples, (std::vector<ConnectionSample>{{0, 0}}));
  EXPECT_FALSE(f.ring().probe_running);
}

TEST(NetworkProbe, MonitorPace) {
  ProbeFixture f;
  // The endpoint is removed before the monitor starts, so its first look finds no server.
  f.update([](ChatPreview& view, ViewContext&) { view.online->server_endpoint.reset(); });
  f.update([](ChatPreview& view, ViewContext& cx) { network_status::ensure_network_monitor(view, cx); });
  // Without a server the monitor only looks again every 2 seconds.
  for (int i = 0; i < 3; ++i) f.platform->advance_clock(2s);
  EXPECT_EQ(f.probes_seen(), 0U);
  // Setting the endpoint does not wake the monitor. It is noticed at the next look, hence the 2
  // seconds that follow.
  f.update([&](ChatPreview& view, ViewContext&) { view.online->server_endpoint = f.connection(); });
  f.platform->advance_clock(2s);
  f.run_until_samples(1);
  struct Step {
    std::chrono::seconds advance;
    bool open_panel;
    // The total expected after the step, not the number added by it.
    std::size_t samples;
  };
  // The first pause after a probe with the panel closed is 30 s even when the
  // panel opens meanwhile; later pauses are 4 s while it stays open.
  const Step steps[] = {{29s, false, 1}, {1s, false, 2}, {10s, true, 2}, {20s, false, 3},
                        {3s, false, 3},  {1s, false, 4}, {4s, false, 5}};
  // Traced: 29 s and 1 s complete the 30 s pause and give sample 2. The panel opens at the start
  // of the next pause, which still takes 10 s and 20 s before sample 3. Then 3 s and 1 s give
  // sample 4, and another 4 s gives sample 5.
  for (const auto& step : steps) {
    // Sets the flag directly, since toggle_network_panel would also start a probe and upset the
    // count. No later step clears it, so the panel counts as open from here on.
    if (step.open_panel) f.update([](ChatPreview& view, ViewContext&) { view.connection_samples.panel_open = true; });
    f.platform->advance_clock(step.advance);
    f.run_until_samples(step.samples);
    // When no new sample is due, the wait above returns at once. Draining the queue lets a probe
    // that came too early show up in the size check.
    f.platform->run_until_idle();
    EXPECT_EQ(f.ring().samples.size(), step.samples);
  }
}

TEST(NetworkProbe, PanelOpensWithAProbeAndClosesOnce) {
  ProbeFixture f;
  f.update([](ChatPreview& view, ViewContext& cx) {
    // Hover is turned on first so that the check below proves the toggle cleared it.
    network_status::set_network_indicator_hover(view, true, cx);
    network_status::toggle_network_panel(view, cx);
  });
  EXPECT_TRUE(f.ring().panel_open);
  EXPECT_FALSE(f.ring().indicator_hovered);
  EXPECT_TRUE(f.ring().probe_running);
  f.run_until_samples(1);
  // Both start as the opposite of what is expected, so a call that never ran could not pass.
  bool first = false;
  bool second = true;
  f.update([&](ChatPreview& view, ViewContext& cx) {
    first = network_status::close_network_panel(view, cx);
    second = network_status::close_network_panel(view, cx);
  });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  // Closing also asks for the focus to go back to the view.
  EXPECT_TRUE(f.read().refocus_view);
}

TEST(NetworkProbe, OnlyTheChatScreenStartsTheMonitor) {
  struct Case {
    const char* name;
    bool signed_in;
    bool fullscreen_share;
    bool started;
  };
  const Case cases[] = {
      {"the sign-in screen", false, false, false},
      {"a full-screen share", true, true, false},
      {"the chat screen", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain chain fixture is used because this test opens its own window and draws the view
    // there. Nothing here calls ensure_network_monitor: the monitor has to start from drawing the
    // screen.
    ChainFixture f;
    ASSERT_TRUE(ui::ui_init(*f.app, ui::BuiltinFonts{}).has_value());
    NewViewArgs args;
    args.online = true;
    args.online_setup = f.setup();
    auto window = quirn::TestWindow::open(f.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& app) {
      f.view = app.new_entity<ChatPreview>([&](ViewContext& cx) {
        ChatPreview view = ChatPreview::new_view(std::move(args), cx);
        ChatEntry entry;
        // The composer is made from the view and its context, so the entry has to be built inside
        // this callback, before the view is returned.
        entry.composer = message_tools::composer::new_composer_input(view, 0, true, true, cx);
        entry.title = "Избранное";
        entry.favourites = true;
        view.chats.push_back(std::move(entry));
        return view;
      });
      return *f.view;
    });
    window.run_until_idle();
    // No case has a session yet at this point, so a monitor found later must have been started
    // after the change below.
    EXPECT_FALSE(f.read().network_monitor) << "the sign-in screen came first";
    f.update([&](ChatPreview& view, ViewContext& cx) {
      if (c.signed_in) {
        client_core::session::IssuedSession issued;
        issued.token = veska::Secret("token");
        const auto conn = f.connection();
        // The identity takes its installation id from the connection that the session is then
        // attached to.
        issued.identity =
            client_core::session::Identity{protocol::Uuid::parse(testing::k_account).value(), conn.info.installation_id,
                                  conn.info.installation_id, protocol::Uuid::parse(testing::k_session_id).value(), 100};
        view.online->session =
            std::make_shared<const client_core::session::Session>(client_core::session::attach_session(conn, std::move(issued)).value());
      }
      if (c.fullscreen_share) {
        // The slot returns an element that fills the window. With it in place the monitor must
        // stay off, although the user is signed in.
        view.slots.screen_fullscreen = [](ChatPreview&, quirn::Size, quirn::ElementContext&,
                                          ViewContext&) -> std::optional<quirn::AnyElement> {
          return quirn::AnyElement(quirn::div().id("screen-fullscreen").size_full());
        };
      }
      // The state was changed from outside, so the view has to be told to draw again before the
      // monitor can start.
      cx.notify();
    });
    window.run_until_idle();
    EXPECT_EQ(f.read().network_monitor.has_value(), c.started);
  }
}

// The two results are independent: the context follows the bound server alone, while the fast flag
// follows an open panel or active call media. So offline with the panel open is fast but has no
// context.
TEST(NetworkProbe, SnapshotReadsTheContextAndTheFastFlag) {
  struct Case {
    const char* name;
    bool server_bound;
    bool panel_open;
    bool call_media;
    bool context;
    bool fast;
  };
  const Case cases[] = {
      {"panel closed, no call", true, false, false, true, false},
      {"panel open", true, true, false, true, true},
      {"a call with its media", true, false, true, true, true},
      {"offline, panel open", false, true, false, false, true},
      {"offline", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeFixture f;
    f.update([&](ChatPreview& view, ViewContext&) {
      if (!c.server_bound) view.online->server_endpoint.reset();
      view.connection_samples.panel_open = c.panel_open;
      if (c.call_media) view.call_checks.call_media_active = [](const ChatPreview&) { return true; };
      // The slot holds the previous snapshot, which the read replaces whole.
      network_status::ProbeSnapshot slot{network_status::server_probe_context(view), !c.fast};
      // Without a server the call above gives no context, so one is put in by hand. The read then
      // has to clear it, and a read that left the slot alone would fail. The fast flag starts
      // inverted for the same reason.
      if (!slot.context) slot.context = network_status::ProbeContext{f.connection(), view.online->http_client, nullptr};
      EXPECT_EQ(network_status::network_probe_snapshot(view, slot), c.fast);
      EXPECT_EQ(slot.fast, c.fast);
      // This ASSERT returns from the lambda only, but it does guard the dereference below.
      ASSERT_EQ(slot.context.has_value(), c.context);
      if (c.context) {
        EXPECT_EQ(slot.context->runtime, view.online->runtime.get());
      }
    });
  }
  // The local example has no server to probe.
  testing::OnlineFixture local;
  local.open(offline_view());
  local.update([](ChatPreview& view, ViewContext&) {
    network_status::ProbeSnapshot slot;
    EXPECT_FALSE(network_status::network_probe_snapshot(view, slot));
    EXPECT_FALSE(slot.context);
  });
}

TEST(NetworkProbe, LocalExampleHasNoProbe) {
  testing::OnlineFixture f;
  f.open(offline_view());
  // Neither starting the monitor nor opening the panel may begin a probe here, though the same
  // toggle starts one when a server is set.
  f.update([](ChatPreview& view, ViewContext& cx) {
    network_status::ensure_network_monitor(view, cx);
    network_status::toggle_network_panel(view, cx);
  });
  // Lets queued work finish first, so that a probe or monitor started late would be seen by the
  // checks.
  f.platform->run_until_idle();
  EXPECT_FALSE(f.read().network_monitor);
  EXPECT_FALSE(f.read().connection_samples.probe_running);
  EXPECT_EQ(network_status::network_status_level(f.read()), 0);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
