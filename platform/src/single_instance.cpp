/*
 * Lets one copy of the program run per name and user, and lets later copies ask the running one to
 * show itself. An flock on a lock file decides who is first; the winner then listens on a Unix
 * socket beside it and serves requests on a thread of its own. A later copy finds the lock taken,
 * sends the show request to that socket and gets an empty optional back. Requests reach the
 * handler through the guard's Impl, which remembers one that arrives before a handler is set. The
 * lock has to be held before the socket file is touched, and it is released only after that file
 * is removed.
 */
#include "veska/platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "veska/base/log.hpp"
#include "veska/platform/folders.hpp"

namespace veska::platform {
namespace {

constexpr log::Logger k_log("platform");

// The one request a later copy sends.
constexpr std::string_view k_show_request = "show\n";
// Twenty tries 50 ms apart give the running copy about one second. They cover the gap in which it
// already holds the lock but is not listening yet.
constexpr int k_signal_attempts = 20;
constexpr std::chrono::milliseconds k_signal_interval{50};

// Has to be called before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

/// A descriptor closed when dropped.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : m_fd(fd) {}
  // The source is left at -1, so each descriptor is closed by one owner only.
  Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Descriptor() { reset(); }
  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool valid() const { return m_fd >= 0; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

/// Makes `path` (mode 0700) unless it exists, then checks that it is a real
/// folder of this user that nobody else can enter.
std::expected<void, std::error_code> ensure_private_folder(const std::filesystem::path& path) {
  // A folder that already exists is fine at this point; the checks below decide whether it may be
  // used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  struct stat info {};
  // lstat does not follow a symbolic link, so a link fails the folder test even when it points to
  // a real folder.
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  }
  // Tests the group and other bits: a folder of mode 0755 gives 055 and is narrowed to 0700, while
  // 0700 gives 0 and is left alone.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<sockaddr_un, std::error_code> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // A path exactly as long as the array is refused too, since the zero byte must fit. With the 108
  // bytes of Linux, 107 characters pass and 108 do not.
  if (text.size() >= sizeof address.sun_path) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// True means that the whole request was handed to the socket, not that the running copy has acted
// on it. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
// process.
bool send_show_request(const sockaddr_un& address) {
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  return ::send(socket.get(), k_show_request.data(), k_show_request.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(k_show_request.size());
}

}  // namespace

// Lives on the heap so that the accepting thread's pointer stays good while the guard is moved.
// `lock` is the first member and so is destroyed last: a next copy can't take it until the thread
// has ended and the socket file is gone, and its own new socket is never the one removed.
struct SingleInstanceGuard::Impl {
  Descriptor lock;
  Descriptor listener;
  std::filesystem::path socket_path;
  std::thread thread;
  std::mutex mutex;
  std::function<void()> show;
  // One flag, not a count: three requests that come before a handler is set lead to a single call.
  bool pending = false;

  ~Impl() {
    // Shutting the listener down wakes the accepting thread.
    if (listener.valid()) ::shutdown(listener.get(), SHUT_RDWR);
    if (thread.joinable()) thread.join();
    std::error_code ignored;
    if (!socket_path.empty()) std::filesystem::remove(socket_path, ignored);
  }

  // The handler is copied and called outside the mutex, so it may call set_show_handler without a
  // deadlock. It runs on the accepting thread, or on the thread that sets the handler when a
  // request was pending. It must not destroy the guard from the accepting thread, which would then
  // have to join itself.
  void deliver() {
    std::function<void()> handler;
    {
      std::lock_guard lock_guard(mutex);
      if (!show) {
        pending = true;
        return;
      }
      handler = show;
    }
    handler();
  }

  void serve() {
    for (;;) {
      Descriptor peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) {
        // An interrupted wait, or a caller that gave up before it was accepted, is no reason to
        // stop serving.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      // Only this user's copies may ask; anyone else is ignored.
      ucred credentials{};
      socklen_t size = sizeof credentials;
      if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
          credentials.uid != ::getuid()) {
        k_log.warn("instance request from another user ignored");
        continue;
      }
      // A peer that sends nothing must not hold the thread.
      timeval limit{1, 0};
      ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buffer[k_show_request.size()];
      std::size_t got = 0;
      // A stream may split the five bytes, say "sh" and then "ow\n", so reading goes on until the
      // buffer is full. A closed peer or the time-out ends it early, and the short request is
      // dropped by the comparison below.
      while (got < sizeof buffer) {
        const ssize_t n = ::recv(peer.get(), buffer + got, sizeof buffer - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got == sizeof buffer && std::string_view(buffer, got) == k_show_request) deliver();
    }
  }
};

// A null Impl is a valid state, used by holding_nothing and left behind by a move.
SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<Impl> impl) noexcept : m_impl(std::move(impl)) {}
SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&&) noexcept = default;
// The Impl held before the assignment is destroyed, which stops its thread and gives up its lock.
SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard::~SingleInstanceGuard() = default;

SingleInstanceGuard SingleInstanceGuard::holding_nothing() { return SingleInstanceGuard(nullptr); }

void SingleInstanceGuard::set_show_handler(std::function<void()> show) {
  if (!m_impl) return;
  bool pending = false;
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->show = std::move(show);
    // The handler is set and the flag taken under one lock, so a request arriving at that moment
    // is either seen here or delivered by the accepting thread. Setting an empty handler does not
    // lose a pending request: deliver finds no handler and marks it again.
    pending = std::exchange(m_impl->pending, false);
  }
  if (pending) m_impl->deliver();
}

