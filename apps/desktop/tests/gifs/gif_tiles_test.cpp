// The media of the GIF grid's tiles against the kit's GIF catalog: stills
// before animations within six loads and three animations, motion off,
// loads of GIFs scrolled away cancelled, the thumbnail limit, the aspect
// ratio rules, the grid width's threshold, the cache's trimming, hiding the
// grid, the transfer button, and random scrolling while tiles load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "gifs/gif_test_media.hpp"
#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/imaging/image.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace gif_tiles_test {

using client_core::message_actions::GifMedia;
using GifRoute = veska::testing::FakeChatService::GifRoute;
using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

// show() both stores this width in the popover and reports it, so the two agree and the report is
// taken as a visible range, not as a width change.
constexpr float k_width = 350;

// The number is zero-padded to the twelve digits of a UUID's last group, so 7 gives
// 9a000000-0000-4000-8000-000000000007: 36 characters and a terminator, within the 40-byte buffer.
std::string gif_text(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "9a000000-0000-4000-8000-%012zu", n);
  return text;
}

// value() relies on the text being a well-formed UUID, which holds while n has at most twelve
// digits.
protocol::Uuid gif_id(std::size_t n) { return protocol::Uuid::parse(gif_text(n)).value(); }

// Fills four bytes per pixel with 0x80, so only the size differs between pictures. Widening the
// width to size_t first keeps the product out of 32-bit arithmetic.
std::string png_of(std::uint32_t width, std::uint32_t height) {
  return testing::as_string(
      imaging::encode_png(std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80), width, height).value());
}

/// A client on a server whose catalog holds `count` GIFs (stills 4 × 3, 8-frame
/// WebP clips of 16 × 8), its GIF tab open on the first page.
struct TilesFixture {
  // A non-empty odd_still takes the place of GIF 0's still only; the other GIFs keep the ordinary
  // 4 × 3 one. Its ratio of 4/3 differs from the clip's 16/8 = 2 on purpose of the checks below: a
  // stored ratio tells which of the two pictures it came from.
  explicit TilesFixture(std::size_t count, std::string odd_still = {}) {
    service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    const std::string still = png_of(4, 3);
    const std::string clip = testing::make_webp(16, 8, 8);
    for (std::size_t n = 0; n < count; ++n) {
      service.chats.add_catalog_gif(
          {.id = gif_text(n), .still = n == 0 && !odd_still.empty() ? odd_still : still, .clip = clip});
    }
    client.update([](ChatPreview& view, ViewContext& cx) {
      view.message_tools->capability_sets.gif_catalog.insert(view.online->session->account_key());
      gifs::select_popover_tab(view, true, 0, cx);
    });
    // The comparison is exact, so count has to fit on the catalog's first page, or the wait cannot
    // end.
    client.wait_for([count](const ChatPreview& v) { return v.message_tools->gif_popover->results.size() == count; },
                    "the catalog's first page");
  }
  /// The grid on screen with `first`…`end` visible, as its tracker reports it.
  void show(std::size_t first, std::size_t end, bool motion) {
    // The stored width is set before the report because a report whose width is more than half a
    // pixel off is used up by storing the width, and its range is skipped. Passing the popover's
    // current generation ties the report to the results now shown.
    client.update([&](ChatPreview& view, ViewContext& cx) {
      gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
      popover.media.grid_visible = true;
      popover.grid_width = k_width;
      gifs::on_gif_grid_range(view, 0, popover.generation, k_width, motion, first, end, cx);
    });
  }
  [[nodiscard]] const gifs::GifMediaState& media() const { return client.read().message_tools->gif_popover->media; }
  /// Waits for `done`, checking the load limits on every look.
  void wait_checked(const std::function<bool(const gifs::GifMediaState&)>& done, std::string_view what) {
    // The predicate doubles as a probe: each time it runs it raises the two peaks, then asks done.
    // It asserts nothing about them itself; a test compares most_jobs and most_motions with the
    // limits afterwards. The peaks last as long as the fixture, so they cover all its waits
    // together.
    client.wait_for(
        [&](const ChatPreview& v) {
          const gifs::GifMediaState& m = v.message_tools->gif_popover->media;
          most_jobs = std::max(most_jobs, m.jobs.size());
          most_motions = std::max(most_motions, static_cast<std::size_t>(std::ranges::count_if(
                                                    m.jobs, [](const auto& job) { return job.second.motion; })));
          return done(m);
        },
        what);
  }
  // end is exclusive. A GIF without a record, or with a record that holds only a still or a failed
  // mark, counts as not moving, so a wait on this does not end if an animation fails.
  [[nodiscard]] static bool all_moving(const gifs::GifMediaState& m, std::size_t first, std::size_t end) {
    for (std::size_t n = first; n < end; ++n) {
      const gifs::GifMediaRecord* record = m.find(gif_id(n));
      if (record == nullptr || !record->motion) return false;
    }
    return true;
  }

