// The message tools' state: a chat's server context and feature tests, the
// composer error line and the delayed view steps on the test clock,
// forgetting a chat and the reading entry's restore anchor.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "composer_error_support.hpp"
#include "online_support.hpp"
#include "settings_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using client_core::session::AccountKey;
using protocol::Uuid;
using testing::test_session;

// The tables reuse these ids across roles. k_room also serves as a wrong peer, an installation id
// and a prepared file's client id wherever a test only needs a value that differs from the
// expected one.
const Uuid k_peer = Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value();
const Uuid k_room = Uuid::parse("cccccccc-dddd-4eee-8fff-000000000002").value();
const Uuid k_other_room = Uuid::parse("cccccccc-dddd-4eee-8fff-000000000003").value();
const Uuid k_own_account = Uuid::parse(testing::k_account).value();

// Positions in view.chats. The fixture links each room chat to the community at index minus one,
// so the numbering must follow the order in which the communities are pushed.
constexpr std::size_t k_direct = 0;
constexpr std::size_t k_own_room = 1;
constexpr std::size_t k_foreign_room = 2;
constexpr std::size_t k_local_room = 3;

quirn::Duration ms(std::chrono::milliseconds value) { return std::chrono::duration_cast<quirn::Duration>(value); }

// Builds a community with exactly one room, so its room index is always 0. The id goes into the
// last byte of an otherwise zero uuid, which keeps communities 1 and 2 distinct. Without a key the
// community gets a default AccountKey.
CommunityEntry server_community(std::optional<AccountKey> key, std::uint8_t id, const Uuid& room, std::size_t chat) {
  CommunityEntry community;
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = id;
  community.community_id = Uuid(bytes);
  community.server_key = key.value_or(AccountKey{});
  RoomEntry entry;
  entry.server_room = room.to_string();
  entry.chat_index = chat;
  community.rooms.push_back(std::move(entry));
  return community;
}

/// An online root view signed in to the test session: chat 0 a direct
/// conversation with three messages, chat 1 a room of a community of the
/// session, chat 2 a room of a community of another account on the same
/// server, chat 3 a room of the local example community.
struct ToolsView {
  // Fills the view in place instead of signing in through a server. The session comes first
  // because both server communities derive their key from it, and the communities come before the
  // chats whose RoomLink points into them.
  ToolsView() {
    NewViewArgs args;
    args.online = true;
    args.online_setup = fx.setup();
    // This fixed clock is separate from the platform clock that advance() moves, so local time
    // stays the same while timers run.
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    fx.view = fx.app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview view = ChatPreview::new_view(std::move(args), cx);
      view.online->session = test_session();
      const AccountKey own = view.online->session->account_key();
      // Only the account id differs, so server URL and installation still match the session. The
      // room of this community therefore has to be told apart by account alone.
      AccountKey other = own;
      other.account_id = k_peer;
      view.communities.push_back(server_community(own, 1, k_room, k_own_room));
      view.communities.push_back(server_community(other, 2, k_other_room, k_foreign_room));
      // This room has neither a server_room nor a server key of the session, which leaves it
      // without a server context.
      CommunityEntry local;
      local.rooms.push_back(RoomEntry{});
      local.rooms.back().chat_index = k_local_room;
      view.communities.push_back(std::move(local));
      for (std::size_t i = 0; i < 4; ++i) {
        ChatEntry entry;
        // The input is created with the index the entry is about to get. The entries must
        // therefore be appended in index order to a view that starts without chats.
        entry.composer = message_tools::composer::new_composer_input(view, i, false, true, cx);
        if (i == k_direct) {
          entry.direct.emplace();
          entry.direct->first_member = k_own_account;
          entry.direct->second_member = k_peer;
          // Ids start at 1, so a message's id equals its row in the list, where item 0 is the
          // header.
          for (std::uint64_t id = 1; id <= 3; ++id) {
            ChatMessage message;
            message.id = id;
            message.text = "сообщение " + std::to_string(id);
            entry.messages.push_back(std::move(message));
          }
          // One item more than there are messages: the header plus three rows makes four. With
          // bottom alignment and no scrolling the list follows its end, which the scroll anchor
          // test relies on.
          entry.message_list = quirn::ListState(entry.messages.size() + 1, quirn::ListAlignment::Bottom, 300, {});
        } else {
          // Chat 1 links to community 0, chat 2 to community 1 and chat 3 to community 2, each
          // time to the only room there. Chat 0 never gets here, so the subtraction can't wrap.
          entry.room = RoomLink{i - 1, 0};
        }
        view.chats.push_back(std::move(entry));
      }
      return view;
    });
  }
  // Passes on whatever the callback returns, references included, so a result must not refer to
  // something that ends with the callback.
  template <typename F>
  decltype(auto) update(F&& fn) {
    return fx.update(std::forward<F>(fn));
  }
  const ChatPreview& read() const { return fx.read(); }
  // Timers run only when a test moves this clock, so the delays below are exact to the millisecond
  // and cost no real time.
  void advance(std::chrono::milliseconds by) { fx.platform->advance_clock(ms(by)); }

  // As a member it is constructed before the constructor body runs, so the body can already use
  // fx.setup() and fx.app.
  testing::OnlineFixture fx;
};

// --- The server context ---

