#include "veska/quirn/image.hpp"

#include <gtest/gtest.h>

#include <new>
#include <optional>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

using namespace std::chrono_literals;

DecodedImage solid(std::uint32_t width, std::uint32_t height, std::vector<std::chrono::milliseconds> delays = {0ms}) {
  DecodedImage image;
  image.width = width;
  image.height = height;
  for (std::size_t i = 0; i < delays.size(); ++i) {
    image.frames.push_back({std::vector<std::uint8_t>(std::size_t{width} * height * 4, static_cast<std::uint8_t>(i)),
                            delays[i]});
  }
  return image;
}

TEST(ImageTest, PlacementByObjectFit) {
  const Bounds box{{0, 0}, {100, 100}};
  struct Case {
    ObjectFit fit;
    Size image;
    Bounds drawn;
    Bounds source;
  };
  const Case cases[] = {
      {ObjectFit::Fill, {100, 50}, box, {{0, 0}, {100, 50}}},
      {ObjectFit::Contain, {100, 50}, {{0, 25}, {100, 50}}, {{0, 0}, {100, 50}}},
      {ObjectFit::Cover, {100, 50}, box, {{25, 0}, {50, 50}}},
      {ObjectFit::None, {20, 20}, {{40, 40}, {20, 20}}, {{0, 0}, {20, 20}}},
      {ObjectFit::None, {200, 200}, box, {{50, 50}, {100, 100}}},
      {ObjectFit::ScaleDown, {20, 20}, {{40, 40}, {20, 20}}, {{0, 0}, {20, 20}}},
      {ObjectFit::ScaleDown, {200, 100}, {{0, 25}, {100, 50}}, {{0, 0}, {200, 100}}},
  };
  for (const Case& c : cases) {
    const Img::Placement p = Img::place(c.fit, c.image, box);
    EXPECT_EQ(p.bounds, c.drawn) << static_cast<int>(c.fit);
    EXPECT_EQ(p.source, c.source) << static_cast<int>(c.fit);
  }
}

TEST(ImageTest, CoverCutsThePictureSoRoundedCornersStayOnTheElement) {
  const ImageSource source = ImageSource::from_frames(solid(4, 2));
  TestWindow w({100, 100}, 2, [source](ElementContext&) -> AnyElement {
    return div().size_full().child(img(source).size(40).rounded(8).object_fit(ObjectFit::Cover).grayscale());
  });
  GoldenLog log;
  log.add("cover", w.dump());
  ASSERT_EQ(w.scene().polychrome_sprites().size(), 1u);
  const PolychromeSpriteInstance& sprite = w.scene().polychrome_sprites()[0];
  EXPECT_EQ(sprite.bounds, (GpuBounds{0, 0, 80, 80}));
  EXPECT_EQ(sprite.corner_radii.top_left, 16);
  EXPECT_EQ(sprite.grayscale, 1u);
  EXPECT_EQ(sprite.tile.width, 2);  // the middle 2 × 2 of the 4 × 2 picture
  EXPECT_EQ(sprite.tile.height, 2);

  // Contain keeps the whole picture, centred.
  TestWindow contain({100, 100}, 1, [source](ElementContext&) -> AnyElement {
    return div().size_full().child(img(source).size(40).object_fit(ObjectFit::Contain));
  });
  log.add("contain: the whole picture, centred", contain.dump());
  TestWindow::expect_golden("image_cover_contain", log.text());
}

TEST(ImageTest, DropImageFreesEveryFrameTile) {
  const ImageSource source = ImageSource::from_frames(solid(8, 8, {100ms, 100ms}));
  bool shown = true;
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    Div root = div();
    root.size_full();
    if (shown) root.child(img(source).size(8));
    return root;
  });
  w.platform().advance_clock(100ms);  // both frames drawn
  auto* atlas = dynamic_cast<TextureAtlas*>(&w.cx().sprite_atlas());
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->texture_count(SpriteTextureKind::Polychrome), 1u);
  shown = false;
  w.draw();
  w.window().drop_image(source.id());
  EXPECT_EQ(atlas->texture_count(SpriteTextureKind::Polychrome), 0u);
}

