/*
 * Builds the element trees that show network state: signal bars, a small pill, the title bar
 * indicator, its hover card, explanatory tips and the full panel. Each function takes values
 * worked out by its caller or by helpers such as network_stats and level_label, and returns a new
 * tree, so nothing is kept here between renders. The numeric level picks the bar colours, the
 * indicator text and the wording of the panel, while a separate online flag decides whether live
 * figures and the probe button appear. Containers are held in local variables so that optional
 * children can be appended in display order before the finished element is returned or moved into
 * its parent.
 */
#include "veska/desktop/chat_preview/network_status/elements.hpp"

#include <array>
#include <utility>

#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview::network_status {
namespace {

/// The panel's appear animation, as the root view's popovers have it.
constexpr quirn::Duration k_panel_appear = std::chrono::milliseconds(150);

using quirn::AnyElement;
using quirn::div;
using quirn::FontWeight;
using quirn::rgb;
using quirn::rgb_alpha;
using quirn::text;

constexpr std::uint32_t k_white = 0xFFFFFF;
constexpr std::uint32_t k_card_rgb = 0x0B0D12;

struct BarLook {
  // Colour of the lit bars; unlit ones take a faded grey in network_bars_element.
  std::uint32_t rgb;
  // How many of the three bars are lit, counted from the shortest, so the useful range is 0 to 3.
  int lit;
};

/// The local mode's bars are a shade apart from the greyed-out ones.
constexpr std::uint32_t k_local_bars_rgb = 0x8B8E94;

// The level is used directly as an index into k_looks, so the order of the entries matters. Level
// 4 gives one red bar, and level 5 gives red with none lit, which shows as three faded bars.
// Levels 1 and 3 share the same look and are told apart elsewhere, by their text.
BarLook bar_look(std::uint8_t level) {
  static constexpr std::array<BarLook, 6> k_looks = {BarLook{k_local_bars_rgb, 3}, BarLook{k_orange_rgb, 2},
                                                     BarLook{k_blue_rgb, 3}, BarLook{k_orange_rgb, 2},
                                                     BarLook{k_red_rgb, 1},  BarLook{k_red_rgb, 0}};
  // Levels of 6 and above fall outside the table and get three orange bars instead of reading past
  // its end.
  return level < k_looks.size() ? k_looks[level] : BarLook{k_orange_rgb, 3};
}

// Returned as an open Div so that callers can chain their own layout and id onto the shared
// background, rounding and padding.
quirn::Div card_box() { return div().bg(rgb(k_card_rgb)).rounded(8).p(12); }

// flex_1 with a zero minimum width lets two cards split a row evenly even when one has longer
// text. In a panel at its full 520 width, 488 remains inside the padding, and after the gap of 8
// each card gets 240.
quirn::Div metric_card(const MetricCard& card) {
  return card_box()
      .flex_1()
      .min_w(0)
      .flex()
      .flex_col()
      .gap(4)
      .child(div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(5)
                 .child(text(std::string(card.title)).text_size(12).font_weight(FontWeight::Medium).text_color(
                     rgb(k_grey_rgb)))
                 .child(with_network_tip(std::string(card.tip_id), card.tip)))
      .child(text(card.value)
                 .text_size(18)
                 .font_weight(FontWeight::Medium)
                 .text_color(rgb(card.alert ? k_red_rgb : k_white)))
      .child(text(card.caption).text_size(11).text_color(rgb(k_grey_rgb)));
}

// Uses the same chart_scale_ms for the printed maximum and for the bar heights, so the caption and
// the chart agree. The caller has to pass stats computed from these same samples.
quirn::Div history_card(const ConnectionSamples& samples, const NetworkStats& stats, std::uint8_t level,
                        bool online) {
  auto header = div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .child(div()
                               .flex()
                               .flex_row()
                               .items_center()
                               .gap(5)
                               .child(text("История задержки (последние замеры)")
                                          .text_size(12)
                                          .font_weight(FontWeight::Medium)
                                          .text_color(rgb(k_grey_rgb)))
                               .child(with_network_tip("network-tip-chart", chart_tip(level))))
                    .child(text("макс. шкала " + std::to_string(stats.chart_scale_ms) + " мс")
                               .text_size(11)
                               .text_color(rgb(k_grey_rgb)));
  // items_end makes bars of different heights stand on a common baseline within the fixed height
  // of 48.
  auto chart = div().h(48).flex().flex_row().items_end().gap(4);
  if (samples.samples.empty()) {
    // Replaces the bottom alignment set above, so the placeholder text sits in the vertical middle
    // of the chart area.
    chart.items_center().child(text(std::string(chart_placeholder(online))).text_size(12).text_color(rgb(k_grey_rgb)));
  } else {
    // One bar per sample, in stored order. Bars share the width equally, so they get thinner as
    // samples are added: in a full-width panel the chart has 464, and 20 samples with 19 gaps of 4
    // leave 19.4 for each bar.
    for (const ConnectionSample& sample : samples.samples) {
      const LatencyBar bar = next_latency_bar(sample, stats.chart_scale_ms);
      chart.child(div().flex_1().h(bar.height).rounded(3).bg(rgb_alpha(bar.rgb, bar.opacity)));
    }
  }
  return card_box().flex().flex_col().gap(8).child(std::move(header)).child(std::move(chart));
}

}  // namespace

