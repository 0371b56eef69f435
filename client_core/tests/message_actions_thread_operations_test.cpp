// The thread operations against the loopback service: the exact request
// each one sends and the answers it accepts or refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/endpoint_fixture.hpp"
#include "veska/client_core/blocks/blocks.hpp"
#include "veska/client_core/drafts/drafts.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"

namespace veska::client_core {
namespace {

using namespace test;  // NOLINT: the fixture's identifiers and helpers
using ThreadOperations = EndpointTest;

// The optional position alone decides the query: pos(120) becomes ?from=120, and std::nullopt
// leaves the bare path without an empty parameter.
TEST_F(ThreadOperations, ReadingStatePathAndQuery) {
  const std::string path = message_actions::thread_path(message_actions::ForwardThread::dm(k_key)) + "/reading";
  EXPECT_EQ(path, "/api/v1/social/dm/" + k_key.to_string() + "/reading");
  EXPECT_EQ(answer("GET", path, R"({"read_through":"5","unread_count":0})",
                   message_actions::fetch_reading_state(api, session(), message_actions::ForwardThread::dm(k_key), pos(120))),
            "ok");
  EXPECT_EQ(last().target, path + "?from=120");
  // With no starting position given, an answer that counts 2 unread messages is refused, although
  // its JSON is well formed.
  EXPECT_EQ(answer("GET", path, R"({"read_through":"5","unread_count":2})",
                   message_actions::fetch_reading_state(api, session(), message_actions::ForwardThread::dm(k_key), std::nullopt)),
            message_actions::k_bad_messaging_answer);
  EXPECT_EQ(last().target, path);
}

// The position is written as a quoted string, as the service sends it, while the flag and the
// lists stay plain JSON. Both lists are empty, so a test that uses this entry depends on the id
// and the position alone.
std::string decorations_json(const Uuid& id, std::int64_t position = 1) {
  return R"({"id":")" + id.to_string() + R"(","position":")" + std::to_string(position) +
         R"(","edited":false,"reactions":[],"attachments":[]})";
}

// Covers how a long id list is split, which answers are accepted for a batch, and which lists
// never reach the network. The request counts add up over the whole test, so each later check
// counts from the requests already made.
TEST_F(ThreadOperations, MessageDetailsGoInBatchesOfAHundred) {
  const message_actions::ForwardThread room = message_actions::ForwardThread::room(k_room);
  const std::string path = message_actions::thread_path(room) + "/message-details";
  std::vector<Uuid> ids;
  // 101 ids are one more than a batch holds, which forces a split into ids[0] to ids[99] and
  // ids[100] alone. Byte 15 runs from 1 to 101, so the ids are all different and fit in one byte.
  for (int i = 0; i < 101; ++i) {
    Uuid::Bytes bytes{};
    bytes[0] = 0x10;
    bytes[15] = static_cast<std::uint8_t>(i + 1);
    ids.push_back(Uuid(bytes));
  }
  // The service answers for the first and the last id only; the rest is simply missing.
  server->route("POST", path, Response{.chunks = {"[" + decorations_json(ids[0]) + "," + decorations_json(ids[100]) + "]"}});
  auto result = run(message_actions::fetch_message_details(api, session(), room, ids));
  // The second batch does not hold ids[0]: an answer naming it is refused.
  EXPECT_EQ(outcome(result), message_actions::k_bad_messaging_answer);
  // A single request shows that the refusal ends the whole operation: the batch for ids[100] is
  // not sent after a bad answer.
  auto requests = api_requests();
  ASSERT_EQ(requests.size(), 1U) << "the first batch's answer names ids[100], which it did not ask for";

  // An empty list is a valid answer to both batches, since ids the service leaves out are no
  // error. The earlier request stays at index 0, so the two batches of this call are found at 1
  // and 2.
  server->route("POST", path, Response{.chunks = {"[]"}});
  EXPECT_EQ(outcome(run(message_actions::fetch_message_details(api, session(), room, ids))), "ok");
  requests = api_requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[1].target, path);
  EXPECT_TRUE(requests[1].body.starts_with(R"({"ids":[")" + ids[0].to_string() + "\""));
  // The first batch ends with ids[99], the hundredth id, which pins both the batch size and the
  // order of the ids. The flag follows the list in each batch, not just in the last.
  EXPECT_TRUE(requests[1].body.ends_with(ids[99].to_string() + R"("],"extended_formats":true})"));
  EXPECT_EQ(requests[2].body, R"({"ids":[")" + ids[100].to_string() + R"("],"extended_formats":true})");

  // The conversation with oneself restores saved media.
  const DmKey self = DmKey::create(k_own, k_own).value();
  // The key is built from k_own twice, and that alone adds restore_saved=true to the query. The
  // room requests above go to the bare path.
  const std::string self_path = message_actions::thread_path(message_actions::ForwardThread::dm(self)) + "/message-details";
  EXPECT_EQ(answer("POST", self_path, "[" + decorations_json(ids[0]) + "]",
                   message_actions::fetch_message_details(api, session(), message_actions::ForwardThread::dm(self), {ids[0]})),
            "ok");
  EXPECT_EQ(last().target, self_path + "?restore_saved=true");
  // The count is taken before the two calls below, because neither may send anything. A repeated
  // id is refused up front, and an empty list succeeds with nothing to ask.
  const std::size_t before = api_requests().size();
  EXPECT_EQ(outcome(run(message_actions::fetch_message_details(api, session(), room, {ids[0], ids[1], ids[0]}))),
            message_actions::k_bad_messaging_answer);
  EXPECT_EQ(api_requests().size(), before);
  EXPECT_EQ(outcome(run(message_actions::fetch_message_details(api, session(), room, {}))), "ok");
  EXPECT_EQ(api_requests().size(), before);
}

