// The loads of animated emoji against the kit's fake service, and the
// limits of the decoded cache they fill.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "gifs/gif_test_media.hpp"
#include "chat_preview/emoji/animated_emoji_loads.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/emoji/tables.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/message_text.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace animated_emoji_loads_test {

using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

// Checks the animated emoji cache in two ways: the cache test feeds made-up images straight to the
// store function, the others send fetches through a client to the fake service. The service tests
// fill the service first, then build the screen, whose constructor waits for the manifest, then
// ask for keys. They judge by shared view state (the held manifest, the set of running requests,
// the decoded cache) and by how many requests the service counted. A key enters the running set
// during the ask itself, so its size can be read straight after a fetch, while cached results need
// a wait.
constexpr const char* k_origin = "https://chat.example/";

/// A one-frame animation of `bytes` decoded bytes (whole pixels); each one
/// made later counts as decoded later.
quirn::ImageSource animation(std::uint64_t bytes) {
  quirn::DecodedImage image;
  image.width = 1;
  image.height = 1;
  image.frames.push_back({std::vector<std::uint8_t>(bytes, 0x80), std::chrono::milliseconds(40)});
  return quirn::ImageSource::from_frames(std::move(image));
}

// Leaves out the origin half of the key, which loses nothing here because the cache test stores
// under `k_origin` alone. The order is the map's own, so `kept` has to be written in key order,
// not in decode order.
std::vector<std::string> keys_of(const emoji::AnimatedEmojiMap& cache) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : cache) keys.push_back(key.second);
  return keys;
}

TEST(AnimatedEmojiCache, StoresTheNewAnimationAndDropsTheEarliestPastItsLimits) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint64_t>> held;  // in decode order
    std::pair<std::string, std::uint64_t> stored;
    std::vector<std::string> kept;  // in key order
    std::size_t dropped;
  };
  // 36 entries, k10 to k45, fill the cache to its count limit. Starting at 10 keeps the numbers
  // two digits long, so key order equals decode order, and "new" sorts after them. At 1000 bytes
  // each they stay far below the byte limit, so the count alone forces the drop.
  std::vector<std::pair<std::string, std::uint64_t>> full;
  std::vector<std::string> full_but_earliest;
  for (int i = 10; i < 46; ++i) {
    full.emplace_back("k" + std::to_string(i), 1000);
    if (i > 10) full_but_earliest.push_back("k" + std::to_string(i));
  }
  full_but_earliest.push_back("new");
  // 48 MiB is 50'331'648 bytes. 1 + 50'331'647 meets it exactly and keeps both; with two one-byte
  // entries held the sum is 50'331'649, so one must go. That case decodes "b" before "a", so
  // losing "b" shows that age decides and not key order. An animation over the limit by itself is
  // still stored, after the others have left.
  const Case cases[] = {
      {"a 37th drops exactly the earliest", full, {"new", 1000}, full_but_earliest, 1},
      {"one past 48 MiB stays alone", {{"a", 10}, {"b", 10}}, {"big", 50'331'649}, {"big"}, 2},
      {"exactly 48 MiB in all keeps both", {{"a", 1}}, {"b", 50'331'647}, {"a", "b"}, 0},
      {"a byte more drops the earliest", {{"b", 1}, {"a", 1}}, {"c", 50'331'647}, {"a", "c"}, 1},
      {"the same key is replaced", {{"a", 10}, {"b", 10}}, {"a", 20}, {"a", "b"}, 1},
  };
  for (const Case& c : cases) {
    emoji::AnimatedEmojiMap cache;
    // Each image is made just before it is stored, so the order of `held` is also the decode order
    // that picks what leaves first.
    for (const auto& [key, size] : c.held) (void)emoji::store_animated_emoji(cache, {k_origin, key}, animation(size));
    // Made after the held ones, so it is the latest decoded, and kept in a variable so that its id
    // can be compared after the store.
    const quirn::ImageSource stored = animation(c.stored.second);
    const std::vector<std::uint64_t> dropped = emoji::store_animated_emoji(cache, {k_origin, c.stored.first}, stored);
    EXPECT_EQ(keys_of(cache), c.kept) << c.what;
    // Every animation that left is handed back for the windows to release.
    EXPECT_EQ(dropped.size(), c.dropped) << c.what;
    // The key alone would not prove a replacement: in the last case "a" was there before. The id
    // tells the new image from the old one.
    EXPECT_EQ(cache.at({k_origin, c.stored.first}).id(), stored.id()) << c.what;
  }
  // A replaced animation is released, and after it the earlier decoded one.
  emoji::AnimatedEmojiMap cache;
  // Exactly at the limit, so it is kept while alone. The one-byte image that follows brings the
  // sum to 50'331'649 and pushes it out, although the keys differ.
  const quirn::ImageSource first = animation(50'331'648);
  (void)emoji::store_animated_emoji(cache, {k_origin, "a"}, first);
  const quirn::ImageSource second = animation(1);
  (void)emoji::store_animated_emoji(cache, {k_origin, "b"}, second);
  EXPECT_EQ(keys_of(cache), std::vector<std::string>{"b"});
  EXPECT_EQ(emoji::decoded_bytes(cache.at({k_origin, "b"})), 1U);
}

