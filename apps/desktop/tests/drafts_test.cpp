// Drafts: the keys of every kind of chat, the saving times, the merge of
// the service's list and the upload results as tables on an online view
// without a network; then typing, clearing and synchronisation against the
// loopback chat service on the test clock, and the local copy written by
// the preferences writer while keystrokes publish under busy cores.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account_files_support.hpp"
#include "online_support.hpp"
#include "records_support.hpp"
#include "veska/desktop/account_files/preferences_sync.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/message_tools/composer.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::drafts_test {
namespace {

using namespace std::chrono_literals;
using client_core::ClientError;
using client_core::drafts::DraftEntry;
using client_core::drafts::DraftScope;
using protocol::Uuid;
using testing::ChainFixture;
using veska::testing::ChatFault;
using veska::testing::ChatRoute;
using veska::testing::FakeChatService;
namespace files = veska::desktop::testing;

// Meant for well-formed text only: the parse result is taken without a check.
Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

/// A wall clock the test sets (UTC).
class SteppingClock final : public LocalClock {
 public:
  explicit SteppingClock(std::int64_t ms) : m_ms(ms) {}
  [[nodiscard]] TimePoint now() const override { return TimePoint(std::chrono::milliseconds(m_ms.load())); }
  [[nodiscard]] std::chrono::seconds utc_offset(std::chrono::sys_seconds) const override { return {}; }
  /// The zone is UTC: every local time is one instant.
  [[nodiscard]] std::optional<TimePoint> unique_instant(std::chrono::year_month_day date,
                                                        std::chrono::seconds time_of_day) const override {
    // A date that does not exist, such as 30 February, names no instant.
    if (!date.ok()) return std::nullopt;
    return TimePoint(std::chrono::sys_days(date).time_since_epoch() + time_of_day);
  }
  // May move the time backwards as well as forwards; the saving test uses this to check that save
  // times keep growing.
  void set(std::int64_t ms) { m_ms.store(ms); }

 private:
  // Atomic, so that set() and now() may be called from different threads.
  std::atomic<std::int64_t> m_ms;
};

// Where the test clock starts, in milliseconds as SteppingClock takes them. The save times in the
// tables are written relative to it.
constexpr std::int64_t k_wall_ms = 1'797'498'300'000;

const std::string k_peer = testing::person_id(7);
// Built from k_peer and therefore placed after it: within one file, constants at namespace scope
// are initialised in the order they are written.
const std::string k_peer_key = "dm:" + k_peer;

/// An online view with a signed-in session that reaches no server, its
/// chat synchronisation marked running (so stale marks are kept) and a
/// shared preferences record the view publishes its drafts into.
struct DraftView : testing::OnlineFixture {
  // Shared with the view, so a test that calls set() on it changes the time the view's next save
  // sees.
  std::shared_ptr<SteppingClock> wall = std::make_shared<SteppingClock>(k_wall_ms);
  runtime::Watch<Preferences>::Receiver preferences;

  // The member starts with the receiver of a channel whose sender is dropped at once, only to have
  // a value. The receiver that matters replaces it in the body, and the matching sender goes to
  // the view.
  DraftView() : preferences(runtime::Watch<Preferences>::channel(Preferences{}).second) {
    open(ChatPreview::create_online(setup()));
    auto [sender, receiver] = runtime::Watch<Preferences>::channel(Preferences{});
    preferences = std::move(receiver);
    update([&](ChatPreview& v, ViewContext&) {
      v.online->session = testing::test_session();
      v.online->chat_sync.start_run();
      v.local_clock = wall;
      v.shared_preferences.emplace(std::move(sender));
    });
  }

  /// A direct chat with test person `peer` (the own account: favourites).
  std::size_t add_direct(const std::string& peer) {
    // Goes through ensure_chat_composer, the call that also fills a new composer from a stored
    // draft, and returns the chat's index in the list. A draft meant to be restored must be in the
    // view's map before this call.
    return update([&](ChatPreview& v, ViewContext& cx) {
      client_core::dm::Conversation conversation;
      // The key is made from both members. If `peer` is the own account, both are the same, which
      // gives the favourites chat.
      conversation.id = protocol::DmKey::create(uuid(testing::k_account), uuid(peer)).value();
      conversation.peer_id = uuid(peer);
      conversation.peer_username = "peer";
      return direct_chats::ensure_chat_composer(v, conversation, cx);
    });
  }
  void type(std::size_t chat, std::string_view text) {
    update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(v.chats[chat].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        // Raises the change event, so the text is saved as if typed. Use replace_text_quietly
        // where the composer should change without a save.
        input.set_text(text, ui::InputWindow{}, icx);
      });
    });
  }
  [[nodiscard]] std::string composer_text(std::size_t chat) const {
    return app->read(read().chats[chat].composer).text();
  }
  /// Whether the drafts are synchronised again: marked for the next round,
  /// or after a failure on their retry schedule.
  [[nodiscard]] bool stale() const {
    // The run may be absent, so it is checked before its stale areas are read. A drafts retry that
    // has a due time counts on its own, with or without a run.
    const ChatSyncRun* run = read().online->chat_sync.run();
    const bool retried = read().online->area_retries[static_cast<std::size_t>(SyncArea::Drafts)].due_at().has_value();
    return retried || (run != nullptr && run->stale_areas.contains(SyncArea::Drafts));
  }
};

