/*
 * Checks the voice note codec from both sides: files from encode_voice_note are decoded again,
 * taken apart with libogg and, where the build has them, exchanged with opusfile and libopusenc.
 * For the reader's rules, packets_of splits a good file into packets, a test changes some of them,
 * and mux writes pages again. libogg computes new page checksums there, so a refusal is due to the
 * change and not to a damaged page. Samples are 24 kHz mono, while Ogg Opus positions count at 48
 * kHz, which is where the factors of two come from.
 */
#include "veska/media/voice_note.hpp"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if VESKA_TEST_OPUS_PEERS
#include <opus/opusenc.h>
#include <opus/opusfile.h>
#endif

namespace veska::media {
namespace {

// The amplitude is the peak and must fit 16 bits. The default of 8000 has an effective level of
// about 5657.
std::vector<std::int16_t> tone(std::size_t count, double hz = 440, double amplitude = 8000) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 24000));
  }
  return samples;
}

// An empty span divides zero by zero, and the resulting NaN fails the comparisons the tests make
// with it.
double rms(std::span<const std::int16_t> samples) {
  double sum = 0;
  for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

/// A packet of a file as libogg reads it, and whether its page closes after it.
struct MuxPacket {
  std::vector<std::uint8_t> bytes;
  // libogg reports a position only for the last packet completed on a page and -1 for the others,
  // so this is meaningful where close_page is set.
  std::int64_t granule = 0;
  bool eos = false;
  bool close_page = false;
  int serial = 1;
};

// Reads only the stream with serial number 1, as pages of another stream are not accepted by the
// stream state set up here.
std::vector<MuxPacket> packets_of(const std::vector<std::uint8_t>& file) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_stream_state stream;
  ogg_stream_init(&stream, 1);
  std::vector<MuxPacket> out;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      MuxPacket p;
      // The packet points into memory of the stream state, which later pages reuse, so the bytes
      // are copied out.
      p.bytes.assign(packet.packet, packet.packet + packet.bytes);
      p.granule = packet.granulepos;
      p.eos = packet.e_o_s != 0;
      out.push_back(std::move(p));
    }
    // The packets of this page have all been taken, so the last one in the list is where the page
    // ended. mux uses the mark to break pages at the same places.
    if (!out.empty()) out.back().close_page = true;
  }
  ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

// The inverse of packets_of. Packets are grouped by serial number, each with its own stream state
// and packet count, so a test can mix a foreign stream in.
std::vector<std::uint8_t> mux(const std::vector<MuxPacket>& packets) {
  std::vector<std::uint8_t> out;
  std::map<int, ogg_stream_state> streams;
  std::map<int, std::int64_t> numbers;
  auto flush = [&](ogg_stream_state& stream) {
    ogg_page page;
    // The large fill size keeps libogg from breaking a page early by its size. The loop is needed
    // because a page has a limited segment table and the packets may need more than one.
    while (ogg_stream_flush_fill(&stream, &page, INT_MAX) != 0) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  };
  for (const MuxPacket& p : packets) {
    auto [it, fresh] = streams.try_emplace(p.serial);
    if (fresh) ogg_stream_init(&it->second, p.serial);
    ogg_packet packet{};
    // The library's field is not const, but the packet's bytes are only read and copied.
    packet.packet = const_cast<unsigned char*>(p.bytes.data());
    packet.bytes = static_cast<long>(p.bytes.size());
    // The first packet of each serial number opens its stream. This has to be read before the
    // count is raised below.
    packet.b_o_s = numbers[p.serial] == 0 ? 1 : 0;
    packet.e_o_s = p.eos ? 1 : 0;
    packet.granulepos = p.granule;
    packet.packetno = numbers[p.serial]++;
    ogg_stream_packetin(&it->second, &packet);
    if (p.close_page || p.eos) flush(it->second);
  }
  // Writes out packets after which no page was closed, such as those left when a test removes the
  // end mark, and frees each stream.
  for (auto& [serial, stream] : streams) {
    flush(stream);
    ogg_stream_clear(&stream);
  }
  return out;
}

