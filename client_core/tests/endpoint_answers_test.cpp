// The answer checks, request bodies and query strings of the endpoint
// operations, without a network.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "message_actions/thread_queries.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/calls/relay_answer.hpp"
#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/dm/dm_answers.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::client_core {
namespace {

namespace json = protocol::json;
using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

Position pos(std::int64_t value) { return Position::create(value).value(); }
Uuid id(std::uint8_t last) {
  Uuid::Bytes bytes{};
  bytes[15] = last;
  return Uuid(bytes);
}
std::optional<Position> none() { return std::nullopt; }

TEST(DmAnswersTest, OpenedConversation) {
  const Uuid own = id(1), peer = id(2), other = id(3);
  const auto conversation = [](DmKey key, Uuid peer_id, std::string name) {
    dm::Conversation c;
    c.id = key;
    c.peer_id = peer_id;
    c.peer_username = std::move(name);
    return c;
  };
  const DmKey own_peer = DmKey::create(own, peer).value();
  const auto by_name = dm::ConversationTarget::username(" Bob\u00A0");
  EXPECT_TRUE(dm::opened_conversation_ok(conversation(own_peer, peer, "bob"), own, by_name));
  EXPECT_FALSE(dm::opened_conversation_ok(conversation(own_peer, peer, "Bob"), own, by_name));
  EXPECT_FALSE(dm::opened_conversation_ok(conversation(own_peer, peer, "bob2"), own, by_name));
  EXPECT_FALSE(dm::opened_conversation_ok(conversation(own_peer, peer, ""), own, dm::ConversationTarget::username("")));
  EXPECT_TRUE(dm::opened_conversation_ok(conversation(own_peer, peer, "bob"), own, dm::ConversationTarget::id(peer)));
  EXPECT_FALSE(dm::opened_conversation_ok(conversation(own_peer, peer, "bob"), own, dm::ConversationTarget::id(other)));
  // The own account second in the key is as good as first.
  const Uuid low_peer = id(0x01), high_own = id(0x09);
  EXPECT_TRUE(dm::conversation_ok(conversation(DmKey::create(low_peer, high_own).value(), low_peer, "x"), high_own));
  EXPECT_FALSE(dm::conversation_ok(conversation(DmKey::create(peer, other).value(), peer, "x"), own));
  EXPECT_EQ(by_name.body(), "{\"username\":\" Bob\u00A0\"}");
  EXPECT_EQ(dm::ConversationTarget::id(peer).body(), "{\"id\":\"00000000-0000-0000-0000-000000000002\"}");
}

TEST(DmAnswersTest, ConversationPreviewLength) {
  const Uuid own = id(1), peer = id(2);
  dm::ConversationPage page;
  auto& row = page.conversations.emplace_back();
  row.conversation.id = DmKey::create(own, peer).value();
  row.conversation.peer_id = peer;
  row.conversation.peer_username = "p";
  row.last_position = pos(5);
  row.preview.clear();
  for (int i = 0; i < 120; ++i) row.preview += "ж";
  EXPECT_TRUE(dm::conversation_page_ok(page, own, none()));
  row.preview += "ж";
  EXPECT_FALSE(dm::conversation_page_ok(page, own, none()));
}

TEST(DmAnswersTest, MessageInput) {
  const Uuid own = id(1);
  const DmKey key = DmKey::create(own, id(2)).value();
  const std::vector<Uuid> one{id(7)};
  EXPECT_TRUE(dm::message_input_ok(own, key, "", one));
  EXPECT_FALSE(dm::message_input_ok(own, key, " ", one));
  EXPECT_FALSE(dm::message_input_ok(own, key, "", {}));
  EXPECT_FALSE(dm::message_input_ok(own, key, std::string(16385, 'a'), {}));
  std::vector<Uuid> ten;
  for (int i = 10; i < 20; ++i) ten.push_back(id(static_cast<std::uint8_t>(i)));
  EXPECT_TRUE(dm::message_input_ok(own, key, "hi", ten));
  ten.push_back(id(30));
  EXPECT_FALSE(dm::message_input_ok(own, key, "hi", ten));
  EXPECT_FALSE(dm::message_input_ok(own, key, "hi", std::vector<Uuid>{id(7), id(8), id(7)}));
  EXPECT_FALSE(dm::message_input_ok(own, DmKey::create(id(2), id(3)).value(), "hi", {}));
}

TEST(DmAnswersTest, SentMessageEcho) {
  const Uuid own = id(1), peer = id(2), client = id(9);
  const DmKey key = DmKey::create(own, peer).value();
  const std::vector<Uuid> files{id(5), id(6)};
  const auto answer = [&] {
    dm::MailboxMessage m;
    m.position = pos(7);
    m.message.conversation_id = key;
    m.message.author_id = own;
    m.message.client_message_id = client;
    m.message.content = "hi";
    m.message.attachments = files;
    return m;
  };
  EXPECT_TRUE(dm::sent_message_ok(answer(), own, key, client, "hi", files));
  auto changed = answer();
  changed.position = pos(0);
  EXPECT_FALSE(dm::sent_message_ok(changed, own, key, client, "hi", files));
  changed = answer();
  changed.message.author_id = peer;
  EXPECT_FALSE(dm::sent_message_ok(changed, own, key, client, "hi", files));
  changed = answer();
  changed.message.attachments = {id(6), id(5)};
  EXPECT_FALSE(dm::sent_message_ok(changed, own, key, client, "hi", files));
  changed = answer();
  changed.message.client_message_id = id(10);
  EXPECT_FALSE(dm::sent_message_ok(changed, own, key, client, "hi", files));
  EXPECT_FALSE(dm::sent_message_ok(answer(), own, key, client, "hi ", files));
}

TEST(DmAnswersTest, HistoryRows) {
  const Uuid own = id(1), peer = id(2);
  const DmKey key = DmKey::create(own, peer).value();
  dm::HistoryPage page;
  auto& row = page.messages.emplace_back();
  row.position = pos(3);
  row.message.conversation_id = key;
  row.message.author_id = peer;
  row.message.content = "hello";
  EXPECT_TRUE(dm::history_page_ok(page, own, key, none()));
  // A voice message or an uncaptioned picture: its attachments stand for the text.
  row.message.content = "";
  row.message.attachments = {id(5)};
  EXPECT_TRUE(dm::history_page_ok(page, own, key, none())) << "a message of attachments alone";
  row.message.content = " ";
  EXPECT_FALSE(dm::history_page_ok(page, own, key, none())) << "blank text is no text";
  row.message.content = "";
  row.message.attachments.clear();
  EXPECT_FALSE(dm::history_page_ok(page, own, key, none())) << "neither text nor attachments";
  row.message.content = "hello";
  row.message.author_id = id(3);
  EXPECT_FALSE(dm::history_page_ok(page, own, key, none()));
  row.message.author_id = peer;
  row.message.conversation_id = DmKey::create(own, id(3)).value();
  EXPECT_FALSE(dm::history_page_ok(page, own, key, none()));
}

struct ReadingCase {
  std::string name;
  std::string json;
  std::optional<Position> from;
  bool ok;
};

TEST(ThreadAnswersTest, ReadingState) {
  const std::vector<ReadingCase> cases = {
      {"nothing unread", R"({"read_through":"5","unread_count":0,"first_unread":null})", none(), true},
      {"count 0 with first unread", R"({"read_through":"5","unread_count":0,"first_unread":"6"})", none(), false},
      {"count 3 without first unread", R"({"read_through":"5","unread_count":3})", none(), false},
      {"first unread equal to read", R"({"read_through":"5","unread_count":1,"first_unread":"5"})", none(), false},
      {"latest mention equal to read", R"({"read_through":"5","unread_count":0,"latest_mention":"5"})", none(), false},
      {"next equal to latest", R"({"read_through":"5","unread_count":0,"latest_mention":"8","next_mention":"8"})",
       none(), true},
      {"next after latest", R"({"read_through":"5","unread_count":0,"latest_mention":"8","next_mention":"9"})", none(),
       false},
      {"window without anchor", R"({"read_through":"5","unread_count":0,"window_before":"9"})", none(), false},
      {"window equal to first unread", R"({"read_through":"5","unread_count":1,"first_unread":"9","window_before":"9"})",
       none(), false},
      {"window after from, not after first unread",
       R"({"read_through":"5","unread_count":1,"first_unread":"20","window_before":"15"})", pos(10), true},
      {"window equal to from", R"({"read_through":"5","unread_count":0,"window_before":"10"})", pos(10), false},
  };
  for (const auto& c : cases) {
    auto state = json::deserialize<message_actions::ReadingState>(c.json);
    ASSERT_TRUE(state) << c.name << ": " << state.error().text();
    EXPECT_EQ(message_actions::reading_state_ok(*state, c.from), c.ok) << c.name;
  }
  const auto defaults = json::deserialize<message_actions::ReadingState>(R"({"read_through":"1","unread_count":0,"x":1})");
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->pins.empty());
  EXPECT_FALSE(defaults->can_share_pin);
  EXPECT_FALSE(json::deserialize<message_actions::ReadingState>(R"({"read_through":1,"unread_count":0})"));
}