// --- Keys ---

TEST(DraftKeys, EveryKindOfChatAndTheWayBack) {
  const std::string own(testing::k_account);
  // In lower case here, while the room below stores the same id in capitals. The first case thus
  // checks that the key is normalised, and that the lookup from the key still finds the room.
  const std::string room_id = "0f0e0d0c-0b0a-4908-8706-050403020100";
  struct Case {
    const char* name;
    bool offline;
    bool signed_in;
    /// Which chat: 0 room, 1 favourites, 2 direct.
    int kind;
    // The two members of a direct chat in their stored order. The own account may stand on either
    // side, and the key has to name the other one.
    std::string first, second;
    std::optional<std::string> key;
  };
  // Kind 3 gives the chat no link at all. Kinds 10 and 11 belong to a community without a server
  // key: 10 links to its room 1, while 11 links to room 5 of a community that has two and must
  // yield no key instead of reading past the end.
  const Case cases[] = {
      {"a server room, in lower case", false, true, 0, "", "", "room:" + room_id},
      {"a local room", true, false, 10, "", "", "local-room:0:1"},
      {"a room past its community's rooms", false, true, 11, "", "", std::nullopt},
      {"a local example chat", true, false, 2, own, k_peer, "local-chat:2"},
      {"favourites", false, true, 1, own, own, "dm:" + own},
      {"favourites without a session", false, false, 1, own, own, std::nullopt},
      {"own account first", false, true, 2, own, k_peer, k_peer_key},
      {"own account second", false, true, 2, testing::person_id(1), own, "dm:" + testing::person_id(1)},
      {"another account's conversation", false, true, 2, testing::person_id(1), k_peer, std::nullopt},
      {"a direct chat without a session", false, false, 2, own, k_peer, std::nullopt},
      {"no conversation reference", false, true, 3, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DraftView screen;
    screen.update([&](ChatPreview& v, ViewContext&) {
      // Ends the session but keeps the online state; `offline` further down removes that state
      // altogether. Only the second makes the example chat and the local room get local keys here.
      if (!c.signed_in) v.online->session.reset();
      CommunityEntry community;
      community.community_id = protocol::Uuid(std::array<std::uint8_t, 16>{1, 2, 3});
      community.server_key = testing::test_session()->account_key();
      community.rooms.resize(2);
      community.rooms[1].server_room = c.kind == 0 ? std::optional<std::string>("0F0E0D0C-0B0A-4908-8706-050403020100")
                                                   : std::nullopt;
      community.rooms[1].chat_index = 2;
      if (c.kind >= 10) community.server_key.reset();
      v.communities.push_back(std::move(community));
      // The chat under test stands last of three, so a lookup that wrongly fell back to index 0
      // would not pass. The local example chat's key carries this index, as in local-chat:2.
      v.chats.resize(3);
      ChatEntry& entry = v.chats[2];
      if (c.kind == 0 || c.kind >= 10) entry.room = RoomLink{0, c.kind == 11 ? 5U : 1U};
      entry.favourites = c.kind == 1;
      if (c.kind == 1 || c.kind == 2) {
        entry.direct.emplace();
        entry.direct->first_member = uuid(c.first);
        entry.direct->second_member = uuid(c.second);
      }
      if (c.offline) v.online.reset();
      EXPECT_EQ(message_tools::delivery_modes::draft_key(v, 2), c.key);
      // The way back is checked for server keys only; the next test expects a local-chat key to
      // lead to no chat.
      if (c.key && !c.key->starts_with("local")) {
        EXPECT_EQ(message_tools::delivery_modes::chat_for_draft_key(v, *c.key), std::optional<std::size_t>(2));
      }
    });
  }
}

// Goes through keys that must not lead to a chat: a room in a hidden community, a deleted room,
// ids that match nothing and malformed text. One good key is looked up first in the same view, so
// that the empty results cannot come from a lookup that finds nothing at all.
TEST(DraftKeys, KeysThatNameNoChat) {
  DraftView screen;
  const std::size_t chat = screen.add_direct(k_peer);
  screen.update([&](ChatPreview& v, ViewContext&) {
    CommunityEntry hidden;
    hidden.server_key = client_core::session::AccountKey{};
    hidden.community_id = protocol::Uuid(std::array<std::uint8_t, 16>{1});
    hidden.hidden = true;
    hidden.rooms.resize(1);
    hidden.rooms[0].server_room = "0f0e0d0c-0b0a-4908-8706-050403020100";
    CommunityEntry shown;
    shown.server_key = client_core::session::AccountKey{};
    shown.community_id = protocol::Uuid(std::array<std::uint8_t, 16>{2});
    shown.rooms.resize(1);
    shown.rooms[0].server_room = "1f0e0d0c-0b0a-4908-8706-050403020100";
    shown.rooms[0].deleted = true;
    v.communities = {hidden, shown};
    EXPECT_EQ(message_tools::delivery_modes::chat_for_draft_key(v, k_peer_key), std::optional<std::size_t>(chat));
    // The short "d" has fewer characters than any of the prefixes, and "dm:" has nothing after its
    // prefix. Neither may make the parsing read beyond the text.
    for (const std::string key : {"room:0f0e0d0c-0b0a-4908-8706-050403020100", "room:1f0e0d0c-0b0a-4908-8706-050403020100",
                                  "room:00000000-0000-0000-0000-000000000000", "room:kein-uuid", "dm:", "d",
                                  "local-chat:0", "dm:00000000-0000-0000-0000-000000000000"}) {
      EXPECT_EQ(message_tools::delivery_modes::chat_for_draft_key(v, key), std::nullopt) << key;
    }
    // The key that was found a moment ago must lead nowhere once the session is gone, although its
    // chat is still in the list.
    v.online->session.reset();
    EXPECT_EQ(message_tools::delivery_modes::chat_for_draft_key(v, k_peer_key), std::nullopt) << "offline";
  });
}

// --- Saving and restoring ---

TEST(DraftSaving, EverySaveOfAKeyCarriesALargerTime) {
  DraftView screen;
  const std::size_t chat = screen.add_direct(k_peer);
  struct Step {
    const char* name;
    std::int64_t wall_ms;
    std::string text;
    std::int64_t time;
  };
  // A changed text gets the wall time or the previous save time plus one, whichever is larger.
  // After the step back of an hour the previous time k_wall_ms + 1 wins and gives k_wall_ms + 2;
  // in the last step the clock, at k_wall_ms + 10, is ahead again. Unchanged text keeps both its
  // record and its time.
  const Step steps[] = {
      {"the first save takes the wall clock", k_wall_ms, "а", k_wall_ms},
      {"within the same millisecond", k_wall_ms, "аб", k_wall_ms + 1},
      {"the same text again changes nothing", k_wall_ms + 50, "аб", k_wall_ms + 1},
      {"after the clock went back an hour", k_wall_ms - 3'600'000, "абв", k_wall_ms + 2},
      {"the clock ahead again", k_wall_ms + 10, "абвг", k_wall_ms + 10},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    screen.wall->set(step.wall_ms);
    screen.type(chat, step.text);
    const auto& drafts = screen.read().drafts;
    // Stops here if the key is missing, since at() on the next line would throw.
    ASSERT_TRUE(drafts.contains(k_peer_key));
    EXPECT_EQ(drafts.at(k_peer_key), (SavedDraft{step.text, step.time, false}));
    // The local copy follows every change.
    EXPECT_EQ(screen.preferences.get().drafts, drafts);
  }
}

TEST(DraftSaving, ANewComposerShowsOnlyAStoredTextAndNeverOverwritesTyping) {
  struct Case {
    const char* name;
    // Text, save time and whether the record is a pending clear, in that order.
    SavedDraft stored;
    std::string typed_first;
    std::string shown;
  };
  const Case cases[] = {
      {"a stored draft", {"черновик", 5, false}, "", "черновик"},
      {"a pending clear", {"", 5, true}, "", ""},
      {"a blank draft", {" \n ", 5, false}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DraftView screen;
    // Stored before the chat exists, because the composer is filled while it is created.
    screen.update([&](ChatPreview& v, ViewContext&) { v.drafts[k_peer_key] = c.stored; });
    const std::size_t chat = screen.add_direct(k_peer);
    EXPECT_EQ(screen.composer_text(chat), c.shown);
    // Restoring sends no change event: nothing was saved again.
    EXPECT_EQ(screen.read().drafts.at(k_peer_key), c.stored);
  }
  // The user's text wins over a stored draft.
  DraftView screen;
  const std::size_t chat = screen.add_direct(k_peer);
  screen.type(chat, "своё");
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // Newer than the typed text's own save and written straight into the map, so neither time nor
    // presence speaks for the typed text. It stays only because the composer is not empty.
    v.drafts[k_peer_key] = SavedDraft{"чужое", k_wall_ms + 100, false};
    message_tools::delivery_modes::restore_draft(v, chat, cx);
  });
  EXPECT_EQ(screen.composer_text(chat), "своё");
}