TEST(ChatServerContext, ByEntryAndSession) {
  // An empty change leaves the fixture as built; an empty target means that no context may be
  // found. Communities are addressed by index, so communities[0] in a change is the one behind
  // k_own_room.
  struct Case {
    const char* name;
    std::size_t chat;
    std::function<void(ChatPreview&)> change;
    std::optional<ChatTarget> target;
  };
  const Case cases[] = {
      {"direct conversation", k_direct, {}, ChatTarget{k_own_account, k_peer}},
      {"room of the session's community", k_own_room, {}, ChatTarget{std::nullopt, k_room}},
      {"room of another session's community", k_foreign_room, {}, std::nullopt},
      {"room of the local example", k_local_room, {}, std::nullopt},
      {"hidden community", k_own_room, [](ChatPreview& v) { v.communities[0].hidden = true; }, std::nullopt},
      {"deleted room", k_own_room, [](ChatPreview& v) { v.communities[0].rooms[0].deleted = true; }, std::nullopt},
      {"room index out of range", k_own_room, [](ChatPreview& v) { v.chats[k_own_room].room->room = 5; },
       std::nullopt},
      {"chat index out of range", 9, {}, std::nullopt},
      {"signed out", k_direct, [](ChatPreview& v) { v.online->session.reset(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new view for each case, since the changes hide, delete or sign out and would carry over
    // into the next one.
    ToolsView tools;
    tools.update([&](ChatPreview& view, ViewContext&) {
      // Calling an empty std::function throws, hence the check.
      if (c.change) c.change(view);
    });
    const auto context = message_tools::server::chat_server_context(tools.read(), c.chat);
    // On a mismatch ASSERT_EQ leaves the whole test. Past this line a found context implies an
    // expected target, so dereferencing c.target below is valid.
    ASSERT_EQ(context.has_value(), c.target.has_value());
    if (!context) continue;
    EXPECT_EQ(context->target, *c.target);
    EXPECT_EQ(context->session->account_key(), tools.read().online->session->account_key());
  }
}

// A late answer carries the account key and target it was requested with. The chat index alone
// isn't enough, because another conversation can take that index: chat 1 resolves to {none,
// k_room}, so an answer requested for the direct target is dropped. Chat 2 is refused even with
// the session's own key, as it has no context in this session.
TEST(ChatContextUnchanged, DropsResultsOfAnotherTargetOrServerSession) {
  const AccountKey own = test_session()->account_key();
  const ChatTarget direct{k_own_account, k_peer};
  const ChatTarget room{std::nullopt, k_room};
  // Alters a copy of the session's key in one field. Each case thus shows that a single differing
  // part, be it account, installation, cloud installation or URL, is enough to drop the result.
  auto with = [&](const std::function<void(AccountKey&)>& change) {
    AccountKey key = own;
    change(key);
    return key;
  };
  struct Case {
    const char* name;
    std::size_t chat;
    AccountKey key;
    ChatTarget target;
    bool unchanged;
  };
  const Case cases[] = {
      {"same direct conversation", k_direct, own, direct, true},
      {"same room", k_own_room, own, room, true},
      {"index now a room", k_own_room, own, direct, false},
      {"index now a direct conversation", k_direct, own, room, false},
      {"another peer", k_direct, own, ChatTarget{k_own_account, k_room}, false},
      {"another account on the same URL", k_direct, with([](AccountKey& k) { k.account_id = k_peer; }), direct, false},
      {"another installation", k_direct, with([](AccountKey& k) { k.installation_id = k_room; }), direct, false},
      {"another cloud installation", k_direct,
       with([](AccountKey& k) { k.hosting.cloud_installation_id = k_room; }), direct, false},
      {"another server URL", k_direct, with([](AccountKey& k) { k.base_url = "http://127.0.0.1:10/"; }), direct,
       false},
      {"a community of another session", k_foreign_room, own, ChatTarget{std::nullopt, k_other_room}, false},
  };
  // One view serves all cases because the check only reads it.
  ToolsView tools;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_tools::server::chat_context_unchanged(tools.read(), c.chat, c.key, c.target), c.unchanged);
  }
}

// Five capability sets are filled, but scoped search has its own expected column: it alone is
// still offered when signed out, where the search runs locally. It does need the message tools,
// and it is refused for another session's room.
TEST(ChatServerFeatures, MembershipOfTheChatsServerSession) {
  struct Case {
    const char* name;
    std::size_t chat;
    bool announced;
    bool signed_in;
    bool tools;
    bool expected;
    bool scoped_search;
  };
  const Case cases[] = {
      {"announced, direct", k_direct, true, true, true, true, true},
      {"announced, own room", k_own_room, true, true, true, true, true},
      {"announced, another session's room", k_foreign_room, true, true, true, false, false},
      {"nothing announced", k_direct, false, true, true, false, false},
      {"without the message tools", k_direct, true, true, false, false, false},
      {"signed out: scoped search runs locally", k_direct, true, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsView tools;
    tools.update([&](ChatPreview& view, ViewContext&) {
      // Copied before the session may be reset below, as the key can't be read from it afterwards.
      const AccountKey key = view.online->session->account_key();
      CapabilitySets& sets = view.message_tools->capability_sets;
      // The same key goes into each of the five sets, so a query that consults the wrong set isn't
      // noticed here; the table tests membership and session, not which set belongs to which
      // query.
      if (c.announced) {
        for (auto* set : {&sets.batch_details, &sets.delivery_modes, &sets.scoped_search, &sets.reading_state,
                          &sets.gif_catalog}) {
          set->insert(key);
        }
      }
      if (!c.signed_in) view.online->session.reset();
      // Must stay last: the reset destroys the sets that the reference above points to.
      if (!c.tools) view.message_tools.reset();
    });
    const ChatPreview& view = tools.read();
    EXPECT_EQ(message_tools::server::chat_server_supports_batch_details(view, c.chat), c.expected);
    EXPECT_EQ(message_tools::server::chat_server_supports_delivery_modes(view, c.chat), c.expected);
    EXPECT_EQ(message_tools::server::chat_server_supports_reading_state(view, c.chat), c.expected);
    EXPECT_EQ(message_tools::server::chat_server_supports_gif_catalog(view, c.chat), c.expected);
    EXPECT_EQ(message_tools::server::chat_server_supports_scoped_search(view, c.chat), c.scoped_search);
  }
}

// The author is looked up differently by chat kind: the own account gives the profile's name, a
// room searches its community's members and falls back to a general word, and a direct chat uses
// its title for the peer.
TEST(AuthorDisplayName, OwnNameRoomMembersAndTheDirectChatsTitle) {
  const Uuid k_member = Uuid::parse("cccccccc-dddd-4eee-8fff-000000000009").value();
  struct Case {
    const char* name;
    std::size_t chat;
    Uuid author;
    std::string shown;
  };
  const Case cases[] = {
      {"own message", k_own_room, k_own_account, "Я"},
      {"room member", k_own_room, k_member, "Мария"},
      {"not among the members", k_own_room, k_room, "Участник"},
      {"a member without an account id never matches", k_own_room, Uuid(), "Участник"},
      {"direct chat", k_direct, k_peer, "Пётр"},
  };
  ToolsView tools;
  tools.update([&](ChatPreview& view, ViewContext&) {
    // First name and display name are equal on purpose of the table: it expects one text and
    // doesn't tell which of the two fields was used.
    view.profiles->preview_profile = PreviewProfile{.username = "me", .first_name = "Я", .display_name = "Я"};
    view.chats[k_direct].title = "Пётр";
    // This member keeps its account id unset. The case with a default Uuid() as author checks that
    // an absent id isn't treated as equal to a zero one.
    MemberEntry nameless;
    nameless.display_name = "Безымянный";
    MemberEntry member;
    member.display_name = "Мария";
    member.account_id = k_member;
    // The member without an id stands first, so a lookup that wrongly matched it would return its
    // name instead of the fallback.
    view.communities[0].members = {nameless, member};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_tools::server::author_display_name(tools.read(), c.chat, c.author, k_own_account), c.shown);
  }
}

// An answer is taken only while the viewer is open and its slot still holds the same key.
// Otherwise the slot stays untouched, including its requested flag, because that flag belongs to
// the request the slot is waiting for now.
TEST(StoreViewerMedia, OnlyTheAwaitedKeyStoresItsFile) {
  // The retargeted case differs from this key only in its last part, 0 instead of 1, so all parts
  // have to take part in the comparison.
  const ViewerRequestKey key{k_direct, 2, 1};
  struct Case {
    const char* name;
    MediaViewerSlot::State state;
    ViewerRequestKey given;
    bool with_file;
    MediaViewerSlot::State after;
    bool requested;
  };
  using State = MediaViewerSlot::State;
  const Case cases[] = {
      {"awaited file", State::TargetSet, key, true, State::FileStored, false},
      {"failed fetch clears the request only", State::TargetSet, key, false, State::TargetSet, false},
      {"viewer closed", State::Empty, key, true, State::Empty, true},
      {"viewer retargeted", State::TargetSet, ViewerRequestKey{k_direct, 2, 0}, true, State::TargetSet, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsView tools;
    // The shared pointer's count shows who keeps the file: this variable is one holder and a
    // filled slot the second, so 2 means stored and 1 means the refused media was released.
    const auto file = std::make_shared<const std::filesystem::path>("/tmp/media-cache/a.jpg");
    tools.update([&](ChatPreview& view, ViewContext& cx) {
      MediaViewerSlot& slot = view.message_tools->viewer;
      slot.state = c.state;
      slot.key = key;
      slot.requested = true;
      // Left empty for the failed fetch. With a matching key that ends the request but keeps the
      // target, so the slot stays at TargetSet with requested cleared.
      std::optional<ViewerMedia> media;
      if (c.with_file) media = ViewerMedia{file, 640, 480};
      message_tools::server::store_viewer_media(view, c.given, std::move(media), cx);
    });
    const MediaViewerSlot& slot = tools.read().message_tools->viewer;
    EXPECT_EQ(slot.state, c.after);
    EXPECT_EQ(slot.requested, c.requested);
    EXPECT_EQ(slot.media.file != nullptr, c.after == State::FileStored);
    // A file not taken is released.
    EXPECT_EQ(file.use_count(), c.after == State::FileStored ? 2 : 1);
  }
}

// Starting over has to do two things: raise the generation, so that answers already under way
// count as stale, and drop the waiting task, so that the old debounce never asks.
TEST(RestartMessageDetails, BumpsTheGenerationAndCancelsTheWaitingDebounce) {
  ToolsView tools;
  bool debounce_ran = false;
  tools.update([&](ChatPreview& view, ViewContext& cx) {
    view.message_tools->server->pending_details = cx.spawn([&](quirn::WeakEntity<ChatPreview>, quirn::AsyncApp app) {
      // The app and the flag are passed as parameters, not captured. A coroutine frame keeps its
      // parameters, whereas captures live in the lambda object, which is a temporary here and is
      // gone before the timer ends.
      return [](quirn::AsyncApp app, bool& ran) -> quirn::Task<void> {
        auto pause = app.foreground().timer(std::chrono::duration_cast<quirn::Duration>(35ms));
        co_await pause;
        ran = true;
      }(std::move(app), debounce_ran);
    });
    // Runs in the same update that stored the task, so the 35 ms timer can't have ended before the
    // restart.
    message_tools::server::restart_message_details(view, k_direct, cx);
  });
  // Well past the 35 ms, so the flag would be set by now if the task had survived.
  tools.advance(100ms);
  EXPECT_FALSE(debounce_ran);
  EXPECT_FALSE(tools.read().message_tools->server->pending_details.has_value());
  EXPECT_EQ(tools.read().message_tools->details_generation, 1U);
}

TEST(AttachmentItem, ServerRecordsAndPreparedFiles) {
  // The optional inline flag decides when it is set; the thumbnail matters only when it isn't. An
  // explicit false with a thumbnail, as for clip.MOV, gives no inline media, while no flag with a
  // thumbnail, as for a.png, does.
  auto server = [](std::string name, std::string media_type, std::optional<bool> inline_image, bool thumbnail) {
    client_core::dm::Attachment record;
    record.name = std::move(name);
    record.media_type = std::move(media_type);
    record.size = 2048;
    record.inline_image = inline_image;
    record.thumbnail = thumbnail;
    return AttachmentItem::from_attachment(std::move(record));
  };
  // Fills the fields by hand, as for a file that has no server record. The video flag comes from
  // the name's extension alone, and inline_media keeps its default.
  auto local = [](std::string name, AttachmentRole role) {
    AttachmentItem item;
    item.client_id = k_room;
    item.name = std::move(name);
    item.video = has_video_extension(item.name);
    item.role = role;
    return item;
  };
  struct Case {
    const char* name;
    AttachmentItem item;
    bool video;
    bool inline_media;
    bool gif;
  };
  // A server item counts as a GIF for the inline video/mp4 record but not for the WebM one. The
  // uppercase extension in clip.MOV shows that the extension check ignores case and works when the
  // media type says nothing about video.
  const Case cases[] = {
      {"server MP4 is a GIF", server("clip.mp4", "video/mp4", true, true), true, true, true},
      {"server WebM video", server("clip.webm", "video/webm", std::nullopt, false), true, false, false},
      {"video by extension only", server("clip.MOV", "application/octet-stream", false, true), true, false, false},
      {"picture inline by its thumbnail", server("a.png", "image/png", std::nullopt, true), false, true, false},
      // A prepared file has no media type: only the send-as-GIF role makes it one.
      {"prepared MP4", local("clip.mp4", AttachmentRole::Plain), true, false, false},
      {"prepared file sent as GIF", local("clip.mp4", AttachmentRole::SendAsGif), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.item.video, c.video);
    EXPECT_EQ(c.item.inline_media, c.inline_media);
    EXPECT_EQ(c.item.is_gif(), c.gif);
    // Each item has exactly one origin: either a client id for a prepared file or a server record.
    EXPECT_EQ(c.item.client_id.has_value(), c.item.server == nullptr);
  }
  EXPECT_EQ(server("a.png", "image/png", std::nullopt, true).size, 2048U);
}

// PreparedFile owns the file on disk: destroying the last shared holder deletes it. Copies of an
// item share that ownership, so dropping one copy must not take the file from the other.
TEST(AttachmentItem, APreparedFileGoesWithItsLastHolder) {
  // The process id in the name keeps test processes that run at the same time from sharing, and
  // deleting, one file.
  const auto path = std::filesystem::temp_directory_path() / ("veska-prepared-" + std::to_string(::getpid()));
  { std::ofstream(path) << "x"; }
  auto file = std::make_shared<const PreparedFile>(path);
  AttachmentItem first;
  first.client_id = k_room;
  first.file = file;
  AttachmentItem second = first;
  // Drops the test's own reference; otherwise the count couldn't reach zero and the file would
  // outlast both items.
  file.reset();
  // Assigning an empty item releases the first copy's share. The second copy still holds the file,
  // so it must exist on the next line.
  first = AttachmentItem{};
  EXPECT_TRUE(std::filesystem::exists(path));
  second = AttachmentItem{};
  EXPECT_FALSE(std::filesystem::exists(path));
}

// --- The composer error line and the delayed steps, on the test clock ---

std::optional<std::string> error_of(const ToolsView& tools, std::size_t chat) {
  return composer_error(tools.read(), chat);
}

// Each error arms its own 4.5 s timer with the generation it was shown under, and a timer clears
// the line only if that generation is still current. Here the first error comes at 0 s and the
// second at 3 s, so the first timer, due at 4.5 s, finds generation 2 and leaves the line alone
// until 7.5 s.
TEST(ComposerErrorLine, ASecondErrorThreeSecondsLaterStaysItsFullTime) {
  ToolsView tools;
  tools.update([](ChatPreview& view, ViewContext& cx) {
    reading::select_chat(view, k_direct, cx);
    message_tools::state::show_composer_error(view, k_direct, "Не удалось отправить сообщение", cx);
  });
  tools.advance(3000ms);
  // An owned text: the server's own words may show here.
  std::string server_text = std::string("Сервер: ") + "вложение отклонено";
  tools.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::state::show_composer_error(view, k_direct, server_text, cx);
  });
  // The line must hold its own copy of the text; if it only referred to this string, the checks
  // below would no longer find the message.
  server_text.clear();
  tools.advance(1500ms);  // the first error's timer: a newer one shows
  EXPECT_EQ(error_of(tools, k_direct), "Сервер: вложение отклонено");
  // Now at 7.499 s, one millisecond before the second error's time is up.
  tools.advance(2999ms);
  EXPECT_EQ(error_of(tools, k_direct), "Сервер: вложение отклонено");
  tools.advance(1ms);  // 4.5 s after the second error
  EXPECT_EQ(error_of(tools, k_direct), std::nullopt);
  // Hiding the line removes the text but neither the entry nor its count: two errors leave the
  // generation at 2.
  EXPECT_EQ(tools.read().message_tools->composer_states.at(k_direct).error_generation, 2U);
}

// The error belongs to its chat's entry and its time runs from when it was shown, not from when
// the chat is opened. Opening at 2 s leaves 2.5 s to read it.
TEST(ComposerErrorLine, AnUnselectedChatsErrorShowsWhenItOpensWithinItsTime) {
  ToolsView tools;
  tools.update([](ChatPreview& view, ViewContext& cx) {
    reading::select_chat(view, k_direct, cx);
    message_tools::state::show_composer_error(view, k_own_room, "Файл слишком большой (макс. 100 МБ).", cx);
  });
  tools.advance(2000ms);
  tools.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, k_own_room, cx); });
  EXPECT_EQ(error_of(tools, k_own_room), "Файл слишком большой (макс. 100 МБ).");
  EXPECT_EQ(error_of(tools, k_direct), std::nullopt);
  // 2 s plus 2.5 s reaches 4.5 s after the error was shown, although the chat has been open for
  // only 2.5 s.
  tools.advance(2500ms);
  EXPECT_EQ(error_of(tools, k_own_room), std::nullopt);
}

