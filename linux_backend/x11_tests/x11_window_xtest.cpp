// Real X11 windows under Xvfb (CTest starts the server): a chat-like view
// drawn through the OpenGL renderer must match quirn's CPU reference of the
// same frame, and the screenshot is kept beside the build.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "screenshot.hpp"
#include "veska/base/log.hpp"
#include "veska/linux_backend/gpu_adapters.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/display.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/scene.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/testing/busy_cores.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

extern char** environ;

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

struct ChatView {
  /// The composer's caret shows (a 2 px bar).
  bool caret = false;
  /// The message list's background is darker: a change as tall as the list.
  bool dim_list = false;
  /// The own message ends with an emoji (a colour glyph).
  bool celebrate = true;

  AnyElement render(ElementContext&, Context<ChatView>&) {
    struct Message {
      const char* author;
      const char* body;
      bool own;
    };
    const Message messages[] = {
        {"Аня", "Привет! Как прошла встреча?", false},
        {"Я", celebrate ? "Отлично, всё согласовали 🎉" : "Отлично, всё согласовали", true},
        {"Аня", "Супер. Пришлёшь заметки вечером?", false},
        {"Я", "Да, после семи", true},
    };
    Div list = std::move(div().flex_col().gap(8).p(12).flex_1().bg(rgb(dim_list ? 0xDDE3EA : 0xF4F5F7)));
    for (const Message& m : messages) {
      Div bubble = std::move(div()
                       .flex_col()
                       .px_(12)
                       .py(8)
                       .rounded(14)
                       .bg(m.own ? rgb(0x2F6CA4) : rgb(0xFFFFFF))
                       .text_color(m.own ? rgb(0xFFFFFF) : rgb(0x1B1D23))
                       .shadow(BoxShadow{rgb_alpha(0x000000, 0.15f), {0, 1}, 3, 0, false})
                       .child(text(m.body)));
      Div row = std::move(div().flex().gap(8).items_center());
      if (!m.own) row.child(div().size(28).rounded(14).bg(rgb(0x8B8D94)));
      row.child(std::move(bubble));
      list.child(std::move(row));
    }
    return div()
        .flex_col()
        .size_full()
        .bg(rgb(0xFFFFFF))
        .child(div().h(44).px_(16).flex().items_center().bg(rgb(0x1B1D23)).text_color(rgb(0xFFFFFF)).child(text("Аня")))
        .child(std::move(list))
        .child(div()
                   .h(48)
                   .m(8)
                   .rounded(10)
                   .border(1)
                   .border_color(rgb(0xC8CBD0))
                   .px_(12)
                   .flex()
                   .items_center()
                   .text_color(rgb(0x8B8D94))
                   .when(caret, [](Div& d) { d.child(div().w(2).h(20).bg(rgb(0x1B1D23))); })
                   .child(text("Сообщение…")));
  }
};

RgbaImage screenshot(::Display* display, unsigned long xid, int width, int height) {
  XSync(display, False);
  XImage* image = XGetImage(display, xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  RgbaImage out{width, height, {}};
  if (!image) return out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      out.pixels.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
      out.pixels.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
      out.pixels.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
      out.pixels.push_back(255);
    }
  }
  XDestroyImage(image);
  return out;
}

/// Opens the chat window on `platform` (at `origin`, when given: windows
/// overlapping on the screen would hide each other's pixels) and waits for
/// its first frame.
Window* open_chat_window(LinuxPlatform& platform, App& app, std::optional<Point> origin = std::nullopt) {
  WindowOptions options;
  options.title = "Veska";
  options.width = 420;
  options.height = 360;
  options.origin = origin;
  auto handle = app.open_window(options, [](Window&, App& cx) {
    return cx.new_entity<ChatView>([](Context<ChatView>&) { return ChatView{}; });
  });
  EXPECT_TRUE(handle.has_value()) << handle.error().message();
  if (!handle) return nullptr;
  Window* window = app.window(handle->id());
  if (window) platform.run_until([&] { return window->frame_count() >= 1; });
  return window;
}

