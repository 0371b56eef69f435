#include "veska/desktop/update_control.hpp"

#include <chrono>
#include <utility>

#include "veska/desktop/startup.hpp"
#include "veska/desktop/update_texts.hpp"
#include "veska/desktop/updates/installer.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/runtime.hpp"
#if defined(_WIN32)
#include "veska/windows_backend/close_request.hpp"
#else
#include "veska/linux_backend/close_request.hpp"
#endif
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::startup_update {

namespace {

quirn::Task<void> await_installation(runtime::JoinHandle<updates::UpdateOutcome> installation,
                                     quirn::WeakEntity<UpdateControl> control, quirn::AsyncApp app) {
  // g++12: the awaited handle is a named local (the parameter), not a temporary.
  runtime::TaskOutcome<updates::UpdateOutcome> outcome = co_await installation;
  std::optional<updates::UpdateOutcome> result;
  if (outcome) result = *outcome;
  // A control that is gone drops the outcome.
  (void)app.update_entity(control, [&](UpdateControl& value, quirn::Context<UpdateControl>& cx) {
    value.on_update_installed(result, cx);
  });
  co_return;
}

constexpr quirn::Duration k_first_check_after_logon = std::chrono::seconds(15);
constexpr quirn::Duration k_check_interval = std::chrono::seconds(300);

quirn::Task<void> run_background_check(quirn::WeakEntity<UpdateControl> control, CheckStarter start_check,
                                       bool short_first_wait, quirn::ForegroundExecutor executor,
                                       quirn::AsyncApp app) {
  bool short_wait = short_first_wait;
  for (;;) {
    // g++12: the timer and the check handle are named locals.
    auto timer = executor.timer(short_wait ? k_first_check_after_logon : k_check_interval);
    short_wait = false;
    co_await timer;
    runtime::JoinHandle<updates::CheckResult> check = start_check();
    runtime::TaskOutcome<updates::CheckResult> answer = co_await check;
    if (!answer) co_return;
    std::optional<updates::UpdateRelease> found;
    if (answer->has_value() && answer->value()) found = *answer->value();
    auto handed = app.update_entity(control, [&](UpdateControl& value, quirn::Context<UpdateControl>& cx) {
      value.on_update_checked(std::move(found), cx);
    });
    if (!handed) co_return;
  }
}

}  // namespace

void start_background_check(quirn::App& app, quirn::WeakEntity<UpdateControl> control, CheckStarter start_check,
                            bool autostart) {
  auto owner = control.upgrade();
  if (!owner) return;
  // The control owns the task, which holds the control only weakly: a
  // control that goes ends the waiting at once rather than at the next
  // check five minutes later, and nothing keeps the waiting task alive.
  quirn::Task<void> task = app.foreground_executor().spawn(
      run_background_check(std::move(control), std::move(start_check), autostart, app.foreground_executor(),
                           app.to_async()));
  app.update_entity(*owner, [&](UpdateControl& value, quirn::Context<UpdateControl>&) {
    value.background_check = std::move(task);
  });
}

void UpdateControl::install_action(quirn::Context<UpdateControl>& cx) {
  if (installing || !available || !start_installation) return;
  installing = true;
  message.reset();
  cx.notify();
  auto installation = start_installation(*available, layout);
  quirn::App& app = cx.app();
  app.foreground_executor().spawn(await_installation(std::move(installation), cx.weak_entity(), app.to_async())).detach();
}

void UpdateControl::on_update_checked(std::optional<updates::UpdateRelease> found, quirn::Context<UpdateControl>& cx) {
  if (installing || !found) return;
  if (available && available->version == found->version) return;
  available = std::move(found);
  message.reset();
  cx.notify();
}

void UpdateControl::on_update_installed(std::optional<updates::UpdateOutcome> outcome,
                                        quirn::Context<UpdateControl>& cx) {
  installing = false;
  if (!outcome) {
    message = std::string(k_installation_interrupted_text);
  } else if (*outcome == updates::UpdateOutcome::Installed) {
    // The installed copy is already the new version: a failed restart
    // leaves it for the next start through the launcher.
    if (restart(layout.without_autostart())) {
      cx.app().quit();
      return;
    }
    message = std::string(k_restart_failed_text);
  } else if (const std::string* text = update_texts().message_for(*outcome)) {
    message = *text;
  }
  cx.notify();
}

UpdateControlView UpdateControl::view() const {
  UpdateControlView out;
  if (available) out.offered_version = available->version;
  out.message = message;
  out.installing = installing;
  return out;
}

quirn::AnyElement UpdateControl::render(quirn::ElementContext&, quirn::Context<UpdateControl>& cx) {
  auto on_install = [weak = cx.weak_entity()](quirn::ElementContext& element_cx) {
    quirn::App* app = element_cx.app();
    auto strong = weak.upgrade();
    if (app == nullptr || !strong) return;
    app->update_entity(*strong, [](UpdateControl& control, quirn::Context<UpdateControl>& control_cx) {
      control.install_action(control_cx);
    });
  };
  return render_update_control(view(), std::move(on_install));
}

UpdateControl update_control_from(const StartupState& state) {
  UpdateControl control;
  control.layout = state.layout;
  control.available = state.pending_release;
  if (state.message) control.message = std::string(*state.message);
  if (state.update_runtime) {
    control.start_installation = [runtime = state.update_runtime](updates::UpdateRelease release,
                                                                   updates::InstalledLayout layout) {
      return runtime->spawn(
          updates::download_and_install(runtime.get(), {}, std::move(release), std::move(layout), std::nullopt));
    };
  }
  return control;
}

ui::Titlebar with_update_control(std::optional<quirn::AnyElement> content, bool local, std::uint64_t unread_count,
                                 quirn::App& app) {
  ui::Titlebar bar;
  bar.content = std::move(content);
  bar.local = local;
  bar.unread_count = unread_count;
  if (app.has_global<UpdateControlGlobal>()) {
    bar.trailing = quirn::AnyElement(quirn::view(app.global<UpdateControlGlobal>().control));
  }
  return bar;
}

void request_window_close(quirn::App& app, quirn::WindowId window) {
  quirn::Window* found = app.window(window);
  if (found == nullptr) return;
#if defined(_WIN32)
  // As the system's close: with the notification-area icon there the
  // program keeps running and only the window hides.
  if (!windows_backend::request_close(found->platform_window())) app.close_window(window);
#else
  if (!linux_backend::request_close(found->platform_window())) app.close_window(window);
#endif
}

void request_window_close(quirn::ElementContext& cx) {
  if (cx.app() == nullptr || cx.window() == nullptr) return;
  request_window_close(*cx.app(), cx.window()->id());
}

}  // namespace veska::desktop::startup_update