  // The service is declared before the client, which is constructed with it; members are destroyed
  // in reverse order, so the service also outlives the client.
  DirectService service;
  DirectClient client{service, {ClientChat{.peer = 1}}};
  // High-water marks of simultaneous loads, raised by wait_checked().
  std::size_t most_jobs = 0;
  std::size_t most_motions = 0;
};

TEST(GifTiles, StillsComeFirstThenAtMostThreeAnimations) {
  TilesFixture f(20);
  f.show(0, 20, true);
  // Read straight after show(), before any wait: the report itself starts the loads. With 20 GIFs
  // visible the first six, in grid order, fill the six places, and all of them are stills although
  // motion is allowed.
  ASSERT_EQ(f.media().jobs.size(), 6U);
  for (std::size_t n = 0; n < 6; ++n) {
    ASSERT_TRUE(f.media().jobs.contains(gif_id(n))) << n;
    EXPECT_FALSE(f.media().jobs.at(gif_id(n)).motion);
  }
  f.wait_checked([](const gifs::GifMediaState& m) { return TilesFixture::all_moving(m, 0, 20) && m.jobs.empty(); },
                 "every visible GIF moving");
  EXPECT_LE(f.most_jobs, 6U);
  EXPECT_LE(f.most_motions, 3U);
  // Exactly one request per GIF on each route: nothing is fetched twice while places free up and
  // the queue moves on.
  EXPECT_EQ(f.service.chats.gif_requests(GifRoute::Thumbnail), 20U);
  EXPECT_EQ(f.service.chats.gif_requests(GifRoute::Preview), 20U);
  // A still's size is read before any animation, so every ratio is the still's.
  EXPECT_FLOAT_EQ(f.client.read().message_tools->gif_popover->ratios.at(gif_id(5)), 4.0F / 3.0F);
}

TEST(GifTiles, WithoutMotionOnlyStillsLoadUntilItIsAllowed) {
  TilesFixture f(8);
  f.show(0, 8, false);
  // Waiting for the job map to empty as well as for eight records means no load is still on its
  // way when the preview requests are counted as zero.
  f.wait_checked([](const gifs::GifMediaState& m) { return m.cache.size() == 8 && m.jobs.empty(); }, "the stills");
  EXPECT_EQ(f.service.chats.gif_requests(GifRoute::Preview), 0U);
  EXPECT_TRUE(std::ranges::all_of(f.media().cache, [](const auto& r) { return r.still && !r.motion; }));
  // The same range reported again, now with motion allowed, is enough to start the animations; the
  // stills already cached stay.
  f.show(0, 8, true);
  f.wait_checked([](const gifs::GifMediaState& m) { return TilesFixture::all_moving(m, 0, 8); }, "the animations");
  EXPECT_LE(f.most_motions, 3U);
}