// The answer has to name the message that was asked for and give it a position above zero. The
// same JSON passes with k_msg and "1", then fails once with only the id changed and once with only
// the position changed.
TEST_F(ThreadOperations, SingleMessage) {
  const message_actions::ForwardThread room = message_actions::ForwardThread::room(k_room);
  const std::string path = "/api/v1/social/room/" + k_room.to_string() + "/messages/" + k_msg.to_string();
  // The position is passed as text so that a case can write any value into the quoted field,
  // including the refused "0".
  const auto details = [](const Uuid& id, std::string_view position) {
    return R"({"message":{"id":")" + id.to_string() + R"(","author_id":")" + k_peer.to_string() +
           R"(","content":"x","position":")" + std::string(position) + R"(","created_at_ms":1},"reactions":[]})";
  };
  server->route("GET", path, Response{.chunks = {details(k_msg, "1")}});
  auto result = run(message_actions::fetch_message(api, session(), room, k_msg));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value(), 1);
  EXPECT_EQ(last().target, path);
  EXPECT_EQ(answer("GET", path, details(k_other, "1"), message_actions::fetch_message(api, session(), room, k_msg)),
            message_actions::k_bad_messaging_answer);
  EXPECT_EQ(answer("GET", path, details(k_msg, "0"), message_actions::fetch_message(api, session(), room, k_msg)),
            message_actions::k_bad_messaging_answer);
}

// Pins the order of the parameters and which of them may be missing. An empty search text still
// sends q=, while the optional bounds and an empty filter add nothing to the query.
TEST_F(ThreadOperations, SearchQueryOrder) {
  const message_actions::ForwardThread room = message_actions::ForwardThread::room(k_room);
  const std::string path = message_actions::thread_path(room) + "/search";
  EXPECT_EQ(answer("GET", path, R"({"messages":[]})",
                   message_actions::search_messages(api, session(), room, "", std::nullopt, std::nullopt, std::nullopt, {})),
            "ok");
  EXPECT_EQ(last().target, path + "?q=");
  message_actions::SearchFilter filter{"ann", message_actions::SearchKind::Image};
  // The text is form encoded: & becomes %26, = becomes %3D and the space becomes +, so it cannot
  // split into further parameters. The answer is refused because it names a next_before cursor
  // without holding a single message; the request has gone out by then, so its target can still be
  // checked.
  EXPECT_EQ(answer("GET", path, R"({"messages":[],"next_before":"5"})",
                   message_actions::search_messages(api, session(), room, "a&b=c d", pos(100), 1000, 2000, filter)),
            message_actions::k_bad_messaging_answer);
  EXPECT_EQ(last().target, path + "?q=a%26b%3Dc+d&before=100&from_ms=1000&until_ms=2000&author=ann&kind=image");
}

