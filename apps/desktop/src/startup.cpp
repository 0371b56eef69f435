#include "veska/desktop/startup.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>

#include "veska/base/log.hpp"
#include "veska/base/text.hpp"
#include "veska/desktop/update_texts.hpp"
#include "veska/desktop/updates/feed.hpp"
#include "veska/desktop/updates/installer.hpp"
#include "veska/platform/keyring_protection.hpp"
#if defined(_WIN32)
#include "veska/platform/user_data_protection.hpp"
#endif
#include "veska/runtime/runtime.hpp"

namespace veska::desktop {
namespace {

constexpr log::Logger k_log("startup");

bool is_flag(const launcher::NativeString& argument, std::string_view flag) {
  return argument == launcher::native_text(flag);
}

bool has_flag(std::span<const launcher::NativeString> arguments, std::string_view flag) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const auto& a) { return is_flag(a, flag); });
}

/// The restart helper: waits for the old copy to end, then lets the launcher
/// start the newer current version. Never opens a window.
void run_restart_helper(std::span<const launcher::NativeString> arguments, DesktopProcess& process) {
  if (arguments.size() < 2) return;
  const auto pid = parse_process_id(arguments[1]);
  if (!pid) return;
  launcher::NativeArguments forwarded(arguments.begin() + 2, arguments.end());
  const auto layout = process.detect_layout(std::move(forwarded));
  if (!layout) return;
  if (!launcher::wait_for_process_exit(*pid, process.process_exit_wait)) return;
  if (const auto handed = layout->hand_over_to_launcher(); !handed) {
    k_log.debug("no hand-over to the launcher: ", handed.error().message());
  }
}

std::shared_ptr<runtime::Runtime> make_update_runtime() {
  try {
    return std::make_shared<runtime::Runtime>(runtime::Runtime::update_options());
  } catch (const std::exception& error) {
    k_log.warn("start-up update runtime not built: ", error.what());
    return nullptr;
  }
}

bool is_newer_than_this(const std::optional<updates::ReleaseVersion>& version) {
  return version && *version > updates::builtin_version();
}

/// Printed by a start that asked the running copy to show its window.
constexpr const char* k_another_copy_shown_text = "Veska: программа уже запущена, её окно выведено на экран\n";

/// Takes the single-instance lock: the guard when this is the first copy,
/// none (with `another_copy_runs`) when a copy runs already. A lock that
/// cannot be set up at all lets the start go on without one.
struct InstanceLock {
  std::optional<platform::SingleInstanceGuard> guard;
  bool another_copy_runs = false;
};

InstanceLock take_instance_lock(DesktopProcess& process, platform::SignalRunning signal,
                                std::optional<std::size_t> dock_action) {
  InstanceLock lock;
  auto acquired = process.acquire_single_instance(signal, dock_action);
  if (!acquired) {
    k_log.warn("single-instance lock unavailable: ", acquired.error().message());
    return lock;
  }
  if (!acquired->has_value()) {
    lock.another_copy_runs = true;
    // Started from a terminal, the user learns why no second window opens.
    if (signal == platform::SignalRunning::Yes) std::fputs(k_another_copy_shown_text, stderr);
    return lock;
  }
  lock.guard = std::move(*acquired);
  return lock;
}

/// A start without an installed layout: the same single instance as an
/// installed start, so two starts never open two windows on one session; a
/// later copy asks the running one to show its window (unless `signal` says
/// not to, as for a logon start) and ends.
void run_plain_start(DesktopProcess& process, platform::SignalRunning signal, std::optional<std::size_t> dock_action) {
  InstanceLock lock = take_instance_lock(process, signal, dock_action);
  if (lock.another_copy_runs) return;
  process.launch_desktop_app(std::nullopt, lock.guard ? &*lock.guard : nullptr);
  // The lock is held until the interface has ended.
  lock.guard.reset();
}

