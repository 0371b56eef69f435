/*
 * Walks the system's address list, copies each IPv4 or IPv6 entry into an AdapterAddress, and
 * hands the batch to usable_lan_interfaces, which picks, sorts and deduplicates.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "veska/platform/lan/room.hpp"

namespace veska::platform::lan {

std::expected<std::vector<LanInterface>, LanError> list_lan_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(LanError("Не удалось прочитать сетевые интерфейсы"));
  std::vector<AdapterAddress> adapters;
  // A system lists a few dozen addresses; a runaway list is cut.
  constexpr std::size_t k_max_addresses = 4096;
  for (const ifaddrs* at = list; at != nullptr && adapters.size() < k_max_addresses; at = at->ifa_next) {
    // getifaddrs can return an entry with a null address, so this test must come before the family
    // is read.
    if (at->ifa_addr == nullptr) continue;
    AdapterAddress adapter;
    if (at->ifa_addr->sa_family == AF_INET) {
      const auto* four = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
      // An IPv4 address fills only the first four bytes of ip, the same four that address_less
      // compares.
      std::memcpy(adapter.address.ip.data(), &four->sin_addr, 4);
    } else if (at->ifa_addr->sa_family == AF_INET6) {
      const auto* six = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
      std::memcpy(adapter.address.ip.data(), &six->sin6_addr, 16);
      adapter.address.v6 = true;
    } else {
      continue;
    }
    adapter.name = at->ifa_name != nullptr ? at->ifa_name : "";
    // Both flags are required: an interface that is enabled but has no running link counts as
    // down.
    adapter.up = (at->ifa_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
    adapters.push_back(std::move(adapter));
  }
  ::freeifaddrs(list);
  return usable_lan_interfaces(std::move(adapters));
}

}  // namespace veska::platform::lan
