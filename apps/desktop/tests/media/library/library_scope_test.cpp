// The library in a signed-in view: the chats a scope covers and whether it
// may still be shown; the main slot's opening, gathering, server paging,
// delayed search and leaving, the viewers' lists and the counts; and the
// panel drawn in a test window at 1280×800 (golden element and
// accessibility dumps, its controls driven by clicks) with the section rows.

#include "veska/desktop/chat_preview/media/library/library_scope.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../direct_client_support.hpp"
#include "../../dump_support.hpp"
#include "../../element_centre.hpp"
#include "veska/desktop/chat_preview/media/library/library_panel.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::media::library {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace library_scope_test {

// A server room gets an identifier made from its chat index, room(2, true) being "room-2". A local
// room has none and is marked Local.
RoomEntry room(std::size_t chat, bool server) {
  RoomEntry out;
  out.chat_index = chat;
  out.server = server ? RoomServer::Text : RoomServer::Local;
  if (server) out.server_room = "room-" + std::to_string(chat);
  return out;
}

TEST(LibraryScope, ChatsAndAccessByScope) {
  // Chats 0 and 1 are conversations, the second one blocked. The five with peer 0 serve as the
  // chats behind the community rooms, which refer to them by index 2 to 6.
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1},
                                         {.peer = 2, .status = ConversationStatus::BlockedByYou},
                                         {.peer = 0},
                                         {.peer = 0},
                                         {.peer = 0},
                                         {.peer = 0},
                                         {.peer = 0}});
  client.update([](ChatPreview& v, ViewContext&) {
    CommunityEntry server;
    server.server_key = v.online->session->account_key();
    server.community_id = protocol::Uuid::parse("00000000-0000-4000-8000-000000000050").value();
    server.rooms = {room(2, true), room(3, true), room(4, true)};
    // Room 1 becomes a voice room and room 2 a deleted one, so of chats 2, 3 and 4 the community
    // can offer just chat 2.
    server.rooms[1].server = RoomServer::Voice;
    server.rooms[1].voice = true;
    server.rooms[2].deleted = true;
    CommunityEntry local;  // the local example's: per-role rules, the user a plain member
    local.rooms = {room(5, false), room(6, false)};
    local.rooms[0].is_private = true;  // default view right: owners and admins only
    local.rooms[1].is_private = true;
    // Both local rooms are private, and this right lets a plain member see the second. The pair
    // shows that the right decides, since the rooms are otherwise set up alike.
    local.rooms[1].permissions[static_cast<std::size_t>(k_role_member)].view = 1;
    // Copied after the rooms were marked, so it differs from the first community in the hidden
    // flag alone, and its refusal below can't have another cause.
    CommunityEntry hidden = server;
    hidden.hidden = true;
    v.communities = {server, local, hidden};
  });
  struct Case {
    LibraryScope scope;
    std::vector<std::size_t> chats;
    bool accessible;
  };
  // A scope is kind, index and sub-index: kind 0 is a conversation, 1 a whole community, 2 one
  // room of it. The two answers are separate, as the voice room shows: it covers no chats and may
  // still be shown. Indices past the end give an empty, closed scope.
  const std::vector<Case> cases = {
      {{0, 1, 0}, {}, false},          // blocked conversation
      {{1, 0, 0}, {2}, true},          // voice and deleted rooms left out
      {{2, 0, 1}, {}, true},           // a voice room lists nothing but may show
      {{2, 0, 2}, {}, false},          // deleted room
      {{2, 0, 7}, {}, false},          // no such room
      {{1, 1, 0}, {6}, true},          // local rooms by their view right
      {{2, 1, 0}, {}, false},
      {{1, 2, 0}, {}, false},          // hidden community
      {{1, 9, 0}, {}, false},          // no such community
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.scope.kind) + "/" + std::to_string(c.scope.index) + "/" +
                             std::to_string(c.scope.sub_index);
    EXPECT_EQ(library_scope_chats(client.read(), c.scope), c.chats) << name;
    EXPECT_EQ(library_scope_accessible(client.read(), c.scope), c.accessible) << name;
  }
  // A conversation is shown only while the peer panel shows it.
  EXPECT_EQ(library_scope_chats(client.read(), {0, 0, 0}), (std::vector<std::size_t>{0}));
  // Covering a chat isn't enough for a conversation: the scope lists chat 0 already, yet stays
  // closed until the peer panel is on that same chat.
  EXPECT_FALSE(library_scope_accessible(client.read(), {0, 0, 0}));
  client.update([](ChatPreview& v, ViewContext&) { v.message_tools->peer_panel.emplace().chat = 0; });
  EXPECT_TRUE(library_scope_accessible(client.read(), {0, 0, 0}));
  EXPECT_FALSE(library_scope_accessible(client.read(), {0, 2, 0}));
  // A server community whose deletion is scheduled covers nothing.
  client.update([](ChatPreview& v, ViewContext&) { v.communities[0].deletion_at = 1; });
  // The first community passed both checks in the table above; the deletion time is the one thing
  // changed since.
  EXPECT_TRUE(library_scope_chats(client.read(), {1, 0, 0}).empty());
  EXPECT_FALSE(library_scope_accessible(client.read(), {1, 0, 0}));
}