/// The window as the screen shows it matches the CPU reference of its last
/// scene; the screenshot is saved under `name`.
void expect_screen_matches_reference(LinuxPlatform& platform, Window& window, const char* name) {
  auto info = x11_window_info(window.platform_window());
  ASSERT_TRUE(info.has_value());
  GlRenderer& renderer = *info->renderer;
  auto* display = static_cast<::Display*>(platform.x_display());
  RgbaImage on_screen = screenshot(display, info->xid, renderer.width(), renderer.height());
  std::filesystem::path shot = std::filesystem::path(VESKA_SCREENSHOT_DIR) / name;
  save_png(on_screen, shot);
  std::printf("screenshot: %s\n", shot.c_str());

  std::vector<GlRenderer::TexturePixels> kept;
  auto textures = [&](SpriteTextureId id) -> std::optional<ReferenceTexture> {
    auto pixels = renderer.texture_pixels(id);
    if (!pixels) return std::nullopt;
    kept.push_back(std::move(*pixels));
    return ReferenceTexture{kept.back().width, kept.back().height, kept.back().bytes};
  };
  kept.reserve(16);
  RgbaImage reference = render_scene_reference(window.scene(), renderer.width(), renderer.height(),
                                               linux_text_shading_params(), textures, ClearColor::OpaqueWhite,
                                               renderer.sample_positions());
  ASSERT_FALSE(window.scene().monochrome_sprites().empty() && window.scene().polychrome_sprites().empty())
      << "the chat has text";
  ImageDifference d = compare_images(on_screen, reference);
  EXPECT_LE(d.mean, 1.0);
  auto g = on_screen.at(d.max_x, d.max_y);
  auto c = reference.at(d.max_x, d.max_y);
  EXPECT_LE(d.max, 8) << "at " << d.max_x << "," << d.max_y << ": screen " << int(g[0]) << " " << int(g[1]) << " "
                      << int(g[2]) << ", reference " << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
  // Not a blank window: the header is dark, the own bubble blue.
  EXPECT_EQ(on_screen.at(5, 5), (std::array<std::uint8_t, 4>{0x1B, 0x1D, 0x23, 255}));
}

/// The first device EGL lists (here the one software device), or null when
/// it lists none.
EGLDeviceEXT first_egl_device() {
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  if (query_devices == nullptr) return nullptr;
  EGLDeviceEXT device = nullptr;
  EGLint count = 0;
  if (!query_devices(1, &device, &count) || count != 1) return nullptr;
  return device;
}

/// Applies `change` to the chat view and runs the platform until the window
/// has drawn a new frame: false when none came within 10 s.
template <typename Change>
bool change_and_draw(LinuxPlatform& platform, App& app, Window& window, Change change) {
  const std::uint64_t frames = window.frame_count();
  auto root = downcast<ChatView>(window.root());
  if (!root) return false;
  app.update_entity(*root, [&](ChatView& view, Context<ChatView>& cx) {
    change(view);
    cx.notify();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (window.frame_count() <= frames && std::chrono::steady_clock::now() < deadline) platform.run_once();
  return window.frame_count() > frames;
}

TEST(X11Window, ChatSceneOnScreenMatchesTheCpuReference) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto app = App::create(platform);
  Window* window = open_chat_window(*platform, *app);
  ASSERT_NE(window, nullptr);
  expect_screen_matches_reference(*platform, *window, "x11_chat_window.png");
}

// A caret blink redraws and presents only the caret's pixels, and the window
// shows what the whole frame would.
TEST(X11Window, ACaretBlinkRedrawsOnlyItsDamageAndTheScreenShowsTheWholeFrame) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto app = App::create(platform);
  Window* window = open_chat_window(*platform, *app);
  ASSERT_NE(window, nullptr);
  auto info = x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
  for (bool caret : {true, false}) {
    ASSERT_TRUE(change_and_draw(*platform, *app, *window, [&](ChatView& view) { view.caret = caret; }))
        << "no frame after the change within 10 s";
    std::int64_t redrawn = 0;
    for (const PixelRect& r : info->renderer->last_redrawn()) redrawn += static_cast<std::int64_t>(r.width) * r.height;
    EXPECT_GT(redrawn, 0);
    EXPECT_LT(redrawn, static_cast<std::int64_t>(info->renderer->width()) * info->renderer->height() / 10)
        << "the caret redrew much of the window";
    expect_screen_matches_reference(*platform, *window, caret ? "x11_caret_on.png" : "x11_caret_off.png");
  }
}

