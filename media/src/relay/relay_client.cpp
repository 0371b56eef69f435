/*
 * Adapts a TurnRelay to the voice::RelayClient interface: make_relay_client moves the relay into
 * the client, calls are forwarded to it, and destroying the client runs TurnRelay's destructor,
 * which asks the server to drop the allocation.
 */
#include "veska/media/relay/relay_client.hpp"

namespace veska::media::relay {
namespace {

class TurnRelayClient final : public voice::RelayClient {
 public:
  explicit TurnRelayClient(TurnRelay relay) : m_relay(std::move(relay)) {}

  [[nodiscard]] rtc::Address allocated_address() const override { return m_relay.relayed_address(); }

  [[nodiscard]] Polled poll() override {
    Polled polled;
    std::vector<PeerDatagram> datagrams;
    auto result = m_relay.poll(datagrams);
    polled.datagrams.reserve(datagrams.size());
    for (auto& datagram : datagrams) polled.datagrams.push_back({datagram.peer, std::move(datagram.payload)});
    // Datagrams are handed over even on failure, because TurnRelay::poll may have appended some
    // before it met the error; returning early here would lose them.
    if (!result) {
      polled.failure = Failure{result.error().kind == RelayError::Kind::Rejected, relay_error_text(result.error())};
    }
    return polled;
  }

  [[nodiscard]] std::expected<void, std::string> send(const rtc::Address& destination,
                                                      std::span<const std::uint8_t> datagram) override {
    return m_relay.send_to_peer(destination, datagram);
  }

  void learn_remote_candidates(std::string_view description) override { m_relay.permit_sdp_candidates(description); }

 private:
  TurnRelay m_relay;
};

}  // namespace

std::unique_ptr<voice::RelayClient> make_relay_client(TurnRelay relay) {
  return std::make_unique<TurnRelayClient>(std::move(relay));
}

}  // namespace veska::media::relay
