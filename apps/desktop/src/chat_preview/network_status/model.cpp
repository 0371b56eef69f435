/*
 * Turns a bounded list of connection samples into statistics, a level from 0 to 5, and the Russian
 * texts and colours shown by the indicator, hover card and panel. Samples enter through
 * ConnectionSamples' push methods, network_stats reduces them in one pass, and the level, cards
 * and tips are then derived from that result. Apart from those push methods, the functions hold no
 * state and work only from their arguments. The limits (91 and 221 ms, 16 and 46 ms of jitter, 1
 * and 25 percent of loss) are repeated as literals in several functions, so a change to one has to
 * be carried through all of them.
 */
#include "veska/desktop/chat_preview/network_model.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "veska/desktop/russian_count.hpp"

namespace veska::desktop::chat_preview::network_status {
namespace {

constexpr std::string_view k_dash = "—";
// Used by the four metric tips when offline; the chart tip carries its own offline text.
constexpr std::string_view k_local_line = "Сейчас: локальный режим — сетевые замеры отключены.";

/// The four metric tips' fixed texts; the state line is picked per render.
struct TipTexts {
  std::string_view title;
  std::string_view norm;
  std::string_view explanation;
  std::string_view causes;
  std::string_view actions;
};

// The norm shown here has to agree with the limits passed to judged: "до 90 мс" pairs with
// good_below 91.
constexpr TipTexts k_current_ping_tip{
    "Текущий пинг", "Норма: до 90 мс",
    "Время, за которое сигнал доходит от вас до сервера и обратно. Чем меньше число, тем быстрее приходят "
    "сообщения и меньше задержка в разговоре.",
    "Загрузки, торренты или обновления в сети; слабый Wi-Fi; включённый VPN; перегрузка у провайдера или большое "
    "расстояние до сервера.",
    "Поставьте на паузу загрузки, отключите VPN или перейдите на кабель / ближе к роутеру. Если проблема у "
    "провайдера или из-за расстояния — повлиять нельзя, нужно просто подождать."};
constexpr TipTexts k_avg_ping_tip{
    "Средний пинг", "Норма: до 90 мс",
    "Средняя скорость отклика за последние проверки. В отличие от текущего пинга, показывает общую картину, а не "
    "случайный секундный скачок.",
    "Постоянная нагрузка на домашний интернет, слабый Wi-Fi, VPN, мобильная сеть или длинный маршрут провайдера до "
    "сервера.",
    "Проверьте VPN, фоновые загрузки и подключение к роутеру. Если высокий средний пинг связан с регионом или "
    "маршрутом провайдера — снизить его вручную не получится."};
constexpr TipTexts k_jitter_tip{
    "Джиттер", "Норма: до 15 мс",
    "Насколько сильно «скачет» задержка от замера к замеру. Из-за больших скачков голос начинает прерываться, "
    "«проглатывать» слоги или звучать как робот.",
    "Помехи Wi-Fi (стены, соседские сети), нестабильный мобильный интернет, тяжёлые загрузки в домашней сети или "
    "перегрузка роутера.",
    "Обычно помогает кабель вместо Wi-Fi (или Wi-Fi 5 ГГц), пауза загрузок и перезагрузка роутера. Если сеть "
    "скачет у провайдера вечером в час пик — остаётся только подождать."};
constexpr TipTexts k_loss_tip{
    "Потери", "Норма: 0%",
    "Сколько проверок не дошло до сервера или оборвалось по пути. При потерях в разговоре выпадают куски фраз, а "
    "сообщения и демонстрация экрана подвисают.",
    "Плохой сигнал Wi-Fi, отходящий кабель, зависший роутер, нестабильный VPN или сбой на линии провайдера / "
    "сервере.",
    "Проверьте кабель или Wi-Fi, отключите VPN и перезагрузите роутер. Если сбой на стороне провайдера или сервера "
    "— исправить вручную нельзя, связь вернётся сама."};
// The slots are reused for a chart: norm holds the reading direction instead of a limit, and
// causes explains the shapes the bars can form.
constexpr TipTexts k_chart_tip{
    "История задержки", "Слева → направо",
    "Показывает последние проверки соединения (справа — самый свежий замер). Зелёный столбик — отлично (до 90 мс), "
    "жёлтый — средне, красный — сильная задержка или обрыв.",
    "Одиночный высокий столбик — случайный короткий всплеск. Постоянные «горки» или красные столбики говорят о "
    "нестабильном Wi-Fi, загрузках или проблеме у провайдера.",
    "Если это редкий одиночный скачок — ничего делать не нужно, он проходит сам. После перезагрузки роутера или "
    "отключения VPN нажмите «Проверить», чтобы сразу увидеть изменения."};

// The text is a view, so it must point at storage that outlives the tip; the lines built here all
// come from string literals.
struct StateLine {
  std::string_view text;
  std::uint32_t rgb;
};

TipRecord tip_with(const TipTexts& texts, StateLine line) {
  return TipRecord{texts.title, texts.norm, texts.explanation, texts.causes, texts.actions, line.text, line.rgb};
}

/// The three-way judgement every metric tip makes: good, middling, bad.
StateLine judged(std::uint32_t value, std::uint32_t good_below, std::uint32_t middling_below,
                 std::array<std::string_view, 3> lines) {
  // Both limits are exclusive. With 91 and 221, 90 is good, 91 to 220 is middling and 221 is bad.
  if (value < good_below) return {lines[0], k_blue_rgb};
  if (value < middling_below) return {lines[1], k_orange_rgb};
  return {lines[2], k_red_rgb};
}

StateLine current_ping_line(const NetworkStats& stats, bool online) {
  if (!online) return {k_local_line, k_grey_rgb};
  // A failed newest sample leads here even when earlier ones were measured. The check also guards
  // the read of round_trip_ms below, which says nothing about a failed sample.
  if (!stats.newest || !stats.newest->measured()) {
    return {"Сейчас: ожидаем ответ сервера. Если статус не меняется, проверьте интернет или подождите.",
            k_orange_rgb};
  }
  return judged(stats.newest->round_trip_ms, 91, 221,
                {"Сейчас: всё отлично — задержки в разговоре почти не чувствуется.",
                 "Сейчас: задержка чуть выше нормы — в голосе возможна небольшая пауза перед ответом.",
                 "Сейчас: сильная задержка — собеседники будут слышать вас с заметным опозданием."});
}

StateLine average_ping_line(const NetworkStats& stats, bool online) {
  if (!online) return {k_local_line, k_grey_rgb};
  // The mean stays empty until one sample has been measured, so a run of failures alone still
  // reads as collecting data.
  if (!stats.mean_ms) return {"Сейчас: собираем первые замеры соединения.", k_grey_rgb};
  return judged(*stats.mean_ms, 91, 221,
                {"Сейчас: стабильная и быстрая связь, ничего настраивать не нужно.",
                 "Сейчас: связь средняя — общаться комфортно, но при нагрузке на сеть возможны задержки.",
                 "Сейчас: стабильно высокая задержка — проверьте VPN и загрузки или дождитесь разгрузки линии "
                 "провайдера."});
}

StateLine jitter_line(const NetworkStats& stats, bool online) {
  if (!online) return {k_local_line, k_grey_rgb};
  // Jitter needs a pair of measured samples; failures do not count towards the two.
  if (!stats.jitter_ms) return {"Сейчас: нужно минимум 2 замера, чтобы оценить стабильность.", k_grey_rgb};
  return judged(*stats.jitter_ms, 16, 46,
                {"Сейчас: канал ровный — голос звучит плавно и без рывков.",
                 "Сейчас: небольшие колебания — Veska сам сглаживает их буфером, делать ничего не нужно.",
                 "Сейчас: заметные скачки — голос может заикаться; проверьте Wi-Fi, загрузки или перезагрузите "
                 "роутер."});
}

StateLine loss_line(const NetworkStats& stats, bool online) {
  if (!online) return {k_local_line, k_grey_rgb};
  // Tested before the percentage, because with no samples loss_percent is 0 and would be reported
  // as no loss.
  if (stats.total == 0) return {"Сейчас: проверок ещё не было.", k_grey_rgb};
  return judged(stats.loss_percent, 1, 25,
                {"Сейчас: потерь нет — все данные доходят полностью.",
                 "Сейчас: есть частичные потери — в голосе и экране могут быть короткие подвисания.",
                 "Сейчас: сильные потери связи — проверьте Wi-Fi/кабель, VPN или подождите восстановления линии."});
}

std::string milliseconds(std::uint32_t value) { return std::to_string(value) + " мс"; }
std::string percent(std::uint32_t value) { return std::to_string(value) + "%"; }

}  // namespace

// Common end of both outcomes. Samples are kept oldest first, so back() is the newest throughout
// this code.
void ConnectionSamples::push(ConnectionSample sample, std::string label) {
  // Dropping the oldest before appending keeps the size within the capacity, which has to be at
  // least 1 because erasing from an empty vector is undefined.
  if (samples.size() >= k_sample_capacity) samples.erase(samples.begin());
  samples.push_back(sample);
  // The label is replaced on failure too, so it names the server of the latest finished probe and
  // not of the latest successful one.
  server_label = std::move(label);
  // Lets start_network_probe launch the next on-demand probe; while the flag is set it returns
  // without doing anything.
  probe_running = false;
}

void ConnectionSamples::push_measurement(std::uint32_t round_trip_ms, std::string label) {
  push(ConnectionSample{1, round_trip_ms}, std::move(label));
  // Cleared on success, so last_error describes the newest sample and not some earlier failure.
  last_error.reset();
}

void ConnectionSamples::push_failure(std::string text, std::string label) {
  // A failure takes a place in the list like any other sample; that is how it counts towards the
  // loss percentage and gets its own bar.
  push(ConnectionSample{0, 0}, std::move(label));
  last_error = std::move(text);
}

// For 40 ms, a failure, 100 ms and 70 ms: total 4, failed 1, mean 210 / 3 = 70, jitter (60 + 30) /
// 2 = 45, loss 25 percent, chart scale 100. Every division rounds down.
NetworkStats network_stats(const std::vector<ConnectionSample>& samples) {
  NetworkStats stats;
  // The totals are 64-bit because a round trip may be saturated at the 32-bit maximum, where two
  // such values would already wrap a 32-bit sum. A mean never exceeds its largest input, so the
  // casts back lose nothing.
  std::uint64_t sum = 0;
  std::uint64_t steps = 0;
  std::optional<std::uint32_t> previous;
  for (const ConnectionSample& sample : samples) {
    ++stats.total;
    if (!sample.measured()) {
      ++stats.failed;
      // Leaves previous untouched, so the next measured sample is compared with the last measured
      // one across the gap.
      continue;
    }
    const std::uint32_t time = sample.round_trip_ms;
    ++stats.measured;
    sum += time;
    // value_or(time) makes the first measured sample its own minimum and maximum.
    stats.min_ms = std::min(stats.min_ms.value_or(time), time);
    stats.max_ms = std::max(stats.max_ms.value_or(time), time);
    if (previous) {
      // Subtracts the smaller from the larger, since an unsigned difference taken the other way
      // would wrap to a huge number.
      steps += time > *previous ? time - *previous : *previous - time;
      ++stats.jitter_pairs;
    }
    previous = time;
  }
  // May be a failed sample, so readers have to check measured() before using its time.
  if (!samples.empty()) stats.newest = samples.back();
  if (stats.measured > 0) stats.mean_ms = static_cast<std::uint32_t>(sum / stats.measured);
  if (stats.jitter_pairs > 0) stats.jitter_ms = static_cast<std::uint32_t>(steps / stats.jitter_pairs);
  // The result lies between 0 and 100 and fits the 8-bit field; 1 failure in 3 gives 33.
  if (stats.total > 0) stats.loss_percent = static_cast<std::uint8_t>(stats.failed * 100U / stats.total);
  // The floor of 100 ms keeps a quick connection looking quick: when no sample exceeds 20 ms, the
  // bars reach a fifth of the full size instead of filling the chart.
  stats.chart_scale_ms = std::max<std::uint32_t>(100, stats.max_ms.value_or(0));
  return stats;
}

// Levels are 0 offline, 1 checking, 2 excellent, 3 average, 4 weak and 5 no connection. The tests
// run from the worst case down, so the first match decides.
std::uint8_t network_status_level(const std::vector<ConnectionSample>& samples, const LevelInputs& inputs) {
  if (!inputs.online) return 0;
  if (samples.empty()) return inputs.server_unreachable ? 5 : 1;
  const bool newest_failed = !samples.back().measured();
  // A failed newest sample gives 5 whatever the flag says. If the server is flagged unreachable
  // but the newest probe was answered, the two disagree and the level is 4.
  if (inputs.server_unreachable || newest_failed) return newest_failed ? 5 : 4;
  const NetworkStats stats = network_stats(samples);
  const std::uint32_t last = samples.back().round_trip_ms;
  // Loss counts over the whole list: a newest sample of 40 ms with one failure among four samples
  // makes 25 percent and still gives 4.
  if (last > 220 || stats.loss_percent > 24) return 4;
  // A call that is shown but not yet connected rules out level 2; having no call costs nothing.
  const bool call_penalty = inputs.call && *inputs.call != CallPhase::Connected;
  const bool jittery = stats.jitter_ms && *stats.jitter_ms > 45;
  // Jitter lowers the level only above 45 ms. The band from 16 to 45 is mentioned on the jitter
  // card and tip but leaves the level at 2.
  if (last > 90 || jittery || stats.loss_percent > 0 || call_penalty) return 3;
  return 2;
}

std::string_view level_label(std::uint8_t level) {
  // Indexed by level; the order must match the tables in level_rgb and chart_tip.
  static constexpr std::array<std::string_view, 6> k_labels = {
      "Локальный режим",    "Проверка сети…",    "Отличное соединение",
      "Среднее соединение", "Слабое соединение", "Нет связи с сервером"};
  // Clamping maps a level above 5 to the last entry instead of reading past the array.
  return k_labels[std::min<std::size_t>(level, 5)];
}

std::uint32_t level_rgb(std::uint8_t level) {
  static constexpr std::array<std::uint32_t, 6> k_colours = {k_grey_rgb,   k_orange_rgb, k_blue_rgb,
                                                             k_orange_rgb, k_red_rgb,    k_red_rgb};
  return k_colours[std::min<std::size_t>(level, 5)];
}

// Drops a leading scheme and all trailing slashes; a port or path stays in the label. The match is
// case sensitive, and a URL without either scheme only loses its slashes.
std::string server_label_for(std::string_view base_url) {
  if (base_url.size() > 7 && base_url.starts_with("https://")) {
    base_url.remove_prefix(8);
  } else if (base_url.size() >= 7 && base_url.starts_with("http://")) {
    base_url.remove_prefix(7);
  }
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  // Returns an owned copy, so callers may move the connection data away once they have the label.
  return std::string(base_url);
}

LatencyBar next_latency_bar(const ConnectionSample& sample, std::uint32_t scale_ms) {
  // A failure has no time to scale, so it gets a fixed size of 8 in red at 0.65 instead of full
  // strength.
  if (!sample.measured()) return LatencyBar{8.0F, k_red_rgb, 0.65F};
  const std::uint32_t time = sample.round_trip_ms;
  // The scale is raised to at least 1 to avoid dividing by zero. On a scale of 100, 60 ms gives
  // 0.6 and a size of 26.4, while 5 ms is lifted from 0.05 to 0.12 and a size of 5.28, so it stays
  // visible.
  const float share = std::clamp(static_cast<float>(time) / static_cast<float>(std::max<std::uint32_t>(scale_ms, 1)),
                                 0.12F, 1.0F);
  const std::uint32_t rgb = time < 91 ? k_blue_rgb : time < 221 ? k_orange_rgb : k_red_rgb;
  return LatencyBar{44.0F * share, rgb, 1.0F};
}

// Builds the cards in display order. The online flag only affects the tips' state lines; values
// and captions follow the statistics either way.
std::vector<MetricCard> metric_cards(const NetworkStats& stats, bool online) {
  const bool newest_measured = stats.newest && stats.newest->measured();
  std::vector<MetricCard> cards;
  cards.reserve(4);

  MetricCard current{"network-tip-current-ping", "Текущий пинг", {}, {}, false,
                     tip_with(k_current_ping_tip, current_ping_line(stats, online))};
  current.value = newest_measured ? milliseconds(stats.newest->round_trip_ms) : std::string(k_dash);
  // A measured count above zero guarantees that min_ms and max_ms are set, as network_stats fills
  // all three together.
  current.caption = stats.measured > 0 ? "мин " + std::to_string(*stats.min_ms) + " · макс " + std::to_string(*stats.max_ms) + " мс"
                                       : std::string("ожидание замера");
  // Raised only in the red band, from 221 ms; a middling ping shows no alert.
  current.alert = newest_measured && stats.newest->round_trip_ms >= 221;
  cards.push_back(std::move(current));

  MetricCard average{"network-tip-avg-ping", "Средний пинг", {}, {}, false,
                     tip_with(k_avg_ping_tip, average_ping_line(stats, online))};
  average.value = stats.mean_ms ? milliseconds(*stats.mean_ms) : std::string(k_dash);
  // Dative after "по": "по 1 проверке", "по 21 проверке", "по 2 проверкам", "по 5 проверкам".
  average.caption = "по " + std::to_string(stats.total) + " " +
                    std::string(russian_count_form(stats.total, "проверке", "проверкам", "проверкам"));
  cards.push_back(std::move(average));

  MetricCard jitter{"network-tip-jitter", "Джиттер", {}, {}, false, tip_with(k_jitter_tip, jitter_line(stats, online))};
  if (stats.jitter_ms) {
    const std::uint32_t value = *stats.jitter_ms;
    jitter.value = milliseconds(value);
    // Same bands as jitter_line, so the caption and the tip cannot disagree: 15 is steady, 16 to
    // 45 slight, 46 and up an alert.
    jitter.caption = value < 16 ? "стабильный канал" : value < 46 ? "небольшие колебания" : "заметные скачки";
    jitter.alert = value >= 46;
  } else {
    jitter.value = std::string(k_dash);
    jitter.caption = "мало данных";
  }
  cards.push_back(std::move(jitter));

  MetricCard loss{"network-tip-loss", "Потери", percent(stats.loss_percent), {}, stats.loss_percent > 0,
                  tip_with(k_loss_tip, loss_line(stats, online))};
  // The value reads 0% both with no loss and with no samples; this caption tells the two apart.
  loss.caption = stats.total > 0 ? "ошибок: " + std::to_string(stats.failed) + " из " + std::to_string(stats.total) : "нет данных";
  cards.push_back(std::move(loss));
  return cards;
}

TipRecord chart_tip(std::uint8_t level) {
  // One line per level in the order of level_label. Levels 4 and 5 share their text because both
  // mean dips or breaks on the chart.
  static constexpr std::array<StateLine, 6> k_lines = {
      StateLine{"Сейчас: локальный режим — график не заполняется.", k_grey_rgb},
      StateLine{"Сейчас: собираем первые точки графика.", k_grey_rgb},
      StateLine{"Сейчас: график ровный и зелёный — соединение стабильное.", k_blue_rgb},
      StateLine{"Сейчас: есть жёлтые пики — связь рабочая, но заметны небольшие колебания.", k_orange_rgb},
      StateLine{"Сейчас: на графике видны просадки или обрывы — посмотрите подсказки у «Джиттер» и «Потери».",
                k_red_rgb},
      StateLine{"Сейчас: на графике видны просадки или обрывы — посмотрите подсказки у «Джиттер» и «Потери».",
                k_red_rgb}};
  return tip_with(k_chart_tip, k_lines[std::min<std::size_t>(level, 5)]);
}

// With a label present, the result points into samples and is valid only until the next push
// replaces the label or the object goes away.
std::string_view panel_subtitle(const ConnectionSamples& samples, bool online) {
  if (!online) return "Локальный превью-режим";
  if (samples.server_label) return *samples.server_label;
  return "Подключение к серверу…";
}

std::string_view chart_placeholder(bool online) {
  return online ? "Выполняется первый замер…" : "В локальном режиме сетевые проверки отключены";
}

// Takes 8 percent of the height, but at least 44 and at most a quarter of the height. A height of
// 1000 gives 80, 400 gives 44 instead of 32, and 100 gives 25, where the quarter wins over the 44.
float panel_margin(float height) { return std::min(0.25F * height, std::max(0.08F * height, 44.0F)); }

// The level is passed in because it also depends on sign-in and server state, which the samples do
// not hold.
HoverCard hover_card(const std::vector<ConnectionSample>& samples, std::uint8_t level,
                     std::optional<CallPhase> call) {
  const NetworkStats stats = network_stats(samples);
  HoverCard card;
  card.title = level_label(level);
  card.title_rgb = level_rgb(level);
  card.round_trip = stats.newest && stats.newest->measured() ? milliseconds(stats.newest->round_trip_ms)
                                                             : std::string("нет ответа");
  card.loss = percent(stats.loss_percent);
  card.loss_alert = stats.loss_percent > 0;
  if (call) {
    static constexpr std::array<std::string_view, 4> k_lines = {"Голос: вызов…", "Голос: входящий звонок",
                                                                "Голос: подключение…", "Голос: подключено"};
    // Indexed by the enum's numeric value with no clamp, so CallPhase must keep the values 0 to 3
    // in the order outgoing, incoming, connecting, connected.
    card.call_line = k_lines[static_cast<std::size_t>(*call)];
  }
  return card;
}

std::string_view call_status_text(CallPhase phase) {
  static constexpr std::array<std::string_view, 4> k_texts = {"Исходящий вызов…", "Входящий звонок", "Подключение…",
                                                              "Подключено"};
  // Relies on the same CallPhase order as the voice lines in hover_card.
  return k_texts[static_cast<std::size_t>(phase)];
}

}  // namespace veska::desktop::chat_preview::network_status
