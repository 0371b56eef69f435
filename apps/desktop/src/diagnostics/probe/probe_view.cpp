#include "veska/desktop/diagnostics/probe/probe_view.hpp"

#include <array>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <system_error>
#include <utility>
#include <variant>

#include "veska/client_core/files/file_io.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/task.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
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
  ProbeKind kind;
  /// The history self-test's message count.
  std::uint64_t history_size = 0;
};

constexpr std::array<SelfTestButton, 8> k_self_test_buttons = {{
    {"history-10k", "История · 10 000", ProbeKind::HistoryPreparation, 10'000},
    {"history-100k", "История · 100 000", ProbeKind::HistoryPreparation, 100'000},
    {"devices", "Проверить устройства", ProbeKind::Devices},
    {"mic", "Микрофон · 5 секунд", ProbeKind::Microphone},
    {"tone", "Тихий тестовый звук", ProbeKind::QuietTone},
    {"system-audio", "Проверить системный звук", ProbeKind::SystemSound},
    {"transport", "Проверить передачу звука", ProbeKind::LocalTransport},
    {"capture", "Проверить захват этого окна", ProbeKind::WindowCapture},
}};

}  // namespace

ProbeView::ProbeView(quirn::Instant started, quirn::Entity<ProbeTextInput> input, quirn::Context<ProbeView>& cx)
    : m_started(started),
      m_dispatcher(cx.app().foreground_executor().dispatcher()),
      m_input(std::move(input)),
      m_input_events(cx.subscribe(m_input, [](ProbeView& probe, const quirn::Entity<ProbeTextInput>&,
                                              const ProbeInputEvent& event, quirn::Context<ProbeView>& view) {
        probe.on_input_event(event, view);
      })),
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
      m_input(std::move(other.m_input)),
      m_input_events(std::move(other.m_input_events)),
      m_first_render_ms(other.m_first_render_ms),
      m_rows(std::move(other.m_rows)),
      m_history_list(std::move(other.m_history_list)),
      m_status(std::move(other.m_status)),
      m_status_is_error(other.m_status_is_error),
      m_max_rows_per_frame(other.m_max_rows_per_frame),
      m_render_calls(other.m_render_calls),
      m_running(other.m_running),
      m_blocks(std::move(other.m_blocks)),
      m_worker(std::move(other.m_worker)),
      m_records(std::move(other.m_records)),
      m_live(std::exchange(other.m_live, false)) {}

ProbeView::~ProbeView() {
  if (!m_live) return;
  // A running self-test stops at its next check and its result is dropped.
  if (m_blocks.cancel) m_blocks.cancel->raised.store(true);
  write_report();
  if (m_worker.joinable()) m_worker.join();
}

quirn::AnyElement ProbeView::render(quirn::ElementContext&, quirn::Context<ProbeView>& view) {
  m_max_rows_per_frame = std::max(m_max_rows_per_frame, m_rows->rows_this_frame);
  m_rows->rows_this_frame = 0;
  ++m_render_calls;
  if (!m_first_render_ms) m_first_render_ms = whole_ms(m_started, m_dispatcher->now());

  const quirn::FocusHandle focus = view.read(m_input).focus_handle();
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
                        std::to_string(m_rows->history.len()) + " " +
                        std::string(russian_count_form(m_rows->history.len(), "сообщение", "сообщения", "сообщений")) +
                        " · синтетические данные")));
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
                                 .min_w(0)
                                 .p(0.5f * k_rem)
                                 .rounded(0.5f * k_rem)
                                 .bg(quirn::rgb(k_field))
                                 .child(quirn::view(m_input)))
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
                                 .on_click([weak = view.weak_entity(), focus = focus](const quirn::ClickEvent&,
                                                                                     quirn::ElementContext& ecx) {
                                   auto strong = weak.upgrade();
                                   if (!strong || ecx.app() == nullptr) return;
                                   ecx.app()->update_entity(*strong, [](ProbeView& probe, quirn::Context<ProbeView>& cx) {
                                     probe.submit(cx);
                                   });
                                   // The field keeps the keyboard after a press on the button.
                                   ecx.focus(focus);
                                 })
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
  const bool running = m_running.has_value();
  for (std::size_t i = 0; i < k_self_test_buttons.size(); ++i) {
    const SelfTestButton& button = k_self_test_buttons[i];
    auto shown = check_button(button.id, button.label, running);
    shown.on_click(view.listener([kind = button.kind, size = button.history_size](
                                     ProbeView& probe, const quirn::ClickEvent&, quirn::Context<ProbeView>& cx) {
      probe.start_probe(kind, size, cx);
    }));
    checks.child(std::move(shown));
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
  if (running) {
    checks.child(check_button("cancel", "Остановить", false)
                     .on_click(view.listener([](ProbeView& probe, const quirn::ClickEvent&,
                                                quirn::Context<ProbeView>& cx) { probe.stop_probe(cx); })));
  }
  checks.child(quirn::div().id("probe-progress").text_size(11).child(quirn::text(progress_line())));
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

void ProbeView::on_input_event(ProbeInputEvent event, quirn::Context<ProbeView>& cx) {
  if (event == ProbeInputEvent::Submit) {
    submit(cx);
    return;
  }
  m_status = "Лимит текста в стенде — 16 КиБ";
  m_status_is_error = true;
  cx.notify();
}

void ProbeView::submit(quirn::Context<ProbeView>& cx) {
  // The history is about to be replaced.
  if (m_running && m_running->first == ProbeKind::HistoryPreparation) return;
  const bool full = m_rows->history.len() == TestHistory::k_max_messages;
  const auto appended = m_rows->history.append(cx.read(m_input).text());
  if (!appended) {
    m_status = std::string(test_history_error_text(appended.error()));
    m_status_is_error = true;
    cx.notify();
    return;
  }
  // One item in, the evicted one out: the list is not rebuilt.
  if (full) m_history_list.splice(0, 1, 0);
  m_history_list.splice(m_rows->history.len() - 1, m_rows->history.len() - 1, 1);
  m_history_list.scroll_to_reveal_item(m_rows->history.len() - 1);
  cx.update_entity(m_input, [](ProbeTextInput& input, ProbeTextInput::Cx& input_cx) { input.clear(input_cx); });
  m_status = "Добавлено в тестовую историю. На сервер ничего не отправлено.";
  m_status_is_error = false;
  cx.notify();
}

std::string ProbeView::progress_line() const {
  if (m_running && m_running->first == ProbeKind::Microphone) {
    const float peak = m_blocks.stream->last_peak.load(std::memory_order_relaxed);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f", static_cast<double>(peak) * 100);
    return std::string("Уровень: ") + percent + "% · блоков: " +
           std::to_string(m_blocks.stream->callbacks.load(std::memory_order_relaxed));
  }
  if (m_running && m_running->first == ProbeKind::WindowCapture) {
    return "Кадров: " + std::to_string(m_blocks.capture->frames.load(std::memory_order_relaxed));
  }
  return std::string(k_idle_progress);
}

void ProbeView::scroll_history_to_start() { m_history_list.scroll_to_item(0); }

void ProbeView::scroll_history_to_end() {
  if (m_rows->history.len() > 0) m_history_list.scroll_to_reveal_item(m_rows->history.len() - 1);
}

namespace {

constexpr auto k_watch_interval = std::chrono::milliseconds(80);
constexpr std::size_t k_max_records = 32;

/// Polls the run's channel every 80 ms from the interface thread, redrawing
/// the view meanwhile so its progress line moves.
quirn::Task<void> watch_probe_run(quirn::WeakEntity<ProbeView> view, quirn::AsyncApp app,
                                  std::shared_ptr<ProbeChannel> channel, std::shared_ptr<ProbeCancelFlag> cancel) {
  for (;;) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto pause = app.foreground().timer(k_watch_interval);
    co_await pause;
    if (!app.is_app_alive()) {
      cancel->raised.store(true);
      co_return;
    }
    std::optional<ProbeOutcome> outcome;
    const ProbeChannel::State state = channel->poll(outcome);
    const auto applied = app.update_entity(view, [&](ProbeView& probe, quirn::Context<ProbeView>& cx) {
      switch (state) {
        case ProbeChannel::State::Ready: probe.apply_outcome(std::move(*outcome), cx); return;
        case ProbeChannel::State::Closed: probe.end_run_without_outcome(cx); return;
        case ProbeChannel::State::Pending: cx.notify(); return;
      }
    });
    if (!applied) {
      cancel->raised.store(true);
      co_return;
    }
    if (state != ProbeChannel::State::Pending) co_return;
  }
}

/// `record` as a pretty JSON object whose members sit `depth` + 1 levels
/// deep, the braces at `depth`.
void write_record(std::string& out, const ProbeRecord& record, std::size_t depth) {
  if (record.empty()) {
    out += "{}";
    return;
  }
  const std::string inner((depth + 1) * 2, ' ');
  out += "{\n";
  for (std::size_t m = 0; m < record.size(); ++m) {
    out += inner + "\"" + record[m].key + "\": ";
    if (record[m].is_object) {
      write_record(out, record[m].object, depth + 1);
    } else {
      out += record[m].literal;
    }
    out += m + 1 < record.size() ? ",\n" : "\n";
  }
  out += std::string(depth * 2, ' ') + "}";
}

}  // namespace

