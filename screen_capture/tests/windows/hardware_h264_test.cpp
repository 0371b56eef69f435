// The hardware H.264 encoder and decoder on the scripted transform (their
// configuration, timing, output assembly, layouts and colour formulas), and
// what the Windows program does under Wine, which has no hardware H.264
// transform: both answer "not found", the sender's policy and the decode
// worker go on with OpenH264.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "veska/media/screen/h264_checks.hpp"
#include "veska/media/screen/screen_codec.hpp"
#include "veska/screen_capture/encoding_policy.hpp"
#include "veska/screen_capture/screen_share.hpp"
#include "veska/testing/busy_cores.hpp"
#include "windows/hardware_h264.hpp"
#include "windows/scripted_transform.hpp"

namespace veska::screen_capture {
namespace {

using mf::ComPtr;
using testing::have_output;
using testing::need_input;
using testing::RuntimeForTest;
using testing::ScriptedOutput;
using testing::ScriptedTransform;
using testing::TransformRecord;
using testing::TransformScript;

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Stands in for the system's search for transforms. The script is captured by value, so each
// activation starts it from the beginning. The record is shared with the test, which can therefore
// still read it after the codec has destroyed the transform.
mf::CandidateSource one_transform(TransformScript script, std::shared_ptr<TransformRecord> record) {
  return [script, record]() -> std::expected<std::vector<mf::TransformCandidate>, std::string> {
    std::vector<mf::TransformCandidate> candidates;
    candidates.push_back({.activate = [script, record] { return ScriptedTransform::make(script, record); },
                          .shutdown = [] {}});
    return candidates;
  };
}

/// Parameter sets as an encoder's output type carries them.
const Bytes k_header{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xCE};
/// A slice without parameter sets, and a key frame with them.
const Bytes k_slice{0, 0, 0, 1, 0x65, 0x88, 0x84};
// The low five bits of the byte after a start code give the unit type: 0x67 is type 7, a sequence
// parameter set, and 0x65 is type 5, a key picture's slice. These start codes have three bytes
// while `k_header` uses four, so both lengths are covered.
const Bytes k_key_with_sps{0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88};

// The script most encoder tests begin with: the codec settings interface is present and the output
// type carries parameter sets. Tests then change single fields of it.
TransformScript encoder_script() {
  return {.codec_api = true, .sequence_header = k_header};
}

// Holds either an encoder or the error of its creation. The record is made in advance and is valid
// in both cases, so a test can see what a failed creation did to the transform.
struct Encoder {
  std::shared_ptr<TransformRecord> record = std::make_shared<TransformRecord>();
  std::unique_ptr<mf::MfHardwareH264Encoder> encoder;
  std::string error;
};

Encoder make_encoder(TransformScript script, std::uint32_t width = 64, std::uint32_t height = 32,
                     std::uint32_t fps = 30, std::uint32_t rate = 2'000'000) {
  Encoder made;
  auto encoder = mf::MfHardwareH264Encoder::create(one_transform(std::move(script), made.record), width, height, fps, rate);
  if (encoder) {
    made.encoder = std::move(*encoder);
  } else {
    made.error = encoder.error();
  }
  return made;
}

// Alpha is set to 7, a value that no expected result accounts for, so a conversion that let alpha
// into the colours would show up.
Bytes rgba_of(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
    rgba[i + 3] = 7;
  }
  return rgba;
}

// Returns the values in the order they were set. An empty result means the property was not set at
// all, which tests tell apart from a value of 0.
std::vector<std::uint32_t> codec_value(const TransformRecord& record, const GUID& property) {
  std::vector<std::uint32_t> values;
  for (const auto& value : record.codec_values) {
    if (value.property == property) values.push_back(value.value);
  }
  return values;
}

// --- what Wine gives ---

TEST(WindowsHardwareH264, WineHasNoHardwareTransformsSoBothCodecsAnswerNotFound) {
  const auto encoder = new_hardware_h264_encoder(1280, 720, 30, 3'000'000);
  ASSERT_FALSE(encoder.has_value());
  EXPECT_EQ(encoder.error(), "Аппаратный H.264-кодировщик не найден");
  const auto decoder = new_hardware_h264_decoder();
  ASSERT_FALSE(decoder.has_value());
  EXPECT_EQ(decoder.error(), "Аппаратный H.264-декодер не найден");
  EXPECT_EQ(testing::g_live_transforms.load(), 0);
}

TEST(WindowsHardwareH264, TheDecodeWorkerWithHardwareAllowedShowsOpenH264sPictures) {
  const auto link = Link::create();
  link->peer_video_level.store(42);
  // These objects are declared before the decoder, so they are destroyed after it; the worker is
  // given a plain pointer to `hardware` and must not outlive it.
  auto key = std::make_shared<std::atomic<bool>>(false);
  const std::atomic<bool> hardware{true};
  // The unit offered below carries this generation, which ties it to the remote screen that was
  // just made active.
  const std::uint64_t generation = link->set_remote_screen_active(true);
  auto software = media::screen::ScreenEncoder::create({360, 15, 400'000});
  ASSERT_TRUE(software.has_value());
  // The last argument forces a key frame, since a decoder has to begin with one.
  const auto unit = software->encode_rgba(64, 48, rgba_of(64, 48, 200, 30, 30), true);
  ASSERT_TRUE(unit.has_value() && !unit->empty());
  auto decoder = ScreenDecoder::start(link, key, &hardware);
  ASSERT_TRUE(decoder.has_value());
  // One deadline serves both loops, so taking the unit and showing its picture share the 30
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // An offer can be turned down, so it is repeated until the worker has queued the unit. Each
  // attempt wraps a fresh copy of the bytes.
  while (decoder->offer({std::make_shared<const Bytes>(*unit), generation}) != ScreenDecoder::Offer::Queued) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker took no unit";
    std::this_thread::sleep_for(2ms);
  }
  while (!link->remote_screen().picture.has_value()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no picture came";
    std::this_thread::sleep_for(2ms);
  }
  const auto picture = link->take_remote_picture();
  EXPECT_EQ(picture->width, 64U);
  EXPECT_EQ(picture->height, 48U);
}

// --- the sender's policy on the Media Foundation encoder ---

TEST(MfEncoderPolicy, TheShareTakesTheTransformsUnitsAndMovesToOpenH264AtItsFirstProblem) {
  // Declared first so that it is destroyed last: codecs and their Media Foundation objects must be
  // gone before the runtime shuts down.
  RuntimeForTest runtime;
  // A real access unit for the transform to hand back: OpenH264's key frame.
  auto software = media::screen::ScreenEncoder::create({480, 15, 1'200'000});
  ASSERT_TRUE(software.has_value());
  const Bytes grey(64 * 64 * 4, 128);
  const auto unit = software->encode_rgba(64, 64, grey, true);
  ASSERT_TRUE(unit.has_value() && !unit->empty());
  // True only for bytes that parse as H.264 and are a key frame; a failed inspection and a frame
  // of another type both give false.
  const auto is_key = [](const Bytes& bytes) {
    const auto inspected = media::screen::inspect_h264_access_unit(bytes);
    return inspected && *inspected;
  };
  // One script of the transform and the state expected after `frames` frames. A `failing_input` of
  // 0 refuses nothing, and 2 refuses the second input.
  struct Case {
    const char* name;
    std::deque<ScriptedOutput> outputs;
    unsigned failing_input;
    std::size_t frames;
    bool hardware_kept;
  };
  // In the first case the "need more" entry ends the first frame's output, which leaves the second
  // sample for the second frame. The next two pin the limit on silence: eleven frames without
  // output keep the hardware, and the twelfth drops it. A refused input and output that is not
  // H.264 drop it at once.
  const std::vector<Case> cases = {
      {"its units are sent", {ScriptedOutput::sample(*unit), ScriptedOutput::need_more(), ScriptedOutput::sample(*unit)},
       0, 2, true},
      {"eleven empty outputs are waited for", {}, 0, 11, true},
      {"the twelfth moves to software", {}, 0, 12, false},
      {"an input refused", {ScriptedOutput::sample(*unit)}, 2, 2, false},
      {"bytes that are not H.264", {ScriptedOutput::sample({1, 2, 3, 4, 5})}, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<TransformRecord>();
    auto script = encoder_script();
    script.provides_samples = true;
    script.outputs = c.outputs;
    script.failing_input = c.failing_input;
    EncoderState state({480, 15, 1'200'000}, std::chrono::steady_clock::now());
    // Replaces the factory that would search the system. It refers to `script` and `record`, both
    // declared before `state` and so still alive when the state is destroyed.
    state.new_hardware = [&](std::uint32_t w, std::uint32_t h, std::uint32_t fps, std::uint32_t rate)
        -> std::expected<std::unique_ptr<HardwareH264Encoder>, std::string> {
      auto made = mf::MfHardwareH264Encoder::create(one_transform(script, record), w, h, fps, rate);
      if (!made) return std::unexpected(made.error());
      // The encoder comes as a pointer to its concrete class and is turned into one to the
      // interface before it is wrapped in the result.
      return std::unique_ptr<HardwareH264Encoder>(std::move(*made));
    };
    std::expected<Bytes, std::string> last;
    for (std::size_t frame = 0; frame < c.frames; ++frame) {
      last = encode_frame(state, true, 64, 64, grey, false);
      // Checked for every frame, including the one on which the hardware fails: the change to
      // software happens inside the call, so the share sees no error.
      ASSERT_TRUE(last.has_value()) << last.error();
    }
    // The encoder is gone exactly when hardware is marked as disabled, so the two fields must
    // change together.
    EXPECT_EQ(state.hardware_encoder != nullptr, c.hardware_kept);
    EXPECT_EQ(state.hardware_disabled, !c.hardware_kept);
    if (c.hardware_kept) {
      // While the hardware is kept, a frame gives nothing yet or the transform's unit byte for
      // byte; nothing may be added to it here.
      EXPECT_TRUE(last->empty() || *last == *unit);
    } else {
      // The frame that failed on hardware comes from OpenH264, as a key frame.
      EXPECT_TRUE(is_key(*last));
      // `state` is still alive at this point, so the transform was released by the change itself
      // and not by the clean-up of the test.
      EXPECT_TRUE(record->destroyed);
    }
  }
  EXPECT_EQ(testing::g_live_transforms.load(), 0);
}

// --- the encoder ---

TEST(MfEncoder, SizesAndFrameRatesItTakes) {
  RuntimeForTest runtime;
  struct Case {
    std::uint32_t width, height, fps, rate;
    bool accepted;
  };
  // Sides must be even and above zero, and the picture must fit 1920 x 1080 in one of its two
  // orientations: 1080 x 1920 passes, 1920 x 1088 does not. A frame rate of 0 is refused, as frame
  // durations are divided by it, while a bit rate of 0 is accepted.
  for (const Case c : {Case{1920, 1080, 30, 8'000'000, true}, Case{1080, 1920, 60, 8'000'000, true},
                       Case{2, 2, 15, 0, true}, Case{1920, 1088, 30, 1, false}, Case{1922, 2, 30, 1, false},
                       Case{3, 2, 30, 1, false}, Case{2, 3, 30, 1, false}, Case{0, 0, 30, 1, false},
                       Case{64, 32, 0, 1, false}}) {
    const auto made = make_encoder(encoder_script(), c.width, c.height, c.fps, c.rate);
    EXPECT_EQ(made.encoder != nullptr, c.accepted) << c.width << "x" << c.height << "@" << c.fps << ": " << made.error;
    if (!c.accepted) {
      // The frame rate of 0 gets the same text as a bad size.
      EXPECT_EQ(made.error, "Неподдерживаемый размер для аппаратного H.264");
    }
  }
}

// Profiles are tried from High (100) through Main (77) to Baseline (66), and the first one
// accepted ends the search. CABAC follows from the outcome, since Baseline does not allow it. The
// NV12 input type is set first with a stride and, if that is refused, once more from the
// transform's own offers without one.
TEST(MfEncoder, TheProfileLadderAndTheInputTypeForms) {
  RuntimeForTest runtime;
  struct Case {
    const char* name;
    TransformScript script;
    std::string error;
    std::vector<UINT32> profiles_tried;
    std::vector<std::uint32_t> cabac;
    std::vector<bool> input_forms;  // with a default stride or not, in order
  };
  auto baseline_only = encoder_script();
  baseline_only.accepted_profiles = {66};
  auto high = encoder_script();
  high.accepted_profiles = {100, 77, 66};
  auto none = encoder_script();
  // Accepts a profile that is not on the ladder, so all three attempts fail.
  none.accepted_profiles = {1};
  auto offered = encoder_script();
  offered.refuses_stride = true;
  // I420 comes first in the offers, so the encoder has to look for NV12 and cannot take the first
  // type it is given.
  offered.input_offers = {MFVideoFormat_I420, MFVideoFormat_NV12};
  auto not_offered = encoder_script();
  not_offered.refuses_stride = true;
  not_offered.input_offers = {MFVideoFormat_I420};
  // For "baseline only", 100 and 77 are refused and 66 is taken, so CABAC is set to 0. With "no
  // profile" the creation stops there, and the empty lists show that neither CABAC nor an input
  // type was tried. Without an NV12 offer there is no second attempt, which leaves a single
  // `true`.
  const std::vector<Case> cases = {
      {"baseline only: CABAC off", baseline_only, "", {100, 77, 66}, {0}, {true}},
      {"high first: CABAC on", high, "", {100}, {1}, {true}},
      {"no profile", none, "SetOutputType(H264) failed: ", {100, 77, 66}, {}, {}},
      {"NV12 offered without stride", offered, "", {100}, {1}, {true, false}},
      {"no NV12 offered", not_offered, "SetInputType(NV12) failed", {100}, {}, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = make_encoder(c.script);
    if (c.error.empty()) {
      ASSERT_NE(made.encoder, nullptr) << made.error;
    } else {
      EXPECT_EQ(made.encoder, nullptr);
      // A prefix is compared because some messages go on with the system's own error text, which
      // can differ between systems.
      EXPECT_TRUE(made.error.starts_with(c.error)) << made.error;
    }
    EXPECT_EQ(made.record->profiles_tried, c.profiles_tried);
    EXPECT_EQ(codec_value(*made.record, CODECAPI_AVEncH264CABACEnable), c.cabac);
    EXPECT_EQ(made.record->input_types_with_stride, c.input_forms);
  }
  EXPECT_EQ(testing::g_live_transforms.load(), 0);
}

TEST(MfEncoder, CodecSettingsStreamHeaderAndTheStartOfStreaming) {
  RuntimeForTest runtime;
  auto made = make_encoder(encoder_script(), 64, 32, 30, 2'000'000);
  ASSERT_NE(made.encoder, nullptr) << made.error;
  const auto& r = *made.record;
  EXPECT_EQ(codec_value(r, CODECAPI_AVEncCommonLowLatency), std::vector<std::uint32_t>{1});
  // 1 is the peak-constrained variable mode, which is why both a mean and a maximum rate are set
  // below.
  EXPECT_EQ(codec_value(r, CODECAPI_AVEncCommonRateControlMode), std::vector<std::uint32_t>{1});
  // Without B pictures no frame waits for a later one, which keeps the delay low and the output in
  // input order.
  EXPECT_EQ(codec_value(r, CODECAPI_AVEncMPVDefaultBPictureCount), std::vector<std::uint32_t>{0});
  // The key frame distance is four seconds of frames: 4 x 30 = 120 here and 4 x 60 = 240 for the
  // second encoder below.
  EXPECT_EQ(codec_value(r, CODECAPI_AVEncMPVGOPSize), std::vector<std::uint32_t>{120});
  EXPECT_EQ(codec_value(r, CODECAPI_AVEncCommonMeanBitRate), std::vector<std::uint32_t>{2'000'000});
  // The maximum is one and a half times the mean: 2,000,000 gives 3,000,000.
  EXPECT_EQ(codec_value(r, CODECAPI_AVEncCommonMaxBitRate), std::vector<std::uint32_t>{3'000'000});
  EXPECT_EQ(codec_value(r, CODECAPI_AVEncCommonQualityVsSpeed), std::vector<std::uint32_t>{70});
  EXPECT_EQ(made.encoder->stream_header(), k_header);
  // The start of stream is the last message of the creation, so the encoder is ready for its first
  // frame when `create` returns.
  EXPECT_EQ(r.messages.back(), MFT_MESSAGE_NOTIFY_START_OF_STREAM);
  UINT64 frame_size = 0;
  ASSERT_EQ(r.output_type->GetUINT64(MF_MT_FRAME_SIZE, &frame_size), S_OK);
  // Media Foundation packs both sides into one 64-bit value, with the width in the upper half and
  // the height in the lower.
  EXPECT_EQ(frame_size, (UINT64{64} << 32) | 32);

  auto fast = make_encoder(encoder_script(), 64, 32, 60, 2'000'000);
  ASSERT_NE(fast.encoder, nullptr);
  EXPECT_EQ(codec_value(*fast.record, CODECAPI_AVEncMPVGOPSize), std::vector<std::uint32_t>{240});

  // Refuses the step before the start of stream. A creation that fails this late must still
  // release the transform it had already configured.
  auto refused = encoder_script();
  refused.begin_streaming = E_FAIL;
  const auto failed = make_encoder(refused);
  EXPECT_TRUE(failed.error.starts_with("Encoder start streaming failed: ")) << failed.error;
  EXPECT_TRUE(failed.record->destroyed);
}

TEST(MfEncoder, FramesAreTimedByTheirCountAndAShortBufferCountsNone) {
  RuntimeForTest runtime;
  // Durations are in units of 100 ns and rounded down: 10,000,000 / 30 is 333,333 and 10,000,000 /
  // 60 is 166,666.
  for (const auto& [fps, duration] : {std::pair{30U, 333'333LL}, std::pair{60U, 166'666LL}}) {
    auto script = encoder_script();
    script.echo = true;
    auto made = make_encoder(script, 4, 2, fps);
    ASSERT_NE(made.encoder, nullptr) << made.error;
    const Bytes rgba = rgba_of(4, 2, 255, 0, 0);
    Bytes short_rgba = rgba;
    // A 4 x 2 frame needs 32 bytes, so this one has 31.
    short_rgba.pop_back();
    ASSERT_TRUE(made.encoder->encode_rgba(rgba, false).has_value());
    const auto refused = made.encoder->encode_rgba(short_rgba, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Некорректный размер RGBA-буфера");
    ASSERT_TRUE(made.encoder->encode_rgba(rgba, false).has_value());
    ASSERT_TRUE(made.encoder->encode_rgba(rgba, false).has_value());
    // Times are the count of accepted frames multiplied by the duration. The refused frame came
    // between the first and the second and left no gap, so the size check has to come before the
    // count is raised.
    EXPECT_EQ(made.record->input_times, (std::vector<LONGLONG>{0, duration, 2 * duration}));
    EXPECT_EQ(made.record->input_durations, (std::vector<LONGLONG>(3, duration)));
    // The transform was given the frame in NV12: red is Y 82, U 90, V 240.
    EXPECT_EQ(made.record->inputs[0], (Bytes{82, 82, 82, 82, 82, 82, 82, 82, 90, 240, 90, 240}));
  }
}

// A decoder can start only where it has the parameter sets, so a forced key frame gets the stream
// header put in front unless its bytes already contain one. The other outputs must pass through
// unchanged.
TEST(MfEncoder, OutputsAreJoinedAndAForcedKeyFrameCarriesTheParameterSets) {
  RuntimeForTest runtime;
  struct Case {
    const char* name;
    std::deque<ScriptedOutput> outputs;
    bool force;
    Bytes expected;
  };
  const auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // An output that is empty stays empty even when a key frame was forced, as a header alone is no
  // picture. In the last case the buffers of a sample are joined first and the samples after them,
  // in the order they came: four bytes and one, then five.
  const std::vector<Case> cases = {
      {"forced without parameter sets", {ScriptedOutput::sample(k_slice)}, true, joined({k_header, k_slice})},
      {"forced with them", {ScriptedOutput::sample(k_key_with_sps)}, true, k_key_with_sps},
      {"not forced", {ScriptedOutput::sample(k_slice)}, false, k_slice},
      {"forced but empty", {}, true, {}},
      {"two samples of two and one buffers",
       {ScriptedOutput{ScriptedOutput::Kind::Sample, {}, S_OK, {{0, 0, 1, 0x41}, {0xAA}}, {}},
        ScriptedOutput{ScriptedOutput::Kind::Sample, {}, S_OK, {{0, 0, 1, 0x41, 0xBB}}, {}}},
       false,
       {0, 0, 1, 0x41, 0xAA, 0, 0, 1, 0x41, 0xBB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = encoder_script();
    script.provides_samples = true;
    script.outputs = c.outputs;
    auto made = make_encoder(script, 4, 2);
    ASSERT_NE(made.encoder, nullptr) << made.error;
    const auto out = made.encoder->encode_rgba(rgba_of(4, 2, 1, 2, 3), c.force);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, c.expected);
    // The request for a key frame is made once per forced frame. For other frames the property is
    // not touched, instead of being set to 0.
    EXPECT_EQ(codec_value(*made.record, CODECAPI_AVEncVideoForceKeyFrame).size(), c.force ? 1U : 0U);
  }
}

// A transform may know its parameter sets only after it has encoded something. A missing header
// therefore does not fail the creation, and the encoder looks again after every exchange until it
// has one.
TEST(MfEncoder, AHeaderMissingAtTheStartIsReadAfterEachExchangeUntilFound) {
  RuntimeForTest runtime;
  auto script = encoder_script();
  script.header_after = 2;  // the creation's read and the first frame's find none
  // "Need more" keeps the two slices apart, one for each call.
  script.outputs = {ScriptedOutput::sample(k_slice), ScriptedOutput::need_more(), ScriptedOutput::sample(k_slice)};
  auto made = make_encoder(script, 4, 2);
  ASSERT_NE(made.encoder, nullptr) << made.error;
  EXPECT_TRUE(made.encoder->stream_header().empty());
  const auto first = made.encoder->encode_rgba(rgba_of(4, 2, 0, 0, 0), true);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Forced, yet returned without parameter sets, because there is still no header to put in front.
  EXPECT_EQ(*first, k_slice);
  EXPECT_EQ(made.encoder->stream_header(), Bytes{});
  const auto second = made.encoder->encode_rgba(rgba_of(4, 2, 0, 0, 0), true);
  ASSERT_TRUE(second.has_value()) << second.error();
  // The third read takes place after the second frame's exchange but before its output is put
  // together, so the header is already in front of that same frame.
  Bytes expected = k_header;
  expected.insert(expected.end(), k_slice.begin(), k_slice.end());
  EXPECT_EQ(*second, expected);
}

TEST(MfEncoder, BitRateChangesNeedTheCodecInterface) {
  RuntimeForTest runtime;
  auto made = make_encoder(encoder_script());
  ASSERT_NE(made.encoder, nullptr) << made.error;
  // Drops the values set during creation, so that only the two changes below are counted.
  made.record->codec_values.clear();
  EXPECT_TRUE(made.encoder->set_bit_rate(2'000'000).has_value());
  EXPECT_TRUE(made.encoder->set_bit_rate(3'000'000'000U).has_value());
  EXPECT_EQ(codec_value(*made.record, CODECAPI_AVEncCommonMeanBitRate),
            (std::vector<std::uint32_t>{2'000'000, 3'000'000'000U}));
  // One and a half times 3,000,000,000 is 4,500,000,000, which does not fit 32 bits, so the
  // maximum is capped at 2,147,483,647. The product must be computed in a wider type, or it would
  // wrap round to a small number before the cap could act.
  EXPECT_EQ(codec_value(*made.record, CODECAPI_AVEncCommonMaxBitRate),
            (std::vector<std::uint32_t>{3'000'000, 2'147'483'647}));
  EXPECT_EQ(made.encoder->bit_rate(), 3'000'000'000U);

  auto plain = encoder_script();
  plain.codec_api = false;
  auto without = make_encoder(plain);
  ASSERT_NE(without.encoder, nullptr) << without.error;
  // A transform without the settings interface can still be created, but its rate is then fixed.
  // The failed change must leave `bit_rate()` at the value given at creation, so that it keeps
  // telling the rate in force.
  EXPECT_FALSE(without.encoder->set_bit_rate(1'000'000).has_value());
  EXPECT_EQ(without.encoder->bit_rate(), 2'000'000U);
}

TEST(MfEncoder, ColourConversionMatchesTheFormulas) {
  struct Case {
    std::uint8_t r, g, b;
    std::uint8_t y, u, v;
  };
  // Take pure red. Y is (66 * 255 + 128) >> 8 = 66, plus 16 = 82. U is (-38 * 255 + 128) >> 8 =
  // -38, plus 128 = 90; the shift rounds negative sums down, where a division would give -37. V is
  // (112 * 255 + 128) >> 8 = 112, plus 128 = 240.
  for (const Case c : {Case{255, 255, 255, 235, 128, 128}, Case{0, 0, 0, 16, 128, 128}, Case{255, 0, 0, 82, 90, 240},
                       Case{0, 255, 0, 144, 54, 34}, Case{0, 0, 255, 41, 240, 110}}) {
    const Bytes rgba = rgba_of(2, 2, c.r, c.g, c.b);
    // Four luma bytes and one pair of chroma bytes for the 2 x 2 block.
    Bytes nv12(6);
    mf::rgba_to_nv12(rgba, 2, 2, nv12);
    EXPECT_EQ(nv12, (Bytes{c.y, c.y, c.y, c.y, c.u, c.v})) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  // A block's chroma is of its rounded mean: two white and two black pixels.
  const Bytes mixed{255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 0};
  Bytes nv12(6);
  // Each channel's mean is (255 + 0 + 0 + 255 + 2) >> 2 = 128. Equal channels cancel out in both
  // chroma formulas, which leaves 128 and 128, while every pixel keeps its own luma.
  mf::rgba_to_nv12(mixed, 2, 2, nv12);
  EXPECT_EQ(nv12, (Bytes{235, 16, 16, 235, 128, 128}));
}

/// The formulas pixel by pixel, as the reference of the vector conversion.
Bytes reference_nv12(const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  // One byte of luma per pixel and half as many of chroma. Width and height must be even, as the
  // chroma loops below step through whole 2 x 2 blocks.
  Bytes nv12(std::size_t{width} * height * 3 / 2);
  const auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return int{rgba[(std::size_t{y} * width + x) * 4 + c]}; };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The weights add up to 220, so white gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235, the
      // top of the range; the cast to a byte cannot overflow.
      nv12[std::size_t{y} * width + x] =
          static_cast<std::uint8_t>(((66 * at(x, y, 0) + 129 * at(x, y, 1) + 25 * at(x, y, 2) + 128) >> 8) + 16);
    }
  }
  for (std::uint32_t i = 0; i < height / 2; ++i) {
    for (std::uint32_t j = 0; j < width / 2; ++j) {
      int mean[3];
      for (int c = 0; c < 3; ++c) {
        // The sum of the four pixels plus 2, shifted by 2, rounds to the nearest whole. The mean
        // is taken of the RGB values before the conversion; averaging finished chroma values could
        // differ by one.
        mean[c] = (at(2 * j, 2 * i, c) + at(2 * j + 1, 2 * i, c) + at(2 * j, 2 * i + 1, c) + at(2 * j + 1, 2 * i + 1, c) +
                   2) >> 2;
      }
      // Chroma starts right after the luma plane. A chroma row is `width` bytes long, half as many
      // pairs as there are pixels in a row, so block j lies at byte 2 * j with U before V.
      const std::size_t uv = std::size_t{width} * height + std::size_t{i} * width + 2 * j;
      nv12[uv] = static_cast<std::uint8_t>(((-38 * mean[0] - 74 * mean[1] + 112 * mean[2] + 128) >> 8) + 128);
      nv12[uv + 1] = static_cast<std::uint8_t>(((112 * mean[0] - 94 * mean[1] - 18 * mean[2] + 128) >> 8) + 128);
    }
  }
  return nv12;
}

TEST(MfEncoder, TheVectorConversionGivesTheFormulasBytesOnEveryPicture) {
  // The fixed seed gives the same pictures on every run, so a mismatch can be reproduced.
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1664525U + 1013904223U;
    // Takes the top byte, as the low bits of such a generator repeat after short periods.
    return static_cast<std::uint8_t>(seed >> 24);
  };
  // Widths with and without a two-pixel tail after the four-pixel steps.
  for (const auto& [width, height] : {std::pair{2U, 2U}, std::pair{6U, 4U}, std::pair{8U, 2U}, std::pair{66U, 38U},
                                     std::pair{1920U, 1080U}}) {
    Bytes rgba(std::size_t{width} * height * 4);
    for (auto& byte : rgba) byte = next();
    // Extremes in the first block: the sums that reach the bounds.
    std::fill(rgba.begin(), rgba.begin() + 8, 255);
    // The fill makes bytes that the conversion skips stand out. Luma reaches 235 at most, so 0xEE
    // (238) cannot be a correct value in the Y plane.
    Bytes nv12(std::size_t{width} * height * 3 / 2, 0xEE);
    mf::rgba_to_nv12(rgba, width, height, nv12);
    EXPECT_EQ(nv12, reference_nv12(rgba, width, height)) << width << "x" << height;
  }
}

TEST(MfEncoder, TheParameterSetScan) {
  struct Case {
    Bytes bytes;
    bool found;
  };
  // A start code at the very end has no type byte and must give false without a read past the
  // buffer. 0x27 and 0x67 both have 7 in their low five bits, so the upper bits must be masked
  // off. In the last case the 0x67 bytes follow a unit of type 8 with no start code of their own,
  // so they are payload and do not count.
  for (const auto& c : {Case{{}, false}, Case{{0, 0, 1}, false}, Case{{0, 0, 1, 0x67}, true},
                        Case{{0, 0, 0, 1, 0x67}, true}, Case{{0, 0, 0, 1}, false}, Case{k_slice, false},
                        Case{{0, 0, 1, 0x65, 0, 0, 1, 0x27}, true}, Case{{0, 0, 1, 0x68, 0x67, 0x67}, false}}) {
    EXPECT_EQ(mf::contains_sequence_parameter_set(c.bytes), c.found) << ::testing::PrintToString(c.bytes);
  }
}

// --- the decoder ---

ComPtr<IMFMediaType> nv12_type(std::uint32_t width, std::uint32_t height, std::optional<std::int32_t> stride = {},
                               std::optional<MFVideoArea> aperture = {}, bool with_size = true) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(&type), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
  // Leaving the size out builds the type on which the layout and the creation must report a
  // missing attribute.
  if (with_size) type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{width} << 32) | height);
  // The attribute is unsigned but carries a signed stride: -1920 is stored as 4,294,965,376, and
  // the reader has to turn it back.
  if (stride) type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(*stride));
  if (aperture) {
    type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&*aperture), sizeof(MFVideoArea));
  }
  return type;
}

// An offer in another format, placed ahead of the NV12 one to show that the decoder searches the
// offers by format.
ComPtr<IMFMediaType> other_type() {
  ComPtr<IMFMediaType> type;
  MFCreateMediaType(&type);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420);
  type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{64} << 32) | 64);
  return type;
}

MFVideoArea area(short x, short y, LONG cx, LONG cy) {
  MFVideoArea a{};
  // `value` is the whole part of a Media Foundation offset; the fraction stays 0 from the
  // initialisation above.
  a.OffsetX.value = x;
  a.OffsetY.value = y;
  a.Area.cx = cx;
  a.Area.cy = cy;
  return a;
}

TEST(MfDecoder, TheLayoutOfAnOutputType) {
  RuntimeForTest runtime;
  struct Case {
    const char* name;
    ComPtr<IMFMediaType> type;
    std::expected<mf::Nv12FrameLayout, std::string> layout;
  };
  using L = mf::Nv12FrameLayout;
  const auto error = [](const char* text) { return std::expected<L, std::string>(std::unexpected(std::string(text))); };
  // The layouts list stride, width, height, the offset of the visible part and its size. The limit
  // applies to the visible part, so 1920 x 1088 passes with its aperture and fails without. An
  // aperture that does not fit is ignored in favour of the whole picture: 8 + 60 = 68 goes past
  // 64. The stride is taken by its magnitude, and one below the width is replaced by the width.
  const std::vector<Case> cases = {
      {"1920x1088 with a 1920x1080 aperture", nv12_type(1920, 1088, {}, area(0, 0, 1920, 1080)),
       L{1920, 1920, 1088, 0, 0, 1920, 1080}},
      {"1920x1088 whole", nv12_type(1920, 1088), error("Decoded video exceeds 1920x1080 limit")},
      {"1080x1920", nv12_type(1080, 1920), L{1080, 1080, 1920, 0, 0, 1080, 1920}},
      {"1922x2", nv12_type(1922, 2), error("Decoded video exceeds 1920x1080 limit")},
      {"an offset aperture", nv12_type(64, 48, {}, area(2, 4, 60, 40)), L{64, 64, 48, 2, 4, 60, 40}},
      {"an aperture past the picture", nv12_type(64, 48, {}, area(8, 0, 60, 48)), L{64, 64, 48, 0, 0, 64, 48}},
      {"an aperture of no width", nv12_type(64, 48, {}, area(0, 0, 0, 48)), L{64, 64, 48, 0, 0, 64, 48}},
      {"an aperture of negative height", nv12_type(64, 48, {}, area(0, 0, 64, -2)), L{64, 64, 48, 0, 0, 64, 48}},
      {"an aperture at a negative offset", nv12_type(64, 48, {}, area(-2, 0, 60, 48)), L{64, 64, 48, 0, 0, 64, 48}},
      {"bottom-up stride", nv12_type(1920, 1080, -1920), L{1920, 1920, 1080, 0, 0, 1920, 1080}},
      {"a stride below the width", nv12_type(64, 48, 32), L{64, 64, 48, 0, 0, 64, 48}},
      {"a padded stride", nv12_type(63, 47, 128), L{128, 63, 47, 0, 0, 63, 47}},
      {"no frame size", nv12_type(64, 48, {}, {}, false), error("MF_MT_FRAME_SIZE missing: ")},
      {"a zero side", nv12_type(0, 48), error("Invalid decoded video frame size")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = mf::read_nv12_frame_layout(c.type.Get());
    if (c.layout) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.layout);
    } else {
      ASSERT_FALSE(got.has_value());
      // The expected text is a prefix, because the message about the missing size goes on with the
      // system's error.
      EXPECT_TRUE(got.error().starts_with(c.layout.error())) << got.error();
    }
  }
}

TEST(MfDecoder, ColourConversionMatchesTheFormulasAndChecksTheBuffer) {
  struct Case {
    std::uint8_t y, u, v;
    std::array<std::uint8_t, 4> rgba;
  };
  const mf::Nv12FrameLayout two{2, 2, 2, 0, 0, 2, 2};
  // Y runs from 16 to 235, so 3 lies below black and must be clamped to 0 instead of wrapping
  // round. The last row is the encoder's red coming back as 255, 1, 0: the integer formulas do not
  // restore a colour exactly.
  for (const Case c : {Case{16, 128, 128, {0, 0, 0, 255}}, Case{235, 128, 128, {255, 255, 255, 255}},
                       Case{3, 128, 128, {0, 0, 0, 255}}, Case{82, 90, 240, {255, 1, 0, 255}}}) {
    const Bytes nv12{c.y, c.y, c.y, c.y, c.u, c.v};
    // The numbers are the stride and the offset at which chroma starts, which is stride x height:
    // 2 x 2 = 4.
    const auto picture = mf::nv12_to_rgba(nv12, 2, 4, two);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    ASSERT_EQ(picture->rgba.size(), 16U);
    for (std::size_t p = 0; p < 4; ++p) {
      EXPECT_EQ(picture->rgba[p * 4], c.rgba[0]);
      EXPECT_EQ(picture->rgba[p * 4 + 1], c.rgba[1]);
      EXPECT_EQ(picture->rgba[p * 4 + 2], c.rgba[2]);
      EXPECT_EQ(picture->rgba[p * 4 + 3], 255);
    }
  }
  // An odd visible picture inside a padded buffer: 3 × 3 at (1, 1) of 5 × 5, stride 8.
  const mf::Nv12FrameLayout odd{8, 5, 5, 1, 1, 3, 3};
  // Five luma rows of 8 bytes and three chroma rows, as half of an odd height is rounded up: 40 +
  // 24 = 64 bytes.
  Bytes nv12(8 * 5 + 8 * 3, 0);
  for (std::size_t y = 0; y < 5; ++y) {
    // Every pixel of the 5 x 5 picture has its own grey level, so a wrong offset or stride reads a
    // wrong value. The largest is 16 + 40 + 160 = 216 and fits a byte.
    for (std::size_t x = 0; x < 5; ++x) nv12[y * 8 + x] = static_cast<std::uint8_t>(16 + 10 * x + 40 * y);
  }
  for (std::size_t i = 40; i < nv12.size(); ++i) nv12[i] = 128;
  const auto picture = mf::nv12_to_rgba(nv12, 8, 40, odd);
  ASSERT_TRUE(picture.has_value()) << picture.error();
  EXPECT_EQ(picture->width, 3U);
  EXPECT_EQ(picture->height, 3U);
  // Grey levels: Y − 16 scaled by 298/256, rounded; the first pixel is (1, 1): Y = 66.
  EXPECT_EQ(picture->rgba[0], (298 * 50 + 128) >> 8);
  // The last visible pixel is (3, 3) of the buffer, with Y = 16 + 30 + 120 = 166. The result is
  // (298 * 150 + 128) >> 8 = 175.
  EXPECT_EQ(picture->rgba[(2 * 3 + 2) * 4], (298 * (16 + 30 + 120 - 16) + 128) >> 8);
  // One byte short of the last chroma pair the picture reads.
  const Bytes truncated(nv12.begin(), nv12.begin() + 40 + 8 * 1 + 4 - 1);
  // The last pair needed ends at 40 + 8 + 4 = 52 bytes and the buffer has 51. The size check goes
  // by the bytes that the visible part needs, so the padding after them may be absent.
  EXPECT_EQ(mf::nv12_to_rgba(truncated, 8, 40, odd).error(), "Decoded NV12 buffer smaller than expected layout");
  // With a stride of 3 a row cannot hold columns 1 to 3, so the call is refused even though the
  // buffer itself is long enough.
  EXPECT_EQ(mf::nv12_to_rgba(nv12, 3, 40, odd).error(), "Decoded NV12 buffer smaller than expected layout");
}

struct Decoder {
  std::shared_ptr<TransformRecord> record = std::make_shared<TransformRecord>();
  std::unique_ptr<mf::MfHardwareH264Decoder> decoder;
  std::string error;
};

// Gives a decoder or the creation's error, with the record readable in both cases, as
// `make_encoder` does.
Decoder make_decoder(TransformScript script) {
  Decoder made;
  auto decoder = mf::MfHardwareH264Decoder::create(one_transform(std::move(script), made.record));
  if (decoder) {
    made.decoder = std::move(*decoder);
  } else {
    made.error = decoder.error();
  }
  return made;
}

/// A grey NV12 picture of `width` × `height` at `stride`.
Bytes grey_nv12(std::uint32_t stride, std::uint32_t height, std::uint8_t y) {
  // Filled with 128 first, which is neutral chroma; the luma rows are then overwritten. An odd
  // height gets its extra chroma row from the rounding up.
  Bytes bytes(std::size_t{stride} * height + std::size_t{stride} * ((height + 1) / 2), 128);
  std::fill(bytes.begin(), bytes.begin() + std::size_t{stride} * height, y);
  return bytes;
}

// The output type is searched among the transform's offers, and its layout is read during
// creation. A decoder without a usable NV12 format therefore fails here and not at its first unit.
TEST(MfDecoder, ConfigurationFindsTheNv12OutputOrSaysWhy) {
  RuntimeForTest runtime;
  struct Case {
    const char* name;
    TransformScript script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"NV12 after another offer", {.codec_api = true, .output_offers = {other_type(), nv12_type(64, 48)}}, ""},
      {"no NV12", {.output_offers = {other_type()}}, "Decoder does not expose NV12 output type"},
      {"input refused", {.refuses_input = true, .output_offers = {nv12_type(64, 48)}}, "SetInputType(H264) failed: "},
      {"NV12 without size", {.output_offers = {nv12_type(64, 48, {}, {}, false)}}, "MF_MT_FRAME_SIZE missing: "},
      {"start refused", {.start_of_stream = E_FAIL, .output_offers = {nv12_type(64, 48)}},
       "Decoder start streaming failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = make_decoder(c.script);
    if (c.error.empty()) {
      ASSERT_NE(made.decoder, nullptr) << made.error;
      EXPECT_EQ(made.decoder->layout(), (mf::Nv12FrameLayout{64, 64, 48, 0, 0, 64, 48}));
      EXPECT_EQ(codec_value(*made.record, CODECAPI_AVLowLatencyMode), std::vector<std::uint32_t>{1});
      UINT64 size = 0;
      ASSERT_EQ(made.record->input_type->GetUINT64(MF_MT_FRAME_SIZE, &size), S_OK);
      // The input type names 1280 x 720 although the pictures are 64 x 48: the size of the stream
      // is not known at creation, and the layout comes from the output type.
      EXPECT_EQ(size, (UINT64{1280} << 32) | 720);
    } else {
      EXPECT_EQ(made.decoder, nullptr);
      EXPECT_TRUE(made.error.starts_with(c.error)) << made.error;
    }
  }
  EXPECT_EQ(testing::g_live_transforms.load(), 0);
}

TEST(MfDecoder, UnitsAreTimedAtThirtyPerSecondAndTheLastPictureIsShown) {
  RuntimeForTest runtime;
  // The stride of 6 exceeds the width of 4, so the samples have two bytes of padding per row.
  // "Need more" ends the first call; the two samples after it both belong to the second.
  auto made = make_decoder({.outputs = {ScriptedOutput::need_more(), ScriptedOutput::sample(grey_nv12(6, 2, 16)),
                                        ScriptedOutput::sample(grey_nv12(6, 2, 235))}, .output_offers = {nv12_type(4, 2, 6)}});
  ASSERT_NE(made.decoder, nullptr) << made.error;
  EXPECT_EQ(made.decoder->layout().stride, 6U);
  // The first unit gives nothing, without error.
  const auto first = made.decoder->decode(Bytes{0, 0, 1, 0x65});
  ASSERT_TRUE(first.has_value()) << first.error();
  // An empty optional inside a successful result: the decoder has taken the unit but has no
  // picture to give yet.
  EXPECT_FALSE(first->has_value());
  // The second gives two pictures: the later one is converted.
  const auto second = made.decoder->decode(Bytes{0, 0, 1, 0x41});
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->width, 4U);
  EXPECT_EQ((*second)->height, 2U);
  // Y = 235 becomes white and Y = 16 would be black, so all bytes at 255 show that the later
  // picture was converted.
  EXPECT_EQ((*second)->rgba, Bytes(4 * 2 * 4, 255));
  // The time advances with every unit, including the first, which gave no picture.
  EXPECT_EQ(made.record->input_times, (std::vector<LONGLONG>{0, 333'333}));
  EXPECT_EQ(made.record->input_durations, (std::vector<LONGLONG>{333'333, 333'333}));
  // Output buffers are at least a 1920 × 1088 NV12 picture.
  for (const DWORD offered : made.record->offered_buffer_sizes) EXPECT_GE(offered, 3'133'440U);
}

TEST(MfDecoder, AStreamChangeToALargerPictureTakesEffectInTheSameCall) {
  RuntimeForTest runtime;
  TransformScript script{.outputs = {ScriptedOutput::stream_change(), ScriptedOutput::sample(grey_nv12(1920, 1088, 235))}, .output_offers = {nv12_type(4, 2)}};
  // The new offers again put another format first, so the search for NV12 must be repeated after a
  // change.
  script.changed_output_offers = {other_type(), nv12_type(1920, 1088, 2048, area(0, 0, 1920, 1080))};
  // Replaces the sample given above with one whose rows match the new stride of 2048.
  script.outputs.back() = ScriptedOutput::sample(grey_nv12(2048, 1088, 235));
  // The transform sizes its output stream for the new picture.
  script.changed_stream = std::pair<DWORD, bool>{2048 * 1088 * 3 / 2, false};
  auto made = make_decoder(script);
  ASSERT_NE(made.decoder, nullptr) << made.error;
  // The picture needs 2048 x 1088 x 3 / 2 = 3,342,336 bytes, more than a 1920 x 1088 one, so the
  // decoder has to ask for the output size again after the change. A buffer kept from the creation
  // could be too small.
  const auto out = made.decoder->decode(Bytes{0, 0, 1, 0x65});
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->width, 1920U);
  EXPECT_EQ((*out)->height, 1080U);
  EXPECT_EQ(made.decoder->layout(), (mf::Nv12FrameLayout{2048, 1920, 1088, 0, 0, 1920, 1080}));
  // One change, handled once; renegotiating again for the same change would raise this count.
  EXPECT_EQ(made.record->stream_changes, 1U);

  // A change to a picture beyond the limit fails the call.
  TransformScript too_large{.outputs = {ScriptedOutput::stream_change()}, .output_offers = {nv12_type(4, 2)}};
  too_large.changed_output_offers = {nv12_type(1920, 1200)};
  // The creation succeeds because its 4 x 2 type is valid. The size limit must therefore be
  // applied anew to each type that a stream change brings.
  auto refused = make_decoder(too_large);
  ASSERT_NE(refused.decoder, nullptr) << refused.error;
  const auto failed = refused.decoder->decode(Bytes{0, 0, 1, 0x65});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Decoded video exceeds 1920x1080 limit");
}

// Three ways lead to the pixels: reading the locked planes in place, having the buffer write a
// contiguous copy, and locking the buffer as plain memory. All must give the same picture, and the
// call counts show which one was taken.
TEST(MfDecoder, APictureIsReadFromItsPlanesWhenItsPitchAllowsElseFromACopy) {
  RuntimeForTest runtime;
  using Buffer = testing::ScriptedPlanarBuffer;
  // 4 × 2 at (0, 0): luma 16 then 235 per row, grey chroma.
  const Bytes contiguous{16, 16, 16, 16, 235, 235, 235, 235, 128, 128, 128, 128};
  Bytes expected;
  // Y = 16 becomes 0 and Y = 235 becomes 255; the first row is thus black, the second white, and
  // both are opaque.
  for (const std::uint8_t level : {0, 0, 0, 0, 255, 255, 255, 255}) {
    expected.insert(expected.end(), {level, level, level, 255});
  }
  struct Case {
    const char* name;
    Buffer::Script buffer;
    unsigned lock2d, unlock2d, copies, locks;
  };
  // A pitch of at least the width is read in place, whether padded or not. A pitch of 3 or -4 is
  // found out only after the lock, so the planes are unlocked first and a copy is made. In the
  // last case the lock fails, so there is no unlock to pair with it, and as no copy can be had
  // either, the plain lock is used.
  const std::vector<Case> cases = {
      {"pitch of the width: read in place", {contiguous, 4, 4, S_OK, S_OK}, 1, 1, 0, 0},
      {"padded pitch: read in place", {contiguous, 4, 16, S_OK, S_OK}, 1, 1, 0, 0},
      {"pitch below the width: copied", {contiguous, 4, 3, S_OK, S_OK}, 1, 1, 1, 0},
      {"bottom-up pitch: copied", {contiguous, 4, -4, S_OK, S_OK}, 1, 1, 1, 0},
      {"no planes, no copy: the contiguous buffer", {contiguous, 4, 4, E_FAIL, E_FAIL}, 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto calls = std::make_shared<Buffer::Calls>();
    // The transform brings its own samples, so the scripted buffer itself reaches the decoder
    // instead of one the decoder allocated.
    auto made = make_decoder({.provides_samples = true,
                              .outputs = {ScriptedOutput::of_buffer(Buffer::make(c.buffer, calls))},
                              .output_offers = {nv12_type(4, 2)}});
    ASSERT_NE(made.decoder, nullptr) << made.error;
    const auto out = made.decoder->decode(Bytes{0, 0, 1, 0x65});
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ((*out)->rgba, expected);
    EXPECT_EQ(calls->lock2d, c.lock2d);
    EXPECT_EQ(calls->unlock2d, c.unlock2d);
    EXPECT_EQ(calls->contiguous_copies, c.copies);
    EXPECT_EQ(calls->locks, c.locks);
    // Each plain lock must be released exactly once.
    EXPECT_EQ(calls->unlocks, calls->locks);
  }
}

TEST(MfDecoder, AnOutputSmallerThanItsLayoutIsAnError) {
  RuntimeForTest runtime;
  // A 64 x 48 picture needs 64 * 48 * 3 / 2 = 4608 bytes and the sample holds 100. The size must
  // be checked before the conversion reads the planes.
  auto made = make_decoder({.outputs = {ScriptedOutput::sample(Bytes(100, 16))}, .output_offers = {nv12_type(64, 48)}});
  ASSERT_NE(made.decoder, nullptr) << made.error;
  const auto out = made.decoder->decode(Bytes{0, 0, 1, 0x65});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Decoded NV12 buffer smaller than expected layout");
}

// --- threads ---

// Each codec's creation makes a Direct3D 11 device for its transform, which
// takes Wine 0.4 s alone and over a second with every core busy: the
// driver's own stress makes 500 transforms per thread, this one a dozen
// codecs.
constexpr int k_codec_rounds = 12;

// Three threads run at once: one starts and drops the runtime in a loop, one makes encoders and
// one makes decoders. Each codec thread holds a runtime of its own, so the churn must not shut
// Media Foundation down while codecs are in use.
TEST(MfCodecStress, EncodersAndDecodersMadeAndDroppedFromTwoThreadsWhileTheRuntimeStartsAndStops) {
  veska::testing::BusyCores busy;
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done.load()) {
      auto runtime = mf::MediaFoundationRuntime::start();
      EXPECT_TRUE(runtime.has_value());
    }
  });
  std::atomic<int> failures{0};
  const auto encoders = [&] {
    // Declared ahead of the loop, so it outlives every codec made on this thread.
    const auto held = mf::MediaFoundationRuntime::start();
    const Bytes rgba = rgba_of(4, 2, 9, 9, 9);
    for (int i = 0; i < k_codec_rounds; ++i) {
      auto script = encoder_script();
      // Odd rounds use an asynchronous transform and even rounds a synchronous one. The scripted
      // "need input" event is there for the asynchronous kind, which takes a frame only after
      // asking for it.
      script.async = (i % 2) == 1;
      script.echo = true;
      script.events = {need_input()};
      auto made = make_encoder(script, 4, 2);
      // Every third round forces a key frame. Failures are counted and not asserted, so that the
      // clean-up checks of the round still run.
      if (!made.encoder || !made.encoder->encode_rgba(rgba, i % 3 == 0)) ++failures;
      // The codec is dropped before its record is read: the transform must be destroyed and no
      // reference to it left over. The record outlives it because the test shares its ownership.
      made.encoder.reset();
      if (!made.record->destroyed || made.record->references.load() != 0) ++failures;
    }
  };
  const auto decoders = [&] {
    const auto held = mf::MediaFoundationRuntime::start();
    for (int i = 0; i < k_codec_rounds; ++i) {
      TransformScript script{.outputs = {ScriptedOutput::sample(grey_nv12(4, 2, 16))}, .output_offers = {nv12_type(4, 2)}};
      auto made = make_decoder(script);
      // The fallback value keeps a failed creation from being dereferenced; the test for a null
      // decoder below then counts the round as failed.
      const auto out = made.decoder ? made.decoder->decode(Bytes{0, 0, 1, 0x65})
                                    : std::expected<std::optional<media::screen::DecodedPicture>, std::string>{};
      if (!made.decoder || !out || !out->has_value()) ++failures;
      made.decoder.reset();
      if (!made.record->destroyed || made.record->references.load() != 0) ++failures;
    }
  };
  std::thread first(encoders);
  std::thread second(decoders);
  first.join();
  second.join();
  // Set after both codec threads are joined, so the runtime keeps starting and stopping for as
  // long as codecs exist.
  done = true;
  churn.join();
  EXPECT_EQ(failures.load(), 0);
  // The counter covers all threads and also finds a transform whose own record was not looked at.
  EXPECT_EQ(testing::g_live_transforms.load(), 0);
}

}  // namespace
}  // namespace veska::screen_capture