// Counts how often the view is told to render while a separate text input changes. Only text with
// an at sign should cause it.
TEST(DraftSaving, AnInputsTextWithAnAtSignRendersTheViewAgain) {
  DraftView screen;
  const auto input = screen.update([](ChatPreview&, ViewContext& cx) {
    auto made = cx.new_entity<ui::TextInput>(
        [](quirn::Context<ui::TextInput>&) { return ui::TextInput::new_message_input("caption", ""); });
    subscribe_text_input(made, cx);
    return made;
  });
  int renders = 0;
  auto observed = screen.app->observe(*screen.view, [&](const quirn::Entity<ChatPreview>&, quirn::App&) { ++renders; });
  struct Step {
    const char* text;
    int renders;
  };
  // The numbers are totals. Plain text adds nothing, both texts with an at sign add one each, and
  // taking the at sign away again leaves the total at 2.
  const Step steps[] = {{"привет", 0}, {"привет @iv", 1}, {"привет @ivan", 2}, {"привет", 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    screen.app->update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
      field.set_text(step.text, ui::InputWindow{}, icx);
    });
    EXPECT_EQ(renders, step.renders);
  }
}

// --- The merge of the service's list ---

TEST(DraftMerge, NewerServiceDraftsWinUnlessTheKeyIsBusy) {
  // The reasons why a local draft must not be replaced at this moment. Each of them also leaves
  // the drafts marked for another synchronisation, so the service's newer text is not lost but
  // merged later.
  enum class Busy { No, EditedNow, Uploading, Composing };
  struct Case {
    const char* name;
    std::optional<SavedDraft> local;
    // Whether the service is known to have held the draft before. This is what lets a key missing
    // from the list mean that the draft was deleted elsewhere.
    bool on_server;
    std::optional<std::pair<std::string, std::int64_t>> listed;
    Busy busy;
    std::optional<SavedDraft> after;
    bool on_server_after;
    std::string composer;
    bool stale;
  };
  // Saved at 200, so an entry listed at 300 is newer, one at 200 equal and one at 100 older.
  const SavedDraft mine{"моё", 200, false};
  const Case cases[] = {
      {"a newer one replaces", mine, false, std::pair{"новое", 300}, Busy::No, SavedDraft{"новое", 300, false}, true,
       "новое", false},
      {"an equal one confirms", mine, false, std::pair{"моё", 200}, Busy::No, mine, true, "моё", false},
      {"an older one loses", mine, false, std::pair{"старое", 100}, Busy::No, mine, false, "моё", false},
      {"one for a key without a draft", std::nullopt, false, std::pair{"новое", 300}, Busy::No,
       SavedDraft{"новое", 300, false}, true, "новое", false},
      {"edited 1 s ago", mine, false, std::pair{"новое", 300}, Busy::EditedNow, mine, false, "моё", true},
      {"its upload pending", mine, false, std::pair{"новое", 300}, Busy::Uploading, mine, false, "моё", true},
      {"a composition running", mine, false, std::pair{"новое", 300}, Busy::Composing, mine, false, "моёх", true},
      {"no longer listed", mine, true, std::nullopt, Busy::No, std::nullopt, false, "", false},
      {"no longer listed while edited", mine, true, std::nullopt, Busy::EditedNow, mine, true, "моё", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DraftView screen;
    const std::size_t chat = screen.add_direct(k_peer);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(v.chats[chat].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        // Filled quietly, so that the composer shows the local text without a save of its own and
        // without an edit that would make the key busy.
        if (c.local) input.replace_text_quietly(c.local->text, icx);
        if (c.busy == Busy::Composing) {
          ui::InputWindow window;
          window.focused = true;
          // Starts an input method composition that adds one letter, so "моё" reads "моёх" while
          // it runs. The merge must leave that text alone, since replacing it would break the word
          // being composed.
          input.input_method_replace(true, std::nullopt, "х", std::nullopt, window, icx);
        }
      });
    });
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The composition's own save is replaced by the case's state.
      v.drafts.clear();
      v.draft_sync->draft_uploads.clear();
      if (c.local) v.drafts[k_peer_key] = *c.local;
      if (c.on_server) v.draft_sync->drafts_on_server.insert(k_peer_key);
      // Edit instants are measured on the executor's clock, not on the wall clock that stamps the
      // drafts, so the test takes its reference from there.
      const quirn::Instant now = cx.app().foreground_executor().now();
      if (c.busy == Busy::EditedNow) v.draft_edit_instants[k_peer_key] = now - 1s;
      // An edit 3 s ago no longer counts.
      if (c.busy != Busy::EditedNow) v.draft_edit_instants[k_peer_key] = now - 3s;
      // The task is empty; it is the entry for the key that marks an upload as pending.
      if (c.busy == Busy::Uploading) v.draft_sync->draft_uploads[k_peer_key] = quirn::Task<void>();
      std::vector<DraftEntry> list;
      if (c.listed) list.push_back(DraftEntry{DraftScope::Dm, uuid(k_peer), c.listed->first, c.listed->second});
      // Account and epoch are those of the current session, so the result is accepted; the next
      // test shows what another epoch does.
      message_tools::delivery_modes::apply_drafts_sync(v, v.online->session->account_key(), v.online->session_epoch,
                                                       std::move(list), cx);
      EXPECT_EQ(v.drafts.contains(k_peer_key) ? std::optional(v.drafts.at(k_peer_key)) : std::nullopt, c.after);
      EXPECT_EQ(v.draft_sync->drafts_on_server.contains(k_peer_key), c.on_server_after);
    });
    EXPECT_EQ(screen.composer_text(chat), c.composer);
    EXPECT_EQ(screen.stale(), c.stale);
    // A local draft the service does not hold goes out at once.
    const bool unsynced = c.after && !c.on_server_after;
    EXPECT_EQ(screen.read().draft_sync->draft_uploads.contains(k_peer_key), unsynced || c.busy == Busy::Uploading);
  }
}

