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
// BM_OverlayFrame: the floating voice overlay of that room with seven
//   others (eight rows, 240×342) while the main window is minimised: one
//   whole frame of its window, the model read afresh. Target: at most 1 ms
//   of CPU, reported beside BM_RailEntries of the same run.
// A shared screen's pictures:
//   BM_FrameToImage: a received 1920×1080 RGBA frame turned into a display
//     image in place (size checks, RGBA→BGRA, the image made); its peer
//     BM_FrameToImagePeer_LibyuvABGRToARGB swaps the same buffer in place
//     with libyuv. Target: at most 1.5 times the peer.
//   BM_RoomScreenPump: a joined room's pump on its own runtime, from the
//     engine signalling a 1920×1080 frame to the converted picture published
//     to the interface (real time). Target: at most 5 ms.
//   BM_SourceThumbnails: the share dialog's pictures of 16 sources, each a
//     captured 1920×1080 frame turned into its 320×180 thumbnail by the
//     preview's sink (nearest neighbour) and made into a display image; its
//     peer BM_SourceThumbnailsPeer_LibyuvARGBScale scales the same 16 frames
//     with libyuv's box filter. Target: at most 1.5 times the peer.
//     BM_SourceThumbnailsPeer_LibyuvARGBScaleNearest is libyuv's
//     unfiltered scaling of the same frames, the like-for-like figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<libyuv/convert_argb.h>)
#define VESKA_BENCH_LIBYUV 1
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#else
#define VESKA_BENCH_LIBYUV 0
#endif

#include "veska/client_core/testing/fake_voice_room.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/calls/voice_overlay.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/screen_capture/capture_exchange.hpp"
#include "veska/screen_capture/capture_sources.hpp"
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

void BM_OverlayFrame(benchmark::State& state) {
  auto platform = std::make_shared<veska::quirn::TestPlatform>();
  auto app = veska::quirn::App::create(platform);
  auto system = veska::linux_backend::deterministic_text_system();
  if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
  platform->set_text_system(*system);
  veska::quirn::PlatformDisplay display;
  display.bounds = {{0, 0}, {1920, 1080}};
  display.visible_bounds = display.bounds;
  platform->set_displays({display});
  NewViewArgs args;
  args.preview_account = PreviewAccount{"example", "", "Вы", true};
  veska::quirn::Entity<ChatPreview> view;
  veska::quirn::TestWindow window =
      veska::quirn::TestWindow::open(app, {"", 1280, 800}, [&](veska::quirn::Window&, veska::quirn::App& a) {
        view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
        return view;
      });
  app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
    v.animations_enabled = false;
    reading::track_window_attention(v, window.window(), cx);
    std::size_t chat = 1;
    for (const RoomEntry& entry : v.communities[0].rooms) {
      if (entry.voice) {
        chat = entry.chat_index;
        break;
      }
    }
    auto& session = v.community_view->voice_session.emplace();
    session.connected = true;
    session.chat = chat;
    for (std::size_t n = 0; n < 7; ++n) {
      communities::VoicePeer peer;
      peer.slot = static_cast<std::uint32_t>(n + 1);
      peer.muted = n % 3 == 1;
      peer.speaking = n % 4 == 0;
      session.peers.push_back(peer);
    }
    auto& call = v.call_surface_state->call_view.emplace();
    call.chat_index = chat;
    call.kind = calls::k_call_kind_room;
    call.phase = calls::CallPhase::InCall;
  });
  window.platform_window().simulate_minimized(true);
  window.run_until_idle();
  const auto opened = app->read(view).call_surface_state->voice_overlay_window;
  if (!opened) std::abort();
  veska::quirn::TestWindow overlay(app, veska::quirn::AnyWindowHandle(*opened));
  overlay.draw();
  const std::string dump = overlay.dump();
  if (dump.find("#overlay-participant-7 ") == std::string::npos || overlay.window().bounds().size.height != 342) {
    std::fprintf(stderr, "the overlay is not as set up:\n%s\n", dump.c_str());
    std::abort();
  }
  overlay.window().element_context().set_recording(false);
  for (auto _ : state) {
    app->update_entity(view, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
    overlay.draw();
  }
}
BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t k_frame_width = 1920;
constexpr std::uint32_t k_frame_height = 1080;
constexpr std::size_t k_frame_bytes = std::size_t{k_frame_width} * k_frame_height * 4;

/// A frame with every byte different from its neighbours, so that a swap
/// that skipped pixels would show.
std::vector<std::uint8_t> sample_frame() {
  std::vector<std::uint8_t> frame(k_frame_bytes);
  for (std::size_t n = 0; n < frame.size(); ++n) frame[n] = static_cast<std::uint8_t>(n * 7 + n / 4096);
  return frame;
}

/// Runs `convert` on a fresh copy of the sample each iteration; the copy
/// and the release of what `convert` made are not timed.
template <class Convert>
void time_in_place(benchmark::State& state, Convert convert) {
  const std::vector<std::uint8_t> source = sample_frame();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint8_t> buffer = source;
    state.ResumeTiming();
    auto made = convert(std::move(buffer));
    benchmark::DoNotOptimize(made);
    state.PauseTiming();
    if (!made) std::abort();
    made.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(k_frame_bytes));
}