// A change as tall as the message list is put into the window in bands of
// rows, and the window shows the whole frame, band edges included.
TEST(X11Window, ATallChangeIsPutInBandsAndTheScreenShowsTheWholeFrame) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto app = App::create(platform);
  Window* window = open_chat_window(*platform, *app);
  ASSERT_NE(window, nullptr);
  auto info = x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(change_and_draw(*platform, *app, *window, [](ChatView& view) { view.dim_list = true; }))
      << "no frame after the change within 10 s";
  std::int32_t tallest = 0;
  std::int64_t redrawn = 0;
  for (const PixelRect& r : info->renderer->last_redrawn()) {
    tallest = std::max(tallest, r.height);
    redrawn += static_cast<std::int64_t>(r.width) * r.height;
  }
  EXPECT_GE(tallest, 200) << "the list's change redrew no tall rectangle";
  EXPECT_LT(redrawn, static_cast<std::int64_t>(info->renderer->width()) * info->renderer->height())
      << "the whole window was redrawn";
  expect_screen_matches_reference(*platform, *window, "x11_list_dimmed.png");
}

// On the software rasteriser (Xvfb has no other) whole frames are put into the window straight
// from the target, as changed rectangles are: no EGL surface (and no back
// buffer of the window's size) is ever made, and the screen shows each whole
// frame, the first and one drawn whole over an earlier frame.
TEST(X11Window, WholeFramesOnTheSoftwareRasteriserArePutWithoutAWindowSurface) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto app = App::create(platform);
  Window* window = open_chat_window(*platform, *app);
  ASSERT_NE(window, nullptr);
  auto info = x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->renderer->has_window_surface());
  expect_screen_matches_reference(*platform, *window, "x11_whole_frame_first.png");
  // Another clear colour (the view covers it) makes the next frame whole.
  info->renderer->set_opaque_clear_rgb(0xFFFFFE);
  ASSERT_TRUE(change_and_draw(*platform, *app, *window, [](ChatView& view) { view.dim_list = true; }))
      << "no frame after the change within 10 s";
  ASSERT_EQ(info->renderer->last_redrawn().size(), 1U);
  EXPECT_EQ(info->renderer->last_redrawn()[0].width, info->renderer->width()) << "the frame was not drawn whole";
  EXPECT_FALSE(info->renderer->has_window_surface());
  expect_screen_matches_reference(*platform, *window, "x11_whole_frame_again.png");
}

// With the glyph atlas past its bound after every frame, a frame lets go of
// the textures it did not draw from (the emoji's, once the emoji is gone),
// and the glyphs it asks for again are drawn right, the emoji among them.
TEST(X11Window, AnAtlasPastItsBoundStillDrawsTheFramesGlyphs) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto app = App::create(platform);
  Window* window = open_chat_window(*platform, *app);
  ASSERT_NE(window, nullptr);
  auto info = x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
  TextureAtlas& atlas = *info->renderer->atlas();
  ASSERT_EQ(atlas.texture_count(SpriteTextureKind::Polychrome), 1U) << "the emoji is drawn from a colour texture";
  atlas.set_max_texture_bytes(1);
  for (bool celebrate : {false, true, false, true}) {
    ASSERT_TRUE(change_and_draw(*platform, *app, *window, [&](ChatView& view) { view.celebrate = celebrate; }))
        << "no frame after the change within 10 s";
    EXPECT_EQ(atlas.texture_count(SpriteTextureKind::Polychrome), celebrate ? 1U : 0U);
    expect_screen_matches_reference(*platform, *window, celebrate ? "x11_atlas_bound_emoji.png" : "x11_atlas_bound.png");
  }
}

TEST(X11Window, AnAdapterChosenWhileRunningReplacesTheDeviceAndEveryWindowDrawsAgain) {
  std::vector<std::string> dropped;
  LinuxPlatformOptions options;
  options.gpu_adapters = std::make_shared<GpuAdapterSelection>(
      std::nullopt, [&](const std::string& identity) { dropped.push_back(identity); });
  auto platform = LinuxPlatform::create(options);
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto app = App::create(platform);
  Window* first = open_chat_window(*platform, *app, Point{40, 40});
  Window* second = open_chat_window(*platform, *app, Point{600, 40});
  ASSERT_TRUE(first && second);
  std::weak_ptr<GlDevice> old_device = platform->gl_device();
  const std::uint64_t first_frames = first->frame_count(), second_frames = second->frame_count();

  // Xvfb has no adapter of this slot: the new device comes up on the one
  // there is, and the choice is dropped as at a start.
  platform->gpu_adapter_selection()->set_preferred(std::string("pci-0000_7f_1f_7"));
  EXPECT_TRUE(platform->gpu_adapter_selection()->status().change_pending);
  platform->run_until([&] {
    return old_device.expired() && first->frame_count() > first_frames && second->frame_count() > second_frames;
  });
  ASSERT_TRUE(old_device.expired());
  const GpuAdapterStatus status = platform->gpu_adapter_selection()->status();
  EXPECT_FALSE(status.change_pending);
  EXPECT_TRUE(status.fell_back);
  EXPECT_FALSE(status.preferred.has_value());
  EXPECT_EQ(dropped, std::vector<std::string>{"pci-0000_7f_1f_7"});
  // Both windows draw on the new device, their glyphs uploaded again.
  expect_screen_matches_reference(*platform, *first, "x11_chat_window_after_adapter_switch.png");
  expect_screen_matches_reference(*platform, *second, "x11_chat_window_after_adapter_switch_2.png");
}