// Draws three bars whatever the level, changing only their colour, so the icon keeps its size when
// the level changes. The small form is 10.5 wide (three bars of 2.5 and two gaps of 1.5) and the
// large one is 17.
AnyElement network_bars_element(std::uint8_t level, bool large) {
  const BarLook look = bar_look(level);
  const float width = large ? 4.0F : 2.5F;
  // Must stay in ascending order: the last entry also sets the height of the container, and a
  // taller bar before it would not fit.
  const std::array<float, 3> heights = large ? std::array<float, 3>{8, 13, 18} : std::array<float, 3>{4, 7, 10};
  auto bars = div().flex().flex_row().flex_none().items_end().h(heights[2]).gap(large ? 2.5F : 1.5F);
  for (int i = 0; i < 3; ++i) {
    // Bars with an index below lit get the full colour. With lit at 2, bars 0 and 1 are coloured
    // and the tallest stays faded grey.
    bars.child(div().w(width).h(heights[static_cast<std::size_t>(i)]).rounded(9999).bg(
        i < look.lit ? rgb(look.rgb) : rgb_alpha(k_grey_rgb, 0.32F)));
  }
  return bars;
}

// The label is used twice: it is passed unmoved as the accessibility name and moved into the
// visible text further down the chain. Moving it in the earlier call would leave the pill without
// its text. The tooltip string is owned by the callback, which can therefore build the tip after
// this function has returned.
AnyElement network_pill(quirn::ElementId id, std::string label, std::string tooltip, bool poor) {
  // One accent drives the border, the dot and the text, so they change together between red and
  // orange.
  const std::uint32_t accent = poor ? k_red_rgb : k_orange_rgb;
  return div()
      .id(std::move(id))
      .accessibility(quirn::AccessibilityRole::Label, label)
      .tooltip([tooltip = std::move(tooltip)](quirn::ElementContext&) { return label_tip(tooltip); })
      .flex()
      .flex_row()
      .items_center()
      .gap(5)
      .h(22)
      .px_(7)
      .rounded(7)
      .bg(quirn::hsla(0.619F, 0.2414F, 0.0569F, 0.8F))
      .border(1)
      .border_color(rgb_alpha(accent, 0.38F))
      .child(div().size(6).rounded(9999).flex_none().bg(rgb(accent)))
      .child(div().pb(1).child(text(std::move(label))
                                   .text_size(11)
                                   .line_height_px(12)
                                   .font_weight(FontWeight::Medium)
                                   .text_color(rgb(accent))));
}

// Returns text for levels 4 and 5 and nothing for the others, which network_indicator shows as
// bars alone. At level 5 the newest sample is ignored, so an old round trip is not shown while
// there is no network.
std::optional<std::string> indicator_text(std::uint8_t level, std::optional<ConnectionSample> newest) {
  if (level == 5) return std::string("Нет сети");
  if (level != 4) return std::nullopt;
  // A sample may exist without a measured round trip, so both checks are needed before its number
  // is printed. A measured 850 gives "850 мс"; a missing or unmeasured sample falls through to the
  // general wording.
  if (newest && newest->measured()) return std::to_string(newest->round_trip_ms) + " мс";
  return std::string("Плохая сеть");
}

