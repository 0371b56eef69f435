// The OpenGL renderer on a surfaceless EGL display (Mesa's llvmpipe): a
// 1280 × 800 chat frame of 2,000 quads, 6,000 glyph sprites, 50 shadows and
// 20 paths. BM_RenderChatFrame waits for the GPU (ms per frame: run it with
// LP_NUM_THREADS=1 for one rasterising thread, and without for the default);
// BM_SubmitChatFrame is the CPU side only: building the scene, the uploads
// and the draw calls, without waiting for the GPU. BM_CaretBlinkFrame is one
// blink of a 1 × 20 px caret over that frame: the scene's damage found, only
// the damage redrawn, and (on an X display, e.g. Xvfb) presented to a window.
// BM_WholeFramePresent (an X display needed) is one whole chat frame shown in
// that window as the renderer shows it, to the X server's answer; beside it
// BM_WholeFrameSwap_peer, the same pixels copied from a target texture onto
// an EGL window surface and swapped (what a whole present was before the
// software rasteriser's windows lost their surfaces).

#include <benchmark/benchmark.h>

#include <cmath>
#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <string>

#include "chat_frame_scene.hpp"
#include "veska/linux_backend/gl_renderer.hpp"
#include "veska/quirn/path.hpp"

// After the framework's headers: Xlib's macros (None, Success) would clash.
#include <X11/Xlib.h>
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

namespace {

using namespace veska::quirn;
using veska::linux_backend::GlDevice;
using veska::linux_backend::GlRenderer;

constexpr float k_width = veska::bench::k_chat_width;
constexpr float k_height = veska::bench::k_chat_height;

struct ChatFrame {
  std::unique_ptr<GlRenderer> renderer;
  std::vector<SpriteTile> glyphs;
  std::vector<ScenePath> paths;
};

using namespace veska::bench;

void build_scene(Scene& scene, const ChatFrame& f, unsigned kinds = k_all);

// The CPU time in ms that llvmpipe's rasterising threads have run so far
// (from /proc: the figure that a busy machine does not inflate, unlike the
// wall time a frame takes).
double rasteriser_cpu_ms() {
  double total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::string dir = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(dir + "/comm"), comm);
    if (comm.rfind("llvmpipe", 0) != 0) continue;
    double ns = 0;
    std::ifstream(dir + "/schedstat") >> ns;
    total += ns / 1e6;
  }
  closedir(tasks);
  return total;
}

// Reports the rasterising threads' CPU time per frame as "raster_ms".
struct RasterTime {
  explicit RasterTime(benchmark::State& s) : state(s), start(rasteriser_cpu_ms()) {}
  ~RasterTime() {
    if (state.iterations() > 0) {
      state.counters["raster_ms"] = (rasteriser_cpu_ms() - start) / static_cast<double>(state.iterations());
    }
  }
  benchmark::State& state;
  double start;
};

ChatFrame make_chat_frame(const std::shared_ptr<GlDevice>& device) {
    ChatFrame f;
    auto renderer = GlRenderer::create(device, static_cast<int>(k_width), static_cast<int>(k_height));
    if (!renderer) return f;
    f.renderer = std::move(*renderer);
    // A hundred distinct glyph masks of 9 × 14 pixels, as a text font gives.
    for (std::uint32_t g = 0; g < 100; ++g) {
      GlyphKey key;
      key.glyph_id = g;
      key.font_size = 14;
      auto tile = f.renderer->atlas()->get_or_insert_with(
          {key}, [g]() -> std::expected<std::optional<AtlasImage>, AtlasError> { return chat_glyph_image(g); });
      if (tile && *tile) f.glyphs.push_back(**tile);
    }
    f.paths = chat_paths();
    // The driver compiles its pixel-stage variants on first use: one frame
    // outside the measurements does that.
    Scene scene;
    build_scene(scene, f);
    if (f.renderer->draw(scene)) f.renderer->finish();
    return f;
}

ChatFrame& chat_frame() {
  static ChatFrame frame = [] {
    auto device = GlDevice::create_surfaceless();
    return device ? make_chat_frame(*device) : ChatFrame{};
  }();
  return frame;
}

void build_scene(Scene& scene, const ChatFrame& f, unsigned kinds) {
  veska::bench::build_chat_scene(scene, f.glyphs, f.paths, kinds);
}

