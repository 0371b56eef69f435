// The outgoing share's session rules on the link, the capture exchange's
// pacing and hand-over, the preview thumbnail, and the remote screen's
// decode worker over real OpenH264 units. No display: the capture engine
// refuses here, which is itself the start-up failure path.

#include "veska/screen_capture/screen_share.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <thread>

#include "veska/media/screen/i420.hpp"
#include "veska/media/screen/screen_codec.hpp"
#include "veska/media/session/frame_buffers.hpp"
#include "veska/screen_capture/capture_exchange.hpp"
#include "veska/testing/busy_cores.hpp"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace veska::screen_capture {
namespace {

// The texts that name the system: Windows' in its build, the desktop on Linux.
#if defined(_WIN32)
constexpr std::string_view k_picker_failure = "Windows не смогла открыть выбор источника";
constexpr std::string_view k_start_failure = "Windows не смогла начать захват выбранного окна";
#else
constexpr std::string_view k_picker_failure = "Рабочий стол не смог открыть выбор источника";
constexpr std::string_view k_start_failure = "Рабочий стол не смог начать захват выбранного окна";
#endif

using namespace std::chrono_literals;
namespace session = media::session;

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

std::shared_ptr<Link> link_at(std::int32_t level) {
  auto link = Link::create();
  link->peer_video_level.store(level);
  return link;
}

CaptureSource window_source(std::optional<std::uint32_t> pid) {
  return CaptureSource{.name = "Окно", .process_id = pid, .handle = 0x1234, .kind = CaptureSource::Kind::Window};
}

/// Access units of a small moving picture from OpenH264.
std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> encoded_units(int count) {
  auto encoder = media::screen::ScreenEncoder::create({360, 15, 400'000});
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> units;
  std::vector<std::uint8_t> rgba(64 * 48 * 4);
  for (int i = 0; i < count; ++i) {
    // A still pattern with a small block moving over it: only the first unit is a key frame.
    for (std::size_t p = 0; p < rgba.size(); ++p) rgba[p] = static_cast<std::uint8_t>((p / 4 % 64) * 3);
    for (int y = 8; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) rgba[(std::size_t(y) * 64 + std::size_t(x + i * 2)) * 4] = 250;
    }
    auto unit = encoder->encode_rgba(64, 48, rgba, false);
    if (unit && !unit->empty()) units.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(*unit)));
  }
  return units;
}

TEST(ScreenShareStart, RefusalsInOrder) {
  struct Case {
    std::int32_t level;
    bool closed;
    std::uint32_t height, fps;
    const char* text;
  };
  const Case cases[] = {
      {42, false, 600, 30, "Неизвестный режим демонстрации"},
      {42, false, 720, 20, "Неизвестный режим демонстрации"},
      {0, false, 720, 30, "Видеодорожка звонка ещё недоступна"},
      {42, true, 720, 30, "Видеодорожка звонка ещё недоступна"},
      {31, false, 1080, 30, "Собеседник поддерживает демонстрацию до 720p, 30 кадров/с"},
      {31, false, 720, 60, "Собеседник поддерживает демонстрацию до 720p, 30 кадров/с"},
      // Past the checks: the failure text of a picker resolution is the answer.
      {31, false, 720, 30, "источник"},
  };
  for (const Case& c : cases) {
    const auto link = link_at(c.level);
    link->closed.store(c.closed);
    const auto started =
        ScreenShare::start(link, ShareSourceFailure{"источник"}, ShareStartOptions{c.height, c.fps, false, nullptr});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.text) << c.level << " " << c.height << "/" << c.fps;
    EXPECT_TRUE(std::holds_alternative<session::ShareIdle>(link->share.status()));
  }
  const auto link = link_at(42);
  EXPECT_EQ(ScreenShare::start(link, SystemPicker{7}, {}).error(), k_picker_failure);
  EXPECT_TRUE(std::holds_alternative<session::ShareIdle>(link->share.status()));
}

