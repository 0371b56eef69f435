// The shared block of a voice session: its defaults, the screen-share cells
// and their wake-ups, the link's queues and the device-edge resampler.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "veska/media/session/bounded_queue.hpp"
#include "veska/media/session/mono_resampler.hpp"
#include "veska/media/session/voice_session_link.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::media::session {
namespace {

/// Counts how often the link's notifier wakes one waiter registered now.
class WakeCounter {
 public:
  // Keeps a pointer without owning the notifier, so the link must outlive the counter. The tests
  // declare the link first for that reason.
  explicit WakeCounter(runtime::Notify& notify) : m_notify(&notify) {}
  /// Registers a fresh waiter (a woken one is gone).
  void arm() {
    m_waiter.emplace(m_notify->notified());
    // The waker gets its own reference to the count and does not capture this object, so a wake
    // that arrives late still finds valid memory.
    auto count = m_count;
    // Polling is what registers the waker. An empty result means not yet woken; without that check
    // a waiter that was already complete would never be counted.
    ASSERT_FALSE(m_waiter->poll(runtime::Waker::from([count]() noexcept { count->fetch_add(1); })).has_value());
  }
  [[nodiscard]] int wakes() const { return m_count->load(); }

 private:
  runtime::Notify* m_notify;
  std::optional<runtime::Notify::Notified> m_waiter;
  std::shared_ptr<std::atomic<int>> m_count = std::make_shared<std::atomic<int>>(0);
};

// Two by two pixels of four bytes, hence 16.
PreviewFrame picture() { return PreviewFrame{std::vector<std::uint8_t>(16, 7), 2, 2}; }

TEST(VoiceStatus, FreshBlockHasTheDefaults) {
  const auto status = new_voice_audio_state();
  EXPECT_EQ(status->quality.load(), 255);
  EXPECT_EQ(status->peer_audio_state.load(), 255) << "no peer audio state known yet";
  EXPECT_EQ(status->peer_volume.load(), 100);
  EXPECT_EQ(status->screen_audio_level.load(), 100);
  EXPECT_FALSE(status->relay_config().has_value());
  EXPECT_FALSE(status->tap.has_value());
  EXPECT_FALSE(status->stopped.load() || status->muted.load() || status->deafened.load());
  // The counters are unsigned, so one check of the sum covers all three.
  EXPECT_EQ(status->captured_frames.load() + status->played_frames.load() + status->audio_counters[0].load(), 0U);

  ASSERT_NE(status->link, nullptr);
  const VoiceSessionLink& link = *status->link;
  EXPECT_TRUE(std::holds_alternative<ShareIdle>(link.share.status()));
  EXPECT_FALSE(link.share.has_preview());
  EXPECT_EQ(link.share.generation(), 0U);
  // A single snapshot, so the fields checked below belong to the same moment.
  const RemoteScreen remote = link.remote_screen();
  EXPECT_FALSE(remote.picture || remote.updated_at || remote.active);
  EXPECT_EQ(remote.generation, 0U);
  EXPECT_EQ(link.screen_frames.size(), 0U);
  EXPECT_EQ(link.screen_audio_frames->size(), 0U);
}

TEST(VoiceStatus, RelayCredentialsAreCopiedWhole) {
  const auto status = new_voice_audio_state();
  RelayConfig relay;
  relay.username = Secret("user");
  relay.password = Secret("pass");
  relay.server.port = 3478;
  status->set_relay(relay);
  // Returns a copy, which stays usable while the block's own value is replaced. Setting nullopt
  // afterwards is how the credentials are removed.
  const auto copy = status->relay_config();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->username.expose(), "user");
  EXPECT_EQ(copy->password.expose(), "pass");
  EXPECT_EQ(copy->server.port, 3478);
  status->set_relay(std::nullopt);
  EXPECT_FALSE(status->relay_config().has_value());
}

TEST(MediaStatusCell, StalePublisherChangesNothingAndWakesNobody) {
  const auto link = VoiceSessionLink::create();
  // Stored before the counter is armed, so a wake caused by storing the preview cannot be mistaken
  // for one caused by the publish.
  link->share.store_preview(picture());
  WakeCounter counter(link->changed);
  counter.arm();
  // A publisher names the generation it works for, and a mismatch makes the cell ignore it. The
  // failure would otherwise have replaced the idle status and removed the preview.
  link->share.publish(1, ShareFailed{"Ошибка"});  // generation is 0
  EXPECT_TRUE(std::holds_alternative<ShareIdle>(link->share.status()));
  EXPECT_TRUE(link->share.has_preview());
  EXPECT_EQ(counter.wakes(), 0);
}