TEST(X11Window, ChoosingAnAdapterNeverWritesTheEnvironment) {
  // Other threads read the environment at any time; a write may move it
  // under them. A listed adapter backed by this machine's (software) EGL
  // device is chosen while running and dropped again: the platform opens it
  // as its own device where EGL can, else falls back and says why once.
  const EGLDeviceEXT egl_device = first_egl_device();
  ASSERT_NE(egl_device, nullptr);
  const bool explicit_device = find_egl_adapters().explicit_device_for_windows;
  const GpuAdapterInfo listed{"Discrete GPU", "pci-0000_03_00_0"};
  LinuxPlatformOptions options;
  options.gpu_adapters = std::make_shared<GpuAdapterSelection>();
  // Claimed to take a device for windows either way: an EGL without the
  // extension refuses the display, which is the fallback's path.
  options.find_adapters = [&] { return EglAdapters{{{listed, egl_device}}, true}; };
  std::vector<std::string> fallbacks;
  log::Sink previous = log::set_sink([&](const log::Record& record) {
    if (record.text.find("instead of the chosen one") != std::string_view::npos) fallbacks.emplace_back(record.text);
  });
  char** const environment = environ;
  const char* const dri_prime = std::getenv("DRI_PRIME");
  const std::string dri_prime_value = dri_prime ? dri_prime : "";

  auto platform = LinuxPlatform::create(options);
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto app = App::create(platform);
  Window* window = open_chat_window(*platform, *app);
  ASSERT_NE(window, nullptr);
  for (int round = 0; round < 2; ++round) {
    std::weak_ptr<GlDevice> old_device = platform->gl_device();
    const std::uint64_t frames = window->frame_count();
    platform->gpu_adapter_selection()->set_preferred(listed.identity);
    platform->run_until([&] { return old_device.expired() && window->frame_count() > frames; });
    const GpuAdapterStatus status = platform->gpu_adapter_selection()->status();
    ASSERT_TRUE(status.active.has_value());
    if (explicit_device) {
      EXPECT_EQ(*status.active, listed);
      EXPECT_EQ(status.preferred, listed.identity);
      platform->gpu_adapter_selection()->set_preferred(std::nullopt);
      platform->run_until([&] { return !platform->gpu_adapter_selection()->status().change_pending; });
    } else {
      EXPECT_EQ(status.active->name, platform->gl_device()->specs().device_name);
      EXPECT_TRUE(status.fell_back);
    }
    EXPECT_EQ(environ, environment);
    const char* now = std::getenv("DRI_PRIME");
    EXPECT_EQ(now != nullptr, dri_prime != nullptr);
    EXPECT_EQ(now ? now : "", dri_prime_value);
  }
  log::set_sink(std::move(previous));
  EXPECT_EQ(fallbacks.size(), explicit_device ? 0u : 1u);
  expect_screen_matches_reference(*platform, *window, "x11_chat_window_after_adapter_choice.png");
}

