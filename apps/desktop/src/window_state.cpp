/*
 * Remembers where the main window, the lightbox and the voice overlay were, as small JSON files in
 * the local settings folder, and works out where the overlay appears. Reading accepts either an
 * object or a positional array; writing fills a temporary file and renames it over the target. A
 * main window change becomes a numbered save under one mutex and is written in the background
 * under another, so a save that arrives late is dropped. The overlay store likewise separates
 * recording a position from writing it.
 */
#include "veska/desktop/window_state.hpp"

#include "veska/desktop/overlay_position.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "veska/client_core/files/file_io.hpp"
#include "veska/platform/folders.hpp"
#include "veska/protocol/json.hpp"
#include "veska/quirn/executor.hpp"

namespace veska::desktop {
namespace {

namespace json = protocol::json;

// Without a settings folder there is no path: saves are then skipped and the overlay store starts
// empty.
std::optional<std::filesystem::path> settings_file(std::string_view name) {
  auto folder = local_settings_folder();
  if (!folder) return std::nullopt;
  return *folder / name;
}

/// The shortest text that reads back as the same 32-bit float, marked as a
/// fraction ("800.0") so readers never take it for an integer.
std::string float_text(float value) {
  // JSON has no NaN or infinity: null, which the reader then refuses.
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
  std::string text(buffer, result.ptr);
  // 800 comes out of to_chars as "800" and gains ".0", while 0.5 and 1e+20 already carry a mark
  // and stay as they are.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// The order is part of the format: an index into this list picks the case in read_window_field and
// is also the value's position in the array form.
constexpr std::array<std::string_view, 5> k_window_keys = {"x", "y", "width", "height", "maximized"};

bool read_window_number(json::TextReader& reader, float& out) {
  json::Number number;
  if (!reader.take_number(number)) return false;
  // Integers arrive in u or i instead of f, so a file that says 800 reads the same as one that
  // says 800.0.
  double value = number.f;
  if (number.type == json::Number::Type::UnsignedInteger) value = static_cast<double>(number.u);
  if (number.type == json::Number::Type::SignedInteger) value = static_cast<double>(number.i);
  out = static_cast<float>(value);
  return true;
}

bool read_window_field(json::TextReader& reader, std::size_t index, SavedWindowState& out) {
  switch (index) {
    case 0: return read_window_number(reader, out.rect.x);
    case 1: return read_window_number(reader, out.rect.y);
    case 2: return read_window_number(reader, out.rect.width);
    case 3: return read_window_number(reader, out.rect.height);
    default: return reader.take_bool(out.maximized);
  }
}

// Object form: the keys may come in any order, but all five must be there exactly once.
bool read_window_object(json::TextReader& reader, SavedWindowState& out) {
  if (!reader.begin_object()) return false;
  std::array<bool, 5> seen{};
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return false;
    if (!more) break;
    const auto found = std::find(k_window_keys.begin(), k_window_keys.end(), key);
    if (found == k_window_keys.end()) {
      // An unknown key is passed over together with its value, so a file with extra fields still
      // loads.
      if (!reader.colon() || !reader.skip_value()) return false;
      continue;
    }
    const auto index = static_cast<std::size_t>(found - k_window_keys.begin());
    if (seen[index]) return reader.fail("duplicate field `" + std::string(key) + "`");
    seen[index] = true;
    if (!reader.colon() || !read_window_field(reader, index, out)) return false;
  }
  for (std::size_t i = 0; i < k_window_keys.size(); ++i) {
    if (!seen[i]) return reader.fail("missing field `" + std::string(k_window_keys[i]) + "`");
  }
  return true;
}

// Array form: values are known by position alone, in the order of k_window_keys, and none may be
// left out. [10.0, 20.0] fails at the third step with "invalid length 2".
bool read_window_array(json::TextReader& reader, SavedWindowState& out) {
  if (!reader.begin_array()) return false;
  for (std::size_t i = 0; i < k_window_keys.size(); ++i) {
    bool more = false;
    if (!reader.next_element(more)) return false;
    if (!more) {
      return reader.fail("invalid length " + std::to_string(i) + ", expected struct SavedWindowState with 5 elements");
    }
    if (!read_window_field(reader, i, out)) return false;
  }
  return reader.end_fixed_array(k_window_keys.size());
}

/// The overlay file's `display`: null or a UUID in one of its text forms.
bool read_overlay_display(json::TextReader& reader, std::optional<protocol::Uuid>& out) {
  json::Kind kind{};
  if (!reader.peek(kind)) return false;
  // Null leaves `out` empty, the same result as an object without the key.
  if (kind == json::Kind::Null) return reader.take_null();
  std::string_view text;
  if (!reader.take_string(text)) return false;
  auto parsed = protocol::Uuid::parse(text);
  if (!parsed) return reader.fail("invalid UUID");
  out = *parsed;
  return true;
}

bool read_overlay_field(json::TextReader& reader, std::size_t index, SavedOverlayPos& out) {
  switch (index) {
    case 0: return read_window_number(reader, out.x);
    case 1: return read_window_number(reader, out.y);
    default: return read_overlay_display(reader, out.display);
  }
}

constexpr std::array<std::string_view, 3> k_overlay_keys = {"x", "y", "display"};

bool read_overlay_object(json::TextReader& reader, SavedOverlayPos& out) {
  if (!reader.begin_object()) return false;
  std::array<bool, 3> seen{};
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return false;
    if (!more) break;
    const auto found = std::find(k_overlay_keys.begin(), k_overlay_keys.end(), key);
    if (found == k_overlay_keys.end()) {
      if (!reader.colon() || !reader.skip_value()) return false;
      continue;
    }
    const auto index = static_cast<std::size_t>(found - k_overlay_keys.begin());
    if (seen[index]) return reader.fail("duplicate field");
    seen[index] = true;
    if (!reader.colon() || !read_overlay_field(reader, index, out)) return false;
  }
  // Only x and y are required; without a display the coordinates are absolute.
  return (seen[0] && seen[1]) || reader.fail("missing field");
}

bool read_overlay_array(json::TextReader& reader, SavedOverlayPos& out) {
  if (!reader.begin_array()) return false;
  for (std::size_t i = 0; i < k_overlay_keys.size(); ++i) {
    bool more = false;
    if (!reader.next_element(more)) return false;
    // At i == 2 both coordinates have been read, so a two-element array is complete and just has
    // no display.
    if (!more) return i >= 2 || reader.fail("too few elements");
    if (!read_overlay_field(reader, i, out)) return false;
  }
  return reader.end_fixed_array(k_overlay_keys.size());
}

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  // The file helpers return a value that tests true on failure, so the negation makes true mean
  // success here and in rename_over.
  return !client_core::files::write_whole_file(path, bytes);
}

bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  return !client_core::files::rename_replacing(from, to);
}

/// One lock per target path, so that no write renames a temporary file that
/// another write of the same target is still filling.
std::shared_ptr<std::mutex> path_lock(const std::filesystem::path& target) {
  static std::mutex registry_mutex;
  // Weak pointers let a mutex go away with its last user; the next caller finds the expired slot
  // and fills it again. Paths are compared as given, so writers share a lock only when they pass
  // the same path.
  static std::map<std::filesystem::path, std::weak_ptr<std::mutex>> registry;
  std::lock_guard guard(registry_mutex);
  auto& slot = registry[target];
  if (auto lock = slot.lock()) return lock;
  auto lock = std::make_shared<std::mutex>();
  slot = lock;
  return lock;
}

bool finite_and_placed(const WindowRect& rect) {
  return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height) &&
         rect.x > -16000.0F && rect.y > -16000.0F;
}

// The limits themselves are accepted: a rectangle of exactly the minimum size, or of 8192 by 4320,
// passes. The position must lie strictly above -16000 on both axes.
bool accepted_with_minimum(const WindowRect& rect, float min_width, float min_height) {
  return finite_and_placed(rect) && rect.width >= min_width && rect.width <= 8192.0F && rect.height >= min_height &&
         rect.height <= 4320.0F;
}

}  // namespace