TEST(MediaStatusCell, SameFailureTwiceWakesOnceAndANewTextWakesAgain) {
  const auto link = VoiceSessionLink::create();
  WakeCounter counter(link->changed);
  counter.arm();
  link->share.publish(0, ShareFailed{"Демонстрация прервана"});
  EXPECT_EQ(counter.wakes(), 1);
  counter.arm();
  // Equal text means an unchanged status, so the waiter armed just above stays registered. That is
  // why the next publish, which differs by a full stop, can raise the count to 2 without arming
  // again.
  link->share.publish(0, ShareFailed{"Демонстрация прервана"});
  EXPECT_EQ(counter.wakes(), 1);
  link->share.publish(0, ShareFailed{"Демонстрация прервана."});
  EXPECT_EQ(counter.wakes(), 2);
  EXPECT_EQ(std::get<ShareFailed>(link->share.status()).text, "Демонстрация прервана.");
}

TEST(MediaStatusCell, OnlyActiveKeepsThePreview) {
  struct Case {
    ShareStatus status;
    bool keeps;
  };
  const std::vector<Case> cases = {
      {ShareActive{}, true}, {ShareIdle{}, false}, {ShareStarting{}, false}, {ShareFailed{"x"}, false}};
  for (const Case& c : cases) {
    // A fresh link for each case, because a status that drops the preview would spoil the next
    // one.
    const auto link = VoiceSessionLink::create();
    link->share.store_preview(picture());
    link->share.publish(0, c.status);
    // The variant's index in the message tells which status failed.
    EXPECT_EQ(link->share.has_preview(), c.keeps) << c.status.index();
    EXPECT_EQ(link->share.status(), c.status);
  }
}

TEST(VoiceSessionLink, RemoteScreenGenerationMovesOnlyOnAChange) {
  const auto link = VoiceSessionLink::create();
  WakeCounter counter(link->changed);
  counter.arm();
  // The call returns the generation after the change: 1 for the first switch on, still 1 when
  // repeated, and 2 once it is switched off.
  EXPECT_EQ(link->set_remote_screen_active(true), 1U);
  EXPECT_EQ(counter.wakes(), 1);
  counter.arm();
  EXPECT_EQ(link->set_remote_screen_active(true), 1U);
  EXPECT_EQ(counter.wakes(), 1);
  // The time is set by the activation itself, before any picture has arrived.
  EXPECT_TRUE(link->remote_screen().updated_at.has_value());

  link->store_remote_picture(picture());
  ASSERT_TRUE(link->remote_screen().picture.has_value());
  // Switching off clears the picture and its time together, so a reader cannot show the last
  // picture of a share that has ended.
  EXPECT_EQ(link->set_remote_screen_active(false), 2U);
  const RemoteScreen remote = link->remote_screen();
  EXPECT_FALSE(remote.picture.has_value());
  EXPECT_FALSE(remote.updated_at.has_value());
  EXPECT_FALSE(remote.active);
}

