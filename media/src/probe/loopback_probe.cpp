/*
 * Runs two WebRTC peers on one thread over loopback UDP and passes only if each decodes enough
 * audible sound from the other. Setup has a fixed order: both sockets are bound first, since each
 * peer is created with the other's address, then offer and answer are handed across as direct
 * calls. A loop then polls both peers in turn, sends one tone frame from each at intervals and
 * keeps polling for a while after the last. The counters gathered in the peers decide between a
 * result and an error text.
 */
#include "veska/media/probe/loopback_probe.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "probe/loopback_probe_hooks.hpp"
#include "veska/media/probe/probe_peer.hpp"

namespace veska::media::probe {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counted from before the sockets are bound. At most 100 frames 20 ms apart take about 2 s of it,
// which leaves the rest for connecting.
constexpr auto k_run_limit = 10s;
constexpr auto k_frame_spacing = 20ms;
// Polling goes on this long after the last send, so that packets still queued or held for
// reordering (60 ms in ProbePeer) are counted.
constexpr auto k_settle = 350ms;

double rms(const DecodeCounters& counters) {
  if (counters.samples_decoded == 0) return 0;
  return std::sqrt(counters.energy / static_cast<double>(counters.samples_decoded));
}

}  // namespace

std::expected<LoopbackProbeResult, std::string> run_loopback_probe(std::uint64_t frames, bool simulate_loss,
                                                                   std::uint64_t loss_interval,
                                                                   const std::atomic<bool>& cancel) {
  return run_loopback_probe(frames, simulate_loss, loss_interval, cancel, ProbeHooks{});
}

std::expected<LoopbackProbeResult, std::string> run_loopback_probe(std::uint64_t frames, bool simulate_loss,
                                                                   std::uint64_t loss_interval,
                                                                   const std::atomic<bool>& cancel,
                                                                   const ProbeHooks& hooks) {
  // An interval of 1 would drop every RTP packet. With loss off the interval is not used, so 0
  // passes.
  if (frames < 10 || frames > 100 || (simulate_loss && loss_interval < 2)) {
    return std::unexpected("Probe expects 10–100 frames and a loss interval of at least 2");
  }
  const auto start = Clock::now();
  auto socket_a = bind_loopback_udp();
  if (!socket_a) return std::unexpected(socket_a.error());
  auto socket_b = bind_loopback_udp();
  if (!socket_b) return std::unexpected(socket_b.error());
  auto address_a = socket_a->local_address();
  auto address_b = socket_b->local_address();
  if (!address_a || !address_b) return std::unexpected("Unknown socket address");
  auto a = ProbePeer::create(std::move(*socket_a), *address_b, simulate_loss, loss_interval);
  if (!a) return std::unexpected(a.error());
  auto b = ProbePeer::create(std::move(*socket_b), *address_a, simulate_loss, loss_interval);
  if (!b) return std::unexpected(b.error());

  (void)a->stack().add_media(rtc::MediaKind::Audio, rtc::Direction::SendRecv);
  auto offer = a->stack().create_offer();
  if (!offer) return std::unexpected("Cannot generate SDP offer");
  if (auto driven = a->drive(); !driven) return std::unexpected(driven.error());
  auto answer = b->stack().accept_offer(*offer);
  if (!answer) return std::unexpected(answer.error());
  if (auto driven = b->drive(); !driven) return std::unexpected(driven.error());
  const std::string delivered = hooks.rewrite_answer ? hooks.rewrite_answer(*answer) : *answer;
  if (auto accepted = a->stack().accept_answer(delivered); !accepted) return std::unexpected(accepted.error());
  if (auto driven = a->drive(); !driven) return std::unexpected(driven.error());

  std::uint64_t sent = 0;
  auto next_send = Clock::now();
  std::optional<Clock::time_point> last_send;
  while (Clock::now() - start < k_run_limit) {
    if (cancel.load()) return std::unexpected("Проверка отменена");
    if (auto polled = a->poll_network(); !polled) return std::unexpected(polled.error());
    if (auto polled = b->poll_network(); !polled) return std::unexpected(polled.error());
    const auto now = Clock::now();
    if (a->connected() && b->connected() && sent < frames && now >= next_send) {
      // connected() is true only once the audio track is set, so both optionals hold a value here.
      if (auto tone = a->send_tone(*a->audio_track(), sent, 440.0F); !tone) return std::unexpected(tone.error());
      if (auto tone = b->send_tone(*b->audio_track(), sent, 660.0F); !tone) return std::unexpected(tone.error());
      ++sent;
      // Counted from now, not from the planned time: after a slow pass the frames stay at least 20
      // ms apart instead of bunching up.
      next_send = now + k_frame_spacing;
      if (sent == frames) last_send = now;
    }
    if (last_send && now - *last_send >= k_settle) break;
    std::this_thread::sleep_for(1ms);
  }

  const bool connected = a->connected() && b->connected();
  LoopbackProbeResult result;
  result.frames_sent_each = frames;
  result.frames_received_a = a->decoded.frames_decoded;
  result.frames_received_b = b->decoded.frames_decoded;
  result.decoded_rms_a = rms(a->decoded);
  result.decoded_rms_b = rms(b->decoded);
  result.transmitted_bytes = a->bytes_sent + b->bytes_sent;
  result.deliberately_dropped_packets = a->packets_dropped + b->packets_dropped;
  // Half leaves room for simulated loss: at interval 2, 50 frames of one packet each lose 25, and
  // 25 >= 50 / 2 still holds. A sine of amplitude 0.1 has an RMS near 0.07, so 0.01 rejects
  // silence but allows for gaps.
  if (connected && sent == frames && result.frames_received_a >= frames / 2 && result.frames_received_b >= frames / 2 &&
      result.decoded_rms_a >= 0.01 && result.decoded_rms_b >= 0.01) {
    result.elapsed_ms = static_cast<unsigned __int128>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return result;
  }
  return std::unexpected("WebRTC probe incomplete: connected=" + std::string(connected ? "true" : "false") +
                         ", sent=" + std::to_string(sent) + ", received=" + std::to_string(result.frames_received_a) +
                         "/" + std::to_string(result.frames_received_b));
}

}  // namespace veska::media::probe