// The accessibility name comes from level_label rather than from the visible text, because at most
// levels there is no visible text to read out.
AnyElement network_indicator(std::uint8_t level, std::optional<ConnectionSample> newest, bool panel_open,
                             HoverHandler on_hover, ClickHandler on_click) {
  const auto label = indicator_text(level, newest);
  auto indicator = div()
                       .id("titlebar-network-indicator")
                       .accessibility(quirn::AccessibilityRole::Button, std::string(level_label(level)))
                       .h(22)
                       .px_(6)
                       .rounded(6)
                       .gap(5)
                       .flex()
                       .flex_row()
                       .flex_none()
                       .items_center()
                       .cursor_pointer()
                       .hover([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_white, 0.06F)); })
                       .on_hover(std::move(on_hover))
                       .on_click(std::move(on_click))
                       .child(network_bars_element(level, false));
  // The open state wins over the alert tint: with the panel open at level 4 the background is
  // light, while the red label below still appears. The red tint is reached only when there is a
  // label, that is at levels 4 and 5.
  if (panel_open) {
    indicator.bg(rgb_alpha(k_white, 0.10F));
  } else if (label) {
    indicator.bg(rgb_alpha(k_red_rgb, 0.14F));
  }
  if (label) {
    indicator.child(div().pb(1).child(
        text(*label).text_size(12).line_height_px(12).font_weight(FontWeight::Medium).text_color(rgb(k_red_rgb))));
  }
  return indicator;
}

// The card is positioned absolutely, at 36 from the top and 8 from the left of its containing
// element, so the place where the caller inserts it decides where it appears.
AnyElement network_hover_card(const HoverCard& card, std::uint8_t level, bool online) {
  // Shared by the two figure rows so that they differ only in label, value and value colour.
  auto row = [](std::string_view label, std::string value, std::uint32_t value_rgb) {
    return div()
        .flex()
        .flex_row()
        .justify_between()
        .child(text(std::string(label)).text_size(12).text_color(rgb(theme::k_muted_text)))
        .child(text(std::move(value)).text_size(12).font_weight(FontWeight::Medium).text_color(rgb(value_rgb)));
  };
  auto popover = div()
                     .id("network-hover-popover")
                     .absolute()
                     .top(36)
                     .left(8)
                     .w(236)
                     .p(10)
                     .rounded(12)
                     .bg(rgb(theme::k_raised))
                     .flex()
                     .flex_col()
                     .gap(6)
                     .child(div()
                                .flex()
                                .flex_row()
                                .items_center()
                                .gap(8)
                                .child(network_bars_element(level, false))
                                .child(text(std::string(card.title))
                                           .text_size(12.5F)
                                           .font_weight(FontWeight::Medium)
                                           .text_color(rgb(card.title_rgb))));
  // Round trip and loss are left out when offline. Loss turns red on loss_alert, while the round
  // trip stays white.
  if (online) {
    popover.child(row("Пинг", card.round_trip, k_white));
    popover.child(row("Потери", card.loss, card.loss_alert ? k_red_rgb : k_white));
  }
  // Independent of the online flag, so a call line can appear even when the figures above are left
  // out.
  if (card.call_line) {
    popover.child(text(std::string(*card.call_line)).text_size(11.5F).text_color(rgb(theme::k_muted_text)));
  }
  popover.child(div().pt(2).child(text("Нажмите для подробностей").text_size(11).text_color(rgb(k_grey_rgb))));
  return popover;
}

// A 15 by 15 round badge with the letter "i". The letter sets no colour of its own and takes the
// badge's, so the hover style can recolour both through one text_color call.
AnyElement with_network_tip(std::string id, TipRecord tip) {
  // Built before id is moved into the element below; after that move the string could no longer be
  // relied on.
  std::string name = "Подсказка: " + id;
  return div()
      .id(std::move(id))
      .accessibility(quirn::AccessibilityRole::Label, std::move(name))
      .w(15)
      .h(15)
      .flex_none()
      .rounded(9999)
      .border(1)
      .border_color(rgb_alpha(k_grey_rgb, 0.45F))
      .bg(rgb_alpha(theme::k_raised, 0.55F))
      .flex()
      .items_center()
      .justify_center()
      .text_color(rgb(k_grey_rgb))
      .hover([](quirn::StyleEdit& s) {
        s.text_color(rgb(k_white));
        s.bg(rgb_alpha(k_white, 0.06F));
        s.border_color(rgb(theme::k_muted_text));
      })
      .tooltip([tip](quirn::ElementContext&) { return NetworkMetricTip{tip}.render(); })
      .child(text("i").text_size(10).font_weight(FontWeight::Semibold));
}

