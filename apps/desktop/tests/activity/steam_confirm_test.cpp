// The Steam confirmation against the loopback kit's TLS mini-profile page.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/activity/activity_refresh.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/loopback.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::activity::steam_confirm_test {
namespace {

namespace pa = platform::activity;

// A desktop whose Steam client reports the accounts of a script, one per read.
class SteamDesktop final : public pa::DesktopProbe {
 public:
  // The script must hold at least one entry: with an empty vector, size() - 1 wraps around and
  // at() throws on the first read.
  explicit SteamDesktop(std::vector<std::optional<std::uint32_t>> accounts) : m_accounts(std::move(accounts)) {}
  // Mutable because the const override below advances it.
  mutable std::atomic<std::size_t> reads{0};

  pa::DesktopSnapshot take_desktop_snapshot(const pa::SnapshotRules&) const override { return {}; }
  std::optional<pa::RunningProcess> query_process_in_own_session(std::uint32_t) const override { return {}; }
  pa::IconBuffer extract_program_icon(const std::filesystem::path&) const override { return {}; }
  std::optional<std::string> version_display_name(const std::filesystem::path&) const override { return {}; }
  // Reads beyond the script repeat its last entry: {123, 124} yields 123, 124, 124, while {123}
  // reports the same account every time.
  std::optional<std::uint32_t> active_steam_account() const override {
    const std::size_t read = reads++;
    return m_accounts.at(std::min(read, m_accounts.size() - 1));
  }

 private:
  std::vector<std::optional<std::uint32_t>> m_accounts;
};

// The app id appears only in the logo address. A nonzero size pads the page with trailing spaces
// to exactly that many bytes, leaving the markup unchanged; a page already that long is not cut.
std::string page_of(std::uint32_t app, std::size_t size = 0) {
  std::string page = R"(<div class="player_content"> <span class="persona in-game">Ann</span></div>)"
                     "\n  </div>\n"
                     R"(<div class="miniprofile_gamesection"><img class="game_logo" src="https://cdn.akamai.steamstatic.com/steam/apps/)" +
                     std::to_string(app) + R"(/logo.jpg"></div>)";
  if (page.size() < size) page.append(size - page.size(), ' ');
  return page;
}

// The process's check goes through the web lookup client, so a slow outside
// site gives up after its 3 seconds instead of holding the activity refresh.
TEST(SteamConfirm, TheProcessCheckUsesTheWebLookupClient) {
  const auto& check = process_steam_check();
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->client.timeout(), std::chrono::seconds(3));
  EXPECT_EQ(check->host, k_steam_community_host);
  // Equal addresses show that repeated calls return one shared object, not a new check each time.
  EXPECT_EQ(&process_steam_check(), &check);
}

TEST(SteamConfirm, OnlyAFreshPageOfTheSameAccountNamingTheGameConfirmsIt) {
  constexpr std::uint32_t k_app = 730;
  const std::optional<std::uint32_t> none;
  struct Case {
    const char* what;
    std::vector<std::optional<std::uint32_t>> accounts;
    veska::testing::Response answer;
    bool confirmed;
    bool asked;
  };
  // Most refusals carry a page that does name the game, so the varied condition alone explains the
  // result. With accounts {123, 124} the request goes out for 123, but a later read gives 124 and
  // the match is dropped. Age is compared as text: "0" passes and "00" does not. The largest
  // accepted body is 49,152 bytes; the chunked case sends 40,000 + 9,153 = 49,153 with no length
  // announced, so the limit must also hold while reading.
  const Case cases[] = {
      {"the page shows the game", {123}, {.chunks = {page_of(k_app)}}, true, true},
      {"another game", {123}, {.chunks = {page_of(570)}}, false, true},
      {"no Steam account", {none}, {.chunks = {page_of(k_app)}}, false, false},
      {"the account changed meanwhile", {123, 124}, {.chunks = {page_of(k_app)}}, false, true},
      {"status 304", {123}, {.status = 304}, false, true},
      {"status 500", {123}, {.status = 500, .chunks = {page_of(k_app)}}, false, true},
      {"age 0", {123}, {.headers = {{"age", "0"}}, .chunks = {page_of(k_app)}}, true, true},
      {"age 5", {123}, {.headers = {{"age", "5"}}, .chunks = {page_of(k_app)}}, false, true},
      {"age 00", {123}, {.headers = {{"age", "00"}}, .chunks = {page_of(k_app)}}, false, true},
      {"49,152 bytes", {123}, {.chunks = {page_of(k_app, 49'152)}}, true, true},
      {"49,153 bytes announced", {123}, {.chunks = {page_of(k_app, 49'153)}}, false, true},
      {"49,153 bytes read",
       {123},
       {.chunks = {page_of(k_app, 40'000), std::string(9'153, ' ')}, .framing = veska::testing::BodyFraming::Chunked},
       false,
       true},
      {"not UTF-8", {123}, {.chunks = {page_of(k_app) + "\xff"}}, false, true},
  };
  runtime::RuntimeOptions options;
  options.name = "veska-steam-test";
  runtime::Runtime network(std::move(options));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::On).value();
    // Only account 123 has a route, so a confirmed case also shows that the account id reached the
    // request path.
    server->route("GET", "/miniprofile/123/", c.answer);
    // The client has to trust the test server's own CA, or the TLS handshake would fail before any
    // page is served. The server must therefore be started first.
    auto client = client_core::HttpClient::create({.extra_root_pem = server->ca_pem()});
    ASSERT_TRUE(client.has_value());
    SteamCheck check{*client, "localhost:" + std::to_string(server->port())};
    auto desktop = std::make_shared<SteamDesktop>(c.accounts);
    const auto outcome = network.block_on(confirm_steam_activity(check, desktop, k_app));
    // A refusal is a successful result holding false, not an error; even status 500 must arrive
    // this way.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.confirmed);
    const auto requests = server->requests();
    // The count has to be asserted before front() is called, because front() on an empty list is
    // undefined. With no Steam account, nothing may be sent at all.
    ASSERT_EQ(requests.size(), c.asked ? 1U : 0U);
    if (c.asked) {
      bool no_cache = false;
      for (const auto& [name, value] : requests.front().headers) no_cache |= name == "cache-control" && value == "no-cache";
      EXPECT_TRUE(no_cache);
    }
    server->stop();
  }
}

}  // namespace
}  // namespace veska::desktop::activity::steam_confirm_test
