/*
 * Finds the local address a call should use: it resolves the server's host and port, asks the
 * system which source address leads to each result, and returns the first usable one with its port
 * set to 0. Successful answers are cached per server text for five minutes, under a mutex that is
 * released during lookups. Given a LookupStop, the name lookup runs on a thread of its own, so a
 * stopped call need not sit through a slow resolver. The probe can replace the resolver, the route
 * query and the clock.
 */
#include "veska/platform/calls/interface_choice.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "veska/media/net/udp_socket.hpp"
#include "veska/platform/calls/worker_reaper.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::platform::calls {
namespace {

using media::rtc::Address;
constexpr auto k_cache_life = std::chrono::seconds(300);

struct Entry {
  Address address;
  runtime::Clock::SteadyTime found;
};

struct Cache {
  std::mutex mutex;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, Entry, std::less<>> entries;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

runtime::Clock::SteadyTime now_of(const InterfaceProbe& probe) {
  if (probe.clock) return probe.clock->now();
  return runtime::Clock::SteadyTime(std::chrono::steady_clock::now().time_since_epoch());
}

// Splits the server text at its port and refuses malformed input with nullopt before a name
// reaches the resolver.
std::optional<std::vector<Address>> system_resolve(std::string_view server) {
  std::string_view host;
  std::string_view port_text;
  if (server.starts_with('[')) {
    const auto close = server.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:443" the closing bracket is at 4, so the host is the three characters from 1,
    // "::1", and the port text starts at 6.
    host = server.substr(1, close - 1);
    port_text = server.substr(close + 2);
  } else {
    const auto colon = server.rfind(':');
    // A second colon means an IPv6 address without brackets, where the port cannot be told from
    // the address.
    if (colon == std::string_view::npos || server.find(':') != colon) return std::nullopt;
    host = server.substr(0, colon);
    port_text = server.substr(colon + 1);
  }
  std::uint16_t port = 0;
  const auto* const end = port_text.data() + port_text.size();
  // Parsing into 16 bits refuses 70000 as out of range, and the check that the whole text was used
  // refuses "443x".
  const auto parsed = std::from_chars(port_text.data(), end, port);
  // A numeric port only; a NUL would cut the name the resolver sees.
  if (host.empty() || host.find('\0') != std::string_view::npos || port_text.empty() || parsed.ec != std::errc{} ||
      parsed.ptr != end) {
    return std::nullopt;
  }
  return media::net::resolve_datagram_host(std::string(host), port);
}

// A UDP connect only picks the route and the source address: nothing is sent.
std::optional<Address> system_local_for(const Address& remote) {
  Address any;
  // The socket's family has to match the remote's, or the connect cannot pick a route.
  any.v6 = remote.v6;
  auto socket = media::net::UdpSocket::bind(any);
  if (!socket || !socket->connect(remote)) return std::nullopt;
  return socket->local_address();
}

std::optional<std::vector<Address>> lookup(std::string_view server, const InterfaceProbe& probe) {
  return probe.resolve ? probe.resolve(server) : system_resolve(server);
}

/// A lookup's answer, shared by its thread and the worker that waits.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::vector<Address>> answer;
  // Tells a lookup that finished without an answer from one still running, as both leave the
  // answer empty.
  bool done = false;
};

/// How often a waiting worker looks at its stop flag (nothing notifies it).
constexpr auto k_stop_check = std::chrono::milliseconds(10);

std::optional<std::vector<Address>> stoppable_lookup(std::string_view server, const InterfaceProbe& probe,
                                                     const LookupStop& stop) {
  if (stop.stopped.load(std::memory_order_acquire)) return std::nullopt;
  auto pending = std::make_shared<PendingLookup>();
  std::thread thread;
  try {
    // The thread may outlive this call, so it owns copies of the text and the resolver and a share
    // of the result.
    thread = std::thread([pending, text = std::string(server), resolve = probe.resolve]() {
      std::optional<std::vector<Address>> answer;
      try {
        runtime::name_current_thread("veska-lookup");
        answer = resolve ? resolve(text) : system_resolve(text);
      } catch (...) {
        // Nothing leaves the thread: a failed lookup finds nothing.
      }
      {
        const std::lock_guard lock(pending->mutex);
        pending->answer = std::move(answer);
        pending->done = true;
      }
      pending->ready.notify_all();
    });
  } catch (...) {
    // No thread (or no memory for its copy of the probe): the lookup runs
    // here and the stop waits for it, as it did before.
    return lookup(server, probe);
  }
  bool done = false;
  {
    std::unique_lock lock(pending->mutex);
    while (!pending->done && !stop.stopped.load(std::memory_order_acquire)) {
      (void)pending->ready.wait_for(lock, k_stop_check);
    }
    // Read after the loop, so an answer that arrived together with the stop is still used.
    done = pending->done;
  }
  if (!done) {
    // Stopped: the lookup ends on its own within the resolver's limits.
    if (stop.reaper) {
      // Destroying a joinable std::thread ends the process, so it must be handed over or joined
      // before returning.
      stop.reaper->hand(std::move(thread));
    } else {
      // With nobody to take the thread, the stop has to wait until the lookup ends.
      thread.join();
    }
    return std::nullopt;
  }
  thread.join();
  const std::lock_guard lock(pending->mutex);
  return std::move(pending->answer);
}

bool unspecified(const Address& address) {
  const std::size_t size = address.v6 ? 16 : 4;
  for (std::size_t i = 0; i < size; ++i) {
    if (address.ip[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::expected<Address, std::string> resolve_call_interface(std::string_view server, const InterfaceProbe& probe,
                                                           const LookupStop* stop) {
  Cache& shared = cache();
  {
    // Held for the search only, so a slow lookup does not block other calls. Two callers may both
    // miss and look up the same server; the later result then replaces the earlier.
    std::lock_guard lock(shared.mutex);
    const auto found = shared.entries.find(server);
    // A stored instant in the future counts as fresh.
    if (found != shared.entries.end() && now_of(probe) - found->second.found < k_cache_life) {
      return found->second.address;
    }
  }
  const auto resolved = resolve_server_addresses(server, probe, stop);
  // A stopped lookup ends here too, with the same error as a name that was not found.
  if (!resolved) return std::unexpected(std::string("Не найден адрес сервера звонка"));
  auto local = select_call_interface(*resolved, probe);
  if (!local) return local;
  std::lock_guard lock(shared.mutex);
  // Only successes are stored, so a failure is tried afresh on the next call. The age counts from
  // the end of the lookup.
  shared.entries.insert_or_assign(std::string(server), Entry{*local, now_of(probe)});
  return local;
}

std::expected<Address, std::string> select_call_interface(std::span<const Address> addresses,
                                                          const InterfaceProbe& probe) {
  // Keeps the resolver's order: if the first address has no route, the next one is tried, and an
  // empty list falls through to the error.
  for (const Address& remote : addresses) {
    auto local = probe.local_for ? probe.local_for(remote) : system_local_for(remote);
    if (!local || unspecified(*local)) continue;
    // The port belonged to the probing socket, which is already closed. Clearing it also lets the
    // engine compare two results by address alone.
    local->port = 0;
    return *local;
  }
  return std::unexpected(std::string("Недоступен сетевой интерфейс для звонка"));
}

// Without a stop the lookup runs on the caller's thread and blocks it until the resolver returns.
std::optional<std::vector<Address>> resolve_server_addresses(std::string_view server, const InterfaceProbe& probe,
                                                             const LookupStop* stop) {
  return stop ? stoppable_lookup(server, probe, *stop) : lookup(server, probe);
}

}  // namespace veska::platform::calls