std::optional<std::filesystem::path> local_settings_folder() { return platform::app_data_dir(); }
std::optional<std::filesystem::path> window_bounds_path() { return settings_file("window-bounds-v1.json"); }
std::optional<std::filesystem::path> lightbox_window_path() { return settings_file("lightbox-window-v1.json"); }
std::optional<std::filesystem::path> voice_overlay_path() { return settings_file("voice-overlay-v1.json"); }

// Checks form only, not sensible sizes: a rectangle that main_window_bounds_accepted would refuse
// still parses. On failure the caller gets the reader's error text.
std::expected<SavedWindowState, std::string> SavedWindowState::from_json(std::string_view text) {
  json::TextReader reader(text);
  SavedWindowState out;
  json::Kind kind{};
  bool ok = reader.peek(kind);
  if (ok) {
    if (kind == json::Kind::Object) {
      ok = read_window_object(reader, out);
    } else if (kind == json::Kind::Array) {
      ok = read_window_array(reader, out);
    } else {
      ok = reader.invalid_type("struct SavedWindowState");
    }
  }
  if (ok) ok = reader.finish();
  if (!ok) return std::unexpected(reader.error().text());
  return out;
}

std::string SavedWindowState::to_json() const {
  std::string text;
  text.reserve(128);
  text += "{\n";
  text += "  \"x\": " + float_text(rect.x) + ",\n";
  text += "  \"y\": " + float_text(rect.y) + ",\n";
  text += "  \"width\": " + float_text(rect.width) + ",\n";
  text += "  \"height\": " + float_text(rect.height) + ",\n";
  text += std::string("  \"maximized\": ") + (maximized ? "true" : "false") + "\n}";
  return text;
}

// Supplies the ordinary rename; the detail version takes that step as an argument, so another can
// be put in its place.
bool write_json_atomically(const std::filesystem::path& target, std::string_view bytes) {
  return detail::write_json_atomically(target, bytes, rename_over);
}

bool detail::write_json_atomically(const std::filesystem::path& target, std::string_view bytes, RenameStep rename) {
  // A folder that can't be created is not reported here; it shows up as a failed write below.
  std::error_code ignored;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);
  const auto lock = path_lock(target);
  std::lock_guard guard(*lock);
  std::filesystem::path temporary = target;
  // window-bounds-v1.json becomes window-bounds-v1.json.tmp. The temporary file lies in the
  // target's own folder, so the rename does not have to move data between volumes.
  std::filesystem::path extension = target.extension();
  extension += ".tmp";
  temporary.replace_extension(extension);
  if (!write_file(temporary, bytes)) return false;
  if (rename(temporary, target)) return true;
  // When the rename fails, the target is written directly: this gives up the atomic replacement
  // but still stores the state. The result is then that of this second write, and the temporary
  // file is removed either way.
  const bool written = write_file(target, bytes);
  std::filesystem::remove(temporary, ignored);
  return written;
}

bool main_window_bounds_accepted(const WindowRect& rect) { return accepted_with_minimum(rect, 800.0F, 560.0F); }
bool lightbox_bounds_accepted(const WindowRect& rect) { return accepted_with_minimum(rect, 460.0F, 340.0F); }

// A rectangle out of bounds leaves the existing file as it is. The result of the write is dropped,
// so callers don't learn of a failure.
void save_window_bounds(const SavedWindowState& state) {
  if (!main_window_bounds_accepted(state.rect)) return;
  const auto path = window_bounds_path();
  if (!path) return;
  write_json_atomically(*path, state.to_json());
}

