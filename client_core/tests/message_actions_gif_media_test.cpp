// GIF previews and the picker's loads against the loopback service, with
// in-memory decoders: limits and signatures, cancellation mid-request, and
// at most three decodes at once.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/message_actions/gif_media.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"

namespace veska::client_core {
namespace {

using namespace message_actions;
using veska::testing::Response;

const Uuid k_gif = Uuid::parse("00000000-0000-4000-8000-0000000000c1").value();
const std::string k_preview = "/api/v1/gifs/00000000-0000-4000-8000-0000000000c1/preview";
const std::string k_thumbnail = "/api/v1/files/00000000-0000-4000-8000-0000000000c1/thumbnail";

std::string mp4(std::size_t size) {
  std::string out = std::string("\0\0\0\x18", 4) + "ftypmp42";
  out.resize(size, 'm');
  return out;
}
std::string webp(std::size_t size) {
  std::string out = std::string("RIFF\0\0\0\0", 8) + "WEBPVP8 ";
  out.resize(size, 'w');
  return out;
}

struct Picture final : GifPicture {
  explicit Picture(std::size_t bytes) : size(bytes) {}
  std::size_t size;
};

/// Decoders that count and, when asked, hold every decode until released.
class FakeDecoders final : public GifDecoders {
 public:
  std::shared_ptr<const GifPicture> decode_gif_preview(std::string_view bytes) override {
    std::unique_lock lock(m_mutex);
    ++started;
    ++running;
    peak = std::max(peak, running);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !hold || released > 0; });
    if (hold) --released;
    --running;
    return std::make_shared<Picture>(bytes.size());
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::string_view bytes) override {
    if (bytes.starts_with("\x89PNG")) return std::pair<std::uint32_t, std::uint32_t>{300, 200};
    return std::nullopt;
  }
  std::shared_ptr<const GifPicture> image_from_bytes(std::string bytes) override {
    return std::make_shared<Picture>(bytes.size());
  }

  void wait_running(int count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return running == count; });
  }
  void release_one() {
    std::lock_guard lock(m_mutex);
    ++released;
    m_changed.notify_all();
  }

  bool hold = false;
  int started = 0;
  int running = 0;
  int peak = 0;
  int released = 0;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

class GifMediaTest : public test::LoopbackFixture {
 protected:
  std::string preview(Response response, GifPreviewUse use) {
    server->route("GET", k_preview, std::move(response));
    auto result = run(fetch_gif_preview(api, session(), k_gif, use));
    return result ? "ok" : result.error().text();
  }
};

TEST_F(GifMediaTest, PreviewKindsLimitsAndSignatures) {
  const std::string too_large = "Ответ превышает допустимый размер";
  const std::string bad = k_bad_messaging_answer;
  const veska::testing::HeaderList as_mp4 = {{"content-type", "video/mp4"}};
  struct Case {
    std::string name;
    Response response;
    GifPreviewUse use;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"mp4 at its limit", Response{.headers = as_mp4, .chunks = {mp4(5242880)}}, GifPreviewUse::Picker, "ok"},
      {"mp4 over it", Response{.headers = as_mp4, .chunks = {mp4(5242881)}}, GifPreviewUse::Picker, too_large},
      {"short mp4", Response{.headers = as_mp4, .chunks = {mp4(12).substr(0, 7)}}, GifPreviewUse::Picker, bad},
      {"picker webp over 512 KiB", Response{.chunks = {webp(524289)}}, GifPreviewUse::Picker, too_large},
      {"chat webp over 512 KiB", Response{.chunks = {webp(524289)}}, GifPreviewUse::Chat, "ok"},
      {"riff of another kind", Response{.chunks = {std::string("RIFF\0\0\0\0WAVEfmt ", 16)}}, GifPreviewUse::Chat, bad},
      {"eleven bytes", Response{.chunks = {webp(12).substr(0, 11)}}, GifPreviewUse::Chat, bad},
      {"mp4 type with a parameter",
       Response{.headers = {{"content-type", "video/mp4; codecs=avc1"}}, .chunks = {mp4(100)}}, GifPreviewUse::Chat,
       bad},
      {"not found", Response{.status = 404}, GifPreviewUse::Chat, "Сервер вернул HTTP 404 Not Found"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview(c.response, c.use), c.outcome) << c.name;
  EXPECT_EQ(server->requests().back().target, k_preview + "?chat=true&motion=true");
}