// A timer that ends late must look its entry up without creating it. Access through conversation()
// would bring back an entry for a chat whose state has just been dropped.
TEST(ComposerErrorLine, TimersOfARemovedEntryOrAnEndedSessionChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(ChatPreview&, ViewContext&)> meanwhile;
  };
  const Case cases[] = {
      {"entry removed", [](ChatPreview& view, ViewContext&) { view.message_tools->composer_states.erase(k_direct); }},
      {"signed out", [](ChatPreview& view, ViewContext& cx) { online::return_to_sign_in(view, cx, std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsView tools;
    tools.update([&](ChatPreview& view, ViewContext& cx) {
      message_tools::state::show_composer_error(view, k_direct, "Не удалось отправить сообщение", cx);
      ConversationTools& state = view.message_tools->conversation(k_direct);
      state.hint = "Сохранено в Избранное";
      // The increment happens before the call, so the timer is armed with the same generation the
      // entry now holds. Arming with an older number would make the timer stale from the start.
      message_tools::state::arm_hide_composer_hint(view, k_direct, ++state.hint_generation, cx);
      // In the first case this erases the entry that the state reference points into, so nothing
      // may use that reference afterwards.
      c.meanwhile(view, cx);
    });
    // Long enough for both the error timer and the hint timer to end.
    tools.advance(4500ms);
    // The timers found no entry and made none.
    EXPECT_FALSE(tools.read().message_tools->composer_states.contains(k_direct));
  }
}

// A timer whose hint is already gone must not notify the view, since observers would then render
// without any change.
TEST(ComposerHint, AHintRemovedMeanwhileCausesNoRender) {
  ToolsView tools;
  tools.update([](ChatPreview& view, ViewContext& cx) {
    ConversationTools& state = view.message_tools->conversation(k_direct);
    state.hint = "GIF добавлена в сохранённые";
    message_tools::state::arm_hide_composer_hint(view, k_direct, ++state.hint_generation, cx);
  });
  // Counting starts after the hint was armed, so updates made by that step aren't included.
  std::size_t renders = 0;
  auto observed = tools.fx.app->observe(*tools.fx.view, [&](const quirn::Entity<ChatPreview>&, quirn::App&) { ++renders; });
  // The hint is removed without notifying the view, so a count above zero would come from the
  // timer.
  tools.update([](ChatPreview& view, ViewContext&) { view.message_tools->conversation(k_direct).hint.reset(); });
  tools.advance(4500ms);
  EXPECT_EQ(renders, 0U);
}

// The refusal goes to the hint, not to the error line or the input's own error text, and
// disappears after the same 4.5 s. The second half checks that the same call formats once text is
// selected.
TEST(ComposerErrorLine, AFormattingRefusalIsAHintThatGoesAfterFourAndAHalfSecondsBesideTheErrorLine) {
  ToolsView tools;
  // Uses find because the entry need not exist; at() would throw, and a read must not create one.
  auto hint = [&] {
    const auto& states = tools.read().message_tools->composer_states;
    const auto found = states.find(k_direct);
    return found == states.end() ? std::nullopt : found->second.hint;
  };
  tools.update([](ChatPreview& view, ViewContext& cx) {
    // Writing permission, both capabilities and the selected chat are set up first, so that the
    // missing selection is the only reason left for the refusal.
    view.chats[k_direct].may_write = true;
    // Formatting needs a server with batch details and the reading state.
    const auto key = view.online->session->account_key();
    view.message_tools->capability_sets.batch_details.insert(key);
    view.message_tools->capability_sets.reading_state.insert(key);
    reading::select_chat(view, k_direct, cx);
    // No text selected: bold has nothing to apply to.
    apply_text_format(view, k_direct, protocol::FormatStyle{}, cx);
  });
  EXPECT_EQ(hint(), "Выделите текст сообщения");
  EXPECT_EQ(error_of(tools, k_direct), std::nullopt);
  tools.advance(4499ms);
  EXPECT_EQ(hint(), "Выделите текст сообщения");
  tools.advance(1ms);
  EXPECT_EQ(hint(), std::nullopt);
  EXPECT_EQ(tools.fx.app->read(tools.read().chats[k_direct].composer).error_text(), std::nullopt);

  tools.update([](ChatPreview& view, ViewContext& cx) {
    cx.update_entity(view.chats[k_direct].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      // Six Cyrillic letters are 6 UTF-16 units but 12 bytes in UTF-8. The range 0 to 6 is counted
      // in UTF-16 units and so covers the whole word.
      input.set_text("жирный", ui::InputWindow{}, icx);
      input.select_utf16_range(0, 6, ui::InputWindow{}, icx);
    });
    apply_text_format(view, k_direct, protocol::FormatStyle{}, cx);
  });
  EXPECT_EQ(hint(), std::nullopt);
  // One span over the selection: the format was applied once, and no new hint came up.
  EXPECT_EQ(tools.fx.app->read(tools.read().chats[k_direct].composer).draft().spans().size(), 1U);
}

// An animation lasts 550 ms and its end timer carries a generation. The first, started at 0 ms,
// would end at 550 ms; the second starts at 300 ms and lasts until 850 ms, so the first timer has
// to pass it by.
TEST(DelayedSteps, ReactionAnimationEndsOnlyForItsGeneration) {
  ToolsView tools;
  tools.update([](ChatPreview& view, ViewContext& cx) {
    MessageTools& state = *view.message_tools;
    // The raised generation is stored in the record and then handed to the timer. Both must match
    // when the timer ends, or the animation is left alone.
    state.reaction_animation = message_list::ReactionAnimation{"👍", k_direct, 1, ++state.animation_generation};
    message_tools::state::arm_end_reaction_animation(view, state.animation_generation, cx);
  });
  tools.advance(300ms);
  tools.update([](ChatPreview& view, ViewContext& cx) {
    MessageTools& state = *view.message_tools;
    state.reaction_animation = message_list::ReactionAnimation{"🔥", k_direct, 2, ++state.animation_generation};
    message_tools::state::arm_end_reaction_animation(view, state.animation_generation, cx);
  });
  tools.advance(250ms);  // the first animation's end: stale
  ASSERT_TRUE(tools.read().message_tools->reaction_animation.has_value());
  EXPECT_EQ(tools.read().message_tools->reaction_animation->emoji, "🔥");
  // 300 + 250 + 300 makes 850 ms, exactly the end of the second animation.
  tools.advance(300ms);
  EXPECT_FALSE(tools.read().message_tools->reaction_animation.has_value());
}

// Removal takes effect 230 ms after it is armed and also cleans up what referred to the message:
// the list row, the direct chat's preview and last id, the reply target and the loaded record.
TEST(DelayedSteps, MessageRemovalAfterTheFadeEmptiesTheOnlyMessagesPreview) {
  ToolsView tools;
  tools.update([](ChatPreview& view, ViewContext& cx) {
    ChatEntry& chat = view.chats[k_direct];
    chat.messages.resize(1);
    // The list's item count has to follow the messages by hand: one message and the header make
    // two items.
    chat.message_list.reset(2);
    chat.direct->preview.text = "сообщение 1";
    chat.direct->last_message_id = 1;
    // The reply points at the message about to go. The entry must survive the removal, since only
    // its reply target is expected to be cleared.
    view.message_tools->conversation(k_direct).reply_target = ReplyTarget{std::nullopt, 1, "Пётр", "сообщение 1"};
    view.message_tools->loaded_messages[{k_direct, 1}] = LoadedMessage{};
    // This menu is open for another chat and message, yet the removal is expected to close it too.
    view.message_tools->chat_popup = ChatPopup{ChatPopupKind::MessageMenu, k_own_room, 4, 0, false, {}};
    message_tools::state::arm_finish_message_removal(view, k_direct, 1, cx);
    message_tools::state::arm_finish_message_removal(view, k_direct, 77, cx);  // never loaded
    message_tools::state::arm_finish_message_removal(view, 40, 1, cx);         // no such chat
  });
  tools.advance(229ms);
  EXPECT_EQ(tools.read().chats[k_direct].messages.size(), 1U);
  // Reaches 230 ms. The timers for the unknown message and the unknown chat end at the same moment
  // and must change nothing.
  tools.advance(1ms);
  const ChatPreview& view = tools.read();
  EXPECT_TRUE(view.chats[k_direct].messages.empty());
  EXPECT_EQ(view.chats[k_direct].message_list.item_count(), 1U);
  EXPECT_EQ(view.chats[k_direct].direct->preview, LastMessagePreview{});
  // With no message left there is no last one; 0 is free for this meaning, as the fixture's ids
  // start at 1.
  EXPECT_EQ(view.chats[k_direct].direct->last_message_id, 0);
  EXPECT_FALSE(view.message_tools->composer_states.at(k_direct).reply_target.has_value());
  EXPECT_TRUE(view.message_tools->loaded_messages.empty());
  EXPECT_FALSE(view.message_tools->chat_popup.has_value());
}

// The same timing as above, but through play_reaction_animation, which records and arms by itself.
// With animations off nothing is recorded, and a timer that outlives the message tools must cope
// with their absence.
TEST(DelayedSteps, ReactionAnimationsReplaceEachOtherAndEndWithTheBlock) {
  struct Case {
    const char* name;
    bool animations = true;
    bool sign_out = false;
  };
  for (const Case& c : {Case{"two reactions 300 ms apart"}, Case{"animations off", false},
                        Case{"signed out before the end", true, true}}) {
    SCOPED_TRACE(c.name);
    ToolsView tools;
    tools.update([&](ChatPreview& view, ViewContext& cx) {
      view.animations_enabled = c.animations;
      view.selected_chat = k_direct;
      message_list::play_reaction_animation(view, k_direct, 1, "👍", cx);
    });
    tools.advance(300ms);
    tools.update([&](ChatPreview& view, ViewContext& cx) {
      message_list::play_reaction_animation(view, k_direct, 2, "🔥", cx);
      // Drops the whole block while the end timers of both reactions are still waiting.
      if (c.sign_out) view.message_tools.reset();
    });
    // Returns nothing both when no animation plays and when the block itself is gone, so the
    // checks can run after the sign-out case too.
    const auto playing = [&]() -> std::optional<message_list::ReactionAnimation> {
      const auto& block = tools.read().message_tools;
      return block ? block->reaction_animation : std::nullopt;
    };
    if (!c.animations || c.sign_out) {
      EXPECT_FALSE(playing().has_value());
      // A full animation length after the second reaction, so a timer armed by mistake would have
      // ended by now.
      tools.advance(550ms);
      EXPECT_FALSE(playing().has_value());
      EXPECT_EQ(tools.read().message_tools.has_value(), !c.sign_out);
      continue;
    }
    tools.advance(250ms);  // the first reaction's end finds the second playing
    ASSERT_TRUE(playing().has_value());
    EXPECT_EQ(playing()->emoji, "🔥");
    EXPECT_EQ(playing()->chat, k_direct);
    EXPECT_EQ(playing()->message, 2U);
    // Now 849 ms from the start, one millisecond before the second reaction's 550 ms are over.
    tools.advance(299ms);
    EXPECT_TRUE(playing().has_value());
    tools.advance(1ms);
    EXPECT_FALSE(playing().has_value());
  }
}

// Each message has its own 230 ms timer. Message 1 is removed at 0 ms and leaves at 230 ms;
// message 2 is removed at 100 ms and leaves at 330 ms.
TEST(DelayedSteps, EachRemovedMessageLeavesAfterItsOwnFade) {
  ToolsView tools;
  tools.update(
      [](ChatPreview& view, ViewContext& cx) { message_list::remove_message_animated(view, k_direct, 1, cx); });
  tools.advance(100ms);
  tools.update([](ChatPreview& view, ViewContext& cx) {
    message_list::remove_message_animated(view, k_direct, 2, cx);
    message_list::remove_message_animated(view, k_direct, 1, cx);  // already sliding out: no second timer
  });
  const auto ids = [&] {
    std::vector<std::uint64_t> out;
    for (const ChatMessage& message : tools.read().chats[k_direct].messages) out.push_back(message.id);
    return out;
  };
  // At 229 ms both messages are still in the chat, only marked as leaving.
  tools.advance(129ms);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 3}));
  tools.advance(1ms);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{2, 3}));
  // The mark goes together with its message. What remains is the mark of message 2, which is still
  // fading.
  EXPECT_EQ(tools.read().message_tools->message_marks, (std::set<MessageRef>{{k_direct, 2}}));
  // At 329 ms message 2 has one millisecond left; the end of message 1 must not have taken it
  // along.
  tools.advance(99ms);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{2, 3}));
  tools.advance(1ms);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(tools.read().message_tools->message_marks.empty());
}

