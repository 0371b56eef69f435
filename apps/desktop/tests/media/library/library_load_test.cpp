// The library's server pages against the kit's fake chat service: what one
// page asks and lists for each kind, the previews, the cursor of the next
// page; and the fold of a load's pages into the queue with its follow-ups.

#include "veska/desktop/chat_preview/media/library/library_load.hpp"

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../../client_core/tests/support/loopback_fixture.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/quirn/image.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::desktop::chat_preview::media::library {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace library_load_test {

using client_core::message_actions::ForwardThread;
using Outcome = LibraryPageResult::Outcome;
using Upload = veska::testing::FakeChatService::StoredUpload;

// The conversation is created with this id and query() builds its thread from it, so the two have
// to stay equal for a page to find any messages.
constexpr std::string_view k_peer = "00000000-0000-4000-8000-000000000002";
// Only the four leading bytes look like a JPEG; the rest is plain text. The previews expected
// below therefore can't depend on the picture being decoded.
const std::string k_jpeg = std::string("\xff\xd8\xff\xe0", 4) + "jpeg-bytes";

std::string file_id(int n) {
  // The fixed part has 24 characters and the number is padded to 12, which with the terminator
  // makes 37. file_id(1) ends in 000000000701.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", 700 + n);
  return text;
}

// Gives each test a fake service with one conversation of four messages. Their order and contents
// are what the expected names, request counts and material counts below rest on, so another
// message here changes several tests.
class LibraryPages : public client_core::test::LoopbackFixture {
 protected:
  LibraryPages() {
    chats.serve_interface_routes();
    key = chats.add_conversation({std::string(k_peer), "peer"});
    chats.set_time_ms(1'700'000'000'000);
    chats.deliver(key, k_peer, "ссылки https://a.example (https://b.example).");
    // A photo and a document share one message, so a page has to choose by file and not by
    // message: Photos takes cat.jpg, Files takes report.pdf.
    chats.deliver_files(key, k_peer, "отпуск", {{file_id(1), "cat.jpg", k_jpeg, true}, {file_id(2), "report.pdf", "pdf"}});
    chats.deliver_files(key, k_peer, "", {{file_id(3), "fun.gif", k_jpeg, false, true}});
    // The newest message, so dog.png comes first in the photo lists. Its content lacks the JPEG
    // start, which leaves the item listed but without a preview.
    chats.deliver_files(key, k_peer, "ещё", {{file_id(4), "dog.png", "not a jpeg", true}});
  }

  LibraryPageQuery query(GifSearch gif = GifSearch::None, std::optional<protocol::Position> cursor = std::nullopt) {
    const auto own = protocol::Uuid::parse(client_core::test::k_account).value();
    const auto peer = protocol::Uuid::parse(k_peer).value();
    // The 3 is a label that the page carries through to its items, where names() checks it; the
    // thread is what picks the conversation at the service.
    return LibraryPageQuery{{cursor, 3}, ForwardThread::dm(protocol::DmKey::create(own, peer).value()), api, session(), gif};
  }

  // The initializer dereferences the base fixture's server, so that has to exist once the base
  // constructor has run.
  veska::testing::FakeChatService chats{*server, std::string(client_core::test::k_account)};
  std::string key;
};

// Reduces a page to comparable strings, the address of a link or the name of an attachment,
// keeping the page's order so that the comparisons also check the sorting.
std::vector<std::string> names(const LibraryPageResult& page) {
  std::vector<std::string> out;
  for (const MediaLibraryItem& item : page.items) {
    EXPECT_EQ(item.chat, 3U);
    if (const auto* link = std::get_if<MediaLibraryItem::Link>(&item.content)) out.push_back(link->link);
    else out.push_back(std::get<MediaLibraryItem::Attachment>(item.content).item.name);
  }
  return out;
}

TEST_F(LibraryPages, EachKindListsWhatItsPageHolds) {
  struct Case {
    LibraryKind kind;
    GifSearch gif;
    std::string search;
    std::vector<std::string> listed;
    std::size_t details;  // details requests made by the page
    // Counts preview requests, not previews received: Photos makes two although only cat.jpg ends
    // up with one.
    std::size_t previews;
  };
  // One details request serves both photos, although they come from different messages. Links are
  // read from the text and need none, and a search without a match asks for neither details nor
  // previews.
  const std::vector<Case> cases = {
      {LibraryKind::Photos, GifSearch::None, "", {"dog.png", "cat.jpg"}, 1, 2},
      {LibraryKind::Files, GifSearch::None, "", {"report.pdf"}, 1, 0},
      {LibraryKind::Files, GifSearch::None, "нет такого", {}, 0, 0},
      {LibraryKind::Gifs, GifSearch::Gif, "", {"fun.gif"}, 1, 1},
      {LibraryKind::Links, GifSearch::None, "", {"https://a.example", "https://b.example"}, 0, 0},
  };
  for (const Case& c : cases) {
    // The service's counters run on through the whole loop, so each case compares the difference
    // from its own start.
    const std::size_t details_before = chats.details_requests().size();
    const std::size_t previews_before = chats.thumbnail_requests();
    const LibraryPageResult page = run(load_library_page(query(c.gif), c.search, c.kind, {}));
    EXPECT_EQ(page.outcome, Outcome::Last) << library_kind_title(c.kind);
    EXPECT_EQ(names(page), c.listed) << library_kind_title(c.kind);
    EXPECT_EQ(chats.details_requests().size() - details_before, c.details) << library_kind_title(c.kind);
    EXPECT_EQ(chats.thumbnail_requests() - previews_before, c.previews) << library_kind_title(c.kind);
    const auto asked = chats.search_requests().back();
    // An empty time bound still sends a start of 0, with no end; the next test shows that a date
    // filter drops the start.
    EXPECT_EQ(asked.from_ms, 0);
    EXPECT_EQ(asked.until_ms, std::nullopt);
    EXPECT_EQ(asked.kind, c.gif == GifSearch::Gif ? std::optional<std::string>("gif") : std::nullopt);
  }
  // Only the JPEG answered as a preview; the other item stays without one.
  const LibraryPageResult photos = run(load_library_page(query(), "", LibraryKind::Photos, {}));
  // Stops the test here on a wrong count, since both items are indexed below.
  ASSERT_EQ(photos.items.size(), 2U);
  EXPECT_EQ(std::get<MediaLibraryItem::Attachment>(photos.items[0].content).preview, nullptr);
  ASSERT_NE(std::get<MediaLibraryItem::Attachment>(photos.items[1].content).preview, nullptr);
  const auto& preview = *std::get<MediaLibraryItem::Attachment>(photos.items[1].content).preview;
  EXPECT_EQ(*preview.bytes(), std::vector<std::uint8_t>(k_jpeg.begin(), k_jpeg.end()));
  EXPECT_EQ(preview.format(), quirn::ImageFormat::Jpeg);
}

TEST_F(LibraryPages, WindowCursorAndCutSearch) {
  // With a date filter only "until_ms" is sent.
  (void)run(load_library_page(query(), "", LibraryKind::Photos, LibraryTimeBound{true, 1'700'000'002'500}));
  auto asked = chats.search_requests().back();
  EXPECT_EQ(asked.from_ms, std::nullopt);
  EXPECT_EQ(asked.until_ms, 1'700'000'002'500);
  // A day with no start sends neither bound.
  (void)run(load_library_page(query(), "", LibraryKind::Photos, LibraryTimeBound{true, std::nullopt}));
  asked = chats.search_requests().back();
  EXPECT_EQ(asked.from_ms, std::nullopt);
  EXPECT_EQ(asked.until_ms, std::nullopt);

  // Each letter takes two bytes in UTF-8, so the search text is 300 bytes long. It is sent cut to
  // 256 bytes, which is 128 whole letters.
  std::string letters;
  for (int i = 0; i < 150; ++i) letters += "ж";
  (void)run(load_library_page(query(), letters, LibraryKind::Files, {}));
  EXPECT_EQ(chats.search_requests().back().query.size(), 256U);

  // With one message to a page, the first load sees only dog.png's message and has to report that
  // more follows.
  chats.set_search_page_size(1);
  const LibraryPageResult first = run(load_library_page(query(), "", LibraryKind::Photos, {}));
  EXPECT_EQ(first.outcome, Outcome::More);
  ASSERT_TRUE(first.next_before.has_value());
  EXPECT_EQ(names(first), (std::vector<std::string>{"dog.png"}));
  const LibraryPageResult second = run(load_library_page(query(GifSearch::None, first.next_before), "", LibraryKind::Photos, {}));
  // The page returns the request it answered; the fold needs that cursor to queue a failed page
  // again.
  EXPECT_EQ(second.request.cursor, first.next_before);
  EXPECT_TRUE(second.items.empty());  // the GIF's message: no photo
  EXPECT_EQ(chats.search_requests().back().before, first.next_before->value());
}

TEST_F(LibraryPages, LoadRunsEveryQueryAndAFailedPageSaysSo) {
  LibraryLoadInput input;
  input.kind = LibraryKind::Photos;
  input.queries.push_back(query());
  LibraryPageQuery unknown = query();
  // The service has no conversation with this peer, so the query fails while the one before it
  // succeeds.
  unknown.thread = ForwardThread::dm(protocol::DmKey::create(protocol::Uuid::parse(client_core::test::k_account).value(),
                                                             protocol::Uuid::parse("00000000-0000-4000-8000-000000000009").value())
                                         .value());
  // A label of its own tells the failed page from the good one, so the loop below need not rely on
  // the order of the pages.
  unknown.request.chat = 8;
  input.queries.push_back(std::move(unknown));
  input.generation = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000ee").value();
  // One failed query does not fail the load: the failure is the outcome of its own page, beside
  // the other page's items.
  const LibraryLoadResult load = run(run_media_library_load(std::move(input)));
  EXPECT_EQ(load.generation, protocol::Uuid::parse("00000000-0000-4000-8000-0000000000ee").value());
  const auto& pages = load.pages;
  ASSERT_EQ(pages.size(), 2U);
  std::size_t failed = 0;
  for (const LibraryPageResult& page : pages) {
    if (page.outcome == Outcome::Failed) {
      ++failed;
      EXPECT_EQ(page.request.chat, 8U);
      EXPECT_TRUE(page.items.empty());
    } else {
      EXPECT_EQ(page.items.size(), 2U);
    }
  }
  EXPECT_EQ(failed, 1U);
}

TEST_F(LibraryPages, TheServicesOwnCounts) {
  const auto thread = query().thread;
  auto counted = run(client_core::message_actions::fetch_thread_material_counts(api, session(), thread));
  ASSERT_TRUE(counted.has_value()) << counted.error().debug();
  EXPECT_EQ(counted->photos, 2U);
  EXPECT_EQ(counted->files, 1U);
  EXPECT_EQ(counted->gifs, 1U);
  // The count goes by message: the one text with two links counts once here, while the library
  // lists both links.
  EXPECT_EQ(counted->links, 1U);
  EXPECT_EQ(counted->voices, 0U);
  chats.set_material_voices(false);
  counted = run(client_core::message_actions::fetch_thread_material_counts(api, session(), thread));
  ASSERT_TRUE(counted.has_value());
  // No value means that the service does not report voices, which differs from the 0 it reported
  // above.
  EXPECT_EQ(counted->voices, std::nullopt);
  EXPECT_EQ(chats.material_requests(), 2U);
}

/// Runs a load and hands its result over to the test's thread.
runtime::Async<void> load_into(LibraryLoadInput input, std::mutex* mutex, std::deque<LibraryLoadResult>* arrived) {
  // The mutex and the queue are used after the suspension below, so both must outlive the spawned
  // task.
  auto loading = run_media_library_load(std::move(input));
  LibraryLoadResult result = co_await std::move(loading);
  // Locked only once the load has finished, so the mutex is never held across the co_await.
  std::lock_guard lock(*mutex);
  arrived->push_back(std::move(result));
}

// Each simulated keystroke replaces the list while earlier loads still run. Results come back in
// no fixed order, and only one that carries the list's present generation may change it.
TEST_F(LibraryPages, TypingWhilePagesArriveAppliesOnlyTheCurrentGeneration) {
  const LibraryPageQuery page = query();
  veska::testing::BusyCores busy;
  LibraryPaging paging;
  std::mutex mutex;
  std::deque<LibraryLoadResult> arrived;
  std::vector<runtime::JoinHandle<void>> loads;
  std::size_t applied = 0;
  std::size_t taken = 0;
  const auto take_arrived = [&] {
    std::deque<LibraryLoadResult> now;
    {
      std::lock_guard lock(mutex);
      // Swapping empties the shared queue in one step, so the results are applied without the lock
      // and loads can go on delivering meanwhile.
      now.swap(arrived);
    }
    for (LibraryLoadResult& result : now) {
      ++taken;
      // Worked out before the result is moved into the fold, together with the state that an
      // outdated result must leave as it was.
      const bool current = result.generation == paging.generation;
      const std::size_t held = paging.items.size();
      const bool was_loading = paging.loading;
      (void)apply_library_load(paging, std::move(result));
      if (current) {
        ++applied;
        EXPECT_FALSE(paging.loading);
      } else {
        EXPECT_EQ(paging.items.size(), held) << "a result of an older generation was applied";
        EXPECT_EQ(paging.loading, was_loading);
      }
    }
  };
  constexpr std::size_t k_keystrokes = 40;
  for (std::size_t i = 0; i < k_keystrokes; ++i) {
    // A keystroke: a new generation, an empty list loading again.
    paging = LibraryPaging{};
    paging.generation = client_core::message_actions::random_uuid();
    paging.loading = true;
    LibraryLoadInput input;
    input.kind = LibraryKind::Photos;
    // The load gets the same generation as the list; this match is what lets its result in later.
    input.generation = paging.generation;
    input.queries.push_back(page);
    loads.push_back(rt.spawn(load_into(std::move(input), &mutex, &arrived)));
    // Yielding on every third round varies how many results have arrived when the next keystroke
    // replaces the list.
    if (i % 3 == 0) std::this_thread::yield();
    take_arrived();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (taken < k_keystrokes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    take_arrived();
  }
  ASSERT_EQ(taken, k_keystrokes) << "loads still running after 20 s";
  // The last keystroke's generation is never replaced, so at least its result applies. How many
  // earlier ones arrive in time depends on scheduling.
  EXPECT_GE(applied, 1U);
  EXPECT_FALSE(paging.loading);
  // Exactly the two photos of one load; a second load's items added on top would make it four.
  EXPECT_EQ(paging.items.size(), 2U);
}

MediaLibraryItem link_item(std::uint64_t chat, std::int64_t time) {
  return MediaLibraryItem{MediaLibraryItem::Link{"https://x.example", 0}, chat, 1, time};
}

// Builds a page whose items have the times 0, 1, 2 and so on, oldest first, so the fold has to
// reorder them. With `next` the page reports more and carries that cursor; without it the outcome
// keeps its default.
LibraryPageResult page_of(std::uint64_t chat, std::size_t items, std::optional<std::int64_t> next) {
  LibraryPageResult page;
  page.request.chat = chat;
  for (std::size_t i = 0; i < items; ++i) page.items.push_back(link_item(chat, static_cast<std::int64_t>(i)));
  if (next) {
    page.outcome = Outcome::More;
    page.next_before = protocol::Position::create(*next).value();
  }
  return page;
}

TEST(LibraryFold, QueueItemsAndFollowUps) {
  const auto position = [](std::int64_t value) { return protocol::Position::create(value).value(); };
  // A failed page goes back with its cursor; the others still add theirs.
  {
    LibraryPaging paging;
    paging.loading = true;
    LibraryPageResult failed;
    failed.request = {position(77), 2};
    failed.outcome = Outcome::Failed;
    const auto follow = apply_library_pages(paging, {page_of(1, 2, 40), failed}, LibraryKind::Photos, 2);
    EXPECT_FALSE(follow.has_value());
    EXPECT_TRUE(paging.failed);
    EXPECT_FALSE(paging.loading);
    EXPECT_EQ(paging.items.size(), 2U);
    EXPECT_EQ(paging.items.front().time_ms, 1);  // sorted newest first
    // Chat 1 moves on to its new cursor 40, while chat 2 keeps 77 so that the same page can be
    // asked for again.
    const std::deque<LibraryPageRequest> queue = {{position(40), 1}, {position(77), 2}};
    EXPECT_EQ(paging.queue, queue);
  }
  // Photos: empty loads follow up twice after the first, then wait.
  {
    LibraryPaging paging;
    std::uint8_t budget = k_library_follow_ups;
    std::vector<std::uint8_t> follow_ups;
    for (int load = 0; load < 4; ++load) {
      // Each empty page leaves a further cursor queued and lowers the budget by one. The calls
      // return 1, then 0, then nothing, so the loop ends in its third round.
      const auto follow = apply_library_pages(paging, {page_of(1, 0, 40 - load)}, LibraryKind::Photos, budget);
      if (!follow) break;
      follow_ups.push_back(*follow);
      budget = *follow;
    }
    EXPECT_EQ(follow_ups, (std::vector<std::uint8_t>{1, 0}));
    // A load that adds items does not follow up by itself.
    EXPECT_FALSE(apply_library_pages(paging, {page_of(1, 3, 20)}, LibraryKind::Photos, 2).has_value());
    // Nothing queued: nothing to follow.
    LibraryPaging done;
    EXPECT_FALSE(apply_library_pages(done, {page_of(1, 0, std::nullopt)}, LibraryKind::Photos, 2).has_value());
  }
  // GIFs: six chats waiting; the first load took four and found items, the
  // second starts at once for the two chats not asked yet.
  {
    LibraryPaging paging;
    // A request without a cursor stands for a chat that has not been asked yet.
    for (std::uint64_t chat = 1; chat <= 6; ++chat) paging.queue.push_back({std::nullopt, chat});
    // Removes the first four requests from the queue it is given, leaving chats 5 and 6 waiting.
    const auto taken = take_library_requests(paging.queue);
    ASSERT_EQ(taken.size(), 4U);
    EXPECT_EQ(taken.front().chat, 1U);
    std::vector<LibraryPageResult> pages;
    for (const auto& request : taken) pages.push_back(page_of(request.chat, 3, std::nullopt));
    // Photos would stop after a load that found items. GIFs go on because chats 5 and 6 are still
    // unasked, and the budget falls from 2 to 1.
    EXPECT_EQ(apply_library_pages(paging, std::move(pages), LibraryKind::Gifs, 2), std::optional<std::uint8_t>(1));
    EXPECT_EQ(paging.items.size(), 12U);
    // With 50 items held it waits like the others.
    LibraryPaging full;
    // Chat 9 is still unasked, so the 50 items are what holds the follow-up back here.
    full.queue.push_back({std::nullopt, 9});
    EXPECT_FALSE(apply_library_pages(full, {page_of(1, 50, std::nullopt)}, LibraryKind::Gifs, 2).has_value());
  }
}

}  // namespace library_load_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::library