TEST(VoiceNoteCodec, LengthLimitsAndExactRoundTrip) {
  // The limits are 4800 samples, or 0.2 s, and 4,320,000 samples, or 3 minutes. Both calls are one
  // sample outside.
  EXPECT_FALSE(encode_voice_note(tone(4799)));
  EXPECT_FALSE(encode_voice_note(tone(4'320'001)));
  // The second length, 72,017, is no multiple of the 480-sample packet, so an exact count proves
  // that the padding of the last packet is cut off.
  for (const std::size_t count : {std::size_t{4800}, std::size_t{24'000 * 3 + 17}}) {
    const auto file = encode_voice_note(tone(count));
    ASSERT_TRUE(file) << count;
    const auto samples = decode_voice_note(*file);
    ASSERT_TRUE(samples) << count;
    EXPECT_EQ(samples->size(), count);
    // The coding is lossy, so only the loudness is compared, to rule out silence of the right
    // length.
    EXPECT_GT(rms(*samples), 0.5 * rms(tone(count)));
  }
}

TEST(VoiceNoteCodec, HeadersAndPagesAreLaidOutAsWritten) {
  const auto file = encode_voice_note(tone(24'000 * 2 + 100));
  ASSERT_TRUE(file);
  const auto packets = packets_of(*file);
  ASSERT_GE(packets.size(), 3U);
  // Page 1 holds the identification header alone, page 2 the comment header.
  EXPECT_EQ(std::memcmp(file->data(), "OggS", 4), 0);
  // The sixth byte of a page holds its flags, and 2 alone marks the first page of a stream.
  EXPECT_EQ((*file)[5], 0x02);
  EXPECT_EQ(packets[0].bytes.size(), 19U);
  int error = 0;
  // Asks an encoder with the same settings for its delay rather than fixing a number that may
  // differ between versions of the library.
  OpusEncoder* encoder = opus_encoder_create(24000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_int32 lookahead = 0;
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
  opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
  opus_encoder_destroy(encoder);
  // The samples to skip at the start, stored low byte first and counted at 48 kHz, hence twice the
  // encoder's delay at 24 kHz.
  EXPECT_EQ(packets[0].bytes[10] | packets[0].bytes[11] << 8, 2 * lookahead);
  const std::vector<std::uint8_t> tags(packets[1].bytes.begin(), packets[1].bytes.end());
  // The length is given because the text contains zero bytes: 8 for the mark, 4 for the vendor's
  // length, 5 for the vendor and 4 for a comment count of zero.
  EXPECT_EQ(std::string(tags.begin(), tags.end()), std::string("OpusTags\x05\0\0\0Veska\0\0\0\0", 21));
  // Audio: a page per 50 packets, granules twice the 24 kHz counts.
  const std::size_t audio = packets.size() - 2;
  // Rounds up to whole packets of 480 samples, or 20 ms. The delay is included, since the encoder
  // needs that much more input to bring out the last samples.
  EXPECT_EQ(audio, (24'000 * 2 + 100 + static_cast<std::size_t>(lookahead) + 479) / 480);
  EXPECT_EQ(packets[2 + 49].granule, 2 * 50 * 480);
  EXPECT_TRUE(packets.back().eos);
  // Ends at the real samples and not at the end of the last packet, which tells a reader how much
  // padding to drop.
  EXPECT_EQ(packets.back().granule, 2 * (24'000 * 2 + 100 + lookahead));
}

TEST(VoiceNoteCodec, TheReaderRefusesEveryDeviation) {
  const auto file = encode_voice_note(tone(24'000));
  ASSERT_TRUE(file);
  const auto base = packets_of(*file);
  ASSERT_TRUE(decode_voice_note(mux(base)));  // the test's own muxing reproduces an accepted file

  struct Case {
    const char* name;
    std::function<void(std::vector<MuxPacket>&)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"two channels", [](auto& p) { p[0].bytes[9] = 2; }, false},
      {"version 0", [](auto& p) { p[0].bytes[8] = 0; }, false},
      {"mapping family 1", [](auto& p) { p[0].bytes[18] = 1; }, false},
      {"another input rate", [](auto& p) { p[0].bytes[12] = 0x80; p[0].bytes[13] = 0xBB; }, true},
      {"a vendor and comments",
       [](auto& p) {
         // A vendor of 3 bytes and one comment of 5: 8 + 4 + 3 + 4 + 4 + 5 makes the 28 given.
         const std::string tags("OpusTags\x03\0\0\0abc\x01\0\0\0\x05\0\0\0A=bcd", 28);
         p[1].bytes.assign(tags.begin(), tags.end());
       },
       true},
      {"tags share a page with audio", [](auto& p) { p[1].close_page = false; }, false},
      {"no end of stream", [](auto& p) { p.back().eos = false; }, false},
      {"a page-end granule off by one",
       [](auto& p) {
         // Starts behind the two headers and leaves out the last packet, whose position may differ
         // from the packet count because it trims the end. Adding 2 is one sample at 24 kHz.
         for (std::size_t i = 2; i + 1 < p.size(); ++i) {
           if (p[i].close_page) {
             p[i].granule += 2;
             break;
           }
         }
       },
       false},
      {"a second stream",
       [](auto& p) {
         MuxPacket other = p[0];
         other.serial = 7;
         other.close_page = true;
         // Placed after both headers, so the main stream begins correctly and the foreign one
         // appears where audio is expected.
         p.insert(p.begin() + 2, other);
       },
       false},
      {"an empty audio packet", [](auto& p) { p[3].bytes.clear(); }, false},
  };
  for (const Case& c : cases) {
    auto packets = base;
    c.change(packets);
    EXPECT_EQ(decode_voice_note(mux(packets)).has_value(), c.accepted) << c.name;
  }

  auto trailing = *file;
  trailing.push_back(0);
  EXPECT_FALSE(decode_voice_note(trailing));
  auto corrupted = *file;
  // The flipped bit leaves the length as it was, but the page's checksum no longer matches.
  corrupted[corrupted.size() / 2] ^= 0x40;
  EXPECT_FALSE(decode_voice_note(corrupted));
  auto truncated = *file;
  truncated.resize(truncated.size() - 10);
  EXPECT_FALSE(decode_voice_note(truncated));
  std::vector<std::uint8_t> huge(k_voice_note_max_file_bytes + 1, 0);
  std::memcpy(huge.data(), "OggS", 4);
  EXPECT_FALSE(decode_voice_note(huge));
  EXPECT_FALSE(decode_voice_note(std::vector<std::uint8_t>{'O', 'g', 'g'}));
}

TEST(VoiceNoteCodec, TheHeaderGainIsApplied) {
  // A quiet tone leaves room for doubling: a peak of about 8000 is far from the 16-bit limit, so
  // clipping cannot distort the ratio.
  const auto file = encode_voice_note(tone(24'000, 300, 4000));
  ASSERT_TRUE(file);
  auto packets = packets_of(*file);
  const auto plain = decode_voice_note(*file);
  // +6.02 dB in Q7.8 doubles the amplitude.
  const std::int16_t gain = 1541;
  // The gain is stored low byte first in steps of 1/256 dB: 1541 is 6 * 256 + 5, so the bytes are
  // 5 and 6.
  packets[0].bytes[16] = static_cast<std::uint8_t>(gain & 0xFF);
  packets[0].bytes[17] = static_cast<std::uint8_t>(gain >> 8);
  const auto louder = decode_voice_note(mux(packets));
  ASSERT_TRUE(plain && louder);
  EXPECT_NEAR(rms(*louder) / rms(*plain), 2.0, 0.05);
}

#if VESKA_TEST_OPUS_PEERS
TEST(VoiceNoteCodec, TheReferenceReaderTakesOurFiles) {
  const std::size_t count = 24'000 * 2;
  const auto file = encode_voice_note(tone(count));
  ASSERT_TRUE(file);
  int error = 0;
  OggOpusFile* reader = op_open_memory(file->data(), file->size(), &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(op_pcm_total(reader, -1), static_cast<ogg_int64_t>(2 * count));  // opusfile counts at 48 kHz
  const OpusTags* tags = op_tags(reader, -1);
  EXPECT_STREQ(tags->vendor, "Veska");
  // The extra 5760 samples are 120 ms at 48 kHz, the longest Opus packet, so the reader has room
  // to deliver even past the expected end.
  std::vector<opus_int16> pcm(2 * count + 5760);
  std::size_t got = 0;
  // Each call returns the samples it delivered, 0 at the end and a negative value on an error;
  // either ends the loop, and an early end shows in the total.
  for (int n; (n = op_read(reader, pcm.data() + got, static_cast<int>(pcm.size() - got), nullptr)) > 0;) {
    got += static_cast<std::size_t>(n);
  }
  op_free(reader);
  EXPECT_EQ(got, 2 * count);
}

TEST(VoiceNoteCodec, OurReaderTakesTheReferenceWritersFiles) {
  struct Sink {
    std::vector<std::uint8_t> bytes;
  } sink;
  OpusEncCallbacks callbacks{
      [](void* user, const unsigned char* data, opus_int32 len) {
        auto* s = static_cast<Sink*>(user);
        s->bytes.insert(s->bytes.end(), data, data + len);
        return 0;
      },
      [](void*) { return 0; }};
  OggOpusComments* comments = ope_comments_create();
  int error = 0;
  OggOpusEnc* encoder = ope_encoder_create_callbacks(&callbacks, &sink, comments, 24000, 1, 0, &error);
  ASSERT_NE(encoder, nullptr) << error;
  ope_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
  ope_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  ope_encoder_ctl(encoder, OPE_SET_SERIALNO(1));
  const auto input = tone(24'000 * 2);
  ASSERT_EQ(ope_encoder_write(encoder, input.data(), static_cast<int>(input.size())), OPE_OK);
  // Pushes out the samples and pages still held by the encoder; without it the file would lack its
  // end.
  ASSERT_EQ(ope_encoder_drain(encoder), OPE_OK);
  ope_encoder_destroy(encoder);
  ope_comments_destroy(comments);
  const auto samples = decode_voice_note(sink.bytes);
  ASSERT_TRUE(samples);
  // The reference writer need not keep the length to the sample, so 48 samples, or 2 ms, are
  // allowed either way.
  EXPECT_NEAR(static_cast<double>(samples->size()), static_cast<double>(input.size()), 48);
  EXPECT_GT(rms(*samples), 0.5 * rms(input));
}
#endif

}  // namespace
}  // namespace veska::media
