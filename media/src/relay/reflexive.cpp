#include "veska/media/relay/reflexive.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "relay/address_rules.hpp"
#include "veska/media/rtc/stun.hpp"

namespace veska::media::relay {
namespace {

constexpr auto k_budget = std::chrono::nanoseconds(650'000'000);
constexpr auto k_resend = std::chrono::milliseconds(250);
constexpr auto k_wait_step = std::chrono::milliseconds(4);
constexpr std::size_t k_answer_bytes = 1200;
constexpr std::size_t k_reads_per_step = 64;

// Ends a wait between two reads of the socket at the clock's next deadline.
struct DeadlineWake {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
};

bool usable_server(const rtc::Address& address) { return address.port != 0 && is_usable(address); }

std::optional<rtc::Address> accept_answer(std::span<const std::uint8_t> bytes, const std::optional<rtc::Address>& source,
                                          const rtc::Address& server, const rtc::stun::TransactionId& id) {
  if (!source || *source != server) return std::nullopt;
  const auto message = rtc::stun::parse(bytes);
  if (!message || message->transaction != id || message->message_class != rtc::stun::Class::Success ||
      message->method != rtc::stun::method::k_binding) {
    return std::nullopt;
  }
  const auto* mapped = message->find(rtc::stun::attr::k_xor_mapped_address);
  if (mapped == nullptr) return std::nullopt;
  auto address = rtc::stun::decode_address(mapped->value, id, true);
  if (!address || !usable_server(*address)) return std::nullopt;
  return address;
}

}  // namespace

std::optional<rtc::Address> discover_reflexive_address(const CandidateSink& add_candidate, net::UdpSocket& socket,
                                                       const rtc::Address& socket_address,
                                                       const rtc::Address& stun_server,
                                                       const std::atomic<bool>& stop,
                                                       const std::shared_ptr<runtime::Clock>& clock_in) {
  if (!usable_server(stun_server) || stun_server.v6 != socket_address.v6) return std::nullopt;
  const std::shared_ptr<runtime::Clock> clock = clock_in ? clock_in : runtime::real_clock();
  const rtc::stun::TransactionId id = rtc::stun::random_transaction();
  const auto request = rtc::stun::Builder(rtc::stun::Class::Request, rtc::stun::method::k_binding, id).bytes();
  const auto start = clock->now();
  const auto give_up = start + k_budget;
  auto next_send = start;
  const auto wake = std::make_shared<DeadlineWake>();
  std::uint64_t timer = 0;
  std::optional<runtime::Clock::SteadyTime> armed_for;
  std::optional<rtc::Address> mapped;
  while (!mapped && !stop.load(std::memory_order_relaxed)) {
    const auto now = clock->now();
    if (now >= give_up) break;
    if (now >= next_send) {
      // A full send buffer costs this attempt only; any other failure ends the discovery.
      if (auto sent = socket.send_to(stun_server, request);
          !sent && sent.error().kind != net::SocketErrorKind::WouldBlock) {
        break;
      }
      next_send = now + k_resend;
    }
    std::uint8_t buffer[k_answer_bytes];
    // The datagrams waiting are read, a bounded number per step (an ICMP
    // answer to another one is no reason to stop), then the loop waits a
    // step.
    for (std::size_t read = 0; read < k_reads_per_step && !mapped; ++read) {
      const auto got = socket.receive_from(buffer);
      if (!got) {
        if (got.error().kind == net::SocketErrorKind::Refused) continue;
        break;
      }
      mapped = accept_answer(std::span<const std::uint8_t>(buffer, got->size), got->source, stun_server, id);
    }
    if (mapped) break;
    // A caller's clock (a test's) gets a timer for the next deadline, which
    // also shows what the discovery waits for; the real clock's turns of
    // 4 ms are close enough, and a timer there would start its thread.
    const auto deadline = std::min(next_send, give_up);
    if (clock_in && armed_for != deadline) {
      if (timer != 0) clock->disarm(timer);
      armed_for = deadline;
      timer = clock->arm(deadline, runtime::Waker::from([wake]() noexcept {
        const std::lock_guard lock(wake->mutex);
        wake->reached = true;
        wake->changed.notify_one();
      }));
    }
    std::unique_lock lock(wake->mutex);
    wake->changed.wait_for(lock, k_wait_step, [&] { return wake->reached; });
    wake->reached = false;
  }
  if (timer != 0) clock->disarm(timer);
  if (!mapped) return std::nullopt;
  if (*mapped == socket_address) return mapped;
  auto candidate = rtc::Candidate::server_reflexive(*mapped, socket_address);
  if (!candidate || !add_candidate || !add_candidate(*candidate)) return std::nullopt;
  return mapped;
}

}  // namespace veska::media::relay
