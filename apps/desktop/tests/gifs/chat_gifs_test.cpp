// The GIFs of chat messages and the saved GIFs against the kit's loopback
// server: decoding of clips (sizes, frame caps, refusals), the cache's
// limits, the loads behind `gif_animation_source`, and the saved-GIF
// request with its status texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "gifs/gif_test_media.hpp"
#include "veska/desktop/chat_preview/records/gifs.hpp"
#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/imaging/image.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/screen_capture/testing/test_clips.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace chat_gifs_test {

using gifs::GifSize;
using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

using testing::as_string;
using testing::make_webp;

// Table-driven: each row decodes one clip at one `GifSize`, and a refused row checks only that no
// image came back. The limits are tested from both sides, such as a canvas 160 px wide against one
// of 161 px.
TEST(GifDecoding, FitsClipsIntoTheirSizeAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string bytes;
    GifSize size;
    bool decoded;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The expected size and frame count default to zero, so that rows for refused clips can leave
    // them out; the loop moves on before reading them.
    std::size_t frames = 0;
  };
  const std::vector<std::uint8_t> png = imaging::encode_png(std::vector<std::uint8_t>(4 * 4 * 4, 0xff), 4, 4).value();
  // An MP4 names its first box at offset 4, behind a four-byte length. Only that marker is set and
  // the rest stays zero, so the bytes look like an MP4 but hold no picture to decode.
  std::string mp4_head(64, '\0');
  mp4_head.replace(4, 4, "ftyp");
  const Case cases[] = {
      {"a 160 px tile canvas fits the 112 px box", make_webp(160, 160, 3), GifSize::Preview, true, 112, 112, 3},
      {"a tile canvas over 160 px", make_webp(161, 100, 2), GifSize::Preview, false},
      {"a chat canvas of 384 px stays whole", make_webp(384, 384, 2), GifSize::Full, true, 384, 384, 2},
      {"a chat canvas over 384 px", make_webp(385, 10, 2), GifSize::Full, false},
      {"a small chat canvas is never enlarged", make_webp(30, 20, 2), GifSize::Full, true, 30, 20, 2},
      {"200 frames give the first 121", make_webp(8, 8, 200), GifSize::Preview, true, 8, 8, 121},
      {"a still WebP", make_webp(16, 16, 1, false), GifSize::Full, false},
      {"a PNG", as_string(png), GifSize::Full, false},
      {"an MP4 without a video decoder", mp4_head, GifSize::Full, false},
      {"a truncated animation", make_webp(16, 16, 3).substr(0, 60), GifSize::Full, false},
      {"nothing", "", GifSize::Full, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const gifs::DecodedGif gif = gifs::decode_gif_animation(c.bytes, c.size);
    // This has to be an ASSERT: the lines below go through `gif.image`, which is empty for a
    // refused clip.
    ASSERT_EQ(gif.image.has_value(), c.decoded);
    if (!c.decoded) continue;
    const quirn::DecodedImage& image = gif.image->decoded()->image;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    ASSERT_EQ(image.frames.size(), c.frames);
    for (const quirn::DecodedFrame& frame : image.frames) {
      // Each frame is a full fitted picture of four bytes per pixel, not just the area that
      // changed. At 112 × 112 that makes 50,176 bytes.
      EXPECT_EQ(frame.bgra.size(), std::size_t{c.width} * c.height * 4);
      EXPECT_EQ(frame.delay, std::chrono::milliseconds(40));
    }
    // The reported size counts decoded pixels after fitting and after the frame cap, not the bytes
    // of the file. Three frames of 112 × 112 give 3 × 50,176 = 150,528.
    EXPECT_EQ(gif.size, std::uint64_t{c.frames} * c.width * c.height * 4);
  }
}