// Every change restarts a 220 ms pause, and only the last one may lead to a request. The changes
// come at 0, 100 and 200 ms, so the request is due at 420 ms, while pauses that would have ended
// at 220 and 320 ms must stay without effect.
TEST(DelayedSteps, HistorySearchStartsOnceTwoHundredTwentyMsAfterTheLastChange) {
  struct Case {
    const char* name;
    /// What happens 100 ms after the last change (nothing when empty).
    std::function<void(MessageTools&)> meanwhile;
    bool starts = true;
  };
  const Case cases[] = {
      {"three changes 100 ms apart", {}, true},
      {"closed within the pause", [](MessageTools& tools) { tools.history_search_chat.reset(); }, false},
      {"opened for another chat", [](MessageTools& tools) { tools.history_search_chat = k_own_room; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsView tools;
    tools.update([](ChatPreview& view, ViewContext& cx) {
      view.message_tools->history_search_chat = k_direct;
      // The text is set quietly, so it doesn't restart the search itself. The generation of
      // exactly 3 below counts on this: only the three explicit restarts may raise it.
      cx.update_entity(view.message_tools->find_in_chat_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.replace_text_quietly("сообщение", icx);
      });
    });
    for (int change = 0; change < 3; ++change) {
      if (change > 0) tools.advance(100ms);
      tools.update([](ChatPreview& view, ViewContext& cx) { message_tools::state::restart_history_search(view, cx); });
    }
    EXPECT_EQ(tools.read().message_tools->history_search_generation, 3U);
    tools.advance(100ms);
    // Acts at 300 ms, 100 ms into the last pause. The search chat is changed without a restart, so
    // the ending timer itself has to notice that its chat no longer matches.
    if (c.meanwhile) tools.update([&](ChatPreview& view, ViewContext&) { c.meanwhile(*view.message_tools); });
    // Now at 419 ms, 219 ms after the last change and past the point where the two earlier pauses
    // would have ended.
    tools.advance(119ms);
    EXPECT_EQ(tools.read().message_tools->history_search_requests, 0U);
    // The record shows as loading for its chat from the first change on.
    const auto& search = tools.read().message_tools->server_search;
    ASSERT_TRUE(search.has_value());
    EXPECT_EQ(search->chat, k_direct);
    EXPECT_TRUE(search->loading);
    tools.advance(1ms);
    // Exactly one request, not one for each change, and none if the search was closed or moved to
    // another chat.
    EXPECT_EQ(tools.read().message_tools->history_search_requests, c.starts ? 1U : 0U);
  }
}

// The first copy at 0 s would clear the indicator at 2 s; the second at 1 s moves that to 3 s.
// Closing the settings takes the indicator along at once but leaves the clipboard alone.
TEST(DelayedSteps, CopiedIndicatorClearsAfterTwoSecondsAndGoesWithTheSettings) {
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "settings closed meanwhile" : "settings open");
    ToolsView tools;
    tools.update([](ChatPreview& view, ViewContext& cx) {
      (void)testing::show_settings(view, cx);
      message_tools::state::copy_settings_text(view, "первый", cx);
    });
    tools.advance(1000ms);
    // A second copy restarts the two seconds.
    tools.update([&](ChatPreview& view, ViewContext& cx) {
      message_tools::state::copy_settings_text(view, "второй", cx);
      // Closes right after the second copy, so its timer is armed and later ends without a
      // settings window.
      if (closed) settings::drop_settings(view, cx);
    });
    EXPECT_EQ(tools.fx.platform->read_from_clipboard(),
              (quirn::ClipboardContent{{quirn::ClipboardText{"второй", std::nullopt}}}));
    // The window record is absent once the settings are closed, so it is checked before the
    // feedback is read.
    const auto copied = [&] {
      const auto& record = tools.read().settings->window;
      return record && record->copy_feedback.has_value();
    };
    // At 2.999 s, past the first copy's 2 s. The indicator still being there shows that the first
    // timer no longer counts.
    tools.advance(1999ms);
    EXPECT_EQ(copied(), !closed);
    tools.advance(1ms);
    EXPECT_FALSE(copied());
    EXPECT_EQ(settings::settings_shown(tools.read()), !closed);
  }
}