// One function both reads and writes the policy: std::nullopt sends a GET with no body, and a bool
// sends a PUT that carries it. The second half forwards a message from a room into the direct
// conversation.
TEST_F(ThreadOperations, Forwarding) {
  const message_actions::ForwardThread dm_thread = message_actions::ForwardThread::dm(k_key);
  const std::string policy = message_actions::thread_path(dm_thread) + "/forward-policy";
  EXPECT_EQ(answer("GET", policy, R"({"blocked":true})",
                   message_actions::forward_policy(api, session(), dm_thread, std::nullopt)),
            "ok");
  EXPECT_EQ(last().method, "GET");
  EXPECT_EQ(last().body, "");
  // The policy is set to false here, so the test tells a given false apart from an absent value.
  // Treating the two alike would send a GET, which this PUT route does not answer.
  server->route("PUT", policy, Response{.chunks = {R"({"blocked":false})"}});
  auto put = run(message_actions::forward_policy(api, session(), dm_thread, false));
  ASSERT_TRUE(put);
  EXPECT_FALSE(put->blocked);
  EXPECT_EQ(last().body, R"({"blocked":false})");
  EXPECT_EQ(last().body.size(), 17U);
  // An unknown field makes the answer fail even though blocked itself is present and valid.
  EXPECT_NE(answer("GET", policy, R"({"blocked":true,"x":1})",
                   message_actions::forward_policy(api, session(), dm_thread, std::nullopt)),
            "ok");

  const message_actions::ForwardThread room = message_actions::ForwardThread::room(k_room);
  const std::string forward = "/api/v1/social/room/" + k_room.to_string() + "/messages/" + k_msg.to_string() + "/forward";
  // The message is posted under the room it comes from, while the target conversation travels
  // inside the request. The sent body is compared with request.body(), so this test checks that it
  // is passed on unchanged, not how it is encoded.
  const message_actions::ForwardRequest request{k_other, dm_thread, false, true, "see", true};
  EXPECT_EQ(answer("POST", forward, "\"" + k_peer.to_string() + "\"",
                   message_actions::forward_message(api, session(), room, k_msg, request)),
            "ok");
  EXPECT_EQ(last().body, request.body());
  // The answer is a bare JSON string with an id. The nil id parses as a UUID but is still refused
  // as the result of a forward.
  EXPECT_NE(answer("POST", forward, "\"00000000-0000-0000-0000-000000000000\"",
                   message_actions::forward_message(api, session(), room, k_msg, request)),
            "ok");
}

TEST_F(ThreadOperations, MaterialCounts) {
  const std::string path = "/api/v1/social/guilds/" + k_guild.to_string() + "/materials";
  // The gifs count is 2^64 - 1, the largest unsigned 64-bit value, so a signed or narrower field
  // would fail to read it. There is no voices count, and the answer is accepted with that field
  // left empty.
  const std::string counts = R"({"photos":1,"videos":2,"files":3,"links":4,"audio":5,"gifs":18446744073709551615})";
  server->route("GET", path, Response{.chunks = {counts}});
  auto read = run(message_actions::fetch_guild_material_counts(api, session(), k_guild));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->voices);
  EXPECT_EQ(last().target, path);
  // The same counts padded to 1025 are refused for their size, with a text of its own, and not as
  // a malformed answer.
  EXPECT_EQ(answer("GET", path, padded(counts, 1025), message_actions::fetch_guild_material_counts(api, session(), k_guild)),
            "Ответ превышает допустимый размер");
}

