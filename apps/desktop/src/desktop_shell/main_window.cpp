// The main window: opening it with the root view, its first-frame callback,
// its close request and the application's end when the last window closes.

#include <unistd.h>

#include <memory>
#include <utility>

#include "veska/desktop/chat_preview/online.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/secret_service_store.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/titlebar.hpp"

#ifndef VESKA_DEVELOPMENT_DIR
#define VESKA_DEVELOPMENT_DIR "."
#endif

namespace veska::desktop::shell {
namespace {

using chat_preview::ChatPreview;

/// Stand-in for the chat screen until the root view renders itself: it
/// holds the root view, shows the title bar and the "Избранное" chat of the
/// local example, and carries the start-up measurement of the first frames.
struct MainWindowView {
  static constexpr std::string_view k_type_name = "veska_desktop::desktop_shell::MainWindowView";

  quirn::Entity<ChatPreview> root;
  StartupDiagnostics diagnostics;
  launcher::NativeArguments arguments;
  bool custom_titlebar = true;

  quirn::AnyElement render(quirn::ElementContext& cx, quirn::Context<MainWindowView>& app_cx);
};

/// The moment after the first drawn frame: the last milestone and, with
/// "--measure-startup", the report.
void on_first_frame(MainWindowView& view, quirn::App& app) {
  view.diagnostics.mark(Milestone::PostRenderCallback, app.foreground_executor().now());
  if (!has_flag(view.arguments, "--measure-startup")) return;
  std::optional<linux_backend::GpuSpecs> gpu;
  if (auto* linux = dynamic_cast<linux_backend::LinuxPlatform*>(&app.platform()); linux && linux->gl_device()) {
    gpu = linux->gl_device()->specs();
  }
  auto document = build_startup_report(view.diagnostics, app.foreground_executor().now(),
                                       static_cast<std::uint64_t>(::getpid()), gpu);
  auto path = startup_report_path(VESKA_DEVELOPMENT_DIR, static_cast<std::uint64_t>(::getpid()));
  app.background_executor().spawn_detached(
      [path = std::move(path), document = std::move(document)] { write_startup_report(path, document); });
}

quirn::AnyElement MainWindowView::render(quirn::ElementContext& cx, quirn::Context<MainWindowView>& app_cx) {
  if (!diagnostics.milestone(Milestone::FirstRender)) {
    diagnostics.mark(Milestone::FirstRender, app_cx.app().foreground_executor().now());
    auto weak = app_cx.weak_entity();
    app_cx.on_next_frame([weak](quirn::App& app) {
      auto strong = weak.upgrade();
      if (strong) app.update_entity(*strong, [&app](MainWindowView& view, auto&) { on_first_frame(view, app); });
    });
  }
  const bool local = !app_cx.read(root).online.has_value();
  auto screen = quirn::div()
                    .id("main-window")
                    .size_full()
                    .flex()
                    .flex_col()
                    .bg(quirn::rgb(0x0B0D12))
                    .font_family(std::string(ui::k_ui_font_family))
                    .text_color(quirn::rgb(0xE6E7EB));
  if (custom_titlebar) {
    ui::Titlebar titlebar;
    titlebar.local = local;
    screen.child(std::move(titlebar).render(cx));
  }
  screen.child(quirn::div()
                   .id("chat-screen")
                   .flex_1()
                   .flex()
                   .flex_row()
                   .child(quirn::div()
                              .id("chat-list")
                              .w(300)
                              .h_full()
                              .bg(quirn::rgb(0x111318))
                              .flex()
                              .flex_col()
                              .p(12)
                              .gap(8)
                              .child(quirn::div().text_size(13).text_color(quirn::rgb(0x8B8D94)).child(quirn::text("Чаты")))
                              .child(quirn::div()
                                         .id("chat-saved")
                                         .px_(12)
                                         .py(10)
                                         .rounded(8)
                                         .bg(quirn::rgb(0x1A1D24))
                                         .text_size(14)
                                         .child(quirn::text("Избранное"))))
                   .child(quirn::div()
                              .id("conversation")
                              .flex_1()
                              .flex()
                              .items_center()
                              .justify_center()
                              .text_size(14)
                              .text_color(quirn::rgb(0x8B8D94))
                              .child(quirn::text(local ? "Локальный пример: сообщения хранятся до закрытия окна"
                                                       : "Подключение…"))));
  return quirn::AnyElement(std::move(screen));
}

/// Every closed window: the last accepted placement is saved; with no window
/// left the application quits.
void on_main_window_closed(quirn::App& app, const std::shared_ptr<SavedBoundsCell>& cell, bool save,
                           const ShellSeams& seams) {
  if (save && seams.save_window_bounds) {
    if (auto state = cell->load()) seams.save_window_bounds(*state);
  }
  if (app.window_ids().empty()) app.quit();
}

/// The root view of the main window: online, unless the local example was asked for.
ChatPreview build_root_view(bool preview, const ShellSeams& seams) {
  if (preview) return ChatPreview::create_offline();
  if (seams.make_online_view) return seams.make_online_view();
  ChatPreview view = ChatPreview::create_online({});
  view.online->credentials = std::make_shared<platform::SecretServiceStore>(*view.online->runtime);
  return view;
}

}  // namespace

void open_main_window(quirn::App& app, MainWindowPlan plan, std::optional<StartupState> state,
                      const ShellSeams& seams) {
  const bool preview = has_flag(plan.arguments, "--preview-account");
  // "--preview-incoming-call" is recognised and shows nothing of its own.
  quirn::WindowOptions options;
  options.title = plan.title;
  options.width = plan.bounds.size.width;
  options.height = plan.bounds.size.height;
  options.origin = plan.bounds.origin;
  options.min_size = {800, 560};
  options.maximized = plan.maximized;
  options.show = !plan.start_hidden;
  options.focus = !plan.start_hidden && !plan.test_mode;

  auto cell = plan.saved_bounds;
  const bool save = plan.save_bounds_on_close;
  quirn::WeakEntity<ChatPreview> root_view;
  auto opened = app.open_window(options, [&](quirn::Window& window, quirn::App& cx) {
    plan.diagnostics.mark(Milestone::WindowCallback, cx.foreground_executor().now());
    window.platform_window().set_title(plan.title);
    // The update control of an installed copy comes with the start-up update work.
    (void)state;
    auto root = cx.new_entity<ChatPreview>([&](quirn::Context<ChatPreview>&) { return build_root_view(preview, seams); });
    root_view = root.downgrade();
    // Closing the main window lets it go; a voice overlay or call pop-out
    // would be settled here first once they exist.
    window.platform_window().on_should_close([] { return true; });
    if (!preview) {
      cx.update_entity(root, [](ChatPreview& view, chat_preview::ViewContext& view_cx) { view.begin_resume(view_cx); });
    }
    plan.diagnostics.mark(Milestone::ViewReady, cx.foreground_executor().now());
    return cx.new_entity<MainWindowView>([&](quirn::Context<MainWindowView>&) {
      return MainWindowView{std::move(root), std::move(plan.diagnostics), std::move(plan.arguments),
                            plan.custom_titlebar};
    });
  });
  if (!opened) quirn::fatal("open local Veska chat preview", opened.error().message());
  app.set_global(MainWindowShell{opened->id(), root_view});
  app.on_window_closed([cell, save, seams](quirn::App& closed_app, quirn::WindowId) {
       on_main_window_closed(closed_app, cell, save, seams);
     }).detach();
  if (!plan.start_hidden && !plan.test_mode) {
    if (quirn::Window* window = app.window(opened->id())) window->platform_window().activate();
  }
}

}  // namespace veska::desktop::shell