// With no settings window there is nowhere to show the feedback, and the call then leaves the
// clipboard untouched as well. This differs from copying a user name, which works even without the
// message tools.
TEST(DelayedSteps, ACopyWhileTheSettingsAreClosedDoesNothing) {
  ToolsView tools;
  tools.update([](ChatPreview& view, ViewContext& cx) { message_tools::state::copy_settings_text(view, "текст", cx); });
  EXPECT_FALSE(tools.fx.platform->read_from_clipboard().has_value());
  EXPECT_FALSE(settings::settings_shown(tools.read()));
}

// The waiting task doubles as the indicator: the name shows as copied for as long as
// copy_feedback_task is set. Storing a new task replaces the old one, so the time runs from the
// last copy.
TEST(DelayedSteps, ACopiedUserNameShowsAsCopiedForTwoSecondsFromTheLastCopy) {
  ToolsView tools;
  tools.update(
      [](ChatPreview& view, ViewContext& cx) { message_tools::state::copy_profile_username(view, "анна", cx); });
  tools.advance(1000ms);
  tools.update(
      [](ChatPreview& view, ViewContext& cx) { message_tools::state::copy_profile_username(view, "анна_2", cx); });
  EXPECT_EQ(tools.fx.platform->read_from_clipboard(),
            (quirn::ClipboardContent{{quirn::ClipboardText{"анна_2", std::nullopt}}}));
  // At 2.999 s, while the first copy's two seconds ended at 2 s.
  tools.advance(1999ms);
  EXPECT_TRUE(tools.read().message_tools->copy_feedback_task.has_value()) << "the first copy's timer was replaced";
  tools.advance(1ms);
  EXPECT_FALSE(tools.read().message_tools->copy_feedback_task.has_value());
  // Without the message tools the name is still copied.
  tools.update([](ChatPreview& view, ViewContext& cx) {
    view.message_tools.reset();
    message_tools::state::copy_profile_username(view, "борис", cx);
  });
  EXPECT_EQ(tools.fx.platform->read_from_clipboard(),
            (quirn::ClipboardContent{{quirn::ClipboardText{"борис", std::nullopt}}}));
}

