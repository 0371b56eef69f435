// The call surface filling the local example's 1280×800 headless window
// (the main window draws a call in call full-screen, over its title bar),
// with the Linux text system and the built-in fonts, animations off:
//   BM_CallSurfaceFrame/0: one whole frame (render, layout, prepaint, paint)
//     of a voice room in call with twelve tiles (eleven others and the
//     user), the HUD on, every other tile with a network pill and some
//     participants muted or speaking;
//   BM_CallSurfaceFrame/1: the same frame of a 1:1 call in call.
//   Target: at most 2 ms of CPU a frame, and at most 1.2 times the
//   BM_VoiceChatFrame of the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace {

using namespace veska::desktop::chat_preview;

constexpr std::size_t k_room_others = 11;

void BM_CallSurfaceFrame(benchmark::State& state) {
  const bool room = state.range(0) == 0;
  auto platform = std::make_shared<veska::quirn::TestPlatform>();
  auto app = veska::quirn::App::create(platform);
  auto system = veska::linux_backend::deterministic_text_system();
  if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
  platform->set_text_system(*system);
  NewViewArgs args;
  args.custom_titlebar = true;
  args.preview_account = PreviewAccount{"example", "", "Вы", true};
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
  veska::quirn::Entity<ChatPreview> view;
  veska::quirn::TestWindow window =
      veska::quirn::TestWindow::open(app, {"", 1280, 800}, [&](veska::quirn::Window&, veska::quirn::App& a) {
        view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
        return view;
      });
  app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
    v.animations_enabled = false;
    std::size_t chat = 1;
    if (room) {
      for (const RoomEntry& entry : v.communities[0].rooms) {
        if (entry.voice) {
          chat = entry.chat_index;
          break;
        }
      }
      auto& session = v.community_view->voice_session.emplace();
      session.connected = true;
      session.chat = chat;
      for (std::size_t n = 0; n < k_room_others; ++n) {
        communities::VoicePeer peer;
        peer.slot = static_cast<std::uint32_t>(n + 1);
        peer.muted = n % 3 == 1;
        peer.speaking = n % 4 == 0;
        peer.quality = n % 2 == 0 ? 0x0203U : 0U;
        session.peers.push_back(peer);
      }
    }
    reading::select_chat(v, chat, cx);
    auto& call = v.call_surface_state->call_view.emplace();
    call.chat_index = chat;
    call.kind = room ? calls::k_call_kind_room : calls::k_call_kind_direct;
    call.phase = calls::CallPhase::InCall;
    cx.notify();
  });
  window.run_until_idle();
  for (int i = 0; i < 3; ++i) window.draw();
  const std::string dump = window.dump();
  const bool tiles_shown = dump.find(room ? "#call-peer-11 " : "#call-peer-0 ") != std::string::npos;
  if (!tiles_shown || (room && dump.find("#peer-net-pill-1 ") == std::string::npos)) {
    std::fprintf(stderr, "the call surface is not as set up:\n%s\n", dump.c_str());
    std::abort();
  }
  // The program's window records no dump; the check above needed one.
  window.window().element_context().set_recording(false);
  for (auto _ : state) {
    app->update_entity(view, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
    window.draw();
  }
}
BENCHMARK(BM_CallSurfaceFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
