#pragma once

/// The state behind pages 4 ("Основные настройки") and 11 ("Язык"): the
/// language, date and time choices, the two "Интерфейс" switches, the
/// autostart row, and the storage section's working copy of the storage
/// settings with its usage numbers, status and warning lines. The root view
/// keeps it beside the settings window; it outlives the window's closing.
///
/// Every operation runs on the interface thread inside an update of the root
/// view (`cx`) and ends by notifying it. The slow work (counting and deleting
/// files, the folder dialog, writing the storage settings and the autostart
/// entry) runs on the background executor; its result is applied only while
/// this very state is still held.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/chat_preview/message_list/row_rules.hpp"
#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/window.hpp"
#include "veska/platform/autostart.hpp"

namespace veska::desktop::chat_preview::settings {

/// The storage section's warning when its settings could not be written.
inline constexpr std::string_view k_storage_save_failed = "Не удалось сохранить настройки хранилища.";

/// The choices by index.
inline constexpr std::size_t k_language_choice = 0;
inline constexpr std::size_t k_date_format_choice = 1;
inline constexpr std::size_t k_time_format_choice = 2;

/// The media cache limit options' bytes, by option (6, "Без лимита": none).
inline constexpr std::array<std::optional<std::uint64_t>, 7> k_media_cache_limits{
    262'144'000ULL, 524'288'000ULL, 1'073'741'824ULL, 2'147'483'648ULL, 5'368'709'120ULL, 10'737'418'240ULL, std::nullopt};
/// The downloads limit options' bytes, by option (0, "Без лимита": none).
inline constexpr std::array<std::optional<std::uint64_t>, 6> k_downloads_limits{
    std::nullopt, 524'288'000ULL, 1'073'741'824ULL, 2'147'483'648ULL, 5'368'709'120ULL, 10'737'418'240ULL};

/// The option shown for a stored media cache limit: a listed value its own,
/// none "Без лимита", any other "2 ГБ".
[[nodiscard]] std::size_t media_cache_limit_index(const std::optional<std::uint64_t>& stored);
/// The option shown for a stored downloads limit: a listed value its own, anything else "Без лимита".
[[nodiscard]] std::size_t downloads_limit_index(const std::optional<std::uint64_t>& stored);
/// "файл", "файла" or "файлов" for `count` files.
[[nodiscard]] std::string_view file_count_word(std::uint64_t count);
/// The count, a blank and its word ("21 файл").
[[nodiscard]] std::string file_count_text(std::uint64_t count);

struct GeneralSettings {
  media::downloads::StorageConfig config;
  /// Language, date format and time format, by choice index.
  std::array<SettingsSelector, 3> choices;
  SettingsSelector media_cache_limit;
  SettingsSelector downloads_limit;
  /// 0 "Интерфейс" (the language page's only section), 1 "Автозапуск",
  /// 2 "Дата и время", 3 the storage section; the page column's scroll and
  /// the section marker.
  SectionFocus sections;
  /// The launcher that autostart would start; none: not installed.
  std::optional<std::filesystem::path> launcher_path;
  std::optional<std::string_view> autostart_error;
  /// The last storage action's confirmation and warning.
  std::optional<std::string> status;
  std::optional<std::string_view> notice;
  /// Files and bytes of the media cache and of the recorded downloads.
  std::array<std::uint64_t, 2> cache_usage{};
  std::array<std::uint64_t, 2> downloads_usage{};
  std::uint64_t clear_generation = 0;
  bool online = false;
  bool language_page = false;
  bool voice_overlay = true;
  bool hide_rail_items_in_chat_list = true;
  bool autostart_enabled = false;
  /// The autostart change is being made; the switch takes no other meanwhile.
  bool autostart_pending = false;
  bool clear_armed = false;
  /// A write of the storage settings runs; `storage_save_queued`: the
  /// settings changed meanwhile and are written again when it ends, so the
  /// file ends with the newest. `downloads_moved`: the downloads folder
  /// changed, and its watch restarts once the file says so.
  bool storage_saving = false;
  bool storage_save_queued = false;
  bool downloads_moved = false;
  /// Where autostart is read and changed (tests put their own in).
  std::shared_ptr<platform::Autostart> autostart = platform::desktop_entry_autostart();
  /// Held while this state lives: a background result that finds it gone is dropped.
  std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);

