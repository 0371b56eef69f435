// The share dialog of a connected voice room in the real window under Xvfb,
// against the kit: two other programs' windows are open on the server, the
// share button is clicked, and the dialog lists them through the X11
// capture layer with their pictures. Kept as screenshots/k8-share-sources.png
// beside the build.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "veska/client_core/testing/fake_voice_room.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "x11_online_chat.hpp"
#include "x11_room_join.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace veska::desktop::chat_preview {
namespace {

using veska::testing::FakeChatService;

const std::string k_share_room = "d0000000-0000-4000-8000-0000000000b1";
const std::string k_share_call = "e0000000-0000-4000-8000-0000000000b1";

/// Windows of another program: `capture_pattern_window` children, each
/// drawing its pattern (the list leaves out the program's own windows).
struct OtherProgram {
  std::vector<pid_t> children;
  void open(const char* title, int x, int y) {
    std::vector<std::string> args{VESKA_CAPTURE_PATTERN_WINDOW, title, "480", "270", "--at", std::to_string(x),
                                  std::to_string(y)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0) children.push_back(child);
  }
  ~OtherProgram() {
    for (const pid_t child : children) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
};

TEST(ShareSourcesOnX11, TheShareButtonListsTheServersWindowsWithTheirPictures) {
  x11_testing::OnlineChatOnX11 fx;
  fx.serve_club();
  fx.chats.put_room({.id = k_share_room, .community = x11_testing::k_club, .name = "Голосовая", .voice = true});
  fx.chats.set_members(x11_testing::k_club,
                       {{.account_id = std::string(testing::k_account), .display_name = "Алексей Петров"}});
  fx.chats.set_room_call(k_share_room, k_share_call, {});
  ASSERT_NO_FATAL_FAILURE(fx.open());
  fx.app->update_entity(*fx.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });

  auto engine = std::make_shared<client_core::test::FakeRoomEngine>();
  {
    // The room's screen track is up, so its controls offer sharing.
    std::lock_guard lock(engine->log->mutex);
    engine->log->status.screen_track = true;
  }
  std::optional<std::size_t> chat;
  ASSERT_TRUE(fx.wait_for("the signed-in call surface and the voice room", [&] {
    if (!fx.root().call_surface_state || fx.root().communities.empty()) return false;
    for (const RoomEntry& room : fx.root().communities[0].rooms) {
      if (room.name == "Голосовая" && room.voice) chat = room.chat_index;
    }
    return chat.has_value() && fx.line_of("community-0").has_value() && !fx.window->is_dirty();
  })) << fx.dump();
  fx.app->update_entity(*fx.view, [&](ChatPreview& v, ViewContext&) {
    v.call_surface_state->room_engine = engine;
    v.capture_service = screen_capture::system_capture_sources();
  });
  OtherProgram other;
  // Right of the program's 1280 × 800 window, so that they take none of its clicks.
  other.open("Редактор — заметки.txt", 1340, 100);
  other.open("Браузер", 1340, 500);
  ASSERT_EQ(other.children.size(), 2U);

  ASSERT_NO_FATAL_FAILURE(x11_testing::join_connected_room(fx, *chat, *engine));
  ASSERT_TRUE(fx.wait_for("the connected room", [&] {
    const auto& session = fx.root().community_view->voice_session;
    return session && session->connected && !fx.window->is_dirty() && fx.line_of("Демонстрация экрана").has_value();
  })) << fx.dump();

  fx.click("Демонстрация экрана");
  ASSERT_TRUE(fx.wait_for("both windows' cards with their pictures", [&] {
    const auto& state = *fx.root().call_surface_state;
    const auto* sources = state.capture_sources
                              ? std::get_if<std::vector<client_core::calls::CaptureSource>>(&*state.capture_sources)
                              : nullptr;
    if (sources == nullptr || fx.window->is_dirty()) return false;
    std::size_t pictured = 0;
    for (std::size_t i = 0; i < sources->size(); ++i) {
      const bool ours = (*sources)[i].name == "Браузер" || (*sources)[i].name == "Редактор — заметки.txt";
      const auto found = state.thumbnails.find(i);
      if (ours && found != state.thumbnails.end() &&
          std::holds_alternative<std::shared_ptr<const quirn::ImageSource>>(found->second)) {
        ++pictured;
      }
    }
    return pictured == 2;
  })) << fx.dump();
  ASSERT_TRUE(fx.drawn("the cards"));
  EXPECT_TRUE(fx.drawn_inside("screen-source-list", "\"Браузер\""));
  EXPECT_TRUE(fx.drawn_inside("screen-source-list", "\"Редактор — заметки.txt\""));
  desktop::testing::save_x11_screenshot(fx.display, fx.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k8-share-sources.png");
  // The screens' tab lists the server's one screen.
  fx.click("share-tab-1");
  ASSERT_TRUE(fx.wait_for("the screen's card", [&] {
    return !fx.window->is_dirty() && fx.drawn_inside("screen-source-list", "\"Экран 1 · 1920 × 1080\"");
  })) << fx.dump();
}

}  // namespace
}  // namespace veska::desktop::chat_preview