TEST(ScreenShareStart, AShareUnderWayBlocksASecondAndAFailedOneDoesNot) {
  const auto link = link_at(42);
  ASSERT_TRUE(link->share.begin_share());  // a share starting
  const std::uint64_t generation = link->share.generation();
  EXPECT_EQ(ScreenShare::start(link, window_source(7), {}).error(), "Демонстрация уже запущена");
  EXPECT_EQ(link->share.generation(), generation);
  ScreenShare::stop(*link);

  // Here the engine refuses every capture: the sender ends with its start-up text.
  ASSERT_TRUE(ScreenShare::start(link, window_source(7), {}));
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<session::ShareFailed>(link->share.status()); }));
  EXPECT_EQ(std::get<session::ShareFailed>(link->share.status()).text, k_start_failure);
  ASSERT_TRUE(ScreenShare::start(link, window_source(7), {}));
  const auto status = link->share.status();
  EXPECT_TRUE(std::holds_alternative<session::ShareStarting>(status) || std::holds_alternative<session::ShareFailed>(status));
}

TEST(ScreenShareStop, EndsTheGenerationSoOldPublishersChangeNothing) {
  const auto link = link_at(42);
  const std::uint64_t token = *link->share.begin_share();
  link->share.publish(token, session::ShareActive{});
  EXPECT_TRUE(link->share.store_preview_for(token, {{1, 2, 3, 4}, 1, 1}));
  (void)link->screen_frames.try_push(session::EncodedScreenFrame{{1}, token, 0});
  link->quality_level.store(3);
  ScreenShare::stop(*link);
  EXPECT_EQ(link->screen_frames.size(), 0U);
  EXPECT_EQ(link->quality_level.load(), 0);
  link->share.publish(token, session::ShareFailed{"поздно"});
  EXPECT_FALSE(link->share.store_preview_for(token, {{1, 2, 3, 4}, 1, 1}));
  EXPECT_TRUE(std::holds_alternative<session::ShareIdle>(link->share.status()));
  EXPECT_FALSE(ScreenShare::is_current(*link, token));
  EXPECT_EQ(ScreenShare::start(link_at(42), window_source(1), {.height = 720, .frame_rate = 30}).has_value(), true);
}

TEST(ScreenShareStop, APreviewNotWantedIsFreed) {
  const auto link = link_at(42);
  const std::uint64_t token = *link->share.begin_share();
  link->share.publish(token, session::ShareActive{});
  ASSERT_TRUE(link->share.store_preview_for(token, {{9, 9, 9, 9}, 1, 1}));
  EXPECT_FALSE(ScreenShare::poll_preview(*link, false).second);
  EXPECT_FALSE(ScreenShare::poll_preview(*link, true).second);  // freed, not kept
  ASSERT_TRUE(link->share.store_preview_for(token, {{8, 8, 8, 8}, 1, 1}));
  const auto [status, preview] = ScreenShare::poll_preview(*link, true);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->rgba[0], 8);
  EXPECT_TRUE(std::holds_alternative<session::ShareActive>(status));
}

// A share whose capture is refused (as everywhere here) ends at once, so
// its sender's end races the share's own start. Two hundred of them with the
// cores busy, each on a link dropped at once or on one link started again as
// soon as it failed, leave the threads started after them whole: a decode
// worker still decodes. (Under Wine, senders let go instead of joined once
// made later threads start with another's arguments or none.)
TEST(ScreenShareStress, SendersThatEndAtOnceLeaveLaterThreadsWhole) {
  veska::testing::BusyCores busy;
  const auto link = link_at(42);
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(ScreenShare::start(link_at(42), window_source(7), {})) << round;
    ASSERT_TRUE(ScreenShare::start(link, window_source(7), {})) << round;
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<session::ShareFailed>(link->share.status()); }))
        << "share " << round << " never ended";
  }
  auto key = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t generation = link->set_remote_screen_active(true);
  std::optional<ScreenDecoder> decoder;
  deliver_screen_unit(decoder, {encoded_units(1).front(), generation}, link, key, nullptr);
  EXPECT_TRUE(eventually([&] { return link->remote_screen().picture.has_value(); }));
}