// One factor scales both sides, so the tighter side of the box decides. For a preview of 320 × 240
// that is the height: 320 × 112 / 240 = 149.3, rounded to 149. A side never falls to zero: 2 × 640
// scales by 0.175 to a width of 0.35, which is raised to 1.
TEST(GifDecoding, FramesFitTheirBoxRounded) {
  struct Case {
    std::uint32_t width, height;
    GifSize size;
    std::uint32_t fitted_width, fitted_height;
  };
  // The preview rows show both limits of that box, 192 px wide and 112 px high. In the full size,
  // 320 × 240 is under the limit and stays as it is.
  const Case cases[] = {
      {320, 240, GifSize::Preview, 149, 112}, {320, 240, GifSize::Full, 320, 240}, {640, 640, GifSize::Full, 384, 384},
      {640, 2, GifSize::Preview, 192, 1},     {2, 640, GifSize::Preview, 1, 112},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gifs::fit_gif_frame(c.width, c.height, gifs::gif_box(c.size)),
              (std::pair{c.fitted_width, c.fitted_height}))
        << c.width << " × " << c.height;
  }
}

// The picker reaches the decoders through an interface that answers with null or an empty optional
// on refusal. A PNG is refused as a moving preview, yet the same bytes still give their dimensions
// and a still image.
TEST(GifDecoding, ThePickersDecodersDrawWhatTheyAccept) {
  gifs::DesktopGifDecoders decoders;
  const std::string png = as_string(imaging::encode_png(std::vector<std::uint8_t>(6 * 4 * 4, 0xff), 6, 4).value());
  const auto moving = decoders.decode_gif_preview(make_webp(160, 80, 2));
  ASSERT_NE(moving, nullptr);
  // The cast is to a reference, so a picture of any other type throws `std::bad_cast` and fails
  // the test here instead of letting the next lines read a null pointer.
  const auto& drawn = dynamic_cast<const gifs::DrawnGifPicture&>(*moving);
  // 160 × 80 lies inside the preview box, so the width comes back unscaled.
  EXPECT_EQ(drawn.image().decoded()->image.width, 160U);
  EXPECT_EQ(drawn.size(), 2U * 160 * 80 * 4);
  EXPECT_EQ(decoders.decode_gif_preview(png), nullptr);
  // The extra parentheses around the pair keep the comma in its braces from splitting the macro's
  // arguments.
  EXPECT_EQ(decoders.image_dimensions(png), (std::pair<std::uint32_t, std::uint32_t>{6, 4}));
  EXPECT_EQ(decoders.image_dimensions("not a picture"), std::nullopt);
  EXPECT_NE(decoders.image_from_bytes(png), nullptr);
  EXPECT_EQ(decoders.image_from_bytes("not a picture"), nullptr);
}

// Builds a cache entry whose id carries `n` in its last byte, which is how the trim test later
// tells the entries apart. `size` is only a claimed number: a loaded entry holds a 1 × 1 picture
// whatever it says, so a 200 MiB entry costs next to no memory.
gifs::GifPreviewEntry entry(std::uint8_t n, std::uint64_t size, bool loading = false) {
  protocol::Uuid::Bytes bytes{};
  bytes[15] = n;
  gifs::GifPreviewEntry e{.id = protocol::Uuid(bytes), .chat = 0, .image = std::nullopt, .size = size, .loading = loading};
  // A loading entry is left without an image, as its picture has not arrived yet.
  if (!loading) {
    quirn::DecodedImage image;
    image.width = 1;
    image.height = 1;
    image.frames.push_back({{0, 0, 0, 0}, std::chrono::milliseconds(10)});
    e.image = quirn::ImageSource::from_frames(std::move(image));
  }
  return e;
}

