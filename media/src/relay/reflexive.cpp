#include "veska/media/relay/reflexive.hpp"

#include <chrono>
#include <thread>

#include "relay/address_rules.hpp"
#include "veska/media/rtc/stun.hpp"

namespace veska::media::relay {
namespace {

using std::chrono::steady_clock;
constexpr auto k_budget = std::chrono::nanoseconds(650'000'000);
constexpr auto k_resend = std::chrono::milliseconds(250);
constexpr auto k_wait_step = std::chrono::milliseconds(4);
constexpr std::size_t k_answer_bytes = 1200;
constexpr std::size_t k_reads_per_step = 64;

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
                                                       const std::atomic<bool>& stop) {
  if (!usable_server(stun_server) || stun_server.v6 != socket_address.v6) return std::nullopt;
  const rtc::stun::TransactionId id = rtc::stun::random_transaction();
  const auto request = rtc::stun::Builder(rtc::stun::Class::Request, rtc::stun::method::k_binding, id).bytes();
  const auto start = steady_clock::now();
  auto next_send = start;
  std::optional<rtc::Address> mapped;
  while (!mapped && !stop.load(std::memory_order_relaxed) && steady_clock::now() - start < k_budget) {
    const auto now = steady_clock::now();
    if (now >= next_send) {
      // A full send buffer costs this attempt only; any other failure ends the discovery.
      if (auto sent = socket.send_to(stun_server, request);
          !sent && sent.error().kind != net::SocketErrorKind::WouldBlock) {
        return std::nullopt;
      }
      next_send = now + k_resend;
    }
    std::uint8_t buffer[k_answer_bytes];
    // The datagrams waiting are read, a bounded number per step (an ICMP
    // answer to another one is no reason to stop), then the loop waits a step.
    for (std::size_t read = 0; read < k_reads_per_step && !mapped; ++read) {
      const auto got = socket.receive_from(buffer);
      if (!got) {
        if (got.error().kind == net::SocketErrorKind::Refused) continue;
        break;
      }
      mapped = accept_answer(std::span<const std::uint8_t>(buffer, got->size), got->source, stun_server, id);
    }
    if (mapped) break;
    std::this_thread::sleep_for(k_wait_step);
  }
  if (!mapped) return std::nullopt;
  if (*mapped == socket_address) return mapped;
  auto candidate = rtc::Candidate::server_reflexive(*mapped, socket_address);
  if (!candidate || !add_candidate || !add_candidate(*candidate)) return std::nullopt;
  return mapped;
}

}  // namespace veska::media::relay
