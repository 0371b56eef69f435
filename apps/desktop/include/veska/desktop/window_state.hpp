#pragma once

/// The per-machine window-state files: the local settings folder, the one
/// procedure every small JSON settings file is written by (a temporary
/// sibling, flushed, then renamed over the target), and the rules that decide
/// which window positions are remembered.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace veska::desktop {

/// The folder `Veska` under `LOCALAPPDATA`, else under `APPDATA`; on Linux
/// the XDG data folder stands in when neither is set. None: nothing is read
/// or written and nobody is told.
[[nodiscard]] std::optional<std::filesystem::path> local_settings_folder();
[[nodiscard]] std::optional<std::filesystem::path> window_bounds_path();
[[nodiscard]] std::optional<std::filesystem::path> lightbox_window_path();
[[nodiscard]] std::optional<std::filesystem::path> voice_overlay_path();

/// A window's restored rectangle in logical pixels.
struct WindowRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

/// The record of `window-bounds-v1.json` and `lightbox-window-v1.json`.
struct SavedWindowState {
  WindowRect rect;
  /// A full-screen window is saved as maximized.
  bool maximized = false;
  friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;

  /// A file's whole content: the object form (any order, unknown keys
  /// skipped, none twice, all five required) or the array form of exactly
  /// five values; an error text otherwise. Whether the state is remembered
  /// is the caller's decision (`main_window_bounds_accepted`).
  [[nodiscard]] static std::expected<SavedWindowState, std::string> from_json(std::string_view text);
  /// The file's text: one member a line, indented by two spaces, each float
  /// in its shortest form with a fraction; a value that is not finite is
  /// written as null, which `from_json` refuses.
  [[nodiscard]] std::string to_json() const;
};

/// Writes `bytes` to `target` through the `.tmp` sibling (created or
/// truncated, flushed, renamed over the target); when the rename fails the
/// bytes go straight to the target and the sibling is deleted. The parent
/// folders are created first. Writes of one path never overlap. Whether the
/// bytes reached the target; callers that need not know go on in every case.
bool write_json_atomically(const std::filesystem::path& target, std::string_view bytes);

namespace detail {
/// The rename step, replaceable so tests can make it fail.
using RenameStep = bool (*)(const std::filesystem::path& from, const std::filesystem::path& to);
bool write_json_atomically(const std::filesystem::path& target, std::string_view bytes, RenameStep rename);
}  // namespace detail

/// Whether the main window's rectangle is remembered: finite, x and y above
/// -16000, 800..8192 × 560..4320.
[[nodiscard]] bool main_window_bounds_accepted(const WindowRect& rect);
/// The same for the media lightbox: 460..8192 × 340..4320.
[[nodiscard]] bool lightbox_bounds_accepted(const WindowRect& rect);

/// Writes an accepted main-window state to `window-bounds-v1.json`; anything
/// else writes nothing.
void save_window_bounds(const SavedWindowState& state);

/// How the platform reports a window's placement.
enum class WindowPlacement : std::uint8_t { Windowed, Maximized, FullScreen };

/// The remembered state of one window: 0 windowed, 1 maximized, 2 nothing yet.
struct RememberedWindow {
  WindowRect rect;
  std::uint8_t state = 2;
  friend bool operator==(const RememberedWindow&, const RememberedWindow&) = default;
};

/// The main window's remembered state, shared between the window opener and
/// the bounds observer, and the order of its saves: a save started later is
/// never overwritten by one started earlier.
class MainWindowRecord {
 public:
  /// A bounds report of a shown window: the state to save when it changes
  /// the record (which then holds it), with its place in the save order.
  struct Save {
    SavedWindowState state;
    std::uint64_t ticket = 0;
  };
  [[nodiscard]] std::optional<Save> report(WindowPlacement placement, const WindowRect& restored);
  /// The record as it stands, as the newest save (none before anything was
  /// recorded): what the main window's closing writes.
  [[nodiscard]] std::optional<Save> current_save();
  /// Writes `save` unless a later save of this record was written already.
  void write(const Save& save);
  /// The same through `writer` (the closing save's seam).
  void write(const Save& save, const std::function<void(const SavedWindowState&)>& writer);
  [[nodiscard]] RememberedWindow remembered() const;
  /// The opener's record read from the file.
  void set_remembered(const RememberedWindow& window);

 private:
  mutable std::mutex m_mutex;
  RememberedWindow m_window;
  std::uint64_t m_next_ticket = 1;
  std::mutex m_write_mutex;
  std::uint64_t m_written_ticket = 0;
};

/// The main window's rule: the candidate record for a bounds report, or none
/// when nothing changes.
[[nodiscard]] std::optional<RememberedWindow> next_main_window_record(const RememberedWindow& saved,
                                                                      WindowPlacement placement,
                                                                      const WindowRect& restored);

/// The lightbox's rule: the new record and whether it is written (only an
/// accepted rectangle is), or none when nothing changes.
struct LightboxUpdate {
  RememberedWindow record;
  bool write = false;
};
[[nodiscard]] std::optional<LightboxUpdate> next_lightbox_record(const RememberedWindow& saved,
                                                                 WindowPlacement placement,
                                                                 const WindowRect& restored);

/// The lightbox window's bounds step: `saved` follows the report by the
/// lightbox's rule, and an accepted rectangle is written to
/// `lightbox-window-v1.json` at once (failures ignored). Whether `saved` changed.
bool save_lightbox_bounds(RememberedWindow& saved, WindowPlacement placement, const WindowRect& restored);

/// The floating voice overlay's content height for `rows` participant rows.
[[nodiscard]] float voice_overlay_height(std::size_t rows);

}  // namespace veska::desktop

namespace veska::quirn {
class BackgroundExecutor;
}

namespace veska::desktop {

/// The main window's bounds observer: a report of a hidden (minimised) window
/// records nothing; an accepted change is stored in `record` and written by a
/// detached job on `background`, whose failure nobody hears of.
void record_main_window_bounds(const std::shared_ptr<MainWindowRecord>& record, bool hidden,
                               WindowPlacement placement, const WindowRect& restored,
                               const quirn::BackgroundExecutor& background);

}  // namespace veska::desktop
