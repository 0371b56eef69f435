// The connection level, the ring and the figures the indicator, its hover
// card and the network panel show, as tables.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/network_model.hpp"

namespace veska::desktop::chat_preview::network_status {
namespace {

// A sample holds 1 and the round trip in milliseconds when the probe was answered, and 0 and 0
// when it failed. The 0 ms of a failure is not a measurement: the figures below leave it out of
// the mean and the jitter and count it as loss.
constexpr ConnectionSample k_fail{0, 0};
ConnectionSample ms(std::uint32_t value) { return ConnectionSample{1, value}; }

// The failures go in first, so with fewer failures than samples the newest one is measured and the
// rule for a failed newest sample stays out of play. The measured ones are all 40 ms, which keeps
// latency low and jitter at 0, so only the loss can move the result.
std::vector<ConnectionSample> with_failures(std::size_t failed, std::size_t total) {
  std::vector<ConnectionSample> samples;
  for (std::size_t i = 0; i < total; ++i) samples.push_back(i < failed ? k_fail : ms(40));
  return samples;
}

// Rows sit on both sides of a limit to pin which side the limit itself belongs to: 90 ms is still
// level 2 and 91 is 3, 220 is still 3 and 221 is 4. A higher level is not simply worse, since 0 is
// local mode, 1 is waiting for a first sample and 2 is the best connection.
TEST(NetworkStatusLevel, Rule) {
  struct Case {
    const char* name;
    std::vector<ConnectionSample> samples;
    LevelInputs inputs;
    std::uint8_t level;
  };
  const LevelInputs online{true, false, std::nullopt};
  const LevelInputs unreachable{true, true, std::nullopt};
  // Loss reaches level 4 at 25 %: 4 of 17 is about 23.5 % and stays at 3, while 5 of 20 is exactly
  // 25 %. For jitter, 10 then 55 ms differ by 45 and keep level 2, and 10 then 56 differ by 46 and
  // give 3. A call that is not yet connected raises a good 20 ms line to 3.
  const Case cases[] = {
      {"local example", {ms(40)}, LevelInputs{}, 0},
      {"online, empty ring", {}, online, 1},
      {"empty ring, server unreachable", {}, unreachable, 5},
      {"newest failed after fast ones", {ms(20), ms(20), k_fail}, online, 5},
      {"server unreachable, newest measured", {ms(20)}, unreachable, 4},
      {"1 ms steady, nothing lost", {ms(1), ms(1), ms(1)}, online, 2},
      {"90 ms", {ms(90)}, online, 2},
      {"91 ms", {ms(91)}, online, 3},
      {"220 ms", {ms(220)}, online, 3},
      {"221 ms", {ms(221)}, online, 4},
      {"1 of 5 failed (20 %)", with_failures(1, 5), online, 3},
      {"1 of 4 failed (25 %)", with_failures(1, 4), online, 4},
      {"4 of 17 failed (23 %)", with_failures(4, 17), online, 3},
      {"5 of 20 failed (25 %)", with_failures(5, 20), online, 4},
      {"jitter 45", {ms(10), ms(55)}, online, 2},
      {"jitter 46", {ms(10), ms(56)}, online, 3},
      {"one measured sample has no jitter", {ms(85)}, online, 2},
      {"calling out", {ms(20)}, LevelInputs{true, false, CallPhase::CallingOut}, 3},
      {"incoming", {ms(20)}, LevelInputs{true, false, CallPhase::Incoming}, 3},
      {"connecting", {ms(20)}, LevelInputs{true, false, CallPhase::Connecting}, 3},
      {"connected", {ms(20)}, LevelInputs{true, false, CallPhase::Connected}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(network_status_level(c.samples, c.inputs), c.level);
  }
}

// The position in the table is the level, so the order of the rows matters. Levels 1 and 3 share a
// colour, as do 4 and 5, so only the label tells those apart.
TEST(NetworkStatusLevel, LabelsAndColours) {
  const std::pair<std::string_view, std::uint32_t> expected[] = {
      {"Локальный режим", 0x8B8D94},    {"Проверка сети…", 0xFFA500},    {"Отличное соединение", 0x4A9FD8},
      {"Среднее соединение", 0xFFA500}, {"Слабое соединение", 0xFF4444}, {"Нет связи с сервером", 0xFF4444}};
  // The bound has to match the number of rows, because expected is indexed without a check.
  for (std::uint8_t level = 0; level < 6; ++level) {
    EXPECT_EQ(level_label(level), expected[level].first);
    EXPECT_EQ(level_rgb(level), expected[level].second);
  }
}

TEST(ConnectionSamples, ServerLabel) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://chat.example.org/", "chat.example.org"},
      {"http://host.example:8080///", "host.example:8080"},
      {"HTTPS://chat.example.org/", "HTTPS://chat.example.org"},
      {"http://", ""},
      {"https://", ""},
      {"ftp://x/", "ftp://x"},
  };
  for (const auto& [url, label] : cases) EXPECT_EQ(server_label_for(url), label) << url;
}

TEST(ConnectionSamples, RingKeepsTwentyAndTheLastError) {
  ConnectionSamples ring;
  // Set by hand so that the check below can see a pushed result clear it.
  ring.probe_running = true;
  ring.push_failure("нет сети", "a");
  EXPECT_EQ(ring.last_error, "нет сети");
  EXPECT_FALSE(ring.probe_running);
  // One failure and twenty measurements make 21 results for a ring of 20. The values run from 1 to
  // 20, so a front of 1 ms shows that exactly the oldest entry went and that the order was kept.
  for (std::uint32_t i = 1; i <= 20; ++i) ring.push_measurement(i, "b");
  ASSERT_EQ(ring.samples.size(), 20U);
  EXPECT_EQ(ring.samples.front(), ms(1)) << "the 21st result dropped the failure";
  EXPECT_EQ(ring.samples.back(), ms(20));
  EXPECT_FALSE(ring.last_error);
  EXPECT_EQ(ring.server_label, "b");
}

// In the row with failures, the mean is (10 + 40 + 30) / 3 = 26 with the remainder dropped. Jitter
// averages the steps between neighbouring measurements, reaching across failures: 30 and 10 give
// 20 over 2 pairs. Loss counts all samples, so 2 of 5 is 40 %.
TEST(NetworkStats, Figures) {
  struct Case {
    const char* name;
    std::vector<ConnectionSample> samples;
    // Unset means there is nothing to compute from, which differs from 0: a single measurement has
    // a mean but no jitter, while two equal ones have a jitter of 0.
    std::optional<std::uint32_t> mean, jitter;
    std::uint32_t pairs;
    std::uint8_t loss;
    // The scale is the largest measurement but at least 100, so a lone 40 ms sample does not fill
    // the chart.
    std::uint32_t scale;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt, std::nullopt, 0, 0, 100},
      {"one 40 ms", {ms(40)}, 40, std::nullopt, 0, 0, 100},
      {"100 and 146", {ms(100), ms(146)}, 123, 46, 1, 0, 146},
      {"failures skipped between measurements", {ms(10), k_fail, k_fail, ms(40), ms(30)}, 26, 20, 2, 40, 100},
      {"250 becomes the scale", {ms(10), ms(250)}, 130, 240, 1, 0, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NetworkStats stats = network_stats(c.samples);
    EXPECT_EQ(stats.mean_ms, c.mean);
    EXPECT_EQ(stats.jitter_ms, c.jitter);
    EXPECT_EQ(stats.jitter_pairs, c.pairs);
    EXPECT_EQ(stats.loss_percent, c.loss);
    EXPECT_EQ(stats.chart_scale_ms, c.scale);
  }
}

// A bar's height is its share of the scale times 44, so 40 of 100 gives 17.6. Small shares are
// lifted: 10 of 100 would give 4.4, but 5.28 is expected, which is 44 * 0.12. A failure has no
// latency to draw and gets a fixed height of 8 in a fainter red. Colours change at the same 90 and
// 220 ms limits as the level.
TEST(NetworkPanel, ChartBars) {
  struct Case {
    ConnectionSample sample;
    std::uint32_t scale;
    LatencyBar bar;
  };
  const Case cases[] = {
      {ms(40), 100, {17.6F, k_blue_rgb, 1}},  {ms(10), 100, {5.28F, k_blue_rgb, 1}},
      {ms(250), 250, {44, k_red_rgb, 1}},     {ms(91), 100, {40.04F, k_orange_rgb, 1}},
      {ms(221), 300, {44 * 221.0F / 300, k_red_rgb, 1}}, {k_fail, 100, {8, k_red_rgb, 0.65F}},
  };
  for (const auto& c : cases) {
    const LatencyBar bar = next_latency_bar(c.sample, c.scale);
    EXPECT_NEAR(bar.height, c.bar.height, 1e-4) << c.sample.round_trip_ms;
    EXPECT_EQ(bar.rgb, c.bar.rgb);
    EXPECT_FLOAT_EQ(bar.opacity, c.bar.opacity);
  }
}

// The "по N" caption counts failed probes too, while minimum, maximum and mean use measurements
// only: 221 ms followed by a failure reads "по 2 проверкам" with a mean of 221.
TEST(NetworkPanel, MetricCards) {
  struct Case {
    const char* name;
    std::vector<ConnectionSample> samples;
    bool online;
    // value and caption of: current, average, jitter, loss
    std::string texts[8];
    // Alerts follow the card order. A current value of 221 ms raises one but an average of 221
    // does not, and a missing current value stays quiet even when the newest probe failed. Jitter
    // alerts at 46 but not at 30, and loss already at 15 %.
    bool alerts[4];
  };
  const Case cases[] = {
      {"local example", {}, false,
       {"—", "ожидание замера", "—", "по 0 проверкам", "—", "мало данных", "0%", "нет данных"},
       {false, false, false, false}},
      {"one 40 ms", {ms(40)}, true,
       {"40 мс", "мин 40 · макс 40 мс", "40 мс", "по 1 проверке", "—", "мало данных", "0%", "ошибок: 0 из 1"},
       {false, false, false, false}},
      {"100 and 130", {ms(100), ms(130)}, true,
       {"130 мс", "мин 100 · макс 130 мс", "115 мс", "по 2 проверкам", "30 мс", "небольшие колебания", "0%",
        "ошибок: 0 из 2"},
       {false, false, false, false}},
      {"100 and 146", {ms(100), ms(146)}, true,
       {"146 мс", "мин 100 · макс 146 мс", "123 мс", "по 2 проверкам", "46 мс", "заметные скачки", "0%",
        "ошибок: 0 из 2"},
       {false, false, true, false}},
      {"3 failures of 20", with_failures(3, 20), true,
       {"40 мс", "мин 40 · макс 40 мс", "40 мс", "по 20 проверкам", "0 мс", "стабильный канал", "15%",
        "ошибок: 3 из 20"},
       {false, false, false, true}},
      {"newest failed, 221 before", {ms(221), k_fail}, true,
       {"—", "мин 221 · макс 221 мс", "221 мс", "по 2 проверкам", "—", "мало данных", "50%", "ошибок: 1 из 2"},
       {false, false, false, true}},
      {"221 ms", {ms(221)}, true,
       {"221 мс", "мин 221 · макс 221 мс", "221 мс", "по 1 проверке", "—", "мало данных", "0%", "ошибок: 0 из 1"},
       {true, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cards = metric_cards(network_stats(c.samples), c.online);
    // Stops the test here on a wrong size, since the loop below indexes four cards.
    ASSERT_EQ(cards.size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(cards[i].value, c.texts[2 * i]) << i;
      EXPECT_EQ(cards[i].caption, c.texts[2 * i + 1]) << i;
      EXPECT_EQ(cards[i].alert, c.alerts[i]) << i;
    }
  }
}

// The jitter tip has a finer split than the card's alert: 15 is blue, 16 orange and 46 red. Grey
// marks a figure that has no data yet.
TEST(NetworkTips, StateLines) {
  struct Case {
    const char* name;
    std::vector<ConnectionSample> samples;
    std::size_t card;
    std::string_view starts;
    std::uint32_t rgb;
  };
  const Case cases[] = {
      {"current 90", {ms(90)}, 0, "Сейчас: всё отлично", k_blue_rgb},
      {"current 91", {ms(91)}, 0, "Сейчас: задержка чуть выше нормы", k_orange_rgb},
      {"current 221", {ms(221)}, 0, "Сейчас: сильная задержка", k_red_rgb},
      {"current none", {}, 0, "Сейчас: ожидаем ответ сервера", k_orange_rgb},
      {"average none", {k_fail}, 1, "Сейчас: собираем первые замеры", k_grey_rgb},
      {"average 221", {ms(221)}, 1, "Сейчас: стабильно высокая задержка", k_red_rgb},
      {"jitter of one", {ms(40)}, 2, "Сейчас: нужно минимум 2 замера", k_grey_rgb},
      {"jitter 15", {ms(40), ms(55)}, 2, "Сейчас: канал ровный", k_blue_rgb},
      {"jitter 16", {ms(40), ms(56)}, 2, "Сейчас: небольшие колебания — Veska", k_orange_rgb},
      {"jitter 46", {ms(40), ms(86)}, 2, "Сейчас: заметные скачки", k_red_rgb},
      {"loss none yet", {}, 3, "Сейчас: проверок ещё не было", k_grey_rgb},
      {"loss 0", {ms(40)}, 3, "Сейчас: потерь нет", k_blue_rgb},
      {"loss 4 of 17", with_failures(4, 17), 3, "Сейчас: есть частичные потери", k_orange_rgb},
      {"loss 5 of 20", with_failures(5, 20), 3, "Сейчас: сильные потери связи", k_red_rgb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tip is copied out, because the container of cards is a temporary that ends with this
    // statement.
    const TipRecord tip = metric_cards(network_stats(c.samples), true)[c.card].tip;
    EXPECT_TRUE(tip.state_line.starts_with(c.starts)) << tip.state_line;
    EXPECT_EQ(tip.state_rgb, c.rgb);
  }
  // A 40 ms sample is present on purpose: being offline must win over the data on all the cards.
  for (const auto& card : metric_cards(network_stats({ms(40)}), false)) {
    EXPECT_EQ(card.tip.state_line, "Сейчас: локальный режим — сетевые замеры отключены.");
    EXPECT_EQ(card.tip.state_rgb, k_grey_rgb);
  }
  EXPECT_EQ(chart_tip(0).state_line, "Сейчас: локальный режим — график не заполняется.");
  EXPECT_EQ(chart_tip(1).state_rgb, k_grey_rgb);
  EXPECT_EQ(chart_tip(5).state_line, chart_tip(4).state_line);
  EXPECT_EQ(chart_tip(3).state_rgb, k_orange_rgb);
}

// A server label shows only once a result has brought one, and local mode comes before that. The
// margin is no plain share of its argument: 160 for 2000 would scale to 32 for 400, yet 44 is
// expected.
TEST(NetworkPanel, SubtitleAndMargins) {
  ConnectionSamples ring;
  EXPECT_EQ(panel_subtitle(ring, false), "Локальный превью-режим");
  EXPECT_EQ(panel_subtitle(ring, true), "Подключение к серверу…");
  ring.push_measurement(3, "chat.example.org");
  EXPECT_EQ(panel_subtitle(ring, true), "chat.example.org");
  EXPECT_FLOAT_EQ(panel_margin(400), 44);
  EXPECT_FLOAT_EQ(panel_margin(2000), 160);
}

// The round trip is that of the newest sample, not a mean: 30 then 31 shows 31, and a failed
// newest sample shows "нет ответа" although earlier ones were measured. Loss still covers the
// whole list, so 1 of 3 is 33 %.
TEST(NetworkHoverCard, Figures) {
  struct Case {
    const char* name;
    std::vector<ConnectionSample> samples;
    std::optional<CallPhase> call;
    std::string round_trip, loss;
    bool alert;
    std::optional<std::string_view> call_line;
  };
  const Case cases[] = {
      {"3 of 20", with_failures(3, 20), std::nullopt, "40 мс", "15%", true, std::nullopt},
      {"1 of 3", {k_fail, ms(30), ms(31)}, CallPhase::Connected, "31 мс", "33%", true, "Голос: подключено"},
      {"empty", {}, CallPhase::CallingOut, "нет ответа", "0%", false, "Голос: вызов…"},
      {"newest failed", {ms(30), ms(31), k_fail}, std::nullopt, "нет ответа", "33%", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument stays the same for all rows, so the differences checked come from the
    // samples and the call phase.
    const HoverCard card = hover_card(c.samples, 2, c.call);
    EXPECT_EQ(card.round_trip, c.round_trip);
    EXPECT_EQ(card.loss, c.loss);
    EXPECT_EQ(card.loss_alert, c.alert);
    EXPECT_EQ(card.call_line, c.call_line);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::network_status