TEST(ScreenShareAudio, TargetsTheWindowsProcessTreeOrAllButThisProgram) {
#if defined(_WIN32)
  const auto self = static_cast<std::uint32_t>(_getpid());
#else
  const auto self = static_cast<std::uint32_t>(::getpid());
#endif
  EXPECT_EQ(screen_audio_target(window_source(4242)), (ScreenAudioTarget{0, 4242}));
  EXPECT_EQ(screen_audio_target(window_source(std::nullopt)), (ScreenAudioTarget{1, self}));
  CaptureSource screen = window_source(std::nullopt);
  screen.kind = CaptureSource::Kind::Screen;
  EXPECT_EQ(screen_audio_target(screen), (ScreenAudioTarget{1, self}));
  EXPECT_EQ(screen_audio_target(SystemPicker{}), (ScreenAudioTarget{1, self}));
}

TEST(CaptureExchange, NextFrameDue) {
  const auto now = Clock::now();
  const auto interval = std::chrono::microseconds(16'666);
  EXPECT_EQ(next_frame_due(std::nullopt, now + interval, interval, now), now + interval);
  // On time: an interval after the previous due time.
  EXPECT_EQ(next_frame_due(now, now + interval, interval, now), now + interval);
  // Late: never more than half an interval after now.
  EXPECT_EQ(next_frame_due(now - 100ms, now + interval, interval, now), now + interval / 2);
}

ArrivedFrame frame_of(const std::vector<std::uint8_t>& bgrx, std::uint32_t w, std::uint32_t h) {
  return ArrivedFrame{std::nullopt, w, h, w * 4, bgrx, k_rgba_pixel_format, true, {}};
}

TEST(CaptureExchange, PacesToTheTargetRate) {
  const auto link = link_at(42);
  const std::uint64_t token = *link->share.begin_share();
  const std::vector<std::uint8_t> pixels(4 * 4 * 4, 7);
  struct Case {
    std::uint64_t interval_us;
    std::chrono::microseconds step;
    int frames, passed;
  };
  // 60 fps from frames every 8 ms: every second one.
  for (const Case c : {Case{16'666, 8ms, 20, 10}}) {
    auto exchange = std::make_shared<CaptureExchange>(*link, token, c.interval_us);
    ShareFrameHandler handler(exchange);
    int passed = 0;
    const auto start = Clock::now();
    for (int i = 0; i < c.frames; ++i) {
      StopRequest stop;
      handler.on_frame(frame_of(pixels, 4, 4), stop, start + c.step * i);
      if (auto taken = exchange->ready_frame.try_pop()) {
        ++passed;
        exchange->recycle(std::move(taken->rgba));
      }
    }
    EXPECT_EQ(passed, c.passed) << c.interval_us;
  }
  // A frame up to 4 ms early passes, also at 15 fps, where a quarter
  // interval would be 16 ms.
  struct Early {
    std::uint64_t interval_us;
    std::chrono::milliseconds early;
    bool passes;
  };
  for (const Early e : {Early{16'666, 3ms, true}, Early{66'666, 3ms, true}, Early{66'666, 5ms, false}}) {
    auto exchange = std::make_shared<CaptureExchange>(*link, token, e.interval_us);
    ShareFrameHandler handler(exchange);
    StopRequest stop;
    const auto start = Clock::now();
    handler.on_frame(frame_of(pixels, 4, 4), stop, start);
    (void)exchange->ready_frame.try_pop();
    handler.on_frame(frame_of(pixels, 4, 4), stop, start + std::chrono::microseconds(e.interval_us) - e.early);
    EXPECT_EQ(exchange->ready_frame.try_pop().has_value(), e.passes) << e.interval_us << " " << e.early.count();
  }
}

TEST(CaptureExchange, OnlyTheNewestFrameWaitsAndItsBufferReturns) {
  const auto link = link_at(42);
  const std::uint64_t token = *link->share.begin_share();
  auto exchange = std::make_shared<CaptureExchange>(*link, token, 0);
  ShareFrameHandler handler(exchange);
  const std::vector<std::uint8_t> blue{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
  StopRequest stop;
  const auto start = Clock::now();
  handler.on_frame(frame_of(std::vector<std::uint8_t>(16, 0), 2, 2), stop, start);
  handler.on_frame(frame_of(blue, 2, 2), stop, start + 100ms);
  EXPECT_EQ(exchange->free_buffers.size(), 2U);  // the first frame's buffer came back
  const auto taken = exchange->ready_frame.try_pop();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->rgba, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}));
  EXPECT_FALSE(stop.requested());
}

// Rows of every length the vector loops (sixteen or thirty-two pixels a
// step) and their tail share, from padded rows, by every path: red and blue
// change places, green stays, alpha becomes 255, and nothing of the padding
// or past a row is read into the picture.
TEST(CaptureExchange, TheRowCopySwapsEveryPixelOfPaddedRows) {
  for (const RowCopyPath path : available_row_copy_paths()) {
    for (const std::uint32_t width : {1U, 15U, 16U, 17U, 31U, 32U, 37U, 71U}) {
      SCOPED_TRACE(::testing::Message() << "path " << int(path));
      const std::uint32_t height = 3;
      const std::uint32_t pitch = width * 4 + 12;
      std::vector<std::uint8_t> bgrx(std::size_t{pitch} * height, 0xEE);
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          std::uint8_t* p = &bgrx[std::size_t{y} * pitch + std::size_t{x} * 4];
          p[0] = static_cast<std::uint8_t>(x);       // blue
          p[1] = static_cast<std::uint8_t>(y);       // green
          p[2] = static_cast<std::uint8_t>(200 - x); // red
          p[3] = 0x5A;                               // whatever X left there
        }
      }
      std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4 + 4, 0x11);
      copy_bgrx_to_rgba(bgrx, width, height, pitch, rgba.data(), 0, path);
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
          ASSERT_EQ((std::vector<std::uint8_t>(p, p + 4)),
                    (std::vector<std::uint8_t>{static_cast<std::uint8_t>(200 - x), static_cast<std::uint8_t>(y),
                                               static_cast<std::uint8_t>(x), 255}))
              << width << " wide, at " << x << "," << y;
        }
      }
      EXPECT_EQ(rgba.back(), 0x11) << "nothing written past the picture";
    }
  }
}