void BM_RenderChatFrame(benchmark::State& state) {
  ChatFrame& f = chat_frame();
  if (!f.renderer) {
    state.SkipWithError("no surfaceless EGL device");
    return;
  }
  Scene scene;
  build_scene(scene, f);
  {
    RasterTime raster(state);
    for (auto _ : state) {
      if (!f.renderer->draw(scene)) state.SkipWithError("draw failed");
      f.renderer->finish();
    }
  }
  state.counters["quads"] = static_cast<double>(scene.quads().size());
  state.counters["glyphs"] = static_cast<double>(scene.monochrome_sprites().size());
}
BENCHMARK(BM_RenderChatFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SubmitChatFrame(benchmark::State& state) {
  ChatFrame& f = chat_frame();
  if (!f.renderer) {
    state.SkipWithError("no surfaceless EGL device");
    return;
  }
  Scene scene;
  for (auto _ : state) {
    build_scene(scene, f);
    if (!f.renderer->draw(scene)) state.SkipWithError("draw failed");
    // The GPU finishes each frame outside the measured time, so a submission
    // neither waits for earlier frames nor competes with their memory (with
    // frames queued, the driver's growing scene memory costs page faults).
    state.PauseTiming();
    f.renderer->finish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SubmitChatFrame)->Unit(benchmark::kMicrosecond);

// Where a frame's time goes: the frame with one kind of primitive only
// (1 quads, 2 shadows, 4 glyphs, 8 paths), drawn and waited for.
void BM_RenderChatFrameShare(benchmark::State& state) {
  ChatFrame& f = chat_frame();
  if (!f.renderer) {
    state.SkipWithError("no surfaceless EGL device");
    return;
  }
  Scene scene;
  build_scene(scene, f, static_cast<unsigned>(state.range(0)));
  RasterTime raster(state);
  for (auto _ : state) {
    if (!f.renderer->draw(scene)) state.SkipWithError("draw failed");
    f.renderer->finish();
  }
}
BENCHMARK(BM_RenderChatFrameShare)->Arg(k_quads)->Arg(k_shadows)->Arg(k_glyphs)->Arg(k_paths)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The submission of one kind of primitive only, as above.
void BM_SubmitChatFrameShare(benchmark::State& state) {
  ChatFrame& f = chat_frame();
  if (!f.renderer) {
    state.SkipWithError("no surfaceless EGL device");
    return;
  }
  Scene scene;
  build_scene(scene, f, static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    if (!f.renderer->draw(scene)) state.SkipWithError("draw failed");
    state.PauseTiming();
    f.renderer->finish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SubmitChatFrameShare)->Arg(k_quads)->Arg(k_shadows)->Arg(k_glyphs)->Arg(k_paths)->Arg(0)
    ->Unit(benchmark::kMicrosecond);

// The scene-building share of BM_SubmitChatFrame, on its own.
void BM_BuildChatScene(benchmark::State& state) {
  ChatFrame& f = chat_frame();
  if (!f.renderer) {
    state.SkipWithError("no surfaceless EGL device");
    return;
  }
  Scene scene;
  for (auto _ : state) {
    build_scene(scene, f);
    benchmark::DoNotOptimize(scene.quads().data());
  }
}
BENCHMARK(BM_BuildChatScene)->Unit(benchmark::kMicrosecond);

// The chat frame drawn for a 1280 × 800 window on the X display, when there
// is one (the window is presented to), else on the surfaceless device.
struct WindowedChatFrame {
  Display* display = nullptr;
  unsigned long window = 0;
  ChatFrame frame;
};

WindowedChatFrame& windowed_chat_frame() {
  static WindowedChatFrame w = [] {
    WindowedChatFrame out;
    if (std::getenv("DISPLAY") != nullptr) out.display = XOpenDisplay(nullptr);
    if (out.display == nullptr) {
      auto device = GlDevice::create_surfaceless();
      if (device) out.frame = make_chat_frame(*device);
      return out;
    }
    const int screen = DefaultScreen(out.display);
    Visual* visual = DefaultVisual(out.display, screen);
    out.window = XCreateSimpleWindow(out.display, RootWindow(out.display, screen), 0, 0, static_cast<unsigned>(k_width),
                                     static_cast<unsigned>(k_height), 0, 0, 0);
    XMapWindow(out.display, out.window);
    XSync(out.display, False);
    auto device = GlDevice::create_for_x11(out.display, XVisualIDFromVisual(visual));
    if (device) out.frame = make_chat_frame(*device);
    return out;
  }();
  return w;
}

// One blink of the composer's caret over the chat frame: the frame's
// damage found against the last one, the damage redrawn, and presented.
void BM_CaretBlinkFrame(benchmark::State& state) {
  WindowedChatFrame& w = windowed_chat_frame();
  ChatFrame& f = w.frame;
  if (!f.renderer) {
    state.SkipWithError("no EGL device");
    return;
  }
  Scene shown, hidden;
  build_scene(shown, f, k_all | k_caret);
  build_scene(hidden, f);
  state.SetLabel(w.display ? "presented" : "not presented: no X display");
  std::uint64_t redrawn_pixels = 0;
  {
    RasterTime raster(state);
    bool on = false;
    // The first frame is drawn whole; from then on each draw stands on the last.
    if (!f.renderer->draw(hidden)) state.SkipWithError("draw failed");
    for (auto _ : state) {
      on = !on;
      Scene& next = on ? shown : hidden;
      Scene& last = on ? hidden : shown;
      next.note_damage_since(last);
      if (!f.renderer->draw(next)) state.SkipWithError("draw failed");
      for (const PixelRect& r : f.renderer->last_redrawn()) {
        redrawn_pixels += static_cast<std::uint64_t>(r.width) * static_cast<std::uint64_t>(r.height);
      }
      if (w.display && !f.renderer->present_to_x11_window(w.window)) state.SkipWithError("present failed");
      f.renderer->finish();
    }
  }
  if (state.iterations() > 0) {
    state.counters["redrawn_px"] = static_cast<double>(redrawn_pixels) / static_cast<double>(state.iterations());
  }
}
BENCHMARK(BM_CaretBlinkFrame)->Unit(benchmark::kMillisecond);

// One whole chat frame shown in the window: drawn whole (not timed), then
// presented and waited for until the X server has answered.
void BM_WholeFramePresent(benchmark::State& state) {
  WindowedChatFrame& w = windowed_chat_frame();
  ChatFrame& f = w.frame;
  if (!f.renderer || !w.display) {
    state.SkipWithError("needs an X display");
    return;
  }
  Scene scene;
  build_scene(scene, f);
  state.SetLabel(f.renderer->has_window_surface() ? "swapped" : "put");
  for (auto _ : state) {
    state.PauseTiming();
    // No damage base: the frame is drawn, and so presented, whole.
    if (!f.renderer->draw(scene)) state.SkipWithError("draw failed");
    f.renderer->finish();
    state.ResumeTiming();
    if (!f.renderer->present_to_x11_window(w.window)) state.SkipWithError("present failed");
    XSync(w.display, False);
  }
  state.SetLabel(f.renderer->has_window_surface() ? "swapped" : "put");
}
BENCHMARK(BM_WholeFramePresent)->Unit(benchmark::kMillisecond);

// The peer: a context of its own on the same X display, a window of the same
// size with an EGL surface, and a target texture holding the chat frame's
// pixels; each time the target is blitted to the back buffer and swapped.
void BM_WholeFrameSwap_peer(benchmark::State& state) {
  WindowedChatFrame& w = windowed_chat_frame();
  if (!w.frame.renderer || !w.display) {
    state.SkipWithError("needs an X display");
    return;
  }
  if (!w.frame.renderer->draw([&] {
        Scene scene;
        build_scene(scene, w.frame);
        return scene;
      }())) {
    state.SkipWithError("draw failed");
    return;
  }
  const RgbaImage pixels = w.frame.renderer->read_pixels();
  const auto width = static_cast<int>(k_width);
  const auto height = static_cast<int>(k_height);
  Display* const x = w.display;
  const int screen = DefaultScreen(x);
  const Window window = XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, 0);
  XMapWindow(x, window);
  XSync(x, False);
  const auto platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay const display = platform_display ? platform_display(EGL_PLATFORM_X11_EXT, x, nullptr) : EGL_NO_DISPLAY;
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                      EGL_RED_SIZE,     8,              EGL_GREEN_SIZE,      8,
                                      EGL_BLUE_SIZE,    8,              EGL_NONE};
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                                       EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                       EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) && eglBindAPI(EGL_OPENGL_API) &&
      eglChooseConfig(display, config_attributes, &config, 1, &configs) && configs == 1) {
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    surface = eglCreateWindowSurface(display, config, static_cast<EGLNativeWindowType>(window), nullptr);
  }
  if (context == EGL_NO_CONTEXT || surface == EGL_NO_SURFACE || !eglMakeCurrent(display, surface, surface, context)) {
    state.SkipWithError("no EGL window surface");
    XDestroyWindow(x, window);
    return;
  }
  eglSwapInterval(display, 0);
  GLuint texture = 0;
  GLuint target = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.pixels.data());
  glGenFramebuffers(1, &target);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDrawBuffer(GL_BACK);
  glFinish();
  for (auto _ : state) {
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (!eglSwapBuffers(display, surface)) state.SkipWithError("swap failed");
    XSync(x, False);
  }
  glDeleteFramebuffers(1, &target);
  glDeleteTextures(1, &texture);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(display, surface);
  eglDestroyContext(display, context);
  XDestroyWindow(x, window);
  XSync(x, False);
}
BENCHMARK(BM_WholeFrameSwap_peer)->Unit(benchmark::kMillisecond);

}  // namespace