// The frame cap depends on the size of the GIF's screen, before it is fitted: 1000 × 1000 stops at
// 60 frames, 100 × 100 at 120. The files for these two rows hold one frame more than their cap, so
// a cap that is off by one shows up.
TEST(AttachmentGif, FramesAreCappedByTheScreenFittedAndLaidOnTheCheckerboard) {
  struct Case {
    const char* what;
    std::string file;
    std::size_t frames;  ///< 0: no animation
    std::uint32_t width;
    std::uint32_t height;
  };
  const Case cases[] = {
      {"1000 × 1000: at most 60 frames", testing::make_gif(1000, 1000, 2, 2, 61), 60, 384, 384},
      {"100 × 100: up to 120 frames", testing::make_gif(100, 100, 2, 2, 121), 120, 100, 100},
      {"a 6000 × 6000 screen is refused", testing::make_gif(6000, 6000, 2, 2, 2), 0, 0, 0},
      {"768 × 400 fits as 384 × 200", testing::make_gif(768, 400, 2, 2, 2), 2, 384, 200},
      {"one frame is a still picture", testing::make_gif(20, 20, 2, 2, 1), 0, 0, 0},
      {"a WebP is not a GIF", make_webp(20, 20, 3), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The span only views the string's bytes, so the file must outlive the decode; here the row of
    // the table owns it.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size());
    const auto animation = gifs::decode_animated_gif_file(bytes);
    // All refusals look alike to the caller: a null pointer, whether the screen is too large,
    // there is only one frame, or the file is no GIF.
    if (c.frames == 0) {
      EXPECT_EQ(animation, nullptr);
      continue;
    }
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->frames.size(), c.frames);
    EXPECT_EQ(animation->width, c.width);
    EXPECT_EQ(animation->height, c.height);
  }
  // The transparent pixels take the checkerboard: rgb(26, 29, 35) in the
  // first cell, rgb(35, 38, 44) in the second along the row; the frame's
  // own red stays.
  const std::string file = testing::make_gif(30, 20, 2, 2, 2);
  // 30 × 20 is below the fitting limit, so the coordinates checked below are the same in the file
  // and in the decoded frame.
  const auto animation =
      gifs::decode_animated_gif_file(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  ASSERT_NE(animation, nullptr);
  // Reads one pixel and turns the stored BGRA order into RGBA. Rows follow each other without
  // padding: pixel (12, 5) starts at byte (5 × 30 + 12) × 4 = 648.
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = animation->frames[0].bgra.data() + (std::size_t{y} * 30 + x) * 4;
    return std::vector<int>{p[2], p[1], p[0], p[3]};
  };
  // Alpha is 255 at all three points, the transparent ones included: the checkerboard is mixed
  // into the frame itself, so drawing needs no background of its own.
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{26, 29, 35, 255}));
  EXPECT_EQ(pixel(12, 5), (std::vector<int>{35, 38, 44, 255}));
  EXPECT_EQ(pixel(1, 1), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(animation->frames[0].delay, std::chrono::milliseconds(100));
}

