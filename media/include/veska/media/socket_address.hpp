#pragma once

// Socket addresses of the stack's plain address values, for the sockets of
// the call session and the self-test, and for whoever else turns resolver or
// kernel answers into those values (the call interface choice).

#include <optional>

#include "veska/media/rtc/address.hpp"
#include "veska/media/system_sockets.hpp"

namespace veska::media {

[[nodiscard]] sockaddr_storage to_sockaddr(const rtc::Address& address, socklen_t& length);
/// Nothing for a family other than IPv4 and IPv6.
[[nodiscard]] std::optional<rtc::Address> from_sockaddr(const sockaddr_storage& storage);

}  // namespace veska::media
