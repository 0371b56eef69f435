#pragma once

// The self-test with a seam for its tests: the answer can be rewritten on its
// way from the answering peer to the offering one.

#include <functional>

#include "veska/media/probe/loopback_probe.hpp"

namespace veska::media::probe {

struct ProbeHooks {
  std::function<std::string(std::string)> rewrite_answer;
};

[[nodiscard]] std::expected<LoopbackProbeResult, std::string> run_loopback_probe(std::uint64_t frames,
                                                                                 bool simulate_loss,
                                                                                 std::uint64_t loss_interval,
                                                                                 const std::atomic<bool>& cancel,
                                                                                 const ProbeHooks& hooks);

}  // namespace veska::media::probe
