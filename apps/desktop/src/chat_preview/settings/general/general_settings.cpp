// The general and language pages' state and its operations: the choices and
// switches that go into the account's preferences, the storage settings the
// storage section edits and saves at once, and the background jobs behind
// the storage buttons, whose results reach the state only while it lives.

#include "veska/desktop/chat_preview/settings/general_settings.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/downloads/download_index.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/desktop/chat_preview/media/downloads/media_cache.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/desktop/russian_count.hpp"
#include "veska/launcher/launcher.hpp"
#include "veska/platform/folders.hpp"
#include "veska/quirn/dialogs.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace fs = std::filesystem;
namespace downloads = media::downloads;

// The messages here are in Russian because the page shows them as they are. A refused pick and a
// refused clearing have separate texts: the first asks for another folder, the second says that
// nothing was deleted.
constexpr std::string_view k_refused_folder_text =
    "Выберите отдельную папку для загрузок Veska, например Downloads\\Veska Desktop.";
constexpr std::string_view k_no_picker_text = "Не удалось открыть окно выбора папки.";
constexpr std::string_view k_clear_refused_text = "Очистка этой папки отключена для защиты файлов.";
constexpr std::string_view k_picker_title = "Выберите папку загрузок";
// How long the first press on the clear button stays armed. A second press within this time
// deletes, a later one only arms again.
constexpr auto k_clear_arming = std::chrono::seconds(5);

using Usage = std::array<std::uint64_t, 2>;

// Empty when no cache folder can be named, so each caller tests it before touching the disk.
std::optional<fs::path> media_cache_dir() { return downloads::media_cache_folder(local_settings_folder()); }

// The pair is laid out as entries first, bytes second, the same order as `downloads_usage_of`,
// because `Usage` has no field names to tell them apart. Both helpers are called only inside
// background jobs, since they measure what lies on the disk.
Usage cache_usage_now() {
  const downloads::MediaCacheUsage usage = downloads::media_cache_usage(local_settings_folder());
  return {usage.entries, usage.bytes};
}

Usage downloads_usage_of(const fs::path& folder) {
  const downloads::DownloadUsage usage = downloads::download_index_usage(folder);
  return {usage.files, usage.bytes};
}

/// Runs `job` on the background executor and then `apply` with its result on
/// the interface thread, while the root view and `general` (by its token) live.
template <class Job, class Apply>
void run_job(const GeneralSettings& general, ViewContext& cx, Job job, Apply apply) {
  // The job starts here, before the waiting coroutine does. It must own everything it uses: the
  // callers capture copies of the config, folder or limit, never `this`, because the state may be
  // gone while the job runs.
  auto task = cx.app().background_executor().spawn(std::move(job));
  // A weak copy of the token does not prolong the state's life. It expires with the state, which
  // is how the code below learns that the result has no owner any more.
  std::weak_ptr<const bool> alive = general.alive;
  cx.spawn([task = std::move(task), alive, apply = std::move(apply)](quirn::WeakEntity<ChatPreview> weak,
                                                                     quirn::AsyncApp app) mutable {
      // The inner lambda captures nothing and takes everything as parameters. A coroutine keeps
      // its parameters in its own frame, while captures would die with the lambda object at the
      // first suspension.
      return [](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app, auto task, std::weak_ptr<const bool> alive,
                Apply apply) -> quirn::Task<void> {
        auto result = co_await std::move(task);
        // A job that failed (it never throws by design) leaves the page as it was.
        if (!result) co_return;
        (void)app.update_entity(weak, [&](ChatPreview& view, ViewContext& vcx) {
          GeneralSettings* held = view.settings->general.get();
          // A state released or replaced meanwhile drops the result.
          if (held == nullptr || alive.expired() || held->alive != alive.lock()) return;
          // `apply` gets the state found through the view just now, not the reference `run_job`
          // was called with, which may no longer be valid here. The redraw follows, so an `apply`
          // need not ask for one.
          apply(*held, std::move(*result), view, vcx);
          vcx.notify();
        });
      }(std::move(weak), std::move(app), std::move(task), std::move(alive), std::move(apply));
    }).detach();
}

