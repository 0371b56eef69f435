// "Активность": the switch "Показывать мою активность" and the manager of
// games and programs. The page edits a working copy of the account's
// activity choices and hands every change to the root view at once, which
// stores it in the account's preferences and detects the own activity again
// under it. While the manager is open it scans the running programs off the
// interface thread, at once and then every 4 s; a program is also added by
// picking its ".exe" in the system's file dialog (on Linux its executable or
// its launcher's ".desktop" entry).

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "privacy_parts.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/dialogs.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

constexpr std::string_view k_dialog_failed = "Не удалось открыть окно выбора файла.";
#if defined(_WIN32)
constexpr std::string_view k_not_an_exe = "Выберите существующий файл с расширением .exe.";
#else
constexpr std::string_view k_not_an_exe = "Выберите существующую программу или её ярлык (.desktop).";
#endif
/// A picked path longer than this is no program the page keeps.
constexpr std::size_t k_max_picked_path_bytes = 4096;

/// The manager's page when it is open.
PrivacySettings* open_manager(ChatPreview& view) {
  PrivacySettings* page = privacy::page_of(view);
  return page != nullptr && page->program_search.is_open() ? page : nullptr;
}

/// The name an identity is looked up by: the game's.
std::string_view identity_name(const Exclusion& program) {
  return program.game_name ? std::string_view(*program.game_name) : std::string_view();
}

bool shared_now(const Exclusions& exclusions, const Exclusion& program) {
  return exclusions.is_shared(program.path, program_identity(program), identity_name(program));
}

struct ScanResult {
  ProgramScanState state;
  std::vector<Exclusion> programs;
};

quirn::Task<void> scan_running_programs(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                        ProgramSource source) {
  ProgramScanState state;
  for (;;) {
    // g++12: the job is a named local built before the await.
    auto job = app.background().spawn([source, state = std::move(state)]() mutable {
      ScanResult result{.state = std::move(state), .programs = {}};
      try {
        result.programs = source.running(result.state);
      } catch (const std::exception&) {
        // A scan that fails finds nothing this time; the next one tries again.
        result.programs.clear();
      }
      return result;
    });
    auto done = co_await job;
    if (!done) co_return;
    state = std::move(done->state);
    auto applied = app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
      apply_running_programs(root, std::move(done->programs), vcx);
    });
    if (!applied) co_return;
    auto pause = app.foreground().timer(k_program_scan_interval);
    co_await pause;
  }
}

/// The picked paths' program: the first path only, an existing "*.exe" file
/// (off Windows also an executable or a ".desktop" entry).
PickedProgram resolve_picked_exe(const ProgramSource& source, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected(k_not_an_exe);
  const std::string& text = paths.front();
  if (text.empty() || text.size() > k_max_picked_path_bytes ||
      std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::unexpected(k_not_an_exe);
  }
  ProgramScanState state;
  std::optional<Exclusion> program;
  try {
    program = source.from_exe(state, path_of_utf8(text));
  } catch (const std::exception&) {
    program.reset();
  }
  if (!program) return std::unexpected(k_not_an_exe);
  return std::optional<Exclusion>(std::move(*program));
}

quirn::Task<void> pick_program_task(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                    quirn::PathsReceiver dialog, ProgramSource source) {
  std::optional<quirn::PathsAnswer> answer = co_await dialog;
  PickedProgram picked = std::optional<Exclusion>();
  if (!answer || !*answer) {
    picked = std::unexpected(k_dialog_failed);
  } else if (**answer) {
    auto job = app.background().spawn(
        [source = std::move(source), paths = std::move(***answer)] { return resolve_picked_exe(source, paths); });
    auto resolved = co_await job;
    picked = resolved ? std::move(*resolved) : PickedProgram(std::unexpected(k_not_an_exe));
  }
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    apply_picked_program(root, std::move(picked), vcx);
  });
}

/// The choice for `program` becomes `share`, keeping whether the user added it.
void store_choice(Exclusions& exclusions, const Exclusion& program, bool share, bool added) {
  exclusions.forget_program(program);
  exclusions.programs.insert_or_assign(program_key(program),
                                       ProgramChoice{.program = program, .share = share, .added = added});
}

void empty_program_search(PrivacySettings& page, ViewContext& cx) {
  cx.update_entity(page.program_search.search,
                   [](ui::TextInput& field, ui::TextInput::Cx& icx) { field.set_text("", ui::InputWindow{}, icx); });
  page.program_search.list_scroll.set_offset(quirn::Point{0, 0});
}

}  // namespace

void toggle_show_activity(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || page->show_activity == 2) return;
  page->show_activity = page->show_activity == 1 ? 0 : 1;
  set_activity_sharing(view, page->show_activity == 1, cx);
  cx.notify();
}

void open_activity_programs(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  ProgramSearchPanel& manager = page->program_search;
  quirn::Window* window = privacy::settings_window_of(view, cx);
  manager.focus_to_restore.reset();
  if (window != nullptr) {
    if (const auto focused = window->element_context().focused()) manager.focus_to_restore = *focused;
  }
  empty_program_search(*page, cx);
  privacy::focus_input(view, manager.search, cx);
  // A new loop with a new scan state; the older one goes with its task.
  manager.scan_task.emplace(cx.spawn([source = page->program_source](quirn::WeakEntity<ChatPreview> weak,
                                                                     quirn::AsyncApp app) mutable {
    return scan_running_programs(std::move(weak), std::move(app), std::move(source));
  }));
  cx.notify();
}

