// A peer that closes or resets a TLS connection while the program writes
// makes a plain write() raise SIGPIPE, which ends the whole client. Through
// the program's socket BIO the write fails as an error and the process lives.

#include "veska/media/net/tls_socket.hpp"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "veska/media/relay/tls_stream.hpp"
#include "veska/testing/test_certificates.hpp"

namespace veska::media::net {
namespace {

/// A connected socket whose other end is closed, as a peer that left.
int socket_without_peer() {
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
  close(ends[1]);
  return ends[0];
}

bool pipe_signal_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST(TlsSocket, AWriteToAGonePeerEndsTheProcessThroughAPlainWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        const int socket = socket_without_peer();
        const char byte = 1;
        (void)!write(socket, &byte, 1);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGPIPE), "");
}

// What the TLS connection writes goes through the attached BIO.
int write_through_the_attached_bio() {
  signal(SIGPIPE, SIG_DFL);
  const int socket = socket_without_peer();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = context != nullptr ? SSL_new(context) : nullptr;
  if (ssl == nullptr || !attach_tls_socket(ssl, socket)) return 2;
  const char byte = 1;
  const int written = BIO_write(SSL_get_wbio(ssl), &byte, 1);
  const int error = errno;
  if (written != -1 || error != EPIPE) {
    std::fprintf(stderr, "written %d, errno %d\n", written, error);
    return 3;
  }
  if (BIO_should_retry(SSL_get_wbio(ssl)) != 0) return 4;
  if (pipe_signal_pending()) return 5;
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(socket);
  return 0;
}

TEST(TlsSocket, AWriteToAGonePeerFailsWithEpipeAndRaisesNoSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(write_through_the_attached_bio()), ::testing::ExitedWithCode(0), "");
}

// The connection owns the one BIO it reads and writes through: freeing the
// connection frees it. A reference too many kept every connection's BIO and
// its lock for as long as the program ran.
TEST(TlsSocket, FreeingTheConnectionFreesItsBio) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  SSL* ssl = SSL_new(context);
  ASSERT_NE(ssl, nullptr);
  ASSERT_TRUE(attach_tls_socket(ssl, ends[0]));
  BIO* bio = SSL_get_rbio(ssl);
  ASSERT_EQ(bio, SSL_get_wbio(ssl));
  bool freed = false;
  BIO_set_callback_arg(bio, reinterpret_cast<char*>(&freed));
  // Called with BIO_CB_FREE only once the last reference goes.
  BIO_set_callback_ex(bio, [](BIO* b, int operation, const char*, std::size_t, int, long, int result, std::size_t*) -> long {
    if (operation == BIO_CB_FREE) *reinterpret_cast<bool*>(BIO_get_callback_arg(b)) = true;
    return result;
  });
  SSL_free(ssl);
  EXPECT_TRUE(freed) << "the connection's BIO outlived it";
  SSL_CTX_free(context);
  close(ends[0]);
  close(ends[1]);
}

// A relay's TLS endpoint that takes the handshake and the client's first
// bytes, then resets the connection; the client writes on.
int write_to_a_relay_that_resets() {
  using namespace std::chrono_literals;
  signal(SIGPIPE, SIG_DFL);
  auto certificates = veska::testing::make_test_certificates();
  if (!certificates) return 10;
  // The trust is built once per process, on the first connect: this one.
  const auto folder = std::filesystem::temp_directory_path() / ("veska-tls-reset-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "roots");
  std::ofstream(folder / "ca.pem") << certificates->ca_pem;
  ::setenv("SSL_CERT_FILE", (folder / "ca.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", (folder / "roots").c_str(), 1);

  const rtc::Address loopback = *rtc::Address::parse("127.0.0.1", 0);
  auto listener = TcpListener::listen(loopback);
  if (!listener) return 11;
  const std::uint16_t port = listener->local_address()->port;
  std::atomic<bool> reset{false};
  std::atomic<bool> served{false};
  std::thread relay([&] {
    auto accepted = listener->accept();
    if (!accepted) return;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* cert = BIO_new_mem_buf(certificates->server_cert_pem.data(), static_cast<int>(certificates->server_cert_pem.size()));
    BIO* key = BIO_new_mem_buf(certificates->server_key_pem.data(), static_cast<int>(certificates->server_key_pem.size()));
    X509* x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(context, x509);
    SSL_CTX_use_PrivateKey(context, pkey);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, accepted->native_handle());
    char first[64];
    if (SSL_accept(ssl) == 1 && SSL_read(ssl, first, sizeof first) > 0) served = true;
    const linger abort_on_close{1, 0};
    setsockopt(accepted->native_handle(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    *accepted = TcpSocket();
    reset = true;
    SSL_free(ssl);
    EVP_PKEY_free(pkey);
    X509_free(x509);
    BIO_free(key);
    BIO_free(cert);
    SSL_CTX_free(context);
  });

  const std::atomic<bool> stop{false};
  const auto resolver = [&](const std::string&, std::uint16_t) {
    return std::optional<std::vector<rtc::Address>>({loopback});
  };
  auto stream = relay::TurnTlsStream::connect("localhost", port, loopback, stop, resolver);
  if (!stream) {
    std::fprintf(stderr, "connect: %s\n", stream.error().c_str());
    relay.detach();
    return 12;
  }
  const std::vector<std::uint8_t> bytes(1200, 0x17);
  if (!(*stream)->send(bytes)) return 13;
  relay.join();
  if (!served || !reset) return 14;
  std::this_thread::sleep_for(20ms);
  std::size_t failures = 0;
  for (int round = 0; round < 50 && failures < 3; ++round) {
    if (!(*stream)->send(bytes)) ++failures;
    std::this_thread::sleep_for(2ms);
  }
  std::filesystem::remove_all(folder);
  if (failures < 3) return 15;
  return pipe_signal_pending() ? 16 : 0;
}

TEST(TlsSocket, ARelayThatResetsFailsTheStreamsWritesAndTheProcessLives) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(write_to_a_relay_that_resets()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veska::media::net
