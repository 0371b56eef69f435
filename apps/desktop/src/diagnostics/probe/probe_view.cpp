#include "veska/desktop/diagnostics/probe/probe_view.hpp"

#include <array>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "veska/client_core/files/file_io.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

constexpr std::size_t k_initial_messages = 10'000;
/// How far beyond the visible rows the history list lays rows out.
constexpr float k_history_overdraw = 500;
constexpr float k_rem = 16;

constexpr std::string_view k_ready_status = "Готово. Сообщения остаются только в этой тестовой сессии.";
constexpr std::string_view k_idle_progress = "Проверки выполняются отдельно от интерфейса";
constexpr std::string_view k_input_placeholder = "Сообщение в тестовую историю…";
constexpr std::string_view k_note = "Аудио и кадры не сохраняются. Тест передачи работает только внутри этого компьютера.";

constexpr std::uint32_t k_border = 0x243649;
constexpr std::uint32_t k_panel = 0x111318;
constexpr std::uint32_t k_field = 0x161821;
constexpr std::uint32_t k_accent = 0x2F6CA4;

/// Whole milliseconds from `from` to `to`; 0 when the clock reads earlier.
std::uint64_t whole_ms(quirn::Instant from, quirn::Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

/// One history message as a chat bubble: the tester's own on the right in blue.
quirn::AnyElement history_row(ProbeHistoryRows& rows, std::size_t position) {
  ++rows.rows_this_frame;
  if (position >= rows.history.len()) return quirn::AnyElement(quirn::div());
  const TestMessage& message = rows.history[position];
  const std::string header = std::string(message.own ? "Вы" : "Тестовый участник") + " · " + std::to_string(message.id);
  auto bubble = quirn::div()
                    .flex()
                    .flex_col()
                    .gap(0.25f * k_rem)
                    .min_w(quirn::px(100))
                    .max_w(quirn::px(530))
                    .rounded(0.5f * k_rem)
                    .p(0.75f * k_rem)
                    .bg(quirn::rgb(message.own ? 0x1F4A77 : k_field))
                    .child(quirn::div()
                               .text_size(11)
                               .text_color(quirn::rgb(message.own ? 0xADD7F0 : 0x4A9FD8))
                               .child(quirn::text(header)))
                    .child(quirn::div().text_size(14).line_height_px(21).child(quirn::text(message.text)));
  auto row = quirn::div().w_full().flex().flex_row().py(0.5f * k_rem).px_(1.25f * k_rem);
  if (message.own) row.justify_end();
  row.child(std::move(bubble));
  return quirn::AnyElement(std::move(row));
}

quirn::AnyElement sidebar() {
  return quirn::AnyElement(
      quirn::div()
          .id("probe-sidebar")
          .flex_none()
          .w(quirn::px(220))
          .h_full()
          .flex()
          .flex_col()
          .gap(8)
          .p(k_rem)
          .bg(quirn::rgb(0x0E1015))
          .border_edges(quirn::Edges<float>{0, 1, 0, 0})
          .border_color(quirn::rgb(k_border))
          .child(quirn::div()
                     .flex()
                     .flex_row()
                     .items_center()
                     .gap(10)
                     .child(quirn::div()
                                .flex()
                                .items_center()
                                .justify_center()
                                .size(36)
                                .rounded(8)
                                .bg(quirn::rgb(k_accent))
                                .text_size(1.125f * k_rem)
                                .child(quirn::text("V")))
                     .child(quirn::div().text_size(1.25f * k_rem).child(quirn::text("Veska"))))
          .child(quirn::div().text_size(11).child(quirn::text("ЛОКАЛЬНАЯ КОМНАТА")))
          .child(quirn::div()
                     .id("probe-room")
                     .px_(8)
                     .py(6)
                     .rounded(6)
                     .bg(quirn::rgb(0x162C40))
                     .text_color(quirn::rgb(0xC2E6FC))
                     .accessibility(quirn::AccessibilityRole::ListItem, "# Тестовая история")
                     .child(quirn::text("# Тестовая история")))
          .child(quirn::div().text_size(12).child(quirn::text("Без аккаунта и облачного сервера")))
          .child(quirn::div().text_size(12).child(quirn::text("Предварительная сборка P1"))));
}

/// A button of the checks column.
quirn::Div check_button(std::string_view id, std::string_view label, bool running) {
  return quirn::div()
      .id(std::string(id))
      .px_(0.75f * k_rem)
      .py(0.5f * k_rem)
      .rounded(0.375f * k_rem)
      .border(1)
      .border_color(quirn::rgb(k_border))
      .bg(quirn::rgb(k_field))
      .text_size(13)
      .text_color(quirn::rgb(running ? 0x8B8D94 : 0xDDE6EF))
      .cursor_pointer()
      .accessibility(quirn::AccessibilityRole::Button, std::string(label))
      .child(quirn::text(std::string(label)));
}

struct SelfTestButton {
  std::string_view id;
  std::string_view label;
};

constexpr std::array<SelfTestButton, 8> k_self_test_buttons = {{
    {"history-10k", "История · 10 000"},
    {"history-100k", "История · 100 000"},
    {"devices", "Проверить устройства"},
    {"mic", "Микрофон · 5 секунд"},
    {"tone", "Тихий тестовый звук"},
    {"system-audio", "Проверить системный звук"},
    {"transport", "Проверить передачу звука"},
    {"capture", "Проверить захват этого окна"},
}};

}  // namespace