TEST(DraftMerge, AResultOfAnotherSessionIsDroppedAndARefusalStopsTheSync) {
  DraftView screen;
  screen.add_direct(k_peer);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    const auto account = v.online->session->account_key();
    // Set by hand, as if a list request were on its way, so that the test can see which result
    // takes the mark away.
    v.draft_sync->drafts_sync_in_flight.push_back(account);
    std::vector<DraftEntry> list{DraftEntry{DraftScope::Dm, uuid(k_peer), "новое", 300}};
    message_tools::delivery_modes::apply_drafts_sync(v, account, v.online->session_epoch + 1, list, cx);
    EXPECT_TRUE(v.drafts.empty());
    // The dropped result must not clear the mark either, because the mark belongs to the request
    // of the current session.
    EXPECT_EQ(v.draft_sync->drafts_sync_in_flight.size(), 1U);
    message_tools::delivery_modes::apply_drafts_sync(v, account, v.online->session_epoch,
                                                     std::unexpected(ClientError::status(501)), cx);
    EXPECT_TRUE(v.draft_sync->drafts_sync_in_flight.empty());
    EXPECT_EQ(v.draft_sync->drafts_unsupported_accounts, std::vector{account});
  });
  // A refusal is final for the account, so it leaves neither a stale mark nor a retry, unlike the
  // 503 and the lost connection in the upload table.
  EXPECT_FALSE(screen.stale());
}