TEST(VoiceSessionLink, FullQueuesDropTheNewFrameOrTheOldestBlock) {
  const auto link = VoiceSessionLink::create();
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_TRUE(link->screen_frames.try_push(EncodedScreenFrame{{1}, 0, i}));
  // The queue holds three frames. The refused one leaves them alone, as the pop of timestamp 0
  // shows.
  EXPECT_FALSE(link->screen_frames.try_push(EncodedScreenFrame{{1}, 0, 3}));
  EXPECT_EQ(link->screen_frames.try_pop()->timestamp, 0U);

  for (int i = 0; i < 8; ++i) {
    // The result is the number of elements thrown out to make room: 0 for the first eight blocks
    // and 1 for the ninth. Numbering the blocks in their first sample shows that block 0 was the
    // one to go.
    StereoFrame block{};
    block[0] = static_cast<float>(i);
    EXPECT_EQ(link->screen_audio_frames->force_push(block), 0U);
  }
  StereoFrame ninth{};
  ninth[0] = 8.0F;
  EXPECT_EQ(link->screen_audio_frames->force_push(ninth), 1U);
  EXPECT_EQ(link->screen_audio_frames->size(), 8U);
  std::vector<float> order;
  while (auto block = link->screen_audio_frames->try_pop()) order.push_back((*block)[0]);
  EXPECT_EQ(order, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Capacities 1 and 2 are where a ring's "full" and "empty" are easiest to
// confuse: every push past the capacity must fail and leave the queued
// elements as they were, in order.
TEST(BoundedQueue, APushIntoAFullQueueFailsAndKeepsWhatIsQueued) {
  for (const std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(capacity);
    BoundedQueue<int> queue(capacity);
    int next = 0;
    // Several rounds make the positions wrap past the end of the ring. The values run on between
    // rounds (0, 1, 2, then 3, 4, 5 at capacity 3), so an element left over from an earlier round
    // would be recognised.
    for (int round = 0; round < 4; ++round) {
      for (std::size_t i = 0; i < capacity; ++i) ASSERT_TRUE(queue.try_push(next + static_cast<int>(i)));
      // The value -1 occurs nowhere else, so it would stand out below if the failed push had
      // stored it.
      ASSERT_FALSE(queue.try_push(-1)) << "round " << round;
      for (std::size_t i = 0; i < capacity; ++i) {
        const auto popped = queue.try_pop();
        ASSERT_TRUE(popped.has_value());
        EXPECT_EQ(*popped, next + static_cast<int>(i));
      }
      EXPECT_FALSE(queue.try_pop().has_value());
      next += static_cast<int>(capacity);
    }
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_TRUE(queue.try_push(static_cast<int>(i)));
    // Drops the oldest element: at capacity 3 the queue goes from 0, 1, 2 to 1, 2, 99, and at
    // capacity 1 only 99 remains.
    EXPECT_EQ(queue.force_push(99), 1u);
    std::vector<int> rest;
    while (auto popped = queue.try_pop()) rest.push_back(*popped);
    ASSERT_EQ(rest.size(), capacity);
    EXPECT_EQ(rest.back(), 99);
  }
}

// One producer and one consumer on a one-cell queue with every core busy:
// each element arrives exactly once and in order, none overwritten. Both
// sides spin rather than yield: a yield on a busy core hands it to a busy
// thread for a whole time slice. How many hand-overs fit in the time depends
// on the machine (on two busy cores a hand-over can wait for a time slice),
// so the run ends after 20,000 elements or 15 s, and every element the
// producer pushed until then must have arrived once, in order.
TEST(BoundedQueue, OneCellUnderLoadLosesAndRepeatsNothing) {
  const veska::testing::BusyCores busy;
  BoundedQueue<int> queue(1);
  constexpr int k_count = 20'000;
  std::atomic<bool> give_up{false};
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 1; i <= k_count; ++i) {
      while (!queue.try_push(i)) {
        // The way out of a full queue once the consumer has stopped. Without it the producer would
        // spin forever and the join below would hang. Relaxed order is enough, because the flag
        // carries no other data.
        if (give_up.load(std::memory_order_relaxed)) return;
      }
      // Stored after the push has succeeded, so the value is the number of elements that really
      // went in and can be compared with what arrived.
      pushed.store(i, std::memory_order_release);
    }
  });
  std::vector<int> received;
  // Reserved up front so that the consumer does not stop to reallocate in the middle of the run.
  received.reserve(k_count);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (received.size() < static_cast<std::size_t>(k_count) && std::chrono::steady_clock::now() < deadline) {
    if (auto popped = queue.try_pop()) received.push_back(*popped);
  }
  // Must come before the join. After this the producer can add at most one more element, since
  // nothing empties the cell until it has finished.
  give_up.store(true);
  producer.join();
  // The element pushed last may still wait in the cell.
  while (auto popped = queue.try_pop()) received.push_back(*popped);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(pushed.load())) << "an element was lost or repeated";
  ASSERT_GE(received.size(), 100U) << "too few hand-overs in 15 s to say anything";
  // The producer counts from 1, so position i must hold i + 1. An equal number of elements alone
  // would not reveal one lost and another repeated.
  for (std::size_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], static_cast<int>(i) + 1) << "at " << i;
}