// --- Attachment and reaction lookups over the view ---

AttachmentItem named_server_item(std::string name, std::string media_type) {
  client_core::dm::Attachment record;
  record.name = std::move(name);
  record.media_type = std::move(media_type);
  return AttachmentItem::from_attachment(std::move(record));
}

// Numbers run over one sequence: the first attachment, if there is one, and then the others. With
// a.png first, c.mp4 is number 2; in a message without a first attachment, d.mp4 is number 0.
TEST(ViewLookups, AttachmentsOfLoadedMessagesAreNumberedInlineFirst) {
  ToolsView tools;
  tools.update([](ChatPreview& view, ViewContext&) {
    LoadedMessage with_inline;
    with_inline.first_attachment = named_server_item("a.png", "image/png");
    with_inline.more_attachments = {named_server_item("b.pdf", "application/pdf"),
                                    named_server_item("c.mp4", "video/mp4")};
    LoadedMessage without_inline;
    without_inline.more_attachments = {named_server_item("d.mp4", "video/mp4")};
    LoadedMessage pictures;
    pictures.first_attachment = named_server_item("e.png", "image/png");
    // Records are keyed by chat and message. The same message number 2 is used in two chats, so a
    // lookup that ignored the chat would return the wrong attachments.
    view.message_tools->loaded_messages.insert_or_assign({k_direct, 2}, std::move(with_inline));
    view.message_tools->loaded_messages.insert_or_assign({k_own_room, 2}, std::move(without_inline));
    view.message_tools->loaded_messages.insert_or_assign({k_direct, 3}, std::move(pictures));
  });
  const ChatPreview& view = tools.read();
  struct Case {
    std::size_t chat;
    std::uint64_t position;
    std::size_t number;
    const char* name;  // null: none
  };
  // Covers each number in range, the first one past the end, and messages that have no loaded
  // record; the last two must give null.
  const Case cases[] = {
      {k_direct, 2, 0, "a.png"},   {k_direct, 2, 1, "b.pdf"},  {k_direct, 2, 2, "c.mp4"},
      {k_direct, 2, 3, nullptr},   {k_own_room, 2, 0, "d.mp4"}, {k_own_room, 2, 1, nullptr},
      {k_direct, 1, 0, nullptr},   {k_own_room, 3, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chat << "/" << c.position << "#" << c.number);
    // The pointer refers to data inside the view and is valid only until the loaded messages
    // change.
    const AttachmentItem* found = chat_rules::attachment_of(view, c.chat, c.position, c.number);
    ASSERT_EQ(found != nullptr, c.name != nullptr);
    if (found != nullptr) {
      EXPECT_EQ(found->name, c.name);
    }
  }
  // The clip after a picture and a file is number 2; a clip without inline
  // attachment is number 0; pictures alone give none.
  const auto clip = chat_rules::first_video_attachment(view, k_direct, 2);
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->first, 2U);
  EXPECT_EQ(clip->second->name, "c.mp4");
  const auto first = chat_rules::first_video_attachment(view, k_own_room, 2);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->first, 0U);
  // Message 3 is loaded but holds only a picture, while message 9 has no record at all. Both give
  // the same empty result.
  EXPECT_FALSE(chat_rules::first_video_attachment(view, k_direct, 3).has_value());
  EXPECT_FALSE(chat_rules::first_video_attachment(view, k_direct, 9).has_value());

  // Ends the lifetime of the attachments that the earlier results point to; from here on only new
  // lookups are made.
  tools.update([](ChatPreview& view, ViewContext&) { view.message_tools.reset(); });
  EXPECT_EQ(chat_rules::attachment_of(tools.read(), k_direct, 2, 0), nullptr);
  EXPECT_FALSE(chat_rules::first_video_attachment(tools.read(), k_direct, 2).has_value());
}