// --- Against the fake service ---

const std::string& animated_file() {
  // Encoded on the first call and shared by every key that animates, so the tests tell keys apart
  // by path and cache entry, not by content.
  static const std::string file = testing::make_webp(32, 32, 3);
  return file;
}

// Also called with "manifest", which sits under the same path, so its requests are counted in the
// same way as those of a key.
std::string emoji_path(std::string_view key) { return "/api/v1/emoji/animated/" + std::string(key); }

/// The client with chat 0 of two selected and its server's manifest in:
/// "1f600" to "1f604" animate, "1f622" is a still picture that decodes to nothing.
struct EmojiScreen {
  // `serve_emoji` has to run on the service before this: the constructor waits for a manifest, and
  // the service needs the feature and its keys set for one to arrive. The two peers match the
  // conversations added there.
  explicit EmojiScreen(DirectService& service) : client(service, {ClientChat{.peer = 1}, ClientChat{.peer = 2}}) {
    client.update([](ChatPreview& view, ViewContext& cx) {
      online::refresh_server_features(view, cx);
      reading::select_chat(view, 0, cx);
    });
    // `origin` and `listed` take the front of this vector, so the tests must not go on while it is
    // empty.
    client.wait_for([](const ChatPreview& v) { return !v.animated_emoji_indexes.empty(); }, "the manifest");
    testing::wait_newest_page(client);
  }
  [[nodiscard]] const std::string& origin() const { return client.read().animated_emoji_indexes.front().origin; }
  void fetch(std::size_t chat, std::string_view key) {
    client.update(
        [&](ChatPreview& view, ViewContext& cx) { emoji::fetch_animated_emoji(view, chat, std::string(key), cx); });
  }
  // Looks under the server's own origin, so an animation stored for another origin would not count
  // as a hit.
  [[nodiscard]] bool cached(std::string_view key) const {
    return client.read().animated_emoji_cache.contains({origin(), std::string(key)});
  }
  [[nodiscard]] bool listed(std::string_view key) const {
    return client.read().animated_emoji_indexes.front().items.contains(std::string(key));
  }
  [[nodiscard]] std::size_t loading() const { return client.read().animated_emoji_requested.size(); }
  // Tells only that nothing is running any more. A failed load settles too, so callers check
  // `cached` afterwards.
  void wait_settled(std::string_view what) {
    client.wait_for([](const ChatPreview& v) { return v.animated_emoji_requested.empty(); }, what);
  }
  DirectClient client;
};

// "1f680" is left out on purpose of the list: the case of an unlisted key relies on the manifest
// not having it.
void serve_emoji(DirectService& service) {
  service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
  service.chats.add_conversation({.id = testing::peer_id(2), .username = "peer2"});
  service.chats.set_capabilities({"messages.batch_details", "message.animated_emoji"});
  for (const char* key : {"1f600", "1f601", "1f602", "1f603", "1f604"}) service.chats.set_animated_emoji(key, animated_file());
  service.chats.set_animated_emoji("1f622", testing::make_webp(16, 16, 1, false));
}