// With the changes each frame names, a pooled buffer that held an older
// frame takes only what changed since; whatever order the buffers come back
// in, with frames paced away, left in the slot, changed whole or named past
// the edge, every frame taken equals the picture: as RGBA, as the software
// encoder's I420 (changes at odd places take their whole 2 x 2 blocks), and
// with the format changing from frame to frame.
TEST(CaptureExchange, ABufferTakesOnlyWhatChangedSinceItsFrameAndStaysExact) {
  enum class Format { Rgba, I420, Alternating };
  for (const Format format : {Format::Rgba, Format::I420, Format::Alternating}) {
    SCOPED_TRACE(static_cast<int>(format));
    const auto link = link_at(42);
    const std::uint64_t token = *link->share.begin_share();
    auto exchange = std::make_shared<CaptureExchange>(*link, token, 0);
    ShareFrameHandler handler(exchange);
    constexpr std::uint32_t w = 8;
    constexpr std::uint32_t h = 6;
    std::vector<std::uint8_t> picture(std::size_t{w} * h * 4, 0);
    const auto expected = [&](bool i420) {
      std::vector<std::uint8_t> out(i420 ? picture.size() * 3 / 8 : picture.size());
      if (i420) {
        media::screen::bgrx_to_i420(picture.data(), w * 4, w, h, media::screen::i420_area(out, w, h));
      } else {
        copy_bgrx_to_rgba(picture, w, h, w * 4, out.data());
      }
      return out;
    };
    struct Step {
      std::vector<ChangedArea> changed;
      bool all;
      int after_ms;
      bool take;
    };
    const Step steps[] = {
        {{}, true, 100, true},
        {{{1, 1, 2, 2}}, false, 100, true},
        {{{0, 5, 8, 1}}, false, 1, false},  // paced away
        {{{6, 0, 5, 3}}, false, 100, true},  // past the right edge
        {{{2, 2, 1, 1}, {3, 3, 2, 2}}, false, 100, false},  // left in the slot, replaced by the next
        {{{0, 0, 1, 1}}, false, 100, true},
        {{}, true, 100, true},
        {{{4, 1, 3, 3}}, false, 100, true},
        {{{7, 5, 1, 1}}, false, 100, true},
        {{{0, 2, 8, 2}}, false, 100, true},
        {{}, false, 100, true},  // nothing changed
    };
    std::deque<std::vector<std::uint8_t>> held;
    auto now = Clock::now();
    std::uint8_t value = 10;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const Step& step = steps[i];
      value = static_cast<std::uint8_t>(value + 17);
      const auto paint = [&](std::uint32_t x, std::uint32_t y) {
        std::uint8_t* p = &picture[(std::size_t{y} * w + x) * 4];
        p[0] = value;
        p[1] = static_cast<std::uint8_t>(value + x);
        p[2] = static_cast<std::uint8_t>(value + y);
      };
      const bool i420 = format == Format::I420 || (format == Format::Alternating && i % 2 == 1);
      exchange->direct_height.store(i420 ? 1080 : 0);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          bool inside = step.all;
          for (const ChangedArea& a : step.changed) inside = inside || (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height);
          if (inside) paint(x, y);
        }
      }
      const ArrivedFrame frame{std::nullopt, w, h, w * 4, picture, k_rgba_pixel_format, step.all, step.changed};
      now += std::chrono::milliseconds(step.after_ms);
      StopRequest stop;
      handler.on_frame(frame, stop, now);
      ASSERT_FALSE(stop.requested()) << "step " << i;
      if (!step.take) continue;
      auto taken = exchange->ready_frame.try_pop();
      ASSERT_TRUE(taken) << "step " << i;
      EXPECT_EQ(taken->i420, i420) << "step " << i;
      EXPECT_EQ(taken->rgba, expected(i420)) << "step " << i;
      held.push_back(std::move(taken->rgba));
      if (held.size() > 1) {
        exchange->recycle(std::move(held.front()));
        held.pop_front();
      }
    }
  }
}