void close_activity_programs(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->program_search.is_open()) return;
  std::optional<quirn::GlobalElementId> restore = std::exchange(page->program_search.focus_to_restore, std::nullopt);
  page->program_search.close();
  if (restore) {
    if (quirn::Window* window = privacy::settings_window_of(view, cx)) window->element_context().focus(*restore);
  }
  cx.notify();
}

void apply_running_programs(ChatPreview& view, std::vector<Exclusion> programs, ViewContext& cx) {
  PrivacySettings* page = open_manager(view);
  if (page == nullptr) return;
  ProgramSearchPanel& manager = page->program_search;
  bool changed = !std::exchange(manager.running_loaded, true);
  for (Exclusion& program : programs) {
    std::string key = program_key(program);
    const auto known = manager.running.find(key);
    if (known != manager.running.end()) {
      if (known->second != program) {
        known->second = std::move(program);
        changed = true;
      }
    } else if (manager.running.size() < k_max_running_programs) {
      manager.running.emplace(std::move(key), std::move(program));
      changed = true;
    }
  }
  // An unchanged set of running programs costs no redraw.
  if (changed) cx.notify();
}

void pick_program_exe(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = open_manager(view);
  if (page == nullptr || page->program_search.picker_task) return;
  page->program_search.error.reset();
  quirn::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = false;
#if defined(_WIN32)
  options.prompt = "Выберите исполняемый файл (.exe)";
  options.filters = {quirn::PathFilter{.name = "Программы (.exe)", .patterns = {"*.exe", "*.EXE"}}};
#else
  // A program here has no extension of its own: every file shows, and its
  // launcher's entry can be picked instead.
  options.prompt = "Выберите программу или её ярлык (.desktop)";
  options.filters = {quirn::PathFilter{.name = "Все файлы", .patterns = {"*"}},
                     quirn::PathFilter{.name = "Ярлыки приложений (.desktop)", .patterns = {"*.desktop"}}};
#endif
  quirn::PathsReceiver dialog = cx.app().prompt_for_paths(options);
  page->program_search.picker_task.emplace(
      cx.spawn([dialog = std::move(dialog), source = page->program_source](quirn::WeakEntity<ChatPreview> weak,
                                                                            quirn::AsyncApp app) mutable {
        return pick_program_task(std::move(weak), std::move(app), std::move(dialog), std::move(source));
      }));
  cx.notify();
}

void apply_picked_program(ChatPreview& view, PickedProgram picked, ViewContext& cx) {
  // A pick that answers after the manager closed has nowhere to go.
  PrivacySettings* page = open_manager(view);
  if (page == nullptr) return;
  ProgramSearchPanel& manager = page->program_search;
  privacy::release_task(manager.picker_task);
  if (!picked) {
    manager.error = picked.error();
    cx.notify();
    return;
  }
  if (!*picked) {
    cx.notify();
    return;
  }
  Exclusion program = std::move(**picked);
  // A file the scan knows already takes that record: a game's name and key.
  const Exclusion* same = nullptr;
  const Exclusion* game = nullptr;
  for (const auto& [key, record] : manager.running) {
    if (record.path != program.path) continue;
    same = &record;
    if (record.game_name) game = &record;
  }
  if (game != nullptr) {
    program = *game;
  } else if (same != nullptr) {
    program = *same;
  }
  // Adding keeps the decision in force.
  store_choice(page->exclusions, program, shared_now(page->exclusions, program), true);
  empty_program_search(*page, cx);
  publish_exclusions(view, cx);
}

void toggle_activity_program(ChatPreview& view, const Exclusion& program, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  const ProgramChoice* choice = Exclusions::find_choice(page->exclusions.programs, program.path,
                                                        program_identity(program), identity_name(program));
  const bool added = choice != nullptr && choice->added;
  store_choice(page->exclusions, program, !shared_now(page->exclusions, program), added);
  publish_exclusions(view, cx);
}

void remove_activity_program(ChatPreview& view, const Exclusion& program, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  page->exclusions.forget_program(program);
  publish_exclusions(view, cx);
}

void publish_exclusions(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  page->program_search.error.reset();
  set_activity_exclusions(view, page->exclusions, cx);
  cx.notify();
}

void set_activity_sharing(ChatPreview& view, bool on, ViewContext& cx) {
  if (!view.online || !view.shared_preferences) return;
  view.shared_preferences->modify([on](Preferences& preferences) { preferences.desktop_activity_enabled = on; });
  if (!on) view.activity.set_current(nullptr, 0, chat_rules::window_image_dropper(view, cx));
  view.activity.last_request_start.reset();
  direct_chats::refresh_peer_activities(view, cx);
  message_tools::server::publish_presence(view, cx);
  cx.notify();
}

void set_activity_exclusions(ChatPreview& view, Exclusions exclusions, ViewContext& cx) {
  if (!view.online || !view.shared_preferences) return;
  view.shared_preferences->modify(
      [&exclusions](Preferences& preferences) { preferences.desktop_activity_exclusions = std::move(exclusions); });
  // Detected again under the new choices.
  view.activity.set_current(nullptr, 0, chat_rules::window_image_dropper(view, cx));
  view.activity.last_request_start.reset();
  direct_chats::refresh_peer_activities(view, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::settings
