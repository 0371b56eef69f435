#include "veska/desktop/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "veska/platform/folders.hpp"
#include "veska/quirn/executor.hpp"

namespace veska::desktop {
namespace {

std::optional<std::filesystem::path> settings_file(std::string_view name) {
  auto folder = local_settings_folder();
  if (!folder) return std::nullopt;
  return *folder / name;
}

/// The shortest text that reads back as the same 32-bit float, marked as a
/// fraction ("800.0") so readers never take it for an integer.
std::string float_text(float value) {
  char buffer[64];
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return !error;
}

/// One lock per target path, so that no write renames a temporary file that
/// another write of the same target is still filling.
std::shared_ptr<std::mutex> path_lock(const std::filesystem::path& target) {
  static std::mutex registry_mutex;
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

bool accepted_with_minimum(const WindowRect& rect, float min_width, float min_height) {
  return finite_and_placed(rect) && rect.width >= min_width && rect.width <= 8192.0F && rect.height >= min_height &&
         rect.height <= 4320.0F;
}

}  // namespace

std::optional<std::filesystem::path> local_settings_folder() { return platform::app_data_dir(); }
std::optional<std::filesystem::path> window_bounds_path() { return settings_file("window-bounds-v1.json"); }
std::optional<std::filesystem::path> lightbox_window_path() { return settings_file("lightbox-window-v1.json"); }
std::optional<std::filesystem::path> voice_overlay_path() { return settings_file("voice-overlay-v1.json"); }

std::string serialize_window_state(const SavedWindowState& state) {
  std::string text = "{\n";
  text += "  \"x\": " + float_text(state.rect.x) + ",\n";
  text += "  \"y\": " + float_text(state.rect.y) + ",\n";
  text += "  \"width\": " + float_text(state.rect.width) + ",\n";
  text += "  \"height\": " + float_text(state.rect.height) + ",\n";
  text += std::string("  \"maximized\": ") + (state.maximized ? "true" : "false") + "\n}";
  return text;
}

void write_json_atomically(const std::filesystem::path& target, std::string_view bytes) {
  detail::write_json_atomically(target, bytes, rename_over);
}

void detail::write_json_atomically(const std::filesystem::path& target, std::string_view bytes, RenameStep rename) {
  std::error_code ignored;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);
  const auto lock = path_lock(target);
  std::lock_guard guard(*lock);
  std::filesystem::path temporary = target;
  temporary.replace_extension(target.extension().string() + ".tmp");
  if (!write_file(temporary, bytes)) return;
  if (rename(temporary, target)) return;
  (void)write_file(target, bytes);
  std::filesystem::remove(temporary, ignored);
}

bool main_window_bounds_accepted(const WindowRect& rect) { return accepted_with_minimum(rect, 800.0F, 560.0F); }
bool lightbox_bounds_accepted(const WindowRect& rect) { return accepted_with_minimum(rect, 460.0F, 340.0F); }

void save_window_bounds(const SavedWindowState& state) {
  if (!main_window_bounds_accepted(state.rect)) return;
  const auto path = window_bounds_path();
  if (!path) return;
  write_json_atomically(*path, serialize_window_state(state));
}

std::optional<RememberedWindow> next_main_window_record(const RememberedWindow& saved, WindowPlacement placement,
                                                        const WindowRect& restored) {
  RememberedWindow candidate;
  if (placement == WindowPlacement::Windowed) {
    if (!main_window_bounds_accepted(restored)) return std::nullopt;
    candidate = RememberedWindow{restored, 0};
  } else if (main_window_bounds_accepted(restored)) {
    candidate = RememberedWindow{restored, 1};
  } else {
    if (saved.state == 2) return std::nullopt;
    candidate = RememberedWindow{saved.rect, 1};
  }
  if (candidate == saved) return std::nullopt;
  return candidate;
}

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
  return LightboxUpdate{candidate, lightbox_bounds_accepted(candidate.rect)};
}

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
  return Save{SavedWindowState{m_window.rect, m_window.state == 1}, m_next_ticket++};
}

void MainWindowRecord::write(const Save& save) { write(save, save_window_bounds); }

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

void MainWindowRecord::set_remembered(const RememberedWindow& window) {
  std::lock_guard guard(m_mutex);
  m_window = window;
}

bool save_lightbox_bounds(RememberedWindow& saved, WindowPlacement placement, const WindowRect& restored) {
  const auto update = next_lightbox_record(saved, placement, restored);
  if (!update) return false;
  saved = update->record;
  if (update->write) {
    if (const auto path = lightbox_window_path()) {
      write_json_atomically(*path, serialize_window_state({saved.rect, saved.state == 1}));
    }
  }
  return true;
}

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
  background.spawn_detached([record, save = *save] { record->write(save); });
}

}  // namespace veska::desktop