// Works out the next record without changing anything; nullopt means there is nothing new to keep.
// State 0 is windowed, 1 stands for every other placement, and 2 means no usable record yet.
std::optional<RememberedWindow> next_main_window_record(const RememberedWindow& saved, WindowPlacement placement,
                                                        const WindowRect& restored) {
  RememberedWindow candidate;
  if (placement == WindowPlacement::Windowed) {
    if (!main_window_bounds_accepted(restored)) return std::nullopt;
    candidate = RememberedWindow{restored, 0};
  } else if (main_window_bounds_accepted(restored)) {
    candidate = RememberedWindow{restored, 1};
  } else {
    // The restored rectangle is unusable here, so the saved one is kept and only the state
    // changes: a saved 1000 by 700 window reported as maximized with a restored size of 300 by 200
    // stays 1000 by 700 with state 1. In state 2 there is no saved rectangle to fall back on.
    if (saved.state == 2) return std::nullopt;
    candidate = RememberedWindow{saved.rect, 1};
  }
  if (candidate == saved) return std::nullopt;
  return candidate;
}

// Differs from the main window's rule when not windowed: the restored rectangle is used only if
// nothing was saved before, otherwise it is ignored even when acceptable.
std::optional<LightboxUpdate> next_lightbox_record(const RememberedWindow& saved, WindowPlacement placement,
                                                   const WindowRect& restored) {
  RememberedWindow candidate;
  if (placement == WindowPlacement::Windowed) {
    if (!lightbox_bounds_accepted(restored)) return std::nullopt;
    candidate = RememberedWindow{restored, 0};
  } else if (saved.state == 2) {
    if (!lightbox_bounds_accepted(restored)) return std::nullopt;
    candidate = RememberedWindow{restored, 1};
  } else {
    // A maximized lightbox keeps the rectangle it was restored from before.
    candidate = RememberedWindow{saved.rect, 1};
  }
  if (candidate == saved) return std::nullopt;
  // The saved rectangle was carried over unchecked in the last branch, so it is tested here. If it
  // fails, the record still changes in memory but is not written to the file.
  return LightboxUpdate{candidate, lightbox_bounds_accepted(candidate.rect)};
}

// The record changes and the ticket is drawn under the same lock, so ticket order is the order of
// the changes. The caller must pass the result to write, or the change stays in memory only.
std::optional<MainWindowRecord::Save> MainWindowRecord::report(WindowPlacement placement, const WindowRect& restored) {
  std::lock_guard guard(m_mutex);
  auto candidate = next_main_window_record(m_window, placement, restored);
  if (!candidate) return std::nullopt;
  m_window = *candidate;
  return Save{SavedWindowState{candidate->rect, candidate->state == 1}, m_next_ticket++};
}

std::optional<MainWindowRecord::Save> MainWindowRecord::current_save() {
  std::lock_guard guard(m_mutex);
  if (m_window.state == 2) return std::nullopt;
  // A fresh ticket is drawn even though the record is unchanged, which places this save after all
  // those handed out before it.
  return Save{SavedWindowState{m_window.rect, m_window.state == 1}, m_next_ticket++};
}

void MainWindowRecord::write(const Save& save) { write(save, save_window_bounds); }

// Saves may arrive out of order: if ticket 5 is written first, ticket 4 is then dropped and can't
// bring back an older rectangle. The separate mutex keeps report from waiting on the disk. The
// writer runs with that mutex held, so it must not call write on the same record.
void MainWindowRecord::write(const Save& save, const std::function<void(const SavedWindowState&)>& writer) {
  std::lock_guard guard(m_write_mutex);
  if (save.ticket <= m_written_ticket) return;
  m_written_ticket = save.ticket;
  writer(save.state);
}

RememberedWindow MainWindowRecord::remembered() const {
  std::lock_guard guard(m_mutex);
  return m_window;
}

// Replaces the record without drawing a ticket or producing a save; later reports are compared
// with this value.
void MainWindowRecord::set_remembered(const RememberedWindow& window) {
  std::lock_guard guard(m_mutex);
  m_window = window;
}

// Returns true when the record changed, even if no file was written or the write failed. Unlike
// MainWindowRecord it takes no lock around `saved` and writes on the calling thread.
bool save_lightbox_bounds(RememberedWindow& saved, WindowPlacement placement, const WindowRect& restored) {
  const auto update = next_lightbox_record(saved, placement, restored);
  if (!update) return false;
  saved = update->record;
  if (update->write) {
    if (const auto path = lightbox_window_path()) {
      write_json_atomically(*path, SavedWindowState{saved.rect, saved.state == 1}.to_json());
    }
  }
  return true;
}