// No later copy on this platform carries a dock action: there is no jump list.
void SingleInstanceGuard::set_dock_action_handler(std::function<void(std::size_t)> run) { (void)run; }

std::expected<std::filesystem::path, std::error_code> instance_runtime_folder() {
  // Never a shared folder such as /tmp: the per-user runtime folder, else
  // one under the user's own data folder.
  std::filesystem::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path is accepted; an unset, empty or relative value goes to the data folder.
  if (runtime != nullptr && *runtime == '/') {
    folder = std::filesystem::path(runtime) / "veska";
  } else {
    const auto data = local_app_data_dir();
    if (!data) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    std::error_code error;
    // ensure_private_folder makes a single level, so the parents must exist before it is called.
    std::filesystem::create_directories(*data, error);
    if (error) return std::unexpected(error);
    folder = *data / "run";
  }
  auto made = ensure_private_folder(folder);
  if (!made) return std::unexpected(made.error());
  return folder;
}

// Three results: a guard when this is the first copy, an empty optional when another one runs, and
// an error when neither could be established. `signal` matters only in the second case.
std::expected<std::optional<SingleInstanceGuard>, std::error_code> acquire_single_instance(
    std::string_view name, SignalRunning signal, std::optional<std::size_t> dock_action) {
  // A dock action comes only from Windows' jump list; here the later copy just asks for the show.
  (void)dock_action;
  auto folder = instance_runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  const auto lock_path = *folder / (std::string(name) + ".lock");
  const auto socket_path = *folder / (std::string(name) + ".sock");
  // Checked before the lock file is opened, so a path too long for a socket fails without leaving
  // anything behind.
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());

  // The lock belongs to the open file, so a child process that inherited the descriptor would keep
  // it after this program ends; O_CLOEXEC prevents that. The lock file is left on disk on purpose
  // of the scheme: if it were unlinked, two copies could lock two different files of the same
  // name.
  Descriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return std::unexpected(last_error());
  // The kernel drops the lock when its holder ends, even by a crash, so the file's mere existence
  // means nothing. EWOULDBLOCK is the one answer that says another copy holds it.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(last_error());
    if (signal == SignalRunning::Yes) {
      for (int attempt = 0; attempt < k_signal_attempts; ++attempt) {
        if (send_show_request(*address)) break;
        std::this_thread::sleep_for(k_signal_interval);
      }
    }
    return std::optional<SingleInstanceGuard>();
  }

  auto impl = std::make_unique<SingleInstanceGuard::Impl>();
  impl->lock = std::move(lock);
  // Whatever socket is there was left by a copy that has gone: the lock is ours.
  ::unlink(socket_path.c_str());
  impl->listener = Descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener.valid()) return std::unexpected(last_error());
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(impl->listener.get(), 8) != 0) {
    return std::unexpected(last_error());
  }
  // Set only once the listener works; until then the destructor of Impl has no file to remove.
  impl->socket_path = socket_path;
  auto* raw = impl.get();
  // Started last, since serve uses the listener at once. The raw pointer is good for the thread's
  // whole life because the destructor of Impl joins it.
  impl->thread = std::thread([raw] {
    ::pthread_setname_np(::pthread_self(), "veska-instance");
    raw->serve();
  });
  return std::optional<SingleInstanceGuard>(SingleInstanceGuard(std::move(impl)));
}

}  // namespace veska::platform