struct InboxCase {
  std::string name;
  std::string json;
  std::optional<Position> after;
  bool ok;
};

TEST(ThreadAnswersTest, ReactionInbox) {
  const std::string arrival = R"({"thread":{"kind":"room","id":"$R"},"target":{"message":"$R","position":"P","through":"T"},"actor":"$R","emoji":"x","muted":false,"name":"n"})";
  const auto with = [&](std::string position, std::string through) {
    std::string out = arrival;
    out.replace(out.find("\"P\""), 3, "\"" + position + "\"");
    out.replace(out.find("\"T\""), 3, "\"" + through + "\"");
    return out;
  };
  const auto inbox = [](std::string after, bool more, std::string threads, std::string arrivals) {
    return R"({"after":")" + after + R"(","more":)" + (more ? "true" : "false") + R"(,"threads":[)" + threads +
           R"(],"mentions":[],"arrivals":[)" + arrivals + "]}";
  };
  const std::string thread_state = R"({"thread":{"kind":"room","id":"$R"},"next":{"message":"$R","position":"3","through":"4"},"unread":U})";
  const auto thread_with = [&](std::string unread) {
    std::string out = thread_state;
    out.replace(out.find("U}"), 1, unread);
    return out;
  };
  const std::vector<InboxCase> cases = {
      {"first page with an arrival", inbox("5", false, "", with("1", "1")), none(), false},
      {"first page at 0", inbox("0", false, "", ""), none(), true},
      {"cursor back", inbox("99", false, "", ""), pos(100), false},
      {"same cursor, no more", inbox("100", false, "", ""), pos(100), true},
      {"same cursor, more", inbox("100", true, "", ""), pos(100), false},
      {"forward with more", inbox("101", true, "", ""), pos(100), true},
      {"arrival at the sent cursor", inbox("150", false, "", with("1", "100")), pos(100), false},
      {"arrivals inside the range", inbox("150", false, "", with("1", "101") + "," + with("1", "150")), pos(100), true},
      {"arrival past the answer cursor", inbox("150", false, "", with("1", "151")), pos(100), false},
      {"arrival at position 0", inbox("150", false, "", with("0", "120")), pos(100), false},
      {"thread with nothing unread", inbox("0", false, thread_with("0"), ""), none(), false},
      {"thread with one unread", inbox("0", false, thread_with("1"), ""), none(), true},
  };
  for (const auto& c : cases) {
    std::string text = c.json;
    for (std::size_t at; (at = text.find("$R")) != std::string::npos;) {
      text.replace(at, 2, "11111111-1111-1111-1111-111111111111");
    }
    auto read = json::deserialize<message_actions::ReactionInbox>(text);
    ASSERT_TRUE(read) << c.name << ": " << read.error().text();
    EXPECT_EQ(message_actions::reaction_inbox_ok(*read, c.after), c.ok) << c.name;
  }
}

