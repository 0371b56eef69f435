#pragma once

/// Which local IP address a direct call uses: the one the network stack
/// would send from towards the call server, found without sending anything
/// (a UDP socket connected to each resolved address in turn) and kept in a
/// process-wide cache for 300 s per server text.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/media/rtc/address.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::platform::calls {
class WorkerReaper;
}

namespace veska::platform::calls {

/// What the choice asks of the system; each part left empty is the real one.
struct InterfaceProbe {
  /// The server's addresses in the resolver's order; nothing when the text
  /// does not resolve.
  std::function<std::optional<std::vector<media::rtc::Address>>(std::string_view server)> resolve;
  /// The local address a UDP socket connected to `remote` gets; nothing when
  /// there is no route.
  std::function<std::optional<media::rtc::Address>(const media::rtc::Address& remote)> local_for;
  std::shared_ptr<const runtime::Clock> clock;
};

/// What ends a worker's wait for a lookup. The system's lookup cannot be
/// cut short, so it runs on a thread of its own that owns its text and its
/// answer; once `stopped` is set the worker stops waiting for it and hands
/// that thread to `reaper` (joined there), or joins it when there is none.
struct LookupStop {
  const std::atomic<bool>& stopped;
  std::shared_ptr<WorkerReaper> reaper;
};

/// The local IP address (port 0) that routes to the server of `server`
/// ("host:port" or "[v6]:port"), or the failure's text; with `stop`, its
/// lookup gives up, as not found, once the worker is stopped.
[[nodiscard]] std::expected<media::rtc::Address, std::string> resolve_call_interface(
    std::string_view server, const InterfaceProbe& probe = {}, const LookupStop* stop = nullptr);

/// The first local IP address (port 0) that routes to one of `addresses`,
/// tried in order, without any cache; "Недоступен сетевой интерфейс для
/// звонка" when none does.
[[nodiscard]] std::expected<media::rtc::Address, std::string> select_call_interface(
    std::span<const media::rtc::Address> addresses, const InterfaceProbe& probe = {});

/// The addresses of "host:port" or "[v6]:port" as the probe or the system
/// resolver gives them; nothing when the text does not resolve, or, with
/// `stop`, once the worker is stopped before the answer comes.
[[nodiscard]] std::optional<std::vector<media::rtc::Address>> resolve_server_addresses(
    std::string_view server, const InterfaceProbe& probe = {}, const LookupStop* stop = nullptr);

}  // namespace veska::platform::calls