// `trim` removes entries from the front, where the oldest are, until both limits hold: 48 entries
// and 144 MiB. It skips entries still loading and the one it is given, even if the cache then
// stays over a limit.
TEST(GifPreviewCache, TrimsOldestButNeverLoadingOrTheUpdatedEntry) {
  constexpr std::uint64_t k_mib = 1024 * 1024;
  struct Case {
    const char* what;
    std::vector<gifs::GifPreviewEntry> entries;
    // Index of the entry handed to `trim` as the one just updated.
    std::size_t keep;
    std::vector<std::uint8_t> left;
  };
  std::vector<gifs::GifPreviewEntry> many;
  std::vector<std::uint8_t> many_left;
  // At 1000 bytes each, the 49 entries stay far below the byte limit, so only their number can
  // force one out.
  for (std::uint8_t n = 0; n < 49; ++n) many.push_back(entry(n, 1000));
  for (std::uint8_t n = 1; n < 49; ++n) many_left.push_back(n);
  // Three entries of 60 MiB make 180; dropping the first leaves 120, which fits, so the second
  // stays. With a loading entry in front of two of 100 MiB, the middle one goes and 100 MiB
  // remain.
  const Case cases[] = {
      {"49 entries lose the oldest", many, 48, many_left},
      {"over 144 MiB loses the oldest until it fits",
       {entry(0, 60 * k_mib), entry(1, 60 * k_mib), entry(2, 60 * k_mib)}, 2, {1, 2}},
      {"a loading entry stays, the next oldest goes",
       {entry(0, 0, true), entry(1, 100 * k_mib), entry(2, 100 * k_mib)}, 2, {0, 2}},
      {"the updated entry stays even when it alone is too large",
       {entry(0, 10 * k_mib), entry(1, 200 * k_mib)}, 0, {0}},
      {"the updated entry stays and others go",
       {entry(0, 200 * k_mib), entry(1, 10 * k_mib)}, 0, {0}},
      {"within the limits nothing goes", {entry(0, k_mib), entry(1, k_mib)}, 1, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gifs::GifPreviewCache cache;
    // The entries are copied into the cache, as trimming changes the list and the table is const.
    cache.entries.assign(c.entries.begin(), c.entries.end());
    const std::size_t before = cache.entries.size();
    // The pointer has to be taken from the cache's own list, and only after the copy, since it
    // marks an entry by its place there.
    const std::vector<std::uint64_t> dropped = cache.trim(&cache.entries[c.keep]);
    std::vector<std::uint8_t> left;
    for (const auto& e : cache.entries) left.push_back(e.id.bytes()[15]);
    EXPECT_EQ(left, c.left);
    // The returned list has one value for each entry removed.
    EXPECT_EQ(dropped.size(), before - cache.entries.size());
  }
}

// Ids with the version 4 and variant bits of a random UUID, told apart by their last byte. They go
// into request paths and so have to look like real ids.
protocol::Uuid gif_id(std::uint8_t n) {
  protocol::Uuid::Bytes bytes{};
  bytes[0] = 0x5a;
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  bytes[15] = n;
  return protocol::Uuid(bytes);
}

// Used both for setting up a route and for counting its requests, so the two cannot drift apart.
std::string preview_path(const protocol::Uuid& id) { return "/api/v1/gifs/" + id.to_string() + "/preview"; }

/// A signed-in client with one direct chat, its main window in front.
struct ChatGifFixture {
  // The window can open only in the constructor's body, since it needs the client's app and view.
  // The attention update has to follow: without it, `gif_animation_source` would hand out neither
  // an animation nor a loader.
  ChatGifFixture() {
    service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    window.emplace(quirn::TestWindow::open(client.fx.app, {"", 800, 600},
                                           [&](quirn::Window&, quirn::App&) { return *client.fx.view; }));
    client.update([](ChatPreview& view, ViewContext& cx) { reading::update_window_attention(view, true, false, cx); });
  }
  // With `stall` the answer is held back until the test calls `release_stalls`, which keeps a load
  // running for as long as the test needs it.
  void serve_webp(const protocol::Uuid& id, std::string bytes, bool stall = false) {
    service.server->route("GET", preview_path(id),
                          {.headers = {{"Content-Type", "image/webp"}}, .chunks = {std::move(bytes)}, .stall = stall});
  }
  // Asks what a message would draw right now. It sends no request by itself; `loader` only says
  // that a load may be started.
  [[nodiscard]] gifs::GifAnimationSource source(const protocol::Uuid& id, bool forced = false) {
    gifs::GifAnimationSource out;
    client.update([&](ChatPreview& view, ViewContext& cx) {
      out = gifs::gif_animation_source(view, 0, id, forced, window->window(), cx.weak_entity());
    });
    return out;
  }
  // Starts a load directly, without asking `source` first, so that tests can check that the load
  // keeps its own limits too.
  void start(const protocol::Uuid& id, bool forced = false) {
    client.update([&](ChatPreview& view, ViewContext& cx) {
      gifs::start_chat_gif_load(view, window->window().id(), id, 0, forced, cx);
    });
  }
  // Ends once the entry exists and no longer loads. A failed load satisfies this as well, so tests
  // must check the image themselves.
  void wait_loaded(const protocol::Uuid& id) {
    client.wait_for(
        [&](const ChatPreview& v) {
          const auto& entries = v.message_tools->chat_gifs->entries;
          return std::ranges::any_of(entries, [&](const auto& e) { return e.id == id && !e.loading; });
        },
        "the chat GIF's load");
  }
  [[nodiscard]] std::size_t preview_requests(const protocol::Uuid& id) const {
    return service.requests("GET", preview_path(id));
  }

  // Counts loading and failed entries too, not only those with an image.
  [[nodiscard]] std::size_t entries() const { return client.read().message_tools->chat_gifs->entries.size(); }

  // The order of these members matters: the client is built from the service, and members are
  // destroyed in reverse, so the window goes before the client and the client before the service.
  DirectService service;
  DirectClient client{service, {ClientChat{.peer = 1}}};
  std::optional<quirn::TestWindow> window;
};

TEST(ChatGifs, ALoaderLoadsOnceAndTheAnimationFollows) {
  ChatGifFixture f;
  const protocol::Uuid id = gif_id(1);
  f.serve_webp(id, make_webp(40, 30, 4));
  gifs::GifAnimationSource first = f.source(id);
  EXPECT_FALSE(first.animation);
  EXPECT_TRUE(first.loader);
  f.start(id);
  f.start(id);  // a second frame's request while it loads
  f.wait_loaded(id);
  // The second start found the entry already loading and sent nothing.
  EXPECT_EQ(f.preview_requests(id), 1U);
  const gifs::GifAnimationSource loaded = f.source(id);
  ASSERT_TRUE(loaded.animation);
  EXPECT_FALSE(loaded.loader);
  EXPECT_EQ(loaded.animation->decoded()->image.width, 40U);
  EXPECT_EQ(loaded.animation->decoded()->image.frames.size(), 4U);
  // Behind other windows nothing shows, unless the viewer forces it.
  f.client.update([](ChatPreview& view, ViewContext& cx) { reading::update_window_attention(view, false, false, cx); });
  // The clip is still in the cache here; only the window's attention decides. The loader is
  // withheld as well, so a window in the background starts no loads.
  EXPECT_FALSE(f.source(id).animation);
  EXPECT_FALSE(f.source(id).loader);
  EXPECT_TRUE(f.source(id, true).animation);
}

// A still WebP arrives well but the decoder refuses it. The entry then stays in the cache without
// an image, and this marks the failure: `source` offers no new loader, and another start sends no
// request.
TEST(ChatGifs, AFailedLoadStaysWithoutAnimationAndIsNotRepeated) {
  ChatGifFixture f;
  const protocol::Uuid still = gif_id(2);
  f.serve_webp(still, make_webp(16, 16, 1, false));
  f.start(still);
  f.wait_loaded(still);
  const gifs::GifAnimationSource after = f.source(still);
  EXPECT_FALSE(after.animation);
  EXPECT_FALSE(after.loader);
  f.start(still);
  EXPECT_EQ(f.entries(), 1U);
  EXPECT_EQ(f.preview_requests(still), 1U);
}

// The limit is kept in two places: `source` withholds the loader from a fourth GIF, and a direct
// start adds no entry.
TEST(ChatGifs, AtMostThreeLoadAtOnce) {
  ChatGifFixture f;
  // The fourth GIF gets a route like the others, so a missing route cannot be the reason that it
  // does not load.
  for (std::uint8_t n = 1; n <= 4; ++n) f.serve_webp(gif_id(n), make_webp(8, 8, 2), true);
  for (std::uint8_t n = 1; n <= 3; ++n) f.start(gif_id(n));
  const gifs::GifAnimationSource fourth = f.source(gif_id(4));
  EXPECT_FALSE(fourth.animation);
  EXPECT_FALSE(fourth.loader);
  f.start(gif_id(4));
  EXPECT_EQ(f.entries(), 3U);
  // Entries appear as soon as a load starts, but the requests reach the server later. The test
  // waits for all three before it lets the answers go.
  f.client.wait_for([&](const ChatPreview&) { return f.service.requests("GET", "/preview") == 3; },
                    "the three loads' requests");
  f.service.server->release_stalls();
  for (std::uint8_t n = 1; n <= 3; ++n) f.wait_loaded(gif_id(n));
  // With the three loads done, the fourth GIF may load again. Nothing has queued it meanwhile, so
  // it has sent no request until something starts it.
  EXPECT_TRUE(f.source(gif_id(4)).loader);
  EXPECT_EQ(f.preview_requests(gif_id(4)), 0U);
}

TEST(ChatGifs, TheMessageListPlaysAnMp4GifAndShowsItsFirstFrameBehindOtherWindows) {
  ChatGifFixture f;
  const std::vector<std::uint8_t> clip =
      screen_capture::testing::make_test_clip({.width = 64, .height = 48, .fps = 10, .frames = 10});
  veska::testing::FakeChatService::StoredUpload upload;
  upload.id = testing::peer_id(0x601);
  upload.name = "clip.mp4";
  upload.body = std::string(clip.begin(), clip.end());
  upload.animation = true;
  // The attachment is made from the server's own description of the stored file, so its id is one
  // the service knows; the preview route below is set up for that id.
  AttachmentItem gif =
      AttachmentItem::from_attachment(client_core::dm::Attachment::deserialize(f.service.chats.store_file(upload)).value());
  gif.inline_media = true;
  const protocol::Uuid id = gif.server->id;
  f.service.server->route("GET", preview_path(id), {.headers = {{"Content-Type", "video/mp4"}}, .chunks = {upload.body}});
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    // Full rows: the server has the batch details.
    view.message_tools->capability_sets.batch_details.insert(view.online->session->account_key());
    view.chats[0].message_list = direct_chats::new_message_list(view, 0, 1, cx);
    reading::select_chat(view, 0, cx);
  });
  // The history page has to be in before the next step, which clears the messages and puts in its
  // own; a page landing later could change them again.
  f.client.wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the history page");
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    ChatEntry& chat = view.chats[0];
    chat.messages.clear();
    ChatMessage message;
    message.id = 1;
    message.author = "peer1";
    message.text = "Вложение";
    chat.messages.push_back(message);
    LoadedMessage loaded;
    loaded.first_attachment = gif;
    // The key is the chat's index and the message's id, which must match `message.id` above for
    // the row to find its attachment.
    view.message_tools->loaded_messages[{0, 1}] = std::move(loaded);
    // The list is made anew because its row count is fixed by this call: one more than the
    // messages, so 2 here.
    chat.message_list = direct_chats::new_message_list(view, 0, chat.messages.size() + 1, cx);
  });
  // Draws the window and returns the dump's line for the image inside the photo box of message 1.
  // It returns an empty string if the box or image is missing, and the checks on the line's end
  // then fail.
  const auto preview_image = [&] {
    f.window->draw();
    const std::string dump = f.window->dump();
    const std::size_t box = dump.find("div#attached-photo-1");
    const std::size_t img = box == std::string::npos ? box : dump.find("img ", box);
    return img == std::string::npos ? std::string() : dump.substr(img, dump.find('\n', img) - img);
  };
  // Drawing the list near its GIF starts the one load; the clip plays.
  preview_image();
  f.wait_loaded(id);
  // The dump ends with the current frame and the number of frames; all ten frames of the clip are
  // there.
  EXPECT_TRUE(preview_image().ends_with("frame=0/10")) << preview_image();
  EXPECT_EQ(f.preview_requests(id), 1U);
  // Behind other windows the motion stops: frame 0 of the decode stands still.
  f.client.update([](ChatPreview& view, ViewContext& cx) { reading::update_window_attention(view, false, false, cx); });
  // A single frame now: the still is a picture of its own, made without a second request.
  EXPECT_TRUE(preview_image().ends_with("frame=0/1")) << preview_image();
  EXPECT_EQ(f.preview_requests(id), 1U);
  // The still goes with its GIF when a later load (the viewer's, forced)
  // trims the cache past 48.
  f.client.update([&](ChatPreview& view, ViewContext&) {
    // These entries have no image and no size, so only the count matters. With the clip's own
    // entry in front there are 49, and the next load adds another; to get back to 48 the two
    // oldest go, the clip first.
    for (std::uint8_t n = 1; n <= 48; ++n)
      view.message_tools->chat_gifs->entries.push_back(
          {.id = gif_id(n), .chat = 0, .image = std::nullopt, .size = 0, .loading = false});
  });
  // Checked before the trim, as the last expectation would otherwise also hold if no still had
  // ever been stored.
  ASSERT_TRUE(f.client.read().video_frames.contains({0, id}));
  f.serve_webp(gif_id(49), make_webp(8, 8, 2));
  // The window is still in the background, so this load is forced, as the viewer does it.
  f.start(gif_id(49), true);
  f.wait_loaded(gif_id(49));
  EXPECT_EQ(f.entries(), 48U);
  EXPECT_FALSE(std::ranges::any_of(f.client.read().message_tools->chat_gifs->entries,
                                   [&](const auto& e) { return e.id == id; }));
  EXPECT_FALSE(f.client.read().video_frames.contains({0, id}));
}