ProbeView::ProbeView(quirn::Instant started, quirn::Context<ProbeView>& cx)
    : m_started(started),
      m_dispatcher(cx.app().foreground_executor().dispatcher()),
      m_rows(std::make_shared<ProbeHistoryRows>()),
      m_history_list(0, quirn::ListAlignment::Bottom, k_history_overdraw,
                     [rows = m_rows](std::size_t position, quirn::ElementContext&) {
                       return history_row(*rows, position);
                     }),
      m_status(k_ready_status) {
  auto history = TestHistory::build(k_initial_messages);
  if (!history) quirn::fatal("bounded fixture");
  m_rows->history = std::move(*history);
  m_history_list.reset(m_rows->history.len());
}

ProbeView::ProbeView(ProbeView&& other) noexcept
    : m_started(other.m_started),
      m_dispatcher(std::move(other.m_dispatcher)),
      m_first_render_ms(other.m_first_render_ms),
      m_rows(std::move(other.m_rows)),
      m_history_list(std::move(other.m_history_list)),
      m_status(std::move(other.m_status)),
      m_status_is_error(other.m_status_is_error),
      m_max_rows_per_frame(other.m_max_rows_per_frame),
      m_render_calls(other.m_render_calls),
      m_live(std::exchange(other.m_live, false)) {}

ProbeView::~ProbeView() {
  if (m_live) write_report();
}

quirn::AnyElement ProbeView::render(quirn::ElementContext&, quirn::Context<ProbeView>& view) {
  m_max_rows_per_frame = std::max(m_max_rows_per_frame, m_rows->rows_this_frame);
  m_rows->rows_this_frame = 0;
  ++m_render_calls;
  if (!m_first_render_ms) m_first_render_ms = whole_ms(m_started, m_dispatcher->now());

  auto header = quirn::div()
                    .id("probe-header")
                    .flex_none()
                    .h(quirn::px(72))
                    .flex()
                    .flex_col()
                    .justify_center()
                    .px_(1.25f * k_rem)
                    .border_edges(quirn::Edges<float>{0, 0, 1, 0})
                    .border_color(quirn::rgb(k_border))
                    .child(quirn::div().text_size(18).child(quirn::text("Тестовая история")))
                    .child(quirn::div().id("probe-history-size").text_size(12).child(quirn::text(
                        std::to_string(m_rows->history.len()) + " сообщений · синтетические данные")));
  auto composer = quirn::div()
                      .id("probe-composer")
                      .flex_none()
                      .w_full()
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(0.75f * k_rem)
                      .py(0.75f * k_rem)
                      .px_(k_rem)
                      .bg(quirn::rgb(k_panel))
                      .border_edges(quirn::Edges<float>{1, 0, 0, 0})
                      .border_color(quirn::rgb(k_border))
                      .child(quirn::div()
                                 .id("probe-input-box")
                                 .flex_1()
                                 .p(0.5f * k_rem)
                                 .rounded(0.5f * k_rem)
                                 .bg(quirn::rgb(k_field))
                                 .text_color(quirn::rgb(0x8B8D94))
                                 .child(quirn::text(std::string(k_input_placeholder))))
                      .child(quirn::div()
                                 .id("send")
                                 .flex_none()
                                 .py(0.75f * k_rem)
                                 .px_(k_rem)
                                 .rounded(0.5f * k_rem)
                                 .bg(quirn::rgb(k_accent))
                                 .text_color(quirn::rgb(0xFFFFFF))
                                 .cursor_pointer()
                                 .accessibility(quirn::AccessibilityRole::Button, "Отправить")
                                 .child(quirn::text("Отправить")));
  auto centre = quirn::div()
                    .id("probe-centre")
                    .flex_1()
                    .h_full()
                    .flex()
                    .flex_col()
                    .child(std::move(header))
                    .child(quirn::div()
                               .id("probe-history")
                               .flex_1()
                               .w_full()
                               .accessibility(quirn::AccessibilityRole::List, "Тестовая история")
                               .child(quirn::list(m_history_list).size_full()))
                    .child(std::move(composer));

  auto checks = quirn::div()
                    .id("checks")
                    .flex_none()
                    .w(quirn::px(280))
                    .h_full()
                    .overflow_y_scroll()
                    .flex()
                    .flex_col()
                    .gap(0.5f * k_rem)
                    .p(k_rem)
                    .bg(quirn::rgb(k_panel))
                    .border_edges(quirn::Edges<float>{0, 0, 0, 1})
                    .border_color(quirn::rgb(k_border))
                    .child(quirn::div().text_size(17).child(quirn::text("Проверки")));
  for (std::size_t i = 0; i < k_self_test_buttons.size(); ++i) {
    const SelfTestButton& button = k_self_test_buttons[i];
    checks.child(check_button(button.id, button.label, false));
    if (i == 1) {
      checks.child(check_button("history-start", "В начало", false)
                       .on_click(view.listener([](ProbeView& probe, const quirn::ClickEvent&,
                                                  quirn::Context<ProbeView>& cx) {
                         probe.scroll_history_to_start();
                         cx.notify();
                       })));
      checks.child(check_button("history-end", "В конец", false)
                       .on_click(view.listener([](ProbeView& probe, const quirn::ClickEvent&,
                                                  quirn::Context<ProbeView>& cx) {
                         probe.scroll_history_to_end();
                         cx.notify();
                       })));
    }
  }
  checks.child(quirn::div().id("probe-progress").text_size(11).child(quirn::text(std::string(k_idle_progress))));
  checks.child(quirn::div()
                   .id("probe-status")
                   .text_size(12)
                   .line_height_px(18)
                   .text_color(quirn::rgb(m_status_is_error ? 0xF3A3AA : 0xB8BAC0))
                   .accessibility(quirn::AccessibilityRole::Status, m_status)
                   .child(quirn::text(m_status)));
  checks.child(quirn::div().text_size(11).line_height_px(16).child(quirn::text(std::string(k_note))));

  return quirn::AnyElement(quirn::div()
                               .id("probe-root")
                               .size_full()
                               .flex()
                               .flex_row()
                               .bg(quirn::rgb(0x0B0D12))
                               .text_color(quirn::rgb(0xDDE6EF))
                               .font_family("Golos Text")
                               .text_size(14)
                               .child(sidebar())
                               .child(std::move(centre))
                               .child(std::move(checks)));
}