TEST(CaptureExchange, RefusedSizesAndStaleSharesStopTheCapture) {
  const auto link = link_at(42);
  const std::uint64_t token = *link->share.begin_share();
  for (const auto& [w, h] : {std::pair{1U, 1U}, std::pair{8193U, 2U}}) {
    auto exchange = std::make_shared<CaptureExchange>(*link, token, 0);
    ShareFrameHandler handler(exchange);
    const std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4, 0);
    StopRequest stop;
    handler.on_frame(frame_of(pixels, w, h), stop, Clock::now());
    EXPECT_TRUE(stop.requested());
    EXPECT_TRUE(exchange->capture_failed.load());
  }
  auto exchange = std::make_shared<CaptureExchange>(*link, token, 0);
  ShareFrameHandler handler(exchange);
  ScreenShare::stop(*link);
  StopRequest stop;
  handler.on_frame(frame_of(std::vector<std::uint8_t>(16, 0), 2, 2), stop, Clock::now());
  EXPECT_TRUE(stop.requested());
  EXPECT_FALSE(exchange->capture_failed.load());
  EXPECT_FALSE(exchange->ready_frame.try_pop());
}

// The capture side, the sender and a stop on three threads with the cores
// busy: once the stop returned no frame reaches the sender, and the three
// pooled buffers all come back.
TEST(CaptureExchangeStress, NoFrameAfterTheStopAndNoBufferLost) {
  veska::testing::BusyCores busy;
  const std::vector<std::uint8_t> pixels(16 * 16 * 4, 9);
  for (int round = 0; round < 200; ++round) {
    const auto link = link_at(42);
    const std::uint64_t token = *link->share.begin_share();
    auto exchange = std::make_shared<CaptureExchange>(*link, token, 0);
    ShareFrameHandler handler(exchange);
    std::atomic<bool> stopped{false};
    std::atomic<bool> captured{false};
    std::atomic<int> late{0};
    std::thread capture([&] {
      const auto start = Clock::now();
      for (int i = 0; i < 2000; ++i) {
        StopRequest stop;
        const bool after_stop = stopped.load();
        const std::size_t before = exchange->free_buffers.size();
        handler.on_frame(frame_of(pixels, 16, 16), stop, start + std::chrono::milliseconds(20 * i));
        if (after_stop && !stop.requested() && exchange->free_buffers.size() < before) ++late;
        if (stop.requested()) break;
      }
      captured.store(true);
    });
    std::thread sender([&] {
      while (!captured.load()) {
        if (auto frame = exchange->ready_frame.try_pop()) exchange->recycle(std::move(frame->rgba));
        exchange->frame_signal.wait(std::chrono::microseconds(200));
      }
      if (auto frame = exchange->ready_frame.try_pop()) exchange->recycle(std::move(frame->rgba));
    });
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 9)));
      ScreenShare::stop(*link);
      stopped.store(true);
    });
    stopper.join();
    capture.join();
    sender.join();
    EXPECT_EQ(late.load(), 0) << round;
    EXPECT_EQ(exchange->free_buffers.size(), 3U) << round;
  }
}