// --- Upload results ---

TEST(DraftUploadResult, SettlesTheKeyOnlyForItsOwnRecordAndSession) {
  enum class Outcome { Ok, Status404, Status503, Status400, Transport };
  struct Case {
    const char* name;
    bool clearing;
    Outcome outcome;
    /// The captured time differs from the record's; the capture names another session.
    bool older = false;
    bool other_session = false;
    bool record_after = true;
    bool on_server_after = false;
    bool unsupported = false;
    bool stale = false;
    bool upload_entry_after = false;
  };
  // Values left out at the end of a row take the defaults above, which describe a result that
  // keeps the record, finishes the upload and marks nothing. The 400 row is just that: the text
  // stays local, with no retry and no refusal recorded for the account.
  const Case cases[] = {
      {"204 of a text", false, Outcome::Ok, false, false, true, true},
      {"204 of a clear", true, Outcome::Ok, false, false, false, false},
      {"404 of a clear", true, Outcome::Status404, false, false, false, false, true},
      {"404 of a text", false, Outcome::Status404, false, false, true, false, true},
      {"503", false, Outcome::Status503, false, false, true, false, false, true},
      {"no connection", false, Outcome::Transport, false, false, true, false, false, true},
      {"400", false, Outcome::Status400, false, false, true},
      {"a record saved again since", true, Outcome::Ok, true, false, true, false, false, false, true},
      {"another session", true, Outcome::Ok, false, true, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DraftView screen;
    screen.add_direct(k_peer);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      const SavedDraft record = c.clearing ? SavedDraft{"", 500, true} : SavedDraft{"текст", 500, false};
      v.drafts[k_peer_key] = record;
      // Published before the result arrives, so the comparison at the end also shows that a
      // removed record leaves the local copy. Without this the receiver would start from an empty
      // map.
      message_tools::delivery_modes::publish_drafts(v);
      v.draft_sync->draft_uploads[k_peer_key] = quirn::Task<void>();
      const auto account = v.online->session->account_key();
      // What an upload remembers from its start. A result counts only if this still matches: 499
      // against a record saved at 500 means the draft was saved again since, and the result must
      // then leave the record and the entry of the newer upload alone.
      const DraftUploadCapture capture{.key = k_peer_key,
                                       .updated_at_ms = c.older ? 499 : 500,
                                       .clearing = c.clearing,
                                       .account = account,
                                       .epoch = v.online->session_epoch + (c.other_session ? 1 : 0)};
      // A default value of this type is success, so the Ok case has nothing to set.
      std::expected<void, ClientError> result;
      switch (c.outcome) {
        case Outcome::Ok: break;
        case Outcome::Status404: result = std::unexpected(ClientError::status(404)); break;
        case Outcome::Status503: result = std::unexpected(ClientError::status(503)); break;
        case Outcome::Status400: result = std::unexpected(ClientError::status(400)); break;
        case Outcome::Transport:
          result = std::unexpected(ClientError::transport(client_core::HttpError(client_core::HttpError::Kind::Request)));
          break;
      }
      on_draft_uploaded(v, capture, result, cx);
      EXPECT_EQ(v.drafts.contains(k_peer_key), c.record_after);
      // True only after an accepted text. An accepted clear also ends in success, but then the
      // service holds nothing for the key.
      EXPECT_EQ(v.draft_sync->drafts_on_server.contains(k_peer_key), c.on_server_after);
      EXPECT_EQ(v.draft_sync->drafts_unsupported_accounts.empty(), !c.unsupported);
      EXPECT_EQ(v.draft_sync->draft_uploads.contains(k_peer_key), c.upload_entry_after);
    });
    EXPECT_EQ(screen.stale(), c.stale);
    EXPECT_EQ(screen.preferences.get().drafts, screen.read().drafts);
  }
}

