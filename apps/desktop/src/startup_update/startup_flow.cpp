#include "veska/desktop/startup_update_flow.hpp"

#include <chrono>
#include <memory>
#include <utility>
#include <variant>

#include "veska/base/verify.hpp"
#include "veska/desktop/app_identity.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/desktop/update_texts.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/select.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::desktop::startup_update {
namespace {

using updates::UpdateOutcome;
using updates::UpdateProgressValue;
using updates::UpdateRelease;
using ProgressHandle = quirn::WindowHandle<ProgressWindow>;

/// How long a check may run before the window shows that it is checking.
constexpr quirn::Duration k_quiet_check = std::chrono::milliseconds(150);

std::optional<UpdateRelease> found_release(runtime::TaskOutcome<updates::CheckResult>& answer) {
  if (!answer || !answer->has_value() || !answer->value()) return std::nullopt;
  return std::move(*answer->value());
}

/// Opens the window; a failure leaves the flow without one.
std::optional<ProgressHandle> try_open(const quirn::AsyncApp& app, const StartupUpdateInputs& inputs,
                                       ProgressState initial) {
  if (!app.is_app_alive()) return std::nullopt;
  return app.update([&](quirn::App& cx) -> std::optional<ProgressHandle> {
    auto opened = inputs.open_window(cx, std::move(initial));
    if (!opened) return std::nullopt;
    return *opened;
  });
}

/// Changes the open window's state; false when the window is gone (closed by
/// the user) or the application is.
template <typename F>
bool change_window(const quirn::AsyncApp& app, const ProgressHandle& window, F change) {
  if (!app.is_app_alive()) return false;
  return app.update([&](quirn::App& cx) {
    bool changed = false;
    window.update(cx, [&](ProgressWindow& view, quirn::Window&, quirn::Context<ProgressWindow>& view_cx) {
      change(view.state);
      view_cx.notify();
      changed = true;
    });
    return changed;
  });
}

void close_window(const quirn::AsyncApp& app, const std::optional<ProgressHandle>& window) {
  if (!window || !app.is_app_alive()) return;
  app.update([&](quirn::App& cx) {
    if (cx.window(window->id()) != nullptr) cx.close_window(window->id());
  });
}

void open_main(const quirn::AsyncApp& app, StartupUpdateInputs& inputs, StartupState& state) {
  if (!app.is_app_alive()) return;
  app.update([&](quirn::App& cx) { inputs.open_main_window(cx, std::move(state)); });
}

/// The message an installation's end leaves for the main window; none after
/// a started restart (the application is quitting then).
std::optional<std::string_view> finish_installation(const quirn::AsyncApp& app, const StartupUpdateInputs& inputs,
                                                    const StartupState& state,
                                                    const runtime::TaskOutcome<UpdateOutcome>& result,
                                                    bool& restarted) {
  restarted = false;
  if (!result) return k_installation_interrupted_text;
  if (*result == UpdateOutcome::Installed) {
    if (!inputs.restart(state.layout)) return k_restart_failed_text;
    restarted = true;
    if (app.is_app_alive()) app.update([](quirn::App& cx) { cx.quit(); });
    return std::nullopt;
  }
  if (const std::string* text = update_texts().message_for(*result)) return std::string_view(*text);
  return std::nullopt;
}

quirn::Task<void> startup_flow(quirn::AsyncApp app, StartupState state,
                               runtime::JoinHandle<updates::CheckResult> check, StartupUpdateInputs inputs) {
  std::optional<ProgressHandle> window;
  std::optional<runtime::TaskOutcome<updates::CheckResult>> answer;
  {
    // g++12: the timer and the select are named locals.
    quirn::Timer quiet = app.foreground().timer(k_quiet_check);
    auto first = runtime::select(runtime::SelectOrder::Fair, check, quiet);
    auto turn = co_await first;
    if (turn.index() == 0) answer = std::move(std::get<0>(turn));
  }
  if (!answer) {
    window = try_open(app, inputs, ProgressState{});
    runtime::TaskOutcome<updates::CheckResult> late = co_await check;
    answer = std::move(late);
  }

  std::optional<UpdateRelease> release = found_release(*answer);
  if (!release) {
    open_main(app, inputs, state);
    close_window(app, window);
    co_return;
  }

  // The main window's update control offers the release if it opens later.
  state.pending_release = *release;
  if (window) {
    if (!change_window(app, *window, [&](ProgressState& shown) { shown.version = release->version; })) window.reset();
  } else {
    window = try_open(app, inputs, ProgressState{release->version, false, 0});
  }
  if (!window) {
    // The user closed the window (or it never opened): nothing is installed.
    open_main(app, inputs, state);
    co_return;
  }

  auto cell = runtime::Watch<UpdateProgressValue>::channel(UpdateProgressValue{});
  runtime::Watch<UpdateProgressValue>::Receiver reader = std::move(cell.second);
  runtime::JoinHandle<UpdateOutcome> installation =
      inputs.start_installation(std::move(*release), state.layout, updates::UpdateProgress(std::move(cell.first)));
  std::optional<runtime::TaskOutcome<UpdateOutcome>> result;
  bool cell_open = true;
  while (!result) {
    if (!cell_open) {
      runtime::TaskOutcome<UpdateOutcome> ended = co_await installation;
      result = std::move(ended);
      break;
    }
    // g++12: the select over the progress and the installation is a named local.
    auto changed = reader.changed();
    auto next = runtime::select(runtime::SelectOrder::Fair, changed, installation);
    auto turn = co_await next;
    if (turn.index() == 1) {
      result = std::move(std::get<1>(turn));
    } else if (!std::get<0>(turn)) {
      cell_open = false;
    } else {
      // Only the latest value is shown; a closed window never stops the installation.
      const UpdateProgressValue value = reader.get_and_mark_seen();
      (void)change_window(app, *window, [&](ProgressState& shown) {
        shown.installing = value.phase == UpdateProgressValue::Phase::Finished;
        shown.percent = value.percent;
      });
    }
  }

  bool restarted = false;
  std::optional<std::string_view> message = finish_installation(app, inputs, state, *result, restarted);
  // The progress window goes with the quitting process.
  if (restarted) co_return;
  if (message) state.message = message;
  open_main(app, inputs, state);
  close_window(app, window);
  co_return;
}

quirn::Bounds centred_on(quirn::App& app, std::optional<std::uint64_t> display) {
  std::optional<quirn::PlatformDisplay> chosen;
  if (display) {
    for (const auto& candidate : app.platform().displays()) {
      if (candidate.id == *display) chosen = candidate;
    }
  }
  if (!chosen) chosen = app.platform().primary_display();
  const quirn::Size size{k_progress_width, k_progress_height};
  if (!chosen) return quirn::Bounds{{0, 0}, size};
  const quirn::Bounds& area = chosen->bounds;
  return quirn::Bounds{{area.origin.x + (area.size.width - size.width) / 2,
                        area.origin.y + (area.size.height - size.height) / 2},
                       size};
}

}  // namespace