TEST(MonoResampler, AlphaPerRate) {
  struct Case {
    std::uint32_t rate;
    float capture;
    float playback;
  };
  // Filtering applies on the side that goes down in rate: capture above 48000, playback below it.
  // The values fit x / (1 + x) with x = 2 * pi * 0.42 * lower rate / higher rate; for 96000 that
  // is 1.3195 / 2.3195 = 0.5689. At exactly 48000 both are 1, which is no filtering, so there is a
  // jump from 0.7252 one hertz away.
  const std::vector<Case> cases = {
      {8000, 1.0F, 0.3054702F},      {16000, 1.0F, 0.46798491F},     {24000, 1.0F, 0.56886679F},
      {32000, 1.0F, 0.6375882F},      {44100, 1.0F, 0.70798862F},     {47999, 1.0F, 0.72519034F},
      {48000, 1.0F, 1.0F},            {48001, 0.7251903F, 1.0F},      {96000, 0.5688668F, 1.0F},
      {192000, 0.39749396F, 1.0F},    {384000, 0.24804522F, 1.0F},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(antialias_alpha(c.rate), c.capture) << c.rate;
    EXPECT_FLOAT_EQ(playback_alpha(c.rate), c.playback) << c.rate;
  }
}

TEST(MonoResampler, SameRatePassesEverySampleUnchanged) {
  MonoResampler r = MonoResampler::make(48000, 48000, 1.0F);
  float out[8];
  for (const float x : {0.25F, -1.0F, 0.0F}) {
    ASSERT_EQ(r.step(x, out), 1U);
    EXPECT_EQ(out[0], x);
  }
  // Equal rates bypass the resampling state altogether, so even three samples leave it unstarted.
  EXPECT_FALSE(r.started);
}

TEST(MonoResampler, NinetySixKilohertzEmitsOnEverySecondInput) {
  MonoResampler r = MonoResampler::make(96000, 48000, antialias_alpha(96000));
  float out[8];
  ASSERT_EQ(r.step(0.5F, out), 1U);  // the first sample, once
  EXPECT_EQ(out[0], 0.5F);
  std::vector<std::size_t> counts;
  for (int i = 0; i < 6; ++i) counts.push_back(r.step(0.5F, out));
  // Two inputs make one output. After the first sample has been passed on at once, an output is
  // due on every second step.
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 0, 1, 0, 1}));
  EXPECT_FLOAT_EQ(out[0], 0.5F);  // a constant stays constant at t = 1
}

TEST(MonoResampler, OutputCountFollowsTheRateRatio) {
  // From 8 kHz to 384 kHz both ways: over a second of input the outputs are
  // the other rate's second, short by at most the one input step the output
  // lags, never more than eight a step.
  for (const std::uint32_t device : {8000U, 11025U, 44100U, 48000U, 88200U, 96000U, 192000U, 384000U}) {
    for (const bool capture : {true, false}) {
      const std::uint32_t in = capture ? device : 48000;
      const std::uint32_t out_rate = capture ? 48000 : device;
      // Capture converts from the device rate to 48000 and playback the other way, each with its
      // own filter strength.
      MonoResampler r = MonoResampler::make(in, out_rate, capture ? antialias_alpha(device) : playback_alpha(device));
      // Eight is the most a step can give in the supported range: 384000 / 48000. The caller's
      // array must have that room.
      float out[8];
      std::size_t total = 0;
      std::size_t most = 0;
      for (std::uint32_t i = 0; i < in; ++i) {
        const std::size_t n = r.step(std::sin(static_cast<float>(i) * 0.01F) * 0.9F, out);
        // The input peaks at 0.9, which leaves a margin for interpolation overshoot before full
        // scale.
        for (std::size_t k = 0; k < n; ++k) ASSERT_LE(std::fabs(out[k]), 1.0F);
        total += n;
        most = std::max(most, n);
      }
      // The shortfall is limited to the outputs of one input step plus one. From 48000 to 384000
      // that is 8 + 1 = 9 samples, and from 384000 to 48000 it is 1 + 1 = 2.
      const double lag = std::ceil(static_cast<double>(out_rate) / in) + 1.0;
      EXPECT_LE(total, out_rate) << in << " -> " << out_rate;
      EXPECT_GE(static_cast<double>(total), out_rate - lag) << in << " -> " << out_rate;
      EXPECT_LE(most, 8U);
    }
  }
}