// --- Against the loopback chat service ---

/// The signed-in window against the fake chat service with one direct
/// conversation, its wall clock standing at `k_wall_ms`.
struct DraftScreen : ChainFixture {
  FakeChatService service{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;
  std::shared_ptr<SteppingClock> wall = std::make_shared<SteppingClock>(k_wall_ms);
  // Valid only after sign_in(), which looks the chat up by its draft key.
  std::size_t chat = 0;

  DraftScreen() : ChainFixture(testing::DirectRoutes::FromTest) {
    service.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    // The list names conversations with a message.
    service.deliver(service.add_conversation({.id = k_peer, .username = "ivan"}), k_peer, "привет");
    server->route("GET", "/api/v1/chat/wait", {.stall = true});
  }

  void sign_in() {
    // The test clock goes in while the window is opened, ahead of the sign-in, so that drafts
    // saved in these tests are stamped with k_wall_ms instead of the real time.
    window.emplace(open_online_window({}, [&](ChatPreview& preview) { preview.local_clock = wall; }));
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    // The conversations are listed and the first drafts synchronisation is over.
    settle("the chat and the first drafts list", [](const ChatPreview& v) {
      return message_tools::delivery_modes::chat_for_draft_key(v, k_peer_key).has_value() &&
             v.draft_sync->drafts_sync_in_flight.empty();
    });
    // The lookup may be dereferenced here because the wait above ended only once it gave a chat.
    chat = *message_tools::delivery_modes::chat_for_draft_key(read(), k_peer_key);
  }
  void settle(std::string_view what, const std::function<bool(const ChatPreview&)>& done) { wait_view(done, what); }
  void type(std::string_view text) {
    update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(v.chats[chat].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(text, ui::InputWindow{}, icx);
      });
    });
    // Lets the work started by the key begin, so that an upload's delay is already running when
    // the caller moves the clock.
    platform->run_until_idle();
  }
  // The contents of the received uploads in their order; an empty text among them is a clear.
  [[nodiscard]] std::vector<std::string> put_texts() const {
    std::vector<std::string> out;
    for (const auto& put : service.draft_puts()) out.push_back(put.content);
    return out;
  }
};

// Types keys with pauses on the test clock and compares all uploads the service received. Text
// goes out once it has rested for 650 ms, while emptying a composer that held a draft sends a
// clear without any delay.
TEST(DraftUpload, OnePutPerPauseAndClearsAtOnce) {
  struct Key {
    std::string text;
    // How far the clock moves after this key, before the next one.
    quirn::Duration then;
  };
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::vector<std::string> puts;
    /// What the service and the view hold at the end.
    std::optional<std::string> stored;
  };
  // In the burst the pauses of 100 and 600 ms are too short and each new text restarts the delay.
  // Typing "Привет" again after 649 ms changes nothing, so the delay runs on and the last
  // millisecond completes 650 ms: one upload. Had the repeated text restarted it, the upload would
  // fall only in the later two seconds.
  const Case cases[] = {
      {"a burst: one PUT 650 ms after the last key",
       {{"П", 100ms}, {"При", 600ms}, {"Привет", 649ms}, {"Привет", 1ms}}, {"Привет"}, "Привет"},
      {"a pause of 650 ms after the first letter sends it first", {{"П", 650ms}, {"Пр", 650ms}}, {"П", "Пр"}, "Пр"},
      {"typing and deleting: one immediate clear", {{"П", 100ms}, {"", 0ms}}, {""}, std::nullopt},
      {"emptying twice: one clear", {{"П", 650ms}, {"", 0ms}, {" \n", 0ms}}, {"П", ""}, std::nullopt},
      {"emptying an empty composer sends nothing", {{"", 650ms}}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DraftScreen screen;
    screen.sign_in();
    for (const Key& key : c.keys) {
      screen.type(key.text);
      screen.platform->advance_clock(key.then);
      screen.platform->run_until_idle();
      // Each PUT is answered before the next key, as a user's pause would let it.
      if (key.then >= 650ms || key.text.find_first_not_of(" \n") == std::string::npos) {
        screen.settle("the key's upload settled",
                      [](const ChatPreview& v) { return v.draft_sync->draft_uploads.empty(); });
      }
    }
    // A cancelled upload never goes out later.
    screen.platform->advance_clock(2s);
    screen.settle("every upload settled", [](const ChatPreview& v) { return v.draft_sync->draft_uploads.empty(); });
    EXPECT_EQ(screen.put_texts(), c.puts);
    const auto& drafts = screen.read().drafts;
    EXPECT_EQ(drafts.contains(k_peer_key) ? std::optional(drafts.at(k_peer_key).text) : std::nullopt, c.stored);
    EXPECT_EQ(screen.read().draft_sync->drafts_on_server.contains(k_peer_key), c.stored.has_value());
    const auto listed = screen.service.drafts();
    // The service's own store must agree with the view, so a clear has to remove the draft there
    // and not leave an empty one.
    EXPECT_EQ(listed.empty() ? std::nullopt : std::optional(listed.front().content), c.stored);
    if (!c.puts.empty()) {
      EXPECT_EQ(screen.service.draft_puts().back().thread_id, k_peer);
      EXPECT_EQ(screen.service.draft_puts().back().scope, "dm");
    }
  }
}

