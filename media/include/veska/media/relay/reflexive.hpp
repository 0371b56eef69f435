#pragma once

/// The server-reflexive address of a call's socket: one bare STUN Binding
/// transaction against the relay's UDP endpoint, on the call's own socket,
/// within 650 ms, and the candidate it makes.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "veska/media/net/udp_socket.hpp"
#include "veska/media/rtc/address.hpp"
#include "veska/media/rtc/candidate.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::media::relay {

/// Adds a local candidate to the call's WebRTC session; false when refused.
using CandidateSink = std::function<bool(const rtc::Candidate&)>;

/// The mapped address, or nothing (no usable server, no answer in 650 ms,
/// stop, a refused candidate). A mapped address equal to the socket's own is
/// returned without a candidate; any other becomes a server-reflexive one.
/// Datagrams from anyone else that arrive meanwhile are read and dropped.
/// The request goes at once and again 250 and 500 ms later, on `clock`'s
/// time (the real clock when none); the socket is read every 4 ms. A given
/// clock has a timer armed for the next send or the end while it waits.
[[nodiscard]] std::optional<rtc::Address> discover_reflexive_address(
    const CandidateSink& add_candidate, net::UdpSocket& socket, const rtc::Address& socket_address,
    const rtc::Address& stun_server, const std::atomic<bool>& stop,
    const std::shared_ptr<runtime::Clock>& clock = nullptr);

}  // namespace veska::media::relay