TEST(LibraryScope, LoadedHistoryAsTheLibraryReadsIt) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext&) {
    ChatMessage first;
    first.id = 1;
    first.created_at_ms = 1000;
    first.text = "смотри https://a.example";
    // The copy takes over all fields of the first message, so the id, time and text that must
    // differ are set again below.
    ChatMessage second = first;
    second.id = 2;
    second.created_at_ms = 2000;
    second.text = "вложения";
    v.chats[0].messages = {first, second};
    LoadedMessage loaded;
    AttachmentItem photo;
    photo.name = "cat.jpg";
    photo.inline_media = true;
    AttachmentItem file;
    file.name = "report.pdf";
    AttachmentItem voice;
    voice.name = "voice.ogg";
    voice.role = AttachmentRole::VoiceMessage;
    // Attachments are stored in two parts but numbered as one list: the photo is 0, the file 1 and
    // the voice message 2. The key of the loaded entry is the chat index with the message id.
    loaded.first_attachment = photo;
    loaded.more_attachments = {file, voice};
    v.message_tools->loaded_messages[{0, 2}] = loaded;
  });
  // Message 1 has no loaded entry, yet its link counts, because texts come from the chat and
  // attachments from the loaded entries. The one voice message accounts for both audio and voices.
  const Counts counts = loaded_scope_counts(client.read(), {0});
  EXPECT_EQ(counts.photos, 1U);
  EXPECT_EQ(counts.files, 1U);
  EXPECT_EQ(counts.links, 1U);
  EXPECT_EQ(counts.audio, 1U);
  EXPECT_EQ(counts.voices, 1U);
  std::vector<MediaLibraryItem> items;
  // The empty braces are a bound without a filter, and the empty string is no search, so the kind
  // alone selects.
  gather_local_items(items, LibraryKind::Files, 0, loaded_library_messages(client.read(), 0), {}, "");
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(items[0].message, 2U);
  EXPECT_EQ(items[0].time_ms, 2000);
  EXPECT_EQ(std::get<MediaLibraryItem::Attachment>(items[0].content).index, 1U);
  // A chat index beyond the list gives no messages, so callers needn't check it first.
  EXPECT_TRUE(loaded_library_messages(client.read(), 5).empty());
}

}  // namespace library_scope_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::library

namespace veska::desktop::chat_preview::media::library {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace library_view_test {

// Kind 0, index 0: the conversation in chat 0. load_history opens the peer panel on it, without
// which this scope may not be shown.
constexpr LibraryScope k_direct{0, 0, 0};

ProfileCard card(CommunityView view) {
  ProfileCard out;
  out.content = CommunityForm{std::move(view)};
  return out;
}

// Sets no media type, so in these tests the inline flag is what separates a photo from a file.
AttachmentItem attachment(std::string name, bool picture) {
  AttachmentItem item;
  item.name = std::move(name);
  item.inline_media = picture;
  return item;
}

/// Chat 0 with three loaded messages: a photo and a file, a link, a photo.
void load_history(ChatPreview& v) {
  const auto message = [](std::uint64_t id, std::int64_t at, std::string text) {
    ChatMessage out;
    out.id = id;
    out.created_at_ms = at;
    out.text = std::move(text);
    return out;
  };
  // The times rise with the ids, so the newest-first order of the library is the reverse of this
  // one.
  v.chats[0].messages = {message(1, 1'000, ""), message(2, 2'000, "https://a.example"), message(3, 3'000, "")};
  LoadedMessage first;
  first.first_attachment = attachment("cat.jpg", true);
  first.more_attachments = {attachment("report.pdf", false)};
  v.message_tools->loaded_messages[{0, 1}] = first;
  LoadedMessage third;
  third.first_attachment = attachment("dog.png", true);
  v.message_tools->loaded_messages[{0, 3}] = third;
  // Part of the history on purpose: a conversation's library shows and loads only while this panel
  // is on its chat.
  v.message_tools->peer_panel.emplace().chat = 0;
}

// Requires an open library, since main is dereferenced unchecked. The reference points into the
// view's state and must not be used after the library is left.
const MediaLibraryState& slot(const ChatPreview& v) { return *v.message_tools->media_library->main; }

std::chrono::year_month_day january_2024() {
  return std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::month{1}, std::chrono::day{1}};
}

// Gives the message ids in list order, one for every item, so a message with two listed
// attachments appears twice.
std::vector<std::uint64_t> messages(const ChatPreview& v) {
  std::vector<std::uint64_t> out;
  for (const MediaLibraryItem& item : slot(v).paging.items) out.push_back(item.message);
  return out;
}

TEST(LibraryView, OpensGathersLoadedHistoryAndLeaves) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext& cx) {
    load_history(v);
    // Opening collects the loaded history within the same update, so the checks below need no
    // waiting.
    open_media_library(v, k_direct, LibraryKind::Photos, nullptr, cx);
  });
  const ChatPreview& view = client.read();
  ASSERT_TRUE(media_library_shown(view));
  EXPECT_EQ(messages(view), (std::vector<std::uint64_t>{3, 1})) << "newest first";
  // This client has no announced history search, so the library takes what is loaded and queues no
  // pages. PagedClient further down covers the other way.
  EXPECT_TRUE(slot(view).paging.queue.empty()) << "no server pages this kind";
  EXPECT_FALSE(slot(view).paging.loading);
  EXPECT_FALSE(slot(view).search_input.has_value()) << "photos have no search";
  EXPECT_EQ(slot(view).zoom, 4);
  ASSERT_TRUE(view.pending_focus_handle.has_value());
  // Opening just leaves a request for the focus, here on the back button. It is carried out later,
  // when the view is drawn.
  EXPECT_EQ(*view.pending_focus_handle, *slot(view).back_focus);
  // The viewers' lists: the photos for the lightbox, the file for the other.
  client.update([](ChatPreview& v, ViewContext& cx) { open_media_library(v, k_direct, LibraryKind::Files, nullptr, cx); });
  // An entry is chat, message and index: report.pdf is the second attachment of message 1, hence
  // index 1. With true the lightbox's pictures are asked for, and the list is empty while Files is
  // open, although photos are loaded.
  EXPECT_EQ(library_viewer_items(view, false), (std::vector<LibraryViewerEntry>{{0, 1, 1}}));
  EXPECT_TRUE(library_viewer_items(view, true).empty()) << "only the open kind's items";
  ASSERT_NE(library_attachment(view, 0, 1, 1), nullptr);
  EXPECT_EQ(library_attachment(view, 0, 1, 1)->name, "report.pdf");
  EXPECT_EQ(chat_rules::attachment_of(view, 0, 1, 1)->name, "report.pdf");
  // With a single entry both directions end at once; stepping doesn't wrap round to the same file.
  // Step 0 gives the entry itself.
  EXPECT_EQ(library_viewer_neighbor(view, {0, 1, 1}, 1), std::nullopt);
  EXPECT_EQ(library_viewer_neighbor(view, {0, 1, 1}, -1), std::nullopt);
  EXPECT_EQ(library_viewer_neighbor(view, {0, 1, 1}, 0), (LibraryViewerEntry{0, 1, 1}));
  // The largest possible step must be refused as out of range. Adding it to a position without a
  // check would overflow a signed number.
  EXPECT_EQ(library_viewer_neighbor(view, {0, 1, 1}, std::numeric_limits<std::int64_t>::max()), std::nullopt);
  ASSERT_TRUE(slot(view).search_input.has_value()) << "files search by name";