// `lead` has to end with an open bracket, since only the closing one is added here: "Кэш очищен ("
// with a count of 5 gives the lead, then the text for 5 files, then ")".
std::string counted(std::string_view lead, std::uint64_t count) {
  return std::string(lead) + file_count_text(count) + ")";
}

// Failure is ignored on purpose: the folder is made only as a convenience before it is opened or
// offered in a dialog, and an existing folder is no error.
void create_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
}

}  // namespace

// Maps a stored limit to its row in the selector. No stored value means unlimited, row 6, the last
// label. The loop stops before the last row because that one is already handled. A number that
// matches no row, such as one edited by hand in the file, shows as row 3, "2 ГБ"; the stored
// number itself is not changed by this.
std::size_t media_cache_limit_index(const std::optional<std::uint64_t>& stored) {
  if (!stored) return 6;
  for (std::size_t i = 0; i + 1 < k_media_cache_limits.size(); ++i) {
    if (k_media_cache_limits[i] == stored) return i;
  }
  return 3;
}

// Here the unlimited row comes first, unlike in the media cache list, so the search starts at 1.
// Both a missing value and a number that matches no row give 0.
std::size_t downloads_limit_index(const std::optional<std::uint64_t>& stored) {
  for (std::size_t i = 1; i < k_downloads_limits.size(); ++i) {
    if (stored && k_downloads_limits[i] == stored) return i;
  }
  return 0;
}

// The three forms are for counts like 1, 2 and 5, in the order `russian_count_form` takes them.
std::string_view file_count_word(std::uint64_t count) {
  return russian_count_form(count, "файл", "файла", "файлов");
}

std::string file_count_text(std::uint64_t count) { return std::to_string(count) + " " + std::string(file_count_word(count)); }

// Builds a complete state from the stored storage settings. The language, date and time selectors
// start at option 0 and get the account's values later through `apply_values`.
GeneralSettings GeneralSettings::build_selectors(quirn::App& app) {
  downloads::StorageConfig config = downloads::StorageConfig::load();
  // Both rows are worked out before `config` is moved into the new state below; afterwards the
  // local copy must not be read.
  const std::size_t cache_index = media_cache_limit_index(config.media_cache_quota_bytes);
  const std::size_t downloads_index = downloads_limit_index(config.downloads_quota_bytes);
  GeneralSettings made;
  made.config = std::move(config);
  // The position of each selector here must agree with `k_language_choice`, `k_date_format_choice`
  // and `k_time_format_choice`, which the rest of the file uses as indexes. The number of options
  // also matters: `apply_values` limits stored values to these lists.
  made.choices = {SettingsSelector::create(app, "Язык", {"Русский", "English"}, 0),
                  SettingsSelector::create(app, "Формат даты", {"ДД/ММ/ГГГГ", "ММ/ДД/ГГГГ", "ГГГГ-ММ-ДД"}, 0),
                  SettingsSelector::create(app, "Формат времени", {"24 часа", "12 часов (AM/PM)"}, 0)};
  // The labels must stay in the same order as `k_media_cache_limits`, because the chosen row is
  // used directly as an index into that table. The same holds for the downloads labels and
  // `k_downloads_limits` below.
  made.media_cache_limit = SettingsSelector::create(
      app, "Лимит кэша медиа", {"250 МБ", "500 МБ", "1 ГБ", "2 ГБ", "5 ГБ", "10 ГБ", "Без лимита"}, cache_index);
  made.downloads_limit = SettingsSelector::create(app, "Лимит папки загрузок",
                                                  {"Без лимита", "500 МБ", "1 ГБ", "2 ГБ", "5 ГБ", "10 ГБ"}, downloads_index);
  made.sections = SectionFocus::create(app, 4);
  made.refresh_autostart(app);
  return made;
}

