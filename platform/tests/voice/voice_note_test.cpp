/*
 * Drives voice messages from microphone to speaker against a fake audio host. Delivered samples
 * reach a recorder, finish() hands back a processing handle, wait_voice_note() yields a 24 kHz
 * clip or none, and a player renders such a clip through the same host. A recording can also draw
 * on a running call's microphone, through a tap on the call's session that holds one recording at
 * a time. Recordings are fed at 48 kHz, so expected clip lengths are half the sample count,
 * rounded up. Tests that open device streams create the host before the recorder or player, so
 * that it is destroyed after them.
 */
#include "veska/platform/voice/voice_note.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "veska/media/session/mono_resampler.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/platform/audio/sample_ring.hpp"
#include "veska/platform/audio/stream_callbacks.hpp"
#include "veska/media/voice_note.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::platform::voice {
namespace {

using testing::ScopedFakeAudioHost;

// Sample i is amplitude · sin(2π · hz · i / rate), cut toward zero, so a tone starts at 0 and its
// phase restarts with each call. The cast does not clamp: amplitude has to stay within 32,767.
std::vector<std::int16_t> sine(std::size_t count, double hz, double rate, double amplitude = 12000) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

// Moves the samples into shared, constant storage and labels them with the clip rate. Nothing is
// resampled, so the caller has to generate them at that rate.
VoiceNoteClip clip_of(std::vector<std::int16_t> samples) {
  return VoiceNoteClip{std::make_shared<const std::vector<std::int16_t>>(std::move(samples)), k_voice_clip_rate};
}

// memcpy reads the field at any alignment. The bytes are taken in host order, which matches WAV's
// little-endian fields on a little-endian machine, and at + 4 must not pass the end.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST(VoiceClipFiles, WavHeaderAndLevels) {
  // With no samples the file is the 44-byte header alone. The size at offset 4 leaves out its own
  // first 8 bytes, giving 36, and the data size at offset 40 is 0.
  const auto empty = encode_wav_mono16({}, 24000);
  EXPECT_EQ(empty.size(), 44U);
  EXPECT_EQ(u32_at(empty, 4), 36U);
  EXPECT_EQ(u32_at(empty, 40), 0U);
  // 480,000 samples take 960,000 bytes: 960,044 with the header and 960,036 in the size field.
  // Offset 28 holds bytes a second, 24,000 × 2.
  const std::vector<std::int16_t> long_clip(480'000, 7);
  const auto file = encode_wav_mono16(long_clip, 24000);
  EXPECT_EQ(file.size(), 960'044U);
  EXPECT_EQ(u32_at(file, 4), 960'036U);
  EXPECT_EQ(u32_at(file, 28), 48'000U);

  // Asking for no bars gives an empty result, while no samples still gives the full number of
  // bars, all zero.
  EXPECT_TRUE(voice_waveform_levels(long_clip, 0).empty());
  EXPECT_EQ(voice_waveform_levels({}, 48), std::vector<float>(48, 0.0F));
  // With fewer samples than bars each sample is spread over 48 / 3 = 16 bars: 0 to 15, 16 to 31
  // and 32 to 47. The last one shows 0.5, the square root of 8192 / 32768 = 0.25.
  const std::vector<std::int16_t> three = {-32768, 0, 8192};
  const auto levels = voice_waveform_levels(three, 48);
  EXPECT_FLOAT_EQ(levels[0], 1.0F);
  EXPECT_FLOAT_EQ(levels[15], 1.0F);
  EXPECT_FLOAT_EQ(levels[16], 0.0F);
  EXPECT_FLOAT_EQ(levels[47], 0.5F);
  // Only every 4th sample of a bucket is read.
  std::vector<std::int16_t> hidden(480, 0);
  // 480 samples in 48 bars make buckets of 10. Bucket 0 is read at 0, 4 and 8, so the peak at
  // index 1 goes unseen.
  hidden[1] = 30000;
  EXPECT_FLOAT_EQ(voice_waveform_levels(hidden, 48)[0], 0.0F);
}

TEST(VoiceClipFiles, DecodeVoiceFileTakesOnlyOurForms) {
  const auto samples = sine(24'000, 300, 24000);
  const auto wav = encode_wav_mono16(samples, 24000);
  const auto decoded = decode_voice_note_for_playback(wav);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded->samples, samples);
  EXPECT_EQ(decoded->rate, 24000U);

  // Builds a file of exactly total bytes and then overwrites its data size, so that the two can
  // disagree. The clip is made a little too long and cut back, which allows odd totals: for 47,
  // (47 − 44) / 2 + 1 = 2 samples make 48 bytes, cut to 47. total must be at least 44.
  auto with_size = [&](std::uint32_t data, std::size_t total) {
    auto bytes = encode_wav_mono16(std::vector<std::int16_t>((total - 44) / 2 + 1, 1), 24000);
    bytes.resize(total);
    std::memcpy(bytes.data() + 40, &data, 4);
    return bytes;
  };
  EXPECT_FALSE(decode_voice_note_for_playback(with_size(3, 47)));                       // odd
  EXPECT_FALSE(decode_voice_note_for_playback(with_size(0, 44)));                       // empty
  EXPECT_FALSE(decode_voice_note_for_playback(with_size(10, 44 + 12)));                 // not the file's length
  // 180 s × 24,000 samples × 2 bytes = 8,640,000 bytes. The limit itself is accepted, and one
  // sample more is refused.
  EXPECT_FALSE(decode_voice_note_for_playback(with_size(8'640'002, 44 + 8'640'002)));   // past 180 s
  EXPECT_TRUE(decode_voice_note_for_playback(with_size(8'640'000, 44 + 8'640'000)));
  // The file is well formed and is refused for its rate alone; the same samples at 24,000 were
  // accepted above.
  EXPECT_FALSE(decode_voice_note_for_playback(encode_wav_mono16(samples, 48000)));

  const auto ogg = media::encode_voice_note(samples);
  ASSERT_TRUE(ogg);
  const auto from_ogg = decode_voice_note_for_playback(*ogg);
  ASSERT_TRUE(from_ogg);
  // Only the length is compared here, whereas the WAV round trip had to give back every sample.
  EXPECT_EQ(from_ogg->size(), samples.size());
  auto broken = *ogg;
  // One flipped bit near the end must cost the whole file; no shortened clip is returned for the
  // part before it.
  broken[broken.size() - 3] ^= 1;
  EXPECT_FALSE(decode_voice_note_for_playback(broken));
  // These bytes end inside the four-letter RIFF tag, so the decoder has to check the length before
  // it reads any header field.
  EXPECT_FALSE(decode_voice_note_for_playback(std::vector<std::uint8_t>{'R', 'I', 'F'}));
}

TEST(CaptureConversion, MixesDownAndResamplesTo48k) {
  using media::session::MonoResampler;
  // Each call makes a fresh resampler, so no state from one device rate carries over into the next
  // case.
  const auto resampler_for = [](std::uint32_t rate) {
    return MonoResampler::make(rate, 48000, media::session::antialias_alpha(rate));
  };
  // frames counts one sample per channel, so the input holds frames × channels values. The
  // expected bounds are in mono samples at 48 kHz.
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;
    std::size_t expected_min, expected_max;
  };
  // Each case is 100 ms of sound, which is 4,800 samples at 48 kHz: 9,600 / 2, or 4,410 × 48 /
  // 44.1. The converted rates may be off by one sample, while 48 kHz has to come out exact.
  for (const Case& c : {Case{48000, 1, 4800, 4800, 4800}, Case{96000, 1, 9600, 4799, 4801}, Case{44100, 2, 4410, 4799, 4801}}) {
    std::vector<std::int16_t> input(c.frames * c.channels, 1000);
    MonoResampler resampler = resampler_for(c.rate);
    std::vector<std::int16_t> out;
    audio::append_recorded_samples(audio::SampleFormat::Int16, std::as_bytes(std::span<const std::int16_t>(input)),
                                   c.channels, resampler, out);
    EXPECT_GE(out.size(), c.expected_min) << c.rate;
    EXPECT_LE(out.size(), c.expected_max) << c.rate;
    // A constant input must keep its level through mixing, filtering and resampling. The last
    // sample is checked because a low-pass filter has had time to settle by then.
    EXPECT_NEAR(out.back(), 1000, 2) << c.rate;
  }
  // 44.1 kHz is not low-passed, 96 kHz is.
  EXPECT_FLOAT_EQ(resampler_for(44100).alpha, 1.0F);
  EXPECT_LT(resampler_for(96000).alpha, 1.0F);
  // A stereo frame stores its mean.
  const std::vector<std::int16_t> pair = {16384, -16384, 16384, 0};
  MonoResampler resampler = resampler_for(48000);
  std::vector<std::int16_t> out;
  audio::append_recorded_samples(audio::SampleFormat::Int16, std::as_bytes(std::span<const std::int16_t>(pair)), 2,
                                 resampler, out);
  // The frames average to (16384 − 16384) / 2 = 0 and (16384 + 0) / 2 = 8192. At 48 kHz the
  // resampler passes them on one for one.
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 8192}));
  // The 180 s cap.
  out.assign(k_voice_capture_limit - 1, 0);
  // Room is left for a single sample, so of these ten one is stored and the rest are dropped.
  const std::vector<float> floats(10, 0.5F);
  audio::append_recorded_samples(audio::SampleFormat::Float32, std::as_bytes(std::span<const float>(floats)), 1,
                                 resampler, out);
  EXPECT_EQ(out.size(), k_voice_capture_limit);
}