void BM_FrameToImage(benchmark::State& state) {
  time_in_place(state, [](std::vector<std::uint8_t> rgba) {
    return calls::frame_to_image(std::move(rgba), k_frame_width, k_frame_height);
  });
}
BENCHMARK(BM_FrameToImage)->Unit(benchmark::kMicrosecond);

#if VESKA_BENCH_LIBYUV
void BM_FrameToImagePeer_LibyuvABGRToARGB(benchmark::State& state) {
  // libyuv names formats by the little-endian word: its ABGR is RGBA in
  // memory and its ARGB is BGRA.
  time_in_place(state, [](std::vector<std::uint8_t> rgba) {
    constexpr int stride = static_cast<int>(k_frame_width * 4);
    const int failed = libyuv::ABGRToARGB(rgba.data(), stride, rgba.data(), stride, static_cast<int>(k_frame_width),
                                          static_cast<int>(k_frame_height));
    return failed == 0 ? std::optional(std::move(rgba)) : std::nullopt;
  });
}
BENCHMARK(BM_FrameToImagePeer_LibyuvABGRToARGB)->Unit(benchmark::kMicrosecond);
#endif

constexpr std::size_t k_thumbnail_sources = 16;

void BM_SourceThumbnails(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = sample_frame();
  veska::screen_capture::ArrivedFrame arrived;
  arrived.width = k_frame_width;
  arrived.height = k_frame_height;
  arrived.row_pitch = k_frame_width * 4;
  arrived.bgrx = frame;
  for (auto _ : state) {
    for (std::size_t n = 0; n < k_thumbnail_sources; ++n) {
      auto preview = veska::screen_capture::preview_thumbnail(arrived);
      if (!preview) {
        state.SkipWithError("the preview was refused");
        return;
      }
      auto image = calls::frame_to_image(std::move(preview->rgba), preview->width, preview->height);
      benchmark::DoNotOptimize(image);
    }
  }
}
BENCHMARK(BM_SourceThumbnails)->Unit(benchmark::kMicrosecond);

#if VESKA_BENCH_LIBYUV
void time_libyuv_thumbnails(benchmark::State& state, libyuv::FilterMode filter) {
  const std::vector<std::uint8_t> frame = sample_frame();
  constexpr int width = static_cast<int>(veska::screen_capture::k_preview_width);
  constexpr int height = static_cast<int>(veska::screen_capture::k_preview_height);
  for (auto _ : state) {
    for (std::size_t n = 0; n < k_thumbnail_sources; ++n) {
      std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
      const int failed = libyuv::ARGBScale(frame.data(), static_cast<int>(k_frame_width * 4), static_cast<int>(k_frame_width),
                                           static_cast<int>(k_frame_height), out.data(), width * 4, width, height, filter);
      if (failed != 0) {
        state.SkipWithError("libyuv refused the frame");
        return;
      }
      benchmark::DoNotOptimize(out);
    }
  }
}

void BM_SourceThumbnailsPeer_LibyuvARGBScale(benchmark::State& state) { time_libyuv_thumbnails(state, libyuv::kFilterBox); }
BENCHMARK(BM_SourceThumbnailsPeer_LibyuvARGBScale)->Unit(benchmark::kMicrosecond);

void BM_SourceThumbnailsPeer_LibyuvARGBScaleNearest(benchmark::State& state) {
  time_libyuv_thumbnails(state, libyuv::kFilterNone);
}
BENCHMARK(BM_SourceThumbnailsPeer_LibyuvARGBScaleNearest)->Unit(benchmark::kMicrosecond);
#endif

void BM_RoomScreenPump(benchmark::State& state) {
  using veska::client_core::test::FakeRoom;
  using veska::client_core::test::FakeRoomEngine;
  veska::runtime::Runtime rt{veska::runtime::RuntimeOptions{.name = "bench-room-screen", .workers = 2, .blocking_threads = 2, .clock = {}}};
  auto engine = std::make_shared<FakeRoomEngine>();
  auto room = std::make_shared<veska::client_core::group_call::RoomShared>(engine);
  auto wants = std::make_shared<calls::ScreenWants>();
  wants->remote_screen = true;
  {
    std::lock_guard lock(engine->log->mutex);
    engine->log->poll.remote_present = true;
  }
  *room->media() = std::make_unique<FakeRoom>(engine->log);
  auto channel = calls::RoomScreenChannel::channel(calls::RoomScreenState{});
  calls::RoomScreenChannel::Receiver screens = std::move(channel.second);
  auto pump = rt.spawn(calls::run_room_screen_pump(room, std::move(channel.first), wants, rt.clock()));
  const std::vector<std::uint8_t> source = sample_frame();
  // Waits for the next published picture; gives the core to the pump meanwhile.
  auto next_picture = [&screens] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (screens.has_changed() && screens.get_and_mark_seen().remote) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  };
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lock(engine->log->mutex);
      engine->log->poll.remote = veska::client_core::calls::ScreenFrame{source, k_frame_width, k_frame_height};
    }
    state.ResumeTiming();
    engine->log->screen->notify_one();
    if (!next_picture()) {
      state.SkipWithError("no picture within 5 s");
      break;
    }
  }
  room->close();
  (void)veska::runtime::wait_blocking(pump);
}
BENCHMARK(BM_RoomScreenPump)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