TEST(FrameSignal, ANotifyBeforeTheWaitIsKeptAndTheWaitEndsInTime) {
  FrameSignal signal;
  signal.notify();
  const auto start = Clock::now();
  signal.wait(1s);
  EXPECT_LT(Clock::now() - start, 500ms);
  const auto again = Clock::now();
  signal.wait(20ms);
  EXPECT_GE(Clock::now() - again, 20ms);
  EXPECT_LT(Clock::now() - again, 2s);
}

TEST(PreviewThumbnail, FitsTheBoxNearestNeighbour) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  for (const Case c : {Case{1920, 1080, 320, 180}, Case{1280, 1024, 225, 180}, Case{1366, 768, 320, 179},
                       Case{200, 100, 200, 100}}) {
    const std::vector<std::uint8_t> pixels(std::size_t{c.w} * c.h * 4, 50);
    const auto picture = preview_thumbnail(frame_of(pixels, c.w, c.h));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(picture->height, c.out_h) << c.w << "x" << c.h;
  }
  const std::vector<std::uint8_t> short_rows(10, 0);
  EXPECT_EQ(preview_thumbnail(frame_of(short_rows, 4, 4)).error().text(), "Некорректный размер кадра");
}

TEST(PreviewThumbnail, TakesThePixelAtEachScaledRowAndColumnAsOpaqueRgba) {
  // Rows padded by 16 bytes: each source pixel holds its own column in blue
  // and green and its row in red, so every output pixel shows which source
  // pixel it took, and the padding (0xEE) must never show. 225 columns end
  // in a part of four.
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  for (const Case c : {Case{1366, 768, 320, 179}, Case{1283, 1024, 225, 180}}) {
    const std::uint32_t pitch = c.w * 4 + 16;
    std::vector<std::uint8_t> pixels(std::size_t{pitch} * c.h, 0xEE);
    for (std::uint32_t y = 0; y < c.h; ++y) {
      for (std::uint32_t x = 0; x < c.w; ++x) {
        std::uint8_t* p = pixels.data() + std::size_t{y} * pitch + std::size_t{x} * 4;
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(x >> 8);
        p[2] = static_cast<std::uint8_t>(y);
        p[3] = static_cast<std::uint8_t>(y >> 8);
      }
    }
    ArrivedFrame frame = frame_of(pixels, c.w, c.h);
    frame.row_pitch = pitch;
    const auto picture = preview_thumbnail(frame);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, c.out_w);
    ASSERT_EQ(picture->height, c.out_h);
    ASSERT_EQ(picture->rgba.size(), std::size_t{c.out_w} * c.out_h * 4);
    for (std::uint32_t y = 0; y < c.out_h; ++y) {
      for (std::uint32_t x = 0; x < c.out_w; ++x) {
        const std::uint8_t* p = picture->rgba.data() + (std::size_t{y} * c.out_w + x) * 4;
        const std::uint32_t column = x * c.w / c.out_w;
        const std::uint32_t row = y * c.h / c.out_h;
        ASSERT_EQ(p[0], static_cast<std::uint8_t>(row)) << c.w << ": " << x << "," << y;
        ASSERT_EQ(p[1], static_cast<std::uint8_t>(column >> 8)) << c.w << ": " << x << "," << y;
        ASSERT_EQ(p[2], static_cast<std::uint8_t>(column)) << c.w << ": " << x << "," << y;
        ASSERT_EQ(p[3], 255) << c.w << ": " << x << "," << y;
      }
    }
  }
}