TEST(VoiceNoteRecorder, StartFailuresInTheirOrder) {
  // arrange breaks one thing in an otherwise working host, and text is the exact message the user
  // is to see. The cases follow the order of starting: find the device, read its format, accept
  // the format, open the stream, start it.
  struct Case {
    const char* text;
    std::function<void(testing::FakeAudioHost&)> arrange;
  };
  const std::vector<Case> cases = {
      {"Микрофон недоступен", [](auto& h) { h.capture.format = std::unexpected(AudioFailure::NoDevice); }},
      {"Формат микрофона недоступен", [](auto& h) { h.capture.format = std::unexpected(AudioFailure::Format); }},
      {"Формат микрофона недоступен", [](auto& h) { h.capture.format = StreamFormat{48000, 1, audio::SampleFormat::Uint8}; }},
      {"Формат микрофона недоступен", [](auto& h) { h.capture.format = StreamFormat{48000, 1, audio::SampleFormat::Uint32}; }},
      {"Не удалось открыть микрофон", [](auto& h) { h.capture.open_failure = AudioFailure::Open; }},
      {"Не удалось включить микрофон", [](auto& h) { h.capture.start_fails = true; }},
  };
  for (const Case& c : cases) {
    // A new host for each case keeps one arranged failure from showing up in the next.
    ScopedFakeAudioHost host;
    c.arrange(*host);
    auto recorder = VoiceNoteRecorder::start();
    ASSERT_FALSE(recorder) << c.text;
    EXPECT_EQ(recorder.error().text(), c.text);
    // No stream may be left behind, even in the last case, where opening succeeds and starting
    // fails.
    EXPECT_EQ(host->live_captures(), 0U) << c.text;
  }
}

