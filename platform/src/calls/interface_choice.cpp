#include "veska/platform/calls/interface_choice.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "veska/media/socket_address.hpp"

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

std::optional<std::vector<Address>> system_resolve(std::string_view server) {
  std::string host;
  std::string port;
  if (server.starts_with('[')) {
    const auto close = server.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = server.substr(1, close - 1);
    port = server.substr(close + 2);
  } else {
    const auto colon = server.rfind(':');
    if (colon == std::string_view::npos || server.find(':') != colon) return std::nullopt;
    host = server.substr(0, colon);
    port = server.substr(colon + 1);
  }
  if (host.empty() || port.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
  std::vector<Address> addresses;
  for (const addrinfo* at = found; at != nullptr && addresses.size() < 64; at = at->ai_next) {
    sockaddr_storage storage{};
    std::memcpy(&storage, at->ai_addr, std::min<std::size_t>(at->ai_addrlen, sizeof storage));
    if (auto address = media::from_sockaddr(storage)) addresses.push_back(*address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

std::optional<Address> system_local_for(const Address& remote) {
  const int family = remote.v6 ? AF_INET6 : AF_INET;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_storage any{};
  sockaddr_storage to{};
  socklen_t length = 0;
  if (remote.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&any);
    a->sin6_family = AF_INET6;
    auto* t = reinterpret_cast<sockaddr_in6*>(&to);
    t->sin6_family = AF_INET6;
    t->sin6_port = htons(remote.port);
    std::memcpy(&t->sin6_addr, remote.ip.data(), 16);
    length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&any);
    a->sin_family = AF_INET;
    auto* t = reinterpret_cast<sockaddr_in*>(&to);
    t->sin_family = AF_INET;
    t->sin_port = htons(remote.port);
    std::memcpy(&t->sin_addr, remote.ip.data(), 4);
    length = sizeof(sockaddr_in);
  }
  std::optional<Address> local;
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  // A UDP connect only picks the route and the source address: nothing is sent.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), length) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0) {
    local = media::from_sockaddr(bound);
  }
  ::close(fd);
  return local;
}

bool unspecified(const Address& address) {
  const std::size_t size = address.v6 ? 16 : 4;
  for (std::size_t i = 0; i < size; ++i) {
    if (address.ip[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::expected<Address, std::string> resolve_call_interface(std::string_view server, const InterfaceProbe& probe) {
  Cache& shared = cache();
  {
    std::lock_guard lock(shared.mutex);
    const auto found = shared.entries.find(server);
    // A stored instant in the future counts as fresh.
    if (found != shared.entries.end() && now_of(probe) - found->second.found < k_cache_life) {
      return found->second.address;
    }
  }
  const auto resolved = probe.resolve ? probe.resolve(server) : system_resolve(server);
  if (!resolved) return std::unexpected(std::string("Не найден адрес сервера звонка"));
  for (const Address& remote : *resolved) {
    auto local = probe.local_for ? probe.local_for(remote) : system_local_for(remote);
    if (!local || unspecified(*local)) continue;
    local->port = 0;
    std::lock_guard lock(shared.mutex);
    shared.entries.insert_or_assign(std::string(server), Entry{*local, now_of(probe)});
    return *local;
  }
  return std::unexpected(std::string("Недоступен сетевой интерфейс для звонка"));
}

}  // namespace veska::platform::calls
