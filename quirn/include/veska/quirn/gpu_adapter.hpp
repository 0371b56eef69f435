#pragma once

/// The user's choice of graphics adapter and what the platform made of it,
/// shared by both platform layers. The application creates one selection
/// (from the saved choice) before the platform; device creation tries the
/// preferred adapter first and records which adapter it used, falling back
/// (and forgetting the preference) when the preferred one is missing or
/// fails; the settings page changes the preference and reads the status.
/// Adapters are named by an identity that stays the same across runs,
/// never by their display name; software adapters have none.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veska::quirn {

struct GpuAdapterInfo {
  std::string name;
  std::optional<std::string> identity;
  friend bool operator==(const GpuAdapterInfo&, const GpuAdapterInfo&) = default;
};

struct GpuAdapterStatus {
  std::optional<std::string> preferred;
  /// The adapter of the last successful device creation.
  std::optional<GpuAdapterInfo> active;
  /// A new preference waits for the devices to be created again.
  bool change_pending = false;
  /// The last creation could not use the preferred adapter and dropped it.
  bool fell_back = false;
  friend bool operator==(const GpuAdapterStatus&, const GpuAdapterStatus&) = default;
};

class GpuAdapterSelection {
 public:
  /// `on_fallback` gets the dropped preference's identity, from whichever
  /// thread created the devices, outside the selection's lock.
  explicit GpuAdapterSelection(std::optional<std::string> preferred = std::nullopt,
                               std::function<void(const std::string&)> on_fallback = {});

  /// The user's choice (none: automatic). Choosing what is stored changes
  /// nothing; choosing the adapter in use while nothing waits needs no new
  /// devices; anything else raises the re-creation request.
  void set_preferred(std::optional<std::string> identity);
  [[nodiscard]] GpuAdapterStatus status() const;

  /// What one device creation starts from: the preference and its
  /// generation at that moment.
  struct Attempt {
    std::optional<std::string> preferred;
    std::uint64_t generation = 0;
  };
  [[nodiscard]] Attempt begin_creation() const;
  /// The order to try `adapters` (indices): the first one of the preferred
  /// identity, then the others in their order.
  [[nodiscard]] static std::vector<std::size_t> creation_order(std::span<const GpuAdapterInfo> adapters,
                                                               const Attempt& attempt);
  /// Records the adapter the devices came up on. A creation overtaken by a
  /// newer choice only records the adapter: the newer choice still waits.
  void record_created(const Attempt& attempt, const GpuAdapterInfo& adapter);

  /// Raised when the devices should be created again (a new preference, a
  /// renderer that cannot resize); the frame clock takes it.
  void request_recreate() { m_recreate->store(true); }
  [[nodiscard]] bool take_recreate_request() { return m_recreate->exchange(false); }
  /// Test seam: for the tests; the program takes the request with take_recreate_request.
  [[nodiscard]] bool recreate_requested() const { return m_recreate->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> m_recreate = std::make_shared<std::atomic<bool>>(false);
  std::function<void(const std::string&)> m_on_fallback;
  mutable std::mutex m_mutex;
  std::optional<std::string> m_preferred;
  std::optional<GpuAdapterInfo> m_active;
  bool m_change_pending = false;
  bool m_fell_back = false;
  std::uint64_t m_generation = 0;
};

}  // namespace veska::quirn