TEST(DraftUpload, AServerWithoutDraftsKeepsThemLocalFromThenOn) {
  // Both statuses are taken to mean that the service has no drafts, and each gets a fresh screen
  // because the refusal lasts for the session.
  for (const int status : {404, 501}) {
    SCOPED_TRACE(status);
    DraftScreen screen;
    screen.sign_in();
    screen.service.fail(ChatRoute::DraftPut, ChatFault{.status = status});
    screen.type("а");
    // Exactly the pause after which the text goes out, so the refusal comes from a real upload.
    screen.platform->advance_clock(650ms);
    screen.settle("the refused upload", [](const ChatPreview& v) { return v.draft_sync->draft_uploads.empty(); });
    EXPECT_EQ(screen.read().draft_sync->drafts_unsupported_accounts.size(), 1U);
    // Emptying now leaves no tombstone and sends nothing.
    screen.type("");
    // Longer than the upload delay, so a clear that was wrongly scheduled would show up in the
    // checks below.
    screen.platform->advance_clock(1s);
    screen.platform->run_until_idle();
    EXPECT_TRUE(screen.read().drafts.empty());
    EXPECT_TRUE(screen.read().draft_sync->draft_uploads.empty());
    // The refusal was answered before the PUT was stored; nothing else went out.
    EXPECT_TRUE(screen.service.draft_puts().empty());
  }
}

// Counts the drafts lists the service was asked for, starting from the one made by the sign-in.
// The total goes from 1 to 2 for the one that is due, to 4 for a forced one with its rerun and to
// 5 for the refused one, and then stays.
TEST(DraftSync, ThrottledOneAtATimeWithOneRerunAndNeverAfterARefusal) {
  DraftScreen screen;
  screen.sign_in();
  ASSERT_EQ(screen.service.draft_list_requests(), 1U);
  auto sync = [&](DraftSync when) {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The local copy of the pointer keeps the session alive for the length of the call.
      const auto session = v.online->session;
      message_tools::delivery_modes::sync_drafts(v, *session, when, cx);
    });
  };
  auto settled = [&](std::size_t lists) {
    screen.settle("the drafts lists", [&](const ChatPreview& v) {
      // Compares for equality, so one list too many fails the wait just as one too few does.
      return v.draft_sync->drafts_sync_in_flight.empty() && screen.service.draft_list_requests() == lists;
    });
  };
  // Unforced: 5 s after the last start nothing, 16 s after it the next list.
  screen.platform->advance_clock(5s);
  sync(DraftSync::WhenDue);
  settled(1);
  // Together with the 5 s before it this makes 16 s since the last start. The refused call in
  // between must not have restarted that period.
  screen.platform->advance_clock(11s);
  sync(DraftSync::WhenDue);
  settled(2);
  // Forced calls during a flight: exactly one rerun; an unforced one leaves no mark.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    const auto session = v.online->session;
    // This call starts a list. The next two find it on its way and together leave a single mark,
    // so one more list follows when it ends: 2 + 1 + 1 = 4.
    message_tools::delivery_modes::sync_drafts(v, *session, DraftSync::Now, cx);
    message_tools::delivery_modes::sync_drafts(v, *session, DraftSync::Now, cx);
    message_tools::delivery_modes::sync_drafts(v, *session, DraftSync::Now, cx);
    message_tools::delivery_modes::sync_drafts(v, *session, DraftSync::WhenDue, cx);
    EXPECT_EQ(v.draft_sync->drafts_resync_requested.size(), 1U);
  });
  settled(4);
  screen.platform->advance_clock(1s);
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.service.draft_list_requests(), 4U);
  // A 404: never again this session, forced or not.
  screen.service.fail(ChatRoute::DraftList, ChatFault{.status = 404});
  sync(DraftSync::Now);
  settled(5);
  EXPECT_EQ(screen.read().draft_sync->drafts_unsupported_accounts.size(), 1U);
  // More than the 16 s that were enough before, so it is the recorded refusal that holds the
  // unforced call back and not the throttle.
  screen.platform->advance_clock(20s);
  sync(DraftSync::Now);
  sync(DraftSync::WhenDue);
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.service.draft_list_requests(), 5U);
}