TEST(GifTiles, AGifScrolledAwayHasItsLoadCancelledAndItsLateAnswerDropped) {
  TilesFixture f(16);
  // The animations take a while: the first three are in flight when the grid moves on.
  f.service.chats.set_gif_delay(GifRoute::Preview, std::chrono::milliseconds(300));
  f.show(0, 3, true);
  // Three jobs together with three preview requests means the stills are done and every job left
  // is an animation the server has been asked for. Moving on earlier would cancel stills instead.
  f.wait_checked([&](const gifs::GifMediaState& m) {
    return m.jobs.size() == 3 && f.service.chats.gif_requests(GifRoute::Preview) == 3;
  }, "three animations asked for");
  // The new range shares no GIF with the old one, so all three old jobs must be gone as soon as
  // the report returns.
  f.show(10, 13, true);
  for (std::size_t n = 0; n < 3; ++n) EXPECT_FALSE(f.media().jobs.contains(gif_id(n))) << n;
  // By the time these came, so had the answers of the first three; none was applied.
  f.wait_checked([](const gifs::GifMediaState& m) { return TilesFixture::all_moving(m, 10, 13); },
                 "the animations of the GIFs now visible");
  // The records survive because their stills had arrived. A cancelled load must leave neither an
  // animation nor a failure mark, since being scrolled away is not a failure.
  for (std::size_t n = 0; n < 3; ++n) {
    const gifs::GifMediaRecord* record = f.media().find(gif_id(n));
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->motion || record->motion_failed) << n;
  }
}

TEST(GifTiles, AThumbnailAboveItsLimitLeavesNoStillButTheAnimationLoads) {
  std::string big = png_of(4, 3);
  // One byte more than 512 KiB (524,288). The zeros follow a complete PNG, so it is the length
  // that sets this still apart from the ordinary one.
  big.resize(524'289, '\0');
  TilesFixture f(2, big);
  f.show(0, 2, true);
  f.wait_checked([](const gifs::GifMediaState& m) { return TilesFixture::all_moving(m, 0, 2); }, "the animations");
  EXPECT_FALSE(f.media().find(gif_id(0))->still);
  EXPECT_TRUE(f.media().find(gif_id(1))->still);
  // Without a still, the ratio is the animation's first frame's.
  EXPECT_FLOAT_EQ(f.client.read().message_tools->gif_popover->ratios.at(gif_id(0)), 2.0F);
}

// A picture as the decoders give it: a still of `w` × `h`, or an animation.
std::shared_ptr<const client_core::message_actions::GifPicture> picture(std::uint32_t w, std::uint32_t h) {
  // The single frame is left empty; width and height are what a ratio can be taken from, as 30 ×
  // 10 gives 3. The 1000 is the picture's size in bytes, which the test below finds again as the
  // record's motion_size.
  quirn::DecodedImage image;
  image.width = w;
  image.height = h;
  image.frames.push_back(quirn::DecodedFrame{});
  return std::make_shared<gifs::DrawnGifPicture>(quirn::ImageSource::from_frames(std::move(image)), 1000);
}

TEST(GifTiles, AStillsRatioReplacesAStoredOneAndAnAnimationsNever) {
  struct Step {
    const char* what;
    std::uint64_t job;  ///< the job the answer names (7 is the one in the map)
    GifMedia media;
    float ratio;        ///< the stored ratio afterwards (0: none)
    std::size_t records;
  };
  // The rows run in order on one client, each starting from what the last one left. The ratio goes
  // from none to 3 (30/10), is replaced by the still's 2, stays 2 when the 30 × 10 animation comes
  // again, and stays 2 when job 6 answers while the map holds job 7.
  const Step steps[] = {
      {"an animation without a record: its ratio only", 7, GifMedia{GifMedia::Moving{picture(30, 10)}}, 3.0F, 0},
      {"a still replaces the animation's ratio", 7,
       GifMedia{GifMedia::Still{picture(2, 1), GifMedia::SizeState::Read, 2.0F}}, 2.0F, 1},
      {"an animation keeps the still's ratio", 7, GifMedia{GifMedia::Moving{picture(30, 10)}}, 2.0F, 1},
      {"the answer of a replaced job writes nothing", 6,
       GifMedia{GifMedia::Still{picture(1, 1), GifMedia::SizeState::Read, 1.0F}}, 2.0F, 1},
  };
  TilesFixture f(1);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      gifs::GifMediaState& media = view.message_tools->gif_popover->media;
      // Each step starts with job 7 as the only one, whatever the previous answer did to the map,
      // so the number in the row alone decides whether the answer is current.
      media.jobs.clear();
      media.jobs.emplace(gif_id(0), gifs::GifMediaJob{7, runtime::Oneshot<runtime::Done>::channel().first, false});
      // The answer carries the chat's own account key and target, so the last row is turned away
      // for its job number and not for belonging to another chat.
      const auto context = message_tools::server::chat_server_context(view, 0);
      gifs::apply_gif_media(view, 0, context->session->account_key(), context->target, gif_id(0), step.job, step.media,
                            cx);
    });
    const gifs::EmojiGifPopover& popover = *f.client.read().message_tools->gif_popover;
    const auto ratio = popover.ratios.find(gif_id(0));
    EXPECT_FLOAT_EQ(ratio == popover.ratios.end() ? 0.0F : ratio->second, step.ratio);
    EXPECT_EQ(popover.media.cache.size(), step.records);
  }
  // The animation that came with a record is drawn, and counted.
  const gifs::GifMediaRecord* record = f.media().find(gif_id(0));
  ASSERT_TRUE(record != nullptr && record->motion);
  EXPECT_EQ(record->motion_size, 1000U);
}

