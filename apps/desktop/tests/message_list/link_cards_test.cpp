// The link cards' rules (display parts, the chosen link, picture heights,
// invitation states, public hosts), the composer's preview link check, and
// the preview requests against the kit: one request per cached link, the
// bounded cache, offline and local links, ended sessions, invitations of
// this and of another server, and the cards drawn from the answers.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "direct_client_support.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/desktop/chat_preview/message_list/link_cards.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::link_cards_test {
namespace {

using message_list::InvitationCardText;
using message_list::LinkDisplayParts;
using testing::peer_id;

// --- The rules ---

TEST(LinkCardRules, DisplayParts) {
  // One letter over the limit: example.com/ is 12 characters, so 36 letters make 48 and stay
  // whole, while 37 make 49 and are cut to 47 (12 + 35) plus the ellipsis.
  const std::string letters37(37, 'a');
  struct Case {
    std::string text;
    LinkDisplayParts parts;
  };
  const Case cases[] = {
      {"https://www.example.com/", {"example.com", "example.com"}},
      {"https://www.example.com", {"example.com", "example.com"}},
      {"https://example.com/a/b?x=1#part", {"example.com", "example.com/a/b?x=1"}},
      {"https://example.com/?", {"example.com", "example.com/?"}},
      {"https://EXAMPLE.com:8443/p", {"example.com", "example.com/p"}},
      {"https://www/", {"www", "www"}},
      // A Cyrillic host in punycode, its path percent-encoded; ASCII counts.
      {"https://пример.рф/путь", {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C"}},
      // No scheme: no address, the prefix stays.
      {"www.example.com/x", {"www.example.com/x", "www.example.com/x"}},
      // 48 characters stay; 49 become 47 and the ellipsis.
      {"https://example.com/" + std::string(36, 'a'), {"example.com", "example.com/" + std::string(36, 'a')}},
      {"https://example.com/" + letters37, {"example.com", "example.com/" + std::string(35, 'a') + "…"}},
      {"https://example.com/" + std::string(60, 'b'), {"example.com", "example.com/" + std::string(35, 'b') + "…"}},
      {"не ссылка, а длинный текст без адреса: пятьдесят с лишним знаков",
       {"не ссылка, а длинный текст без адреса: пятьдеся…", "не ссылка, а длинный текст без адреса: пятьдеся…"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_list::link_display_parts(c.text), c.parts);
  }
}

TEST(LinkCardRules, TheCardsLink) {
  using protocol::FormatStyle;
  // The second link sits in quotation marks with a full stop behind them; neither belongs to the
  // link, as the stored-link case shows.
  const std::string two = "смотри https://a.example/1 и «https://b.example/2».";
  const std::vector<protocol::TextFormat> none;
  // Offsets count characters of the text, not bytes, and the end is exclusive: the first word and
  // its space take 7, the link 19, so the span is 7 to 26. In UTF-8 bytes the link would start at
  // 13.
  const std::vector<protocol::TextFormat> code_on_first = {{7, 26, FormatStyle{FormatStyle::Kind::Code, {}}}};
  // The same range as the code span, so the kind of the span alone decides between the two
  // results.
  const std::vector<protocol::TextFormat> bold_on_first = {{7, 26, FormatStyle{FormatStyle::Kind::Bold, {}}}};
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    const std::vector<protocol::TextFormat>* spans;
    std::optional<std::string_view> link;
  };
  // A stored link is used if the text still holds it; otherwise the first link in the text is
  // taken. When that first link lies in code there is no card at all: the second link, outside the
  // span, does not step in.
  const Case cases[] = {
      {"the first link", std::nullopt, &none, "https://a.example/1"},
      {"the stored link wins", "https://b.example/2", &none, "https://b.example/2"},
      {"a stored link not in the text", "https://c.example/", &none, "https://a.example/1"},
      {"a link in code", std::nullopt, &code_on_first, std::nullopt},
      {"other spans keep it", std::nullopt, &bold_on_first, "https://a.example/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_list::card_link_in_text(two, c.stored, *c.spans), c.link);
  }
  EXPECT_EQ(message_list::card_link_in_text("без ссылок", std::nullopt, none), std::nullopt);
}

TEST(LinkCardRules, PictureHeights) {
  struct Case {
    // The size counts in state 1: 640 × 320 gives 160 there but the fixed 150 in state 0. A width
    // or height of zero also gives 150, so a missing size neither divides by zero nor lands on the
    // 90 minimum. 1000 × 100 would come to 32 and is raised to 90; 100 × 1000 would come to 3200
    // and is lowered to 185.
    std::uint32_t state, width, height;
    float expected;
  };
  // 320 × height ÷ width within 90..185 (so 640 × 480 gets the 185 cap).
  const Case cases[] = {{1, 640, 320, 160}, {1, 640, 480, 185}, {1, 1000, 100, 90}, {1, 100, 1000, 185},
                        {0, 640, 320, 150}, {1, 0, 480, 150},   {1, 640, 0, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_FLOAT_EQ(message_list::link_picture_height(c.state, c.width, c.height), c.expected);
  }
}

// Builds an entry as it stands after an answer. Loading is cleared because a default-built entry
// reads as still being checked. An empty room makes it an invitation to the community itself; the
// community's name is the same throughout.
LinkPreviewEntry invitation(std::uint32_t status, std::int64_t expires, std::optional<std::string> room) {
  LinkPreviewEntry entry;
  entry.loading = false;
  entry.invitation = LinkPreviewEntry::Invitation{status, expires, "Клуб", std::move(room)};
  return entry;
}

TEST(LinkCardRules, InvitationStates) {
  // A fixed instant instead of the clock, so the edges one millisecond before, at and after the
  // expiry are exact.
  constexpr std::int64_t now = 1'797'498'300'000;
  const LinkPreviewEntry requested;
  const LinkPreviewEntry gone = invitation(2, 0, std::nullopt);
  // The end is exclusive: an invitation whose expiry equals the current millisecond has already
  // run out.
  const LinkPreviewEntry expired_now = invitation(1, now, "Голос");
  const LinkPreviewEntry expired_community = invitation(1, now - 1, std::nullopt);
  const LinkPreviewEntry voice = invitation(1, now + 1, "Голос");
  // Status 0 with expiry 0 must not read as expired, though 0 lies far before now; the card still
  // offers its button.
  const LinkPreviewEntry community = invitation(0, 0, std::nullopt);
  struct Case {
    const char* name;
    // Null stands for a link with no cache entry yet and must give the same text as an entry still
    // waiting.
    const LinkPreviewEntry* entry;
    InvitationCardText text;
  };
  // The title is the room if there is one, otherwise the community, whose name then moves to the
  // second line for a valid room invitation. The flag tells a room from a community and stays set
  // after expiry. An empty last field means no button, which holds for each state that cannot be
  // accepted.
  const Case cases[] = {
      {"not asked", nullptr, {"Приглашение Veska", "Проверяем приглашение…", false, std::nullopt}},
      {"requested", &requested, {"Приглашение Veska", "Проверяем приглашение…", false, std::nullopt}},
      {"unavailable", &gone, {"Приглашение Veska", "Ссылка недоступна или истекла", false, std::nullopt}},
      {"expiry equal to now", &expired_now, {"Голос", "Срок ссылки истёк", true, std::nullopt}},
      {"expired community", &expired_community, {"Клуб", "Срок ссылки истёк", false, std::nullopt}},
      {"voice room", &voice, {"Голос", "Сервер «Клуб»", true, "Войти в голосовой канал"}},
      {"community", &community, {"Клуб", "Приглашение на сервер", false, "Вступить на сервер"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_list::invitation_card_text(c.entry, now), c.text);
  }
}

TEST(LinkCardRules, OnlyPublicHostsArePreviewed) {
  struct Case {
    const char* link;
    bool previewable;
  };
  // Each refused row fails for its own reason: a scheme other than http or https, a loopback
  // address, a local name or suffix, a name without a dot, a dot closing the name, or no address
  // at all. Loosening one condition should break its row.
  const Case cases[] = {
      {"https://example.com/a", true},   {"http://news.example.org", true},  {"wss://example.com/", false},
      {"https://127.0.0.1/", false},     {"https://[::1]/", false},         {"https://localhost/", false},
      {"https://a.localhost/", false},   {"https://printer.local/", false}, {"https://svc.internal/x", false},
      {"https://intranet/", false},      {"https://example.com./", false},  {"не адрес", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(message_list::is_previewable_url(c.link), c.previewable);
  }
}

// --- Against the service ---

constexpr std::string_view k_png_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";
// The same code goes into links of this server and of another one, so the server decides what is
// an invitation, not the shape of the code.
const std::string k_code = "abcdefghij_-KLMNOP012A";

// The title is pasted into the JSON unescaped, so it must hold no quotation mark or backslash.
std::string rich_answer(std::string_view title) {
  return R"({"site_name":"Пример","title":")" + std::string(title) +
         R"(","description":"Описание страницы","image_base64":")" + std::string(k_png_base64) +
         R"(","image_media_type":"image/png","image_width":640,"image_height":480})";
}

/// A signed-in client of the kit whose server connection is bound; chat 0
/// a direct conversation.
struct Client : testing::DirectClient {
  // The endpoint is set once the base client exists. Without it a link would go to the direct
  // fetch and the kit's request counts would stay at zero.
  explicit Client(testing::DirectService& service) : DirectClient(service, {{.peer = 1}}) {
    update([&](ChatPreview& v, ViewContext&) { v.online->server_endpoint = service.connection(); });
  }
  void request(std::string link) {
    update([&](ChatPreview& v, ViewContext& cx) { message_list::request_link_preview(v, std::move(link), cx); });
  }
  // A reference into the live cache, not a copy. Emptying the cache ends the entries in it, so
  // take a reference to an entry after the last request of a test.
  [[nodiscard]] const auto& cache() const { return read().message_tools->link_previews; }
  // Waits for an end of either kind: a failed entry counts as ready too, so callers check the
  // state word afterwards. Not usable for an entry whose answer is dropped or whose request is not
  // sent, since that one stays loading.
  void wait_ready(const std::string& link) {
    wait_for(
        [&](const ChatPreview& v) {
          const auto found = v.message_tools->link_previews.find(link);
          return found != v.message_tools->link_previews.end() && !found->second.loading;
        },
        link);
  }
};

TEST(LinkPreviewRequests, ALinkIsAskedOnceAndItsAnswerBecomesARichEntry) {
  testing::DirectService service;
  service.chats.set_link_preview("https://example.com/a", rich_answer("Страница"));
  Client client(service);
  client.request("https://example.com/a");
  // Asked again while the first request is on its way; the third call below comes after the
  // answer. The single count at the end covers both.
  client.request("https://example.com/a");
  // State words in these tests: 2 is requested, 1 a ready preview, 3 failed, 4 an invitation.
  EXPECT_EQ(client.cache().at("https://example.com/a").state_word(), 2U);
  client.wait_ready("https://example.com/a");
  client.request("https://example.com/a");
  // Lets a wrongly repeated request reach the kit before the count is read.
  client.fx.platform->run_until_idle();
  EXPECT_EQ(service.chats.link_preview_requests("https://example.com/a"), 1U);
  const LinkPreviewEntry& entry = client.cache().at("https://example.com/a");
  EXPECT_EQ(entry.state_word(), 1U);
  ASSERT_TRUE(entry.preview.has_value());
  EXPECT_EQ(*entry.preview->title, "Страница");
  EXPECT_NE(entry.image, nullptr);
}

TEST(LinkPreviewRequests, AFailedAnswerIsAFailedEntryNeverAskedAgain) {
  testing::DirectService service;
  Client client(service);
  // The kit was given no answer for this link, so the request fails. The failed entry stays in the
  // cache, and that is what holds back the repeat.
  client.request("https://example.com/missing");
  client.wait_ready("https://example.com/missing");
  EXPECT_EQ(client.cache().at("https://example.com/missing").state_word(), 3U);
  client.request("https://example.com/missing");
  client.fx.platform->run_until_idle();
  EXPECT_EQ(service.chats.link_preview_requests("https://example.com/missing"), 1U);
}

TEST(LinkPreviewRequests, LocalLinksAreNeitherAskedNorCached) {
  testing::DirectService service;
  Client client(service);
  for (const char* link : {"https://localhost/x", "http://printer.local/", "https://10.0.0.1/"}) client.request(link);
  client.fx.platform->run_until_idle();
  // Left out of the cache as well, so local links take up none of its bounded room.
  EXPECT_TRUE(client.cache().empty());
  EXPECT_EQ(service.chats.link_preview_requests(), 0U);
}

TEST(LinkPreviewRequests, OfflineTheEntryStaysRequestedAndNothingIsSent) {
  testing::DirectService service;
  Client client(service);
  // The server endpoint stays bound, so the missing session alone is what holds the request back.
  client.update([](ChatPreview& v, ViewContext&) { v.online->session.reset(); });
  client.request("https://example.com/off");
  client.fx.platform->run_until_idle();
  EXPECT_EQ(client.cache().at("https://example.com/off").state_word(), 2U);
  EXPECT_EQ(service.chats.link_preview_requests(), 0U);
}

TEST(LinkPreviewRequests, TheCacheIsEmptiedOnceWhenFull) {
  testing::DirectService service;
  Client client(service);
  // Offline: the entries stay requested, no request goes out.
  client.update([](ChatPreview& v, ViewContext& cx) {
    // The session is set aside for this one update and put back at its end, so the client goes on
    // with the session it started with.
    auto session = std::exchange(v.online->session, nullptr);
    for (int i = 0; i < 256; ++i) message_list::request_link_preview(v, "https://example.com/" + std::to_string(i), cx);
    EXPECT_EQ(v.message_tools->link_previews.size(), 256U);
    // The 257th link finds 256 entries, the bound. The cache is emptied before the new entry goes
    // in, so the new one survives and the size is 1, not 0.
    message_list::request_link_preview(v, "https://example.com/256", cx);
    EXPECT_EQ(v.message_tools->link_previews.size(), 1U);
    EXPECT_TRUE(v.message_tools->link_previews.contains("https://example.com/256"));
    // This link was among those dropped, so it enters anew. A size of 2 shows that the emptying
    // does not repeat with each later link.
    message_list::request_link_preview(v, "https://example.com/0", cx);
    EXPECT_EQ(v.message_tools->link_previews.size(), 2U);
    v.online->session = std::move(session);
  });
}

TEST(LinkPreviewRequests, AnEndedSessionsAnswerIsDropped) {
  testing::DirectService service;
  service.chats.set_link_preview("https://example.com/late", rich_answer("Поздно"));
  Client client(service);
  // Read before the request goes out, so the wait below counts this answer and no earlier result.
  const std::uint64_t from = client.read().online->results_handled;
  // Request and epoch change share one update, so the answer cannot be handled between them.
  client.update([](ChatPreview& v, ViewContext& cx) {
    message_list::request_link_preview(v, "https://example.com/late", cx);
    // The session moves on while the request runs.
    ++v.online->session_epoch;
  });
  // The entry stays loading when its answer is dropped, so waiting for it to be ready would not
  // end; the count of handled results shows that the answer came in.
  client.wait_results(from, 1, "the preview answer");
  EXPECT_EQ(service.chats.link_preview_requests("https://example.com/late"), 1U);
  EXPECT_EQ(client.cache().at("https://example.com/late").state_word(), 2U);
}

TEST(LinkPreviewRequests, InvitationsOfThisServerAskTheInvitationPreview) {
  testing::DirectService service;
  service.chats.set_invitation_preview(k_code, R"({"guild_name":"Клуб","room_name":"Голос"})");
  Client client(service);
  const std::string own_link = client_core::communities::invite_link(service.connection(), k_code);
  const std::string other_link = "https://other.example/i/" + k_code;
  // Without short invitations the server's own link is no invitation, and
  // its loopback host is not public: nothing is asked.
  client.request(own_link);
  // The later request for this same link depends on this: an entry left here would keep it from
  // being sent.
  EXPECT_TRUE(client.cache().empty());
  client.update([](ChatPreview& v, ViewContext&) { v.short_invitations = true; });
  EXPECT_TRUE(message_list::invite_code_in_text(client.read(), own_link).has_value());
  EXPECT_FALSE(message_list::invite_code_in_text(client.read(), other_link).has_value());
  client.request(own_link);
  client.request(other_link);
  client.wait_ready(own_link);
  client.wait_ready(other_link);
  EXPECT_EQ(service.chats.invitation_preview_requests(k_code), 1U);
  // The other server's link has a public host, so it is asked for as a plain link.
  EXPECT_EQ(service.chats.link_preview_requests(other_link), 1U);
  const LinkPreviewEntry& entry = client.cache().at(own_link);
  // Stops the test here on a wrong state, because the lines below reach into the invitation.
  ASSERT_EQ(entry.state_word(), 4U);
  EXPECT_EQ(entry.invitation->status, 0U);
  EXPECT_EQ(entry.invitation->room, "Голос");
}

TEST(LinkPreviewRequests, TheDirectFetchFlag) {
  testing::DirectService service;
  Client client(service);
  struct Case {
    const char* name;
    bool connected, batch_details, proxy, flag;
  };
  // The flag needs a connection and batch details, and the proxy must be absent. The row without a
  // connection has to stay last: it leaves the endpoint unset for the request after the loop.
  const Case cases[] = {
      {"batch details without proxy", true, true, false, true},
      {"both", true, true, true, false},
      {"no batch details", true, false, false, false},
      {"no connection", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.update([&](ChatPreview& v, ViewContext&) {
      auto& sets = v.message_tools->capability_sets;
      // Starts each row from empty sets; otherwise capabilities of the row before would carry
      // over.
      sets = CapabilitySets{};
      const auto key = v.online->session->account_key();
      if (c.batch_details) sets.batch_details.insert(key);
      if (c.proxy) sets.link_preview_proxy.insert(key);
      if (!c.connected) v.online->server_endpoint.reset();
      // Set again for each connected row, so no row relies on what an earlier one left behind.
      if (c.connected) v.online->server_endpoint = service.connection();
      EXPECT_EQ(message_list::link_preview_direct_fetch(v), c.flag);
    });
  }
  // Without a connection, as with the flag on, the link goes to the direct
  // fetch, which asks the server nothing; its name finds no address here, so
  // the entry ends failed.
  client.update([](ChatPreview& v, ViewContext&) {
    client_core::link_preview::FetchEnvironment nowhere;
    // A coroutine that fails every lookup, so the test does not depend on the machine's name
    // service. It captures nothing, so its frame holds no reference to the lambda object.
    nowhere.resolve = [](std::string, std::uint16_t)
        -> runtime::Async<std::expected<std::vector<runtime::IpAddress>, runtime::LookupError>> {
      co_return std::unexpected(runtime::LookupError::Failed);
    };
    v.online->link_fetch_environment = std::move(nowhere);
  });
  client.request("https://video.example/watch");
  client.wait_ready("https://video.example/watch");
  EXPECT_EQ(client.cache().at("https://video.example/watch").state_word(), 3U);
  // State 3 alone would not tell the two routes apart, since the server also fails links it has no
  // answer for. The zero count shows that the direct fetch was taken.
  EXPECT_EQ(service.chats.link_preview_requests(), 0U);
}

TEST(LinkPreviewStress, TwoHundredLinksOverManyFramesEachAskedOnceEachReady) {
  veska::testing::BusyCores busy;
  testing::DirectService service;
  // Must stay below the cache's 256 entries: an emptying midway would drop finished entries, and
  // links would be asked for twice.
  constexpr int k_links = 200;
  auto link = [](int i) { return "https://site" + std::to_string(i) + ".example/page"; };
  for (int i = 0; i < k_links; ++i) service.chats.set_link_preview(link(i), rich_answer("Страница " + std::to_string(i)));
  Client client(service);
  // Each frame asks for a window of links, as scrolling rows would: most
  // asked again while their answers are on the way.
  for (int frame = 0; frame < k_links; frame += 5) {
    // A frame asks for up to 25 links, from 20 before its number to 4 after it. Link 20 is asked
    // for in the frames 20, 25, 30, 35 and 40, while link 199 comes up in frame 195 alone.
    client.update([&](ChatPreview& v, ViewContext& cx) {
      for (int i = std::max(0, frame - 20); i < std::min(k_links, frame + 5); ++i)
        message_list::request_link_preview(v, link(i), cx);
    });
    // Lets answers come in between frames, so repeated requests meet both waiting and finished
    // entries.
    client.fx.platform->run_until_idle();
  }
  client.wait_for(
      [&](const ChatPreview& v) {
        for (int i = 0; i < k_links; ++i) {
          const auto found = v.message_tools->link_previews.find(link(i));
          // A failed entry does not pass here either, so one lost answer keeps the wait from
          // succeeding.
          if (found == v.message_tools->link_previews.end() || found->second.state_word() != 1) return false;
        }
        return true;
      },
      "every preview ready");
  for (int i = 0; i < k_links; ++i) EXPECT_EQ(service.chats.link_preview_requests(link(i)), 1U) << link(i);
  // With one request per link above, the matching total shows that no other address was asked for.
  EXPECT_EQ(service.chats.link_preview_requests(), static_cast<std::size_t>(k_links));
}

// --- The composer's preview link ---

TEST(ComposerPreviewLink, TheTextMustStillHoldTheExactLink) {
  testing::DirectService service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext&) { v.message_tools->conversation(0).preview_link = "https://example.com/a"; });
  struct Case {
    const char* text;
    bool found;
  };
  // The comparison is by exact spelling: a capital letter in the host is enough to miss, though it
  // names the same host. Quotation marks, a full stop or a no-break space end the link, but
  // letters directly before the scheme keep it from being found.
  const Case cases[] = {
      {"https://example.com/a", true},
      {"см. «https://example.com/a».", true},
      {"https://example.com/a\u00A0и ещё", true},
      {"https://example.com/b", false},
      {"https://Example.com/a", false},
      {"текстhttps://example.com/a", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = message_list::preview_url_in_text(client.read(), 0, c.text);
    EXPECT_EQ(url.has_value(), c.found);
    // The fallback equals the expected link, so rows without a result pass here and an empty value
    // is not read; the line above has already checked whether there is one.
    EXPECT_EQ(url.value_or("https://example.com/a"), "https://example.com/a");
  }
  EXPECT_EQ(message_list::preview_url_in_text(client.read(), 1, "https://example.com/a"), std::nullopt)
      << "no stored preview";
  // Comes last because the cases above need the session: the text and the stored link still match,
  // yet offline gives nothing.
  client.update([](ChatPreview& v, ViewContext&) { v.online->session.reset(); });
  EXPECT_EQ(message_list::preview_url_in_text(client.read(), 0, "https://example.com/a"), std::nullopt) << "offline";
}

}  // namespace
}  // namespace veska::desktop::chat_preview::link_cards_test
