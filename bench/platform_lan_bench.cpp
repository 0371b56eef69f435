// A LAN room's connection set-up and the host's 20 ms mix.
//
// BM_LanHandshake: the joining side's TLS 1.3 handshake with a P-256 room
// certificate pinned as the only anchor, then the magic and the room key,
// read and checked by the host, over loopback TCP; against
// BM_LanHandshake/raw_openssl, a bare SSL_connect/SSL_accept pair with the
// same suite, group and kind of certificate on the same sockets. Target: at
// most 1.3 times the bare pair.
//
// BM_LanHostRound: one 20 ms frame of the host's mix for seven peers (the
// sum, each peer's frame without its own voice, its limiter): under 20 µs,
// with no allocation in the round (the buffers are the loop's).

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <thread>

#include "lan/room_internals.hpp"
#include "veska/media/net/tcp_socket.hpp"
#include "veska/media/voice/screen_audio.hpp"
#include "veska/platform/lan/tls.hpp"

namespace {

using veska::media::net::TcpListener;
using veska::media::net::TcpSocket;
using veska::media::rtc::Address;
namespace lan = veska::platform::lan;

// Port 0 makes the system choose a free port for each listener, so the address to connect to has
// to come from the listener and not from this constant.
const Address k_loopback = Address::v4(127, 0, 0, 1, 0);

// One accepted loopback connection and the joining side's socket.
struct SocketPair {
  TcpSocket client;
  TcpSocket server;
};

// One thread can play both parts because the kernel completes a loopback connection as soon as the
// listener has queued it, before accept is called. The loop then asks again until accept hands the
// socket over.
SocketPair connect_pair(TcpListener& listener) {
  auto client = TcpSocket::connect(*listener.local_address(), std::chrono::milliseconds(1000));
  std::optional<TcpSocket> server;
  while (!server) {
    if (auto accepted = listener.accept()) server.emplace(std::move(*accepted));
  }
  return {std::move(*client), std::move(*server)};
}

// The certificate, both configurations, the room key and the listener are made once, outside the
// measured loop. Each turn pays for the TCP connection, the two stream objects, the host's thread
// and the exchange itself. The bare pair also connects and starts a thread in its loop, so these
// costs weigh on both figures.
void BM_LanHandshake(benchmark::State& state) {
  auto credentials = lan::RoomCredentials::create(k_loopback);
  auto server_config = lan::LanServerConfig::create(*credentials);
  auto client_config = lan::LanClientConfig::create(credentials->certificate_der());
  const lan::RoomKey key = lan::make_room_key().value();
  auto listener = TcpListener::listen(k_loopback);
  const lan::LanTimings timings;
  for (auto _ : state) {
    SocketPair pair = connect_pair(*listener);
    (void)lan::configure_lan_socket(pair.client, timings);
    (void)lan::configure_lan_socket(pair.server, timings);
    auto host = lan::TlsLanStream::server(std::move(pair.server), *server_config, timings);
    bool accepted = false;
    // The handshake needs answers from both ends, and the joiner's calls below occupy this thread,
    // so the host runs on another. It reads the magic and then the key, the order in which the
    // joiner writes them, and a failed read ends the chain before anything is compared.
    std::thread host_side([&] {
      std::array<std::uint8_t, 8> magic{};
      lan::RoomKey got{};
      accepted = lan::read_exact_tls(**host, magic).has_value() && lan::read_exact_tls(**host, got).has_value() &&
                 lan::magic_matches(magic) && lan::room_key_matches(key, got);
    });
    auto joiner = lan::TlsLanStream::client(std::move(pair.client), *client_config, k_loopback, timings);
    const bool sent = (*joiner)->handshake() && (*joiner)->write_all(lan::k_lan_magic) && (*joiner)->write_all(key);
    // The thread holds references to host, accepted and key, and accepted is a plain bool, so the
    // join must come before the result is read and before this turn's objects go away.
    host_side.join();
    if (!sent || !accepted) state.SkipWithError("the handshake failed");
  }
}
BENCHMARK(BM_LanHandshake)->Unit(benchmark::kMicrosecond);

// The bare pair's own room certificate: P-256, self-signed, one IP name.
struct BareCredentials {
  // The struct owns both handles and the destructor frees them. The contexts and the store take
  // references of their own to what they are given.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  BareCredentials() {
    // Extensions exist only in version 3 certificates, and the address name below is an extension.
    X509_set_version(certificate, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // The validity runs from an hour before now to 86400 seconds, one day, after it, so the
    // certificate is already valid when the first handshake checks it.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bare"), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-signed. The name pointer belongs
    // to the certificate and is not freed here.
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    // X509_add_ext stores a copy, so the extension is still ours to free.
    X509_add_ext(certificate, san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers the names, dates, key and extension set
    // above.
    X509_sign(certificate, key, EVP_sha256());
  }
  ~BareCredentials() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

SSL_CTX* bare_context(const SSL_METHOD* method) {
  SSL_CTX* context = SSL_CTX_new(method);
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  // Both contexts get the same lists, so the first suite and the first group are agreed at once,
  // with no second hello to change the group.
  SSL_CTX_set_ciphersuites(context, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256");
  SSL_CTX_set1_groups_list(context, "X25519:P-256:P-384");
  return context;
}

void BM_LanHandshakeRawOpenssl(benchmark::State& state) {
  BareCredentials credentials;
  SSL_CTX* server_context = bare_context(TLS_server_method());
  SSL_CTX_use_certificate(server_context, credentials.certificate);
  SSL_CTX_use_PrivateKey(server_context, credentials.key);
  // A TLS 1.3 server sends session tickets after the handshake by default. Zero keeps that extra
  // work out of the figure.
  SSL_CTX_set_num_tickets(server_context, 0);
  SSL_CTX* client_context = bare_context(TLS_client_method());
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, credentials.certificate);
  // The context takes over the store here, so there is no X509_STORE_free, and SSL_CTX_free
  // releases it.
  SSL_CTX_set_cert_store(client_context, store);
  SSL_CTX_set_verify(client_context, SSL_VERIFY_PEER, nullptr);
  auto listener = TcpListener::listen(k_loopback);
  for (auto _ : state) {
    SocketPair pair = connect_pair(*listener);
    (void)pair.client.set_blocking(true);
    (void)pair.server.set_blocking(true);
    SSL* server = SSL_new(server_context);
    // SSL_set_fd does not pass on ownership of the descriptor: SSL_free leaves it open and the
    // pair keeps it.
    SSL_set_fd(server, static_cast<int>(pair.server.native_handle()));
    int accepted = 0;
    std::thread host_side([&] { accepted = SSL_accept(server); });
    SSL* client = SSL_new(client_context);
    SSL_set_fd(client, static_cast<int>(pair.client.native_handle()));
    // Besides trusting the certificate, the client requires this address among its names. It
    // matches the IP entry put in by BareCredentials.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(client), "127.0.0.1");
    // A single call runs the whole handshake because the sockets were set to blocking. On a
    // non-blocking socket it would return early, asking to be called again.
    const int connected = SSL_connect(client);
    host_side.join();
    if (connected != 1 || accepted != 1) state.SkipWithError("the bare handshake failed");
    SSL_free(client);
    SSL_free(server);
  }
  SSL_CTX_free(client_context);
  SSL_CTX_free(server_context);
}
BENCHMARK(BM_LanHandshakeRawOpenssl)->Name("BM_LanHandshake/raw_openssl")->Unit(benchmark::kMicrosecond);

void BM_LanHostRound(benchmark::State& state) {
  constexpr std::size_t k_peers = 7;
  // 960 samples are 20 ms of one channel at 48 kHz.
  std::array<float, 960> microphone{};
  std::array<float, 960> sum{};
  std::array<float, 960> output{};
  std::array<std::array<float, 960>, k_peers> received{};
  std::array<float, k_peers> gains{};
  gains.fill(1.0F);
  for (std::size_t p = 0; p < k_peers; ++p) {
    // The factor p + 3 runs from 3 to 9, so the seven peers get different signals. For p = 0 and i
    // = 1 the sample is 0.2 * 3 / 17, about 0.035, and no sample exceeds 0.2 * 16 / 17, about
    // 0.19.
    for (std::size_t i = 0; i < 960; ++i) received[p][i] = 0.2F * static_cast<float>((i * (p + 3)) % 17) / 17.0F;
  }
  for (std::size_t i = 0; i < 960; ++i) microphone[i] = 0.1F * static_cast<float>(i % 13) / 13.0F;
  for (auto _ : state) {
    // The peers are added up once per round, and each output is then derived from that one sum
    // instead of adding six voices again for each peer. The clearing is needed because the loop
    // below accumulates.
    sum.fill(0.0F);
    for (const auto& peer : received) {
      for (std::size_t i = 0; i < 960; ++i) sum[i] += peer[i];
    }
    for (std::size_t p = 0; p < k_peers; ++p) {
      lan::mix_without_own(microphone, sum, received[p], output);
      // Each peer's gain is fed back into the next round, so the limiter continues from where that
      // peer's last frame left it.
      gains[p] = veska::media::voice::limit_peaks(gains[p], output);
      benchmark::DoNotOptimize(output.data());
    }
  }
}
BENCHMARK(BM_LanHostRound)->Unit(benchmark::kMicrosecond);

}  // namespace
