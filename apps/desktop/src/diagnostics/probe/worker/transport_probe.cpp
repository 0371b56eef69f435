/*
 * Runs a loopback exchange between two peers and converts its result into a probe outcome.
 * run_transport_probe passes the run's result straight to transport_outcome, which forwards a
 * failure text or builds the summary and the record. The conversion reads nothing but its
 * argument, so it gives the same outcome for the same result.
 */
#include "diagnostics/probe/worker/transport_probe.hpp"

#include <limits>

#include "diagnostics/probe/worker/record.hpp"
#include "veska/quirn/fatal.hpp"

namespace veska::desktop::diagnostics::probe {

// With 48 frames received at a and 50 at b, the summary says "получено 48 / 50 кадров". Uneven or
// low counts do not fail the check here; they are only reported.
ProbeOutcome transport_outcome(const std::expected<media::probe::LoopbackProbeResult, std::string>& run) {
  if (!run) return ProbeFailed{run.error()};
  const media::probe::LoopbackProbeResult& r = *run;
  // Guards the cast to 64 bits in the record below, which would otherwise wrap a larger value into
  // a plausible but wrong time.
  if (r.elapsed_ms > std::numeric_limits<std::uint64_t>::max()) quirn::fatal("elapsed milliseconds fit in 64 bits");
  ProbeFinished finished;
  // "A / B" reads as "A of B": the noun agrees with B.
  finished.summary = "Два WebRTC-узла: получено " + std::to_string(r.frames_received_a) + " / " +
                     std::to_string(r.frames_received_b) + " " +
                     std::string(russian_count_form(r.frames_received_b, "кадр", "кадра", "кадров")) +
                     " Opus. Внешний сервер не использовался.";
  // A run that returns a result had both peers connected; one that did not
  // connect ends as a failure.
  std::vector<ProbeRecordMember> result = {record_member("both_connected", "true"),
                                           record_member("frames_sent_each", std::to_string(r.frames_sent_each)),
                                           record_member("frames_received_a", std::to_string(r.frames_received_a)),
                                           record_member("frames_received_b", std::to_string(r.frames_received_b)),
                                           record_member("decoded_rms_a", json_double(r.decoded_rms_a)),
                                           record_member("decoded_rms_b", json_double(r.decoded_rms_b)),
                                           record_member("transmitted_bytes", std::to_string(r.transmitted_bytes)),
                                           record_member("deliberately_dropped_packets", std::to_string(r.deliberately_dropped_packets)),
                                           record_member("elapsed_ms", std::to_string(static_cast<std::uint64_t>(r.elapsed_ms)))};
  finished.record = probe_record("transport", std::move(result));
  return finished;
}

ProbeOutcome run_transport_probe(const std::atomic<bool>& cancel) {
  return transport_outcome(media::probe::run_loopback_probe(k_transport_frames, false, 0, cancel));
}

}  // namespace veska::desktop::diagnostics::probe