// Collects what goes into the account's preferences. Storage settings and autostart are left out,
// as they are kept on this computer. Slot 1 of `selected` is written as 0 and is not read back by
// `apply_values`, so language is slot 0, date slot 2 and time slot 3.
GeneralValues GeneralSettings::preference_values() const {
  GeneralValues values;
  values.selected = {choices[k_language_choice].selected, 0, choices[k_date_format_choice].selected,
                     choices[k_time_format_choice].selected};
  // Neither is shown on the page: their fixed values are written.
  values.spelling = false;
  values.translation = false;
  values.voice_overlay = voice_overlay;
  values.hide_rail_items_in_chat_list = hide_rail_items_in_chat_list;
  return values;
}

// The reverse of `preference_values`. Values from the account are forced into the range of the
// selectors, so an unknown one cannot point past the options: a date value of 7 becomes 2, and a
// language or time value of 7 becomes 1.
void GeneralSettings::apply_values(const GeneralValues& values) {
  online = true;
  voice_overlay = values.voice_overlay;
  hide_rail_items_in_chat_list = values.hide_rail_items_in_chat_list;
  choices[k_language_choice].selected = values.selected[0] != 0 ? 1 : 0;
  choices[k_date_format_choice].selected = std::min<std::uint64_t>(values.selected[2], 2);
  choices[k_time_format_choice].selected = values.selected[3] != 0 ? 1 : 0;
}

// Starts the page afresh: old messages go, and a clear button armed on an earlier visit is
// disarmed, so that one press after returning cannot delete anything. Autostart and storage are
// read again because both can change outside the page.
void GeneralSettings::open_page(bool language, bool signed_in, ViewContext& cx) {
  online = signed_in;
  language_page = language;
  status.reset();
  notice.reset();
  clear_armed = false;
  refresh_autostart(cx.app());
  refresh_storage(cx);
  *sections.marker = std::nullopt;
  sections.scroll.set_offset({0, 0});
  cx.notify();
}

// The launcher path is renewed even during a pending change, as the running job holds its own
// copy. The switch itself is left alone then; otherwise it could show a half-made change and lose
// the state the job reports.
void GeneralSettings::refresh_autostart(quirn::App& app) {
  launcher_path = installed_launcher_path(app);
  // A change on its way tells what the system holds when it ends.
  if (autostart_pending) return;
  autostart_enabled = autostart->is_enabled();
  autostart_error.reset();
}

// Brings the selectors and the usage figures in line with the settings. The selectors change at
// once, the figures when the background count ends; until then the old figures stay.
void GeneralSettings::refresh_storage(ViewContext& cx) {
  // While a write is on its way the file is older than the page's copy.
  if (!storage_saving) config = downloads::StorageConfig::load();
  media_cache_limit.selected = media_cache_limit_index(config.media_cache_quota_bytes);
  downloads_limit.selected = downloads_limit_index(config.downloads_quota_bytes);
  // The folder is resolved here, on the interface thread, and moved into the job, which therefore
  // does not touch `config` while the page may be editing it.
  fs::path folder = downloads::effective_downloads_dir(config);
  run_job(
      *this, cx,
      [folder = std::move(folder)] { return std::pair(cache_usage_now(), downloads_usage_of(folder)); },
      [](GeneralSettings& general, std::pair<Usage, Usage> usage, ChatPreview&, ViewContext&) {
        general.cache_usage = usage.first;
        general.downloads_usage = usage.second;
      });
}

