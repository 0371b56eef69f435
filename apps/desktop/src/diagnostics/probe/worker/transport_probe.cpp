#include "diagnostics/probe/worker/transport_probe.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "veska/quirn/fatal.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

/// A JSON number in its shortest exact form; NaN and infinities are null.
std::string json_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ptr);
  // JSON has no bare integer form of a float: keep it a float.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

ProbeRecordMember member(std::string key, std::string literal) {
  return ProbeRecordMember{std::move(key), std::move(literal), {}, false};
}

}  // namespace

ProbeOutcome transport_outcome(const std::expected<media::probe::LoopbackProbeResult, std::string>& run) {
  if (!run) return ProbeFailed{run.error()};
  const media::probe::LoopbackProbeResult& r = *run;
  if (r.elapsed_ms > std::numeric_limits<std::uint64_t>::max()) quirn::fatal("elapsed milliseconds fit in 64 bits");
  ProbeFinished finished;
  finished.summary = "Два WebRTC-узла: получено " + std::to_string(r.frames_received_a) + " / " +
                     std::to_string(r.frames_received_b) + " кадров Opus. Внешний сервер не использовался.";
  ProbeRecordMember result{"result", {}, {}, true};
  // A run that returns a result had both peers connected; one that did not
  // connect ends as a failure.
  result.object = {member("both_connected", "true"),
                   member("frames_sent_each", std::to_string(r.frames_sent_each)),
                   member("frames_received_a", std::to_string(r.frames_received_a)),
                   member("frames_received_b", std::to_string(r.frames_received_b)),
                   member("decoded_rms_a", json_double(r.decoded_rms_a)),
                   member("decoded_rms_b", json_double(r.decoded_rms_b)),
                   member("transmitted_bytes", std::to_string(r.transmitted_bytes)),
                   member("deliberately_dropped_packets", std::to_string(r.deliberately_dropped_packets)),
                   member("elapsed_ms", std::to_string(static_cast<std::uint64_t>(r.elapsed_ms)))};
  finished.record = {member("probe", "\"transport\""), std::move(result)};
  return finished;
}

ProbeOutcome run_transport_probe(const std::atomic<bool>& cancel) {
  return transport_outcome(media::probe::run_loopback_probe(k_transport_frames, false, 0, cancel));
}

}  // namespace veska::desktop::diagnostics::probe