quirn::AnyElement ProgressWindow::render(quirn::ElementContext&, quirn::Context<ProgressWindow>&) {
  return render_progress(state, update_texts());
}

std::expected<quirn::WindowHandle<ProgressWindow>, quirn::Error> open_progress_window(
    quirn::App& app, ProgressState initial, std::optional<std::uint64_t> display, bool focus) {
  const quirn::Bounds bounds = centred_on(app, display);
  quirn::WindowOptions options;
  name_application(options);
  options.title = std::string(k_progress_title);
  options.width = bounds.size.width;
  options.height = bounds.size.height;
  options.origin = bounds.origin;
  options.display = display;
  options.focus = focus;
  options.background_rgb = theme::k_base;
  return app.open_window(options, [&](quirn::Window&, quirn::App& cx) {
    return cx.insert_entity(ProgressWindow{std::move(initial)});
  });
}

void run_startup_update(quirn::App& app, StartupState state, runtime::JoinHandle<updates::CheckResult> check,
                        StartupUpdateInputs inputs) {
  if (!inputs.open_window) {
    inputs.open_window = [display = inputs.display, focus = inputs.focus](quirn::App& cx, ProgressState initial) {
      return open_progress_window(cx, std::move(initial), display, focus);
    };
  }
  if (!inputs.restart) {
    inputs.restart = [](const updates::InstalledLayout& layout) { return layout.spawn_restart_helper(); };
  }
  if (!inputs.start_installation && state.update_runtime) {
    inputs.start_installation = [runtime = state.update_runtime](UpdateRelease release, updates::InstalledLayout layout,
                                                                 updates::UpdateProgress progress) {
      return runtime->spawn(updates::download_and_install(runtime.get(), {}, std::move(release), std::move(layout),
                                                          std::move(progress)));
    };
  }
  VESKA_VERIFY(inputs.start_installation && inputs.open_main_window);
  app.foreground_executor()
      .spawn(startup_flow(app.to_async(), std::move(state), std::move(check), std::move(inputs)))
      .detach();
}

}  // namespace veska::desktop::startup_update
