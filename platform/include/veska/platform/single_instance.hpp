#pragma once

/// One running copy of the messenger per user. On Linux the first copy holds
/// an `flock` on "<name>.lock" in the per-user runtime folder
/// (`$XDG_RUNTIME_DIR/veska`, else `<local data folder>/run`, created 0700 and
/// checked to belong to this user and not to be a link) and listens on the
/// Unix socket "<name>.sock" beside it. A later copy finds the lock taken and,
/// unless it was started by the logon entry, asks the first one to show itself
/// through the socket. The first copy only takes requests from its own user.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace veska::platform {

/// The name of the messenger's instance lock.
inline constexpr std::string_view k_single_instance_name = "Veska.Desktop.Client.1";

/// Whether a later copy asks the running one to show itself.
enum class SignalRunning : bool { No = false, Yes = true };

/// Held by the first copy while it runs; dropping it releases the lock.
class SingleInstanceGuard {
 public:
  struct Impl;
  explicit SingleInstanceGuard(std::unique_ptr<Impl> impl) noexcept;
  /// Test seam: a guard that holds no lock, for the tests of the start-up.
  [[nodiscard]] static SingleInstanceGuard holding_nothing();
  SingleInstanceGuard(SingleInstanceGuard&&) noexcept;
  SingleInstanceGuard& operator=(SingleInstanceGuard&&) noexcept;
  ~SingleInstanceGuard();

  /// Runs `show` (on the guard's own listening thread) for every show
  /// request of a later copy; one that came before the handler is kept and
  /// handed over at once.
  void set_show_handler(std::function<void()> show);  // ignored by holding_nothing()
  /// Runs `run` (on the listening thread) with the dock menu's index a later
  /// copy was started for ("--dock-action N" from the taskbar's jump list);
  /// up to 16 that came before the handler are kept and handed over at once.
  /// Windows only: elsewhere no later copy carries one.
  void set_dock_action_handler(std::function<void(std::size_t)> run);  // ignored by holding_nothing()

 private:
  std::unique_ptr<Impl> m_impl;
};

/// The per-user runtime folder of the instance lock, created when missing;
/// an error when it cannot be made, is a link, or is not this user's.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> instance_runtime_folder();

/// The guard when this is the first copy; none when another copy runs (after
/// asking it to show itself, up to 20 attempts 50 ms apart, when `signal` is
/// Yes); an error when the lock cannot be set up at all. A later copy with
/// `dock_action` hands the running one that index instead of a show request
/// (Windows; elsewhere it asks for the show).
[[nodiscard]] std::expected<std::optional<SingleInstanceGuard>, std::error_code> acquire_single_instance(
    std::string_view name, SignalRunning signal, std::optional<std::size_t> dock_action = std::nullopt);

/// The most dock actions a running copy keeps for a handler not yet set, and
/// the largest index a later copy hands over (anything above is not one).
inline constexpr std::size_t k_pending_dock_actions = 16;
inline constexpr std::size_t k_dock_action_limit = 1000;

}  // namespace veska::platform
