/*
 * Turns IP text into an Address by trying IPv4 first and then IPv6, and back into text, with v6
 * deciding how the stored bytes are read.
 */
#include "veska/media/rtc/address.hpp"

#include <cstring>

#include "veska/media/system_sockets.hpp"

namespace veska::media::rtc {

std::optional<Address> Address::parse(std::string_view ip, std::uint16_t port) {
  if (ip.size() > 64) return std::nullopt;
  const std::string text(ip);
  Address address;
  address.port = port;
  if (inet_pton(AF_INET, text.c_str(), address.ip.data()) == 1) return address;
  if (inet_pton(AF_INET6, text.c_str(), address.ip.data()) == 1) {
    address.v6 = true;
    return address;
  }
  return std::nullopt;
}

std::string Address::ip_text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buffer, sizeof buffer);
  return buffer;
}

std::string Address::to_string() const {
  // Brackets keep the port apart from the colons of IPv6, as in [::1]:5000.
  return v6 ? "[" + ip_text() + "]:" + std::to_string(port) : ip_text() + ":" + std::to_string(port);
}

}  // namespace veska::media::rtc