  // Back keeps the person panel; close closes it.
  client.update([](ChatPreview& v, ViewContext& cx) { leave_media_library(v, false, nullptr, cx); });
  EXPECT_FALSE(view.message_tools->media_library->main.has_value());
  EXPECT_TRUE(view.message_tools->peer_panel.has_value());
  // With true, leaving also closes the person panel behind the library; the call before it passed
  // false and kept the panel.
  client.update([](ChatPreview& v, ViewContext& cx) {
    open_media_library(v, k_direct, LibraryKind::Links, nullptr, cx);
    leave_media_library(v, true, nullptr, cx);
  });
  EXPECT_FALSE(view.message_tools->media_library->main.has_value());
  EXPECT_FALSE(view.message_tools->peer_panel.has_value());
}

TEST(LibraryView, EscapeKeepsTypedSearchThenClosesTheCalendarThenGoesBack) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext& cx) {
    load_history(v);
    open_media_library(v, k_direct, LibraryKind::Files, nullptr, cx);
    cx.update_entity(
        *v.message_tools->media_library->main->search_input,
        [](ui::TextInput& field, ui::TextInput::Cx& icx) { field.set_text("отчёт", ui::InputWindow{}, icx); });
    // False means the key wasn't used here, so the text field can still act on it. Emptying the
    // field first is what lets the next calls reach the calendar and the library.
    EXPECT_FALSE(message_tools::menus::media_library_escape(v, cx)) << "the field with text keeps the key";
    cx.update_entity(*v.message_tools->media_library->main->search_input,
                     [](ui::TextInput& field, ui::TextInput::Cx& icx) { field.set_text("", ui::InputWindow{}, icx); });
    v.message_tools->media_library->main->calendar_month = january_2024();
    // Each press undoes one layer, the innermost first: this one closes the calendar and must
    // leave the library open, and the next one goes back.
    EXPECT_TRUE(message_tools::menus::media_library_escape(v, cx));
    ASSERT_TRUE(v.message_tools->media_library->main.has_value());
    EXPECT_FALSE(v.message_tools->media_library->main->calendar_month.has_value());
    EXPECT_TRUE(message_tools::menus::media_library_escape(v, cx));
    EXPECT_FALSE(v.message_tools->media_library->main.has_value());
    EXPECT_TRUE(v.message_tools->peer_panel.has_value()) << "Escape goes back, it does not close";
    EXPECT_FALSE(message_tools::menus::media_library_escape(v, cx)) << "nothing open";
  });
}

TEST(LibraryView, AScopeThatMayNoLongerShowActsOnNothing) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}, {.peer = 0}});
  client.update([](ChatPreview& v, ViewContext& cx) {
    load_history(v);
    CommunityEntry community;
    community.server_key = v.online->session->account_key();
    RoomEntry room;
    room.chat_index = 1;
    room.server = RoomServer::Text;
    community.rooms = {room};
    v.communities = {community};
    // A community's library is tied to its info card, which therefore has to be on top of the
    // stack before the library is opened.
    v.profile_stack.cards.push_back(card(community_view::Info{CommunityTarget::guild(0)}));
    open_media_library(v, LibraryScope{1, 0, 0}, LibraryKind::Photos, nullptr, cx);
  });
  EXPECT_TRUE(media_library_shown(client.read()));
  // Another card on top: the library belongs to the one under it.
  client.update([](ChatPreview& v, ViewContext&) { v.profile_stack.cards.push_back(card(community_view::JoinGuild{})); });
  EXPECT_FALSE(media_library_shown(client.read()));
  client.update([](ChatPreview& v, ViewContext& cx) {
    leave_media_library(v, true, nullptr, cx);
    // The library's state has to outlive the covering card, because it is shown again once that
    // card is gone. Leaving is ignored while it is covered, so the same call works after the pop.
    EXPECT_TRUE(v.message_tools->media_library->main.has_value()) << "leaving does nothing then";
    v.profile_stack.cards.pop_back();
    leave_media_library(v, true, nullptr, cx);
  });
  EXPECT_FALSE(client.read().message_tools->media_library->main.has_value());
  EXPECT_TRUE(client.read().profile_stack.cards.empty()) << "closing a community library closes its cards";
  // The direct library without the person panel on its chat does not show.
  client.update([](ChatPreview& v, ViewContext& cx) {
    // Opening still fills the slot, which lets the last check read it. The load is what gets
    // skipped: chat 0 has two loaded photos and the list stays empty.
    v.message_tools->peer_panel.reset();
    open_media_library(v, k_direct, LibraryKind::Photos, nullptr, cx);
  });
  EXPECT_FALSE(media_library_shown(client.read()));
  EXPECT_TRUE(slot(client.read()).paging.items.empty()) << "no reload for a scope that may not show";
}