  /// A fresh state: the storage settings loaded, the limits selected from
  /// them, the choices at their first options, the switches on. Starts no work.
  [[nodiscard]] static GeneralSettings build_selectors(quirn::App& app);

  /// The general values as the account's preferences store them.
  [[nodiscard]] GeneralValues preference_values() const;
  /// The account's stored values: sets `online`, the two switches and the
  /// three choices (language 1 for any non-zero, date at most 2, time 1 for
  /// any non-zero). Does not notify.
  void apply_values(const GeneralValues& values);

  /// Every selection of page 4 or 11: the mode and sign-in flag, no status,
  /// warning or armed clearing, autostart and the storage settings read
  /// again, the usage rescanned, the page back at its top.
  void open_page(bool language, bool signed_in, ViewContext& cx);
  /// Re-reads the launcher path and whether autostart is on; clears its error.
  void refresh_autostart(quirn::App& app);
  /// Reloads `config` (unless a write of it is still on its way), re-selects
  /// the two limits and starts the usage scan.
  void refresh_storage(ViewContext& cx);
  /// Writes `config` off the interface thread; a failed write shows
  /// `k_storage_save_failed`. `moved`: the downloads folder changed.
  void save_storage(bool moved, ViewContext& cx);

  /// Choice `choice` set to `option` (focus moves to it); saved with the preferences.
  void select_choice(std::size_t choice, std::size_t option, quirn::ElementContext& ecx, ViewContext& cx);
  void toggle_hide_rail_items(ViewContext& cx);
  void toggle_voice_overlay(ViewContext& cx);
  void toggle_autostart(ViewContext& cx);

  // --- The storage section ---
  void clear_media_cache(ViewContext& cx);
  void open_media_cache_dir(ViewContext& cx);
  void select_media_cache_limit(std::size_t option, quirn::ElementContext& ecx, ViewContext& cx);
  void pick_downloads_dir(ViewContext& cx);
  void open_downloads_dir(ViewContext& cx);
  void reset_downloads_dir(ViewContext& cx);
  /// The first click arms (5 s on the app's clock), the second clears.
  void clear_downloads(ViewContext& cx);
  void toggle_ask_download_path(ViewContext& cx);
  /// Every option the selector's arrow keys pass is applied at once, as a click would.
  void select_downloads_limit(std::size_t option, quirn::ElementContext& ecx, ViewContext& cx);
};

/// The launcher an autostart entry starts: "Veska" in the running
/// installation's root (the update control's layout), else in
/// Programs/Veska under the local data root when that file exists; none
/// for a copy that was not installed.
[[nodiscard]] std::optional<std::filesystem::path> installed_launcher_path(quirn::App& app);

/// Page 4 or 11, as the last `open_page` decided.
[[nodiscard]] quirn::AnyElement render_general_settings(const GeneralSettings& general, ViewContext& cx);
/// The storage section ("Хранилище и загрузки", section 3) of page 4.
[[nodiscard]] quirn::AnyElement render_storage_settings(const GeneralSettings& general, ViewContext& cx);

/// The message list's date format: the general page's choice while its state exists, else the first.
[[nodiscard]] std::uint8_t chosen_date_format(const ChatPreview& view);
/// The clock message times are shown on: the general page's time choice while its state exists, else 24 hours.
[[nodiscard]] message_list::TimeFormat chosen_time_format(const ChatPreview& view);

/// The general state the root view holds, building it first when there is none.
GeneralSettings& ensure_general_settings(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::settings