// A picture of decoded frames is a new image each time it is made again: once
// the view lets go of one, the frame after it no longer draws it and its tile
// leaves the atlas, so redrawing a picture again and again holds one tile.
TEST(ImageTest, AnUnheldPictureLeavesTheAtlasWithTheNextFrame) {
  std::optional<ImageSource> source = ImageSource::from_frames(solid(64, 64));
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    Div root = div();
    root.size_full();
    if (source) root.child(img(*source).size(64));
    return root;
  });
  auto* atlas = dynamic_cast<TextureAtlas*>(&w.cx().sprite_atlas());
  ASSERT_NE(atlas, nullptr);
  constexpr std::size_t k_tile = 64 * 64 * 4;
  EXPECT_EQ(atlas->tile_bytes(), k_tile);
  w.draw();
  EXPECT_EQ(atlas->tile_bytes(), k_tile) << "held by the view: kept";
  source.reset();
  w.draw();
  EXPECT_EQ(atlas->tile_bytes(), 0u);
  EXPECT_EQ(atlas->texture_count(SpriteTextureKind::Polychrome), 0u);

  for (int round = 0; round < 1000; ++round) {
    source = ImageSource::from_frames(solid(64, 64));
    w.draw();
    ASSERT_LE(atlas->tile_bytes(), 2 * k_tile) << round;
  }
  EXPECT_EQ(atlas->texture_count(SpriteTextureKind::Polychrome), 1u);
  ASSERT_EQ(w.scene().polychrome_sprites().size(), 1u) << "the last picture is drawn";
}

TEST(ImageTest, AnimatedFramesFollowTheirDelays) {
  const ImageSource source = ImageSource::from_frames(solid(2, 2, {100ms, 50ms}));
  TestWindow w({100, 100}, 1, [source](ElementContext&) -> AnyElement { return img(source).size(2); });
  GoldenLog log;
  log.add("first frame", w.dump());
  w.platform().advance_clock(100ms);
  log.add("100 ms: second frame", w.dump());
  w.platform().advance_clock(50ms);
  log.add("150 ms: first frame again", w.dump());
  TestWindow::expect_golden("image_animated_frames", log.text());
}