TEST(VoiceNoteRecorder, FinishNeedsAFifthOfASecondAndHalvesTheRate) {
  ScopedFakeAudioHost host;
  // This label stands for the system default: the host must be asked for no particular device, not
  // for one of this name.
  set_selected_input_device("Микрофон по умолчанию");
  {
    auto recorder = VoiceNoteRecorder::start();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(host->last_capture_device(), std::nullopt);
    // One sample short of 0.2 s × 48,000 = 9,600, so finish() gives no processing handle.
    ASSERT_TRUE(host->deliver(sine(9599, 440, 48000)));
    EXPECT_FALSE(recorder->finish());
    // The refused finish() has still ended the recording, and from then on the recorder reports
    // its microphone as failed.
    EXPECT_TRUE(recorder->mic_failed());
  }
  {
    auto recorder = VoiceNoteRecorder::start();
    ASSERT_TRUE(recorder);
    // Exactly 0.2 s is enough, and it comes back as 9,600 / 2 = 4,800 samples.
    ASSERT_TRUE(host->deliver(sine(9600, 440, 48000)));
    auto processing = recorder->finish();
    ASSERT_TRUE(processing);
    const auto answer = wait_voice_note(*processing);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->size(), 4800U);
  }
  set_selected_input_device("USB");
  auto recorder = VoiceNoteRecorder::start();
  ASSERT_TRUE(recorder);
  EXPECT_EQ(host->last_capture_device(), "USB");
  // One sample over a second, so the last chunk holds a single sample and the odd length has to
  // round up: (48,001 + 1) / 2 = 24,001.
  const auto input = sine(48'001, 440, 48000);
  for (std::size_t at = 0; at < input.size(); at += 480) {
    ASSERT_TRUE(host->deliver(std::span(input).subspan(at, std::min<std::size_t>(480, input.size() - at))));
  }
  auto receiver = recorder->finish();
  ASSERT_TRUE(receiver);
  // finish() has already let the device go, before the clip is waited for.
  EXPECT_EQ(host->live_captures(), 0U);
  auto answer = wait_voice_note(*receiver);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->size(), 24'001U);
  EXPECT_EQ((*answer)->rate, 24000U);
  // The selected device is set outside any recorder or host and would otherwise stay in force for
  // later tests.
  set_selected_input_device(std::nullopt);
}

