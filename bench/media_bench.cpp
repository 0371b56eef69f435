// The voice-message codec next to the reference Ogg Opus tools on the same
// 180 s clip: writing it (24 kHz mono, VoIP, voice signal, 24 kb/s, 20 ms
// frames) against libopusenc with those settings, and reading it back against
// libopusfile. libopusenc and libopusfile are only benchmark peers and test
// oracles; the program never links them.

#include <benchmark/benchmark.h>
#include <opus/opusenc.h>
#include <opus/opusfile.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "veska/media/voice_note.hpp"

namespace {

// Four benchmarks compare writing and reading of one clip, and two function-local statics feed
// them. clip() synthesises the samples on its first call, and encoded() runs the veska encoder
// over them once. Both readers decode that one file, so the libopusfile figure also rests on what
// the veska encoder wrote. Items are counted in 24 kHz clip samples throughout, 180 × 24,000 =
// 4,320,000 per iteration, which keeps the rates comparable.
constexpr std::size_t k_clip = 180 * 24'000;

/// Speech-like: two tones whose loudness swells and falls four times a second.
const std::vector<std::int16_t>& clip() {
  static const std::vector<std::int16_t> samples = [] {
    std::vector<std::int16_t> out(k_clip);
    for (std::size_t i = 0; i < k_clip; ++i) {
      const double t = static_cast<double>(i) / 24'000;
      // The envelope runs from 0 to 1: sample 1,500 (t = 1/16 s) gives 0.5 + 0.5 × 1 = 1, and
      // sample 4,500 (t = 3/16 s) gives 0, a silent gap.
      const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
      // The two tones add up to at most 6,000 + 2,000 = 8,000, well inside 16 bits, so the cast
      // cannot overflow.
      out[i] = static_cast<std::int16_t>(envelope * (6000 * std::sin(2 * std::numbers::pi * 220 * t) +
                                                     2000 * std::sin(2 * std::numbers::pi * 1330 * t)));
    }
    return out;
  }();
  return samples;
}

void BM_EncodeVoiceNote_veska(benchmark::State& state) {
  // Fetched before the loop, so the synthesis on the first call is not timed.
  const auto& samples = clip();
  for (auto _ : state) {
    auto file = veska::media::encode_voice_note(samples);
    if (!file) state.SkipWithError("the encoder refused the clip");
    benchmark::DoNotOptimize(file);
  }
  // Dividing the item rate by 24,000 gives the speed against real time: 48,000,000 items/s is
  // 2,000 times as fast as speech.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * k_clip));
}
BENCHMARK(BM_EncodeVoiceNote_veska)->Name("BM_EncodeVoiceNote/veska")->Unit(benchmark::kMillisecond);

void BM_EncodeVoiceNote_libopusenc(benchmark::State& state) {
  const auto& samples = clip();
  for (auto _ : state) {
    // A new vector for each iteration, so its growth is part of the measured cost.
    std::vector<unsigned char> bytes;
    // The write callback gets &bytes back as its user pointer and appends to it; 0 reports
    // success. Closing has nothing to do, since the vector belongs to the loop body.
    OpusEncCallbacks callbacks{[](void* user, const unsigned char* data, opus_int32 len) {
                                 auto* out = static_cast<std::vector<unsigned char>*>(user);
                                 out->insert(out->end(), data, data + len);
                                 return 0;
                               },
                               [](void*) { return 0; }};
    OggOpusComments* comments = ope_comments_create();
    int error = 0;
    // 24 kHz, one channel, mapping family 0 (plain mono or stereo).
    OggOpusEnc* encoder = ope_encoder_create_callbacks(&callbacks, &bytes, comments, 24'000, 1, 0, &error);
    if (encoder == nullptr) {
      state.SkipWithError("libopusenc could not start");
      // The break skips the clean-up at the end of the loop body, so the comments are released
      // here.
      ope_comments_destroy(comments);
      break;
    }
    // The settings go in before the first write, so they hold for the whole clip.
    ope_encoder_ctl(encoder, OPUS_SET_APPLICATION(OPUS_APPLICATION_VOIP));
    ope_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    ope_encoder_ctl(encoder, OPUS_SET_BITRATE(24'000));
    ope_encoder_ctl(encoder, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS));
    ope_encoder_write(encoder, samples.data(), static_cast<int>(samples.size()));
    // Draining pushes the samples still buffered, and the end of the stream, through the write
    // callback; destroying the encoder without it would cut the file short.
    ope_encoder_drain(encoder);
    ope_encoder_destroy(encoder);
    ope_comments_destroy(comments);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * k_clip));
}
BENCHMARK(BM_EncodeVoiceNote_libopusenc)->Name("BM_EncodeVoiceNote/libopusenc")->Unit(benchmark::kMillisecond);

const std::vector<std::uint8_t>& encoded() {
  static const std::vector<std::uint8_t> file = veska::media::encode_voice_note(clip()).value();
  return file;
}

void BM_DecodeVoiceNote_veska(benchmark::State& state) {
  const auto& file = encoded();
  // The first call encodes the clip, so it has to stay outside the loop.
  for (auto _ : state) {
    auto samples = veska::media::decode_voice_note(file);
    if (!samples) state.SkipWithError("the reader refused the file");
    benchmark::DoNotOptimize(samples);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * k_clip));
}
BENCHMARK(BM_DecodeVoiceNote_veska)->Name("BM_DecodeVoiceNote/veska")->Unit(benchmark::kMillisecond);

void BM_DecodeVoiceNote_libopusfile(benchmark::State& state) {
  const auto& file = encoded();
  // libopusfile always decodes at 48 kHz (twice the samples): the peer as
  // programs use it, on the same packets.
  std::vector<opus_int16> pcm(2 * k_clip + 5760);
  for (auto _ : state) {
    int error = 0;
    OggOpusFile* reader = op_open_memory(file.data(), file.size(), &error);
    if (reader == nullptr) {
      state.SkipWithError("libopusfile refused the file");
      break;
    }
    std::size_t got = 0;
    // op_read returns the samples read per channel, 0 at the end and a negative code on failure;
    // both of the latter end the loop. With one channel, got is also the offset into pcm.
    for (int n; (n = op_read(reader, pcm.data() + got, static_cast<int>(pcm.size() - got), nullptr)) > 0;) {
      got += static_cast<std::size_t>(n);
    }
    op_free(reader);
    benchmark::DoNotOptimize(got);
  }
  // Counted in k_clip rather than got, which is about twice as large at 48 kHz, so the rate stands
  // beside the veska reader's.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * k_clip));
}
BENCHMARK(BM_DecodeVoiceNote_libopusfile)->Name("BM_DecodeVoiceNote/libopusfile")->Unit(benchmark::kMillisecond);

}  // namespace
