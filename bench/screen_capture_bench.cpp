// The outgoing share's hot path against the libraries beneath it, in the
// same run, on an Xvfb server the program starts itself (1920 x 1080):
//  - a 1080p window captured through the engine and the share's frame
//    handler, one frame per damage, against a bare MIT-SHM GetImage loop on
//    the same composite pixmap with the same damage;
//  - a captured 1080p frame, changed everywhere, taken by the share's frame
//    handler into a pooled buffer as the software encoder's I420, against
//    libyuv's ARGBToI420 of the same BGRX bytes
// (the sender's turn against bare OpenH264 is screen_sender_bench.cpp).

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "captured_screen.hpp"
#include "veska/media/screen/scale.hpp"
#include "veska/screen_capture/capture_engine.hpp"
#include "veska/screen_capture/capture_exchange.hpp"
#include "veska/screen_capture/encoding_policy.hpp"

extern char** environ;

namespace {

namespace sc = veska::screen_capture;
namespace session = veska::media::session;
using namespace std::chrono_literals;

using veska::bench::captured_bgrx;
using veska::bench::k_height;
using veska::bench::k_width;

/// The program's own Xvfb, started once and ended at exit.
class OwnServer {
 public:
  OwnServer() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    const std::string fd = std::to_string(pipe_fds[1]);
    // -noreset: the server would reset whenever its last client left, between two runs.
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-noreset", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&m_pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) return;
    ::close(pipe_fds[1]);
    char number[16] = {};
    const ssize_t got = ::read(pipe_fds[0], number, sizeof number - 1);
    ::close(pipe_fds[0]);
    if (got <= 0) return;
    ::setenv("DISPLAY", (":" + std::string(number, std::strcspn(number, "\n"))).c_str(), 1);
    m_ready = true;
  }
  ~OwnServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  [[nodiscard]] bool ready() const { return m_ready; }

 private:
  pid_t m_pid = 0;
  bool m_ready = false;
};

OwnServer& server() {
  static OwnServer s;
  return s;
}

/// A 1920 x 1080 window of this program and the 64 x 64 change drawn into it
/// before each frame.
class BenchWindow {
 public:
  BenchWindow() : m_c(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    m_root = screen->root;
    m_window = xcb_generate_id(m_c);
    const std::uint32_t values[] = {0x203040};
    xcb_create_window(m_c, screen->root_depth, m_window, screen->root, 0, 0, k_width, k_height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const char* title = "Замер";
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(std::strlen(title)), title);
    xcb_map_window(m_c, m_window);
    m_gc = xcb_generate_id(m_c);
    xcb_create_gc(m_c, m_gc, m_window, 0, nullptr);
    m_patch.resize(64 * 64);
    sync();
  }
  ~BenchWindow() { xcb_disconnect(m_c); }

  void change() {
    ++m_step;
    for (std::uint32_t& p : m_patch) p = 0x010101U * (m_step & 0xFF);
    xcb_put_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, 64, 64, static_cast<std::int16_t>((m_step * 64) % 1856),
                  500, 0, 24, 64 * 64 * 4, reinterpret_cast<const std::uint8_t*>(m_patch.data()));
    xcb_flush(m_c);
  }
  void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }
  [[nodiscard]] xcb_connection_t* connection() const { return m_c; }
  [[nodiscard]] xcb_window_t window() const { return m_window; }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }

 private:
  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
  xcb_window_t m_window = 0;
  xcb_gcontext_t m_gc = 0;
  std::vector<std::uint32_t> m_patch;
  std::uint32_t m_step = 0;
};

/// The share's handler on a clock that moves a frame interval per frame, so
/// that its pacing runs but never drops a frame of the loop.
class UnpacedShareSink final : public sc::FrameSink {
 public:
  explicit UnpacedShareSink(std::shared_ptr<sc::CaptureExchange> exchange) : m_handler(std::move(exchange)) {}
  void frame_arrived(const sc::ArrivedFrame& frame, sc::StopRequest& stop) override {
    m_now += 20ms;
    m_handler.on_frame(frame, stop, m_now);
  }

 private:
  sc::ShareFrameHandler m_handler;
  sc::Clock::time_point m_now = sc::Clock::now();
};