// Writes the whole `config` in the background. Callers change `config` first and then call this;
// `moved` says that the downloads folder changed and the downloads' watch must be told once the
// file is written.
void GeneralSettings::save_storage(bool moved, ViewContext& cx) {
  // The flag is collected, not overwritten: if the folder changes and a limit is then chosen
  // during the same write, the second call passes false but the move is still remembered.
  downloads_moved = downloads_moved || moved;
  // One write at a time, the newest settings last: a change made while a
  // write runs is written when it ends.
  if (storage_saving) {
    storage_save_queued = true;
    return;
  }
  // Set before the job starts, since `refresh_storage` looks at it to decide whether the file may
  // replace the page's copy.
  storage_saving = true;
  run_job(
      *this, cx,
      [written = config] {
        // An exception is turned into false because `run_job` skips `apply` for a failed job.
        // `storage_saving` would then stay set, and each later change would only be queued.
        try {
          return written.save();
        } catch (const std::exception&) {
          return false;
        }
      },
      [](GeneralSettings& general, bool saved, ChatPreview& view, ViewContext& vcx) {
        // Must be cleared before the queued save is started below, or that call would take the
        // write as still running and merely queue itself again.
        general.storage_saving = false;
        if (!saved) general.notice = k_storage_save_failed;
        // Any number of changes made during a write need just one more: three clicks set the same
        // flag, and the next write copies `config` with all three. False is passed because
        // `downloads_moved` already keeps an earlier move, which is handled after the last write.
        if (std::exchange(general.storage_save_queued, false)) {
          general.save_storage(false, vcx);
          return;
        }
        // The downloads' watch reads the folder from the file.
        if (std::exchange(general.downloads_moved, false)) downloads::ensure_downloads_task(view, vcx);
      });
}

// Changes the selection in memory only; it reaches the account through `preference_values`. An
// index out of range is a program error, not user input.
void GeneralSettings::select_choice(std::size_t choice, std::size_t option, quirn::ElementContext& ecx, ViewContext& cx) {
  VESKA_VERIFY(choice < choices.size());
  focus_option(choices[choice], option, ecx);
  cx.notify();
}

void GeneralSettings::toggle_hide_rail_items(ViewContext& cx) {
  hide_rail_items_in_chat_list = !hide_rail_items_in_chat_list;
  cx.notify();
}

void GeneralSettings::toggle_voice_overlay(ViewContext& cx) {
  voice_overlay = !voice_overlay;
  cx.notify();
}

// Does nothing without a known launcher, as there would be no program to register, or while an
// earlier change is still running.
void GeneralSettings::toggle_autostart(ViewContext& cx) {
  if (!launcher_path || autostart_pending) return;
  autostart_pending = true;
  autostart_error.reset();
  cx.notify();
  // The entry is written off the interface thread; the switch then shows
  // what the system holds afterwards, whatever the change did.
  run_job(
      *this, cx,
      [entry = autostart, launcher = *launcher_path, on = !autostart_enabled] {
        std::optional<std::string_view> failed;
        // Both calls are guarded separately, so a failed write still lets the real state be read.
        // For example, if switching on fails and the entry is absent, the result is an error text
        // with the switch off.
        try {
          failed = entry->set(launcher, on);
        } catch (const std::exception&) {
          failed = platform::k_autostart_save_failed;
        }
        bool enabled = !on;
        try {
          enabled = entry->is_enabled();
        } catch (const std::exception&) {
          // Unreadable counts as off, as the entry's own reading does.
          enabled = false;
        }
        return std::pair(failed, enabled);
      },
      [](GeneralSettings& general, std::pair<std::optional<std::string_view>, bool> result, ChatPreview&,
         ViewContext&) {
        // Clearing the pending flag lets the switch be used and `refresh_autostart` read the
        // system again. On success the error is empty, so the assignment below also removes an old
        // one.
        general.autostart_pending = false;
        general.autostart_error = result.first;
        general.autostart_enabled = result.second;
      });
}