TEST_F(ThreadOperations, ReactionInboxAndPeople) {
  const std::string inbox = "/api/v1/social/reaction-inbox";
  const std::string empty_inbox = R"({"after":"120","more":false,"threads":[],"mentions":[],"arrivals":[]})";
  EXPECT_EQ(answer("GET", inbox, empty_inbox, message_actions::fetch_reaction_inbox(api, session(), std::nullopt)), "ok");
  EXPECT_EQ(last().target, inbox);
  // The answer's after cursor may not lie behind the one that was sent: 120 is refused when the
  // request asked for what follows 121. Without a cursor in the request, the same answer passes.
  EXPECT_EQ(answer("GET", inbox, empty_inbox, message_actions::fetch_reaction_inbox(api, session(), pos(121))),
            message_actions::k_bad_messaging_answer);
  EXPECT_EQ(last().target, inbox + "?after=121");

  const message_actions::ForwardThread room = message_actions::ForwardThread::room(k_room);
  const std::string people =
      "/api/v1/social/room/" + k_room.to_string() + "/messages/" + k_msg.to_string() + "/reaction-people";
  EXPECT_EQ(answer("GET", people, R"({"names":[],"more":false})",
                   message_actions::fetch_reaction_people(api, session(), room, k_msg, "👍 x")),
            "ok");
  // The emoji is sent as its UTF-8 bytes, F0 9F 91 8D, each percent encoded, and the space becomes
  // + as in the search query.
  EXPECT_EQ(last().target, people + "?emoji=%F0%9F%91%8D+x");
}

// Both feeds move forward only. Without a cursor the direct message feed asks for latest=true, and
// with one it asks for what comes after it.
TEST_F(ThreadOperations, ChangeFeeds) {
  const std::string changes = "/api/v1/social/dm-changes";
  EXPECT_EQ(answer("GET", changes, R"({"events":[],"next_after":"0","has_more":false})",
                   message_actions::fetch_dm_changes(api, session(), std::nullopt)),
            "ok");
  EXPECT_EQ(last().target, changes + "?latest=true");
  // The feed would step back from 7 to 6 here. Accepting that cursor would make the next request
  // read changes already seen.
  EXPECT_EQ(answer("GET", changes, R"({"events":[],"next_after":"6","has_more":false})",
                   message_actions::fetch_dm_changes(api, session(), pos(7))),
            message_actions::k_bad_messaging_answer);
  EXPECT_EQ(last().target, changes + "?after=7");

  const std::string notifications = "/api/v1/social/guilds/" + k_guild.to_string() + "/notifications";
  const std::string event = R"({"position":"P","room_id":")" + k_room.to_string() + R"(","message_id":")" +
                            k_msg.to_string() + R"(","actor_id":")" + k_peer.to_string() + R"(","kind":"mention"})";
  // Builds a page around one event, putting the given position in place of "P". The search
  // includes the quotes, so three characters are replaced and the quotes are written again around
  // the number.
  const auto page = [&](std::string position) {
    std::string e = event;
    e.replace(e.find("\"P\""), 3, "\"" + position + "\"");
    return R"({"events":[)" + e + R"(],"next_after":"20","has_more":true})";
  };
  EXPECT_EQ(answer("GET", notifications, page("11"),
                   message_actions::fetch_community_notifications(api, session(), k_guild, pos(10))),
            "ok");
  EXPECT_EQ(last().target, notifications + "?after=10");
  // Events must lie strictly after the cursor: with after=10 an event at 11 passes and one at 10
  // is refused, although next_after is 20 in both pages.
  EXPECT_EQ(answer("GET", notifications, page("10"),
                   message_actions::fetch_community_notifications(api, session(), k_guild, pos(10))),
            message_actions::k_bad_messaging_answer);
}

