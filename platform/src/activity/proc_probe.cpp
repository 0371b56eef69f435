#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <fstream>
#include <string_view>

#include "veska/platform/activity/catalog_readers.hpp"
#include "veska/platform/activity/probes.hpp"
#include "veska/platform/activity/program_identity.hpp"
#include "veska/platform/folders.hpp"

namespace veska::platform::activity {

namespace {

// Outside files are read only this far: a stat or status line, a command line.
constexpr std::size_t k_proc_file_limit = 32'768;

/// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  [[nodiscard]] int get() const noexcept { return m_fd; }
  [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }

 private:
  int m_fd;
};

// Read in small steps: a process's files are short, and hundreds are read
// every snapshot. `name` is opened relative to the folder `folder`, so the
// process's folder is looked up once, not once per file.
std::string read_bounded_at(int folder, const char* name, std::size_t limit = k_proc_file_limit) {
  std::string text;
  const Descriptor fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text;
  constexpr std::size_t k_step = 4096;
  while (text.size() < limit) {
    const std::size_t old = text.size();
    text.resize(std::min(old + k_step, limit));
    const std::size_t asked = text.size() - old;
    const ssize_t got = ::read(fd.get(), text.data() + old, asked);
    if (got <= 0) {
      text.resize(old);
      break;
    }
    text.resize(old + static_cast<std::size_t>(got));
    // A file of less than a page comes whole in its first read.
    if (old == 0 && static_cast<std::size_t>(got) < asked) break;
  }
  return text;
}

std::string read_bounded(const std::filesystem::path& path, std::size_t limit = k_proc_file_limit) {
  return read_bounded_at(AT_FDCWD, path.c_str(), limit);
}

// The target of a link of /proc (at most a path's length); empty when unreadable.
std::filesystem::path read_link_at(int folder, const char* name) {
  char target[PATH_MAX];
  const ssize_t got = ::readlinkat(folder, name, target, sizeof target);
  if (got <= 0 || static_cast<std::size_t>(got) >= sizeof target) return {};
  return std::filesystem::path(std::string(target, static_cast<std::size_t>(got)));
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What `stat` tells of a process: field 4 (the parent's pid) and field 22
// (the start time in clock ticks after boot); the name field may hold any
// bytes, so fields are counted after its last ')'.
struct StatFields {
  std::optional<std::uint32_t> parent;
  std::optional<std::uint64_t> start_ticks;
};

StatFields read_stat(int folder) {
  StatFields fields;
  const std::string stat = read_bounded_at(folder, "stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  // After the name come fields 3, 4, …, each after its spaces.
  for (int field = 3; field <= 22; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::string_view value = rest.substr(0, rest.find_first_of(" \n"));
    if (value.empty()) return fields;
    if (field == 4) fields.parent = parse_number<std::uint32_t>(value);
    if (field == 22) fields.start_ticks = parse_number<std::uint64_t>(value);
    rest.remove_prefix(value.size());
  }
  return fields;
}

std::optional<std::uint64_t> boot_time(const std::filesystem::path& proc_root) {
  const std::string stat = read_bounded(proc_root / "stat", 1 << 20);
  const std::size_t at = stat.find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + 7;
  return parse_number<std::uint64_t>(std::string_view(stat).substr(start, stat.find('\n', start) - start));
}

bool is_wine_loader(const std::filesystem::path& exe) {
  const std::string name = lower_file_name(exe);
  return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

// The Windows program a Wine loader runs: its first ".exe" argument, with
// Wine's Z: drive (the Linux root) turned back into a Linux path.
std::optional<std::filesystem::path> wine_program(int folder) {
  const std::string cmdline = read_bounded_at(folder, "cmdline");
  for (std::size_t start = 0; start < cmdline.size();) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    std::string argument = cmdline.substr(start, end - start);
    start = end + 1;
    if (!has_extension(argument, "exe")) continue;
    if (argument.size() >= 2 && (argument[0] == 'Z' || argument[0] == 'z') && argument[1] == ':') {
      argument.erase(0, 2);
      for (char& c : argument) {
        if (c == '\\') c = '/';
      }
    }
    return std::filesystem::path(argument);
  }
  return std::nullopt;
}

class ProcProbe final : public DesktopProbe {
 public:
  explicit ProcProbe(ProcProbeOptions options) : m_options(std::move(options)) {}

  DesktopSnapshot take_desktop_snapshot(const SnapshotRules& rules) const override {
    DesktopSnapshot snapshot;
    const std::optional<std::uint64_t> boot = boot_time(m_options.proc_root);
    std::size_t seen = 0;
    std::map<std::filesystem::path, bool> eligible;
    // The folders are listed and opened relative to the root's descriptor.
    const Descriptor root(::open(m_options.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int listing_fd = root.valid() ? ::dup(root.get()) : -1;
    DIR* const folders = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (folders == nullptr && listing_fd >= 0) ::close(listing_fd);
    while (folders != nullptr && seen < k_process_limit) {
      const dirent* entry = ::readdir(folders);
      if (entry == nullptr) break;
      const auto pid = parse_number<std::uint32_t>(entry->d_name);
      if (!pid) continue;
      ++seen;
      std::optional<RunningProcess> process = query_at(root.get(), entry->d_name, *pid, boot);
      if (!process) continue;
      // Many processes run one image: its file is looked at once a snapshot.
      auto [known, added] = eligible.try_emplace(process->image_path, false);
      if (added) {
        known->second = is_eligible_executable(process->image_path) ||
                        (rules.also_eligible && rules.also_eligible(process->image_path));
      }
      if (known->second) snapshot.processes.push_back(std::move(*process));
    }
    if (folders != nullptr) ::closedir(folders);
    if (const auto listing = windows()) {
      for (const std::uint32_t pid : listing->window_pids) {
        if (pid != m_options.own_pid) snapshot.windowed_pids.insert(pid);
      }
      // The active window's program counts when it may be an activity at all.
      if (auto active = listing->active_pid ? query(*listing->active_pid, boot) : std::nullopt;
          active && (is_eligible_executable(active->image_path) ||
                     (rules.also_eligible && rules.also_eligible(active->image_path)))) {
        snapshot.foreground = std::move(active);
      }
    }
    return snapshot;
  }

  std::optional<RunningProcess> query_process_in_own_session(std::uint32_t pid) const override {
    return query(pid, boot_time(m_options.proc_root));
  }

  // The icon of a window whose process runs that image.
  IconBuffer extract_program_icon(const std::filesystem::path& image_path) const override {
    const std::shared_ptr<const WindowSource> source = m_options.windows ? m_options.windows() : nullptr;
    if (!source || !source->list || !source->icon) return {};
    const WindowListing listing = source->list();
    const std::optional<std::uint64_t> boot = boot_time(m_options.proc_root);
    for (const std::uint32_t pid : listing.window_pids) {
      const auto process = query(pid, boot);
      if (!process || !same_path(process->image_path, image_path)) continue;
      if (IconBuffer icon = source->icon(pid)) return icon;
    }
    return {};
  }

  std::optional<std::string> version_display_name(const std::filesystem::path&) const override {
    return std::nullopt;
  }

  std::optional<std::uint32_t> active_steam_account() const override;

 private:
  std::optional<WindowListing> windows() const {
    const std::shared_ptr<const WindowSource> source = m_options.windows ? m_options.windows() : nullptr;
    if (!source || !source->list) return std::nullopt;
    return source->list();
  }

  std::optional<RunningProcess> query(std::uint32_t pid, std::optional<std::uint64_t> boot) const {
    const Descriptor root(::open(m_options.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return std::nullopt;
    return query_at(root.get(), std::to_string(pid).c_str(), pid, boot);
  }

  // Process `pid`, whose folder is `name` in the root folder `root`.
  std::optional<RunningProcess> query_at(int root, const char* name, std::uint32_t pid,
                                         std::optional<std::uint64_t> boot) const {
    if (pid == 0 || pid == m_options.own_pid) return std::nullopt;
    const Descriptor folder(::openat(root, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return std::nullopt;
    // The user's own: the folder's owner, the process's user as ps shows
    // it. That costs one stat; `status`, the other place the kernel says it,
    // is the dearest file of a process to produce (half a snapshot's time).
    struct stat owner{};
    if (::fstat(folder.get(), &owner) != 0 || owner.st_uid != m_uid) return std::nullopt;
    std::filesystem::path image = read_link_at(folder.get(), "exe");
    if (image.empty()) return std::nullopt;
    if (is_wine_loader(image)) {
      std::optional<std::filesystem::path> program = wine_program(folder.get());
      if (!program) return std::nullopt;
      image = std::move(*program);
    }
    const StatFields stat = read_stat(folder.get());
    // A helper the messenger started itself (its file dialog, its probe's
    // worker) is part of it, never a program of the user's.
    if (m_options.own_pid != 0 && stat.parent == m_options.own_pid) return std::nullopt;
    RunningProcess process{std::move(image), std::nullopt, pid};
    static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (const auto ticks = stat.start_ticks; ticks && boot && ticks_per_second > 0) {
      // Hostile numbers must not wrap: the sum is taken in 128 bits.
      const auto per_second = static_cast<unsigned __int128>(ticks_per_second);
      const unsigned __int128 hundred_ns =
          (static_cast<unsigned __int128>(*boot) * per_second + *ticks) * 10'000'000u / per_second;
      if (hundred_ns < static_cast<unsigned __int128>(INT64_MAX - k_unix_epoch_file_time)) {
        process.started_at = static_cast<std::int64_t>(hundred_ns) + k_unix_epoch_file_time;
      }
    }
    return process;
  }

  ProcProbeOptions m_options;
  uid_t m_uid = ::geteuid();
};

// Steam on Linux records its active user and pid in registry.vdf, in the
// same key-value form as its manifests; both are read twice so an account
// switch or a restart between the reads gives none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> steam_active_process(const std::filesystem::path& steam_root) {
  const auto text = read_text_file_limited(steam_root / "registry.vdf");
  if (!text) return std::nullopt;
  const std::vector<std::string> strings = vdf_quoted_strings(*text);
  std::optional<std::uint32_t> user;
  std::optional<std::uint32_t> pid;
  bool inside = false;
  for (std::size_t i = 0; i + 1 < strings.size(); ++i) {
    if (strings[i] == "ActiveProcess") inside = true;
    if (!inside) continue;
    if (strings[i] == "ActiveUser" && !user) user = parse_number<std::uint32_t>(strings[i + 1]);
    if (strings[i] == "pid" && !pid) pid = parse_number<std::uint32_t>(strings[i + 1]);
  }
  if (!user || !pid || *user == 0) return std::nullopt;
  return std::pair{*user, *pid};
}

// The Steam client of this Steam folder: its executable under the folder
// itself or under the installation the folder's "root" and "steam" links
// name, never any program that is only called "steam".
bool is_steam_client(const std::filesystem::path& image, const std::filesystem::path& steam_root) {
  if (lower_file_name(image) != "steam" || steam_root.empty()) return false;
  std::error_code error;
  const std::filesystem::path real = std::filesystem::weakly_canonical(image, error);
  if (error) return false;
  for (const char* installation : {"", "root", "steam"}) {
    const std::filesystem::path base = *installation == '\0' ? steam_root : steam_root / installation;
    const std::filesystem::path client = std::filesystem::weakly_canonical(base / "ubuntu12_32" / "steam", error);
    if (!error && client == real) return true;
  }
  return false;
}

std::optional<std::uint32_t> ProcProbe::active_steam_account() const {
  const auto first = steam_active_process(m_options.steam_root);
  if (!first) return std::nullopt;
  const std::optional<RunningProcess> steam = query_process_in_own_session(first->second);
  if (!steam || !is_steam_client(steam->image_path, m_options.steam_root)) return std::nullopt;
  if (steam_active_process(m_options.steam_root) != first) return std::nullopt;
  return first->first;
}

}  // namespace

std::unique_ptr<DesktopProbe> make_proc_probe(ProcProbeOptions options) {
  return std::make_unique<ProcProbe>(std::move(options));
}

namespace {

std::mutex& window_source_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const WindowSource>& window_source() {
  static std::shared_ptr<const WindowSource> source;
  return source;
}

}  // namespace

void set_system_window_source(WindowSource source) {
  auto shared = std::make_shared<const WindowSource>(std::move(source));
  const std::lock_guard lock(window_source_mutex());
  window_source() = std::move(shared);
}

const DesktopProbe& system_desktop_probe() {
  static const std::unique_ptr<DesktopProbe> probe = [] {
    ProcProbeOptions options;
    options.own_pid = static_cast<std::uint32_t>(::getpid());
    if (const auto home = user_home_dir()) options.steam_root = *home / ".steam";
    options.windows = [] {
      const std::lock_guard lock(window_source_mutex());
      return window_source();
    };
    return make_proc_probe(std::move(options));
  }();
  return *probe;
}

}  // namespace veska::platform::activity
