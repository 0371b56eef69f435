/*
 * Asks Windows for the adapters' unicast addresses and flattens them into one record per IPv4 or
 * IPv6 address, which usable_lan_interfaces turns into the returned list. An adapter with several
 * addresses gives several records with the same name and up state; one with none gives no record.
 * A failed query returns an error, but a system with no addresses gives an empty list.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/platform/lan/room.hpp"

namespace veska::platform::lan {
namespace {

// The adapter's friendly name from UTF-16, each unpaired surrogate as U+FFFD.
std::string friendly_name(const wchar_t* name) {
  std::string out;
  if (name == nullptr) return out;
  constexpr std::size_t k_max_units = 512;
  for (std::size_t i = 0; name[i] != 0 && i < k_max_units; ++i) {
    char32_t unit = static_cast<char16_t>(name[i]);
    // Reading one unit ahead stays in bounds: name[i] is not the terminator, so at worst name[i +
    // 1] is, and 0 fails the low-surrogate test.
    if (unit >= 0xD800 && unit <= 0xDBFF && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char16_t>(name[i + 1]) - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = 0xFFFD;
    }
    base::append_utf8(out, unit);
  }
  return out;
}

}  // namespace

std::expected<std::vector<LanInterface>, LanError> list_lan_interfaces() {
  constexpr ULONG k_flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list's size changes between the two calls when an adapter comes up:
  // a few tries, each with the size the last one asked for.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // Past 4 MiB the loop ends with the overflow still in result, so the caller gets the error
    // below.
    if (size > 4 * 1024 * 1024) break;
    buffer.assign(size, 0);
    result = ::GetAdaptersAddresses(AF_UNSPEC, k_flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result == ERROR_NO_DATA) return std::vector<LanInterface>{};
  if (result != NO_ERROR) return std::unexpected(LanError("Не удалось прочитать сетевые интерфейсы"));
  std::vector<AdapterAddress> adapters;
  // The linked records point into buffer, which must stay untouched during the walk.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    const std::string name = friendly_name(adapter->FriendlyName);
    const bool up = adapter->OperStatus == IfOperStatusUp;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr) continue;
      AdapterAddress record;
      if (address->sa_family == AF_INET) {
        std::memcpy(record.address.ip.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
      } else if (address->sa_family == AF_INET6) {
        std::memcpy(record.address.ip.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        record.address.v6 = true;
      } else {
        continue;
      }
      // Addresses of adapters that are down are passed on too, marked by up.
      record.name = name;
      record.up = up;
      adapters.push_back(std::move(record));
    }
  }
  return usable_lan_interfaces(std::move(adapters));
}

}  // namespace veska::platform::lan