TEST_F(ThreadOperations, VoiceNeighborsLinkPreviewActivity) {
  const message_actions::ForwardThread room = message_actions::ForwardThread::room(k_room);
  const std::string voice = message_actions::thread_path(room) + "/voice-neighbors";
  // An empty object is a valid answer, so a voice message may have no neighbor on either side. The
  // query names the message by both its position and its file.
  EXPECT_EQ(answer("GET", voice, "{}", message_actions::fetch_voice_neighbors(api, session(), room, pos(42), k_msg)), "ok");
  EXPECT_EQ(last().target, voice + "?position=42&file=" + k_msg.to_string());

  const std::string preview = "/api/v1/social/link-preview";
  EXPECT_EQ(answer("POST", preview, R"({"site_name":"s","title":"t"})",
                   message_actions::fetch_link_preview(api, session(), "https://a.example/\"x\"")),
            "ok");
  // The quotes inside the address arrive escaped, so the body stays valid JSON whatever the
  // address holds.
  EXPECT_EQ(last().body, R"({"url":"https://a.example/\"x\""})");
  // Leaving out the title, with site_name still present, is enough for the preview to be refused.
  EXPECT_NE(answer("POST", preview, R"({"site_name":"s"})",
                   message_actions::fetch_link_preview(api, session(), "https://a.example/")),
            "ok");

  const std::string activity = message_actions::thread_path(room) + "/activity";
  std::string peers;
  // Builds 51 peers, one more than the limit=50 that the request asks for. The client holds the
  // service to that limit and refuses the whole answer instead of cutting it short.
  for (int i = 0; i < 51; ++i) {
    if (i > 0) peers += ",";
    peers += R"({"account_id":")" + k_peer.to_string() + R"(","presence":"online","typing":false})";
  }
  EXPECT_EQ(answer("GET", activity, R"({"peers":[)" + peers + "]}",
                   message_actions::fetch_thread_activity(api, session(), room)),
            message_actions::k_bad_messaging_answer);
  EXPECT_EQ(last().target, activity + "?limit=50");

  // The batch task hands back its key with the page, and nothing on an error.
  server->route("GET", activity, Response{.chunks = {R"({"peers":[]})"}});
  auto loaded = run(message_actions::load_thread_activity(std::string("room-1"), room, api, session()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->key, "room-1");
  EXPECT_EQ(loaded->thread, room);
  server->route("GET", activity, Response{.status = 404});
  // The key may be of any type the caller picks, a string above and an int here. The 404 leaves an
  // empty result, so the error's details do not reach the caller.
  EXPECT_FALSE(run(message_actions::load_thread_activity(7, room, api, session())).has_value());
}

// Writes count accounts with consecutive ids, starting at first and spread over the last two
// bytes. The cursor fills only the last byte, so next has to stay below 256; the tests go up to
// 21. Without next the field is left out, which marks the last page.
std::string block_page(int first, int count, std::optional<int> next) {
  std::string out = R"({"blocked":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    Uuid::Bytes bytes{};
    bytes[14] = static_cast<std::uint8_t>((first + i) >> 8);
    bytes[15] = static_cast<std::uint8_t>(first + i);
    out += R"({"account_id":")" + Uuid(bytes).to_string() + R"(","username":"u"})";
  }
  out += "]";
  if (next) {
    Uuid::Bytes bytes{};
    bytes[15] = static_cast<std::uint8_t>(*next);
    out += R"(,"next_after":")" + Uuid(bytes).to_string() + "\"";
  }
  return out + "}";
}

TEST_F(ThreadOperations, BlockedAccountsFollowTwentyPagesAtMost) {
  const std::string path = "/api/v1/social/blocks";
  // A service that keeps naming a greater cursor: each answer is held back
  // until the next page is routed, so every request gets its own page.
  const session::Session signed_in = session();
  // Page p holds ids 2p - 1 and 2p and names cursor p, so page 1 has ids 1 and 2 with cursor 1.
  // The cursors only have to grow; they need not match the last id on the page.
  server->route("GET", path, Response{.chunks = {block_page(1, 2, 1)}, .stall = true});
  auto handle = rt.spawn(blocks::list_blocked_accounts(api, signed_in));
  for (int page = 1; page <= 20; ++page) {
    // The order of these three steps matters. The request must have arrived before the route
    // changes, and the next page must be routed before the release, or the client could ask again
    // and meet the old cursor.
    wait_for_hits("GET", path, static_cast<std::size_t>(page));
    server->route("GET", path, Response{.chunks = {block_page(page * 2 + 1, 2, page + 1)}, .stall = true});
    server->release_stalls();
  }
  // The wait and the task each wrap the result once, so both layers must hold a value before the
  // operation's own result is read.
  auto joined = rt.block_on(runtime::wait(handle));
  ASSERT_TRUE(joined && *joined);
  auto entries = **joined;
  ASSERT_TRUE(entries) << entries.error().text();
  // Twenty pages of two accounts make 40. The twentieth page still names a cursor and page 21 is
  // already routed, so the limit alone ends the listing, and it ends as a success with what was
  // gathered.
  EXPECT_EQ(entries->size(), 40U);
  auto requests = api_requests();
  ASSERT_EQ(requests.size(), 20U);
  EXPECT_EQ(requests[0].target, path);
  Uuid::Bytes one{};
  one[15] = 1;
  EXPECT_EQ(requests[1].target, path + "?after=" + Uuid(one).to_string());

  // The same cursor again is refused, and so is a page of 51.
  server->route("GET", path, Response{.chunks = {block_page(1, 2, 5)}});
  EXPECT_EQ(outcome(run(blocks::list_blocked_accounts(api, signed_in))), message_actions::k_bad_messaging_answer);
  EXPECT_EQ(answer("GET", path, block_page(1, 51, std::nullopt), blocks::list_blocked_accounts(api, signed_in)),
            message_actions::k_bad_messaging_answer);
  server->route("GET", path, Response{.chunks = {block_page(1, 50, std::nullopt)}});
  auto fifty = run(blocks::list_blocked_accounts(api, signed_in));
  ASSERT_TRUE(fifty);
  EXPECT_EQ(fifty->size(), 50U);
}