void ProbeView::start_probe(ProbeKind kind, std::uint64_t history_size, quirn::Context<ProbeView>& cx) {
  if (m_running) return;
  // The last run's worker sent its outcome as its last act.
  if (m_worker.joinable()) m_worker.join();
  m_blocks = ProbeRunBlocks{};
  m_running = std::pair{kind, history_size};
  m_status = std::string(probe_title(kind)) + "…";
  m_status_is_error = false;
  auto channel = std::make_shared<ProbeChannel>();
  try {
    m_worker = std::thread(run_probe_worker, channel, kind, history_size, m_blocks);
  } catch (const std::system_error&) {
    quirn::fatal("failed to spawn thread");
  }
  cx.spawn([channel, cancel = m_blocks.cancel](quirn::WeakEntity<ProbeView> weak, quirn::AsyncApp app) {
      return watch_probe_run(std::move(weak), std::move(app), channel, cancel);
    }).detach();
  cx.notify();
}

void ProbeView::stop_probe(quirn::Context<ProbeView>& cx) {
  m_blocks.cancel->raised.store(true);
  m_status = "Останавливаем проверку…";
  cx.notify();
}

void ProbeView::apply_outcome(ProbeOutcome outcome, quirn::Context<ProbeView>& cx) {
  m_running.reset();
  if (auto* failed = std::get_if<ProbeFailed>(&outcome)) {
    m_status = std::move(failed->text);
    m_status_is_error = true;
  } else if (auto* ready = std::get_if<ProbeHistoryReady>(&outcome)) {
    m_rows->history = std::move(ready->history);
    m_history_list.reset(m_rows->history.len());
    const std::string count = std::to_string(m_rows->history.len());
    const std::string elapsed = std::to_string(ready->elapsed_ms);
    m_status = "Загружено " + count + " " +
               std::string(russian_count_form(m_rows->history.len(), "сообщение", "сообщения", "сообщений")) + " за " +
               elapsed + " мс";
    m_records.push_back(ProbeRecord{{"probe", "\"history\"", {}, false}, {"count", count, {}, false},
                                    {"build_ms", elapsed, {}, false}});
  } else if (auto* finished = std::get_if<ProbeFinished>(&outcome)) {
    m_status = std::move(finished->summary);
    m_records.push_back(std::move(finished->record));
  }
  if (m_records.size() > k_max_records) m_records.erase(m_records.begin());
  cx.notify();
}

