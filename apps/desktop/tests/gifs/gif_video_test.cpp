// The sampling of MP4 clips into GIF animations, driven by a scripted
// reader: frame steps, read and time limits, delays and refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"
#include "veska/imaging/image.hpp"
#include "veska/screen_capture/testing/test_clips.hpp"

namespace veska::desktop::chat_preview::gifs {
namespace {

using screen_capture::VideoCodec;
using screen_capture::VideoFrame;
using screen_capture::VideoRead;

// Stands in for a real clip reader by playing back a queue of prepared steps. read() takes the
// front step and holds its sample, and copy_sample() hands that sample over once. The decoder
// under test drives both, so a test shapes a clip by filling or editing the script beforehand and
// can then look at the two counters. Decoding uses the script up, so one reader serves one decode.
class ScriptedReader final : public screen_capture::GifVideoReader {
 public:
  // In 100 ns units. The one-sample clips below leave it empty and still decode, so an unknown
  // length is no ground for refusal.
  std::optional<std::uint64_t> clip_duration;
  VideoCodec clip_codec = VideoCodec::H264;
  // Has to agree with the frames put in the script; clip() and one_frame() set both from one
  // argument.
  std::pair<std::uint32_t, std::uint32_t> size{8, 6};
  struct Step {
    VideoRead read;
    std::optional<VideoFrame> frame;
  };
  // The front is the next step to be read. Tests change it in place to build broken clips.
  std::deque<Step> script;
  // Counts calls, including those that find the script empty, so a clip read to its end costs its
  // samples plus one.
  std::size_t reads = 0;
  // Counts refused copies too.
  std::size_t copies = 0;
  // The sample of the latest read, until it is copied or the next read drops it.
  std::optional<VideoFrame> held;

  // Overwrites the caller's sample flag with whether a frame is present, so the two agree. A step
  // in which they disagree has to be edited after it was added.
  void add(VideoRead read, std::optional<VideoFrame> frame) {
    read.sample = frame.has_value();
    script.push_back(Step{read, std::move(frame)});
  }

