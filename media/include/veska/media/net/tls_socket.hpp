#pragma once

// OpenSSL's I/O on one of the program's TCP sockets. OpenSSL's own socket
// BIO writes with plain write(), and a peer that closed or reset the
// connection makes that raise SIGPIPE, whose default ends the whole client.
// Every TLS connection the program writes through OpenSSL on a socket of its
// own (a relay's TURN over TLS, a LAN room's link) is attached here instead:
// the same BIO, each write sent with MSG_NOSIGNAL, so a gone peer shows as
// the write's own EPIPE or ECONNRESET and the call fails as an error. Windows
// has no such signal and keeps OpenSSL's socket BIO.

#include "veska/media/net/tcp_socket.hpp"

struct ssl_st;

namespace veska::media::net {

/// Makes `socket` the read and write BIO of `ssl` (which keeps no ownership
/// of the socket); false when OpenSSL could not make the BIO.
[[nodiscard]] bool attach_tls_socket(ssl_st* ssl, TcpSocket::Handle socket);

}  // namespace veska::media::net
