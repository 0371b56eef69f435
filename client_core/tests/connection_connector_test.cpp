// The connector that both the HTTP transport and the chat socket open their
// connections through: URL endpoints and the verified TLS path.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "connection/connector.hpp"
#include "support/loopback_fixture.hpp"

namespace veska::client_core {
namespace {

using detail::Connector;
using detail::split_url;
using detail::UrlKind;

TEST(Connector, EndpointsOfHttpAndWebSocketUrls) {
  const struct {
    std::string_view url;
    UrlKind kind;
    std::string expected;  // tls host port path, or empty when refused
  } cases[] = {
      {"https://Host.example/api?x=1#f", UrlKind::Http, "tls Host.example 443 /api?x=1"},
      {"http://[::1]:8080", UrlKind::Http, "plain ::1 8080 /"},
      {"wss://host.example/api/v1/socket", UrlKind::WebSocket, "tls host.example 443 /api/v1/socket"},
      {"ws://127.0.0.1:81/s", UrlKind::WebSocket, "plain 127.0.0.1 81 /s"},
      {"wss://host.example/", UrlKind::Http, ""},
      {"https://host.example/", UrlKind::WebSocket, ""},
      {"https://user@host.example/", UrlKind::Http, ""},
      {"https://host.example:0/", UrlKind::Http, ""},
  };
  for (const auto& c : cases) {
    const auto endpoint = split_url(c.url, c.kind);
    const std::string got = endpoint ? std::string(endpoint->tls ? "tls " : "plain ") + endpoint->host + " " +
                                           std::to_string(endpoint->port) + " " + endpoint->path
                                     : "";
    EXPECT_EQ(got, c.expected) << c.url;
  }
}

// The socket is opened and dropped on the runtime that owns it.
runtime::Async<std::expected<std::string, std::string>> open_on_runtime(std::shared_ptr<Connector> connector,
                                                                       detail::Endpoint endpoint) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto opened = co_await connector->open(std::move(endpoint), executor);
  if (!opened) co_return std::unexpected(opened.error());
  co_return std::string(opened->tls ? "tls" : "plain");
}

struct TlsConnector : test::LoopbackFixture {
  TlsConnector() : LoopbackFixture(veska::testing::LoopbackServer::Tls::On) {}

  std::expected<std::string, std::string> open(detail::ConnectorOptions options, std::string url) {
    auto connector = Connector::create(std::move(options)).value();
    auto endpoint = split_url(url, UrlKind::WebSocket).value();
    return run(open_on_runtime(std::move(connector), std::move(endpoint)));
  }
};

TEST_F(TlsConnector, OpensOnlyVerifiedConnections) {
  const std::string wss = "wss://localhost:" + std::to_string(server->port()) + "/api/v1/socket";
  EXPECT_EQ(open({.extra_root_pem = server->ca_pem(), .system_roots = false}, wss), "tls");
  // The server's CA is not trusted: the handshake fails.
  const auto untrusted = open({.system_roots = false}, wss);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().starts_with("TLS handshake: ")) << untrusted.error();
  // The certificate names localhost and 127.0.0.1, not another name mapped to the address.
  const auto wrong_name = open({.extra_root_pem = server->ca_pem(), .system_roots = false,
                                .pinned_addresses = {{"other.example", {"127.0.0.1"}}}},
                               "wss://other.example:" + std::to_string(server->port()) + "/");
  ASSERT_FALSE(wrong_name.has_value());
  EXPECT_TRUE(wrong_name.error().starts_with("TLS handshake: ")) << wrong_name.error();
}

#if !defined(_WIN32)
// The system's roots are found by issuer in their hashed folder as a
// handshake needs them: none is read up front, a server whose CA is in the
// folder (under its subject hash, as c_rehash names it) is trusted, and with
// the folder empty the same server is not.
TEST_F(TlsConnector, SystemRootsAreLookedUpByIssuerInTheHashedFolder) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "veska-hashed-roots";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string wss = "wss://localhost:" + std::to_string(server->port()) + "/";
  const detail::ConnectorOptions options{.system_roots_folder = folder.string()};
  EXPECT_FALSE(open(options, wss).has_value()) << "trusted without the CA in the folder";

  const std::string pem = server->ca_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(ca, nullptr);
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);
  std::ofstream(folder / name) << pem;

  const auto connector = Connector::create(options).value();
  EXPECT_EQ(connector->held_certificates(), 0U) << "roots were read before any handshake needed one";
  EXPECT_EQ(open(options, wss), "tls");
  std::filesystem::remove_all(folder);
}
#endif

// A client pinned to its approved names opens nothing for another host: not
// a name that would resolve (localhost), not an address written in the URL.
TEST_F(TlsConnector, AHostNoPinNamesIsRefusedWithoutALookup) {
  const std::string port = std::to_string(server->port());
  const detail::ConnectorOptions pinned{
      .extra_root_pem = server->ca_pem(), .system_roots = false, .pinned_addresses = {{"news.example", {"127.0.0.1"}}}};
  for (const std::string& url : {"wss://localhost:" + port + "/", "wss://127.0.0.1:" + port + "/"}) {
    const auto refused = open(pinned, url);
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error(), "no pinned address for the host") << url;
  }
  // Without pins the same name is looked up and opened, and a pin of the
  // address itself is followed.
  EXPECT_EQ(open({.extra_root_pem = server->ca_pem(), .system_roots = false}, "wss://localhost:" + port + "/"), "tls");
  EXPECT_EQ(open({.extra_root_pem = server->ca_pem(),
                  .system_roots = false,
                  .pinned_addresses = {{"127.0.0.1", {"127.0.0.1"}}}},
                 "wss://127.0.0.1:" + port + "/"),
            "tls");
}

}  // namespace
}  // namespace veska::client_core