TEST(AnimatedEmojiLoads, AKeyIsFetchedOnceAndAFailedOneIsNotAskedAgain) {
  DirectService service;
  serve_emoji(service);
  EmojiScreen screen(service);
  // Taken after the constructor's own manifest load. The comparison at the end shows that a failed
  // key did not make the client fetch the manifest again.
  const std::size_t manifests = service.requests("GET", emoji_path("manifest"));

  // Two asks while it loads start one download; one after it came is a hit.
  screen.fetch(0, "1f600");
  screen.fetch(0, "1f600");
  EXPECT_EQ(screen.loading(), 1U);
  screen.wait_settled("the animation");
  EXPECT_TRUE(screen.cached("1f600"));
  screen.fetch(0, "1f600");
  EXPECT_EQ(screen.loading(), 0U);
  // The size of the running set could not show a repeated download of the same key; the service's
  // own count does, over all three asks.
  EXPECT_EQ(service.requests("GET", emoji_path("1f600")), 1U);

  // A file that decodes to nothing takes its key out of the held manifest:
  // the emoji shows without animation and asking again sends nothing.
  screen.fetch(0, "1f622");
  screen.wait_settled("the failed animation");
  EXPECT_FALSE(screen.cached("1f622"));
  EXPECT_FALSE(screen.listed("1f622"));
  screen.fetch(0, "1f622");
  EXPECT_EQ(screen.loading(), 0U);
  EXPECT_EQ(service.requests("GET", emoji_path("1f622")), 1U);
  EXPECT_EQ(service.requests("GET", emoji_path("manifest")), manifests);
}

TEST(AnimatedEmojiLoads, AtMostFourRunAndTheFifthWaitsToBeAskedAgain) {
  DirectService service;
  serve_emoji(service);
  EmojiScreen screen(service);
  // The five asks share one update, so they are made back to back against the same running set,
  // and the fifth meets four unfinished loads.
  screen.client.update([&](ChatPreview& view, ViewContext& cx) {
    for (const char* key : {"1f600", "1f601", "1f602", "1f603", "1f604"}) emoji::fetch_animated_emoji(view, 0, key, cx);
  });
  EXPECT_EQ(screen.loading(), 4U);
  screen.wait_settled("the four animations");
  EXPECT_EQ(screen.client.read().animated_emoji_cache.size(), 4U);
  // The fifth key was not queued: even after the four places are free, no request for it has gone
  // out. It loads when something asks for it again.
  EXPECT_EQ(service.requests("GET", emoji_path("1f604")), 0U);
  screen.fetch(0, "1f604");
  screen.wait_settled("the fifth animation");
  EXPECT_TRUE(screen.cached("1f604"));
}

TEST(AnimatedEmojiLoads, NothingStartsWhereTheCallMayNotLoad) {
  struct Case {
    const char* what;
    std::function<void(ChatPreview&, ViewContext&)> ask;
  };
  // Asks for a key that would load on the selected chat, so in the cases that use it the changed
  // setting alone is what stops the load.
  const auto ask = [](ChatPreview& view, ViewContext& cx) { emoji::fetch_animated_emoji(view, 0, "1f600", cx); };
  const Case cases[] = {
      {"animations off in the preferences",
       [&](ChatPreview& view, ViewContext& cx) {
         view.animations_enabled = false;
         ask(view, cx);
       }},
      {"animations suppressed in the app",
       [&](ChatPreview& view, ViewContext& cx) {
         cx.app().set_global(quirn::AnimationSuppression{true});
         ask(view, cx);
       }},
      {"a chat that is not the selected one",
       [](ChatPreview& view, ViewContext& cx) { emoji::fetch_animated_emoji(view, 1, "1f600", cx); }},
      {"a key the manifest does not list",
       [](ChatPreview& view, ViewContext& cx) { emoji::fetch_animated_emoji(view, 0, "1f680", cx); }},
      {"a row drawn for another server",
       [](ChatPreview& view, ViewContext& cx) {
         // Goes through the row's entry point with the selected chat and a listed key, which
         // leaves the foreign origin as the reason to refuse.
         message_list::request_animated_emoji(view, 0, "https://other.example/", "1f600", cx);
       }},
      {"no message tools",
       [&](ChatPreview& view, ViewContext& cx) {
         view.message_tools.reset();
         ask(view, cx);
       }},
  };
  for (const Case& c : cases) {
    // Cases alter the view or the app's globals, so each one gets a fresh service and client; a
    // leftover setting would make the next case pass for the wrong reason.
    DirectService service;
    serve_emoji(service);
    EmojiScreen screen(service);
    screen.client.update([&](ChatPreview& view, ViewContext& cx) { c.ask(view, cx); });
    EXPECT_EQ(screen.loading(), 0U) << c.what;
  }
  // The row's own request goes through for the chat's server.
  DirectService service;
  serve_emoji(service);
  EmojiScreen screen(service);
  // The same call as in the foreign-server case but with the manifest's origin. It shows that the
  // zero above came from the origin.
  const std::string origin = screen.origin();
  screen.client.update(
      [&](ChatPreview& view, ViewContext& cx) { message_list::request_animated_emoji(view, 0, origin, "1f600", cx); });
  EXPECT_EQ(screen.loading(), 1U);
  screen.wait_settled("the row's animation");
  EXPECT_TRUE(screen.cached("1f600"));
}