TEST(ScreenDecodeWorker, DecodesIntoTheViewedGenerationOnly) {
  const auto link = link_at(42);
  auto key = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t generation = link->set_remote_screen_active(true);
  const auto units = encoded_units(3);
  ASSERT_GE(units.size(), 2U);
  std::optional<ScreenDecoder> decoder;
  for (const auto& unit : units) deliver_screen_unit(decoder, {unit, generation}, link, key, nullptr);
  ASSERT_TRUE(eventually([&] { return link->remote_screen().picture.has_value(); }));
  const auto picture = link->take_remote_picture();
  EXPECT_EQ(picture->width, 64U);
  EXPECT_EQ(picture->height, 48U);
  EXPECT_FALSE(key->load());
  // A unit of an older viewing generation is decoded but never shown.
  const std::uint64_t newer = link->set_remote_screen_active(false) + 1;
  (void)link->set_remote_screen_active(true);
  deliver_screen_unit(decoder, {units.back(), newer - 1}, link, key, nullptr);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(link->remote_screen().picture.has_value());
  // A corrupt unit asks for a key frame at once.
  deliver_screen_unit(decoder, {std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 1, 0x65}),
                                link->remote_screen().generation},
                      link, key, nullptr);
  EXPECT_TRUE(eventually([&] { return key->load(); }));
}

TEST(ScreenDecodeWorker, UnitsBeforeAKeyFrameAreSkippedAndSixAskForOne) {
  const auto link = link_at(42);
  auto key = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t generation = link->set_remote_screen_active(true);
  const auto units = encoded_units(8);
  ASSERT_GE(units.size(), 7U);
  auto failures = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto decoder = ScreenDecoder::start(link, key, nullptr, failures);
  ASSERT_TRUE(decoder);
  // Each unit waits for room: a full queue would ask for a key frame too.
  const auto give = [&](int i) {
    return eventually([&] { return decoder->offer({units[i], generation}) == ScreenDecoder::Offer::Queued; });
  };
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(give(i)) << "unit " << i << " found no room";
  EXPECT_FALSE(key->load());
  ASSERT_TRUE(give(6));
  EXPECT_TRUE(eventually([&] { return key->load(); }));
  EXPECT_FALSE(link->remote_screen().picture.has_value());
  EXPECT_EQ(failures->load(), 0U) << "no picture yet is no decode failure";
  // A unit the checks refuse is one.
  ASSERT_TRUE(eventually([&] {
    return decoder->offer({std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 2, 0x65}),
                           generation}) == ScreenDecoder::Offer::Queued;
  }));
  EXPECT_TRUE(eventually([&] { return failures->load() == 1U; }));
}

TEST(ScreenDecodeWorker, AFullQueueDropsAndAClosedOneRestarts) {
  const auto link = link_at(42);
  auto key = std::make_shared<std::atomic<bool>>(false);
  // A worker that does not take units: the queue alone.
  auto queue = std::make_shared<DecodeQueue>();
  std::optional<ScreenDecoder> decoder(ScreenDecoder{queue});
  const auto unit = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 1, 0x65});
  for (std::size_t i = 0; i < ScreenDecoder::k_queue_slots; ++i) deliver_screen_unit(decoder, {unit, 1}, link, key, nullptr);
  EXPECT_FALSE(key->load());
  deliver_screen_unit(decoder, {unit, 1}, link, key, nullptr);
  EXPECT_TRUE(key->exchange(false));
  EXPECT_EQ(queue->units.size(), ScreenDecoder::k_queue_slots);
  queue->receiver_gone = true;
  deliver_screen_unit(decoder, {unit, 1}, link, key, nullptr);
  EXPECT_FALSE(decoder.has_value());
  EXPECT_TRUE(key->exchange(false));
  // The next unit starts a real worker, which decodes it.
  const std::uint64_t generation = link->set_remote_screen_active(true);
  deliver_screen_unit(decoder, {encoded_units(1).front(), generation}, link, key, nullptr);
  EXPECT_TRUE(decoder.has_value());
  EXPECT_TRUE(eventually([&] { return link->remote_screen().picture.has_value(); }));
}