TEST_F(GifMediaTest, StillPictureAndItsAspectRatio) {
  auto decoders = std::make_shared<FakeDecoders>();
  auto load = [&] {
    auto [cancel, cancelled] = runtime::Oneshot<runtime::Done>::channel();
    return run(load_gif_media(rt, api, session(), decoders, k_gif, GifMotion::Still, std::move(cancelled)));
  };
  server->route("GET", k_thumbnail, Response{.chunks = {std::string("\x89PNG\r\n\x1A\nrest", 12)}});
  auto media = load();
  const auto& still = std::get<GifMedia::Still>(media.value);
  EXPECT_EQ(still.size, GifMedia::SizeState::Read);
  EXPECT_FLOAT_EQ(still.aspect_ratio, 1.5F);
  ASSERT_TRUE(still.image);

  server->route("GET", k_thumbnail, Response{.chunks = {std::string("\xFF\xD8\xFFjpeg", 7)}});
  media = load();
  EXPECT_EQ(std::get<GifMedia::Still>(media.value).size, GifMedia::SizeState::Unreadable);
  EXPECT_TRUE(std::get<GifMedia::Still>(media.value).image);

  server->route("GET", k_thumbnail, Response{.status = 500});
  media = load();
  EXPECT_EQ(std::get<GifMedia::Still>(media.value).size, GifMedia::SizeState::FetchFailed);
  EXPECT_FALSE(std::get<GifMedia::Still>(media.value).image);
}

TEST_F(GifMediaTest, DroppedSignalCancelsARequestInFlight) {
  auto decoders = std::make_shared<FakeDecoders>();
  server->route("GET", k_preview, Response{.chunks = {webp(64)}, .stall = true});
  auto [cancel, cancelled] = runtime::Oneshot<runtime::Done>::channel();
  auto handle = rt.spawn(load_gif_media(rt, api, session(), decoders, k_gif, GifMotion::Moving, std::move(cancelled)));
  wait_for_hits("GET", k_preview);
  { auto gone = std::move(cancel); }
  auto outcome = runtime::wait_blocking(handle);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<GifMedia::Cancelled>(outcome->value));
  server->release_stalls();
  EXPECT_EQ(decoders->started, 0);
}

TEST_F(GifMediaTest, AtMostThreeDecodesAtOnce) {
  auto decoders = std::make_shared<FakeDecoders>();
  decoders->hold = true;
  server->route("GET", k_preview, Response{.chunks = {webp(64)}});
  std::vector<runtime::Oneshot<runtime::Done>::Sender> signals;
  std::vector<runtime::JoinHandle<GifMedia>> loads;
  for (int i = 0; i < 5; ++i) {
    auto [cancel, cancelled] = runtime::Oneshot<runtime::Done>::channel();
    signals.push_back(std::move(cancel));
    loads.push_back(rt.spawn(load_gif_media(rt, api, session(), decoders, k_gif, GifMotion::Moving,
                                            std::move(cancelled))));
  }
  wait_for_hits("GET", k_preview, 5);
  decoders->wait_running(3);
  for (int i = 0; i < 5; ++i) decoders->release_one();
  for (auto& load : loads) {
    auto outcome = runtime::wait_blocking(load);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(std::get<GifMedia::Moving>(outcome->value).image);
  }
  EXPECT_EQ(decoders->started, 5);
  EXPECT_EQ(decoders->peak, 3);
}

// Cancels racing loads from another thread while every core is kept busy:
// each load ends either cancelled or loaded, and no decode permit is lost.
TEST_F(GifMediaTest, CancelsRacingLoadsKeepEveryPermit) {
  auto decoders = std::make_shared<FakeDecoders>();
  server->route("GET", k_preview, Response{.chunks = {webp(64)}});
  std::atomic<bool> busy{true};
  std::vector<std::thread> spinners;
  for (unsigned i = 0; i < std::max(2U, std::thread::hardware_concurrency()); ++i) {
    spinners.emplace_back([&] {
      while (busy.load(std::memory_order_relaxed)) {
      }
    });
  }
  int cancelled_count = 0;
  for (int round = 0; round < 200; ++round) {
    auto [cancel, cancelled] = runtime::Oneshot<runtime::Done>::channel();
    auto load = rt.spawn(load_gif_media(rt, api, session(), decoders, k_gif, GifMotion::Moving, std::move(cancelled)));
    if (round % 2 == 0) {
      (void)cancel.send(runtime::Done{});
    } else {
      auto gone = std::move(cancel);
    }
    auto outcome = runtime::wait_blocking(load);
    ASSERT_TRUE(outcome.has_value());
    if (std::holds_alternative<GifMedia::Cancelled>(outcome->value)) {
      ++cancelled_count;
    } else {
      EXPECT_TRUE(std::get<GifMedia::Moving>(outcome->value).image);
    }
  }
  busy = false;
  for (auto& spinner : spinners) spinner.join();
  EXPECT_GT(cancelled_count, 0);
  // Decodes still running after a cancel give their permits back when they end.
  std::vector<runtime::Semaphore::Permit> permits;
  for (int i = 0; i < 3; ++i) {
    auto acquire = gif_decode_permits()->acquire();
    auto permit = runtime::wait_blocking(acquire);
    ASSERT_TRUE(permit.has_value());
    permits.push_back(std::move(*permit));
  }
  EXPECT_FALSE(gif_decode_permits()->try_acquire().has_value());
}

}  // namespace
}  // namespace veska::client_core
