/*
 * Measures the server connection by timing a revalidation request on the network runtime and
 * records the outcome on the view. The repeating monitor and the single on-demand probe share one
 * path: start_probe, timed_revalidation, then apply_probe_result. Both hold the view weakly and
 * touch it only inside update_entity, because it may disappear during any wait.
 */
#include "veska/desktop/chat_preview/network_status/probes.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/network_status/network_status.hpp"

namespace veska::desktop::chat_preview::network_status {
namespace {

std::uint32_t saturated_milliseconds(runtime::Clock::Duration elapsed) {
  if (elapsed.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

/// The network side of one probe, started on the context's runtime.
runtime::JoinHandle<ProbeResult> start_probe(ProbeContext context) {
  // Read out first, since the context is moved away on the next line.
  runtime::Runtime* network = context.runtime;
  return network->spawn(timed_revalidation(std::move(context)));
}

}  // namespace

bool network_probe_snapshot(const ChatPreview& view, ProbeSnapshot& slot) {
  const CallChecks& calls = view.call_checks;
  // The callback may be unset, so it is tested before the call.
  const bool call_media = calls.call_media_active && calls.call_media_active(view);
  slot = ProbeSnapshot{server_probe_context(view), view.connection_samples.panel_open || call_media};
  return slot.fast;
}

runtime::Async<ProbeResult> timed_revalidation(ProbeContext context) {
  // Held in the coroutine's own frame, so the clock is still there after the wait.
  const std::shared_ptr<runtime::Clock> clock = context.runtime->clock();
  const auto started = clock->now();
  // g++12: the operation is a named local, not a temporary inside co_await.
  auto revalidation = client_core::revalidate_connection(std::move(context.http), std::move(context.connection));
  auto result = co_await std::move(revalidation);
  const std::uint32_t elapsed = saturated_milliseconds(clock->now() - started);
  co_return ProbeResult{std::move(result), elapsed};
}

void apply_probe_result(ChatPreview& view, quirn::Context<ChatPreview>& cx, runtime::TaskOutcome<ProbeResult> outcome,
                        std::string label) {
  ConnectionSamples& ring = view.connection_samples;
  // No outcome means the task itself gave no result; a finished task may still carry a request
  // error. Each branch pushes exactly one sample.
  if (!outcome) {
    ring.push_failure(std::string(k_probe_interrupted_text), std::move(label));
  } else if (outcome->result) {
    ring.push_measurement(outcome->elapsed_ms, std::move(label));
  } else {
    ring.push_failure(outcome->result.error().text(), std::move(label));
  }
  cx.notify();
}

quirn::Task<void> run_network_monitor(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
  while (true) {
    ProbeSnapshot step;
    auto read = app.update_entity(view, [&](ChatPreview& preview, quirn::Context<ChatPreview>&) {
      (void)network_probe_snapshot(preview, step);
    });
    if (!read) co_return;
    // Without an endpoint the loop idles and asks again, so one that appears later is picked up
    // without a restart.
    if (!step.context) {
      // g++12: the timer is a named local, not a temporary inside co_await.
      auto idle = app.foreground().timer(k_monitor_idle_pace);
      co_await idle;
      continue;
    }
    // Must come before the context is moved into the probe.
    std::string label = server_label_for(step.context->connection.base_url);
    auto probe = start_probe(std::move(*step.context));
    auto outcome = co_await probe;
    auto recorded = app.update_entity(view, [&](ChatPreview& preview, quirn::Context<ChatPreview>& cx) {
      apply_probe_result(preview, cx, std::move(outcome), std::move(label));
    });
    if (!recorded) co_return;
    // The pause starts after the result is in, so the monitor's own probes never overlap. The pace
    // was read before the probe; a panel opened meanwhile counts from the next round.
    auto pause = app.foreground().timer(step.fast ? k_monitor_fast_pace : k_monitor_pace);
    co_await pause;
  }
}

// The update's result is ignored: if the view is gone, there is nothing left to record.
quirn::Task<void> run_single_probe(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, ProbeContext context,
                                   std::string label) {
  auto probe = start_probe(std::move(context));
  auto outcome = co_await probe;
  (void)app.update_entity(view, [&](ChatPreview& preview, quirn::Context<ChatPreview>& cx) {
    apply_probe_result(preview, cx, std::move(outcome), std::move(label));
  });
  co_return;
}

}  // namespace veska::desktop::chat_preview::network_status
