#pragma once

// The system's socket calls under the module's sockets: Winsock's on
// Windows, the POSIX ones elsewhere. Only the sockets' own sources use these.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veska/media/net/socket_error.hpp"
#include "veska/media/rtc/address.hpp"
#include "veska/media/system_sockets.hpp"

namespace veska::media::net {

#if defined(_WIN32)
using NativeHandle = SOCKET;
using Length = int;
#else
using NativeHandle = int;
using Length = socklen_t;
#endif

/// Winsock serves a process only after WSAStartup: started once, on the
/// first socket, and left running to the process's end. True elsewhere.
[[nodiscard]] bool start_winsock() noexcept;
/// The error code of this thread's last failed socket call.
[[nodiscard]] int last_error() noexcept;
[[nodiscard]] SocketErrorKind kind_of(int code) noexcept;
/// The kind of `code` and a text naming the call.
[[nodiscard]] SocketError socket_error(const char* call, int code);
[[nodiscard]] bool set_non_blocking(NativeHandle handle) noexcept;
[[nodiscard]] bool set_blocking_mode(NativeHandle handle, bool blocking) noexcept;
void close_native(NativeHandle handle) noexcept;
/// The system resolver's addresses for a host's service of `socket_type`
/// (SOCK_STREAM, SOCK_DGRAM), in its order, at most 256; nothing when it failed.
[[nodiscard]] std::optional<std::vector<rtc::Address>> resolve_host(const std::string& host, std::uint16_t port,
                                                                    int socket_type);

}  // namespace veska::media::net