TEST(AnimatedEmojiLoads, AnAnswerAfterSignOutIsDroppedAndTheKeyMayLoadAgain) {
  DirectService service;
  serve_emoji(service);
  EmojiScreen screen(service);
  // A baseline for the wait below. An empty running set may come from the sign-out itself, so only
  // a higher count proves that the late answer was handled before the cache is checked.
  const std::uint64_t handled = screen.client.read().online->results_handled;
  screen.client.update([&](ChatPreview& view, ViewContext& cx) {
    emoji::fetch_animated_emoji(view, 0, "1f600", cx);
    online::return_to_sign_in(view, cx, std::nullopt);
  });
  screen.client.wait_for(
      [&](const ChatPreview& v) { return v.animated_emoji_requested.empty() && v.online->results_handled > handled; },
      "the ended session's answer");
  EXPECT_EQ(service.requests("GET", emoji_path("1f600")), 1U);
  EXPECT_TRUE(screen.client.read().animated_emoji_cache.empty());
  // A dropped answer is not a failed one: unlike "1f622" above, the key stays in the manifest and
  // may be asked for again.
  EXPECT_TRUE(screen.listed("1f600"));
}

// The drawn row, in a headless window with the fonts and the program's own
// emoji tables (the tables are process-wide: the test puts them back).
TEST(AnimatedEmojiLoads, AMessageOfOneEmojiShowsTheStillEmojiThenItsAnimation) {
  // Undone in the destructor so that a failed ASSERT, which returns early, still puts the lookup
  // back. Declared first, it is destroyed after the screen and the window that draw with it.
  struct EmojiTables {
    EmojiTables() { ui::install_emoji_set_lookup(emoji::is_emoji_text); }
    ~EmojiTables() { ui::install_emoji_set_lookup({}); }
  } tables;
  DirectService service;
  serve_emoji(service);
  EmojiScreen screen(service);
  ASSERT_TRUE(ui::ui_init(*screen.client.fx.app, ui::BuiltinFonts{}).has_value());
  screen.client.update([](ChatPreview& view, ViewContext&) {
    ChatEntry& entry = view.chats[0];
    // The message goes straight into the view without the service, so the list's item count has to
    // be reset by hand to match.
    entry.messages.push_back(ChatMessage{.id = 5, .text = "😀", .time_label = "12:00"});
    entry.message_list.reset(entry.messages.size() + 1);
  });
  // The window draws the client's own view entity, so what the client loads from the service shows
  // up in this window.
  quirn::TestWindow window = quirn::TestWindow::open(screen.client.fx.app, {"", 1280, 800},
                                                     [&](quirn::Window&, quirn::App&) { return *screen.client.fx.view; });
  // The first frame draws the still emoji and asks for its animation, which
  // may land within this run already (it loads on the network runtime).
  window.run_until_idle();
  // The space that ends the id keeps it from matching a longer one, such as row 50.
  const std::string first = testing::element_dump(window.dump(), "div#animated-emoji-row-5 ");
  EXPECT_NE(first.find("text \"😀\""), std::string::npos) << first;
  screen.client.wait_for([&](const ChatPreview&) { return screen.cached("1f600"); }, "the row's animation");
  // The wait ends when the animation is cached, which may be before it is drawn. This run lets the
  // window draw it before the dump.
  window.run_until_idle();
  const std::string row = testing::element_dump(window.dump(), "div#animated-emoji-row-5 ");
  EXPECT_NE(row.find("div#anim-emoji-0-5-0-0 "), std::string::npos) << row;
  quirn::TestWindow::expect_golden("message_animated_emoji_drawn", row);
}

}  // namespace animated_emoji_loads_test
}  // namespace
}  // namespace veska::desktop::chat_preview