// Deletes the cached files by name and reports how many went. Needs no second press, unlike
// `clear_downloads`.
void GeneralSettings::clear_media_cache(ViewContext& cx) {
  notice.reset();
  run_job(
      *this, cx,
      [] {
        std::uint64_t deleted = 0;
        if (const auto folder = media_cache_dir()) {
          std::error_code error;
          // The overloads with an error code make a missing or unreadable folder end the loop
          // instead of throwing, so the count and the new usage are still returned.
          for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = utf8_of_native(it->path().filename().native());
            // Only names with these two prefixes are touched; other files in the folder stay.
            if (!name.starts_with("thumb-") && !name.starts_with("full-")) continue;
            // `remove` would also take an empty folder: only files are cache entries.
            std::error_code kind_error;
            // `is_regular_file` follows links, so a broken link or one to a folder fails it. The
            // second test lets such a link be deleted; `remove` takes the link itself, not its
            // target.
            if (!it->is_regular_file(kind_error) && !it->is_symlink(kind_error)) continue;
            std::error_code removed;
            if (fs::remove(it->path(), removed) && !removed) ++deleted;
          }
        }
        return std::pair(deleted, cache_usage_now());
      },
      [](GeneralSettings& general, std::pair<std::uint64_t, Usage> result, ChatPreview&, ViewContext&) {
        general.cache_usage = result.second;
        general.status = result.first == 0 ? std::string("Кэш медиа уже пуст") : counted("Кэш очищен (", result.first);
      });
}

void GeneralSettings::open_media_cache_dir(ViewContext& cx) {
  const auto folder = media_cache_dir();
  if (!folder) return;
  create_folder(*folder);
  // The native path's own text: `string()` would be the narrow code page on Windows.
  cx.app().open_with_system(utf8_of_native(folder->native()));
}

// Applies a new cache limit in two independent background jobs: one saves the settings, the other
// trims. The trim uses its own copy of the limit and so does not depend on the save having
// finished.
void GeneralSettings::select_media_cache_limit(std::size_t option, quirn::ElementContext& ecx, ViewContext& cx) {
  VESKA_VERIFY(option < k_media_cache_limits.size());
  notice.reset();
  focus_option(media_cache_limit, option, ecx);
  cx.notify();
  const std::optional<std::uint64_t> limit = k_media_cache_limits[option];
  config.media_cache_quota_bytes = limit;
  save_storage(false, cx);
  run_job(
      *this, cx,
      [limit] {
        // Without a limit nothing is trimmed, only the usage is counted again. A cache folder that
        // does not exist yet is skipped too.
        if (const auto folder = media_cache_dir(); folder && limit) {
          std::error_code error;
          if (fs::is_directory(*folder, error)) downloads::trim_media_cache(*folder, *limit);
        }
        return cache_usage_now();
      },
      [](GeneralSettings& general, Usage usage, ChatPreview&, ViewContext&) { general.cache_usage = usage; });
}