// The popover changes only on a 204: the entry takes its new state and the list is marked stale.
// After a 500 the entry keeps its old state, and only the status text tells of the failure.
TEST(SavedGifs, SavingAndUnsavingShowTheirStatus) {
  struct Case {
    bool saved;
    int status;
    const char* text;
    bool stale;
  };
  const Case cases[] = {
      {true, 204, "GIF добавлена в сохранённые", true},
      {false, 204, "GIF убрана из сохранённых", true},
      {true, 500, "Не удалось сохранить GIF в каталог", false},
      {false, 500, "Не удалось убрать GIF из сохранённых", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ChatGifFixture f;
    const protocol::Uuid id = gif_id(7);
    f.service.server->route("PUT", "/api/v1/gifs/" + id.to_string(), {.status = c.status, .chunks = {"{}"}});
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      client_core::message_actions::GifEntry shown;
      shown.file.id = id;
      // The entry starts in the opposite state, so that a successful change can be seen.
      shown.saved = !c.saved;
      view.message_tools->gif_popover->results = {shown};
      gifs::set_gif_saved(view, 0, id, c.saved, cx);
    });
    f.client.wait_for([](const ChatPreview& v) { return v.message_tools->gif_popover->status.has_value(); },
                      "the saved-GIF answer");
    const gifs::EmojiGifPopover& popover = *f.client.read().message_tools->gif_popover;
    EXPECT_EQ(*popover.status, c.text);
    EXPECT_EQ(popover.stale, c.stale);
    EXPECT_EQ(popover.results[0].saved, c.stale ? c.saved : !c.saved);
    // An ASSERT, so that the search below is sure to find a PUT before its result is dereferenced.
    ASSERT_EQ(f.service.requests("PUT", "/api/v1/gifs/"), 1U);
    const auto& requests = f.service.server->requests();
    const auto put = std::ranges::find_if(requests, [](const auto& r) { return r.method == "PUT"; });
    // The body names the wanted state rather than asking for a toggle, so sending it twice would
    // mean the same.
    EXPECT_EQ(put->body, c.saved ? R"({"saved":true})" : R"({"saved":false})");
  }
}

}  // namespace chat_gifs_test
}  // namespace
}  // namespace veska::desktop::chat_preview