void ProbeView::end_run_without_outcome(quirn::Context<ProbeView>& cx) {
  m_running.reset();
  m_status = "Проверка завершилась без результата";
  m_status_is_error = true;
  cx.notify();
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
  if (m_records.empty()) {
    out += "  \"probes\": []\n}";
    return out;
  }
  out += "  \"probes\": [\n";
  for (std::size_t r = 0; r < m_records.size(); ++r) {
    out += "    ";
    write_record(out, m_records[r], 2);
    out += r + 1 < m_records.size() ? ",\n" : "\n";
  }
  out += "  ]\n}";
  return out;
}

void ProbeView::write_report() const {
  const char* path = std::getenv("VESKA_PROBE_REPORT");
  if (path == nullptr || *path == '\0') return;
  // The whole file or nothing: a folder, a missing folder or one the user
  // may not write leaves no file and no part of one.
  (void)client_core::files::replace_file(path_of_utf8(path), report_text(m_dispatcher->now()));
}

quirn::Entity<ProbeView> build_probe_view(quirn::Window& window, quirn::App& app, quirn::Instant started) {
  quirn::FocusHandle focus = app.focus_handle();
  window.element_context().focus(focus);
  auto input = app.new_entity<ProbeTextInput>([&](quirn::Context<ProbeTextInput>&) {
    return ProbeTextInput(std::string(k_input_placeholder), focus);
  });
  return app.new_entity<ProbeView>(
      [&](quirn::Context<ProbeView>& view) { return ProbeView(started, std::move(input), view); });
}

ProbeWindowPlace probe_window_place(const std::optional<quirn::PlatformDisplay>& display) {
  quirn::Size size{1180, 760};
  if (!display) return {quirn::Point{0, 0}, size};
  // The part of the display without panels and task bars, when the system tells it.
  const quirn::Bounds area =
      display->visible_bounds.size.width > 0 && display->visible_bounds.size.height > 0 ? display->visible_bounds
                                                                                         : display->bounds;
  // The frame the system draws around the content has to fit too.
  size.width = std::max(0.0F, std::min(size.width, area.size.width - k_probe_frame_allowance.width));
  size.height = std::max(0.0F, std::min(size.height, area.size.height - k_probe_frame_allowance.height));
  return {quirn::Point{area.origin.x + (area.size.width - size.width) / 2,
                       area.origin.y + (area.size.height - size.height) / 2},
          size};
}

void run_hardware_probe(quirn::App& app, quirn::Instant started) {
  quirn::WindowOptions options;
  options.title = std::string(k_probe_window_title);
  const ProbeWindowPlace place = probe_window_place(app.platform().primary_display());
  options.width = place.size.width;
  options.height = place.size.height;
  options.origin = place.origin;
  // The field's keys, before the window opens; the window has no others.
  app.keymap().add_bindings(probe_input_bindings());
  auto opened = app.open_window(options, [started](quirn::Window& window, quirn::App& cx) {
    return build_probe_view(window, cx, started);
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