// Asks for a folder, checks it in the background and only then changes `config`, so a cancelled or
// refused choice leaves the settings as they were.
void GeneralSettings::pick_downloads_dir(ViewContext& cx) {
  notice.reset();
  clear_armed = false;
  const fs::path start = downloads::effective_downloads_dir(config);
  // Made beforehand so that the dialog has an existing folder to start in.
  create_folder(start);
  quirn::PathPromptOptions options;
  options.files = false;
  options.directories = true;
  options.title = std::string(k_picker_title);
  options.directory = utf8_of_native(start.native());
  quirn::PathsReceiver receiver = cx.app().prompt_for_paths(options);
  std::weak_ptr<const bool> alive = this->alive;
  cx.spawn([receiver = std::move(receiver), alive](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
      return [](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app, quirn::PathsReceiver receiver,
                std::weak_ptr<const bool> alive) -> quirn::Task<void> {
        std::optional<quirn::PathsAnswer> answer = co_await receiver;
        // The check reads the file system: off the interface thread.
        std::optional<fs::path> chosen;
        // The answer has layers: no answer at all, an answer that is a failure, a cancelled choice
        // without paths, and a list of paths. Only a non-empty list gives `chosen`, from its first
        // path; the other cases are told apart below.
        if (answer && *answer && **answer && !(**answer)->empty()) chosen = path_of_utf8((**answer)->front());
        bool allowed = false;
        if (chosen) {
          auto check = app.background().spawn([folder = *chosen] { return downloads::is_allowed_downloads_dir(folder); });
          const auto checked = co_await std::move(check);
          // A check that failed to run counts as a refusal.
          allowed = checked.value_or(false);
        }
        (void)app.update_entity(weak, [&](ChatPreview& view, ViewContext& vcx) {
          GeneralSettings* general = view.settings->general.get();
          // The dialog can stay open for a long time, so the state is looked up and compared by
          // token again, as in `run_job`.
          if (general == nullptr || alive.expired() || general->alive != alive.lock()) return;
          if (!answer) {
            // The dialog went away without an answer: as cancelled.
          } else if (!*answer) {
            general->notice = k_no_picker_text;
          } else if (chosen && !allowed) {
            general->notice = k_refused_folder_text;
          } else if (chosen) {
            general->config.downloads_dir = *chosen;
            // The save has to come before `refresh_storage`. It sets `storage_saving`, which keeps
            // the refresh from loading the older file over the folder just chosen.
            general->save_storage(true, vcx);
            general->status = std::string("Папка загрузок обновлена");
            general->refresh_storage(vcx);
          }
          vcx.notify();
        });
      }(std::move(weak), std::move(app), std::move(receiver), std::move(alive));
    }).detach();
}

void GeneralSettings::open_downloads_dir(ViewContext& cx) {
  const fs::path folder = downloads::effective_downloads_dir(config);
  create_folder(folder);
  cx.app().open_with_system(utf8_of_native(folder.native()));
}

// With no folder of its own stored, `effective_downloads_dir` gives the default one. As after a
// pick, saving comes before refreshing, or the old folder would be loaded back from the file.
void GeneralSettings::reset_downloads_dir(ViewContext& cx) {
  notice.reset();
  clear_armed = false;
  config.downloads_dir.reset();
  save_storage(true, cx);
  status = std::string("Восстановлена папка по умолчанию");
  refresh_storage(cx);
  cx.notify();
}

// Takes two presses: the first arms the button and starts a timer, the second deletes. Other
// actions on the downloads folder or its limit disarm it, so the confirmation cannot carry over to
// a different folder.
void GeneralSettings::clear_downloads(ViewContext& cx) {
  notice.reset();
  if (!clear_armed) {
    clear_armed = true;
    const std::uint64_t generation = ++clear_generation;
    std::weak_ptr<const bool> token = alive;
    // Only the timer of the latest arming disarms: an earlier one finds a newer generation.
    start_delayed_step(
        k_clear_arming,
        [generation, token](ChatPreview& view, ViewContext& vcx) {
          GeneralSettings* general = view.settings->general.get();
          if (general == nullptr || token.expired() || general->alive != token.lock()) return;
          // For example, a press at 0 s arms with generation 1, one at 2 s clears, and one at 3 s
          // arms with generation 2. The first timer, at 5 s, finds 2 instead of 1 and does
          // nothing; the second disarms at 8 s.
          if (general->clear_generation != generation || !general->clear_armed) return;
          general->clear_armed = false;
          vcx.notify();
        },
        cx)
        .detach();
    cx.notify();
    return;
  }
  clear_armed = false;
  run_job(
      *this, cx,
      [folder = downloads::effective_downloads_dir(config)]() -> std::optional<std::pair<std::uint64_t, Usage>> {
        // The folder is checked again right before deleting, since it comes from the stored
        // settings and not necessarily from a pick checked in this session. An empty result means
        // refused, which is different from a count of 0.
        if (!downloads::is_allowed_downloads_dir(folder)) return std::nullopt;
        const std::uint64_t removed = downloads::trim_downloads_folder(folder, std::nullopt);
        return std::pair(removed, downloads_usage_of(folder));
      },
      [](GeneralSettings& general, std::optional<std::pair<std::uint64_t, Usage>> result, ChatPreview& view,
         ViewContext& vcx) {
        if (!result) {
          general.notice = k_clear_refused_text;
          return;
        }
        general.downloads_usage = result->second;
        general.status = result->first == 0 ? std::string("Нет загрузок Veska, которые можно удалить")
                                            : counted("Удалены локальные загрузки Veska (", result->first);
        downloads::ensure_downloads_task(view, vcx);
      });
}

