#pragma once

/// The desktop's power services over D-Bus: logind's sleep inhibitor (the
/// descriptor it hands out is the lock), its PrepareForSleep signal for
/// suspend and resume, and power-profiles-daemon's active profile, whose
/// "power-saver" counts as power saving. Without the services a request
/// fails and power saving reads off.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/platform.hpp"

namespace veska::linux_backend {

/// Where logind and power-profiles-daemon answer: the system bus, or the bus
/// at `address` (a private bus in tests).
struct PowerBus {
  std::optional<std::string> address;
};

inline constexpr std::string_view k_inhibit_failed = "Failed to take a sleep inhibitor from logind";

/// logind's Inhibit("sleep", "Veska", reason, "block"): the system does not
/// sleep until the guard closes the descriptor (on any thread).
[[nodiscard]] std::expected<quirn::Guard, quirn::Error> inhibit_sleep(const PowerBus& bus, std::string_view reason);

/// On while power-profiles-daemon's ActiveProfile is "power-saver"; off
/// when it is another profile or the daemon does not answer.
[[nodiscard]] quirn::PowerSavingState read_power_saving(const PowerBus& bus);

/// logind's PrepareForSleep and the active profile's changes, heard on a
/// thread of its own ("veska-power") for the object's life.
class PowerWatch {
 public:
  struct Handlers {
    /// True before the system sleeps, false once it has resumed.
    std::function<void(bool sleeping)> prepare_for_sleep;
    /// The power saving after the active profile changed.
    std::function<void(quirn::PowerSavingState)> power_saving;
  };
  PowerWatch(PowerBus bus, Handlers handlers);
  ~PowerWatch();
  PowerWatch(const PowerWatch&) = delete;
  PowerWatch& operator=(const PowerWatch&) = delete;
  /// Whether the signals are subscribed (false without a bus).
  [[nodiscard]] bool is_listening() const;

  struct Thread;

 private:
  std::unique_ptr<Thread> m_thread;
};

}  // namespace veska::linux_backend