// The list is empty at first, then gives the view's own entries in their order, and is empty again
// without the message tools.
TEST(ViewLookups, RecentReactionsComeFromTheViewsOwnListWithoutPreferences) {
  ToolsView tools;
  EXPECT_TRUE(chat_rules::recent_reactions(tools.read()).empty());
  tools.update([](ChatPreview& view, ViewContext&) { view.message_tools->recent_reactions = {"👍", "🔥"}; });
  EXPECT_EQ(chat_rules::recent_reactions(tools.read()), (std::vector<std::string>{"👍", "🔥"}));
  tools.update([](ChatPreview& view, ViewContext&) { view.message_tools.reset(); });
  EXPECT_TRUE(chat_rules::recent_reactions(tools.read()).empty());
}

// Fills each part of the activity state that must not carry over to the next account: the current
// activity, the scopes with icons and peers, the session identity and the in-flight flag.
TEST(ActivityAtSignOut, TheActivityStateStartsOverAndItsIconsAreReleased) {
  ToolsView tools;
  const quirn::ImageSource icon = quirn::ImageSource::from_bytes(std::vector<std::uint8_t>{1, 2, 3});
  tools.update([&](ChatPreview& view, ViewContext& cx) {
    view.activity.current = activity::CurrentActivity{"Блокнот", false, 0, icon, std::nullopt};
    activity::ScopeActivities& scope =
        view.activity.scopes.emplace_back(view.online->session->account_key(), activity::ScopeActivities{}).second;
    scope.icons.emplace("app", icon);
    scope.peers[k_peer].name = "Шахматы";
    view.activity.session_identity = view.online->session->account_key();
    view.activity.in_flight = true;
    // Signs out in the same update while in_flight is set, so a request that seems to be under way
    // must not keep the state alive.
    online::return_to_sign_in(view, cx, std::nullopt);
  });
  const ChatPreview& view = tools.read();
  EXPECT_FALSE(view.activity.current.has_value());
  EXPECT_TRUE(view.activity.scopes.empty());
  EXPECT_FALSE(view.activity.session_identity.has_value());
  EXPECT_FALSE(view.activity.in_flight);
}

// --- Forgetting a chat and the reading entry ---