// The worker writes each picture into one of a few buffers that the view
// hands back from its own thread: under busy cores no picture the view still
// holds is written over, and a long stream of one size stays within a few
// buffers.
TEST(ScreenDecodeWorkerStress, PicturesComeBackAndAreNeverWrittenWhileTheViewHoldsThem) {
  veska::testing::BusyCores busy;
  const auto link = link_at(42);
  auto key = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t generation = link->set_remote_screen_active(true);
  const auto units = encoded_units(12);
  ASSERT_GE(units.size(), 10U);
  // Read as the engine reads it, while the worker writes it.
  auto failures = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::uint32_t failed = 0;
  auto decoder = ScreenDecoder::start(link, key, nullptr, failures);
  ASSERT_TRUE(decoder);
  std::atomic<bool> done{false};
  std::atomic<int> shown{0};
  std::atomic<int> overwritten{0};
  std::atomic<int> without_return{0};
  std::set<const std::uint8_t*> buffers;
  std::thread view([&] {
    while (!done.load()) {
      auto picture = link->take_remote_picture();
      if (!picture) {
        std::this_thread::yield();
        continue;
      }
      if (!picture->give_back) ++without_return;
      // Held a while, as a drawn frame is: the bytes must not move meanwhile.
      const std::vector<std::uint8_t> copy = picture->rgba;
      std::this_thread::sleep_for(1ms);
      if (copy != picture->rgba) ++overwritten;
      buffers.insert(picture->rgba.data());
      ++shown;
      if (picture->give_back) picture->give_back(std::move(picture->rgba));
    }
  });
  // A picture the view has not taken yet is replaced by the next one (its
  // buffer coming back too), so the view shows only some of them: how many
  // depends on the scheduler, and units are offered until it has shown ten.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool queued = true;
  int rounds = 0;
  for (; queued && (rounds < 40 || shown.load() < 10) && std::chrono::steady_clock::now() < deadline; ++rounds) {
    for (std::size_t i = 0; queued && i < units.size(); ++i) {
      queued = eventually([&] { return decoder->offer({units[i], generation}) == ScreenDecoder::Offer::Queued; });
      failed += failures->exchange(0);
    }
  }
  EXPECT_TRUE(queued) << "round " << rounds << ": a unit found no room";
  EXPECT_TRUE(eventually([&] { return shown.load() >= 10; }, 5s))
      << "pictures shown: " << shown.load() << " in " << rounds << " rounds";
  decoder.reset();
  done.store(true);
  view.join();
  EXPECT_EQ(overwritten.load(), 0);
  EXPECT_EQ(without_return.load(), 0);
  EXPECT_LE(buffers.size(), media::session::FrameBuffers::k_kept + 2) << "pictures " << shown.load();
  EXPECT_EQ(failed + failures->load(), 0U) << "a whole stream is no failure";
}

// Kept buffers are bounded, and one returned after its set is gone is freed.
TEST(FrameBuffers, KeepAFewAndOutliveNothing) {
  auto set = std::make_shared<media::session::FrameBuffers>();
  EXPECT_EQ(set->take().capacity(), 0U) << "nothing kept yet";
  const auto give_back = set->returner();
  for (int i = 0; i < 5; ++i) give_back(std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(i)));
  for (std::size_t i = 0; i < media::session::FrameBuffers::k_kept; ++i) EXPECT_EQ(set->take().size(), 64U) << i;
  EXPECT_EQ(set->take().capacity(), 0U) << "only k_kept were kept";
  set.reset();
  give_back(std::vector<std::uint8_t>(64, 9));  // freed: no set to keep it
}

}  // namespace
}  // namespace veska::screen_capture
