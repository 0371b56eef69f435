#pragma once

/// The probes that fill the connection ring: the monitor, an interface-thread
/// task that probes the server once per pace for the life of the view (30 s,
/// 4 s while the panel is open or a call with media runs, a 2 s idle check
/// without a server), and the on-demand probes of the panel. Each probe is
/// one revalidation of the server, run and timed on the network runtime; its
/// result is recorded on the interface thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/connection/server.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/join_handle.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
}

namespace veska::desktop::chat_preview::network_status {

inline constexpr std::chrono::seconds k_monitor_pace{30};
inline constexpr std::chrono::seconds k_monitor_fast_pace{4};
inline constexpr std::chrono::seconds k_monitor_idle_pace{2};

/// What one probe needs, copied on the interface thread so that the probe
/// touches no interface state.
struct ProbeContext {
  client_core::Connection connection;
  client_core::ApiClient http;
  /// The network runtime of the online part (owned by the view).
  runtime::Runtime* runtime = nullptr;
};

/// The revalidation's result and its round trip in whole milliseconds
/// (taken on failure too; only a success is recorded as a time).
struct ProbeResult {
  std::expected<client_core::Connection, client_core::ClientError> result;
  std::uint32_t elapsed_ms = 0;
};

/// One timed revalidation, run on the network runtime and timed by its clock.
/// g++12: the context is taken by value (the caller's frame moves on).
[[nodiscard]] runtime::Async<ProbeResult> timed_revalidation(ProbeContext context);

/// What the monitor reads from the view before each probe: the probe
/// context (none offline or before a server is bound) and whether the
/// next pause is the fast one.
struct ProbeSnapshot {
  std::optional<ProbeContext> context;
  bool fast = false;
};

/// The monitor's read of the view, on the interface thread: replaces the
/// snapshot in `slot` and answers its fast-probe flag, set while the network
/// panel is open or a call is active with its media state present.
bool network_probe_snapshot(const ChatPreview& view, ProbeSnapshot& slot);

/// Records one probe's outcome in the view's ring (a task that did not
/// complete records "Проверка соединения прервана") and re-renders.
void apply_probe_result(ChatPreview& view, quirn::Context<ChatPreview>& cx,
                        runtime::TaskOutcome<ProbeResult> outcome, std::string label);

/// The monitor task; it holds the view only weakly and ends when it is gone.
[[nodiscard]] quirn::Task<void> run_network_monitor(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app);

/// One on-demand probe; its result is dropped when the view is gone.
[[nodiscard]] quirn::Task<void> run_single_probe(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                                 ProbeContext context, std::string label);

}  // namespace veska::desktop::chat_preview::network_status