TEST(X11Window, StressAdapterSwitchesWhileOtherThreadsReadTheEnvironmentWithBusyCores) {
  // Readers walk the environment as drivers and pool threads do, while the
  // interface thread re-creates the device on a listed adapter again and
  // again: they must never see it move or change.
  const EGLDeviceEXT egl_device = first_egl_device();
  ASSERT_NE(egl_device, nullptr);
  const GpuAdapterInfo listed{"Discrete GPU", "pci-0000_03_00_0"};
  LinuxPlatformOptions options;
  options.gpu_adapters = std::make_shared<GpuAdapterSelection>();
  options.find_adapters = [&] { return EglAdapters{{{listed, egl_device}}, true}; };
  auto platform = LinuxPlatform::create(options);
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto app = App::create(platform);
  Window* window = open_chat_window(*platform, *app);
  ASSERT_NE(window, nullptr);

  veska::testing::BusyCores busy;
  char** const environment = environ;
  const char* const dri_prime = std::getenv("DRI_PRIME");
  std::atomic<bool> stop = false;
  std::atomic<int> changes = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::size_t entries = 0;
        for (char** entry = environ; *entry != nullptr; ++entry) ++entries;
        if (environ != environment || std::getenv("DRI_PRIME") != dri_prime || entries == 0) ++changes;
      }
    });
  }
  for (int round = 0; round < 4; ++round) {
    std::weak_ptr<GlDevice> old_device = platform->gl_device();
    const std::uint64_t frames = window->frame_count();
    // Chosen, then dropped again (this EGL cannot place windows on it) or,
    // where it can, given up for the automatic choice.
    const std::optional<std::string> choice =
        platform->gpu_adapter_selection()->status().preferred ? std::nullopt : listed.identity;
    platform->gpu_adapter_selection()->set_preferred(choice);
    platform->run_until([&] { return old_device.expired() && window->frame_count() > frames; });
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(changes.load(), 0);
}

TEST(X11Window, AMissingPreferredAdapterFallsBackToTheOneInUse) {
  std::vector<std::string> dropped;
  LinuxPlatformOptions options;
  options.gpu_adapters = std::make_shared<GpuAdapterSelection>(
      std::string("pci-0000_7f_1f_7"), [&](const std::string& identity) { dropped.push_back(identity); });
  auto platform = LinuxPlatform::create(options);
  ASSERT_FALSE(platform->is_headless());
  const GpuAdapterStatus status = platform->gpu_adapter_selection()->status();
  EXPECT_FALSE(status.preferred.has_value());
  EXPECT_TRUE(status.fell_back);
  EXPECT_FALSE(status.change_pending);
  ASSERT_TRUE(status.active.has_value());
  EXPECT_EQ(status.active->name, platform->gl_device()->specs().device_name);
  EXPECT_EQ(dropped, std::vector<std::string>{"pci-0000_7f_1f_7"});
}

TEST(X11Window, ResizeAndAttentionRequests) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  auto* display = static_cast<::Display*>(platform->x_display());
  WindowOptions options;
  options.width = 100;
  options.height = 80;
  options.show = false;
  auto opened = platform->open_window(WindowId{1}, options);
  ASSERT_TRUE(opened.has_value());
  PlatformWindow& window = **opened;
  std::vector<Size> sizes;
  window.on_resize([&](Size size, float) { sizes.push_back(size); });
  window.resize({150, 90});
  platform->run_until([&] { return !sizes.empty(); });
  EXPECT_EQ(sizes.back(), (Size{150, 90}));
  EXPECT_EQ(window.content_size(), (Size{150, 90}));

  // A window never shown carries the state for the window manager to read.
  window.request_attention();
  XSync(display, False);
  XWMHints* hints = XGetWMHints(display, window.native_handle());
  ASSERT_NE(hints, nullptr);
  EXPECT_NE(hints->flags & XUrgencyHint, 0);
  XFree(hints);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, window.native_handle(), XInternAtom(display, "_NET_WM_STATE", False), 0, 16,
                               False, XA_ATOM, &type, &format, &count, &remaining, &data),
            Success);
  std::vector<Atom> states;
  for (unsigned long i = 0; i < count; ++i) states.push_back(static_cast<Atom>(reinterpret_cast<long*>(data)[i]));
  if (data) XFree(data);
  EXPECT_NE(std::find(states.begin(), states.end(), XInternAtom(display, "_NET_WM_STATE_DEMANDS_ATTENTION", False)),
            states.end());
}

TEST(X11Window, HeadlessWithoutADisplay) {
  LinuxPlatformOptions options;
  options.display_name = "";
  auto platform = LinuxPlatform::create(options);
  EXPECT_TRUE(platform->is_headless());
  auto window = platform->open_window(WindowId{1}, WindowOptions{});
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error().message(), "cannot open windows while headless");
  EXPECT_EQ(platform->windowing_mode().kind, WindowingMode::Kind::Headless);
  for (auto kind : {WindowingMode::Kind::Windowed, WindowingMode::Kind::Headless}) {
    auto switched = platform->set_windowing_mode({kind, 0});
    ASSERT_FALSE(switched.has_value());
    EXPECT_EQ(switched.error().message(), "a platform created headless can't switch windowing modes");
  }
}