void GeneralSettings::toggle_ask_download_path(ViewContext& cx) {
  config.ask_download_path = !config.ask_download_path;
  save_storage(false, cx);
  cx.notify();
}

// Saves the new limit and trims the folder to it in the background. The clear button is disarmed
// as well.
void GeneralSettings::select_downloads_limit(std::size_t option, quirn::ElementContext& ecx, ViewContext& cx) {
  VESKA_VERIFY(option < k_downloads_limits.size());
  notice.reset();
  clear_armed = false;
  focus_option(downloads_limit, option, ecx);
  cx.notify();
  const std::optional<std::uint64_t> limit = k_downloads_limits[option];
  config.downloads_quota_bytes = limit;
  save_storage(false, cx);
  run_job(
      *this, cx,
      [limit, folder = downloads::effective_downloads_dir(config)] {
        // The test is essential: an empty limit passed to `trim_downloads_folder` is how
        // `clear_downloads` removes everything. Choosing "Без лимита" must therefore skip the call
        // and count 0 removed.
        const std::uint64_t removed = limit ? downloads::trim_downloads_folder(folder, limit) : 0;
        return std::pair(removed, downloads_usage_of(folder));
      },
      [](GeneralSettings& general, std::pair<std::uint64_t, Usage> result, ChatPreview&, ViewContext&) {
        general.downloads_usage = result.second;
        // When nothing had to go, the earlier status stays, as the selector already shows the new
        // limit.
        if (result.first != 0) general.status = counted("Лимит применён: удалены старые локальные файлы (", result.first);
      });
}

// With update control present, the path is built from its layout without looking at the disk.
// Otherwise the launcher is sought in "Programs/Veska" beside the local data folder and must exist
// as a file. An empty result makes `toggle_autostart` do nothing.
std::optional<fs::path> installed_launcher_path(quirn::App& app) {
  if (app.has_global<startup_update::UpdateControlGlobal>()) {
    const auto& control = app.global<startup_update::UpdateControlGlobal>().control;
    return app.read(control).layout.root / launcher::launcher_file_name();
  }
  const auto local = platform::local_app_data_dir();
  if (!local) return std::nullopt;
  fs::path launcher = local->parent_path() / "Programs" / "Veska" / launcher::launcher_file_name();
  std::error_code error;
  if (!fs::is_regular_file(launcher, error)) return std::nullopt;
  return launcher;
}

// Falls back to 0, day first, while the settings state has not been built. `chosen_time_format`
// falls back to 24 hours likewise, which matches the options a new state starts with.
std::uint8_t chosen_date_format(const ChatPreview& view) {
  const GeneralSettings* general = view.settings->general.get();
  return general != nullptr ? static_cast<std::uint8_t>(general->choices[k_date_format_choice].selected) : 0;
}

message_list::TimeFormat chosen_time_format(const ChatPreview& view) {
  const GeneralSettings* general = view.settings->general.get();
  return general != nullptr && general->choices[k_time_format_choice].selected != 0 ? message_list::TimeFormat::TwelveHour
                                                                                     : message_list::TimeFormat::TwentyFourHour;
}

// Builds the state on first use and returns the same one afterwards. The reference is good only
// until the state is released or replaced, so later work should look it up again through the view.
GeneralSettings& ensure_general_settings(ChatPreview& view, ViewContext& cx) {
  if (!view.settings->general) view.settings->general.emplace(GeneralSettings::build_selectors(cx.app()));
  return *view.settings->general;
}

}  // namespace veska::desktop::chat_preview::settings