TEST(MonoResampler, PairStepsMatchTwoSingleSteps) {
  for (const std::uint32_t rate : {16000U, 44100U, 48000U, 96000U, 384000U}) {
    const float alpha = playback_alpha(rate);
    // All four start as copies of the same state. Left and right then see different signals, so
    // mixing up the channels in the pair version would show.
    MonoResampler l1 = MonoResampler::make(48000, rate, alpha), r1 = l1, l2 = l1, r2 = l1;
    float a[8], b[8], c[8], d[8];
    for (int i = 0; i < 2000; ++i) {
      const float x = std::sin(static_cast<float>(i) * 0.05F) * 0.8F;
      const float y = std::cos(static_cast<float>(i) * 0.031F) * 0.6F;
      const std::size_t n = step_pair(l1, r1, x, y, a, b);
      const std::size_t nl = l2.step(x, c);
      const std::size_t nr = r2.step(y, d);
      ASSERT_EQ(n, std::min(nl, nr)) << rate << " " << i;
      for (std::size_t k = 0; k < n; ++k) {
        // Exact comparison of floats is intended: both ways have to do the same arithmetic in the
        // same order, not merely come close.
        ASSERT_EQ(a[k], c[k]) << rate << " " << i;
        ASSERT_EQ(b[k], d[k]) << rate << " " << i;
      }
    }
  }
}

TEST(MonoResampler, PairRunsMatchSingleSteps) {
  // Runs of uneven lengths, the first one starting the resamplers, at rates
  // in both directions and the same rate (never in lockstep).
  for (const std::uint32_t rate : {16000U, 44100U, 48000U, 96000U, 384000U}) {
    const float alpha = playback_alpha(rate);
    MonoResampler l1 = MonoResampler::make(48000, rate, alpha), r1 = l1, l2 = l1, r2 = l1;
    std::vector<float> pairs;
    for (int i = 0; i < 3000; ++i) {
      pairs.push_back(std::sin(static_cast<float>(i) * 0.05F) * 0.8F);
      pairs.push_back(std::cos(static_cast<float>(i) * 0.031F) * 0.6F);
    }
    std::vector<float> run_left, run_right, single_left, single_right;
    std::size_t at = 0;
    // The lengths add up to 3000, the number of pairs prepared. A run of 0 must neither emit
    // anything nor touch the state.
    for (const std::size_t length : {1U, 2U, 960U, 37U, 0U, 2000U}) {
      // Input is interleaved as left, right, so the offset is twice the number of pairs already
      // consumed. The callback receives one output pair at a time.
      step_pairs(l1, r1, pairs.data() + 2 * at, length, [&](float l, float r) {
        run_left.push_back(l);
        run_right.push_back(r);
      });
      at += length;
    }
    float c[8], d[8];
    for (std::size_t i = 0; i < at; ++i) {
      const std::size_t n = std::min(l2.step(pairs[2 * i], c), r2.step(pairs[2 * i + 1], d));
      single_left.insert(single_left.end(), c, c + n);
      single_right.insert(single_right.end(), d, d + n);
    }
    EXPECT_EQ(run_left, single_left) << rate;
    EXPECT_EQ(run_right, single_right) << rate;
    // Equal output is not enough: the state left behind decides how the next run continues, so
    // position, past samples and filter value are compared as well.
    EXPECT_EQ(l1.phase, l2.phase) << rate;
    EXPECT_EQ(l1.history, l2.history) << rate;
    EXPECT_EQ(r1.smoothed, r2.smoothed) << rate;
  }
}

TEST(MonoResampler, FortyFourKilohertzStartsWithTheFirstSample) {
  MonoResampler r = MonoResampler::make(44100, 48000, antialias_alpha(44100));
  float out[8];
  ASSERT_EQ(r.step(-0.75F, out), 1U);
  // The first sample comes out as it is, without a ramp up from silence.
  EXPECT_EQ(out[0], -0.75F);
  for (int i = 0; i < 100; ++i) {
    const std::size_t n = r.step(0.1F, out);
    // An output is due every 44100 / 48000 = 0.919 input samples. One input step therefore always
    // yields at least one output and now and then a second.
    EXPECT_TRUE(n == 1 || n == 2) << i;
  }
}

}  // namespace
}  // namespace veska::media::session