TEST(X11Window, GoingHeadlessRefusesNewWindowsAndKeepsOpenOnes) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  EXPECT_EQ(platform->windowing_mode().kind, WindowingMode::Kind::Windowed);
  auto again = platform->set_windowing_mode({WindowingMode::Kind::Windowed, 0});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "already windowed");
  WindowOptions options;
  options.width = 120;
  options.height = 80;
  auto open = platform->open_window(WindowId{1}, options);
  ASSERT_TRUE(open.has_value());

  ASSERT_TRUE(platform->set_windowing_mode({WindowingMode::Kind::Headless, 0}).has_value());
  EXPECT_EQ(platform->windowing_mode().kind, WindowingMode::Kind::Headless);
  auto refused = platform->open_window(WindowId{2}, options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "cannot open windows while headless");
  EXPECT_NE((*open)->native_handle(), 0u);
  auto twice = platform->set_windowing_mode({WindowingMode::Kind::Headless, 0});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), "already headless");

  // A session asked for is any session here: X has none of its own.
  ASSERT_TRUE(platform->set_windowing_mode({WindowingMode::Kind::WindowedInSession, 5}).has_value());
  EXPECT_EQ(platform->windowing_mode().kind, WindowingMode::Kind::Windowed);
  EXPECT_TRUE(platform->open_window(WindowId{3}, options).has_value());
}

TEST(X11Window, AnInitialHeadlessModeStartsWithoutWindows) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  platform->set_initial_windowing_mode({WindowingMode::Kind::Windowed, 0});
  platform->set_initial_windowing_mode({WindowingMode::Kind::Headless, 0});  // the last one counts
  std::optional<std::string> error;
  platform->run([&] {
    auto window = platform->open_window(WindowId{1}, WindowOptions{});
    if (!window) error = window.error().message();
    platform->quit();
  });
  EXPECT_EQ(error, "cannot open windows while headless");
  EXPECT_EQ(platform->windowing_mode().kind, WindowingMode::Kind::Headless);
}

TEST(X11Window, ANewWorkAreaReportsChangedDisplays) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  int reports = 0;
  platform->on_displays_changed([&] { ++reports; });
  // Another client (a panel's window manager) sets and then drops a work
  // area without the top 30 pixels.
  ::Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  Atom work_area = XInternAtom(other, "_NET_WORKAREA", False);
  long area[4] = {0, 30, 1280, 770};
  XChangeProperty(other, DefaultRootWindow(other), work_area, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 4);
  XChangeProperty(other, DefaultRootWindow(other), work_area, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 4);
  XSync(other, False);
  // The loop handles what arrived and then sleeps: a queued task wakes it
  // once more, so the wait ends although nothing follows the change.
  auto nudge = [&] { platform->dispatcher().dispatch_on_main_thread(Runnable::from_fn([] {}), TaskPriority::Low); };
  nudge();
  platform->run_until([&] { return reports > 0; });
  auto primary = platform->primary_display();
  ASSERT_TRUE(primary.has_value());
  EXPECT_FLOAT_EQ(primary->visible_bounds.origin.y, 30);
  EXPECT_FLOAT_EQ(primary->visible_bounds.size.height, 770);
  XDeleteProperty(other, DefaultRootWindow(other), work_area);
  XSync(other, False);
  XCloseDisplay(other);
  nudge();
  platform->run_until([&] { return reports > 1; });
  EXPECT_EQ(platform->primary_display()->visible_bounds, platform->primary_display()->bounds);
}

// Another client kills the connection between two frames, and nothing has
// read from it since: the next present finds it broken (the surface's own
// requests do) and gives up instead of swapping, which Mesa's software path
// would repeat without end on a dead connection.
TEST(X11Window, APresentOnAConnectionKilledByAnotherClientGivesUp) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto app = App::create(platform);
  Window* window = open_chat_window(*platform, *app);
  ASSERT_NE(window, nullptr);
  auto info = x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
  ::Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XKillClient(other, info->xid);
  XSync(other, False);
  XCloseDisplay(other);
  // Another clear colour redraws the whole target, so the present is not
  // skipped as a frame that changed nothing.
  ASSERT_TRUE(info->renderer->draw(window->scene(), ClearColor::Transparent));
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!done.load()) {
      std::fprintf(stderr, "the present on the killed connection did not return within 10 s\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
  });
  const auto presented = info->renderer->present_to_x11_window(info->xid, false);
  done.store(true);
  watchdog.join();
  EXPECT_FALSE(presented.has_value());
}

}  // namespace
}  // namespace veska::linux_backend
