// Pictures from the server are drawn within their caller's limits: a GIF
// picker tile's still, a media library tile's preview, a community's and an
// account's picture, and a profile photo with its backdrop each decode one
// frame of at most 4,096 px a side and a few MiB. A picture whose header claims 16,384 × 8,192 pixels and a GIF of
// tens of thousands of frames are each refused, or cut to their first
// frame, before anything of their size is allocated.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../../client_core/tests/support/loopback_fixture.hpp"
#include "../../../imaging/tests/support/hostile_pictures.hpp"
#include "communities/community_screen.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"
#include "veska/desktop/chat_preview/media/library/library_load.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/quirn/image.hpp"
#include "veska/testing/fake_chat_service.hpp"

VESKA_ALLOCATION_PROBE_OPERATORS

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace server_picture_limits_test {

using imaging::hostile::AllocationProbe;

/// More than any picture within the limits needs, far less than the
/// hostile ones would take.
constexpr std::uint64_t k_allowed_bytes = std::uint64_t{1} << 20;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

/// A hostile picture, and whether its path must refuse it whole (rather
/// than cut it to its first frame).
struct Hostile {
  const char* name;
  std::string bytes;
  bool refused = false;
};

/// 30,000 frames of one pixel on a 256 × 256 canvas: 450 KB, within every
/// download limit, and 7.5 GB of frames.
std::vector<Hostile> hostile_pictures(bool jpeg) {
  std::vector<Hostile> out;
  out.push_back({"a header of 16384 x 8192",
                 jpeg ? text_of(imaging::hostile::jpeg_claiming(16384, 8192))
                      : text_of(imaging::hostile::png_claiming(16384, 8192)),
                 true});
  out.push_back({"30000 frames", text_of(imaging::hostile::gif_of_frames(30'000, 256)), false});
  return out;
}

/// Decodes an image as drawing it would, within the limits it came with:
/// the frames it gave (0 when refused) and the bytes asked for meanwhile.
struct Cost {
  std::size_t frames = 0;
  std::uint64_t asked = 0;
};
Cost decode_cost(const quirn::ImageSource& image) {
  imaging::install_quirn_image_decoder();
  Cost cost;
  {
    const AllocationProbe probe;
    const auto decoded =
        quirn::decode_image(*image.bytes(), image.format().value_or(quirn::ImageFormat::Png), image.limits());
    cost.frames = decoded ? decoded->frames.size() : 0;
    cost.asked = probe.asked();
  }
  quirn::install_image_decoder(nullptr);
  return cost;
}

/// What a path made of a hostile picture: nothing to draw, or an image that
/// decodes to one frame at most (none when it must be refused) without a
/// large allocation.
void expect_bounded(const Hostile& picture, const quirn::ImageSource* image) {
  SCOPED_TRACE(picture.name);
  if (image == nullptr) return;
  EXPECT_LE(image->limits().max_side, 4096U);
  EXPECT_EQ(image->limits().max_frames, 1U);
  const Cost cost = decode_cost(*image);
  EXPECT_LT(cost.asked, k_allowed_bytes);
  EXPECT_LE(cost.frames, picture.refused ? 0U : 1U);
}

TEST(ServerPictureLimits, GifPickerStills) {
  gifs::DesktopGifDecoders decoders;
  for (const Hostile& picture : hostile_pictures(false)) {
    const auto drawn = std::dynamic_pointer_cast<const gifs::DrawnGifPicture>(decoders.image_from_bytes(picture.bytes));
    ASSERT_NE(drawn, nullptr) << picture.name;
    expect_bounded(picture, &drawn->image());
  }
}

class LibraryPreviewLimits : public client_core::test::LoopbackFixture {
 protected:
  static constexpr std::string_view k_peer = "00000000-0000-4000-8000-000000000002";
  LibraryPreviewLimits() { chats.serve_interface_routes(); }
  veska::testing::FakeChatService chats{*server, std::string(client_core::test::k_account)};
};

TEST_F(LibraryPreviewLimits, MediaLibraryPreviews) {
  const std::string key = chats.add_conversation({std::string(k_peer), "peer"});
  const std::vector<Hostile> pictures = hostile_pictures(true);
  chats.deliver_files(key, k_peer, "", {{"00000000-0000-4000-8000-000000000701", "huge.jpg", pictures[0].bytes, true}});
  chats.deliver_files(key, k_peer, "",
                      {{"00000000-0000-4000-8000-000000000702", "frames.gif", pictures[1].bytes, false, true}});
  const auto own = protocol::Uuid::parse(client_core::test::k_account).value();
  const auto peer = protocol::Uuid::parse(k_peer).value();
  const auto thread = client_core::message_actions::ForwardThread::dm(protocol::DmKey::create(own, peer).value());
  struct Case {
    const Hostile& picture;
    media::library::LibraryKind kind;
    media::library::GifSearch gif;
  };
  for (const Case& c : {Case{pictures[0], media::library::LibraryKind::Photos, media::library::GifSearch::None},
                        Case{pictures[1], media::library::LibraryKind::Gifs, media::library::GifSearch::Gif}}) {
    const media::library::LibraryPageQuery query{{std::nullopt, 3}, thread, api, session(), c.gif};
    const auto page = run(media::library::load_library_page(query, "", c.kind, {}));
    ASSERT_EQ(page.items.size(), 1U) << c.picture.name;
    const auto& item = std::get<media::library::MediaLibraryItem::Attachment>(page.items[0].content);
    expect_bounded(c.picture, item.preview.get());
  }
  EXPECT_EQ(chats.thumbnail_requests(), 2U);
}

TEST(ServerPictureLimits, CommunityAndAccountPictures) {
  community_testing::CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  const protocol::Uuid anna = community_testing::uuid(testing::person_id(1));
  const protocol::Uuid avatar = community_testing::uuid("a0000000-0000-4000-8000-000000000001");
  for (const Hostile& picture : hostile_pictures(false)) {
    std::optional<quirn::ImageSource> community;
    std::optional<quirn::ImageSource> account;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      CommunityEntry& entry = v.communities[0];
      entry.avatar_id = avatar;
      entry.avatar_loading = true;
      entry.avatar_image.reset();
      communities::on_community_picture_loaded(v, picture.bytes, v.community_view->community_list_generation, 0,
                                               entry.community_id, entry.avatar_id, cx);
      community = entry.avatar_image;
      profiles::CachedAvatar& state = v.profiles->avatars.entries[anna];
      state = profiles::CachedAvatar{};
      state.fetching_version = state.wanted_version = avatar;
      profiles::apply_avatar_fetch(v, picture.bytes, anna, avatar, cx);
      const auto& loaded = v.profiles->avatars.entries.at(anna).loaded;
      account = loaded ? std::optional(loaded->second) : std::nullopt;
    });
    expect_bounded(picture, community ? &*community : nullptr);
    expect_bounded(picture, account ? &*account : nullptr);
  }
}

// A profile photo from the service (the own one, a person's on their panel)
// makes its backdrop within an avatar's budget: a header claiming 16,000²,
// one of 5,000² that the chosen-file limits would still decode (100 MB),
// and one of 4,096 × 3,000 (a side within the limit, 49 MB of pixels) are
// refused from the header, while an ordinary photo gets its backdrop.
TEST(ServerPictureLimits, ProfilePhotosAndTheirBackdrops) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool backdrop;
  };
  const std::vector<std::uint8_t> plain(std::size_t{256} * 256 * 4, 0x70);
  const Case cases[] = {
      {"16000 x 16000", imaging::hostile::png_claiming(16000, 16000), false},
      {"5000 x 5000", imaging::hostile::png_claiming(5000, 5000), false},
      {"4096 x 3000", imaging::hostile::png_claiming(4096, 3000), false},
      {"an ordinary 256 x 256", imaging::encode_png(plain, 256, 256).value(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<profiles::ProfilePhotoImages> images;
    std::int64_t peak = 0;
    {
      const AllocationProbe probe;
      images = profiles::profile_photo_images(c.bytes);
      peak = probe.peak();
    }
    EXPECT_LT(peak, std::int64_t{8} << 20) << "held while the backdrop was made";
    EXPECT_EQ(images->backdrop.has_value(), c.backdrop);
    const Hostile shown{c.name, text_of(c.bytes), !c.backdrop};
    expect_bounded(shown, &images->photo);
    if (images->backdrop) expect_bounded(shown, &*images->backdrop);
  }
}

}  // namespace server_picture_limits_test
}  // namespace
}  // namespace veska::desktop::chat_preview