void ProbeView::scroll_history_to_start() { m_history_list.scroll_to_item(0); }

void ProbeView::scroll_history_to_end() {
  if (m_rows->history.len() > 0) m_history_list.scroll_to_reveal_item(m_rows->history.len() - 1);
}

std::string ProbeView::report_text(quirn::Instant now) const {
  const std::uint64_t rows = std::max(m_max_rows_per_frame, m_rows->rows_this_frame);
  std::string out = "{\n";
  out += "  \"fixture_messages\": " + std::to_string(m_rows->history.len()) + ",\n";
  out += "  \"text_bytes\": " + std::to_string(m_rows->history.total_text_bytes()) + ",\n";
  out += "  \"render_calls\": " + std::to_string(m_render_calls) + ",\n";
  out += "  \"maximum_rows_per_frame\": " + std::to_string(rows) + ",\n";
  out += "  \"first_render_request_ms\": " +
         (m_first_render_ms ? std::to_string(*m_first_render_ms) : std::string("null")) + ",\n";
  out += "  \"session_ms\": " + std::to_string(whole_ms(m_started, now)) + ",\n";
  out += "  \"probes\": []\n}";
  return out;
}

void ProbeView::write_report() const {
  const char* path = std::getenv("VESKA_PROBE_REPORT");
  if (path == nullptr || *path == '\0') return;
  // The whole file or nothing: a folder, a missing folder or one the user
  // may not write leaves no file and no part of one.
  (void)client_core::files::replace_file(path_of_utf8(path), report_text(m_dispatcher->now()));
}

void run_hardware_probe(quirn::App& app, quirn::Instant started) {
  quirn::WindowOptions options;
  options.title = std::string(k_probe_window_title);
  options.width = 1180;
  options.height = 760;
  const std::optional<quirn::PlatformDisplay> primary = app.platform().primary_display();
  if (primary) {
    const quirn::Size size{std::min(options.width, primary->bounds.size.width),
                           std::min(options.height, primary->bounds.size.height)};
    options.width = size.width;
    options.height = size.height;
    options.origin = quirn::Point{primary->bounds.origin.x + (primary->bounds.size.width - size.width) / 2,
                                  primary->bounds.origin.y + (primary->bounds.size.height - size.height) / 2};
  } else {
    options.origin = quirn::Point{0, 0};
  }
  auto opened = app.open_window(options, [started](quirn::Window&, quirn::App& cx) {
    return cx.new_entity<ProbeView>([started](quirn::Context<ProbeView>& view) { return ProbeView(started, view); });
  });
  if (!opened) {
    const std::string line = "Cannot open probe window: " + opened.error().message() + "\n";
    std::fputs(line.c_str(), stderr);
    app.quit();
  }
  // Closing the last window ends the program.
  app.on_window_closed([](quirn::App& cx, quirn::WindowId) {
       if (cx.window_ids().empty()) cx.quit();
     }).detach();
}

}  // namespace veska::desktop::diagnostics::probe