/// A client whose chat 0 is a conversation of the service with a photo and
/// a file, its server announcing the scoped search and the batch details.
struct PagedClient : testing::DirectClient {
  // Static because the conversation and its files must be on the service before a client is
  // constructed, as the tests below do in that order.
  static void seed(testing::DirectService& service) {
    service.chats.serve_interface_routes();
    const std::string key = service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    // Set before the files are delivered, so that their message gets a fixed time.
    service.chats.set_time_ms(1'700'000'000'000);
    service.chats.deliver_files(key, testing::peer_id(1), "отпуск",
                                {{"00000000-0000-4000-8000-000000000701", "cat.jpg", "jpeg", true},
                                 {"00000000-0000-4000-8000-000000000702", "report.pdf", "pdf"}});
  }
  explicit PagedClient(testing::DirectService& service) : DirectClient(service, {{.peer = 1}}) {
    update([](ChatPreview& v, ViewContext&) {
      // Both abilities are stored under the account's key. The sets are filled by hand here, and
      // with them the library asks the service for pages instead of collecting the loaded history.
      const auto key = v.online->session->account_key();
      v.message_tools->capability_sets.scoped_search.insert(key);
      v.message_tools->capability_sets.batch_details.insert(key);
      v.message_tools->peer_panel.emplace().chat = 0;
    });
  }
};

TEST(LibraryView, AServerThatSearchesHistoryPagesTheLibrary) {
  testing::DirectService service;
  PagedClient::seed(service);
  PagedClient client(service);
  client.update([](ChatPreview& v, ViewContext& cx) { open_media_library(v, k_direct, LibraryKind::Photos, nullptr, cx); });
  // Loading is already set when the opening update returns, so the wait below can't succeed before
  // the first page was asked for.
  EXPECT_TRUE(slot(client.read()).paging.loading);
  client.wait_for([](const ChatPreview& v) { return !slot(v).paging.loading; }, "the library's first page");
  ASSERT_EQ(slot(client.read()).paging.items.size(), 1U);
  EXPECT_EQ(std::get<MediaLibraryItem::Attachment>(slot(client.read()).paging.items[0].content).item.name, "cat.jpg");
  EXPECT_FALSE(slot(client.read()).paging.failed);
  // One page takes two requests: a search for the matching messages, then one batch for their
  // details. A second batch would mean that details are fetched piecemeal.
  EXPECT_EQ(service.chats.search_requests().size(), 1U);
  EXPECT_EQ(service.chats.details_requests().size(), 1U);

  // A late result of an older generation is dropped.
  client.update([](ChatPreview& v, ViewContext& cx) {
    LibraryLoadResult stale;
    // A new generation matches no running load. The page itself is well formed and carries a real
    // item, so without the generation check the list would grow to 2.
    stale.generation = new_library_generation();
    stale.pages.push_back(LibraryPageResult{{std::nullopt, 0}, {slot(v).paging.items[0]}, LibraryPageResult::Outcome::Last, {}});
    apply_media_library_load(v, std::move(stale), cx);
    EXPECT_EQ(slot(v).paging.items.size(), 1U);
  });
}

TEST(LibraryView, TypingRestartsTheDelayAndOnlyTheLastChangeReloads) {
  testing::DirectService service;
  PagedClient::seed(service);
  PagedClient client(service);
  client.update([](ChatPreview& v, ViewContext& cx) { open_media_library(v, k_direct, LibraryKind::Files, nullptr, cx); });
  client.wait_for([](const ChatPreview& v) { return !slot(v).paging.loading; }, "the files' first page");
  // Taken after the first page has arrived; a search still under way would otherwise be counted as
  // one caused by typing.
  const std::size_t searches = service.chats.search_requests().size();
  // Sets the text through the field itself, so the library learns of it as it does from typing.
  const auto type = [&](std::string text) {
    client.update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(*slot(v).search_input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    });
  };
  // Kept in its normalized form, trimmed and lowered, as "rep". The old items go and loading is
  // set right away, while the request itself waits for the delay.
  type("  REP");
  EXPECT_EQ(slot(client.read()).search, "rep");
  EXPECT_TRUE(slot(client.read()).paging.items.empty());
  EXPECT_TRUE(slot(client.read()).paging.loading);
  // Copied, not referenced, since the check below compares it with whatever the slot holds then.
  const protocol::Uuid generation = slot(client.read()).paging.generation;
  client.fx.platform->advance_clock(std::chrono::milliseconds(100));
  type("rep ");
  EXPECT_EQ(slot(client.read()).paging.generation, generation) << "the same search after trimming";
  client.fx.platform->advance_clock(std::chrono::milliseconds(100));
  type("repo");
  // This makes 400 ms since the first change but 200 since the last. A timer that kept running
  // from the first would have sent its request by now; the restarted one needs slightly more.
  client.fx.platform->advance_clock(std::chrono::milliseconds(200));
  // Lets work that is already due run first; otherwise an unchanged number of searches could just
  // mean that nothing had been processed yet.
  client.fx.platform->run_until_idle();
  EXPECT_EQ(service.chats.search_requests().size(), searches) << "the delay restarted with the last change";
  EXPECT_TRUE(slot(client.read()).pending_search.has_value());
  client.fx.platform->advance_clock(std::chrono::milliseconds(20));
  // Both conditions are needed: loading is set during the delay too, and the pending search has to
  // be gone before the result counts as the last one's.
  client.wait_for([](const ChatPreview& v) { return !slot(v).paging.loading && !slot(v).pending_search; },
                  "the reload after the delay");
  EXPECT_EQ(service.chats.search_requests().size(), searches + 1) << "one reload for the burst";
  EXPECT_EQ(service.chats.search_requests().back().query, "repo");
  // "repo" is found in report.pdf and not in cat.jpg.
  ASSERT_EQ(slot(client.read()).paging.items.size(), 1U);
}