// Each row adds 34 and each gap between rows 3, on top of a fixed 49. No rows count as one and
// more than eight as eight: 0 gives 83, 3 gives 157, and 8 or more give 342.
float voice_overlay_height(std::size_t rows) {
  const float count = rows == 0 ? 1.0F : static_cast<float>(std::min<std::size_t>(rows, 8));
  return 34.0F * count + 42.0F + 3.0F * (count - 1.0F) + 7.0F;
}

void record_main_window_bounds(const std::shared_ptr<MainWindowRecord>& record, bool hidden,
                               WindowPlacement placement, const WindowRect& restored,
                               const quirn::BackgroundExecutor& background) {
  if (hidden) return;
  auto save = record->report(placement, restored);
  if (!save) return;
  // Capturing the shared pointer keeps the record alive until the task has run. The report above
  // is made on the calling thread, so tickets follow the order of the calls whatever order the
  // tasks run in.
  background.spawn_detached([record, save = *save] { record->write(save); });
}

}  // namespace veska::desktop

namespace veska::desktop {

// The same test serves absolute coordinates and those relative to a display.
bool SavedOverlayPos::usable() const {
  return std::isfinite(x) && std::isfinite(y) && x > -16000.0F && y > -16000.0F;
}

std::optional<SavedOverlayPos> SavedOverlayPos::from_json(std::string_view text) {
  json::TextReader reader(text);
  SavedOverlayPos out;
  json::Kind kind{};
  bool ok = reader.peek(kind);
  if (ok) {
    if (kind == json::Kind::Object) {
      ok = read_overlay_object(reader, out);
    } else if (kind == json::Kind::Array) {
      ok = read_overlay_array(reader, out);
    } else {
      ok = false;
    }
  }
  // Syntax errors, leftover input and unusable coordinates all end the same way, without a reason;
  // the overlay then takes its default place.
  if (!ok || !reader.finish() || !out.usable()) return std::nullopt;
  return out;
}

std::string SavedOverlayPos::to_json() const {
  std::string text = "{\n  \"x\": " + float_text(x) + ",\n  \"y\": " + float_text(y);
  if (display) text += ",\n  \"display\": \"" + display->to_string() + "\"";
  text += "\n}";
  return text;
}

OverlayPositionStore::OverlayPositionStore(std::optional<SavedOverlayPos> position) : m_position(position) {}

// A store is returned in every case: with no folder, an unreadable file, text over the limit or
// text that does not parse, it just holds no position.
std::shared_ptr<OverlayPositionStore> OverlayPositionStore::load() {
  std::optional<SavedOverlayPos> position;
  if (const auto path = voice_overlay_path()) {
    // A few hundred bytes when we wrote it; anything far larger is not ours.
    constexpr std::size_t k_limit = 4096;
    if (auto file = client_core::files::open_regular_file(*path)) {
      std::string text;
      if (!client_core::files::read_bounded(*file, k_limit, text) && text.size() <= k_limit) {
        position = SavedOverlayPos::from_json(text);
      }
    }
  }
  return std::make_shared<OverlayPositionStore>(position);
}

std::optional<SavedOverlayPos> OverlayPositionStore::snapshot() const {
  std::lock_guard guard(m_cell);
  return m_position;
}

// Returns whether the position changed, so a caller can leave out a save that would write the same
// thing. Nothing reaches the disk here.
bool OverlayPositionStore::record(const SavedOverlayPos& position) {
  std::lock_guard guard(m_cell);
  if (m_position == position) return false;
  m_position = position;
  return true;
}

void OverlayPositionStore::save() const {
  std::lock_guard saving(m_save);
  // The snapshot is taken after m_save is held, so of two overlapping saves the later one writes a
  // position at least as new as the first. m_cell is held only for the copy, which leaves record
  // free during the write.
  const std::optional<SavedOverlayPos> position = snapshot();
  if (!position || !position->usable()) return;
  const auto path = voice_overlay_path();
  if (!path) return;
  write_json_atomically(*path, position->to_json());
}

namespace {

// A nil UUID can't identify a display later, so it counts as none.
std::optional<protocol::Uuid> display_uuid(const quirn::PlatformDisplay& display) {
  const protocol::Uuid uuid(display.uuid);
  if (uuid.is_nil()) return std::nullopt;
  return uuid;
}

// Length shared by two ranges on one axis: start 100 with length 300 against an area from 0 to 200
// gives 100. Ranges that don't meet give 0 rather than a negative length.
float overlap(float start, float length, float area_start, float area_length) {
  return std::max(0.0F, std::min(start + length, area_start + area_length) - std::max(start, area_start));
}

}  // namespace

// Starts from the default corner on the primary display, moves to the saved place if its display
// can be found, then fits the result into that display's work area. The second part of the result
// is the chosen display's id, empty when neither a primary nor a matching display exists.
OverlayBounds overlay_bounds(const std::optional<SavedOverlayPos>& saved, float height,
                             std::span<const quirn::PlatformDisplay> displays,
                             const std::optional<quirn::PlatformDisplay>& primary) {
  quirn::Bounds work{{0, 0}, {1280, 720}};
  std::optional<std::uint64_t> chosen;
  if (primary) {
    work = primary->visible_bounds;
    chosen = primary->id;
  }
  quirn::Point at{work.origin.x + k_overlay_margin, work.origin.y + k_overlay_margin};
  if (saved && saved->usable()) {
    const quirn::PlatformDisplay* found = nullptr;
    // A position saved with a display is tied to that display: if it is not among those connected,
    // the default corner is used, and no other display is tried.
    if (saved->display) {
      for (const quirn::PlatformDisplay& display : displays) {
        if (display_uuid(display) == saved->display) {
          found = &display;
          break;
        }
      }
      if (found) at = {found->visible_bounds.origin.x + saved->x, found->visible_bounds.origin.y + saved->y};
    } else {
      // Absolute coordinates belong to the display that shows the largest part of the overlay,
      // provided at least 80 by 40 of it is visible there. On equal areas the later display in the
      // list wins.
      float best = -1;
      for (const quirn::PlatformDisplay& display : displays) {
        const quirn::Bounds& area = display.visible_bounds;
        const float w = overlap(saved->x, k_overlay_width, area.origin.x, area.size.width);
        const float h = overlap(saved->y, height, area.origin.y, area.size.height);
        if (w < 80 || h < 40 || w * h < best) continue;
        best = w * h;
        found = &display;
      }
      if (found) at = {saved->x, saved->y};
    }
    if (found) {
      work = found->visible_bounds;
      chosen = found->id;
    }
  }
  const float width = std::min(k_overlay_width, work.size.width);
  const float shown_height = std::isnan(work.size.height) ? height : std::min(height, work.size.height);
  // std::clamp needs a lower limit no greater than the upper one, which the inner max guarantees.
  // Vertically, a work area from 0 to 1080 and a shown height of 157 allow y up to 923, so a saved
  // 1000 becomes 923.
  const float x = std::clamp(at.x, work.origin.x, std::max(work.origin.x, work.origin.x + work.size.width - width));
  const float y =
      std::clamp(at.y, work.origin.y, std::max(work.origin.y, work.origin.y + work.size.height - shown_height));
  return {quirn::Bounds{{x, y}, {width, shown_height}}, chosen};
}

// The counterpart of overlay_bounds: a corner at (2000, 50) on a display whose visible area begins
// at (1920, 0) is stored as (80, 50) with its UUID, and so follows the display if it is
// rearranged. Without a UUID the corner stays absolute.
SavedOverlayPos overlay_position_at(quirn::Point corner, const quirn::PlatformDisplay& display) {
  if (auto uuid = display_uuid(display)) {
    return {corner.x - display.visible_bounds.origin.x, corner.y - display.visible_bounds.origin.y, uuid};
  }
  return {corner.x, corner.y, std::nullopt};
}

}  // namespace veska::desktop