TEST(VoiceNoteRecorder, ASilentRecordingHasNoClip) {
  ScopedFakeAudioHost host;
  auto recorder = VoiceNoteRecorder::start();
  ASSERT_TRUE(recorder);
  std::vector<std::int16_t> quiet(20'000, 0);
  // Values run from −25 to 24, so this is faint noise and not digital silence. 20,000 samples are
  // well past the 0.2 s minimum, which lets finish() succeed and leaves the refusal to the
  // processing.
  for (std::size_t i = 0; i < quiet.size(); ++i) quiet[i] = static_cast<std::int16_t>(static_cast<int>(i % 50) - 25);
  ASSERT_TRUE(host->deliver(quiet));
  auto receiver = recorder->finish();
  ASSERT_TRUE(receiver);
  auto answer = wait_voice_note(*receiver);
  // Two layers are told apart: the thread did answer, and its answer is that there is no clip.
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

TEST(VoiceNoteRecorder, LevelsAndMicrophoneFailure) {
  ScopedFakeAudioHost host;
  // The recorder takes its time from this clock, so the two-second limit can be stepped to
  // exactly, without sleeping.
  auto clock = std::make_shared<runtime::TestClock>();
  auto recorder = VoiceNoteRecorder::start(clock);
  ASSERT_TRUE(recorder);
  EXPECT_EQ(recorder->live_levels(), std::vector<float>(48, 0.0F));
  // Each bar covers 4,000 samples, counted back from the newest. 4,100 samples therefore fill bar
  // 47, leave 100 for bar 46 and none for bar 45.
  std::vector<std::int16_t> samples(4100, 0);
  samples[0] = -32768;  // the oldest window: samples 0..99
  samples[100] = 8192;  // the newest: 100..4099
  ASSERT_TRUE(host->deliver(samples));
  const auto bars = recorder->live_levels();
  EXPECT_FLOAT_EQ(bars[47], 0.5F);
  EXPECT_NEAR(bars[46], 1.0F, 1e-4F);  // −32768 is stored as −32767
  EXPECT_FLOAT_EQ(bars[45], 0.0F);

  EXPECT_FALSE(recorder->mic_failed());
  // 1,999 ms is still in time and 2,000 ms is not: the limit itself counts as a failure.
  clock->advance(std::chrono::milliseconds(1999));
  EXPECT_FALSE(recorder->mic_failed());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(recorder->mic_failed());  // 2 s without data
  // Silence is not a lasting failure. Fresh samples clear it, with no restart of the recorder.
  ASSERT_TRUE(host->deliver(samples));
  EXPECT_FALSE(recorder->mic_failed());
  host->fail_capture();
  EXPECT_TRUE(recorder->mic_failed());
  EXPECT_FALSE(recorder->finish());  // a failed stream keeps nothing
}

TEST(VoiceNoteRecorder, AppendsAgainstLiveLevelsUnderLoad) {
  ScopedFakeAudioHost host;
  const ::veska::testing::BusyCores busy;
  for (int round = 0; round < 20; ++round) {
    auto recorder = VoiceNoteRecorder::start();
    ASSERT_TRUE(recorder);
    std::atomic<bool> done = false;
    std::thread writer([&] {
      // 40 chunks of 20 ms are appended as fast as the host takes them, while the main thread
      // keeps reading levels from the same recording.
      const auto chunk = sine(960, 440, 48000);
      for (int i = 0; i < 40; ++i) host->deliver(chunk);
      done = true;
    });
    while (!done) {
      // Whatever moment of an append is caught, each bar has to be a usable height from 0 to 1.
      for (const float bar : recorder->live_levels()) ASSERT_TRUE(bar >= 0.0F && bar <= 1.0F);
    }
    // Joining first puts all 40 chunks in the recording before finish(). Without it the expected
    // length below would depend on timing.
    writer.join();
    auto receiver = recorder->finish();
    ASSERT_TRUE(receiver);
    auto answer = wait_voice_note(*receiver);
    ASSERT_TRUE(answer && *answer);
    // 40 × 960 / 2 = 19,200: a recorder with its own stream loses no chunk to the concurrent
    // reads. Recording from a call's microphone is looser and may leave buffers out.
    EXPECT_EQ((*answer)->size(), 960U * 40 / 2);
  }
}

// The processing thread belongs to its handle: once the handle is gone the
// thread has let go of the buffer, whatever it was doing.
TEST(VoiceNoteProcessing, TheThreadNeverOutlivesItsHandle) {
  using media::session::RecordingBuffer;
  // stop tells whether the recording is ended before the drop, and wait whether the answer is read
  // first. Together they catch the thread in three phases: collecting, finishing and done.
  struct Case {
    const char* name;
    std::size_t samples;
    bool stop;
    bool wait;
  };
  const Case cases[] = {
      {"dropped while waiting for samples", 500, false, false},
      {"dropped while finishing", 96'000, true, false},
      {"dropped after its answer", 9'601, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = std::make_shared<RecordingBuffer>();
    // The thread does not exist yet, so the samples can be set without taking the buffer's mutex.
    buffer->samples = sine(c.samples, 440, 48000);
    auto processing = start_voice_note_processing(buffer);
    ASSERT_TRUE(processing);
    if (c.stop) processing->stop();
    if (c.wait) {
      const auto answer = wait_voice_note(*processing);
      ASSERT_TRUE(answer && *answer);
      EXPECT_EQ((*answer)->size(), (c.samples + 1) / 2);
    }
    const auto dropped_at = std::chrono::steady_clock::now();
    // Assigning an error destroys the handle held until now, and with it the thread has to end
    // before the assignment returns.
    processing = std::unexpected(VoiceText("dropped"));
    // A count of 1 leaves just the test's own pointer. It is checked straight after the drop, so a
    // thread that ended a little later would be caught still holding the buffer.
    EXPECT_EQ(buffer.use_count(), 1);
    // A waiting thread sees the dropped receiver at its next 8 ms poll.
    EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, std::chrono::seconds(5));
  }
}

// What the processing thread answers for a recording already in the buffer
// when the stop flag is seen.
TEST(VoiceNoteProcessing, AnswersHalfTheRecordingOrNothing) {
  using media::session::RecordingBuffer;
  std::vector<std::int16_t> plus_minus(20'000);
  // The samples differ from one another, unlike the equal cases, but their magnitude sits at 31
  // and never passes it.
  for (std::size_t i = 0; i < plus_minus.size(); ++i) plus_minus[i] = static_cast<std::int16_t>(i % 2 == 0 ? 31 : -31);
  // length counts clip samples, half the recording rounded up. The 0.2 s minimum belongs to the
  // recorder and does not apply here, so 1,000 samples still give a clip of 500.
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    std::optional<std::size_t> length;  // none: no clip
  };
  const std::vector<Case> cases = {
      {"all zero", std::vector<std::int16_t>(48'000, 0), std::nullopt},
      {"all equal and loud", std::vector<std::int16_t>(48'000, 20'000), std::nullopt},
      {"one sample", {12'000}, std::nullopt},
      {"never past ±31", plus_minus, std::nullopt},
      {"9,601 samples", sine(9'601, 440, 48000), 4'801},
      {"a block and 40 left over", sine(1'000, 440, 48000), 500},
      {"whole blocks", sine(96'000, 440, 48000), 48'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = std::make_shared<RecordingBuffer>();
    buffer->samples = c.samples;
    auto processing = start_voice_note_processing(buffer);
    ASSERT_TRUE(processing);
    processing->stop();
    const auto answer = wait_voice_note(*processing);
    ASSERT_TRUE(answer);
    // A mismatch ends the test here, so the size below is not read from a missing clip.
    ASSERT_EQ(answer->has_value(), c.length.has_value());
    if (c.length) {
      EXPECT_EQ((*answer)->size(), *c.length);
    }
  }
}

// The chain's delay is taken off the front: a tone that starts half a second
// into the recording starts half a second into the clip, at its pitch.
TEST(VoiceNoteProcessing, TheClipLinesUpWithTheRecordingAtItsPitch) {
  using media::session::RecordingBuffer;
  // The thread is started on an empty buffer, so the samples arrive while it is already polling.
  auto buffer = std::make_shared<RecordingBuffer>();
  auto processing = start_voice_note_processing(buffer);
  ASSERT_TRUE(processing);
  const auto tone = sine(48'000, 440, 48000);
  // Fed a block at a time while the thread collects, as a stream does.
  std::vector<std::int16_t> recording(24'000, 0);
  recording.insert(recording.end(), tone.begin(), tone.end());
  for (std::size_t at = 0; at < recording.size(); at += 960) {
    // The processing thread reads the same vector, and an insert may move its storage. The lock is
    // taken anew for each block, which lets the thread in between them.
    const std::lock_guard lock(buffer->mutex);
    buffer->samples.insert(buffer->samples.end(), recording.begin() + static_cast<std::ptrdiff_t>(at),
                           recording.begin() + static_cast<std::ptrdiff_t>(std::min(at + 960, recording.size())));
  }
  // Raised after the last block is in, so the whole recording counts: 24,000 + 48,000 samples make
  // the 36,000 expected below.
  processing->stop();
  const auto answer = wait_voice_note(*processing);
  ASSERT_TRUE(answer && *answer);
  const std::vector<std::int16_t>& clip = *(*answer)->samples;
  ASSERT_EQ(clip.size(), 36'000U);
  // 1,000 is a twelfth of the tone's amplitude. At 24 kHz the unprocessed tone passes it one
  // sample after its start, so the threshold adds almost nothing to the measured onset.
  const auto onset = std::ranges::find_if(clip, [](std::int16_t s) { return std::abs(s) > 1'000; });
  ASSERT_NE(onset, clip.end());
  const auto at = static_cast<std::size_t>(onset - clip.begin());
  // Half a second is 12,000 clip samples. An earlier onset would mean that more than the delay had
  // been cut from the front.
  EXPECT_GE(at, 12'000U);
  EXPECT_LE(at, 12'000U + 240);  // within 10 ms of the tone's start
  // Rising zero crossings over the tone's last half second: 440 ± 5 Hz.
  std::size_t crossings = 0;
  // A negative sample followed by one at or above zero counts once for each period. The range
  // spans 12,000 samples, half a second, hence the doubling: 220 crossings read as 440 Hz, and 218
  // to 222 are accepted.
  for (std::size_t i = 24'001; i < clip.size(); ++i) crossings += clip[i - 1] < 0 && clip[i] >= 0 ? 1 : 0;
  EXPECT_NEAR(static_cast<double>(crossings) * 2.0, 440.0, 5.0);
}

// Recordings started, fed from a stream thread, and finished, abandoned or
// dropped with their answer unread, while every core is busy.
TEST(VoiceNoteRecorder, StartFinishAndDropRaceTheProcessingUnderLoad) {
  ScopedFakeAudioHost host;
  const ::veska::testing::BusyCores busy;
  const auto chunk = sine(480, 440, 48000);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int rounds = 0;
  // At least 30 rounds run however slow the machine is. After that the loop ends at four seconds
  // or 300 rounds, whichever comes first.
  while (rounds < 300 && (rounds < 30 || std::chrono::steady_clock::now() < until)) {
    auto recorder = VoiceNoteRecorder::start();
    ASSERT_TRUE(recorder);
    // Steps through every count from 10 to 49, as 7 and 40 share no factor. Fewer than 20 chunks
    // stay under the 9,600 samples that finish() needs, so recordings that are too short come up
    // as well.
    const int chunks = 10 + (rounds * 7) % 40;
    std::thread feeder([&] {
      for (int i = 0; i < chunks; ++i) {
        // The recorder may be finished or dropped while chunks are still being fed; a refused
        // delivery then ends the feeder early.
        if (!host->deliver(chunk)) return;
      }
    });
    // Odd rounds wait between 0 and 1.6 ms, which moves the end of the recording to different
    // points of the feeding.
    if (rounds % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200 * (rounds % 9)));
    switch (rounds % 3) {
      case 0: {
        auto processing = recorder->finish();
        // No handle is a valid result: the feeder may not have supplied 0.2 s yet. Once there is a
        // handle, a clip of at least half the minimum has to follow.
        if (processing) {
          const auto answer = wait_voice_note(*processing);
          ASSERT_TRUE(answer);
          ASSERT_TRUE(*answer);
          EXPECT_GE((*answer)->size(), k_voice_capture_minimum / 2);
        }
        break;
      }
      case 1: (void)recorder->finish(); break;  // the answer is never read
      // Destroys the recorder without finish(), possibly while the feeder is in the middle of a
      // delivery.
      default: recorder = std::unexpected(VoiceText("dropped")); break;
    }
    // The feeder refers to this round's chunk count, so it has to end before the round does.
    feeder.join();
    ++rounds;
  }
  EXPECT_GE(rounds, 30);
}

// A call's microphone as its device stream runs it: 16-bit buffers into the
// call's capture callback, which also feeds the voice-message tap.
struct CallMicrophone {
  // Kept across reopen(), so a recording that taps the session carries on when the device side is
  // replaced.
  std::shared_ptr<media::session::VoiceStatus> session = media::session::new_voice_audio_state();
  audio::CaptureCallbackState state;
  explicit CallMicrophone(std::uint32_t rate = 48000, std::uint64_t channels = 1) { reopen(rate, channels); }
  // Rate, channel count, ring and resampler are replaced together because the callback uses them
  // as one set. Nothing here locks state, so no other thread may be inside deliver() meanwhile.
  void reopen(std::uint32_t rate, std::uint64_t channels) {
    state.channels = channels;
    state.device_rate = rate;
    state.voice = session;
    state.ring = std::make_shared<audio::CaptureRing>(audio::k_capture_ring_samples);
    state.resampler = media::session::MonoResampler::make(rate, 48000, media::session::antialias_alpha(rate));
  }
  // samples holds whole interleaved frames, one value for each of state.channels.
  void deliver(std::span<const std::int16_t> samples) {
    audio::call_capture_callback(state, audio::SampleFormat::Int16, std::as_bytes(samples));
  }
  /// `seconds` of a 440 Hz tone at the device's rate, 10 ms a buffer.
  void speak(double seconds) {
    // A buffer is rate / 100 frames: 480 at 48 kHz and 441 at 44.1 kHz. The last one may be
    // shorter.
    const auto rate = static_cast<std::size_t>(state.device_rate);
    const auto mono = sine(static_cast<std::size_t>(seconds * static_cast<double>(rate)), 440, static_cast<double>(rate));
    for (std::size_t at = 0; at < mono.size(); at += rate / 100) {
      std::vector<std::int16_t> frames;
      // The mono sample is repeated on each channel, so averaging the channels gives the same tone
      // back.
      for (std::size_t i = at; i < std::min(at + rate / 100, mono.size()); ++i) frames.insert(frames.end(), state.channels, mono[i]);
      deliver(frames);
    }
  }
};

TEST(VoiceNoteRecorder, RecordsFromAMutedCallsMicrophoneWithNoStreamOfItsOwn) {
  ScopedFakeAudioHost host;
  CallMicrophone call;
  // Nothing yet from the call's microphone: the caller opens its own stream.
  EXPECT_FALSE(VoiceNoteRecorder::start_on_call_microphone(call.session));
  // A single 10 ms buffer is enough to show that the call's microphone is running, and from then
  // on a recording can start on it.
  call.speak(0.01);
  call.session->muted = true;  // the call is silenced while the user records
  // The result has two layers: empty when the call has no microphone to lend, an error when it has
  // one but the recording cannot start, and otherwise the recorder.
  auto recorder = VoiceNoteRecorder::start_on_call_microphone(call.session);
  ASSERT_TRUE(recorder && *recorder);
  EXPECT_EQ(host->live_captures(), 0U);
  auto second = VoiceNoteRecorder::start_on_call_microphone(call.session);
  // The outer value is present, so the caller gets a message to show and not the empty result that
  // sends it to open its own stream.
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ(second->error().text(), "Микрофон уже записывает голосовое сообщение");

  call.speak(0.5);
  // The worker reopens the microphone as a 44.1 kHz stereo device.
  call.reopen(44100, 2);
  call.speak(0.5);
  // The call's callback never waits: a buffer that finds the recording busy
  // (the processing thread reading it) is left out.
  const std::size_t captured = (*recorder)->captured();
  // Two half seconds make 48,000 samples: 24,000 directly and 22,050 × 48 / 44.1 = 24,000
  // resampled, with one over for rounding. The 10 ms spoken before the start are not part of it.
  EXPECT_LE(captured, 48'001U);
  EXPECT_GE(captured, 48'000U - 5 * 480);
  EXPECT_FALSE((*recorder)->mic_failed());
  auto processing = (*recorder)->finish();
  ASSERT_TRUE(processing);
  EXPECT_FALSE(call.session->tap);  // given back
  const auto answer = wait_voice_note(*processing);
  ASSERT_TRUE(answer && *answer);
  // Measured against what was captured, as buffers left out shorten the clip as well.
  EXPECT_EQ((*answer)->size(), (captured + 1) / 2);
  std::size_t crossings = 0;
  const auto& clip = *(*answer)->samples;
  for (std::size_t i = 12'001; i < clip.size(); ++i) crossings += clip[i - 1] < 0 && clip[i] >= 0 ? 1 : 0;
  // Skips the first 12,000 clip samples, roughly the part before the device changed, and scales by
  // the samples really left. Had the 44.1 kHz input been taken for 48 kHz, the tone would read
  // about 479 Hz.
  EXPECT_NEAR(static_cast<double>(crossings) * 24'000.0 / static_cast<double>(clip.size() - 12'000), 440.0, 5.0);

  // A dropped recorder gives the tap back too, and the next one may record.
  auto again = VoiceNoteRecorder::start_on_call_microphone(call.session);
  ASSERT_TRUE(again && *again);
  again = std::nullopt;
  EXPECT_FALSE(call.session->tap);
}

TEST(VoiceNoteRecorder, ACallsMicrophoneFailsAfterTwoSilentSecondsOrWithoutItsTap) {
  CallMicrophone call;
  call.speak(0.01);
  auto recorder = VoiceNoteRecorder::start_on_call_microphone(call.session);
  ASSERT_TRUE(recorder && *recorder);
  // Moves the tap's time stamp in place of sleeping. The stamp is guarded by tap_mutex, and the
  // tap has to exist when this is called.
  const auto last_data = [&](std::chrono::milliseconds ago) {
    const std::lock_guard lock(call.session->tap_mutex);
    call.session->tap->last_data = std::chrono::steady_clock::now() - ago;
  };
  // The real clock runs on between this call and the check, so 1,900 ms leaves 100 ms to spare.
  // The 2,000 ms below needs none, since delay just adds to it.
  last_data(std::chrono::milliseconds(1900));
  EXPECT_FALSE((*recorder)->mic_failed());
  last_data(std::chrono::milliseconds(2000));
  EXPECT_TRUE((*recorder)->mic_failed());
  {
    // A busy tap is never waited for.
    const std::lock_guard lock(call.session->tap_mutex);
    // This thread holds the mutex already, so a blocking lock inside mic_failed() would hang here.
    // It must answer "not failed" instead, although the stamp is still two seconds old.
    EXPECT_FALSE((*recorder)->mic_failed());
  }
  last_data(std::chrono::milliseconds(-5000));  // a clock that reads earlier
  // The last data now lies five seconds ahead of the clock. That negative age has to count as
  // recent and not wrap round to a huge one.
  EXPECT_FALSE((*recorder)->mic_failed());
  call.speak(0.02);
  EXPECT_FALSE((*recorder)->mic_failed());
  {
    const std::lock_guard lock(call.session->tap_mutex);
    // With its tap gone the recorder can receive nothing more, so it fails at once, despite the
    // fresh data, and does not wait out the two seconds.
    call.session->tap.reset();
  }
  EXPECT_TRUE((*recorder)->mic_failed());
}

TEST(VoiceNoteRecorder, TheNewestRunningSessionLendsItsMicrophone) {
  auto older = media::session::new_voice_audio_state();
  auto newer = media::session::new_voice_audio_state();
  list_running_voice_session(older);
  list_running_voice_session(newer);
  EXPECT_EQ(running_voice_session(), newer);
  // A stopped session is passed over although the test still holds it, and the choice falls back
  // to the one listed before.
  newer->stopped = true;
  EXPECT_EQ(running_voice_session(), older);
  // The test gives up its reference. The list must not keep a session alive, or the older one
  // would still be returned.
  older.reset();
  EXPECT_EQ(running_voice_session(), nullptr);
}

// The call's stream thread feeds the tap without pause while recordings on
// it start, finish and are dropped, every core busy.
TEST(VoiceNoteRecorder, ACallsTapAgainstRecordingsStartedAndEndedUnderLoad) {
  CallMicrophone call;
  // Spoken before the stream thread starts, so the first recording finds a live microphone.
  // Afterwards that thread alone runs the callback.
  call.speak(0.01);
  const ::veska::testing::BusyCores busy;
  std::atomic<bool> stop = false;
  std::thread stream([&] {
    const auto buffer = sine(480, 440, 48000);
    while (!stop) call.deliver(buffer);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  while (rounds < 200 && (rounds < 20 || std::chrono::steady_clock::now() < until)) {
    auto recorder = VoiceNoteRecorder::start_on_call_microphone(call.session);
    // Each start also proves that the round before gave the tap back; otherwise the inner value
    // would be the "already recording" error.
    ASSERT_TRUE(recorder && *recorder) << rounds;
    for (int i = 0; i < rounds % 5; ++i) (void)(*recorder)->live_levels();
    // Rounds divide three ways: multiples of 4 read their answer, other even rounds drop the
    // handle unread, and odd ones drop the recorder without finishing. A round may be too short
    // for finish(), so a missing handle is accepted.
    if (rounds % 2 == 0) {
      auto processing = (*recorder)->finish();
      if (processing && rounds % 4 == 0) {
        const auto answer = wait_voice_note(*processing);
        ASSERT_TRUE(answer);
      }
    }
    // Has to happen before the next start, as the tap takes one recording at a time.
    recorder = std::nullopt;
    ++rounds;
  }
  stop = true;
  stream.join();
  // The last recorder is gone and the stream thread has ended, so nothing may hold the tap any
  // more.
  EXPECT_FALSE(call.session->tap);
  EXPECT_GE(rounds, 20);
}

TEST(VoiceNotePlayer, StartFailures) {
  struct Case {
    const char* text;
    std::vector<std::int16_t> samples;
    std::function<void(testing::FakeAudioHost&)> arrange;
  };
  const auto sound = sine(4800, 300, 24000);
  // An empty clip, a single sample and a run of zeros share one message, and the host is left
  // working for them. The device cases use a real tone, so the clip cannot be what fails.
  const std::vector<Case> cases = {
      {"В голосовом сообщении нет звука", {}, [](auto&) {}},
      {"В голосовом сообщении нет звука", {5}, [](auto&) {}},
      {"В голосовом сообщении нет звука", std::vector<std::int16_t>(100, 0), [](auto&) {}},
      {"Динамики недоступны", sound, [](auto& h) { h.playback.format = std::unexpected(AudioFailure::NoDevice); }},
      {"Формат динамиков недоступен", sound, [](auto& h) { h.playback.format = std::unexpected(AudioFailure::Format); }},
      {"Формат динамиков недоступен", sound, [](auto& h) { h.playback.format = StreamFormat{48000, 2, audio::SampleFormat::Uint8}; }},
      {"Не удалось открыть динамики", sound, [](auto& h) { h.playback.open_failure = AudioFailure::Open; }},
      {"Не удалось включить звук", sound, [](auto& h) { h.playback.start_fails = true; }},
  };
  for (const Case& c : cases) {
    ScopedFakeAudioHost host;
    c.arrange(*host);
    auto player = VoiceNotePlayer::start(clip_of(c.samples), 1.0, 1.0F);
    ASSERT_FALSE(player) << c.text;
    EXPECT_EQ(player.error().text(), c.text);
    EXPECT_EQ(host->live_playbacks(), 0U);
  }
}

TEST(VoiceNotePlayer, RendersAtTheRateAndHoldsTheLastSample) {
  ScopedFakeAudioHost host;
  std::vector<std::int16_t> ramp(48'000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>((i % 2000) + 1);
  // 48,000 source samples last two seconds, or 96,000 output frames at 48 kHz. The rate divides
  // that: 96,000 / 2 = 48,000 and 96,000 / 0.75 = 128,000.
  for (const auto& [rate, frames] : {std::pair{1.0, 96'000U}, std::pair{2.0, 48'000U}, std::pair{0.75, 128'000U}}) {
    auto player = VoiceNotePlayer::start(clip_of(ramp), rate, 1.0F);
    ASSERT_TRUE(player);
    std::size_t rendered = 0;
    // The frame limit is far above the longest case and keeps a player that never ends from
    // hanging the test.
    while (!player->progress().ended && rendered < 400'000) {
      host->render(100);
      rendered += 100;
    }
    // The buffer after the last sounding frame is the one that sets the end.
    EXPECT_EQ(rendered, frames + 100) << rate;
    const VoiceProgress progress = player->progress();
    EXPECT_FLOAT_EQ(progress.fraction, 1.0F);
    EXPECT_FALSE(progress.playing);
  }

  // Step 0.5: a source sample, then the midpoint; the last sample is held.
  const std::vector<std::int16_t> short_clip = {0, 3276, 6552};
  auto player = VoiceNotePlayer::start(clip_of(short_clip), 1.0, 1.0F);
  ASSERT_TRUE(player);
  // Six stereo frames read source positions 0, 0.5, 1, 1.5, 2 and 2.5. Position 0.5 gives (0 +
  // 3276) / 2 = 1638 and 1.5 gives (3276 + 6552) / 2 = 4914; at 2.5 there is no next sample to
  // blend with.
  const auto out = host->render(6);
  // Expected values are source samples times the gain for the clip's peak, scaled from the 16-bit
  // range to floats.
  const float unit = voice_playback_gain(6552) / 32768.0F;
  EXPECT_FLOAT_EQ(out[0], 0.0F);
  EXPECT_FLOAT_EQ(out[2], 1638 * unit);
  EXPECT_FLOAT_EQ(out[4], 3276 * unit);
  EXPECT_FLOAT_EQ(out[6], 4914 * unit);
  EXPECT_FLOAT_EQ(out[8], 6552 * unit);
  EXPECT_FLOAT_EQ(out[10], 6552 * unit);
  EXPECT_EQ(out[10], out[11]);  // every channel the same value
}

TEST(VoiceNotePlayer, GainSeekToggleRateAndVolume) {
  // The gain follows the clip's peak. A full-scale clip is left as it is, 8,000 is raised about
  // 1.43 times, and peaks of 1,000 and 1 both stop at the ceiling of 4.
  EXPECT_FLOAT_EQ(voice_playback_gain(32768), 1.0F);
  EXPECT_NEAR(voice_playback_gain(8000), 1.434F, 0.001F);
  EXPECT_FLOAT_EQ(voice_playback_gain(1000), 4.0F);
  EXPECT_FLOAT_EQ(voice_playback_gain(1), 4.0F);

  ScopedFakeAudioHost host;
  // Set before the player starts, so that its stream is opened with six channels.
  host->playback.format = StreamFormat{48000, 6, audio::SampleFormat::Float32};
  auto player = VoiceNotePlayer::start(clip_of(sine(24'000, 300, 24000)), 1.0, 1.0F);
  ASSERT_TRUE(player);
  const auto six = host->render(10);
  for (std::size_t f = 0; f < 10; ++f) {
    for (std::size_t c = 1; c < 6; ++c) EXPECT_EQ(six[f * 6 + c], six[f * 6]);
  }
  player->seek(0.5F);
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    // A seek that is not a finite number is ignored and the position stays at 0.5. Finite values
    // out of range are clamped instead, as the next calls show.
    player->seek(bad);
    EXPECT_FLOAT_EQ(player->progress().fraction, 0.5F);
  }
  player->seek(-0.2F);
  EXPECT_FLOAT_EQ(player->progress().fraction, 0.0F);
  player->seek(1.5F);
  // The seek goes to the end, but it is the rendering of a buffer there that marks the message as
  // ended.
  host->render(10);
  EXPECT_TRUE(player->progress().ended);
  player->toggle_pause();  // restarts from the beginning
  EXPECT_TRUE(player->progress().playing);
  EXPECT_FLOAT_EQ(player->progress().fraction, 0.0F);
  player->toggle_pause();
  EXPECT_FALSE(player->progress().playing);
  // Volume is clamped to the range 0 to 1 on both sides, while the rate of 2.0 is stored as given.
  player->set_rate_and_volume(1.0, 2.0F);
  EXPECT_FLOAT_EQ(player->status()->volume, 1.0F);
  player->set_rate_and_volume(2.0, -1.0F);
  EXPECT_FLOAT_EQ(player->status()->volume, 0.0F);
  EXPECT_DOUBLE_EQ(player->status()->rate, 2.0);
  host->fail_playback();
  EXPECT_TRUE(player->progress().failed);
}

TEST(VoiceNotePlayer, ToggleRestartsOnlyAMessagePlayedToItsEnd) {
  // Positions are in source samples and may be fractional. The clip has 240, so a restart is due
  // from 240 upward.
  struct Case {
    const char* name;
    double position;
    double position_after;
  };
  const Case cases[] = {
      {"mid-message stays", 100, 100},
      {"a fraction short of the end stays", 239.9, 239.9},
      {"at the end restarts", 240, 0},
      {"past the end restarts", 240.7, 0},
      {"beyond every integer restarts", 1e30, 0},
      {"a negative position counts as the start", -5, -5},
  };
  ScopedFakeAudioHost host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto player = VoiceNotePlayer::start(clip_of(sine(240, 300, 24000)), 1.0, 1.0F);
    ASSERT_TRUE(player);
    ASSERT_EQ(player->total(), 240U);
    {
      const std::lock_guard lock(player->status()->mutex);
      player->status()->position = c.position;
      // ended is set in every case, so the position alone has to decide whether toggling restarts
      // the message. 1e30 fits no integer type, and converting it to one would be undefined.
      player->status()->ended = true;
    }
    player->toggle_pause();
    const std::lock_guard lock(player->status()->mutex);
    EXPECT_EQ(player->status()->position, c.position_after);
    EXPECT_FALSE(player->status()->playing);  // a started player pauses
    EXPECT_FALSE(player->status()->ended);
  }
}

TEST(VoiceNotePlayer, TheRenderThreadAgainstSeeksTogglesAndRates) {
  ScopedFakeAudioHost host;
  const ::veska::testing::BusyCores busy;
  auto player = VoiceNotePlayer::start(clip_of(sine(24'000, 300, 24000)), 1.0, 1.0F);
  ASSERT_TRUE(player);
  std::atomic<bool> stop = false;
  std::thread render([&] {
    while (!stop) host->render(256);
  });
  for (int i = 0; i < 20'000; ++i) {
    switch (i % 4) {
      // i % 97 runs from 0 to 96, so the seeks cover the whole clip, both ends included.
      case 0: player->seek(static_cast<float>(i % 97) / 96.0F); break;
      case 1: player->toggle_pause(); break;
      // i % 8 is either 2 or 6 here, so the rate switches between 3.0 and 0.75 from one such step
      // to the next.
      case 2: player->set_rate_and_volume(i % 8 == 2 ? 3.0 : 0.75, 0.5F); break;
      default: break;
    }
    const VoiceProgress p = player->progress();
    ASSERT_GE(p.fraction, 0.0F);
    ASSERT_LE(p.fraction, 1.0F);
    if (p.ended) {
      // p is a snapshot and the render thread may have run since. Position and ended are read
      // again together under the mutex, so that they belong to the same moment.
      const std::lock_guard lock(player->status()->mutex);
      // Ended is set only once the read position has passed the last sample;
      // a seek clears it.
      ASSERT_TRUE(player->status()->position >= static_cast<double>(player->total() - 1) || !player->status()->ended);
    }
  }
  stop = true;
  // The thread uses host and stop by reference, so it has to end before they go out of scope.
  render.join();
}

}  // namespace
}  // namespace veska::platform::voice
