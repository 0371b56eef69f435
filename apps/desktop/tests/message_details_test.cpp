// The message details of the open chat on the test clock: a burst of
// refreshes folds into one request 35 ms after the last, overtaken or
// misdirected requests change nothing, long chats are asked in batches of
// 100, errors forget or keep the cached details; and applying a batch keeps
// decoded pictures, drops repeated positions and extras that do not fit the
// row's text, and sets the list preview's media flags.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "composer_error_support.hpp"
#include "change_feed_support.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using testing::ChainFixture;
using testing::feed_clock_step;
using testing::FeedScript;
using testing::k_feed_peer;
using testing::run_feed_until;
using client_core::message_actions::Decorations;

// Gives the fixture a chat 1 to switch to; no rows are put into it, so opening it has no details
// to ask for.
constexpr std::string_view k_second_peer = "cccccccc-dddd-4eee-8fff-000000000003";

/// Signed in, chat 0 open with rows at `positions` that the service knows.
struct DetailsFixture {
  ChainFixture fx;
  std::shared_ptr<FeedScript> script = std::make_shared<FeedScript>();

  // The order counts: the fake feed must be serving before the sign-in, and the service must know
  // the row ids before the rows appear in the view.
  explicit DetailsFixture(std::uint64_t rows) {
    testing::serve_feed(fx, script);
    testing::sign_in_with_direct_chats(fx, {std::string(k_feed_peer), std::string(k_second_peer)});
    std::vector<std::uint64_t> positions;
    for (std::uint64_t p = 1; p <= rows; ++p) positions.push_back(p);
    know(0, positions);
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      reading::select_chat(view, 0, cx);
      testing::put_rows(view, 0, positions);
    });
    // The start's own requests (the feed, the empty newest page, the
    // opening's reading step, which holds the details back) settle.
    run_feed_until(
        fx,
        [&] {
          // While the step is 1, 2 or 3 the opening holds the details back, and a refresh in a
          // test would then be delayed for a reason the test is not about.
          const std::uint8_t step = message_tools::state::reading_entry_state(fx.read(), 0);
          return !tools().server->dm_changes_in_flight && (step < 1 || step > 3);
        },
        "the start at rest");
    // 100 ms is well past the 35 ms delay, so a details request started by the opening has gone
    // out before a test takes its starting count.
    fx.platform->advance_clock(feed_clock_step(100ms));
    fx.platform->run_until_idle();
  }
  // Registers the rows under the ids the feed gives them. It takes the script's mutex itself, so
  // call it without holding that lock.
  void know(std::size_t chat, const std::vector<std::uint64_t>& positions) {
    const std::lock_guard lock(script->mutex);
    for (const std::uint64_t p : positions) {
      script->positions[testing::feed_row_id(chat, p)] = static_cast<std::int64_t>(p);
    }
  }
  [[nodiscard]] const MessageTools& tools() const { return *fx.read().message_tools; }
  void refresh() {
    fx.update([](ChatPreview& view, ViewContext& cx) { message_tools::server::refresh_message_details(view, 0, cx); });
  }
  // The keys are pairs of chat and position; each comparison adds 0 or 1.
  [[nodiscard]] std::size_t cached(std::size_t chat) const {
    std::size_t count = 0;
    for (const auto& [key, message] : tools().loaded_messages) count += key.first == chat;
    return count;
  }
};

TEST(MessageDetails, TwoRefreshes10MsApartSendOneRequest35MsAfterTheSecond) {
  DetailsFixture f(2);
  const std::size_t before = f.script->details_requests();
  f.refresh();
  f.fx.platform->advance_clock(feed_clock_step(10ms));
  f.refresh();
  // This is 44 ms after the first refresh but 34 ms after the second. A timer that the second
  // refresh had not restarted would have fired by now.
  f.fx.platform->advance_clock(feed_clock_step(34ms));
  f.fx.platform->run_until_idle();
  EXPECT_EQ(f.script->details_requests(), before);
  f.fx.platform->advance_clock(feed_clock_step(1ms));
  run_feed_until(f.fx, [&] { return f.cached(0) == 2; }, "the details applied");
  EXPECT_EQ(f.script->details_requests(), before + 1);
  EXPECT_TRUE(f.tools().loaded_messages.at({0, 1}).edited);
  EXPECT_EQ(f.tools().loaded_messages.at({0, 2}).reactions.at("👍"), (message_list::MessageReaction{1, false}));
  // The newest row did not change meanwhile: no second request.
  f.fx.platform->advance_clock(feed_clock_step(100ms));
  f.fx.platform->run_until_idle();
  EXPECT_EQ(f.script->details_requests(), before + 1);
}