TEST(LibraryView, TypingWhilePagesArriveNeverAppliesAnOlderGeneration) {
  testing::DirectService service;
  PagedClient::seed(service);
  PagedClient client(service);
  veska::testing::BusyCores busy;
  client.update([](ChatPreview& v, ViewContext& cx) { open_media_library(v, k_direct, LibraryKind::Files, nullptr, cx); });
  // Twenty rounds over five texts end on index 19 % 5 = 4, "report", so that is the search which
  // must win. "x" occurs in neither file name, so a late result of its load would wrongly empty
  // the list.
  const std::vector<std::string> texts = {"r", "re", "x", "rep", "report"};
  for (int round = 0; round < 20; ++round) {
    const std::string& text = texts[static_cast<std::size_t>(round) % texts.size()];
    client.update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(*slot(v).search_input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
      // Reload at once now and then, so loads run while the text moves on.
      if (round % 3 == 0) reload_media_library(v, cx);
    });
  }
  // The loop never moves the test clock, so the last change still has its full delay ahead, and
  // exactly that much is added here.
  client.fx.platform->advance_clock(std::chrono::milliseconds(k_library_search_delay_ms));
  client.wait_for([](const ChatPreview& v) { return !slot(v).paging.loading && !slot(v).pending_search; },
                  "the last search's reload");
  for (const MediaLibraryItem& item : slot(client.read()).paging.items) {
    EXPECT_NE(std::get<MediaLibraryItem::Attachment>(item.content).item.name.find("report"), std::string::npos);
  }
  // Needed next to the loop above, which would also pass on an empty list.
  EXPECT_EQ(slot(client.read()).paging.items.size(), 1U);
}

TEST(LibraryView, CountsApplyOnlyForThePendingRequest) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext&) {
    load_history(v);
    // Stands for a count under way: the scope, its chats, the request number 7 and a job. The
    // answer must bring the same number to be accepted.
    v.library_count_key = LibraryCountKey{k_direct, {0}, 7, quirn::Task<void>()};
  });
  Counts counts;
  counts.photos = 12;
  client.update([&](ChatPreview& v, ViewContext& cx) {
    EXPECT_EQ(media_library_counts(v, k_direct), MaterialCountsState::loading());
    apply_library_counts(v, 8, MaterialCountsState::ready(counts), cx);
    // An answer to request 8 is dropped and the state stays loading. Otherwise numbers counted for
    // another conversation could appear under this one.
    EXPECT_EQ(media_library_counts(v, k_direct), MaterialCountsState::loading()) << "another request's answer";
    apply_library_counts(v, 7, MaterialCountsState::ready(counts), cx);
    EXPECT_EQ(media_library_counts(v, k_direct), MaterialCountsState::ready(counts));
    // The job is released once its answer is applied, while the key stays, so the counts remain
    // tied to their scope.
    EXPECT_FALSE(v.library_count_key->job.has_value());
    // Asking for a scope other than the counted one gives loading, not the numbers at hand, which
    // belong to chat 0.
    EXPECT_EQ(media_library_counts(v, LibraryScope{0, 1, 0}), MaterialCountsState::loading()) << "another scope";
    // The scope the root render counts: the person panel's conversation.
    EXPECT_EQ(shown_library_scope(v), k_direct);
    v.message_tools->peer_panel.reset();
    EXPECT_EQ(shown_library_scope(v), std::nullopt);
  });
}

}  // namespace library_view_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::library

