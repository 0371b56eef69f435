// The dock menu: what the system offers outside the program's windows (on
// Windows the taskbar jump list's tasks, which start the program with
// "--dock-action N"). Its choices are the notification-area icon's.


#include "veska/desktop/desktop_shell.hpp"
#include "veska/quirn/action.hpp"
#include "veska/quirn/platform.hpp"
#include "veska/quirn/runnable.hpp"

namespace veska::desktop::shell {
namespace {

struct ShowMainWindow {
  static constexpr std::string_view k_action_name = "desktop_shell::ShowMainWindow";
};
struct QuitFromDockMenu {
  static constexpr std::string_view k_action_name = "desktop_shell::QuitFromDockMenu";
};
VESKA_QUIRN_ACTION(ShowMainWindow);
VESKA_QUIRN_ACTION(QuitFromDockMenu);

}  // namespace

std::vector<quirn::MenuItem> dock_menu_items() {
  return {quirn::MenuItem::action_item("Открыть Veska", ShowMainWindow{}),
          quirn::MenuItem::action_item("Выйти из Veska", QuitFromDockMenu{})};
}

void run_dock_menu_action(quirn::App& app, const quirn::AnyAction& action) {
  if (action.get<ShowMainWindow>() != nullptr) {
    bring_main_window_to_front(app);
  } else if (action.get<QuitFromDockMenu>() != nullptr) {
    // Closed as by its close box (not hidden in the notification area): the
    // placement is saved and the program quits once its sessions settle.
    if (app.has_global<MainWindowShell>()) {
      app.close_window(app.global<MainWindowShell>().window);
    } else {
      app.quit();
    }
  }
}

void install_dock_menu(quirn::App& app) {
  // The platform may hand a choice over while the app is being updated (a
  // modal loop pumping messages): it runs as the interface thread's next task.
  app.platform().on_app_menu_action(
      [weak = app.weak_from_this(), dispatcher = app.foreground_executor().dispatcher()](quirn::AnyAction action) {
        dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([weak, action = std::move(action)] {
                                              auto app = weak.lock();
                                              if (!app || app->is_borrowed()) return;
                                              app->update([&](quirn::App& live) { run_dock_menu_action(live, action); });
                                            }),
                                            quirn::TaskPriority::High);
      });
  app.platform().set_dock_menu(dock_menu_items(), app.keymap());
}

}  // namespace veska::desktop::shell