TEST(MessageDetails, AnotherChatSelectedBeforeTheTimerSendsNothing) {
  DetailsFixture f(2);
  const std::size_t before = f.script->details_requests();
  f.refresh();
  f.fx.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 1, cx); });
  f.fx.platform->advance_clock(feed_clock_step(100ms));
  f.fx.platform->run_until_idle();
  EXPECT_EQ(f.script->details_requests(), before);
}

TEST(MessageDetails, A250RowChatIsAskedIn100And100And50AndAppliedTogether) {
  DetailsFixture f(250);
  const std::size_t before = f.script->details_requests();
  f.refresh();
  f.fx.platform->advance_clock(feed_clock_step(35ms));
  run_feed_until(f.fx, [&] { return f.cached(0) == 250; }, "the three batches applied");
  const std::lock_guard lock(f.script->mutex);
  // The sizes hold one entry per request, so skipping `before` entries leaves those of this
  // refresh: 100 + 100 + 50 = 250. The lock is taken after the wait, since the script is in use
  // while the requests run.
  const std::vector<std::size_t> sizes(f.script->details_sizes.begin() + static_cast<std::ptrdiff_t>(before),
                                       f.script->details_sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
}

TEST(MessageDetails, AMessageArrivingWhileTheRequestRunsAsksAgainAfterTheAnswer) {
  DetailsFixture f(2);
  const std::size_t before = f.script->details_requests();
  {
    const std::lock_guard lock(f.script->mutex);
    f.script->hold_details = true;
  }
  f.refresh();
  f.fx.platform->advance_clock(feed_clock_step(35ms));
  run_feed_until(f.fx, [&] { return f.script->details_requests() == before + 1; }, "the first request");
  f.know(0, {3});
  // The held request was sent for rows 1 and 2; row 3 makes the newest row differ from the one
  // asked about, which is what triggers the second request.
  f.fx.update([](ChatPreview& view, ViewContext&) { testing::put_rows(view, 0, {1, 2, 3}); });
  {
    const std::lock_guard lock(f.script->mutex);
    f.script->hold_details = false;
  }
  // Read before the answer is released, so that the rise which marks the new delay cannot be
  // missed. The released answer is an empty list, so the three cached rows must come from the
  // second request.
  const std::uint64_t generation = f.tools().details_generation;
  f.script->release(&FeedScript::held_details, {.chunks = {"[]"}});
  // The answer applied asks again: a new debounce waits.
  run_feed_until(f.fx, [&] { return f.tools().details_generation > generation; }, "the first answer");
  f.fx.platform->advance_clock(feed_clock_step(35ms));
  run_feed_until(f.fx, [&] { return f.cached(0) == 3; }, "the second request's details");
  const std::lock_guard lock(f.script->mutex);
  // The second request asks for all three rows, not just the new one.
  EXPECT_EQ(f.script->details_sizes.back(), 3U);
}

TEST(MessageDetails, AnAccessErrorForgetsTheCachedDetailsAServerErrorKeepsThem) {
  struct Case {
    int status;
    bool kept;
    std::string_view shown;
  };
  for (const Case c : {Case{403, false, k_message_denied_text}, Case{500, true, k_action_failed_text}}) {
    SCOPED_TRACE(c.status);
    DetailsFixture f(2);
    // An entry from an earlier answer is what the 403 must drop and the 500 must leave in place.
    f.fx.update([](ChatPreview& view, ViewContext&) { view.message_tools->loaded_messages[{0, 1}] = LoadedMessage{}; });
    {
      const std::lock_guard lock(f.script->mutex);
      f.script->details_status = c.status;
    }
    f.refresh();
    f.fx.platform->advance_clock(feed_clock_step(35ms));
    run_feed_until(
        f.fx, [&] { return composer_error(f.fx.read(), 0).has_value(); }, "the error under the composer");
    EXPECT_EQ(f.tools().loaded_messages.contains({0, 1}), c.kept);
    // The chat's words, never the service's answer or a status line.
    EXPECT_EQ(*composer_error(f.fx.read(), 0), c.shown);
  }
}

/// A record of row `position` of chat 0.
Decorations record_of(std::uint64_t position) {
  Decorations record;
  record.id = protocol::Uuid::parse(testing::feed_row_id(0, position)).value();
  record.position = protocol::Position::create(static_cast<std::int64_t>(position)).value();
  return record;
}

client_core::dm::Attachment picture_attachment(std::string_view id) {
  client_core::dm::Attachment attachment;
  attachment.id = protocol::Uuid::parse(id).value();
  attachment.name = "photo.png";
  attachment.media_type = "image/png";
  attachment.thumbnail = true;
  attachment.inline_image = true;
  return attachment;
}

TEST(MessageDetails, ApplyingKeepsPicturesDropsRepeatsAndExtrasThatDoNotFitTheText) {
  DetailsFixture f(3);
  constexpr std::string_view k_picture = "dddddddd-0000-4000-8000-000000000001";
  // The checks compare the shared pointer and not the pixels, so three arbitrary bytes are enough.
  auto picture = std::make_shared<const quirn::ImageSource>(quirn::ImageSource::from_bytes({1, 2, 3}));
  f.fx.update([&](ChatPreview& view, ViewContext&) {
    LoadedMessage old;
    old.first_attachment = AttachmentItem::from_attachment(picture_attachment(k_picture));
    old.first_attachment->picture = picture;
    old.first_attachment->picture_words = {7, 8, 9};
    view.message_tools->loaded_messages[{0, 1}] = std::move(old);
    // Row 3 starts with cached details so that their removal can be seen: its record will carry
    // position 30 and no longer match the row.
    view.message_tools->loaded_messages[{0, 3}] = LoadedMessage{};
    // The chat list's preview is tied to message 1. Its file flag starts out true, so the false at
    // the end shows that applying the batch resets it.
    view.chats[0].direct->preview_media_position = 1;
    view.chats[0].direct->preview.has_file = true;
  });
  std::vector<Decorations> records;
  records.push_back(record_of(1));
  records.back().attachments.push_back(picture_attachment(k_picture));
  // The row's text is "сообщение 1", so this excerpt at offset 0 matches its beginning and the
  // extras are kept.
  records.back().extras.quote_excerpt = "сообщ";
  records.back().extras.quote_excerpt_start = 0;
  // Points at a link the row's text does not hold.
  records.push_back(record_of(2));
  records.back().extras.preview_url = "https://example.org/";
  records.back().link_preview = false;
  // The same position again: the first record stays.
  records.push_back(record_of(2));
  records.back().edited = true;
  // A row that moved, and a message not loaded.
  records.push_back(record_of(3));
  records.back().position = protocol::Position::create(30).value();
  records.push_back(record_of(9));
  f.fx.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::server::apply_message_details(view, 0, std::move(records), cx);
  });

  const MessageTools& tools = f.tools();
  // Five records leave two entries: row 1 and the first record for row 2. The repeat, the moved
  // row and unknown row 9 add nothing, and the old entry of row 3 is gone.
  EXPECT_EQ(f.cached(0), 2U);
  const LoadedMessage& first = tools.loaded_messages.at({0, 1});
  ASSERT_TRUE(first.first_attachment.has_value());
  // The new record names the same attachment id, so the decoded picture is carried over from the
  // old entry as the same object, and its words with it.
  EXPECT_EQ(first.first_attachment->picture, picture);
  EXPECT_EQ(first.first_attachment->picture_words, (std::array<std::uint32_t, 3>{7, 8, 9}));
  EXPECT_EQ(first.extras.quote_excerpt, std::optional<std::string>("сообщ"));
  ASSERT_TRUE(first.link_text.has_value());
  EXPECT_EQ(**first.link_text, "сообщение 1");
  const LoadedMessage& second = tools.loaded_messages.at({0, 2});
  // Only the extras of row 2 are dropped for the address its text lacks; the rest of the record
  // applies, including the suppressed link preview, which leaves the row without link text.
  EXPECT_TRUE(second.extras.empty());
  EXPECT_FALSE(second.edited);
  EXPECT_TRUE(second.link_preview_suppressed);
  EXPECT_FALSE(second.link_text.has_value());
  // The preview shows message 1: an inline picture, no file.
  const DirectChat& direct = *f.fx.read().chats[0].direct;
  EXPECT_TRUE(direct.preview.has_image);
  EXPECT_FALSE(direct.preview.has_file);
  EXPECT_FALSE(direct.preview.is_voice);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