void BM_CaptureWindow1080p(benchmark::State& state) {
  if (!server().ready()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  BenchWindow window;
  auto link = session::VoiceSessionLink::create();
  const std::uint64_t token = *link->share.begin_share();
  auto exchange = std::make_shared<sc::CaptureExchange>(*link, token, 16'666);
  sc::CaptureOptions options;
  options.target = sc::CaptureSource{"Замер", static_cast<std::uint32_t>(::getpid()), window.window(),
                                     sc::CaptureSource::Kind::Window};
  options.cursor = sc::CursorMode::Hidden;
  options.make_sink = [exchange] { return std::make_unique<UnpacedShareSink>(exchange); };
  auto capture = sc::spawn_capture_thread(std::move(options));
  if (!capture) {
    state.SkipWithError(capture.error().c_str());
    return;
  }
  const auto take = [&] {
    for (int waits = 0; waits < 200; ++waits) {
      if (auto frame = exchange->ready_frame.try_pop()) {
        benchmark::DoNotOptimize(frame->rgba.data());
        exchange->recycle(std::move(frame->rgba));
        return true;
      }
      exchange->frame_signal.wait(10ms);
    }
    return false;
  };
  (void)take();  // the first frame, once the content settled
  for (auto _ : state) {
    window.change();
    if (!take()) {
      state.SkipWithError("no frame for a damage");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  (void)capture->stop();
}
BENCHMARK(BM_CaptureWindow1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureWindow1080p_xshm_bare(benchmark::State& state) {
  if (!server().ready()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  BenchWindow window;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_composite_redirect_window(c, window.window(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_composite_name_window_pixmap(c, window.window(), pixmap);
  const std::size_t size = std::size_t{k_width} * k_height * 4;
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  auto* memory = static_cast<std::uint8_t*>(::shmat(id, nullptr, 0));
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  std::free(xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<std::uint32_t>(id), 0)));
  ::shmctl(id, IPC_RMID, nullptr);
  for (auto _ : state) {
    window.change();
    std::free(xcb_shm_get_image_reply(
        c, xcb_shm_get_image(c, pixmap, 0, 0, k_width, k_height, ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0), nullptr));
    benchmark::DoNotOptimize(memory[0]);
  }
  state.SetItemsProcessed(state.iterations());
  xcb_shm_detach(c, segment);
  ::shmdt(memory);
  xcb_free_pixmap(c, pixmap);
  xcb_disconnect(c);
}
BENCHMARK(BM_CaptureWindow1080p_xshm_bare)
    ->Name("BM_CaptureWindow1080p/xshm_bare")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The capture thread's part of a frame that changed everywhere, with the
// software encoder at 1080p: the handler converts it into a pooled buffer
// and the sender takes it and gives the buffer back.
void BM_CapturedFrameToI420(benchmark::State& state) {
  const auto bgrx = captured_bgrx(0);
  auto link = session::VoiceSessionLink::create();
  const std::uint64_t token = *link->share.begin_share();
  auto exchange = std::make_shared<sc::CaptureExchange>(*link, token, 33'333);
  exchange->direct_height.store(k_height);
  sc::ShareFrameHandler handler(exchange);
  const sc::ArrivedFrame frame{std::nullopt, k_width, k_height, k_width * 4, bgrx, sc::k_rgba_pixel_format, true, {}};
  auto now = sc::Clock::now();
  for (auto _ : state) {
    sc::StopRequest stop;
    // A second apart, so the pacing never holds one back.
    now += std::chrono::seconds(1);
    handler.on_frame(frame, stop, now);
    auto taken = exchange->ready_frame.try_pop();
    if (!taken || !taken->i420) {
      state.SkipWithError("the frame did not come through as I420");
      break;
    }
    benchmark::DoNotOptimize(taken->rgba.data());
    exchange->recycle(std::move(taken->rgba));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapturedFrameToI420)->Unit(benchmark::kMillisecond);

void BM_CapturedFrameToI420_libyuv(benchmark::State& state) {
  const auto bgrx = captured_bgrx(0);
  const std::size_t luma = std::size_t{k_width} * k_height;
  std::vector<std::uint8_t> i420(luma * 3 / 2);
  for (auto _ : state) {
    libyuv::ARGBToI420(bgrx.data(), static_cast<int>(k_width * 4), i420.data(), static_cast<int>(k_width),
                       i420.data() + luma, static_cast<int>(k_width / 2), i420.data() + luma * 5 / 4,
                       static_cast<int>(k_width / 2), static_cast<int>(k_width), static_cast<int>(k_height));
    benchmark::DoNotOptimize(i420.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapturedFrameToI420_libyuv)->Name("BM_CapturedFrameToI420/libyuv")->Unit(benchmark::kMillisecond);

}  // namespace