TEST(GifTiles, AWidthChangeOfMoreThanHalfAPixelIsStoredAndSkipsTheRange) {
  TilesFixture f(8);
  f.show(0, 2, false);
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    // 350.4 is within half a pixel of the stored 350: the width stays as it was and the range is
    // applied, so visible_end becomes 4.
    gifs::on_gif_grid_range(view, 0, view.message_tools->gif_popover->generation, k_width + 0.4F, false, 0, 4, cx);
  });
  EXPECT_FLOAT_EQ(*f.client.read().message_tools->gif_popover->grid_width, k_width);
  EXPECT_EQ(f.media().visible_end, 4U);
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    // 350.6 is past the threshold: the new width is stored and the range of this report is
    // dropped, so visible_end stays 4 instead of becoming 6.
    gifs::on_gif_grid_range(view, 0, view.message_tools->gif_popover->generation, k_width + 0.6F, false, 0, 6, cx);
  });
  EXPECT_FLOAT_EQ(*f.client.read().message_tools->gif_popover->grid_width, k_width + 0.6F);
  EXPECT_EQ(f.media().visible_end, 4U);
}

TEST(GifTiles, TheTransferButtonRetriesResumesOrStops) {
  TilesFixture f(1);
  f.show(0, 1, true);
  f.wait_checked([](const gifs::GifMediaState& m) { return TilesFixture::all_moving(m, 0, 1); }, "the animation");
  const auto toggle = [&] {
    f.client.update([](ChatPreview& view, ViewContext& cx) { gifs::toggle_gif_transfer(view, gif_id(0), 0, cx); });
  };
  // A failed animation: the button clears the mark and the load starts again.
  f.client.update([](ChatPreview& view, ViewContext&) {
    // The failure is set up by hand from a finished record: the animation is taken away and the
    // mark set, while the still remains. That is why the load started by the button is one for the
    // animation.
    gifs::GifMediaRecord& record = *view.message_tools->gif_popover->media.find(gif_id(0));
    record.motion.reset();
    record.motion_failed = true;
  });
  toggle();
  ASSERT_TRUE(f.media().jobs.contains(gif_id(0)));
  EXPECT_TRUE(f.media().jobs.at(gif_id(0)).motion);
  // Loading: the button stops it.
  toggle();
  // Stopping takes the job out of the map and notes the GIF in stopped, which is what the next
  // press looks at to resume.
  EXPECT_FALSE(f.media().jobs.contains(gif_id(0)));
  EXPECT_TRUE(f.media().stopped.contains(gif_id(0)));
  // Stopped: the button resumes it.
  toggle();
  EXPECT_FALSE(f.media().stopped.contains(gif_id(0)));
  f.wait_checked([](const gifs::GifMediaState& m) { return TilesFixture::all_moving(m, 0, 1); }, "the animation again");
}

