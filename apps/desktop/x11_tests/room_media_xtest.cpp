// A community voice room with its real media, in the real window under
// Xvfb, signed in against the kit, on a private PulseAudio daemon (a 440 Hz
// microphone, a null sink): a click on the room's row joins the kit's room
// call, whose sync hands the offer to a room media server on our own stack
// at the kit's port. The sink carries the two slots it plays, one at 100 %
// and one at the 50 % the account stores for that person, and the speaking
// tiles and the own tile ring. Stopping the server brings the call back to
// connecting with the worker's text in the log; restarting it brings the
// tones and the call ("Разговор") back. A participant's screen forwarded by
// the server shows on the stage, and the own share of a window picked in
// the share dialog reaches the server. Kept beside the build:
// screenshots/k5-room-media.png and k5-room-share.png; with the own share
// live, q2-share-live.png and q2-network-voice-card.png, and after the room
// is lost, q2-room-lost.png.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sink_tone.hpp"
#include "veska/base/log.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/client_core/group_call/voice_room.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/network_status/network_status.hpp"
#include "veska/media/testing/fake_room_server.hpp"
#include "veska/platform/voice/audio_host.hpp"
#include "veska/quirn/image.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using veska::testing::FakeChatService;
using desktop::chat_preview::testing::person_id;
namespace tone = platform::calls::test;

const std::string k_voice_room = "d0000000-0000-4000-8000-0000000000b5";
const std::string k_room_call = "e0000000-0000-4000-8000-0000000000b5";
constexpr double k_full = 660;  // slot 1, at 100 %
constexpr double k_half = 1000;  // slot 2, at the stored 50 %

