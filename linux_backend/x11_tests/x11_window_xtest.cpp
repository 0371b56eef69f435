// Real X11 windows under Xvfb (CTest starts the server): a chat-like view
// drawn through the OpenGL renderer must match quirn's CPU reference of the
// same frame, and the screenshot is kept beside the build.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "screenshot.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/display.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

struct ChatView {
  AnyElement render(ElementContext&, Context<ChatView>&) {
    struct Message {
      const char* author;
      const char* body;
      bool own;
    };
    const Message messages[] = {
        {"Аня", "Привет! Как прошла встреча?", false},
        {"Я", "Отлично, всё согласовали 🎉", true},
        {"Аня", "Супер. Пришлёшь заметки вечером?", false},
        {"Я", "Да, после семи", true},
    };
    Div list = std::move(div().flex_col().gap(8).p(12).flex_1().bg(rgb(0xF4F5F7)));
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

TEST(X11Window, ChatSceneOnScreenMatchesTheCpuReference) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto app = App::create(platform);
  WindowOptions options;
  options.title = "Veska";
  options.width = 420;
  options.height = 360;
  auto handle = app->open_window(options, [](Window&, App& cx) {
    return cx.new_entity<ChatView>([](Context<ChatView>&) { return ChatView{}; });
  });
  ASSERT_TRUE(handle.has_value()) << handle.error().message();
  Window* window = app->window(handle->id());
  ASSERT_NE(window, nullptr);
  platform->run_until([&] { return window->frame_count() >= 1; });
  auto info = x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
  GlRenderer& renderer = *info->renderer;
  auto* display = static_cast<::Display*>(platform->x_display());
  RgbaImage on_screen = screenshot(display, info->xid, renderer.width(), renderer.height());
  std::filesystem::path shot = std::filesystem::path(VESKA_SCREENSHOT_DIR) / "x11_chat_window.png";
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
  RgbaImage reference = render_scene_reference(window->scene(), renderer.width(), renderer.height(),
                                               linux_text_shading_params(), textures, ClearColor::OpaqueWhite,
                                               renderer.sample_positions());
  ASSERT_FALSE(window->scene().monochrome_sprites().empty() && window->scene().polychrome_sprites().empty())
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

TEST(X11Window, DisplaysComeFromXRandRMonitors) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  std::vector<PlatformDisplay> displays = platform->displays();
  ASSERT_EQ(displays.size(), 1u);  // Xvfb's one screen, 1280 × 800
  const PlatformDisplay& d = displays[0];
  EXPECT_FLOAT_EQ(d.bounds.size.width, 1280);
  EXPECT_FLOAT_EQ(d.bounds.size.height, 800);
  EXPECT_EQ(d.visible_bounds, d.bounds);  // no window manager, no work area
  EXPECT_NE(d.id, 0u);
  EXPECT_EQ(d.uuid[6] >> 4, 5);  // name-based
  EXPECT_EQ(platform->displays()[0].uuid, d.uuid);
  Bounds placement = d.default_bounds();
  EXPECT_EQ(placement, d.bounds);  // smaller than the default limit: the whole display
  auto primary = platform->primary_display();
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->id, d.id);
}

TEST(X11Window, HeadlessWithoutADisplay) {
  LinuxPlatformOptions options;
  options.display_name = "";
  auto platform = LinuxPlatform::create(options);
  EXPECT_TRUE(platform->is_headless());
  auto window = platform->open_window(WindowId{1}, WindowOptions{});
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error().message(), "cannot open windows while headless");
}

}  // namespace
}  // namespace veska::linux_backend