TEST(ThreadAnswersTest, DecorationsLimits) {
  message_actions::Decorations d;
  d.id = id(1);
  d.position = pos(1);
  EXPECT_TRUE(message_actions::decorations_ok(d));
  d.position = pos(0);
  EXPECT_FALSE(message_actions::decorations_ok(d));
  d.position = pos(1);
  dm::Attachment file;
  file.id = id(2);
  file.name = "a.txt";
  file.sha256 = std::string(64, 'a');
  d.attachments.assign(10, file);
  EXPECT_TRUE(message_actions::decorations_ok(d));
  d.attachments.push_back(file);
  EXPECT_FALSE(message_actions::decorations_ok(d));
  // A bad record is marked in its place; the message still passes.
  d.attachments.assign(3, file);
  d.attachments[1].name = "..";
  EXPECT_TRUE(message_actions::decorations_ok(d));
  message_actions::mark_unreadable_attachments(d);
  EXPECT_EQ(d.unreadable_attachments, std::vector<std::size_t>{1});
  EXPECT_TRUE(d.attachment_unreadable(1));
  EXPECT_FALSE(d.attachment_unreadable(0));
  d.attachments.clear();
  message_actions::Reaction reaction{std::string(64, 'e'), 1, false, {}};
  d.reactions.assign(64, reaction);
  EXPECT_TRUE(message_actions::decorations_ok(d));
  d.reactions.push_back(reaction);
  EXPECT_FALSE(message_actions::decorations_ok(d));
  d.reactions.assign(1, reaction);
  d.reactions[0].emoji += "e";
  EXPECT_FALSE(message_actions::decorations_ok(d));
  d.reactions[0] = reaction;
  d.reactions[0].count = 0;
  EXPECT_FALSE(message_actions::decorations_ok(d));

  auto read = json::deserialize<message_actions::Decorations>(
      R"({"id":"11111111-1111-1111-1111-111111111111","position":"1","edited":false,"reactions":[],"attachments":[]})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->read);
  EXPECT_TRUE(read->link_preview);
  EXPECT_FALSE(json::deserialize<message_actions::Decorations>(
      R"({"id":"11111111-1111-1111-1111-111111111111","position":"1","edited":false,"attachments":[]})"));
}

TEST(ThreadAnswersTest, SearchTimeBounds) {
  message_actions::SearchPage page;
  auto& match = page.messages.emplace_back();
  match.position = pos(5);
  for (const auto& [created, ok] : std::vector<std::pair<std::int64_t, bool>>{{999, false}, {1000, true}, {1999, true}, {2000, false}}) {
    match.created_at_ms = created;
    EXPECT_EQ(message_actions::search_page_ok(page, none(), 1000, 2000), ok) << created;
  }
}

TEST(ThreadAnswersTest, BodiesAndPaths) {
  const DmKey key = DmKey::create(id(1), id(2)).value();
  EXPECT_EQ(message_actions::thread_path(message_actions::ForwardThread::dm(key)),
            "/api/v1/social/dm/00000000-0000-0000-0000-000000000001:00000000-0000-0000-0000-000000000002");
  EXPECT_EQ(message_actions::thread_path(message_actions::ForwardThread::room(id(3))),
            "/api/v1/social/room/00000000-0000-0000-0000-000000000003");
  message_actions::ForwardRequest forward{id(4), message_actions::ForwardThread::room(id(3)), true, false, "", false};
  EXPECT_EQ(forward.body(),
            R"({"id":"00000000-0000-0000-0000-000000000004","destination":{"kind":"room","id":"00000000-0000-0000-0000-000000000003"},"hide_author":true,"hide_caption":false,"comment":""})");
  forward.save = true;
  EXPECT_TRUE(forward.body().ends_with(R"("comment":"","save":true})"));

  communities::OutgoingRoomMessage room_message;
  room_message.client_message_id = id(5);
  room_message.content = "hi";
  EXPECT_EQ(room_message.body(),
            R"({"client_message_id":"00000000-0000-0000-0000-000000000005","content":"hi","reply_to":null,"attachments":[]})");
  room_message.link_preview = false;
  room_message.silent = true;
  room_message.attachments = {id(6)};
  EXPECT_EQ(room_message.body(),
            R"({"client_message_id":"00000000-0000-0000-0000-000000000005","content":"hi","reply_to":null,"attachments":["00000000-0000-0000-0000-000000000006"],"link_preview":false,"silent":true})");
}

/// The query string the request makes of the pairs, without the "?".
std::string form_encode(const queries::Pairs& pairs) {
  std::string url = "https://h/p";
  for (const auto& pair : pairs) append_query_pair(url, pair.key, pair.value);
  const auto mark = url.find('?');
  return mark == std::string::npos ? "" : url.substr(mark + 1);
}

TEST(QueriesTest, FormEncodingAndPairOrder) {
  EXPECT_EQ(form_encode(queries::search_pairs("", none(), std::nullopt, std::nullopt, {})), "q=");
  message_actions::SearchFilter filter{"Анна", message_actions::SearchKind::Mention};
  EXPECT_EQ(form_encode(queries::search_pairs("a b&c=d*-._~", pos(100), 1000, 2000, filter)),
            "q=a+b%26c%3Dd*-._%7E&before=100&from_ms=1000&until_ms=2000&author=%D0%90%D0%BD%D0%BD%D0%B0&kind=mention");
  EXPECT_EQ(form_encode(queries::history_pairs(true, pos(7))), "peek=true&before=7");
  EXPECT_EQ(form_encode(queries::feed_pairs(std::nullopt)), "latest=true");
  EXPECT_EQ(form_encode(queries::feed_pairs(pos(7))), "after=7");
  EXPECT_EQ(form_encode(queries::voice_neighbor_pairs(pos(42), id(1))),
            "position=42&file=00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(form_encode(queries::list_page_pairs(id(1))), "limit=100&after=00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(form_encode(queries::before_pair(std::nullopt)), "");
}

struct GrantCase {
  std::string server;
  std::size_t user;
  std::size_t password;
  bool ok;
};

TEST(RelayAnswerTest, GrantChecks) {
  const std::vector<GrantCase> cases = {
      {"127.0.0.1:3478", 4, 4, true},       {"255.255.255.255:3478", 4, 4, true}, {"0.0.0.0:3478", 4, 4, false},
      {"239.1.2.3:3478", 4, 4, false},      {"224.0.0.1:3478", 4, 4, false},      {"[::]:3478", 4, 4, false},
      {"[ff02::1]:3478", 4, 4, false},      {"10.0.0.1:0", 4, 4, false},          {"[::1]:3478", 4, 4, true},
      {"10.0.0.1:3478", 256, 128, true},    {"10.0.0.1:3478", 257, 4, false},     {"10.0.0.1:3478", 0, 4, false},
      {"10.0.0.1:3478", 4, 129, false},     {"10.0.0.1:3478", 4, 0, false},
  };
  for (const auto& c : cases) {
    calls::RelayGrant grant;
    grant.server = calls::SocketAddress::parse(c.server).value();
    grant.username = Secret(std::string(c.user, 'u'));
    grant.password = Secret(std::string(c.password, 'p'));
    EXPECT_EQ(calls::relay_grant_ok(grant), c.ok) << c.server << " " << c.user << " " << c.password;
  }
  auto none_answer = json::deserialize<calls::RelayResponse>(R"({"relay":null})");
  ASSERT_TRUE(none_answer);
  EXPECT_FALSE(none_answer->relay);
  EXPECT_FALSE(json::deserialize<calls::RelayResponse>(
      R"({"relay":{"server":"turn.example:3478","relay_only":false,"username":"u","password":"p","expires_at":1}})"));
}

TEST(CommunityAnswersTest, DiscoveryAndBudget) {
  std::vector<communities::PublicGuild> guilds{{id(1), "a"}, {id(2), "a"}};
  EXPECT_TRUE(communities::public_guilds_ok(guilds));
  guilds.push_back({id(1), "b"});
  EXPECT_FALSE(communities::public_guilds_ok(guilds));
  guilds.clear();
  for (int i = 0; i < 21; ++i) guilds.push_back({id(static_cast<std::uint8_t>(i + 1)), "g"});
  EXPECT_FALSE(communities::public_guilds_ok(guilds));

  std::uint64_t text_total = 0;
  std::vector<communities::Member> page(1);
  page[0].username = std::string(100, 'u');
  page[0].display_name = std::string(4, 'd');
  EXPECT_TRUE(communities::member_budget_ok(0, page, text_total));
  EXPECT_EQ(text_total, 104U);
  // 96 bytes per member plus texts: exactly the budget passes, one byte more fails.
  text_total = communities::k_member_budget_bytes - 96 * 2 - 104;
  std::uint64_t exact = text_total;
  EXPECT_TRUE(communities::member_budget_ok(1, page, exact));
  text_total += 1;
  EXPECT_FALSE(communities::member_budget_ok(1, page, text_total));
}

}  // namespace
}  // namespace veska::client_core