  [[nodiscard]] std::optional<std::uint64_t> duration() const override { return clip_duration; }
  [[nodiscard]] VideoCodec codec() const override { return clip_codec; }
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> native_size() const override { return size; }
  VideoRead read() override {
    ++reads;
    // A sample left uncopied is lost here, which lets the decoder skip samples without converting
    // them.
    held.reset();
    // An empty script reports the end of the stream however often it is read, so scripts need no
    // closing step.
    if (script.empty()) return VideoRead{.error = false, .end_of_stream = true, .timestamp = 0, .duration = {}, .sample = false};
    Step next = std::move(script.front());
    script.pop_front();
    held = std::move(next.frame);
    return next.read;
  }
  bool copy_sample(VideoFrame& into) override {
    ++copies;
    if (!held) return false;
    // The exchange empties held before the pixels move on. A plain move would leave the optional
    // engaged with a hollow frame, and a second copy of the same sample would then succeed.
    into = std::move(*std::exchange(held, std::nullopt));
    return true;
  }
};

VideoFrame frame(std::pair<std::uint32_t, std::uint32_t> size) {
  // Four bytes a pixel, so 8 × 6 gives 192 bytes. The width is widened before the multiplication
  // to keep the product out of 32 bits where size_t is wider.
  return VideoFrame{size.first, size.second, std::vector<std::uint8_t>(std::size_t{size.first} * size.second * 4, 0x80)};
}

/// A clip of `seconds` at `fps`, each sample carrying its duration unless
/// `durations` is false.
ScriptedReader clip(double seconds, int fps, bool durations = true,
                    std::pair<std::uint32_t, std::uint32_t> size = {8, 6}) {
  ScriptedReader reader;
  reader.size = size;
  reader.clip_duration = static_cast<std::uint64_t>(std::llround(seconds * 1e7));
  // 14.9 s at 30 fps gives 447 samples, and 20 s at 25 fps gives 500.
  const auto samples = static_cast<int>(std::llround(seconds * fps));
  for (int k = 0; k < samples; ++k) {
    VideoRead read;
    // Computed from the index instead of by adding up rounded durations, so the error stays within
    // half a unit: at 30 fps the stamps run 0, 333,333, 666,667, 1,000,000.
    read.timestamp = std::llround(k * 1e7 / fps);
    if (durations) read.duration = std::llround(1e7 / fps);
    reader.add(read, frame(size));
  }
  return reader;
}

/// A frame's delay as milliseconds over a denominator.
using Delay = std::pair<std::uint32_t, std::uint32_t>;

// Needs a decoded image, so callers check gif.image first. Pairs compare term by term and not by
// value, so expected delays must be written in lowest terms: 1,333,334 units of 100 ns are
// {666'667, 5'000}, not {1'333'334, 10'000}.
std::vector<Delay> delays_of(const DecodedGif& gif) {
  std::vector<Delay> out;
  for (const auto& f : gif.image->decoded()->image.frames) out.emplace_back(f.delay.numerator, f.delay.denominator);
  return out;
}

// Checks which samples are kept and how long they show. A tile gets 8 frames a second here (10 s
// give 80), while a chat gets 12 a second for 3 s (36 frames) but 84 for 10 s.
TEST(GifVideo, SamplesClipsAtTheFrameStep) {
  struct Case {
    const char* what;
    ScriptedReader reader;
    GifSize size;
    std::optional<std::size_t> frames;  // nothing: refused
    // Compared as a prefix of the delays; an empty list checks nothing.
    std::vector<Delay> first_delays = {};
    // Checked apart from the others because the last frame has no following stamp: its delay runs
    // to the end of what was read.
    std::optional<Delay> last_delay = {};
  };
  // The read limit explains the refusals. 15 s at 30 fps has 450 samples, so the read that would
  // report the end is the 451st; 14.9 s needs 447 + 1 = 448 and passes. In the 20 s clip the last
  // delay of 120 ms covers the three 40 ms samples before 15 s.
  Case cases[] = {
      // 133⅓, 100 and 133⅓ ms, as the 100 ns stamps 0, 1,333,333, 2,333,333 and 3,666,667 give.
      {"10 s at 30 fps for a tile", clip(10, 30), GifSize::Preview, 80,
       {{1'333'333, 10'000}, {100, 1}, {666'667, 5'000}}, Delay{1'333'333, 10'000}},
      {"10 s at 30 fps for a chat", clip(10, 30), GifSize::Full, 84},
      {"3 s at 25 fps for a chat", clip(3, 25), GifSize::Full, 36,
       {{80, 1}, {80, 1}, {80, 1}, {80, 1}, {80, 1}, {80, 1}, {120, 1}}},
      {"10 s at 60 fps ends after 450 reads", clip(10, 60), GifSize::Preview, std::nullopt},
      {"15 s at 30 fps ends after 450 reads", clip(15, 30), GifSize::Preview, std::nullopt},
      {"14.9 s at 30 fps", clip(14.9, 30), GifSize::Preview, 120},
      {"20 s at 25 fps stops at 15 s", clip(20, 25), GifSize::Preview, 120, {}, Delay{120, 1}},
      {"samples without durations count 1/24 s", clip(1, 10, false), GifSize::Full, 10, {}, Delay{416'667, 10'000}},
  };
  // The cases are not const, since decoding uses up each reader.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedGif gif = decode_gif_video(c.reader, c.size);
    ASSERT_EQ(gif.image.has_value(), c.frames.has_value());
    // A refused clip has no image, and the checks below would dereference it.
    if (!c.frames) continue;
    const std::vector<Delay> delays = delays_of(gif);
    // Fatal on a mismatch, because the loop below indexes delays by the expected list.
    ASSERT_EQ(delays.size(), *c.frames);
    for (std::size_t i = 0; i < c.first_delays.size(); ++i) EXPECT_EQ(delays[i], c.first_delays[i]) << i;
    if (c.last_delay) {
      EXPECT_EQ(delays.back(), *c.last_delay);
    }
    // The reported size is that of the decoded pixels: 80 frames of 8 × 6 × 4 bytes make 15,360.
    EXPECT_EQ(gif.size, std::uint64_t{*c.frames} * 8 * 6 * 4);
  }
}

// At 25 fps sample 375 is stamped exactly 15 s. It has to be read for the decoder to see that the
// limit is reached, and the 124 samples after it stay unread.
TEST(GifVideo, TwentySecondsAreReadOnlyUpToFifteen) {
  ScriptedReader reader = clip(20, 25);
  ASSERT_TRUE(decode_gif_video(reader, GifSize::Preview).image);
  EXPECT_EQ(reader.reads, 376U);  // 375 samples, then the one at 15 s
  EXPECT_EQ(reader.copies, 120U) << "only kept samples are converted";
}

TEST(GifVideo, FitsFramesAndRefusesBadClips) {
  // A clip with a single 40 ms sample and no stated duration. Each bad clip below starts from this
  // one and changes one thing, so that change alone accounts for the refusal.
  const auto one_frame = [](std::pair<std::uint32_t, std::uint32_t> size) {
    ScriptedReader reader;
    reader.size = size;
    reader.add(VideoRead{.timestamp = 0, .duration = 400'000, .sample = true}, frame(size));
    return reader;
  };
  struct Case {
    const char* what;
    ScriptedReader reader;
    GifSize size;
    // The expected size after fitting; nothing means the clip is refused.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> fitted;
  };
  ScriptedReader other = one_frame({8, 6});
  other.clip_codec = VideoCodec::Other;
  ScriptedReader failing = one_frame({8, 6});
  // The error comes before a good sample, so a decoder that read on past it would still produce an
  // image and fail the case.
  failing.script.push_front(
      {VideoRead{.error = true, .end_of_stream = false, .timestamp = 0, .duration = {}, .sample = false}, std::nullopt});
  ScriptedReader short_pixels = one_frame({8, 6});
  // Leaves 191 of the 192 bytes that 8 × 6 pixels need.
  short_pixels.script.front().frame->bgra.pop_back();
  ScriptedReader refused_copy = one_frame({8, 6});
  refused_copy.script.front().frame.reset();
  // Set by hand after the frame is gone: read() now announces a sample that copy_sample() cannot
  // deliver, a mismatch add() would not produce.
  refused_copy.script.front().read.sample = true;
  ScriptedReader empty;
  // For a tile 240 px of height become 112, and 320 × 112 / 240 = 149.3 gives the width of 149. A
  // width of 640 is still accepted and 641 is not.
  Case cases[] = {
      {"320 × 240 for a tile", one_frame({320, 240}), GifSize::Preview, std::pair{149U, 112U}},
      {"320 × 240 for a chat stays", one_frame({320, 240}), GifSize::Full, std::pair{320U, 240U}},
      {"640 × 640 for a chat", one_frame({640, 640}), GifSize::Full, std::pair{384U, 384U}},
      {"641 px wide", one_frame({641, 100}), GifSize::Full, std::nullopt},
      {"1 px high", one_frame({100, 1}), GifSize::Full, std::nullopt},
      {"not H.264", std::move(other), GifSize::Full, std::nullopt},
      {"a read error", std::move(failing), GifSize::Full, std::nullopt},
      {"a frame short of its pixels", std::move(short_pixels), GifSize::Full, std::nullopt},
      {"a sample that cannot be copied", std::move(refused_copy), GifSize::Full, std::nullopt},
      {"no samples", std::move(empty), GifSize::Full, std::nullopt},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedGif gif = decode_gif_video(c.reader, c.size);
    ASSERT_EQ(gif.image.has_value(), c.fitted.has_value());
    if (!c.fitted) continue;
    EXPECT_EQ(gif.image->decoded()->image.width, c.fitted->first);
    EXPECT_EQ(gif.image->decoded()->image.height, c.fitted->second);
    // With no next stamp the lone frame lasts as long as its sample, 400,000 units or 40 ms.
    EXPECT_EQ(delays_of(gif), (std::vector<Delay>{Delay{40, 1}}));
  }
}

// The second frame would last 0 ms because the third has the same stamp. It is raised to 1 ms and
// neither frame is dropped; the last keeps its own 40 ms.
TEST(GifVideo, EqualTimestampsLastOneMillisecond) {
  ScriptedReader reader;
  // The suffixes give the list one element type, without which the loop's initializer list could
  // not be deduced.
  for (const std::int64_t at : {0LL, 5'000'000LL, 5'000'000LL}) {
    reader.add(VideoRead{.timestamp = at, .duration = 400'000, .sample = true}, frame({8, 6}));
  }
  const DecodedGif gif = decode_gif_video(reader, GifSize::Full);
  ASSERT_TRUE(gif.image);
  EXPECT_EQ(delays_of(gif), (std::vector<Delay>{{500, 1}, {1, 1}, {40, 1}}));
}

// Whole milliseconds got these wrong: a frame's delay is its exact length,
// so the frames of a loop add up to the clip's own length.
TEST(GifVideo, DelaysAreTheExactLengthsOfTheFrames) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> length;  // of a one-sample clip, in 100 ns units
    Delay delay;
  };
  // Units over 10,000 give milliseconds, reduced where possible: 15,000 / 10,000 is 3/2 and
  // 1,250,000 / 10,000 is 125/1, while 333,333 shares no factor with 10,000. Lengths below 1 ms
  // are raised to it.
  const Case cases[] = {
      {"a 30 fps frame", 333'333, {333'333, 10'000}},  // not 33 ms
      {"a 60 fps frame", 166'667, {166'667, 10'000}},  // not 17 ms
      {"a sample without a duration", std::nullopt, {416'667, 10'000}},  // 1/24 s, not 42 ms
      {"one and a half milliseconds", 15'000, {3, 2}},  // not 2 ms
      {"a quarter of a millisecond", 2'500, {1, 1}},  // raised to 1 ms
      {"a whole 125 ms", 1'250'000, {125, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedReader reader;
    // The length is passed on as an optional, so the case without one reaches the decoder as a
    // sample with no duration.
    reader.add(VideoRead{.timestamp = 0, .duration = c.length, .sample = true}, frame({8, 6}));
    const DecodedGif gif = decode_gif_video(reader, GifSize::Full);
    ASSERT_TRUE(gif.image);
    EXPECT_EQ(delays_of(gif), std::vector<Delay>{c.delay});
  }
  // A 10 s clip at 30 fps loops in exactly 10 s (its 80 frames in whole
  // milliseconds came to 9,980 ms).
  ScriptedReader reader = clip(10, 30);
  const DecodedGif gif = decode_gif_video(reader, GifSize::Preview);
  ASSERT_TRUE(gif.image);
  quirn::FrameDelay::Ticks loop{};
  // The sum telescopes: each delay is the next kept stamp minus its own, so what remains is the
  // end of the last sample, 99,666,667 + 333,333 = 100,000,000 units.
  for (const auto& f : gif.image->decoded()->image.frames) loop += f.delay.ticks();
  EXPECT_EQ(loop, std::chrono::seconds(10));
}

// Goes in through the file's bytes and not a reader, so the size limit, the opening of the MP4 and
// the platform's decoding are covered along with the sampling.
TEST(GifVideo, DecodesRealClips) {
  using screen_capture::testing::make_test_clip;
  using screen_capture::testing::TestClip;
  const auto text = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const std::vector<std::uint8_t> clip = make_test_clip(TestClip{.width = 320, .height = 240, .fps = 30, .frames = 30});
  const std::vector<std::uint8_t> streamed =
      make_test_clip(TestClip{.width = 320, .height = 240, .fps = 30, .frames = 30, .index_first = true});
  std::vector<std::uint8_t> cut = streamed;
  // Half of the file with its index in front, so the index is still there while samples it points
  // to are gone.
  cut.resize(cut.size() / 2);
  struct Case {
    const char* what;
    std::string file;
    GifSize size;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> fitted;  // nothing: refused
    std::size_t frames = 0;
  };
  // The clip lasts 1 s, hence 8 frames for a tile and 12 for a chat. The size limit is inclusive:
  // 5 × 1,024 × 1,024 = 5,242,880 bytes decode and one more byte is refused.
  const Case cases[] = {
      {"320 × 240 for a tile", text(clip), GifSize::Preview, std::pair{149U, 112U}, 8},
      {"320 × 240 for a chat", text(clip), GifSize::Full, std::pair{320U, 240U}, 12},
      {"5,242,880 bytes", text(screen_capture::testing::pad_mp4(clip, k_gif_mp4_max_bytes)), GifSize::Preview,
       std::pair{149U, 112U}, 8},
      {"5,242,881 bytes", text(screen_capture::testing::pad_mp4(clip, k_gif_mp4_max_bytes + 1)), GifSize::Preview,
       std::nullopt},
      {"MPEG-4 Part 2",
       text(make_test_clip(TestClip{.frames = 10, .codec = screen_capture::testing::ClipCodec::Mpeg4})),
       GifSize::Full, std::nullopt},
      {"642 px wide", text(make_test_clip(TestClip{.width = 642, .height = 100, .frames = 3})), GifSize::Full,
       std::nullopt},
      {"cut inside its samples", text(cut), GifSize::Full, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedGif gif = decode_gif_animation(c.file, c.size);
    ASSERT_EQ(gif.image.has_value(), c.fitted.has_value());
    if (!c.fitted) continue;
    const quirn::DecodedImage& image = gif.image->decoded()->image;
    EXPECT_EQ(image.width, c.fitted->first);
    EXPECT_EQ(image.height, c.fitted->second);
    EXPECT_EQ(image.frames.size(), c.frames);
    // For the tile, 8 × 149 × 112 × 4 = 534,016 bytes: the size follows the fitted frames, not the
    // 320 × 240 source.
    EXPECT_EQ(gif.size, std::uint64_t{c.frames} * c.fitted->first * c.fitted->second * 4);
  }
}

// A reader that scales as it converts is asked for the fitted size, and a
// frame it does not give at that size spoils the clip.
TEST(GifVideo, ReadersThatFitSamplesGiveThemAtTheFittedSize) {
  // Overrides the two methods that ScriptedReader leaves to the base class, sample_size() and
  // copy_fitted_sample(). It offers three samples and notes which kind of copy the decoder asks
  // for.
  class FittingReader final : public screen_capture::GifVideoReader {
   public:
    std::optional<std::pair<std::uint32_t, std::uint32_t>> gives;  // nothing: refuses
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
    bool whole_copies = false;
    bool held = false;
    // Samples still to come; it drops to -1 on the read that reports the end.
    int left = 3;
    [[nodiscard]] std::optional<std::uint64_t> duration() const override { return 10'000'000; }
    [[nodiscard]] VideoCodec codec() const override { return VideoCodec::H264; }
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> native_size() const override { return {320, 240}; }
    VideoRead read() override {
      // The test sees the value before the decrement: 3, 2 and 1 give a sample, 0 ends the clip.
      held = left-- > 0;
      if (!held) return VideoRead{.error = false, .end_of_stream = true, .timestamp = 0, .duration = {}, .sample = false};
      // left is already lowered here, so its values 2, 1, 0 give stamps of 0, 200 and 400 ms. That
      // is wide enough apart for all three samples to be kept.
      return VideoRead{.timestamp = (2 - left) * 2'000'000LL, .duration = 2'000'000, .sample = true};
    }
    // Would deliver a usable whole frame, so a decoder falling back to it could still decode; the
    // flag exposes that.
    bool copy_sample(VideoFrame& into) override {
      whole_copies = true;
      into = frame({320, 240});
      return held;
    }
    [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> sample_size() const override {
      return held ? std::optional(std::pair<std::uint32_t, std::uint32_t>{320, 240}) : std::nullopt;
    }
    bool copy_fitted_sample(VideoFrame& into, std::pair<std::uint32_t, std::uint32_t> size) override {
      // Noted before the refusal, so the size asked for can be checked in the failing cases too.
      asked.push_back(size);
      if (!held || !gives) return false;
      into = frame(*gives);
      return true;
    }
  };
  struct Case {
    const char* what;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> gives;
    bool decoded;
  };
  // One pixel too wide is enough to refuse the clip: the decoder does not rescale a frame that
  // comes back at the wrong size.
  const Case cases[] = {
      {"fitted", std::pair{149U, 112U}, true},
      {"refused", std::nullopt, false},
      {"at another size", std::pair{150U, 112U}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FittingReader reader;
    reader.gives = c.gives;
    const DecodedGif gif = decode_gif_video(reader, GifSize::Preview);
    ASSERT_EQ(gif.image.has_value(), c.decoded);
    // Checked for the failing cases as well: a refused fitted copy must not be followed by a whole
    // one.
    EXPECT_FALSE(reader.whole_copies);
    ASSERT_FALSE(reader.asked.empty());
    EXPECT_EQ(reader.asked.front(), (std::pair<std::uint32_t, std::uint32_t>{149, 112}));
    if (!c.decoded) continue;
    EXPECT_EQ(reader.asked.size(), 3U);
    EXPECT_EQ(gif.image->decoded()->image.width, 149U);
    EXPECT_EQ(gif.image->decoded()->image.frames.size(), 3U);
  }
}

// A frame fitted by the reader as it converts it (scaled before the
// conversion) shows what the whole frame shows after a triangle resize.
TEST(GifVideo, FittedSamplesMatchTheWholeFrameResized) {
  struct Case {
    std::pair<std::uint32_t, std::uint32_t> clip;
    GifSize size;
  };
  for (const Case& c : {Case{{320, 240}, GifSize::Preview}, Case{{640, 360}, GifSize::Full}}) {
    // Taken from the decoder's own fitting, so the comparison follows the box if that changes.
    const auto target = fit_gif_frame(c.clip.first, c.clip.second, gif_box(c.size));
    SCOPED_TRACE(::testing::Message() << c.clip.first << " → " << target.first << " × " << target.second);
    const auto reader = screen_capture::open_gif_video(screen_capture::testing::make_test_clip(
        {.width = static_cast<int>(c.clip.first), .height = static_cast<int>(c.clip.second), .frames = 3}));
    ASSERT_TRUE(reader);
    int compared = 0;
    // Reads that bring no sample are skipped, and the bound of 20 keeps a reader that brings none
    // from looping for ever. The check after the loop then reports the shortfall.
    for (int reads = 0; reads < 20 && compared < 3; ++reads) {
      const VideoRead read = reader->read();
      ASSERT_FALSE(read.error);
      ASSERT_FALSE(read.end_of_stream);
      if (!read.sample) continue;
      ASSERT_EQ(reader->sample_size(), c.clip);
      VideoFrame whole;
      VideoFrame fitted;
      // Both copies come from one read, so they show the same picture. This needs a reader whose
      // copy_sample() leaves the sample in place, unlike ScriptedReader.
      ASSERT_TRUE(reader->copy_sample(whole));
      ASSERT_TRUE(reader->copy_fitted_sample(fitted, target));
      ASSERT_EQ(std::pair(fitted.width, fitted.height), target);
      // Takes the pixels out of whole, which is not used again afterwards.
      const imaging::Bitmap resized = imaging::resize(imaging::Bitmap{whole.width, whole.height, std::move(whole.bgra)},
                                                      target.first, target.second, imaging::ResizeFilter::Triangle);
      // Fatal, because the loop indexes both buffers by the length of one.
      ASSERT_EQ(fitted.bgra.size(), resized.bgra.size());
      std::uint64_t total = 0;
      for (std::size_t i = 0; i < resized.bgra.size(); ++i) {
        // The bytes are promoted to int before the subtraction, so 3 − 5 is −2 and counts as 2
        // instead of wrapping.
        const int difference = std::abs(fitted.bgra[i] - resized.bgra[i]);
        total += static_cast<std::uint64_t>(difference);
      }
      // Averaged over every byte, the fourth one of each pixel included.
      const double mean = static_cast<double>(total) / static_cast<double>(resized.bgra.size());
      // Filtered alike, these differ by about 1 on average (rounding, and
      // chroma scaled before rather than after its conversion); picking the
      // nearest pixels instead comes to 1.4–1.7, swapped or shifted colours
      // to far more.
      EXPECT_LE(mean, 1.25) << "frame " << compared;
      ++compared;
    }
    EXPECT_EQ(compared, 3);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::gifs