TEST(GifTiles, HidingTheGridForgetsItsLoadsAndAnimations) {
  TilesFixture f(4);
  f.show(0, 4, true);
  f.wait_checked([](const gifs::GifMediaState& m) { return TilesFixture::all_moving(m, 0, 4); }, "the animations");
  // Each GIF is put in a different state before hiding: 0 is left complete, 1 is marked as
  // stopped, 2 has a failure mark and 3 has an animation but no still. Hiding strips animations
  // and marks, so 3 has nothing left and its record goes, leaving three.
  f.client.update([](ChatPreview& view, ViewContext&) {
    gifs::GifMediaState& media = view.message_tools->gif_popover->media;
    media.stopped.insert(gif_id(1));
    media.find(gif_id(2))->motion_failed = true;
    media.find(gif_id(3))->still.reset();
    (void)media.hide();
  });
  const gifs::GifMediaState& m = f.media();
  EXPECT_EQ(m.visible_end, 0U);
  EXPECT_FALSE(m.motion_allowed);
  EXPECT_TRUE(m.jobs.empty() && m.stopped.empty());
  // Records keep their stills; one left with nothing goes.
  ASSERT_EQ(m.cache.size(), 3U);
  EXPECT_TRUE(std::ranges::none_of(m.cache, [](const auto& r) { return r.motion || r.motion_failed; }));
  EXPECT_EQ(m.find(gif_id(3)), nullptr);
}

// Builds a record for the size accounting only. The still is a run of zero bytes labelled as PNG
// and the animation has no frames; their contents are not meant to be decoded. A size of 0 leaves
// that part out altogether.
gifs::GifMediaRecord record_of(std::size_t n, std::size_t still_bytes, std::uint64_t motion_bytes) {
  gifs::GifMediaRecord record;
  record.id = gif_id(n);
  if (still_bytes > 0) {
    record.still = quirn::ImageSource::from_bytes(std::vector<std::uint8_t>(still_bytes), quirn::ImageFormat::Png);
  }
  if (motion_bytes > 0) {
    record.motion = quirn::ImageSource::from_frames(quirn::DecodedImage{});
    record.motion_size = motion_bytes;
  }
  return record;
}

