// The direct branch of link previews: with a server that announces batch
// details and no preview proxy, the client builds the card from the page
// itself, through the guarded fetcher, here pointed at a loopback kit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/imaging/image.hpp"
#include "veska/testing/loopback.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::direct_fetch_test {
namespace {

namespace link_preview = client_core::link_preview;
using Lookup = std::expected<std::vector<runtime::IpAddress>, runtime::LookupError>;

runtime::Async<Lookup> loopback_lookup() { co_return std::vector{runtime::IpAddress::v4(0x7F000001)}; }

std::string picture(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel, all of the same value. The size_t comes first so that the product is
  // computed in that type: 1280 by 720 needs 3,686,400 bytes.
  std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4, 180);
  const auto bytes = imaging::encode_jpeg(bgra, width, height, 90).value();
  return std::string(bytes.begin(), bytes.end());
}

/// A signed-in client whose server announces batch details without the
/// preview proxy, and whose direct fetches reach `pages` for every name.
struct Client : testing::DirectClient {
  Client(testing::DirectService& service, veska::testing::LoopbackServer& pages)
      : DirectClient(service, {{.peer = 1}}) {
    // The environment has to be in place before the first request, so the constructor installs it
    // in one update, together with the batch details capability stored under this account's key.
    update([&](ChatPreview& v, ViewContext&) {
      v.online->server_endpoint = service.connection();
      const auto key = v.online->session->account_key();
      v.message_tools->capability_sets.batch_details.insert(key);
      link_preview::FetchEnvironment environment;
      environment.resolve = [](std::string, std::uint16_t) { return loopback_lookup(); };
      environment.admit = [](const runtime::IpAddress& address) { return (address.v4_number() >> 24) == 127; };
      environment.clock = v.online->runtime->clock();
      // The kit signs with its own authority, so its certificate is supplied here and the test
      // does not depend on the machine's root store.
      environment.system_roots = false;
      environment.extra_root_pem = pages.ca_pem();
      // The links in the test name no port; this setting takes the connection to the port the kit
      // listens on.
      environment.connect_port = pages.port();
      v.online->link_fetch_environment = std::move(environment);
    });
  }
  void request(std::string link) {
    update([&](ChatPreview& v, ViewContext& cx) { message_list::request_link_preview(v, std::move(link), cx); });
  }
  [[nodiscard]] const auto& cache() const { return read().message_tools->link_previews; }
  // Ready means that the entry exists and has stopped loading, not that it succeeded, so this also
  // serves for a link whose fetch fails. A link that never gets an entry must not be waited for.
  void wait_ready(const std::string& link) {
    wait_for(
        [&](const ChatPreview& v) {
          const auto found = v.message_tools->link_previews.find(link);
          return found != v.message_tools->link_previews.end() && !found->second.loading;
        },
        link);
  }
};

TEST(DirectLinkPreviews, APublicPageGetsItsRichCardAndLocalAddressesNone) {
  testing::DirectService service;
  auto pages = veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::On, {"news.example"}).value();
  pages->route("GET", "/a",
               {.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                .chunks = {R"(<html><head><meta property="og:title" content="Главная новость">)"
                           R"(<meta property="og:description" content="Что случилось сегодня">)"
                           R"(<meta property="og:image" content="/picture.jpg"></head>)"}});
  pages->route("GET", "/picture.jpg", {.chunks = {picture(1280, 720)}});
  // The name itself passes the address rule; it is the redirect's target that does not, so this
  // route shows that the rule holds after the first hop too.
  pages->route("GET", "/moved", {.status = 302, .headers = {{"Location", "https://10.0.0.1/inside"}}});
  Client client(service, *pages);
  ASSERT_TRUE(message_list::link_preview_direct_fetch(client.read()));

  client.request("https://news.example/a");
  client.request("https://news.example/moved");
  // These two are turned away before an entry is made, which is why there is no wait for them and
  // the cache is checked for their absence instead.
  for (const char* local : {"https://127.0.0.1/x", "http://printer.local/"}) client.request(local);
  client.wait_ready("https://news.example/a");
  client.wait_ready("https://news.example/moved");

  const LinkPreviewEntry& card = client.cache().at("https://news.example/a");
  ASSERT_TRUE(card.preview.has_value());
  EXPECT_EQ(*card.preview->title, "Главная новость");
  EXPECT_EQ(*card.preview->description, "Что случилось сегодня");
  // The page's picture is 1280 by 720; the card reports half of each side, with the proportions
  // kept.
  EXPECT_EQ(card.preview->image_size, std::pair(640U, 360U));
  EXPECT_NE(card.image, nullptr);
  EXPECT_EQ(card.state_word(), 1U);
  // The refused redirect stays in the cache as a finished entry with a state word of its own, 3,
  // where the complete card has 1.
  EXPECT_EQ(client.cache().at("https://news.example/moved").state_word(), 3U);
  EXPECT_FALSE(client.cache().contains("https://127.0.0.1/x"));
  EXPECT_FALSE(client.cache().contains("http://printer.local/"));
  // The server was asked for no preview; the kit saw only the public page's requests.
  EXPECT_EQ(service.chats.link_preview_requests(), 0U);
  // Checks each request by its path, so a fetch of "/inside" or "/x" that reached the kit after
  // all would show up here.
  for (const auto& request : pages->requests()) {
    EXPECT_TRUE(request.target == "/a" || request.target == "/picture.jpg" || request.target == "/moved")
        << request.target;
  }
  pages->stop();
}

}  // namespace
}  // namespace veska::desktop::chat_preview::direct_fetch_test
