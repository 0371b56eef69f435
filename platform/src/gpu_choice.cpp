#include "veska/platform/gpu_choice.hpp"

#include <cerrno>

#include "veska/base/text.hpp"
#include "veska/client_core/files/file_io.hpp"

namespace veska::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_choice_file = "graphics-adapter";
constexpr std::string_view k_lock_file = "graphics.lock";
/// An identity is a device path or a key of a few hundred bytes at most;
/// anything longer was not written by us.
constexpr std::size_t k_most_choice_bytes = 65536;

}  // namespace

std::expected<std::optional<std::string>, std::error_code> read_saved_gpu_choice(const fs::path& folder) {
  auto file = client_core::files::open_regular_file(folder / k_choice_file);
  if (!file) {
    if (file.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return std::unexpected(file.error());
  }
  std::string text;
  if (const std::error_code read = client_core::files::read_bounded(*file, k_most_choice_bytes, text)) {
    return std::unexpected(read);
  }
  if (text.size() > k_most_choice_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  if (!base::is_valid_utf8(text)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return std::optional<std::string>(std::move(text));
}

std::expected<client_core::files::OpenFile, std::error_code> lock_gpu_choice(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error);
  return client_core::files::lock_file_exclusively(folder / k_lock_file);
}

std::error_code delete_saved_gpu_choice(const fs::path& folder) {
  std::error_code error;
  fs::remove(folder / k_choice_file, error);
  return error;
}

std::error_code save_gpu_choice(const fs::path& folder, const std::optional<std::string>& identity) {
  auto lock = lock_gpu_choice(folder);
  if (!lock) return lock.error();
  if (!identity) return delete_saved_gpu_choice(folder);
  // Written beside it, flushed and renamed over it.
  return client_core::files::replace_file(folder / k_choice_file, *identity);
}

std::error_code clear_saved_gpu_choice_if(const fs::path& folder, std::string_view identity) {
  // The renderer's fall-back asks this on the interface thread: a lock held
  // elsewhere (the settings page of another copy, say) fails it at once.
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return error;
  auto lock = client_core::files::try_lock_file_exclusively(folder / k_lock_file);
  if (!lock) return lock.error();
  auto saved = read_saved_gpu_choice(folder);
  if (!saved) return saved.error();
  if (!*saved || **saved != identity) return {};
  return delete_saved_gpu_choice(folder);
}

}  // namespace veska::platform