// Laid out from top to bottom as title with norm, explanation, causes, actions, and a state line
// under a thin divider. It is const and only reads tip, so the tooltip callback can call it on a
// temporary.
AnyElement NetworkMetricTip::render() const {
  auto section = [](std::string_view caption, std::string_view body) {
    return div()
        .flex()
        .flex_col()
        .gap(2)
        .child(text(std::string(caption)).text_size(11).font_weight(FontWeight::Medium).text_color(rgb(k_grey_rgb)))
        .child(text(std::string(body)).text_size(12).line_height_px(16.5F).text_color(rgb(theme::k_muted_text)));
  };
  return div()
      .w(308)
      .p(12)
      .rounded(10)
      .border(1)
      .border_color(rgb_alpha(k_white, 0.10F))
      .bg(rgb(theme::k_raised))
      .font_family("Golos Text")
      .flex()
      .flex_col()
      .gap(8)
      .child(div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .gap(8)
                 .child(text(std::string(tip.title)).text_size(13).font_weight(FontWeight::Medium).text_color(
                     rgb(k_white)))
                 .child(text(std::string(tip.norm)).text_size(11).text_color(rgb(k_grey_rgb))))
      .child(text(std::string(tip.explanation)).text_size(12).line_height_px(16.5F).text_color(rgb(k_white)))
      .child(section("Почему может ухудшиться", tip.causes))
      .child(section("Что можно сделать", tip.actions))
      .child(div().border_edges(quirn::Edges<float>{1, 0, 0, 0}).border_color(rgb_alpha(k_white, 0.10F)).pt(6).child(
          text(std::string(tip.state_line))
              .text_size(11.5F)
              .line_height_px(15.5F)
              .font_weight(FontWeight::Medium)
              .text_color(rgb(tip.state_rgb))));
}

namespace voice_parts {  // Named: the folder's files compile in batches.

constexpr std::uint32_t k_label_rgb = 0xB8BAC0;

/// One label and its value, the label on the left in light grey.
quirn::Div detail_row(std::string_view label, std::string value) {
  return div()
      .flex()
      .flex_row()
      .items_center()
      .justify_between()
      .gap(8)
      .text_size(12)
      .child(text(std::string(label)).text_color(rgb(k_label_rgb)))
      .child(text(std::move(value)).font_weight(FontWeight::Medium).text_color(rgb(k_white)));
}

// Uses detail_row for its lines so that they align with one another.
quirn::Div voice_card(const VoiceCard& voice) {
  // The argument is an "off" flag, so true gives "Выключен". Passing an "enabled" value here would
  // reverse the text.
  const auto switch_text = [](bool off) { return std::string(off ? "Выключен" : "Включён"); };
  std::string share = "Не активна";
  // The test is for presence, not for the value: an empty share_hd means no sharing, while a
  // present false means sharing in SD. A false value therefore gives "Активна · SD".
  if (voice.share_hd) share = std::string("Активна · ") + (*voice.share_hd ? "HD" : "SD");
  return card_box()
      .id("network-voice-card")
      .flex()
      .flex_col()
      .gap(6)
      .child(text("Голосовое соединение").text_size(12).font_weight(FontWeight::Medium).text_color(rgb(k_white)))
      .child(detail_row("Канал", voice.channel))
      .child(detail_row("Статус", std::string(call_status_text(voice.phase))))
      .child(detail_row("Микрофон", switch_text(voice.microphone_off)))
      .child(detail_row("Звук", switch_text(voice.sound_off)))
      .child(detail_row("Демонстрация экрана", std::move(share)));
}

}  // namespace voice_parts

