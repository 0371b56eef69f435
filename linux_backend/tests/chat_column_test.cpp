/*
 * Builds a small chat page from quirn elements and checks it two ways. The first test lays it out
 * in a TestWindow with the deterministic text system, compares the dump with a golden file and
 * counts the sprites. The second passes the same tree through an ElementContext that shares the
 * renderer's atlas, draws it without a window and reads the pixels back. Both call chat_column(),
 * so changing its content affects the golden file, the sprite counts and the sampled pixel area.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "screenshot.hpp"
#include "veska/linux_backend/gl_renderer.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::linux_backend {
namespace {

using namespace quirn;

// The bubble may take at most 70% of the row's width, so long bodies wrap. The row spans the full
// width to leave room for pushing an own message to the right edge.
AnyElement message(std::string author, std::string body, bool own) {
  Div bubble = div();
  bubble.flex().flex_col().gap(2).px_(12).py(8).rounded(12).max_w(relative(0.7f)).bg(own ? rgb(0x2F6CA4) : rgb(0x1B1D23));
  bubble.child(std::move(text(std::move(author)).text_color(rgb(0x4A9FD8)).font_weight(FontWeight::Semibold)));
  bubble.child(std::move(text(std::move(body)).text_color(rgb(0xFFFFFF))));
  Div row = div();
  row.flex().w_full().child(std::move(bubble));
  if (own) row.justify_end();
  return row;
}

AnyElement chat_column() {
    std::vector<TextRun> code_runs;
    TextStyle base;
    base.color = rgb(0xFFFFFF);
    std::string code_text = "Запусти make test 👍";
    // Run lengths are in UTF-8 bytes, not characters, and together cover the whole text: 15 for
    // the Cyrillic word and its space, 9 for the code, 5 for the space and emoji, 29 in all.
    code_runs.push_back(run_for_style(base, std::string("Запусти ").size()));
    TextRun code = run_for_style(base, std::string("make test").size());
    code.font.family = "Consolas";
    code.background = rgba(0x4A9FD833);
    code_runs.push_back(code);
    code_runs.push_back(run_for_style(base, std::string(" 👍").size()));
    return div()
        .flex()
        .flex_col()
        .gap(6)
        .p(8)
        .size_full()
        .bg(rgb(0x0B0D12))
        .child(message("Аня", "Привет! Как дела? 😀", false))
        .child(message("Я", "Отлично, спасибо. Сейчас пришлю файлы с отчётом за неделю: https://veska.example/reports/2026-12", true))
        .child(div().flex().child(std::move(text(code_text, code_runs).text_size(13))))
        .child(div().w(120).child(std::move(text("Очень длинное название комнаты").text_color(rgb(0xFFFFFF)).text_ellipsis())));
}

TEST(ChatColumnTest, RealTextWidthsWrapAndCut) {
  auto ts = deterministic_text_system();
  ASSERT_TRUE(ts) << ts.error().message();
  TestWindow w({360, 400}, 1, [](ElementContext&) { return chat_column(); }, *ts);
  TestWindow::expect_golden("chat_column", w.dump());
  // The emoji are colour sprites; everything else is grayscale.
  EXPECT_EQ(w.scene().polychrome_sprites().size(), 2u);
  EXPECT_GT(w.scene().monochrome_sprites().size(), 100u);
}

// The column drawn by the OpenGL renderer with the glyphs rasterised by the
// text system, written to build/…/screenshots/text_chat_column.png.
TEST(ChatColumnTest, ScreenshotShowsTheGlyphs) {
  auto device = GlDevice::create_surfaceless();
  ASSERT_TRUE(device) << device.error().message;
  auto renderer = GlRenderer::create(*device, 720, 480);
  ASSERT_TRUE(renderer) << renderer.error().message;
  auto ts = deterministic_text_system();
  ASSERT_TRUE(ts) << ts.error().message();
  ElementContext cx((*renderer)->atlas(), *ts);
  // 360 by 240 at scale 2 fills the 720 by 480 target exactly.
  cx.draw(chat_column(), {360, 240}, 2);
  ASSERT_TRUE((*renderer)->draw(cx.scene()));
  RgbaImage image = (*renderer)->read_pixels();

  // White text on the dark page: the first message's row holds light pixels
  // where the glyphs are, and the emoji brings colour.
  int light = 0, coloured = 0;
  // These are device pixels: at scale 2, rows 70 to 109 are rows 35 to 54 of the layout.
  for (std::int32_t y = 70; y < 110; ++y) {
    for (std::int32_t x = 30; x < 340; ++x) {
      auto p = image.at(x, y);
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++light;
      // High red and green with low blue means yellow, which neither the white text nor the blue
      // author name can match.
      if (p[0] > 200 && p[1] > 150 && p[2] < 100) ++coloured;
    }
  }
  EXPECT_GT(light, 200);
  EXPECT_GT(coloured, 20);

  save_png(image, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "text_chat_column.png");
}

}  // namespace
}  // namespace veska::linux_backend