TEST(GifTiles, TrimmingDropsTheOldestRecordsNotOnScreen) {
  constexpr std::uint64_t k_mib = 1024 * 1024;
  struct Case {
    const char* what;
    std::vector<gifs::GifMediaRecord> records;
    std::vector<std::size_t> visible;
    std::vector<std::size_t> left;  ///< the GIF numbers kept, in order
  };
  // 49 stills of 3000 bytes come to 147,000 bytes, far below the sizes used for the animations, so
  // this case is about the number of records: 48 may stay.
  const auto small = [](std::size_t count) {
    std::vector<gifs::GifMediaRecord> out;
    for (std::size_t n = 0; n < count; ++n) out.push_back(record_of(n, 3000, 0));
    return out;
  };
  // Ten animations of 12 MiB make 120 MiB. Dropping one leaves 108 MiB, still too much; dropping
  // two leaves 96 MiB, which is accepted.
  const auto heavy = [&] {
    std::vector<gifs::GifMediaRecord> out;
    for (std::size_t n = 0; n < 10; ++n) out.push_back(record_of(n, 0, 12 * k_mib));
    return out;
  };
  const auto range = [](std::size_t first, std::size_t end) {
    std::vector<std::size_t> out;
    for (std::size_t n = first; n < end; ++n) out.push_back(n);
    return out;
  };
  // A failed animation's size does not count; a still counts its bytes.
  std::vector<gifs::GifMediaRecord> failed{record_of(0, 40'000, 0), record_of(1, 0, 0)};
  // The size and the mark are set after the record is built because record_of() would attach an
  // animation along with a size. Were these 200 MiB counted, the record could not stay.
  failed[1].motion_size = 200 * k_mib;
  failed[1].motion_failed = true;
  const Case cases[] = {
      {"49 small records: the oldest goes", small(49), {}, range(1, 49)},
      {"120 MiB of animations: the oldest two go", heavy(), {}, range(2, 10)},
      {"120 MiB all on screen: nothing goes", heavy(), range(0, 10), range(0, 10)},
      {"the oldest on screen: the second goes first", heavy(), {0}, {0, 3, 4, 5, 6, 7, 8, 9}},
      {"stills count their bytes, failed animations nothing", std::move(failed), {}, {0, 1}},
      {"an empty cache", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gifs::GifMediaState media;
    // The cache gets a copy, since the case's own records are needed again below to work out what
    // was dropped. The front of the cache is the oldest end.
    media.cache.assign(c.records.begin(), c.records.end());
    std::vector<protocol::Uuid> visible;
    for (const std::size_t n : c.visible) visible.push_back(gif_id(n));
    const std::vector<std::uint64_t> dropped = media.trim(visible);
    std::vector<protocol::Uuid> left;
    for (const auto& record : media.cache) left.push_back(record.id);
    std::vector<protocol::Uuid> expected;
    for (const std::size_t n : c.left) expected.push_back(gif_id(n));
    // Compares order as well as membership: with GIF 0 on screen, 1 and 2 go instead, and the rest
    // keep their places as 0, 3, 4 up to 9.
    EXPECT_EQ(left, expected);
    // Every dropped animation is named for the windows to release.
    std::size_t animations = 0;
    // Only records that held an animation are expected in the returned list. The 49 small records
    // lose one that has just a still, so nothing is named for it; the 120 MiB case names two.
    for (const auto& record : c.records) {
      if (record.motion && std::ranges::find(left, record.id) == left.end()) ++animations;
    }
    EXPECT_EQ(dropped.size(), animations);
  }
}

TEST(GifTiles, BusyCoresRandomScrollingWhileTilesLoad) {
  // Declared before the fixture, so it is destroyed after it and lasts through the whole test.
  veska::testing::BusyCores busy;
  TilesFixture f(40);
  f.service.chats.set_gif_delay(GifRoute::Preview, std::chrono::milliseconds(5));
  // A fixed seed, so a failing sequence of scrolls can be run again.
  std::mt19937 random(69);
  for (int step = 0; step < 60; ++step) {
    // first is at most 35 and the range holds one to four GIFs, so the end is at most 39 and stays
    // within the 40 results. Motion is allowed in about three steps of four.
    const std::size_t first = random() % 36;
    f.show(first, first + 1 + random() % 4, random() % 4 != 0);
    f.wait_checked(
        [&](const gifs::GifMediaState& m) {
          // A record per GIF: a removed job's still would have added a second.
          std::set<protocol::Uuid> ids;
          for (const auto& record : m.cache) EXPECT_TRUE(ids.insert(record.id).second);
          EXPECT_LE(m.cache.size(), gifs::GifMediaState::k_max_records);
          // Steps 0, 3, 6 and so on wait until all loads are done; the others return at the first
          // look, so the next scroll arrives while loads are still running and has to cancel them.
          return step % 3 != 0 || m.jobs.empty();
        },
        "the loads of one step");
  }
  // The peaks were gathered over all 60 steps, so cancelled loads and their replacements together
  // have to keep within the limits too.
  EXPECT_LE(f.most_jobs, 6U);
  EXPECT_LE(f.most_motions, 3U);
}

}  // namespace gif_tiles_test
}  // namespace
}  // namespace veska::desktop::chat_preview