// Handlers are taken by value and moved into the elements that use them, so each can be handed on
// once. When offline, probe_now is not used, since its button is not built.
AnyElement network_panel(const PanelInputs& inputs, PanelHandlers handlers, quirn::ElementContext& ecx) {
  // inputs.samples has to point to a live object here, as it is dereferenced without a check.
  const ConnectionSamples& samples = *inputs.samples;
  // Computed once and given to both the metric cards and the history card, so their figures come
  // from the same set of samples.
  const NetworkStats stats = network_stats(samples.samples);
  const float margin = panel_margin(inputs.window_height);

  auto actions = div().flex().flex_row().items_center().gap(8);
  // Added before the close button, which therefore stays last in the row whether or not the probe
  // button is present.
  if (inputs.online) {
    ui::Button probe;
    probe.id = "network-probe-now";
    probe.label = samples.probe_running ? "Проверка…" : "Проверить";
    probe.variant = ui::ButtonVariant::Secondary;
    probe.size = ui::ButtonSize::Compact;
    probe.on_click = std::move(handlers.probe_now);
    actions.child(std::move(probe).render(ecx));
  }
  ui::IconButton close;
  close.id = "network-modal-close";
  close.label = "Закрыть";
  close.icon = ui::IconName::X;
  close.on_click = std::move(handlers.close);
  actions.child(std::move(close).render(ecx));

  auto header = div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .child(text("Состояние сети").font_weight(FontWeight::Medium))
                    .child(std::move(actions));
  auto level_card = card_box()
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(12)
                        .child(network_bars_element(inputs.level, true))
                        .child(div()
                                   .flex()
                                   .flex_col()
                                   .gap(2)
                                   .child(text(std::string(level_label(inputs.level)))
                                              .font_weight(FontWeight::Medium)
                                              .text_color(rgb(level_rgb(inputs.level))))
                                   .child(text(std::string(panel_subtitle(samples, inputs.online)))
                                              .text_size(12)
                                              .text_color(rgb(theme::k_muted_text))));
  // The two rows below read indexes 0 to 3, so metric_cards has to keep returning at least four
  // entries, in display order.
  const auto cards = metric_cards(stats, inputs.online);
  auto first_row = div().flex().flex_row().gap(8).child(metric_card(cards[0])).child(metric_card(cards[1]));
  auto second_row = div().flex().flex_row().gap(8).child(metric_card(cards[2])).child(metric_card(cards[3]));

  // The height limit leaves the margin free above and below, and longer content scrolls. With a
  // window height of 700 and a margin of 40 the limit is 620. In a very small window the
  // subtraction could go to zero or below, so the limit is held at 1 or more.
  auto panel = div()
                   .id("network-status-modal")
                   .w_full()
                   .max_w(520)
                   .max_h(std::max(1.0F, inputs.window_height - 2 * margin))
                   .overflow_y_scroll()
                   .rounded(12)
                   .p(16)
                   .bg(rgb(theme::k_panel))
                   .text_color(rgb(k_white))
                   .flex()
                   .flex_col()
                   .gap(12)
                   .child(std::move(header))
                   .child(std::move(level_card))
                   .child(std::move(first_row))
                   .child(std::move(second_row))
                   .child(history_card(samples, stats, inputs.level, inputs.online));
  // Optional parts are appended here because panel is moved away in the return statement, after
  // which nothing can be added to it.
  if (inputs.voice) panel.child(voice_parts::voice_card(*inputs.voice));
  if (samples.last_error) panel.child(text(*samples.last_error).text_size(12).text_color(rgb(k_red_rgb)));

  // The backdrop that handles dismissal is a sibling of the panel, not its parent, so its dimming
  // and click handler belong to a separate element. Both outcomes of the animate choice are
  // wrapped in AnyElement because the conditional expression needs a common type.
  return div()
      .absolute()
      .inset_0()
      .flex()
      .flex_row()
      .justify_center()
      .items_start()
      .pt(margin)
      .pb(margin)
      .pl(16)
      .pr(16)
      .child(div()
                 .id("dismiss-network-modal")
                 .absolute()
                 .inset_0()
                 .bg(rgb_alpha(0x000000, 0.55F))
                 .on_click(std::move(handlers.dismiss)))
      .child(inputs.animate ? quirn::AnyElement(quirn::with_animation(std::move(panel), "network-modal-in",
                                                                      quirn::Animation{k_panel_appear, ease_out_bezier},
                                                                      modal_in_frame))
                            : quirn::AnyElement(std::move(panel)));
}

}  // namespace veska::desktop::chat_preview::network_status

namespace veska::desktop::chat_preview {

// Names are qualified with quirn:: because the using declarations above belong to the nested
// namespace and do not reach here. The parameter also hides the plain name text, so the element
// function has to be called as quirn::text.
quirn::AnyElement connection_status_label(std::string text) {
  return quirn::div()
      .id("connection-status")
      .text_size(13)
      .text_color(quirn::rgb(theme::k_muted_text))
      .child(quirn::text(std::move(text)));
}

}  // namespace veska::desktop::chat_preview
