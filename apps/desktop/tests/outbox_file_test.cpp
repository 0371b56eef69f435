/*
 * Tests the rules of a mailbox, which holds queued messages, cached history pages and clear
 * points, first on a box in memory and then on its protected file in a temporary folder. The
 * member functions change only the box they are called on, while the static ones of the same names
 * take an account scope and work on the stored file. The file tests run one shared list of writing
 * operations under different session and file states. They compare the raw bytes before and after
 * to show that a refused operation wrote nothing new.
 */
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "account_files_support.hpp"
#include "outbox_support.hpp"
#include "veska/desktop/account_files/store.hpp"

namespace veska::desktop {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Reduces a page to its position numbers in stored order, so one comparison checks both which
// messages remain and how they are sorted.
std::vector<std::int64_t> positions(const HistoryPage& page) {
  std::vector<std::int64_t> out;
  for (const auto& message : page.messages) out.push_back(message.position.value());
  return out;
}

// Keys run from 0 to count - 1 and go in past enqueue and its limit. In a box of 100, key 7 is
// therefore a duplicate and key 500 is new.
Mailbox with_queue(int count) {
  Mailbox box;
  for (int i = 0; i < count; ++i) box.queue.push_back(queued_entry(i));
  return box;
}

// Keeps the given order without sorting, so callers list positions newest first, as a cached page
// holds them.
HistoryPage page_of(std::initializer_list<std::int64_t> at) {
  HistoryPage page;
  for (auto p : at) page.messages.push_back(cached_message(p));
  return page;
}

TEST(OutboxChanges, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"99 queued: one more is taken",
       [] {
         Mailbox box = with_queue(99);
         EXPECT_TRUE(box.enqueue(queued_entry(500)));
         EXPECT_EQ(box.queue.size(), 100U);
       }},
      {"100 queued: a new key is refused, a queued key is taken without a second entry",
       [] {
         Mailbox box = with_queue(100);
         EXPECT_FALSE(box.enqueue(queued_entry(500)));
         // The queued key is recognised even though the queue is full. The call succeeds, but the
         // new text is dropped and the entry keeps its first content.
         EXPECT_TRUE(box.enqueue(queued_entry(7, "другой")));
         EXPECT_EQ(box.queue.size(), 100U);
         EXPECT_EQ(box.queue[7].content, "текст");
       }},
      {"a refusal marks the first entry of its key; a success removes every one",
       [] {
         Mailbox box = with_queue(3);
         // Pushed directly, because enqueue would not add a second entry for a key already queued.
         // The keys are now 0, 1, 2, 1.
         box.queue.push_back(queued_entry(1));
         box.finish_send(queued_key(1), true);
         EXPECT_TRUE(box.queue[1].rejected);
         EXPECT_FALSE(box.queue[3].rejected);
         box.finish_send(queued_key(1), false);
         // Both entries of key 1 are gone, the rejected one included, which leaves keys 0 and 2.
         ASSERT_EQ(box.queue.size(), 2U);
         EXPECT_EQ(box.queue[1].key, queued_key(2));
         // A key that is not queued is ignored and adds no entry.
         box.finish_send(queued_key(9), true);
         EXPECT_EQ(box.queue.size(), 2U);
       }},
      {"a 51st message keeps the 50 newest and moves next_before to the oldest kept",
       [] {
         Mailbox box;
         // Caches the even positions 2 to 100, one call each, which fills the page. Position 51
         // then sorts in between 52 and 50, and the lowest, 2, falls out, so the page runs from
         // 100 down to 4.
         for (std::int64_t p = 1; p <= 50; ++p) box.cache_messages(std::vector{cached_message(p * 2)});
         box.cache_messages(std::vector{cached_message(51)});
         const auto& page = box.pages.back().second;
         ASSERT_EQ(page.messages.size(), 50U);
         EXPECT_EQ(page.messages.front().position.value(), 100);
         EXPECT_EQ(page.messages.back().position.value(), 4);
         EXPECT_EQ(page.next_before, position(4));
       }},
      {"a new conversation's page starts at its message; a cached position changes nothing but the order",
       [] {
         Mailbox box;
         box.cache_messages(std::vector{cached_message(5)});
         EXPECT_EQ(box.pages.back().second.next_before, position(5));
         box.store_page(other_conversation(1), page_of({1}));
         // Position 5 is already cached, so the new text is ignored, but the conversation's page
         // still moves to the back as the most recently used.
         box.cache_messages(std::vector{cached_message(5, "другое")});
         EXPECT_EQ(box.pages.back().first, dm_key());
         EXPECT_EQ(box.pages.back().second.messages.front().message.content, "m");
         EXPECT_EQ(box.pages.size(), 2U);
       }},
      {"a thirteenth page drops the least recently stored",
       [] {
         Mailbox box;
         // Pages 0 to 12 are stored in turn. Page 0 sits at the front as the oldest and is
         // dropped, leaving 1 to 12.
         for (int i = 0; i < 13; ++i) box.store_page(other_conversation(i), page_of({1}));
         ASSERT_EQ(box.pages.size(), 12U);
         EXPECT_EQ(box.pages.front().first, other_conversation(1));
       }},
      {"a clear point hides what is at or below it and never goes down",
       [] {
         Mailbox box;
         box.store_page(dm_key(), page_of({101, 100, 99}));
         box.clear_history(dm_key(), position(100));
         EXPECT_EQ(positions(box.pages.back().second), std::vector<std::int64_t>{101});
         // Storing the same page again must not bring 100 and 99 back: the clear point outlives
         // the page and filters later ones too.
         box.store_page(dm_key(), page_of({101, 100, 99}));
         EXPECT_EQ(positions(box.pages.back().second), std::vector<std::int64_t>{101});
         // A lower point neither replaces 100 nor adds a second record for the conversation.
         box.clear_history(dm_key(), position(50));
         ASSERT_EQ(box.cleared.size(), 1U);
         EXPECT_EQ(box.cleared.front().second, position(100));
       }},
      {"forgetting a message or a conversation's pages",
       [] {
         Mailbox box;
         box.store_page(dm_key(), page_of({3, 2, 1}));
         box.store_page(other_conversation(1), page_of({3}));
         box.forget_message(dm_key(), box.pages.front().second.messages[1].message.id);
         EXPECT_EQ(positions(*box.find_page(dm_key())), (std::vector<std::int64_t>{3, 1}));
         box.forget_pages(dm_key());
         EXPECT_FALSE(box.find_page(dm_key()).has_value());
         EXPECT_EQ(box.pages.size(), 1U);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

struct OutboxFileTest : ::testing::Test {
  void SetUp() override { scramble_protection(); }

  // Puts a box on disk without the checks of the Mailbox operations, so a test can start from any
  // state. The folder is prepared by lock_dir before the write. A failed assertion here leaves
  // only this helper, not the calling test.
  void write_box(const Mailbox& box) {
    ASSERT_TRUE(AccountFiles::lock_dir(AccountFiles::mailbox_path(scope)).has_value());
    ASSERT_TRUE(AccountFiles::write_protected(AccountFiles::mailbox_path(scope), box.serialize()).has_value());
  }
  // The file's bytes as they lie on disk, still protected, so even a damaged file can be compared.
  std::string raw() {
    std::ifstream in(AccountFiles::mailbox_path(scope), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Reads by path alone, unlike load_mailbox, which takes the scope and gives an empty box once
  // the session has ended.
  Mailbox stored() { return AccountFiles::read_mailbox(AccountFiles::mailbox_path(scope)).value(); }

  TemporaryFolder temp;
  // Must stay below temp: members are initialised in order of declaration, and this one uses the
  // folder's path.
  AccountFilesScope scope{temp.path() / "accounts" / "key", uuid(k_a), uuid(k_c)};
};

// The order matters when the list runs on a live session: finish_send removes what enqueue added,
// the page operations end with none stored, and clear_history leaves one clear point.
std::vector<std::pair<const char*, std::function<StoreResult<void>(const AccountFilesScope&)>>> writing_operations() {
  return {
      {"enqueue", [](const auto& s) { return Mailbox::enqueue(s, queued_entry(1)); }},
      {"finish_send", [](const auto& s) { return Mailbox::finish_send(s, queued_key(1), false); }},
      {"cache_messages", [](const auto& s) { return Mailbox::cache_messages(s, {cached_message(1)}); }},
      {"save_loaded_page", [](const auto& s) { return Mailbox::save_loaded_page(s, dm_key(), page_of({1})); }},
      {"forget_pages", [](const auto& s) { return Mailbox::forget_pages(s, dm_key()); }},
      {"drop_all_pages", [](const auto& s) { return Mailbox::drop_all_pages(s); }},
      {"clear_history", [](const auto& s) { return Mailbox::clear_history(s, dm_key(), position(1)); }},
      {"forget_message", [](const auto& s) { return Mailbox::forget_message(s, dm_key(), queued_key(1)); }},
  };
}

TEST_F(OutboxFileTest, OperationsRewriteTheFileAndAnEndedSessionRefusesThem) {
  for (const auto& [name, operation] : writing_operations()) {
    EXPECT_TRUE(operation(scope).has_value()) << name;
  }
  EXPECT_EQ(stored().queue.size(), 0U);  // queued, then sent
  EXPECT_EQ(stored().cleared.size(), 1U);
  Mailbox box = stored();
  EXPECT_EQ(AccountFiles::load_mailbox(scope).value(), box);
  EXPECT_FALSE(Mailbox::find_page(scope, dm_key()).has_value());
  // Positions 4 and 3 lie above the clear point 1 left by the list, so both are kept. The stored
  // page also gives the later lookup something to hide once the session has ended.
  ASSERT_TRUE(Mailbox::save_loaded_page(scope, dm_key(), page_of({4, 3})).has_value());
  EXPECT_EQ(positions(Mailbox::find_page(scope, dm_key()).value()), (std::vector<std::int64_t>{4, 3}));

  const std::string before = raw();
  AccountFilesScope gone = scope;
  // Only the copy gets the lowered flag. The original scope stays live, so the second loop below
  // is refused because of the marker on disk alone.
  gone.live = std::make_shared<std::atomic<bool>>(false);
  for (const auto& [name, operation] : writing_operations()) {
    auto result = operation(gone);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().message, "Сеанс завершён") << name;
  }
  // The vault's mark: a marker of one byte.
  std::ofstream(AccountFiles::lock_path(AccountFiles::session_path(scope)), std::ios::binary) << '\0';
  for (const auto& [name, operation] : writing_operations()) {
    auto result = operation(scope);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().message, "Сеанс завершён") << name;
  }
  EXPECT_EQ(raw(), before);
  // Reading after the end is not an error: it gives an empty box, although the unchanged file
  // still holds a page and a clear point.
  EXPECT_EQ(AccountFiles::load_mailbox(scope).value(), Mailbox{});
  EXPECT_FALSE(Mailbox::find_page(scope, dm_key()).has_value());
  auto files = AccountFiles::load_session_files(scope);
  EXPECT_EQ(files.mailbox, Mailbox{});
  EXPECT_EQ(files.preferences, Preferences{});
}

TEST_F(OutboxFileTest, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    Mailbox on_disk;
    std::function<StoreResult<void>()> operation;
    std::string error;
  };
  // 5,000,000 bytes fit in 8 MiB (8,388,608), but another 4,000,000 do not. There are no cached
  // pages to drop here, and queued entries are not given up to make room, so the write is refused.
  Mailbox big_queue;
  big_queue.queue.push_back(queued_entry(1, std::string(5'000'000, 'q')));
  const Case cases[] = {
      {"full queue", with_queue(100), [this] { return Mailbox::enqueue(scope, queued_entry(500)); },
       "Очередь заполнена. Текст сохранён в поле ввода."},
      {"a queue alone over 8 MiB", big_queue,
       [this] { return Mailbox::enqueue(scope, queued_entry(2, std::string(4'000'000, 'q'))); },
       "Локальное хранилище заполнено"},
  };
  // Each case overwrites the box left by the one before it.
  for (const auto& c : cases) {
    write_box(c.on_disk);
    const std::string before = raw();
    auto result = c.operation();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_EQ(raw(), before) << c.name;
  }
  // A damaged outbox is kept as it is, whatever comes.
  std::ofstream(AccountFiles::mailbox_path(scope), std::ios::binary | std::ios::trunc) << scrambled("{\"queue\":1}");
  // The content is scrambled like a real file but has a number where the queue belongs, so it is
  // the format that fails to read.
  const std::string damaged = raw();
  for (const auto& [name, operation] : writing_operations()) {
    auto result = operation(scope);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().message, "Не удалось прочитать формат локального файла") << name;
  }
  EXPECT_EQ(raw(), damaged);
  // The damaged mailbox is reported as an error here, not as an empty box.
  EXPECT_FALSE(AccountFiles::load_session_files(scope).mailbox.has_value());
}

TEST_F(OutboxFileTest, CachedPagesGiveWayOldestFirstToFitTheLimit) {
  Mailbox box;
  box.queue.push_back(queued_entry(1));
  // Three pages of 2,500,000 bytes make about 7.5 million and fit in 8 MiB. The fourth would make
  // 10 million, so dropping the oldest, conversation 0, is enough.
  for (int i = 0; i < 3; ++i) {
    HistoryPage page;
    page.messages.push_back(cached_message(1, std::string(2'500'000, static_cast<char>('a' + i))));
    box.store_page(other_conversation(i), std::move(page));
  }
  write_box(box);
  HistoryPage big;
  big.messages.push_back(cached_message(1, std::string(2'500'000, 'z')));
  ASSERT_TRUE(Mailbox::save_loaded_page(scope, dm_key(), big).has_value());
  const Mailbox after = stored();
  ASSERT_EQ(after.pages.size(), 3U);
  EXPECT_EQ(after.pages.front().first, other_conversation(1));
  EXPECT_EQ(after.pages.back().first, dm_key());
  // Only pages give way; the queued entry comes through unchanged.
  EXPECT_EQ(after.queue, box.queue);
}

}  // namespace
}  // namespace veska::desktop