namespace veska::desktop::chat_preview::media::library {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace library_panel_test {

namespace chr = std::chrono;
// The conversation in chat 0; Screen opens the peer panel on it, which this scope needs to be
// shown.
constexpr LibraryScope k_direct{0, 0, 0};
// 2026-12-19 in the fixed clock of the test client; stamps in 2024.
constexpr std::int64_t k_jan31 = 1'706'700'000'000;  // 2024-01-31 11:20 UTC
// 25 hours after the other stamp. The pair therefore falls on two days and in two months, which
// gives two groups whether the library groups by day or by month.
constexpr std::int64_t k_feb01 = 1'706'790'000'000;  // 2024-02-01 12:20 UTC

/// The panel (or the section rows) in a pane of the window's height; with
/// `outside`, a focusable element before and after it, as the chat screen
/// has around the library.
struct PanelHost {
  static constexpr std::string_view k_type_name = "library_panel_test::PanelHost";
  // The host owns no chat state: it draws the same view that the tests change through the client.
  quirn::Entity<ChatPreview> view;
  // Shared with Screen, because the host is built inside the window and a test has to be able to
  // switch these flags afterwards.
  std::shared_ptr<bool> sections;
  std::shared_ptr<bool> outside;
  float height = 800;
  quirn::FocusHandle before;
  quirn::FocusHandle after;
  quirn::AnyElement render(quirn::ElementContext& ecx, quirn::Context<PanelHost>& cx) {
    // Drawing needs the view to be changeable and its own context, so it runs inside an update.
    // The result can be empty, for instance with no library open, and then nothing is added to the
    // pane.
    auto drawn = cx.update_entity(view, [&](ChatPreview& chat, ViewContext& vcx) {
      return *sections ? render_media_library(chat, k_direct, ecx, vcx)
                      : render_media_library_panel(chat, false, height, ecx, vcx);
    });
    quirn::Div pane = quirn::div().id("pane").key_context(std::string(ui::k_ui_key_context)).relative_pos().size_full();
    // One pixel in the corner, placed absolutely: it takes focus but moves nothing in the layout,
    // so positions stay the same with and without it.
    const auto stop = [](std::string_view id, const quirn::FocusHandle& handle) {
      return quirn::div().id(quirn::ElementId(std::string(id))).absolute().top(0).left(0).w(1).h(1).track_focus(handle);
    };
    // The order of the children matters: with one stop on each side of the panel, Tab and
    // Shift-Tab would both land outside it if the panel let the focus go.
    if (*outside) pane.child(stop("outside-before", before));
    if (drawn) pane.child(std::move(*drawn));
    if (*outside) pane.child(stop("outside-after", after));
    return quirn::AnyElement(std::move(pane));
  }
};

// The default size is 2.5 × 1,048,576 bytes. It is fixed because drawn lists are compared with
// stored dumps.
AttachmentItem attachment(std::string name, bool picture, std::uint64_t size = 2'621'440) {
  AttachmentItem item;
  item.name = std::move(name);
  item.inline_media = picture;
  item.size = size;
  return item;
}

/// Chat 0 without a server for the library (it gathers what is loaded):
/// photos of 31 January and 1 February, a file, links on both days.
struct Screen : testing::DirectClient {
  explicit Screen(testing::DirectService& service, float height = 800) : DirectClient(service, {{.peer = 1}}) {
    // The ui parts are set up before the window is opened, since the window's first drawing
    // already uses them.
    EXPECT_TRUE(ui::ui_init(*fx.app, ui::BuiltinFonts{}).has_value());
    update([](ChatPreview& v, ViewContext&) {
      // A dump taken in the middle of an animation would differ from run to run.
      v.animations_enabled = false;
      const auto message = [](std::uint64_t id, std::int64_t at, std::string text) {
        ChatMessage out;
        out.id = id;
        out.created_at_ms = at;
        out.text = std::move(text);
        return out;
      };
      // Message 1 gets three attachments below, cat.jpg at 0, report.pdf at 1 and sea.png at 2;
      // message 2 has just dog.png. That makes two photos on the first day and one on the second.
      v.chats[0].messages = {message(1, k_jan31, "https://a.example/x"), message(2, k_feb01, "см. https://b.example")};
      LoadedMessage first;
      first.first_attachment = attachment("cat.jpg", true);
      first.more_attachments = {attachment("report.pdf", false), attachment("sea.png", true)};
      v.message_tools->loaded_messages[{0, 1}] = first;
      LoadedMessage second;
      second.first_attachment = attachment("dog.png", true);
      v.message_tools->loaded_messages[{0, 2}] = second;
      v.message_tools->peer_panel.emplace().chat = 0;
    });
    // Opened last, after the history is in place. The host receives the same flag pointers that
    // Screen keeps, which are set by their initializers before this body runs.
    window.emplace(quirn::TestWindow::open(fx.app, {"", 1280, height}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<PanelHost>([&](quirn::Context<PanelHost>&) {
        return PanelHost{*fx.view, sections, outside, height, a.focus_handle(), a.focus_handle()};
      });
    }));
    window->run_until_idle();
  }
  void open(LibraryKind kind) {
    update([kind](ChatPreview& v, ViewContext& cx) { open_media_library(v, k_direct, kind, nullptr, cx); });
  }
  // Waiting work runs first, so that the drawing shows the state after it and not before.
  void redraw() {
    window->run_until_idle();
    window->draw();
  }
  // Draws first, because the position is looked up in the newest dump. Ids are passed with their
  // trailing space, which keeps "library-day-3 " from matching "library-day-30 ". A missing
  // element ends this call but not the calling test.
  void click(std::string_view id) {
    redraw();
    const auto at = desktop::testing::find_centre(window->dump(), std::string(id));
    ASSERT_TRUE(at.has_value()) << id << "\n" << window->dump();
    window->click(*at);
    redraw();
  }
  // Layout and accessibility go into one text, so a stored dump notices a change in either.
  [[nodiscard]] std::string drawn() {
    redraw();
    return window->dump() + "\n" + window->dump_accessibility();
  }
  [[nodiscard]] const MediaLibraryState& slot() const { return *read().message_tools->media_library->main; }
  std::shared_ptr<bool> sections = std::make_shared<bool>(false);
  std::shared_ptr<bool> outside = std::make_shared<bool>(false);
  std::optional<quirn::TestWindow> window;
};

TEST(LibraryPanel, FrameRule) {
  struct Case {
    float height, padding, panel;
  };
  // The panel gets what two paddings leave: 300 − 2 · 44 = 212. In low windows the padding is a
  // quarter of the height, 25 of 100 and 0.5 of 2, so the panel keeps half and never becomes
  // negative.
  for (const Case& c : {Case{300, 44, 212}, Case{1000, 80, 840}, Case{100, 25, 50}, Case{2, 0.5F, 1}}) {
    EXPECT_EQ(library_panel_frame(c.height), (LibraryPanelFrame{c.padding, c.panel})) << c.height;
  }
}

TEST(LibraryPanel, EmptyTextsInTheirOrder) {
  // The states are piled up and never cleared, so each new text has to outrank all those before
  // it: date, search, waiting pages, failure, loading. While loading there is no empty text at
  // all.
  MediaLibraryState slot;
  EXPECT_EQ(library_empty_text(slot), "Здесь пока ничего нет");
  slot.date_filter = chr::year_month_day{chr::year{2024}, chr::month{3}, chr::day{15}};
  EXPECT_EQ(library_empty_text(slot), "До этой даты материалов нет");
  slot.search = "кот";
  EXPECT_EQ(library_empty_text(slot), "Ничего не найдено") << "the search is tested first";
  slot.paging.queue.push_back({});
  EXPECT_EQ(library_empty_text(slot), "На загруженных страницах пока ничего нет");
  slot.paging.failed = true;
  EXPECT_EQ(library_empty_text(slot), "Не удалось загрузить материалы");
  slot.paging.loading = true;
  EXPECT_EQ(library_empty_text(slot), std::nullopt);
}

TEST(LibraryPanel, PhotosByMonthZoomAndCalendar) {
  testing::DirectService service;
  Screen screen(service);
  screen.open(LibraryKind::Photos);
  const std::string photos = screen.drawn();
  EXPECT_NE(photos.find("Январь 2024"), std::string::npos) << photos;
  EXPECT_NE(photos.find("Февраль 2024"), std::string::npos) << photos;
  quirn::TestWindow::expect_golden("library_photos_by_month", photos);
  // Zoom: out to 6 disables "library-zoom-out"; in to 2 disables the other.
  screen.click("div#library-zoom-out ");
  screen.click("div#library-zoom-out ");
  EXPECT_EQ(screen.slot().zoom, 6);
  screen.click("div#library-zoom-out ");
  EXPECT_EQ(screen.slot().zoom, 6) << "disabled at 6";
  // Four clicks lead from 6 columns to 2; the fifth lands on the disabled button.
  for (int i = 0; i < 5; ++i) screen.click("div#library-zoom-in ");
  EXPECT_EQ(screen.slot().zoom, 2);
  // The calendar opens on today's month; back to January 2024, a day narrows the library.
  screen.click("div#library-calendar ");
  ASSERT_TRUE(screen.slot().calendar_month.has_value());
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // 35 months are one short of three years: December 2026 minus 36 would be December 2023, so
    // this stops in January 2024.
    step_library_month(v, -35, cx);  // December 2026 → January 2024
  });
  EXPECT_EQ(*screen.slot().calendar_month, (chr::year_month_day{chr::year{2024}, chr::month{1}, chr::day{1}}));
  const std::string calendar = screen.drawn();
  quirn::TestWindow::expect_golden("library_calendar", calendar);
  // 1 January 2024 is a Monday: the 31st is cell 30.
  screen.click("div#library-day-30 ");
  // Choosing a day does two things at once: it closes the calendar and sets the filter, which
  // reloads the list.
  EXPECT_FALSE(screen.slot().calendar_month.has_value());
  EXPECT_EQ(screen.slot().date_filter, (chr::year_month_day{chr::year{2024}, chr::month{1}, chr::day{31}}));
  // The chosen day itself is included: cat.jpg and sea.png of the 31st stay, and dog.png of the
  // next day goes. Clearing the date brings back all three.
  EXPECT_EQ(screen.slot().paging.items.size(), 2U) << "only the photos up to that day";
  screen.click("div#library-clear-date ");
  EXPECT_EQ(screen.slot().date_filter, std::nullopt);
  EXPECT_EQ(screen.slot().paging.items.size(), 3U);
  screen.click("div#library-back ");
  EXPECT_FALSE(screen.read().message_tools->media_library->main.has_value());
}

