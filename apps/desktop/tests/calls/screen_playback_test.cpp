// A received screen frame becomes a display image only within the share's
// size and with exactly its bytes, its colours turned around; the frame
// rate label is capped at the display's refresh rate. Played back in a
// headless window on the test clock: only new pictures a visible window
// paints count, the ticker ends a second after the last one, and hiding the
// window starts the count afresh.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::screen_playback_test {  // Named: unity batches.

TEST(FrameToImage, TakesOnlyFramesOfAShareableSizeAndExactLength) {
  struct Case {
    const char* what;
    std::uint32_t width;
    std::uint32_t height;
    std::int64_t extra_bytes;  ///< added to width × height × 4 (when that is small enough to allocate)
    bool image;
  };
  const Case cases[] = {
      {"a small frame", 2, 3, 0, true},
      {"a byte short", 2, 3, -1, false},
      {"a byte over", 2, 3, 1, false},
      {"no pixels", 0, 7, 0, false},
      {"the largest share", 3840, 2304, 0, true},
      {"one pixel more", 8'847'361, 1, 0, false},
      // 2^32 - 1 squared times 4 does not fit 64 bits: refused, not wrapped.
      {"a size whose bytes overflow", std::numeric_limits<std::uint32_t>::max(),
       std::numeric_limits<std::uint32_t>::max(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t pixels = std::uint64_t{c.width} * c.height;
    const std::size_t bytes = pixels <= 8'847'361 ? static_cast<std::size_t>(pixels * 4 + c.extra_bytes) : 16;
    std::vector<std::uint8_t> rgba(bytes, 0);
    if (bytes >= 4) rgba[0] = 0x11, rgba[2] = 0x33;
    const auto image = calls::frame_to_image(std::move(rgba), c.width, c.height);
    EXPECT_EQ(image.has_value(), c.image);
  }
  const auto first = calls::frame_to_image(std::vector<std::uint8_t>(4, 1), 1, 1);
  const auto second = calls::frame_to_image(std::vector<std::uint8_t>(4, 1), 1, 1);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id(), second->id()) << "every frame is a new image";
}

TEST(ScreenFrameImage, GivesItsBufferBackOnlyOnceItsLastHolderLetsGo) {
  std::vector<std::uint8_t> returned;
  int returns = 0;
  std::vector<std::uint8_t> rgba(2 * 2 * 4, 0x22);
  const std::uint8_t* const buffer = rgba.data();
  auto image = calls::frame_to_image(std::move(rgba), 2, 2, [&](std::vector<std::uint8_t> back) {
    returned = std::move(back);
    ++returns;
  });
  ASSERT_TRUE(image);
  std::optional<quirn::ImageSource> copy = *image;
  image.reset();
  EXPECT_EQ(returns, 0) << "a copy still holds the picture";
  copy.reset();
  EXPECT_EQ(returns, 1);
  EXPECT_EQ(returned.data(), buffer) << "the same buffer, not a copy";
  EXPECT_EQ(returned.size(), 16U);
  // A size refused returns nothing: the buffer is simply freed.
  EXPECT_FALSE(calls::frame_to_image(std::vector<std::uint8_t>(3), 1, 1, [&](std::vector<std::uint8_t>) { ++returns; }));
  EXPECT_EQ(returns, 1);
}

TEST(FrameRateLabel, IsCappedAtTheDisplaysRefreshRate) {
  struct Case {
    const char* what;
    double measured;
    std::optional<double> refresh;
    std::uint32_t shown;
  };
  const Case cases[] = {
      {"30 frames at 60 Hz", 30.2, 60.0, 30},
      {"120 frames at 60 Hz", 120.0, 60.0, 60},
      {"unknown refresh: uncapped", 120.0, std::nullopt, 120},
      {"a refresh that is not a number", 75.0, std::numeric_limits<double>::quiet_NaN(), 75},
      {"a negative rate", -3.0, 60.0, 0},
      {"an enormous rate", 1e30, std::nullopt, std::numeric_limits<std::uint32_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(calls::shown_frame_rate(c.measured, c.refresh), c.shown);
  }
}

TEST(FrameRateLabel, ItsTipNamesTheMonitorsRefreshRate) {
  using std::chrono::duration;
  const auto hz = [](double ms) { return 1.0 / duration<double>(duration<double, std::milli>(ms)).count(); };
  EXPECT_EQ(calls::fps_label_tip(hz(16.666)), "Частота кадров трансляции в этом окне. Монитор 60 Гц");
  EXPECT_EQ(calls::fps_label_tip(hz(6.944)), "Частота кадров трансляции в этом окне. Монитор 144 Гц");
  EXPECT_EQ(calls::fps_label_tip(std::nullopt), "Частота кадров трансляции в этом окне");
}

/// A headless window painting the newest picture of one cell with its label.
struct Playback {
  std::shared_ptr<calls::ScreenPlayback> cell = std::make_shared<calls::ScreenPlayback>();
  std::shared_ptr<const quirn::ImageSource> picture;
  std::optional<quirn::TestWindow> window;

  explicit Playback(std::optional<quirn::Duration> refresh) {
    window.emplace(quirn::Size{320, 180}, 1.0F, [this](quirn::ElementContext& ecx) -> quirn::AnyElement {
      auto root = quirn::div().relative_pos().size_full();
      if (picture) root.child(calls::frame_canvas(picture, cell));
      root.child(calls::FpsLabel{cell}.render(*ecx.window()));
      return root;
    });
    quirn::PlatformDisplay display;
    display.bounds = quirn::Bounds{{0, 0}, {1920, 1080}};
    display.refresh_interval = refresh;
    window->platform().set_displays({display});
  }
  /// A new picture painted (twice: a repaint counts nothing), then the clock moved on.
  void frame(quirn::Duration then) {
    picture = std::make_shared<const quirn::ImageSource>(
        *calls::frame_to_image(std::vector<std::uint8_t>(16 * 9 * 4, 0x80), 16, 9));
    window->draw();
    window->draw();
    window->platform().advance_clock(then);
  }
  /// `count` new pictures spread evenly over one second.
  void second_of(int count) {
    const std::chrono::nanoseconds step(1'000'000'000 / count);
    for (int n = 0; n < count; ++n) frame(step);
    // What the even steps left short of the second.
    window->platform().advance_clock(std::chrono::seconds(1) - step * count);
    window->draw();
  }
  [[nodiscard]] std::string label() const {
    const std::string dump = window->dump();
    const std::size_t at = dump.find(" FPS\"");
    if (at == std::string::npos) return {};
    return dump.substr(dump.rfind('"', at - 1) + 1, at + 4 - dump.rfind('"', at - 1) - 1);
  }
};

TEST(ScreenPlayback, CountsTheNewPicturesAVisibleWindowPaints) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    int pictures;
    std::optional<quirn::Duration> refresh;
    const char* label;
  };
  const Case cases[] = {
      {"30 a second at 60 Hz", 30, std::chrono::nanoseconds(16'666'667), "30 FPS"},
      {"120 a second capped at 60 Hz", 120, std::chrono::nanoseconds(16'666'667), "60 FPS"},
      {"an unknown refresh rate: uncapped", 120, std::nullopt, "120 FPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Playback playback(c.refresh);
    EXPECT_EQ(playback.label(), "") << "nothing measured yet";
    playback.second_of(c.pictures);
    EXPECT_EQ(playback.label(), c.label);
    EXPECT_TRUE(playback.cell->ticking());
    EXPECT_EQ(playback.cell->ticker_generation, 1U) << "one ticker for the whole second";
  }

  // A second without a new picture measures 0 and ends the ticker; the
  // label keeps that value.
  Playback playback(std::chrono::nanoseconds(16'666'667));
  playback.second_of(30);
  playback.window->platform().advance_clock(1s);
  playback.window->draw();
  EXPECT_FALSE(playback.cell->ticking());
  EXPECT_EQ(playback.label(), "0 FPS");

  // Minimised, the next tick resets the cell; restored, the label stays
  // empty until a second of new pictures is measured again.
  playback.second_of(30);
  playback.window->platform_window().simulate_minimized(true);
  playback.window->platform().advance_clock(1s);
  EXPECT_FALSE(playback.cell->window.has_value());
  EXPECT_FALSE(playback.cell->rate_known);
  EXPECT_FALSE(playback.cell->ticking());
  playback.window->platform_window().simulate_minimized(false);
  playback.frame(0ns);
  playback.window->draw();
  EXPECT_EQ(playback.label(), "");
  playback.second_of(29);
  EXPECT_EQ(playback.label(), "30 FPS");

  // Stopped with no picture left: empty, the ticker cancelled, its generation kept.
  const std::uint64_t generation = playback.cell->ticker_generation;
  playback.picture.reset();
  playback.cell->stop();
  playback.window->draw();
  EXPECT_EQ(playback.label(), "");
  EXPECT_FALSE(playback.cell->ticking());
  EXPECT_EQ(playback.cell->ticker_generation, generation);
}

TEST(RemoteScreenView, StoppingReleasesBothPicturesAndEmptiesTheCell) {
  Playback playback(std::nullopt);
  playback.second_of(30);
  calls::RemoteScreenView view;
  view.playback = playback.cell;
  view.remote_image = playback.picture;
  view.own_preview = std::make_shared<const quirn::ImageSource>(
      *calls::frame_to_image(std::vector<std::uint8_t>(4, 0), 1, 1));
  playback.window->app().update([&](quirn::App& app) { view.stop_playback(app); });
  EXPECT_FALSE(view.remote_image || view.own_preview);
  EXPECT_FALSE(playback.cell->rate_known || playback.cell->ticking());
  EXPECT_EQ(playback.picture.use_count(), 1) << "the deferred release has dropped its hold";
}

}  // namespace veska::desktop::chat_preview::screen_playback_test