/// The records the client logs, kept for the test.
struct LogTap {
  std::mutex mutex;
  std::vector<std::string> lines;
  log::Sink previous;
  LogTap() {
    previous = log::set_sink([this](const log::Record& record) {
      std::lock_guard lock(mutex);
      lines.emplace_back(record.text);
      // Still shown, for a failure's reader.
      std::fprintf(stderr, "%.*s %.*s\n", static_cast<int>(record.tag.size()), record.tag.data(),
                   static_cast<int>(record.text.size()), record.text.data());
    });
  }
  ~LogTap() { log::set_sink(std::move(previous)); }
  bool holds(std::string_view text) {
    std::lock_guard lock(mutex);
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

/// The kit's voice room "Голосовая" of the club, whose call holds the own
/// account and `others` (club members too) and whose syncs `server` answers.
void serve_voice_room(x11_testing::OnlineChatOnX11& fx, veska::media::testing::FakeRoomServer& server,
                      const std::vector<FakeChatService::RoomCallMember>& others, bool screen) {
  fx.serve_club();
  fx.chats.put_room({.id = k_voice_room, .community = x11_testing::k_club, .name = "Голосовая", .voice = true});
  std::vector<FakeChatService::MemberRecord> members{
      {.account_id = std::string(testing::k_account), .display_name = "Алексей Петров"}};
  for (const auto& other : others) members.push_back({.account_id = other.account_id, .display_name = other.name});
  fx.chats.set_members(x11_testing::k_club, std::move(members));
  fx.chats.set_room_call(k_voice_room, k_room_call, others);
  fx.chats.set_room_screen(k_voice_room, screen);
  fx.chats.set_room_answerer(k_voice_room, [&server](std::string_view offer) -> std::optional<std::string> {
    auto answer = server.answer(offer);
    if (!answer) return std::nullopt;
    return *answer;
  });
}

/// Opens the window signed in; `chat` is the voice room's chat once listed.
void open_signed_in(x11_testing::OnlineChatOnX11& fx, std::optional<std::size_t>& chat) {
  ASSERT_NO_FATAL_FAILURE(fx.open());
  fx.app->update_entity(*fx.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(fx.wait_for("the signed-in call surface and the voice room", [&] {
    if (!fx.root().call_surface_state || fx.root().communities.empty() || !fx.root().shared_preferences) return false;
    for (const RoomEntry& room : fx.root().communities[0].rooms) {
      if (room.name == "Голосовая" && room.voice) chat = room.chat_index;
    }
    return chat.has_value() && fx.line_of("community-0").has_value() && !fx.window->is_dirty();
  })) << fx.dump();
}

/// Joins the room by clicks: the club, then the room's row.
void click_into_room(x11_testing::OnlineChatOnX11& fx, std::size_t chat) {
  fx.click("community-0");
  const std::string row = "room-" + std::to_string(chat);
  ASSERT_TRUE(fx.wait_for("the room list", [&] { return !fx.window->is_dirty() && fx.line_of(row).has_value(); }));
  ASSERT_TRUE(fx.revealed("the room list's reveal"));
  fx.click(row);
}

TEST(RoomMediaOnX11, TheRoomsSlotsPlayAtTheirVolumesAndComeBackAfterTheServerDoes) {
  LogTap logs;
  log::set_min_level(log::Level::Debug);
  // Made before the kit, which answers through it, and gone after it.
  std::unique_ptr<veska::media::testing::FakeRoomServer> server;
  x11_testing::OnlineChatOnX11 fx;
  auto bound = veska::media::testing::FakeRoomServer::create(veska::media::rtc::Address::v4(127, 0, 0, 1, fx.server->port()));
  ASSERT_TRUE(bound) << bound.error();
  server = std::move(*bound);
  server->set_tones({{0, 1, k_full, 0.2F}, {1, 2, k_half, 0.2F}});
  server->start();

  veska::media::testing::FakeRoomServer* media_server = server.get();
  serve_voice_room(fx, *server, {{.account_id = person_id(2), .name = "Борис"}, {.account_id = person_id(3), .name = "Вера"}},
                   false);
  std::optional<std::size_t> chat;
  ASSERT_NO_FATAL_FAILURE(open_signed_in(fx, chat));
  // Вера at half her voice, as the account stores it.
  const auto vera = protocol::Uuid::parse(person_id(3)).value();
  fx.app->update_entity(*fx.view, [&](ChatPreview& v, ViewContext&) {
    v.shared_preferences->modify([&](Preferences& p) { p.peer_levels[vera] = 50; });
  });

  auto host = platform::voice::make_pulse_audio_host();
  tone::SinkRecording sink(*host, "veska_sink");
  ASSERT_TRUE(sink.recording()) << "the sink's monitor cannot be recorded";

  ASSERT_NO_FATAL_FAILURE(click_into_room(fx, *chat));
  // In call: the phase whose status reads "Разговор".
  const auto in_call = [&] {
    const auto& state = fx.root().call_surface_state;
    return state && state->call_view && state->call_view->phase == calls::CallPhase::InCall;
  };
  const auto both_heard = [&] {
    const auto second = sink.last_second();
    return second.size() >= 48000 && tone::power_at(second, k_full) > 1e3 && tone::power_at(second, k_half) > 1e2;
  };
  const auto heard_text = [&] {
    const auto second = sink.last_second();
    return "in call " + std::to_string(in_call()) + ", " + std::to_string(second.size()) + " samples, " +
           std::to_string(tone::power_at(second, k_full)) + " at full, " + std::to_string(tone::power_at(second, k_half)) +
           " at half, server connected " + std::to_string(media_server->connected()) + ", voice packets " +
           std::to_string(media_server->voice_packets()) + ", status " +
           fx.root().call_surface_state->status_text.value_or("none") + ", joined " +
           std::to_string(fx.root().call_surface_state->joined_room.has_value()) + ", join requests " +
           std::to_string(fx.chats.community_requests(FakeChatService::CommunityRoute::RoomCallJoin)) + ", syncs " +
           std::to_string(fx.chats.community_requests(FakeChatService::CommunityRoute::RoomCallSync));
  };
  ASSERT_TRUE(desktop::testing::run_loop_until(*fx.platform, "the room's media in call with both slots heard", 30s,
                                               [&] { return in_call() && both_heard() && !fx.window->is_dirty(); }))
      << heard_text();

  // The two slots at 100 % and 50 %: 6 dB apart, within 1 dB, as the
  // median over the second's 100 ms windows (a stall on a loaded machine
  // conceals one window, not the second).
  std::this_thread::sleep_for(1s);
  const auto second = sink.last_second();
  std::vector<double> ratios;
  for (std::size_t start = 0; start + 4800 <= second.size(); start += 4800) {
    const std::vector<float> window(second.begin() + static_cast<std::ptrdiff_t>(start),
                                    second.begin() + static_cast<std::ptrdiff_t>(start + 4800));
    const double full = tone::power_at(window, k_full);
    if (full > 0) ratios.push_back(10 * std::log10(tone::power_at(window, k_half) / full));
  }
  ASSERT_FALSE(ratios.empty()) << "the sink's last second holds " << second.size() << " samples";
  std::ranges::sort(ratios);
  EXPECT_NEAR(ratios[ratios.size() / 2], 20 * std::log10(0.5), 1.0)
      << "lowest " << ratios.front() << ", highest " << ratios.back();

  // The speaking slots' tiles and the own tile (the 440 Hz microphone) ring.
  ASSERT_TRUE(fx.wait_for("the speaking rings", [&] {
    const auto& session = fx.root().community_view->voice_session;
    if (!session || !session->own_speaking) return false;
    std::size_t speaking = 0;
    for (const auto& peer : session->peers) speaking += peer.speaking ? 1 : 0;
    return speaking == 2 && !fx.window->is_dirty();
  })) << fx.dump();
  ASSERT_TRUE(fx.drawn("the ringing tiles"));
  EXPECT_TRUE(fx.drawn_inside("call-self-0", "Алексей Петров"));
  desktop::testing::save_x11_screenshot(fx.display, fx.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k5-room-media.png");

  // The server falls silent: back to connecting within 6 s, and the
  // worker's end in the log (the event carries no text).
  server->stop();
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(fx.wait_for("the call connecting again", [&] {
    const auto& state = fx.root().call_surface_state;
    return state && state->call_view && state->call_view->phase == calls::CallPhase::Connecting;
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 6s);
  ASSERT_TRUE(fx.wait_for("the worker's text", [&] { return logs.holds("Голосовая комната не отвечает"); }));

  // Back within the session's 60 s: the tones and "Разговор" again.
  server->start();
  ASSERT_TRUE(desktop::testing::run_loop_until(*fx.platform, "the room in call again", 45s,
                                               [&] { return in_call() && both_heard(); }))
      << fx.dump();
}

/// A window of another program to share: a `capture_pattern_window` child.
struct PatternWindow {
  static constexpr const char* k_title = "Узор для комнаты";
  pid_t pid = -1;
  PatternWindow() {
    std::vector<std::string> args{VESKA_CAPTURE_PATTERN_WINDOW, k_title, "320", "180", "--still", "--at", "40", "880"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
  }
  ~PatternWindow() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

TEST(RoomMediaOnX11, AParticipantsSharedScreenShowsOnTheStageAndTheOwnShareReachesTheServer) {
  LogTap logs;
  log::set_min_level(log::Level::Debug);
  std::unique_ptr<veska::media::testing::FakeRoomServer> server;
  x11_testing::OnlineChatOnX11 fx;
  auto bound = veska::media::testing::FakeRoomServer::create(veska::media::rtc::Address::v4(127, 0, 0, 1, fx.server->port()));
  ASSERT_TRUE(bound) << bound.error();
  server = std::move(*bound);
  server->set_tones({{0, 1, k_full, 0.2F}});
  // Борис (slot 1) shares his screen.
  server->share_screen(1);
  server->start();

  veska::media::testing::FakeRoomServer* media_server = server.get();
  serve_voice_room(fx, *server, {{.account_id = person_id(2), .name = "Борис"}}, true);
  std::optional<std::size_t> chat;
  ASSERT_NO_FATAL_FAILURE(open_signed_in(fx, chat));

  ASSERT_NO_FATAL_FAILURE(click_into_room(fx, *chat));

  // Борис's screen on the stage: the server's picture, each quadrant's
  // colour through the codec and the decode worker.
  std::string seen = "no picture";
  const bool shown = desktop::testing::run_loop_until(*fx.platform, "the shared screen on the stage", 45s, [&] {
    const auto& state = fx.root().call_surface_state;
    if (!state || !state->joined_room) return false;
    const calls::RemoteScreenView& screen = state->joined_room->screen;
    if (!screen.remote_image || !screen.remote_image->decoded()) return false;
    const quirn::DecodedImage& image = screen.remote_image->decoded()->image;
    seen = std::to_string(image.width) + "x" + std::to_string(image.height);
    if (image.width != veska::media::testing::FakeRoomServer::k_screen_width ||
        image.height != veska::media::testing::FakeRoomServer::k_screen_height || image.frames.empty()) {
      return false;
    }
    const std::vector<std::uint8_t>& bgra = image.frames.front().bgra;
    for (const auto& [x, y] : {std::pair(80U, 60U), std::pair(240U, 60U), std::pair(80U, 180U), std::pair(240U, 180U)}) {
      const std::uint32_t rgb = veska::media::testing::FakeRoomServer::screen_pattern(x, y);
      const std::uint8_t* p = bgra.data() + (std::size_t{y} * image.width + x) * 4;
      const int want[3] = {int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int(rgb >> 16)};
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(p[c]) - want[c]) > 24) return false;
      }
    }
    return fx.line_of("remote-call-screen").has_value() && !fx.window->is_dirty();
  });
  ASSERT_TRUE(shown) << seen << ", server connected " << media_server->connected() << "\n" << fx.dump();
  ASSERT_TRUE(fx.drawn("the stage with the shared screen"));
  desktop::testing::save_x11_screenshot(fx.display, fx.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k5-room-share.png");

  // The share ends: the stage lets the screen go.
  server->share_screen(0xFFFF);
  ASSERT_TRUE(desktop::testing::run_loop_until(*fx.platform, "the stage without the screen", 30s, [&] {
    return !fx.line_of("remote-call-screen").has_value() && !fx.window->is_dirty();
  })) << fx.dump();

  // Now the own share: a window's card in the share dialog starts it, and
  // its encoded frames reach the room's server.
  PatternWindow window;
  ASSERT_GT(window.pid, 0);
  fx.app->update_entity(*fx.view, [](ChatPreview& v, ViewContext&) {
    v.capture_service = screen_capture::system_capture_sources();
  });
  ASSERT_TRUE(desktop::testing::run_loop_until(*fx.platform, "the pattern window mapped", 20s, [&] {
    const auto listed = screen_capture::system_capture_sources()->list();
    return listed && std::ranges::any_of(*listed, [](const auto& s) { return s.name == PatternWindow::k_title; });
  }));
  fx.click("Демонстрация экрана");
  std::optional<std::size_t> card;
  ASSERT_TRUE(desktop::testing::run_loop_until(*fx.platform, "the pattern window's card", 20s, [&] {
    const auto& state = *fx.root().call_surface_state;
    const auto* sources = state.capture_sources
                              ? std::get_if<std::vector<client_core::calls::CaptureSource>>(&*state.capture_sources)
                              : nullptr;
    if (sources == nullptr) return false;
    for (std::size_t i = 0; i < sources->size(); ++i) {
      if ((*sources)[i].name == PatternWindow::k_title) card = i;
    }
    return card && fx.line_of("capture-source-" + std::to_string(*card)) && !fx.window->is_dirty();
  })) << fx.dump();
  fx.click("capture-source-" + std::to_string(*card));
  ASSERT_TRUE(desktop::testing::run_loop_until(*fx.platform, "the own share's frames at the server", 45s, [&] {
    const auto& state = fx.root().call_surface_state;
    return state && state->joined_room &&
           state->joined_room->screen.own_share.kind == client_core::calls::ShareStatus::Kind::Live &&
           media_server->screen_frames_received() >= 3 && !fx.line_of("screen-source-list").has_value();
  })) << "frames at the server " << media_server->screen_frames_received() << ", sharing messages "
      << media_server->sharing_messages().size() << ", own share "
      << static_cast<int>(fx.root().call_surface_state->joined_room->screen.own_share.kind) << " "
      << fx.root().call_surface_state->joined_room->screen.own_share.failure << ", status "
      << fx.root().call_surface_state->status_text.value_or("none") << "\n" << fx.dump();
  EXPECT_FALSE(media_server->sharing_messages().empty()) << "the room hears of the own share";

  // The share shows that it runs: the lit button with its stop tooltip and
  // the own preview's tile on the stage.
  ASSERT_TRUE(fx.wait_for("the own share on the bar and the stage", [&] {
    return fx.line_of("Остановить демонстрацию").has_value() && fx.line_of("local-room-screen").has_value() &&
           !fx.window->is_dirty();
  })) << fx.dump();
  ASSERT_TRUE(fx.drawn("the own share live"));
  desktop::testing::save_x11_screenshot(fx.display, fx.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "q2-share-live.png");

  // The network panel's voice card tells the room and the live share.
  fx.app->update_entity(*fx.view, [](ChatPreview& v, ViewContext& cx) { network_status::toggle_network_panel(v, cx); });
  ASSERT_TRUE(fx.wait_for("the voice card", [&] {
    return fx.drawn_inside("network-voice-card", "Активна · ") && !fx.window->is_dirty();
  })) << fx.dump();
  // Past the panel's 150 ms entrance.
  const auto risen = std::chrono::steady_clock::now() + 400ms;
  ASSERT_TRUE(fx.wait_for("the network panel risen", [&] {
    return std::chrono::steady_clock::now() >= risen && !fx.window->is_dirty();
  }));
  ASSERT_TRUE(fx.drawn("the network panel open"));
  desktop::testing::save_x11_screenshot(fx.display, fx.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "q2-network-voice-card.png");
  fx.app->update_entity(*fx.view, [](ChatPreview& v, ViewContext& cx) { network_status::toggle_network_panel(v, cx); });

  // The room's task gives up the lost room: its end text stays on the
  // room's idle view.
  fx.app->update_entity(*fx.view, [](ChatPreview& v, ViewContext&) {
    v.call_surface_state->joined_room->status->update(
        client_core::group_call::RoomStatus::Publish::WhenChanged,
        [](client_core::group_call::RoomStatusValue& value) { value.end_text = client_core::group_call::k_room_lost; });
  });
  ASSERT_TRUE(fx.wait_for("the end text on the room's idle view", [&] {
    return fx.drawn_inside("voice-room-idle", client_core::group_call::k_room_lost) && !fx.window->is_dirty();
  })) << fx.dump();
  ASSERT_TRUE(fx.drawn("the lost room"));
  desktop::testing::save_x11_screenshot(fx.display, fx.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "q2-room-lost.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