TEST(ForgetChat, DropsTheChatsStateAndClosesWhatWasOpenForIt) {
  // Runs once with the search open for the forgotten chat and once for the other one, because only
  // the first may close it.
  for (const std::size_t search_chat : {k_direct, k_own_room}) {
    SCOPED_TRACE(search_chat);
    // Works on the state alone, without a view, so forgetting a chat needs neither a context nor
    // timers.
    MessageTools tools;
    tools.conversation(k_direct).error = "Не удалось отправить сообщение";
    tools.conversation(k_own_room).hint = "Сохранено в Избранное";
    // Both chats get the same entries under the same message id 5. Whatever is left afterwards
    // shows that entries are removed by chat and not by message id.
    for (const std::size_t chat : {k_direct, k_own_room}) {
      tools.loaded_messages[{chat, 5}] = LoadedMessage{};
      tools.message_marks.insert({chat, 5});
      tools.lookups[chat].in_flight = true;
    }
    tools.history_search_chat = search_chat;
    tools.server_search.emplace();
    tools.server_search->chat = search_chat;
    tools.server_search->loading = true;
    tools.forget_chat(k_direct);
    const bool same = search_chat == k_direct;
    EXPECT_FALSE(tools.composer_states.contains(k_direct));
    EXPECT_TRUE(tools.composer_states.contains(k_own_room));
    EXPECT_EQ(tools.loaded_messages.size(), 1U);
    EXPECT_TRUE(tools.loaded_messages.contains({k_own_room, 5}));
    EXPECT_EQ(tools.message_marks.size(), 1U);
    EXPECT_FALSE(tools.lookups.contains(k_direct));
    // Raised in both runs: answers for message details are treated as stale even if the search was
    // open elsewhere.
    EXPECT_EQ(tools.details_generation, 1U);
    EXPECT_EQ(tools.history_search_chat.has_value(), !same);
    EXPECT_EQ(tools.server_search.has_value(), !same);
    // The search generation rises only when the search itself was closed; a search in another chat
    // must go on and still accept its answer.
    EXPECT_EQ(tools.history_search_generation, same ? 1U : 0U);
  }
}

// Both generations rise, so answers under way are refused when they arrive. Lookups in flight lose
// their record, because the refused answer would otherwise leave them waiting and they couldn't be
// asked again; a finished lookup keeps its record.
TEST(InvalidateMessageLookups, MakesLateAnswersStaleAndAsksInFlightLookupsAgain) {
  ToolsView tools;
  tools.update([](ChatPreview& view, ViewContext& cx) {
    MessageTools& state = *view.message_tools;
    state.lookups[k_direct].in_flight = true;
    state.lookups[k_own_room].in_flight = false;
    // A loading search has the same problem as a lookup in flight: its answer will be refused, so
    // the record is dropped instead of showing as loading for good.
    state.server_search.emplace();
    state.server_search->chat = k_direct;
    state.server_search->loading = true;
    message_tools::state::invalidate_message_lookups(view, cx);
  });
  const MessageTools& state = *tools.read().message_tools;
  EXPECT_EQ(state.details_generation, 1U);
  EXPECT_EQ(state.history_search_generation, 1U);
  EXPECT_FALSE(state.server_search.has_value());
  EXPECT_FALSE(state.lookups.contains(k_direct));
  EXPECT_TRUE(state.lookups.contains(k_own_room));
}

// The anchor is taken from the list's top item, or is the default one while the list follows its
// end. It is recorded on the first call only, and only if the chat's server has the reading state.
TEST(RememberScrollAnchor, RecordsTheReadersPlaceOnce) {
  struct Case {
    const char* name;
    bool reading_state;
    std::optional<std::size_t> top_item;  // none: following the end
    std::optional<ScrollAnchor> anchor;
  };
  const Case cases[] = {
      {"at the end", true, std::nullopt, ScrollAnchor{}},
      // Item 0 is the list's header: the first row stands for it.
      {"the header at the top", true, 0, ScrollAnchor{ScrollAnchor::Kind::AtRow, 1, 0.0F}},
      {"first row at the top", true, 1, ScrollAnchor{ScrollAnchor::Kind::AtRow, 1, 0.0F}},
      {"a middle row", true, 2, ScrollAnchor{ScrollAnchor::Kind::AtRow, 2, 0.0F}},
      {"the last row", true, 3, ScrollAnchor{ScrollAnchor::Kind::AtRow, 3, 0.0F}},
      {"no reading state", false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsView tools;
    tools.update([&](ChatPreview& view, ViewContext&) {
      if (c.reading_state) {
        view.message_tools->capability_sets.reading_state.insert(view.online->session->account_key());
      }
      // Without this call the list keeps following its end, as it does after construction.
      if (c.top_item) view.chats[k_direct].message_list.scroll_to_item(*c.top_item);
      message_tools::state::remember_scroll_anchor(view, k_direct);
      // A later call records nothing new.
      view.chats[k_direct].message_list.scroll_to_item(2);
      // The list now stands at row 2. In the case that started at row 3 the anchor must still say
      // 3, so this second call may not overwrite it.
      message_tools::state::remember_scroll_anchor(view, k_direct);
    });
    const auto& reading = tools.read().reading;
    // Without the capability no reading entry may be created at all, not even an empty one.
    ASSERT_EQ(reading.contains(k_direct), c.anchor.has_value());
    if (c.anchor) {
      EXPECT_EQ(reading.at(k_direct).restore_anchor, c.anchor);
    }
    // Recording an anchor doesn't count as progress of the entry: the value stays 0 whether or not
    // an entry exists.
    EXPECT_EQ(message_tools::state::reading_entry_state(tools.read(), k_direct), 0U);
  }
}

// Both emoji inputs drive the same grid state. A change in either must return the grid to the top
// and drop the hover and the pending flag, as these refer to the previous results.
TEST(MessageToolsInputs, TheFourSearchInputsAndTheEmojiHandler) {
  ToolsView tools;
  const MessageTools& state = *tools.read().message_tools;
  // Keeps addresses of members of the message tools, which stay valid because no update in this
  // test replaces that block.
  const std::pair<const quirn::Entity<ui::TextInput>*, const char*> inputs[] = {
      {&state.find_in_chat_input, "Найти сообщение или файл"},
      {&state.history_author_input, "Ник отправителя"},
      {&state.emoji_search_input, "Поиск эмодзи"},
      {&state.docked_emoji_search_input, "Поиск эмодзи"},
  };
  for (const auto& [input, placeholder] : inputs) {
    EXPECT_EQ(tools.fx.app->read(*input).placeholder(), placeholder);
  }
  for (const auto* input : {&state.emoji_search_input, &state.docked_emoji_search_input}) {
    tools.update([](ChatPreview& view, ViewContext&) {
      // Values other than the defaults, set anew for each input, so the second round can't pass on
      // what the first one reset.
      view.message_tools->emoji_grid_scroll = 240;
      view.message_tools->emoji_hover = 7;
      view.message_tools->emoji_pending = true;
    });
    tools.update([&](ChatPreview&, ViewContext& cx) {
      cx.update_entity(*input, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
        // Unlike the quiet replacement used for the history search, this change is meant to reach
        // the input's handler.
        field.set_text("сердце", ui::InputWindow{}, icx);
      });
    });
    // Lets work queued by the text change finish before the state is read.
    tools.fx.platform->run_until_idle();
    const MessageTools& after = *tools.read().message_tools;
    EXPECT_EQ(after.emoji_grid_scroll, 0);
    EXPECT_FALSE(after.emoji_hover.has_value());
    EXPECT_FALSE(after.emoji_pending);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