// Changes the draft at the service, as another device would, and synchronises by force each time.
// The text must reach both the map and the composer, and its deletion must empty both.
TEST(DraftSync, AnotherDevicesDraftReachesTheComposerAndItsClearEmptiesIt) {
  DraftScreen screen;
  screen.sign_in();
  screen.service.set_draft({.scope = "dm", .thread_id = k_peer, .content = "с телефона", .updated_at_ms = k_wall_ms});
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    const auto session = v.online->session;
    message_tools::delivery_modes::sync_drafts(v, *session, DraftSync::Now, cx);
  });
  screen.settle("the other device's draft", [](const ChatPreview& v) { return v.drafts.contains(k_peer_key); });
  EXPECT_EQ(screen.app->read(screen.read().chats[screen.chat].composer).text(), "с телефона");
  // One millisecond newer than the text it clears. The local draft came from the service and was
  // not edited here, so its removal there is taken over.
  screen.service.set_draft({.scope = "dm", .thread_id = k_peer, .content = "", .updated_at_ms = k_wall_ms + 1});
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    const auto session = v.online->session;
    message_tools::delivery_modes::sync_drafts(v, *session, DraftSync::Now, cx);
  });
  screen.settle("the draft deleted elsewhere", [](const ChatPreview& v) { return v.drafts.empty(); });
  EXPECT_EQ(screen.app->read(screen.read().chats[screen.chat].composer).text(), "");
  // Drafts taken from the service must not be sent back to it, neither the text nor the clear.
  EXPECT_TRUE(screen.service.draft_puts().empty());
}

// --- The local copy across threads ---

TEST(DraftStress, KeystrokesPublishWhileThePreferencesWriterStoresThem) {
  files::scramble_protection().protect_fault = 0;
  veska::testing::BusyCores busy;
  runtime::RuntimeOptions options;
  options.name = "veska-test-drafts";
  runtime::Runtime writer(options);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    files::TemporaryFolder temp;
    // Each round writes into a folder of its own, so a stored file can only come from the same
    // round.
    const AccountFilesScope scope{temp.path() / "accounts" / "key", files::uuid(files::k_a), files::uuid(files::k_b)};
    DraftView screen;
    // This pair replaces the one DraftView made: the receiver goes to the writer's task and the
    // sender to the view. The fixture's own `preferences` member gets no more drafts in this test.
    auto [sender, receiver] = runtime::Watch<Preferences>::channel(Preferences{});
    auto [synced, published] = runtime::Watch<SyncedState>::channel(SyncedState{});
    auto task = writer.spawn(
        PreferencesSync::run(Preferences{}, scope, std::move(receiver), std::move(synced), writer.clock()));
    screen.update([&](ChatPreview& v, ViewContext&) { v.shared_preferences.emplace(std::move(sender)); });
    std::vector<std::size_t> chats;
    for (std::size_t peer = 1; peer <= 4; ++peer) chats.push_back(screen.add_direct(testing::person_id(peer)));
    std::string text;
    for (int key = 0; key < 400; ++key) {
      // Adds a blank at each key whose number divides by 13, number 0 included, so the very first
      // text is blank only. The text grows to 400 characters.
      text += key % 13 == 0 ? " " : "я";
      // The keys go round the four chats, each getting the whole text so far. Key 396 is the last
      // for the first chat and key 399 the last for the fourth, so the drafts end with different
      // lengths.
      screen.type(chats[static_cast<std::size_t>(key) % chats.size()], text);
    }
    // One chat emptied: its key leaves the map (or stays as a tombstone).
    screen.type(chats[0], "");
    // A copy of the map after the last change, which is the state the file has to reach. States in
    // between may be skipped by the writer without harm.
    const auto expected = screen.read().drafts;
    // Dropping the sender closes the channel, which lets the writer's run come to its end. Without
    // it the block_on below would wait for a task that still expects changes.
    screen.update([](ChatPreview& v, ViewContext&) { v.shared_preferences.reset(); });
    // The file is read only after the task has finished; earlier, the last change might not have
    // been written yet.
    ASSERT_TRUE(writer.block_on(runtime::wait(std::move(task))).has_value());
    const Preferences stored = AccountFiles::read_preferences(AccountFiles::preferences_path(scope)).value();
    EXPECT_EQ(stored.drafts, expected);
    // The emptied chat is still one of the four, kept as a tombstone, since no upload has been
    // answered that would remove its record. The stored file must therefore carry pending clears
    // as well as texts.
    EXPECT_EQ(expected.size(), 4U);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::drafts_test