TEST(LibraryPanel, ListsEmptyLoadingAndLoadMore) {
  testing::DirectService service;
  Screen screen(service);
  screen.open(LibraryKind::Links);
  const std::string links = screen.drawn();
  EXPECT_NE(links.find("31.01.2024"), std::string::npos) << links;
  EXPECT_NE(links.find("01.02.2024"), std::string::npos) << links;
  quirn::TestWindow::expect_golden("library_links_by_day", links);
  // Opening another kind replaces the open library; it needn't be left first.
  screen.open(LibraryKind::Files);
  quirn::TestWindow::expect_golden("library_files", screen.drawn());
  // The states under an empty list.
  struct Case {
    std::string name;
    bool loading, failed, queued;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"library_loading", true, false, true, "Загрузка…"},
      {"library_load_more", false, false, true, "Загрузить ещё"},
      {"library_retry", false, true, true, "Повторить загрузку"},
      {"library_empty", false, false, false, "Здесь пока ничего нет"},
  };
  // No video is loaded, so the list is empty and the texts for the empty states can appear.
  screen.open(LibraryKind::Videos);
  for (const Case& c : cases) {
    // The states are written straight into the slot, with no server involved. The notify at the
    // end is needed because a change made this way doesn't redraw the view by itself.
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      LibraryPaging& paging = v.message_tools->media_library->main->paging;
      paging.loading = c.loading;
      paging.failed = c.failed;
      paging.queue.clear();
      // The content of the entry doesn't matter here: a waiting page is what turns the empty text
      // into the button for more. The queue is cleared before it, as the slot is shared by all
      // rows.
      if (c.queued) paging.queue.push_back({});
      cx.notify();
    });
    const std::string drawn = screen.drawn();
    EXPECT_NE(drawn.find(c.shown), std::string::npos) << c.name << "\n" << drawn;
    quirn::TestWindow::expect_golden(c.name, drawn);
  }
}

TEST(LibraryPanel, BackdropPaddingFollowsTheWindowHeight) {
  struct Case {
    float height;
    std::string panel;  // the panel's line: W from the top, H − 2·W high
  };
  // The panel is 520 wide and centred in 1280, hence 380 from the left. Top and height are the
  // paddings and panel heights of the frame rule, now checked in the drawn window.
  for (const Case& c : {Case{300, "div#shared-library 380,44 520x212 "}, Case{1000, "div#shared-library 380,80 520x840 "},
                        Case{100, "div#shared-library 380,25 520x50 "}}) {
    testing::DirectService service;
    Screen screen(service, c.height);
    screen.open(LibraryKind::Photos);
    const std::string drawn = screen.drawn();
    EXPECT_NE(drawn.find(c.panel), std::string::npos) << c.height << "\n" << drawn;
    quirn::TestWindow::expect_golden("library_backdrop_" + std::to_string(static_cast<int>(c.height)), drawn);
  }
}

