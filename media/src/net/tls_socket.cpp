#include "veska/media/net/tls_socket.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#if !defined(_WIN32)
#include <sys/socket.h>

#include <cerrno>
#endif

namespace veska::media::net {

#if defined(_WIN32)

bool attach_tls_socket(ssl_st* ssl, TcpSocket::Handle socket) {
  return ssl != nullptr && SSL_set_fd(ssl, static_cast<int>(socket)) == 1;
}

#else

namespace {

// OpenSSL's socket write, with the one flag its write() cannot pass.
int write_without_pipe_signal(BIO* bio, const char* data, int size) {
  if (size <= 0) return 0;
  int socket = -1;
  BIO_get_fd(bio, &socket);
  errno = 0;
  ssize_t sent = 0;
  do {
    sent = ::send(socket, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  BIO_clear_retry_flags(bio);
  if (sent <= 0 && BIO_sock_should_retry(static_cast<int>(sent))) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

// The system socket BIO's reading, control, creation and release as they
// are (its end-of-file flag, its retry rules, BIO_get_fd), its write replaced.
BIO_METHOD* make_method() {
  const BIO_METHOD* system = BIO_s_socket();
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                    "socket without SIGPIPE");
  if (method == nullptr) return nullptr;
  if (BIO_meth_set_write(method, write_without_pipe_signal) != 1 ||
      BIO_meth_set_read(method, BIO_meth_get_read(system)) != 1 ||
      BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(system)) != 1 ||
      BIO_meth_set_create(method, BIO_meth_get_create(system)) != 1 ||
      BIO_meth_set_destroy(method, BIO_meth_get_destroy(system)) != 1) {
    BIO_meth_free(method);
    return nullptr;
  }
  return method;
}

// One for the process, kept to its end (BIOs made from it may outlive any
// owner that would free it).
const BIO_METHOD* socket_method() {
  static BIO_METHOD* const method = make_method();
  return method;
}

}  // namespace

bool attach_tls_socket(ssl_st* ssl, TcpSocket::Handle socket) {
  const BIO_METHOD* method = socket_method();
  if (ssl == nullptr || method == nullptr || socket < 0) return false;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) {
    ERR_clear_error();
    return false;
  }
  BIO_set_fd(bio, socket, BIO_NOCLOSE);
  // One BIO reads and writes: given as both sides, SSL_set_bio takes the one
  // reference BIO_new made (as SSL_set_fd does), and SSL_free frees it.
  SSL_set_bio(ssl, bio, bio);
  return true;
}

#endif

}  // namespace veska::media::net
