/*
 * Translates between rtc::Address and the system's socket address structures, for IPv4 and IPv6.
 */
#include "veska/media/socket_address.hpp"

#include <cstring>

namespace veska::media {

sockaddr_storage to_sockaddr(const rtc::Address& address, socklen_t& length) {
  sockaddr_storage storage{};
  if (address.v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    // The address bytes are kept in network order and copied as they are; only the port is
    // converted.
    std::memcpy(&in6->sin6_addr, address.ip.data(), 16);
    // The length covers the structure of the actual family, not the larger storage it sits in.
    length = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(address.port);
    std::memcpy(&in->sin_addr, address.ip.data(), 4);
    length = sizeof(sockaddr_in);
  }
  return storage;
}

std::optional<rtc::Address> from_sockaddr(const sockaddr_storage& storage) {
  rtc::Address address;
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    std::memcpy(address.ip.data(), &in->sin_addr, 4);
    address.port = ntohs(in->sin_port);
    return address;
  }
  if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    address.v6 = true;
    std::memcpy(address.ip.data(), &in6->sin6_addr, 16);
    address.port = ntohs(in6->sin6_port);
    return address;
  }
  // Any other family, such as the AF_UNSPEC of zeroed storage, yields nothing.
  return std::nullopt;
}

}  // namespace veska::media