// Video frames last fractions of a millisecond: the player switches on the
// exact 100 ns tick, where whole milliseconds (133 and 133) would switch a
// third of a millisecond early and drift a little more every loop.
TEST(ImageTest, AnimatedFramesSwitchOnTheirExactDelays) {
  DecodedImage image = solid(2, 2, {0ms, 0ms});
  image.frames[0].delay = FrameDelay::fraction(1'333'333, 10'000);
  image.frames[1].delay = FrameDelay::fraction(1'333'334, 10'000);
  const ImageSource source = ImageSource::from_frames(std::move(image));
  TestWindow w({100, 100}, 1, [source](ElementContext&) -> AnyElement { return img(source).size(2); });
  Duration clock{};
  const auto frame_at = [&](Duration since_start) {
    w.platform().advance_clock(since_start - clock);
    clock = since_start;
    const std::string dump = w.dump();
    const std::size_t at = dump.find("frame=");
    return at == std::string::npos ? std::string() : dump.substr(at, dump.find('/', at) - at);
  };
  EXPECT_EQ(frame_at(0ns), "frame=0");  // the animation starts with this first drawing
  struct Step {
    Duration at;
    const char* frame;
  };
  const Step steps[] = {
      {133'333'299ns, "frame=0"}, {133'333'300ns, "frame=1"},
      {266'666'699ns, "frame=1"}, {266'666'700ns, "frame=0"},  // the loop is 2,666,667 ticks long
      {3 * 266'666'700ns + 133'333'300ns, "frame=1"},
  };
  for (const Step& step : steps) EXPECT_EQ(frame_at(step.at), step.frame) << step.at.count();
}

TEST(ImageTest, FrameDelaysAreReducedFractions) {
  struct Case {
    FrameDelay delay;
    std::uint32_t numerator;
    std::uint32_t denominator;
    std::int64_t ticks;
  };
  const Case cases[] = {
      {FrameDelay::fraction(333'333, 10'000), 333'333, 10'000, 333'333},  // a 30 fps frame, not 33 ms
      {FrameDelay::fraction(1'333'334, 10'000), 666'667, 5'000, 1'333'334},
      {FrameDelay::fraction(15'000, 10'000), 3, 2, 15'000},  // not 2 ms
      {FrameDelay::fraction(1'250'000, 10'000), 125, 1, 1'250'000},
      {FrameDelay::fraction(7, 0), 0, 1, 0},  // no denominator: no delay
      {FrameDelay(40ms), 40, 1, 400'000},
      {FrameDelay(-5ms), 0, 1, 0},
      {FrameDelay(std::chrono::milliseconds(std::int64_t{1} << 40)), 0xFFFF'FFFFU, 1, 42'949'672'950'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(c.delay.numerator, c.numerator);
    EXPECT_EQ(c.delay.denominator, c.denominator);
    EXPECT_EQ(c.delay.ticks().count(), c.ticks);
  }
}

// One animation under two element ids: changing one id mid-animation shows
// that copy's first frame at the next frame while the other copy runs on.
TEST(ImageTest, ANewElementIdStartsItsAnimationAgain) {
  const ImageSource source = ImageSource::from_frames(solid(2, 2, {100ms, 100ms, 100ms}));
  int replay = 0;
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    return div()
        .size_full()
        .child(div().id(ElementId("steady")).child(img(source).size(2)))
        .child(div().id(ElementId("replayed", replay)).child(img(source).size(2)));
  });
  auto frames = [&] {
    std::vector<std::string> shown;
    const std::string dump = w.dump();
    for (std::size_t at = dump.find("frame="); at != std::string::npos; at = dump.find("frame=", at + 1)) {
      shown.push_back(dump.substr(at, dump.find('/', at) - at));
    }
    return shown;
  };
  EXPECT_EQ(frames(), (std::vector<std::string>{"frame=0", "frame=0"}));
  w.platform().advance_clock(150ms);
  EXPECT_EQ(frames(), (std::vector<std::string>{"frame=1", "frame=1"}));
  replay = 1;
  w.draw();
  EXPECT_EQ(frames(), (std::vector<std::string>{"frame=1", "frame=0"})) << "the new id starts at frame 0";
  w.platform().advance_clock(100ms);
  EXPECT_EQ(frames(), (std::vector<std::string>{"frame=2", "frame=1"}));
}

// Pictures of 3 × 1 pixels; refuses fewer than nine bytes, and a picture
// wider than the caller's limits allow.
class FakeDecoder final : public ImageDecoder {
 public:
  std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes, ImageFormat,
                                                  const ImageLimits& limits) const override {
    if (bytes.size() < 9) return std::unexpected(std::string("truncated"));
    if (limits.max_side < 3) return std::unexpected(std::string("too large"));
    return solid(3, 1);
  }
};

TEST(ImageTest, EncodedImagesDecodeInTheBackgroundAndDrawWhenReady) {
  install_image_decoder(std::make_shared<FakeDecoder>());
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  const ImageSource good = ImageSource::from_bytes(png);
  EXPECT_EQ(good.format(), ImageFormat::Png);
  EXPECT_EQ(good.id(), ImageSource::from_bytes(png).id()) << "the id is the content's hash";
  const ImageSource bad = ImageSource::from_bytes({0x89, 'P', 'N', 'G'});

  struct Case {
    const char* name;
    ImageSource source;
  };
  // Decoded and drawn in the frame after; a failed decode draws nothing.
  const Case cases[] = {{"good", good}, {"truncated", bad}};
  GoldenLog log;
  for (const Case& c : cases) {
    TestWindow w({100, 100}, 1, [source = c.source](ElementContext&) -> AnyElement {
      return div().child(img(source));
    }, nullptr);
    log.add(c.name, w.dump());
  }
  TestWindow::expect_golden("image_decoded", log.text());
  install_image_decoder(nullptr);
}

// The element decodes with the limits its image came with: the same bytes
// under a side limit below the picture's are another image, which fails,
// while the one without that limit draws.
TEST(ImageTest, AnImageIsDecodedWithinItsOwnLimits) {
  install_image_decoder(std::make_shared<FakeDecoder>());
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  const ImageSource open = ImageSource::from_bytes(png);
  const ImageSource narrow = ImageSource::from_bytes(png, ImageLimits{.max_side = 2});
  EXPECT_EQ(narrow.limits().max_side, 2u);
  EXPECT_NE(narrow.id(), open.id());
  EXPECT_EQ(narrow.id(), ImageSource::from_bytes(png, ImageFormat::Png, ImageLimits{.max_side = 2}).id());
  TestWindow w(
      {100, 100}, 1, [&](ElementContext&) -> AnyElement { return div().child(img(narrow)).child(img(open)); }, nullptr);
  const std::string dump = w.dump();
  install_image_decoder(nullptr);
  EXPECT_NE(dump.find(" failed"), std::string::npos) << dump;
  EXPECT_NE(dump.find("frame=0/1"), std::string::npos) << dump;
}

// Ids are a fixed hash, so a sender can pick bytes or limits that give
// another picture's id; the cache then holds the other picture under it.
// Here the limits of a second picture are solved for the first one's id: it
// must draw nothing rather than the first picture.
TEST(ImageTest, APictureUnderAnotherPicturesIdIsNotDrawnAsThatOne) {
  constexpr std::uint64_t prime = 0x100000001b3ULL;
  std::uint64_t prime_inverse = prime;
  for (int i = 0; i < 6; ++i) prime_inverse *= 2 - prime * prime_inverse;
  const auto unshift = [](std::uint64_t y) { return y ^ (y >> 29) ^ (y >> 58); };
  const auto step = [](std::uint64_t mixed, std::uint64_t part) {
    mixed = (mixed ^ part) * prime;
    return mixed ^ (mixed >> 29);
  };
  install_image_decoder(std::make_shared<FakeDecoder>());
  const std::vector<std::uint8_t> first_png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1};
  const std::vector<std::uint8_t> second_png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 2};
  const ImageSource first = ImageSource::from_bytes(first_png);
  ImageLimits crafted;
  const std::uint64_t after_side = step(image_content_hash(second_png), crafted.max_side);
  const std::uint64_t before_frames = (unshift(first.id()) * prime_inverse) ^ crafted.max_frames;
  crafted.max_decoded_bytes = (unshift(before_frames) * prime_inverse) ^ after_side;
  const ImageSource second = ImageSource::from_bytes(second_png, crafted);
  ASSERT_EQ(second.id(), first.id()) << "the crafted limits collide";

  TestWindow w(
      {100, 100}, 1, [&](ElementContext&) -> AnyElement { return div().child(img(first)).child(img(second)); },
      nullptr);
  const std::string dump = w.dump();
  install_image_decoder(nullptr);
  EXPECT_NE(dump.find("frame=0/1"), std::string::npos) << dump;
  EXPECT_NE(dump.find(" failed"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("frame=0/1"), dump.rfind("frame=0/1")) << "drawn once\n" << dump;
}

class ThrowingDecoder final : public ImageDecoder {
 public:
  std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t>, ImageFormat,
                                                  const ImageLimits&) const override {
    throw std::bad_alloc();
  }
};

// A decoder that throws on the background executor (out of memory) leaves
// the image failed, drawn like a refused file, instead of letting the
// exception out of the pool job.
TEST(ImageTest, ADecoderThatThrowsFailsTheImageLikeARefusedFile) {
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  auto draw = [&](const std::vector<std::uint8_t>& bytes) {
    TestWindow w({100, 100}, 1, [source = ImageSource::from_bytes(bytes)](ElementContext&) -> AnyElement {
      return div().child(img(source));
    }, nullptr);
    return w.dump();
  };
  install_image_decoder(std::make_shared<FakeDecoder>());
  const std::string refused = draw({0x89, 'P', 'N', 'G'});
  install_image_decoder(std::make_shared<ThrowingDecoder>());
  const std::string thrown = draw(png);
  install_image_decoder(nullptr);
  EXPECT_EQ(thrown, refused);
}

// A default source (a step whose picture is not made yet) has no bytes to
// decode: it draws as failed, and a picture drawn next to it still loads.
// The sanitizer build catches a decode job reading its missing bytes.
TEST(ImageTest, AnEmptySourceDrawsAsFailedWithoutADecode) {
  install_image_decoder(std::make_shared<FakeDecoder>());
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  TestWindow w(
      {100, 100}, 1,
      [source = ImageSource::from_bytes(png)](ElementContext&) -> AnyElement {
        return div().child(img(ImageSource{})).child(img(source));
      },
      nullptr);
  const std::string dump = w.dump();
  install_image_decoder(nullptr);
  EXPECT_NE(dump.find(" failed"), std::string::npos) << dump;
  EXPECT_NE(dump.find("frame=0/1"), std::string::npos) << dump;
}

TEST(ImageTest, VideoFramesGetFreshIdsAndBgraPixels) {
  const ImageSource a = ImageSource::from_video_frame(1, 1, {10, 20, 30, 255}, PixelOrder::Rgba);
  const ImageSource b = ImageSource::from_video_frame(1, 1, {10, 20, 30, 255}, PixelOrder::Bgra);
  EXPECT_NE(a.id(), b.id());
  EXPECT_EQ(a.decoded()->image.frames[0].bgra, (std::vector<std::uint8_t>{30, 20, 10, 255}));
  EXPECT_EQ(b.decoded()->image.frames[0].bgra, (std::vector<std::uint8_t>{10, 20, 30, 255}));

  // Enough pixels for the vector loop and an odd tail after it, each byte its own.
  std::vector<std::uint8_t> rgba(37 * 4);
  for (std::size_t n = 0; n < rgba.size(); ++n) rgba[n] = static_cast<std::uint8_t>(n);
  std::vector<std::uint8_t> bgra = rgba;
  for (std::size_t n = 0; n < bgra.size(); n += 4) std::swap(bgra[n], bgra[n + 2]);
  EXPECT_EQ(ImageSource::from_video_frame(37, 1, rgba, PixelOrder::Rgba).decoded()->image.frames[0].bgra, bgra);
}

}  // namespace
}  // namespace veska::quirn