void run_installed_start(std::span<const launcher::NativeString> arguments, DesktopProcess& process) {
  auto flags = read_installed_arguments(arguments);
  auto layout = process.detect_layout(flags.forwarded);
  if (!layout) {
    run_plain_start(process, flags.autostart ? platform::SignalRunning::No : platform::SignalRunning::Yes,
                    dock_action_argument(arguments));
    return;
  }
  auto update_runtime = make_update_runtime();
  if (!update_runtime) {
    run_plain_start(process, flags.autostart ? platform::SignalRunning::No : platform::SignalRunning::Yes,
                    dock_action_argument(arguments));
    return;
  }

  // A logon start fetches a newer release silently, unless one is installed already.
  std::optional<updates::UpdateRelease> found;
  if (flags.autostart && !flags.updated && !is_newer_than_this(layout->current_version())) {
    auto checked = update_runtime->block_on(updates::check_for_update(update_runtime.get(), process.update_settings));
    if (checked && *checked && **checked) found = std::move(***checked);
  }

  InstanceLock lock = take_instance_lock(
      process, flags.autostart ? platform::SignalRunning::No : platform::SignalRunning::Yes, dock_action_argument(arguments));
  if (lock.another_copy_runs) return;  // and it was asked to show itself unless this is a logon start
  std::optional<platform::SingleInstanceGuard>& guard = lock.guard;

  StartupState state;
  state.layout = std::move(*layout);
  state.update_runtime = update_runtime;
  state.autostart = flags.autostart;
  state.show_startup_update = !flags.updated && !flags.autostart;
  state.single_instance = guard ? &*guard : nullptr;

  // Hand-over to a newer installed version goes through the restart helper,
  // which starts the launcher only once this process (and its lock) is gone.
  if (!flags.updated && is_newer_than_this(state.layout.current_version())) {
    if (state.layout.spawn_restart_helper()) return;
  }

  if (found) {
    const auto outcome = update_runtime
                             ->block_on(updates::download_and_install(update_runtime.get(), process.update_settings,
                                                                      *found, state.layout, std::nullopt))
                             .value_or(updates::UpdateOutcome::InstallationError);
    if (outcome == updates::UpdateOutcome::Installed) {
      if (state.layout.spawn_restart_helper()) return;
      state.message = k_restart_failed_text;
    } else {
      state.message = *update_texts().message_for(outcome);
    }
    state.pending_release = std::move(found);
  }

  platform::SingleInstanceGuard* held = state.single_instance;
  process.launch_desktop_app(std::move(state), held);
  // The lock is held until the interface has ended.
  guard.reset();
}

}  // namespace

std::optional<std::size_t> dock_action_argument(std::span<const launcher::NativeString> arguments) {
  const launcher::NativeString flag = launcher::native_text("--dock-action");
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != flag) continue;
    const launcher::NativeString& value = arguments[i + 1];
    std::string digits;
    for (const auto unit : value) {
      if (unit < '0' || unit > '9' || digits.size() >= 4) return std::nullopt;
      digits.push_back(static_cast<char>(unit));
    }
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        index >= platform::k_dock_action_limit) {
      return std::nullopt;
    }
    return index;
  }
  return std::nullopt;
}

ProcessRole classify_command_line(std::span<const launcher::NativeString> arguments) {
  if (has_flag(arguments, "--hardware")) return ProcessRole::HardwareProbe;
  if (!arguments.empty() && is_flag(arguments.front(), "--veska-restart-after-exit")) return ProcessRole::RestartHelper;
  if (has_flag(arguments, "--veska-installed")) return ProcessRole::Installed;
  return ProcessRole::Plain;
}

std::optional<launcher::ProcessId> parse_process_id(const launcher::NativeString& text) {
  std::string bytes(text.begin(), text.end());
  if (!base::is_valid_utf8(bytes)) return std::nullopt;
  std::string_view digits = bytes;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

InstalledArguments read_installed_arguments(std::span<const launcher::NativeString> arguments) {
  InstalledArguments out;
  out.autostart = has_flag(arguments, "--autostart");
  out.updated = has_flag(arguments, "--veska-updated");
  for (const auto& argument : arguments) {
    if (is_flag(argument, "--veska-updated") || is_flag(argument, "--veska-installed") ||
        is_flag(argument, "--install-updates")) {
      continue;
    }
    out.forwarded.push_back(argument);
  }
  return out;
}

void install_keyring_protection() {
  if (platform::private_data_protection_installed()) return;
#if defined(_WIN32)
  // Windows protects the private files for the signed-in user itself.
  platform::install_private_data_protection(platform::user_data_protection());
#else
  platform::install_private_data_protection(std::make_unique<platform::KeyringProtection>());
#endif
}

void run_desktop_process(std::span<const launcher::NativeString> arguments, DesktopProcess& process) {
  const ProcessRole role = classify_command_line(arguments);
  if (role == ProcessRole::Installed || role == ProcessRole::Plain) process.install_private_data_protection();
  switch (role) {
    case ProcessRole::RestartHelper: run_restart_helper(arguments, process); return;
    case ProcessRole::Installed: run_installed_start(arguments, process); return;
    case ProcessRole::HardwareProbe: process.run_hardware_probe(); return;
    case ProcessRole::Plain: run_plain_start(process, platform::SignalRunning::Yes, dock_action_argument(arguments)); return;
  }
}

void run_main(std::span<const launcher::NativeString> arguments, DesktopProcess& process) {
  if (has_flag(arguments, "--hardware")) {
    process.run_hardware_probe();
    return;
  }
  run_desktop_process(arguments.empty() ? arguments : arguments.subspan(1), process);
}

}  // namespace veska::desktop
