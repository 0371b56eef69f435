/*
 * Shows a file dialog by running zenity or kdialog as a child process and turning its exit status
 * and output into the answer type the portal path also gives. A program is looked up first, its
 * arguments are built from the request, and then the calling thread blocks while the child's
 * output is collected and checked. The stop flag is the only state shared with other threads; it
 * is polled, and a stopped run returns no answer at all instead of an error.
 */
#include "veska/linux_backend/file_chooser_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Passed on to the child, so the dialog finds the same display and session settings as the client.
extern char** environ;

namespace veska::linux_backend {

namespace {

// The longest wait in one poll call, and so about how late a stop or the time limit is noticed
// while the dialog is open.
constexpr auto k_chooser_poll = std::chrono::milliseconds(100);
/// How long an ended program has to go before it is killed.
constexpr auto k_chooser_grace = std::chrono::milliseconds(500);

quirn::Error unreadable_answer() { return quirn::Error("the file chooser program answered something that is not a file path"); }

// Tries the entries in order and returns the first match. With "/usr/bin::bin:/opt/x" it looks in
// /usr/bin, skips the empty entry and "bin", then looks in /opt/x.
std::optional<std::filesystem::path> chooser_in(std::string_view search_path, std::string_view name) {
  while (!search_path.empty()) {
    const std::size_t colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    search_path = colon == std::string_view::npos ? std::string_view() : search_path.substr(colon + 1);
    // A relative entry would find a program in whatever folder the client runs in.
    if (dir.empty() || dir.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    // With an error code, a folder that cannot be read counts as no match instead of throwing.
    std::error_code ec;
    // The file type is checked as well because folders usually pass the execute test too.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

/// "x11:2a00007" → "0x2a00007", the form both programs take; none for any other owner.
std::optional<std::string> attach_window(const std::string& parent_window) {
  constexpr std::string_view prefix = "x11:";
  // The limit of 12 is the prefix's 4 characters plus the 8 hex digits of a 32-bit window id.
  if (!parent_window.starts_with(prefix) || parent_window.size() == prefix.size() || parent_window.size() > 12)
    return std::nullopt;
  const std::string hex = parent_window.substr(prefix.size());
  if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  return "0x" + hex;
}

// Joins the patterns with spaces, so "*.png" and "*.jpg" give "*.[pP][nN][gG] *.[jJ][pP][gG]".
std::string chooser_patterns(const quirn::PathFilter& filter) {
  std::string out;
  for (const std::string& pattern : filter.patterns) {
    if (!out.empty()) out += ' ';
    out += case_blind_glob(pattern);
  }
  return out;
}

std::filesystem::path suggested_save_path(const FileDialogRequest& request) {
  // With neither folder nor name the result is empty, which both callers test for; with only a
  // folder it is the folder itself.
  std::filesystem::path file = request.current_folder.value_or(std::filesystem::path());
  if (request.current_name) file /= *request.current_name;
  return file;
}

std::vector<std::string> zenity_arguments(const ChooserProgram& program, const FileDialogRequest& request,
                                          const std::string& parent_window) {
  // Each entry reaches the program as one argument with no shell between, so spaces and quotes in
  // the title need no escaping.
  std::vector<std::string> argv = {program.path.string(), "--file-selection", "--title=" + request.title};
  if (const auto window = attach_window(parent_window)) argv.push_back("--attach=" + *window);
  if (request.kind == FileDialogRequest::Kind::Save) {
    argv.emplace_back("--save");
    argv.emplace_back("--confirm-overwrite");
    const std::filesystem::path file = suggested_save_path(request);
    if (!file.empty()) argv.push_back("--filename=" + file.string());
    return argv;
  }
  if (request.directories) argv.emplace_back("--directory");
  if (request.multiple) {
    argv.emplace_back("--multiple");
    // Paths may hold the default "|"; a line each is read back as the portal's list.
    argv.emplace_back("--separator=\n");
  }
  // Filters are left out when folders are chosen, since they match file names.
  if (!request.directories) {
    for (const quirn::PathFilter& filter : request.filters) {
      // zenity wants the name first, as in "Images | *.[pP][nN][gG]"; kdialog takes the two parts
      // the other way round.
      argv.push_back("--file-filter=" + filter.name + " | " + chooser_patterns(filter));
    }
  }
  return argv;
}

std::vector<std::string> kdialog_arguments(const ChooserProgram& program, const FileDialogRequest& request,
                                           const std::string& parent_window) {
  std::vector<std::string> argv = {program.path.string(), "--title", request.title};
  if (const auto window = attach_window(parent_window)) {
    argv.emplace_back("--attach");
    argv.push_back(*window);
  }
  // kdialog reads the start folder by position, before the filter, so one must be given even when
  // the request names none.
  const std::string start = request.current_folder ? request.current_folder->string() : std::string(".");
  if (request.kind == FileDialogRequest::Kind::Save) {
    argv.emplace_back("--getsavefilename");
    const std::filesystem::path file = suggested_save_path(request);
    argv.push_back(file.empty() ? start : file.string());
    return argv;
  }
  if (request.directories) {
    argv.emplace_back("--getexistingdirectory");
    argv.push_back(start);
    return argv;
  }
  argv.emplace_back("--getopenfilename");
  argv.push_back(start);
  // KDE's filter form: "patterns|name", one filter a line.
  std::string filters;
  for (const quirn::PathFilter& filter : request.filters) {
    if (!filters.empty()) filters += '\n';
    filters += chooser_patterns(filter) + "|" + filter.name;
  }
  if (!filters.empty()) argv.push_back(std::move(filters));
  if (request.multiple) {
    argv.emplace_back("--multiple");
    // Prints one path a line, the form `chooser_answer` splits.
    argv.emplace_back("--separate-output");
  }
  return argv;
}

/// Whether `path` is what the dialog was asked for.
bool answer_fits(const FileDialogRequest& request, const std::filesystem::path& path) {
  std::error_code ec;
  if (request.kind == FileDialogRequest::Kind::Save) {
    // The file itself may be new, but its folder must exist. With /tmp present, "/tmp/new.txt"
    // fits, while "/tmp/" has no file name and does not.
    return path.has_filename() && std::filesystem::is_directory(path.parent_path(), ec) &&
           !std::filesystem::is_directory(path, ec);
  }
  // A path that is missing or cannot be examined makes these tests false and is refused.
  return request.directories ? std::filesystem::is_directory(path, ec) : std::filesystem::is_regular_file(path, ec);
}

/// Ends the program: asked first, killed when it does not go.
void end_chooser(pid_t child) {
  ::kill(child, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + k_chooser_grace;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    // An error other than an interruption means there is no child left to wait for.
    if (done == child || (done < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  // SIGKILL cannot be ignored, so this wait has no limit. It also collects the exit status,
  // without which the child would stay a zombie.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Owns both ends of the pipe. Closing an end sets it to -1, so the destructor can follow an
// earlier close without closing a reused descriptor.
class ChooserPipe {
 public:
  ChooserPipe() {
    // Close-on-exec keeps the ends out of other programs started at the same time; a write end
    // held there would delay the end of the output.
    if (::pipe2(m_fds, O_CLOEXEC) != 0) m_fds[0] = m_fds[1] = -1;
  }
  ~ChooserPipe() {
    close_read();
    close_write();
  }
  ChooserPipe(const ChooserPipe&) = delete;
  ChooserPipe& operator=(const ChooserPipe&) = delete;
  [[nodiscard]] bool ok() const { return m_fds[0] >= 0; }
  [[nodiscard]] int read_end() const { return m_fds[0]; }
  [[nodiscard]] int write_end() const { return m_fds[1]; }
  void close_read() { close_fd(m_fds[0]); }
  void close_write() { close_fd(m_fds[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int m_fds[2] = {-1, -1};
};

}  // namespace

std::optional<ChooserProgram> find_chooser_program(std::string_view search_path, std::string_view desktop) {
  const bool kde = desktop.find("KDE") != std::string_view::npos;
  // A desktop value containing "KDE" puts kdialog first, and others put zenity first. The second
  // one is still tried when the first is not installed.
  const ChooserProgram::Kind order[2] = {kde ? ChooserProgram::Kind::Kdialog : ChooserProgram::Kind::Zenity,
                                         kde ? ChooserProgram::Kind::Zenity : ChooserProgram::Kind::Kdialog};
  for (const ChooserProgram::Kind kind : order) {
    const std::string_view name = kind == ChooserProgram::Kind::Zenity ? "zenity" : "kdialog";
    if (auto path = chooser_in(search_path, name)) return ChooserProgram{kind, std::move(*path)};
  }
  return std::nullopt;
}

std::vector<std::string> chooser_arguments(const ChooserProgram& program, const FileDialogRequest& request,
                                           const std::string& parent_window) {
  return program.kind == ChooserProgram::Kind::Zenity ? zenity_arguments(program, request, parent_window)
                                                      : kdialog_arguments(program, request, parent_window);
}

FileDialogAnswer chooser_answer(const FileDialogRequest& request, int exit_status, std::string_view output) {
  // Status 1 is how both programs report a dialog closed without a choice, so it is an empty
  // answer and not an error.
  if (exit_status == 1) return std::optional<std::vector<std::filesystem::path>>();
  if (exit_status != 0) {
    return std::unexpected(quirn::Error("the file chooser program failed (exit status " + std::to_string(exit_status) + ")"));
  }
  if (output.size() > k_chooser_output_bytes) return std::unexpected(unreadable_answer());
  std::vector<std::filesystem::path> paths;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    // A last line without a newline is taken whole. "/a/x\n/a/y\n" gives two paths, and nothing is
    // left after the final newline.
    const std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.empty()) continue;
    // A file name that holds a newline is caught here: "/a/x\ny" splits into "/a/x" and "y", and
    // "y" is not absolute. The count is tested before adding, so the list cannot exceed its limit.
    if (line.size() > k_chooser_path_bytes || line.front() != '/' || line.find('\0') != std::string_view::npos ||
        paths.size() == k_chooser_paths) {
      return std::unexpected(unreadable_answer());
    }
    std::filesystem::path path{std::string(line)};
    // One path that does not fit rejects the whole answer, so the caller does not get a partial
    // selection.
    if (!answer_fits(request, path)) return std::unexpected(unreadable_answer());
    paths.push_back(std::move(path));
  }
  const bool several = request.kind == FileDialogRequest::Kind::Open && request.multiple;
  // Success with no path is an error, and more than one path is accepted only for an open dialog
  // that allows several.
  if (paths.empty() || (!several && paths.size() > 1)) return std::unexpected(unreadable_answer());
  return std::optional(std::move(paths));
}

std::optional<FileDialogAnswer> run_chooser_program(const ChooserProgram& program, const FileDialogRequest& request,
                                                    const std::string& parent_window,
                                                    const std::atomic<bool>& stop,
                                                    std::chrono::milliseconds time_limit) {
  auto failed = [](std::string what) -> FileDialogAnswer {
    return std::unexpected(quirn::Error("the file chooser program could not run: " + std::move(what)));
  };
  ChooserPipe out;
  if (!out.ok()) return failed(std::strerror(errno));
  std::vector<std::string> argv = chooser_arguments(program, request, parent_window);
  std::vector<char*> args;
  // These pointers lead into the strings of `argv`, which must stay unchanged until the spawn.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on standard output stays open in the child, while the original pipe ends close when
  // the program starts.
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
  // The toolkit's warnings are no part of the answer.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Keeps the child from reading the client's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.path.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not used here.
  if (spawned != 0) return failed(std::strerror(spawned));
  // While the parent held a write end, the read below would not see the end of the output after
  // the child exits.
  out.close_write();

  // One deadline covers both the open dialog and the wait for the program to exit.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  // Stopped (no answer) or out of time (an error): the program is ended.
  auto interrupted = [&]() -> std::optional<std::optional<FileDialogAnswer>> {
    // The result has three forms: no value means carry on, a value holding nothing means stopped,
    // and a value holding an error means out of time. A stop is tested first, so it wins when both
    // apply.
    if (stop.load()) {
      end_chooser(child);
      return std::optional<FileDialogAnswer>();
    }
    if (std::chrono::steady_clock::now() < deadline) return std::nullopt;
    end_chooser(child);
    return std::optional<FileDialogAnswer>(
        std::unexpected(quirn::Error("the file chooser program did not answer in time")));
  };
  std::string output;
  bool too_long = false;
  bool open = true;
  while (open) {
    if (auto early = interrupted()) return std::move(*early);
    pollfd ready{out.read_end(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(k_chooser_poll.count()));
    // When poll itself fails, reading ends and the text received so far is judged by the exit
    // status below.
    if (polled < 0 && errno != EINTR) break;
    // Nothing to read yet or an interrupted wait: go round again, which checks the stop flag and
    // the deadline.
    if (polled <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(out.read_end(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the output, and a read error ends it in the same way.
    if (got <= 0) {
      open = false;
    } else if (output.size() + static_cast<std::size_t>(got) > k_chooser_output_bytes) {
      // An answer this long is no list of chosen files: stop reading it.
      too_long = true;
      open = false;
    } else {
      output.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Closed before waiting, so a program still writing gets an error instead of blocking on a full
  // pipe.
  out.close_read();
  if (too_long) {
    end_chooser(child);
    return std::unexpected(unreadable_answer());
  }
  // The output has ended; the program exits next, unless it hangs.
  int status = 0;
  while (true) {
    // Does not block, so a program that closed its output but hangs can still be stopped or run
    // out of time.
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return failed(std::strerror(errno));
    if (auto early = interrupted()) return std::move(*early);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The exit status has a meaning only after a normal exit, so a death by signal is reported
  // separately.
  if (!WIFEXITED(status)) return std::unexpected(quirn::Error("the file chooser program ended by a signal"));
  return chooser_answer(request, WEXITSTATUS(status), output);
}

}  // namespace veska::linux_backend