TEST(LibraryPanel, ALongGridBuildsOnlyTheRowsNearTheView) {
  testing::DirectService service;
  Screen screen(service);
  screen.update([](ChatPreview& v, ViewContext&) {
    // 200 photos, about 20 a month: messages 100 to 299, oldest first.
    for (std::uint64_t n = 0; n < 200; ++n) {
      ChatMessage message;
      message.id = 100 + n;
      // The step of 131,000,000 ms is about 36 hours, so the 200 photos span roughly ten months
      // and the grid has many month headings between its rows.
      message.created_at_ms = k_jan31 + static_cast<std::int64_t>(n) * 131'000'000;
      v.chats[0].messages.push_back(message);
      LoadedMessage loaded;
      loaded.first_attachment = attachment("фото-" + std::to_string(n) + ".jpg", true);
      v.message_tools->loaded_messages[{0, message.id}] = loaded;
    }
  });
  // Opened after the history is complete, because the items are collected at that moment. In the
  // element ids below, the numbers are chat, message and index.
  screen.open(LibraryKind::Photos);
  std::string dump = screen.drawn();
  EXPECT_NE(dump.find("div#library-item-0-299-0 "), std::string::npos) << "the newest, at the top";
  EXPECT_EQ(dump.find("div#library-item-0-100-0 "), std::string::npos) << "the oldest is far below";
  // A copy of the scrollable height before scrolling. It is compared with the value at the other
  // end, where quite different rows are built.
  const quirn::Size content = screen.slot().scroll.max_offset();
  ASSERT_GT(content.height, 3000);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    MediaLibraryState& slot = *v.message_tools->media_library->main;
    // Offsets are negative because the content moves up; minus the largest offset is the very end
    // of the list.
    slot.scroll.set_offset({0, -slot.scroll.max_offset().height});
    cx.notify();
  });
  dump = screen.drawn();
  EXPECT_NE(dump.find("div#library-item-0-100-0 "), std::string::npos) << "scrolled to the end";
  EXPECT_EQ(dump.find("div#library-item-0-299-0 "), std::string::npos);
  // Rows that aren't built are replaced by empty space of their height. If that were wrong, the
  // total would change with the position and the list would jump while scrolling.
  EXPECT_NEAR(screen.slot().scroll.max_offset().height, content.height, 0.5)
      << "the spacers keep the list as tall as all its rows";
}

TEST(LibraryPanel, TilesShowTheirPreviewPictures) {
  testing::DirectService service;
  Screen screen(service);
  const auto picture = [] {
    quirn::DecodedImage image;
    image.width = 4;
    image.height = 4;
    quirn::DecodedFrame frame;
    // Width × height × 4 bytes for blue, green, red and alpha, which is 64 here.
    frame.bgra.assign(4 * 4 * 4, 0x80);
    image.frames.push_back(std::move(frame));
    return std::make_shared<const quirn::ImageSource>(quirn::ImageSource::from_frames(std::move(image)));
  };
  screen.update([&](ChatPreview& v, ViewContext&) {
    // The chat's own decoded picture of cat.jpg.
    v.message_tools->loaded_messages[{0, 1}].first_attachment->picture = picture();
  });
  // The chat's own picture is set before opening, as the items are collected then. The preview has
  // to wait until after it, because it is stored in the collected item.
  screen.open(LibraryKind::Photos);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The server's preview of dog.png, as a page brings it.
    for (MediaLibraryItem& item : v.message_tools->media_library->main->paging.items) {
      auto& attachment = std::get<MediaLibraryItem::Attachment>(item.content);
      if (attachment.item.name == "dog.png") attachment.preview = picture();
    }
    cx.notify();
  });
  const std::string dump = screen.drawn();
  // The two pictures reach their tiles by different ways, dog.png through the item's preview and
  // cat.jpg through the attachment itself. sea.png has neither and must show the icon. Its index
  // is 2 since report.pdf sits between the photos.
  for (const auto& [id, pictured] : {std::pair{"div#library-item-0-2-0 ", true}, std::pair{"div#library-item-0-1-0 ", true},
                                     std::pair{"div#library-item-0-1-2 ", false}}) {
    const std::string tile = testing::element_dump(dump, id);
    EXPECT_EQ(tile.find("img ") != std::string::npos, pictured) << tile;
    EXPECT_EQ(tile.find("icons/image.svg") != std::string::npos, !pictured) << tile;
  }
}

TEST(LibraryPanel, TabStaysInsideThePanel) {
  testing::DirectService service;
  Screen screen(service);
  *screen.outside = true;
  screen.open(LibraryKind::Files);
  screen.redraw();
  const MediaLibraryState& slot = screen.slot();
  quirn::ElementContext& ecx = screen.window->window().element_context();
  // Set by hand because this window has no root view to fulfil the request left by opening.
  ecx.focus(*slot.back_focus);  // where the root view's render puts it on opening
  screen.redraw();
  ASSERT_TRUE(screen.window->is_focused(*slot.back_focus));
  // Tab starts on the back button and has to come round to it again. Shift-Tab then goes on from
  // wherever Tab ended and must reach the close button. The fields are optional, hence the double
  // dereference below.
  for (const auto& [key, wraps_to] : {std::pair{"tab", &slot.back_focus}, std::pair{"shift-tab", &slot.close_focus}}) {
    bool wrapped = false;
    for (int step = 0; step < 12; ++step) {
      screen.window->keystroke(key);
      screen.redraw();
      // Checked after every key, since a focus that left the panel and came back would still count
      // as wrapped at the end.
      ASSERT_TRUE(ecx.contains_focused(*slot.panel_focus)) << key << " step " << step << " left the panel";
      wrapped = wrapped || screen.window->is_focused(**wraps_to);
    }
    EXPECT_TRUE(wrapped) << key;
  }
}

TEST(LibraryPanel, SectionRowsOpenTheLibraryAtTheirKind) {
  testing::DirectService service;
  Screen screen(service);
  *screen.sections = true;
  screen.update([](ChatPreview& v, ViewContext&) {
    // The counts the root render would have asked for the open conversation.
    v.library_count_key = LibraryCountKey{k_direct, {0}, 1, std::nullopt};
    v.message_tools->media_library->counts = MaterialCountsState::ready(loaded_scope_counts(v, {0}));
  });
  const std::string sections = screen.drawn();
  quirn::TestWindow::expect_golden("library_sections", sections);
  EXPECT_NE(sections.find("Фото"), std::string::npos);
  // A kind with a known count of 0 gets no row; the history holds photos, links and a file but no
  // video.
  EXPECT_EQ(sections.find("Видео"), std::string::npos) << "no videos, no row";
  screen.click("div#library-section-3 ");
  ASSERT_TRUE(screen.read().message_tools->media_library->main.has_value());
  // The row has to open the library at its own kind, not at the first one of the list.
  EXPECT_EQ(screen.slot().kind, LibraryKind::Files);
}

}  // namespace library_panel_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::library