TEST_F(ThreadOperations, RoomPreferenceDraftsScheduled) {
  const std::string preference = "/api/v1/social/rooms/" + k_room.to_string() + "/notification-preference";
  EXPECT_EQ(answer("GET", preference, R"({"mode":"muted"})",
                   message_actions::fetch_room_notification_preference(api, session(), k_room)),
            "ok");
  // The mode is the same valid one as above, so the extra field alone causes the refusal.
  EXPECT_NE(answer("GET", preference, R"({"mode":"muted","x":1})",
                   message_actions::fetch_room_notification_preference(api, session(), k_room)),
            "ok");

  const std::string drafts = "/api/v1/social/drafts";
  const std::string entry = R"({"scope":"dm","thread_id":")" + k_peer.to_string() + R"(","content":"C","updated_at_ms":0})";
  EXPECT_EQ(answer("GET", drafts, R"({"drafts":[)" + entry + "]}", drafts::fetch_drafts(api, session())), "ok");
  std::string blank = entry;
  // The content becomes a space and an escaped U+3000, the ideographic space. A draft of nothing
  // but white space is refused, and the check has to know Unicode white space, not just the ASCII
  // kind.
  blank.replace(blank.find("\"C\""), 3, "\" \\u3000\"");
  EXPECT_EQ(answer("GET", drafts, R"({"drafts":[)" + blank + "]}", drafts::fetch_drafts(api, session())),
            message_actions::k_bad_messaging_answer);

  const message_actions::ForwardThread dm_thread = message_actions::ForwardThread::dm(k_key);
  const std::string scheduled = "/api/v1/social/dm/" + k_key.to_string() + "/scheduled";
  // A list entry comes as an array in field order, whereas the single scheduled message below
  // comes as an object with named fields.
  EXPECT_EQ(answer("GET", scheduled,
                   R"([[")" + k_msg.to_string() + R"(",{"kind":"when_online"},"p",false]])",
                   message_actions::list_scheduled_messages(api, session(), dm_thread)),
            "ok");
  EXPECT_EQ(answer("GET", scheduled + "/" + k_msg.to_string(), R"({"content":"c","when":{"kind":"at","at_ms":5}})",
                   message_actions::fetch_scheduled_message(api, session(), dm_thread, k_msg)),
            "ok");
  const std::string count = message_actions::thread_path(dm_thread) + "-count";
  EXPECT_EQ(count, "/api/v1/social/dm/" + k_key.to_string() + "-count");
  const std::string count_path = scheduled + "-count";
  // 65535 is the largest 16-bit unsigned value and passes; 65536 would wrap to 0 in such a field
  // and is refused instead. The answer is a bare number, so even a valid 7 is refused once it is
  // padded to 33.
  EXPECT_EQ(answer("GET", count_path, "65535", message_actions::count_scheduled_messages(api, session(), dm_thread)), "ok");
  EXPECT_NE(answer("GET", count_path, "65536", message_actions::count_scheduled_messages(api, session(), dm_thread)), "ok");
  EXPECT_EQ(answer("GET", count_path, padded("7", 33), message_actions::count_scheduled_messages(api, session(), dm_thread)),
            "Ответ превышает допустимый размер");
}

}  // namespace
}  // namespace veska::client_core
