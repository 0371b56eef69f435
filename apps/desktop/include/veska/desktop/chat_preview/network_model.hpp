#pragma once

/// The client's picture of how well it reaches its server: the ring of the
/// last 20 probe outcomes, the connection level derived from it, and the
/// figures, texts and colours the title-bar indicator, its hover card, the
/// network status panel and its tips show. Everything here is plain data and
/// rules; the probes that fill the ring and the elements that draw it live
/// beside this file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veska::desktop::chat_preview::network_status {

/// How many outcomes the ring keeps.
inline constexpr std::size_t k_sample_capacity = 20;

/// The text recorded when a probe task ends without an answer.
inline constexpr std::string_view k_probe_interrupted_text = "Проверка соединения прервана";

/// The colours of the levels and the state lines (8-bit RGB, opaque).
inline constexpr std::uint32_t k_grey_rgb = 0x8B8D94;
inline constexpr std::uint32_t k_orange_rgb = 0xFFA500;
inline constexpr std::uint32_t k_blue_rgb = 0x4A9FD8;
inline constexpr std::uint32_t k_red_rgb = 0xFF4444;

/// One probe outcome: measured with a round trip in whole milliseconds, or failed.
struct ConnectionSample {
  /// 1 measured, 0 failed.
  std::uint32_t tag = 0;
  /// Meaningful only when measured.
  std::uint32_t round_trip_ms = 0;

  [[nodiscard]] bool measured() const { return tag == 1; }
  friend bool operator==(const ConnectionSample&, const ConnectionSample&) = default;
};

/// The ring of outcomes and the indicator's flags (field `connection_samples`
/// of the root view).
struct ConnectionSamples {
  /// Oldest first, at most `k_sample_capacity`.
  std::vector<ConnectionSample> samples;
  /// The display text of the last failed probe; cleared by a measurement.
  std::optional<std::string> last_error;
  /// The probed server's address as the user sees it.
  std::optional<std::string> server_label;
  /// The pointer rests on the title-bar indicator.
  bool indicator_hovered = false;
  bool panel_open = false;
  /// An on-demand probe started and no result was recorded since.
  bool probe_running = false;

  /// Records a measured round trip (clears `last_error`).
  void push_measurement(std::uint32_t round_trip_ms, std::string label);
  /// Records a failed probe and its text.
  void push_failure(std::string text, std::string label);

 private:
  void push(ConnectionSample sample, std::string label);
};

/// The phases of a direct call, as the call state numbers them.
enum class CallPhase : std::uint8_t { CallingOut = 0, Incoming = 1, Connecting = 2, Connected = 3 };

/// What the level rule reads besides the ring.
struct LevelInputs {
  /// The view has an online part (clear: the local example mode).
  bool online = false;
  bool server_unreachable = false;
  /// The phase of the direct call, when one exists.
  std::optional<CallPhase> call;
};

/// The connection level 0..5: local, checking, excellent, average, weak,
/// no connection.
[[nodiscard]] std::uint8_t network_status_level(const std::vector<ConnectionSample>& samples,
                                                const LevelInputs& inputs);

/// The level's label in the panel and the hover card.
[[nodiscard]] std::string_view level_label(std::uint8_t level);
/// The colour of the level's label.
[[nodiscard]] std::uint32_t level_rgb(std::uint8_t level);

/// The address the user sees: the base URL without "https://" or "http://"
/// (byte-exact) and without trailing slashes.
[[nodiscard]] std::string server_label_for(std::string_view base_url);

/// The figures of the ring, walked from oldest to newest.
struct NetworkStats {
  std::optional<ConnectionSample> newest;
  std::uint32_t measured = 0;
  std::optional<std::uint32_t> mean_ms;
  std::optional<std::uint32_t> min_ms;
  std::optional<std::uint32_t> max_ms;
  /// Floor of the mean step between consecutive measurements (failures skipped).
  std::optional<std::uint32_t> jitter_ms;
  std::uint32_t jitter_pairs = 0;
  std::uint32_t failed = 0;
  std::uint32_t total = 0;
  /// floor(failed × 100 / total); 0 for an empty ring.
  std::uint8_t loss_percent = 0;
  /// The largest measured time, at least 100 ms.
  std::uint32_t chart_scale_ms = 100;
};
[[nodiscard]] NetworkStats network_stats(const std::vector<ConnectionSample>& samples);

/// One bar of the latency chart.
struct LatencyBar {
  float height = 0;
  std::uint32_t rgb = 0;
  float opacity = 1;
  friend bool operator==(const LatencyBar&, const LatencyBar&) = default;
};
[[nodiscard]] LatencyBar next_latency_bar(const ConnectionSample& sample, std::uint32_t scale_ms);

/// The texts of one metric tip and its judgement of the current value.
struct TipRecord {
  std::string_view title;
  std::string_view norm;
  std::string_view explanation;
  std::string_view causes;
  std::string_view actions;
  std::string_view state_line;
  std::uint32_t state_rgb = 0;
};

/// One metric card of the panel.
struct MetricCard {
  std::string_view tip_id;
  std::string_view title;
  std::string value;
  std::string caption;
  /// The value is drawn in red.
  bool alert = false;
  TipRecord tip;
};

/// The four metric cards in panel order (current ping, average ping, jitter,
/// loss) for a view with (`online`) or without an online part.
[[nodiscard]] std::vector<MetricCard> metric_cards(const NetworkStats& stats, bool online);
/// The chart's tip, its state line taken from the level.
[[nodiscard]] TipRecord chart_tip(std::uint8_t level);

/// The panel's subtitle under the level label.
[[nodiscard]] std::string_view panel_subtitle(const ConnectionSamples& samples, bool online);
/// The placeholder of an empty chart.
[[nodiscard]] std::string_view chart_placeholder(bool online);
/// The top and bottom padding of the panel's overlay in a window `height` high.
[[nodiscard]] float panel_margin(float height);

/// What the indicator's hover card shows.
struct HoverCard {
  std::string_view title;
  std::uint32_t title_rgb = 0;
  /// "{} мс" of the newest measurement, else "нет ответа".
  std::string round_trip;
  std::string loss;
  bool loss_alert = false;
  /// The direct call's phase line, when a call exists.
  std::optional<std::string_view> call_line;
};
[[nodiscard]] HoverCard hover_card(const std::vector<ConnectionSample>& samples, std::uint8_t level,
                                   std::optional<CallPhase> call);

/// The call phase as the panel's voice card writes it.
[[nodiscard]] std::string_view call_status_text(CallPhase phase);

}  // namespace veska::desktop::chat_preview::network_status
