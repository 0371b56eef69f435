// The voice-message codec: Ogg pages written with libogg, read by a strict
// page reader of our own (libogg only computes the checksums), Opus through
// libopus.

#include "veska/media/voice_note.hpp"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

namespace veska::media {
namespace {

// Turns mono 24 kHz samples into an Ogg Opus byte vector and back. The encoder puts each header
// packet on a page of its own, then groups the audio packets into pages, and the last granule
// position tells where the real sound ends. The decoder pulls packets from the page reader in the
// same order (identification, comment, audio) and gives no result at the first thing that doesn't
// fit. Granule positions and pre-skip count at 48 kHz whatever the codec's rate, hence the factor
// 2 between them and sample counts throughout.
constexpr int k_frame_samples = 480;  // 20 ms at 24 kHz
// The largest size of one Opus frame. In Ogg such a packet takes six lacing values: five of 255
// and a closing 0.
constexpr int k_max_packet_bytes = 1275;
// 120 ms at 24 kHz, the longest an Opus packet may last; with a smaller buffer opus_decode would
// refuse long packets.
constexpr int k_max_decoded_samples = 2880;
// 50 packets of 20 ms put one second of sound on a page.
constexpr std::size_t k_packets_per_page = 50;
constexpr std::uint32_t k_serial = 1;
constexpr std::int64_t k_decode_slack = 4'322'880;  // 180 s plus one largest packet

// Lets unique_ptr free the libopus state on each early return; it has to go back through libopus's
// own destroy call.
struct EncoderDeleter {
  void operator()(OpusEncoder* encoder) const noexcept { opus_encoder_destroy(encoder); }
};
struct DecoderDeleter {
  void operator()(OpusDecoder* decoder) const noexcept { opus_decoder_destroy(decoder); }
};

// Low byte first, as Ogg and Opus headers store their integers: 312 (0x0138) becomes 38 01.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

std::uint32_t get_u32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Starts at the highest byte and shifts down to the first, so the input is read as little-endian.
// The unsigned accumulator keeps the shifts well defined; eight FF bytes come out as -1.
std::int64_t get_i64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return static_cast<std::int64_t>(value);
}

// Builds the fixed 19-byte form that read_identification accepts; `pre_skip` is in 48 kHz samples.
std::vector<std::uint8_t> identification_header(std::uint16_t pre_skip) {
  std::vector<std::uint8_t> packet;
  packet.reserve(19);
  const std::string_view magic = "OpusHead";
  packet.insert(packet.end(), magic.begin(), magic.end());
  packet.push_back(1);  // version
  packet.push_back(1);  // channels
  put_u16(packet, pre_skip);
  put_u32(packet, k_voice_note_rate);
  put_u16(packet, 0);  // output gain
  packet.push_back(0);  // mapping family
  return packet;
}

// 8 bytes of magic, a 4-byte length, the 5-byte vendor and a 4-byte count of zero user comments
// make the 21 reserved.
std::vector<std::uint8_t> comment_header() {
  std::vector<std::uint8_t> packet;
  packet.reserve(21);
  const std::string_view magic = "OpusTags";
  const std::string_view vendor = "Veska";
  packet.insert(packet.end(), magic.begin(), magic.end());
  put_u32(packet, static_cast<std::uint32_t>(vendor.size()));
  packet.insert(packet.end(), vendor.begin(), vendor.end());
  put_u32(packet, 0);
  return packet;
}

/// One logical Ogg stream being written into a byte vector.
class OggWriter {
 public:
  OggWriter() { ogg_stream_init(&m_stream, static_cast<int>(k_serial)); }
  ~OggWriter() { ogg_stream_clear(&m_stream); }
  // The libogg state owns heap buffers that the destructor frees, so a copy would free them twice.
  OggWriter(const OggWriter&) = delete;
  OggWriter& operator=(const OggWriter&) = delete;

  // libogg copies the bytes into its own buffers, so the caller may reuse its packet buffer
  // straight away, and the const_cast writes nothing. `granule` is the position after this packet;
  // a page carries that of the last packet completed on it.
  void add_packet(std::span<const std::uint8_t> bytes, std::int64_t granule, bool end_of_stream) {
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(bytes.data());
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = m_packet_number == 0 ? 1 : 0;
    packet.e_o_s = end_of_stream ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = m_packet_number++;
    ogg_stream_packetin(&m_stream, &packet);
  }

  /// Closes the page under way; a page whose lacing table fills up is
  /// closed there and the rest goes on the next one.
  void close_page() {
    ogg_page page;
    // One call may not empty the stream: a page holds at most 255 lacing values, while 50 packets
    // of 1275 bytes need 300. The page points into libogg's buffers, so its bytes are copied out
    // before the next call.
    while (ogg_stream_flush_fill(&m_stream, &page, INT_MAX) != 0) {
      m_bytes.insert(m_bytes.end(), page.header, page.header + page.header_len);
      m_bytes.insert(m_bytes.end(), page.body, page.body + page.body_len);
    }
  }

  // When an allocation fails libogg clears the stream, and it stays that way, so one check after
  // the last page also covers the earlier calls.
  [[nodiscard]] bool failed() const { return ogg_stream_check(const_cast<ogg_stream_state*>(&m_stream)) != 0; }
  std::vector<std::uint8_t> take() { return std::move(m_bytes); }

 private:
  ogg_stream_state m_stream{};
  std::int64_t m_packet_number = 0;
  std::vector<std::uint8_t> m_bytes;
};

// --- Reading ---

/// One packet as the page reader hands it over.
struct OggPacket {
  std::vector<std::uint8_t> bytes;
  std::uint32_t serial = 0;
  /// It is the first packet of a page that begins a stream.
  bool begins_stream = false;
  /// Its last segment is the last segment of its page.
  bool ends_page = false;
  /// It ends its page and that page ends the stream.
  bool ends_stream = false;
  /// The granule position of the page it ends on.
  std::int64_t granule = 0;
};

/// Reads pages back to back from the start of the data: any bytes that are
/// not a whole, correctly checksummed page in sequence make it fail.
class OggReader {
 public:
  explicit OggReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  enum class Step : std::uint8_t { Packet, End, Error };

  /// The next packet, the end of the data, or a reading error.
  Step next(OggPacket& out) {
    // A loop, since a page may complete no packet: one whose segments are all 255 long only adds
    // to m_partial. Data that ends with a packet still open is an error, not an end.
    while (m_ready.empty()) {
      if (m_offset == m_bytes.size()) return m_partial.empty() ? Step::End : Step::Error;
      if (!read_page()) return Step::Error;
    }
    out = std::move(m_ready.front());
    m_ready.erase(m_ready.begin());
    return Step::Packet;
  }

  /// All the data has been read as pages.
  [[nodiscard]] bool consumed() const { return m_offset == m_bytes.size(); }

 private:
  // Takes one page at m_offset and queues the packets it completes. The size is checked in three
  // stages (27 fixed bytes, segment table, body), each before the bytes it covers are read.
  // m_offset moves on only when the whole page is accepted.
  bool read_page() {
    const std::size_t left = m_bytes.size() - m_offset;
    if (left < 27) return false;
    const std::uint8_t* header = m_bytes.data() + m_offset;
    if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0) return false;
    const std::uint8_t flags = header[5];
    const std::size_t segments = header[26];
    if (left < 27 + segments) return false;
    std::size_t body_size = 0;
    for (std::size_t i = 0; i < segments; ++i) body_size += header[27 + i];
    const std::size_t page_size = 27 + segments + body_size;
    if (left < page_size) return false;
    if (!checksum_matches(header, 27 + segments, body_size)) return false;
    const std::uint32_t serial = get_u32(header + 14);
    const std::uint32_t sequence = get_u32(header + 18);
    // The first page may carry any number; after that each must be one higher, so a lost, repeated
    // or reordered page is refused.
    if (m_pages > 0 && sequence != m_sequence + 1) return false;
    m_sequence = sequence;
    ++m_pages;
    const bool continued = (flags & 0x01) != 0;
    // A continuation flag must match a packet left open by the page before.
    if (continued != !m_partial.empty()) return false;
    const std::int64_t granule = get_i64(header + 6);
    const std::uint8_t* body = header + 27 + segments;
    std::size_t at = 0;
    bool first = true;
    for (std::size_t i = 0; i < segments; ++i) {
      const std::uint8_t lace = header[27 + i];
      m_partial.insert(m_partial.end(), body + at, body + at + lace);
      at += lace;
      // A segment of 255 means the packet goes on; a shorter one ends it. 600 bytes are laced 255,
      // 255, 90, and 510 bytes 255, 255, 0. So m_partial is non-empty exactly while a packet is
      // open, which the continuation check relies on.
      if (lace == 255) continue;
      OggPacket packet;
      packet.bytes = std::move(m_partial);
      m_partial.clear();
      packet.serial = serial;
      // A packet carried over from the page before didn't begin here, so it doesn't count as
      // first.
      packet.begins_stream = (flags & 0x02) != 0 && first && !continued;
      packet.ends_page = i + 1 == segments;
      packet.ends_stream = packet.ends_page && (flags & 0x04) != 0;
      packet.granule = granule;
      first = false;
      m_ready.push_back(std::move(packet));
    }
    m_offset += page_size;
    return true;
  }

  // The checksum covers the page with its own field set to zero, and libogg writes the result into
  // the header. It therefore works on a copy of the header, while the body is only read and stays
  // in place.
  static bool checksum_matches(const std::uint8_t* header, std::size_t header_size, std::size_t body_size) {
    std::vector<unsigned char> copy(header, header + header_size);
    const std::uint32_t stored = get_u32(header + 22);
    std::memset(copy.data() + 22, 0, 4);
    ogg_page page{};
    page.header = copy.data();
    page.header_len = static_cast<long>(header_size);
    page.body = const_cast<unsigned char*>(header + header_size);
    page.body_len = static_cast<long>(body_size);
    ogg_page_checksum_set(&page);
    return get_u32(copy.data() + 22) == stored;
  }

  std::span<const std::uint8_t> m_bytes;
  std::size_t m_offset = 0;
  std::size_t m_pages = 0;
  std::uint32_t m_sequence = 0;
  // Bytes of the packet still open, kept across pages.
  std::vector<std::uint8_t> m_partial;
  // Packets completed by the latest page and not yet handed out; the next page is read once this
  // is empty.
  std::vector<OggPacket> m_ready;
};

// `pre_skip` is in 48 kHz samples; `gain` is in 1/256 dB, the unit OPUS_SET_GAIN takes.
struct OpusHead {
  std::uint16_t pre_skip = 0;
  std::int16_t gain = 0;
};

// Accepts version 1, one channel and mapping family 0, alone on the page that begins the stream.
// The input rate in bytes 12 to 15 is not looked at, as decoding runs at 24 kHz regardless.
std::optional<OpusHead> read_identification(const OggPacket& packet) {
  const auto& b = packet.bytes;
  if (b.size() != 19 || std::memcmp(b.data(), "OpusHead", 8) != 0) return std::nullopt;
  if (b[8] != 1 || b[9] != 1 || b[18] != 0) return std::nullopt;
  if (!packet.begins_stream || !packet.ends_page || packet.ends_stream || packet.granule != 0) return std::nullopt;
  OpusHead head;
  head.pre_skip = static_cast<std::uint16_t>(b[10] | b[11] << 8);
  // Goes through uint16_t to recover the sign: bytes 00 FF give 0xFF00, which is -256, or -1 dB.
  head.gain = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[16] | b[17] << 8));
  return head;
}

// 16 bytes are the magic plus two 32-bit counts, the least a comment header can hold. The comments
// themselves are not parsed.
bool comment_acceptable(const OggPacket& packet, std::uint32_t serial) {
  return packet.serial == serial && packet.bytes.size() >= 16 && std::memcmp(packet.bytes.data(), "OpusTags", 8) == 0 &&
         !packet.begins_stream && packet.ends_page && !packet.ends_stream && packet.granule == 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_voice_note(std::span<const std::int16_t> samples) {
  const std::size_t count = samples.size();
  if (count < k_voice_note_min_samples || count > k_voice_note_max_samples) return std::nullopt;
  int error = OPUS_OK;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(
      opus_encoder_create(static_cast<opus_int32>(k_voice_note_rate), 1, OPUS_APPLICATION_VOIP, &error));
  if (error != OPUS_OK || !encoder) return std::nullopt;
  if (opus_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPUS_OK) return std::nullopt;
  if (opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(24000)) != OPUS_OK) return std::nullopt;
  opus_int32 lookahead = 0;
  if (opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK) return std::nullopt;
  // Doubled for the header, the lookahead must still fit its 16-bit field.
  if (lookahead < 0 || lookahead > 32767 / 2) return std::nullopt;

  OggWriter writer;
  const std::vector<std::uint8_t> head = identification_header(static_cast<std::uint16_t>(2 * lookahead));
  writer.add_packet(head, 0, false);
  writer.close_page();
  const std::vector<std::uint8_t> tags = comment_header();
  writer.add_packet(tags, 0, false);
  writer.close_page();

  // The decoder's output lags by `lookahead` samples, so that many more must be coded for the end
  // of the sound to come out. With 24000 samples and a lookahead of 156, total is 24156, which
  // rounds up to 51 packets, and the last granule is 48312.
  const std::int64_t total = static_cast<std::int64_t>(count) + lookahead;
  const std::int64_t packets = (total + k_frame_samples - 1) / k_frame_samples;
  std::array<opus_int16, k_frame_samples> frame{};
  std::array<std::uint8_t, k_max_packet_bytes> packet{};
  for (std::int64_t k = 1; k <= packets; ++k) {
    const std::size_t begin = static_cast<std::size_t>((k - 1) * k_frame_samples);
    const std::size_t end = std::min(count, static_cast<std::size_t>(k * k_frame_samples));
    // Clears what the previous frame left, so a short last frame is padded with silence.
    frame.fill(0);
    // The lookahead can need a packet past the input: in the example above packet 51 begins at
    // 24000, where nothing is left to copy, and is all silence.
    if (begin < end) std::copy(samples.begin() + static_cast<std::ptrdiff_t>(begin), samples.begin() + static_cast<std::ptrdiff_t>(end), frame.begin());
    const opus_int32 size = opus_encode(encoder.get(), frame.data(), k_frame_samples, packet.data(), k_max_packet_bytes);
    if (size < 0) return std::nullopt;
    // Capped at `total`, so the last granule leaves out the padding and the decoder can cut it
    // off.
    const std::int64_t granule = 2 * std::min(total, k * k_frame_samples);
    const bool last = k == packets;
    writer.add_packet(std::span<const std::uint8_t>(packet.data(), static_cast<std::size_t>(size)), granule, last);
    if (last || k % static_cast<std::int64_t>(k_packets_per_page) == 0) writer.close_page();
  }
  if (writer.failed()) return std::nullopt;
  return writer.take();
}

// Returns the samples with the codec delay and the final padding removed, or nullopt; samples
// decoded before a failure are dropped.
std::optional<std::vector<std::int16_t>> decode_voice_note(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes.size() > k_voice_note_max_file_bytes) return std::nullopt;
  if (std::memcmp(bytes.data(), "OggS", 4) != 0) return std::nullopt;
  OggReader reader(bytes);
  OggPacket packet;
  if (reader.next(packet) != OggReader::Step::Packet) return std::nullopt;
  const std::optional<OpusHead> head = read_identification(packet);
  if (!head) return std::nullopt;
  const std::uint32_t serial = packet.serial;
  if (reader.next(packet) != OggReader::Step::Packet || !comment_acceptable(packet, serial)) return std::nullopt;

  int error = OPUS_OK;
  std::unique_ptr<OpusDecoder, DecoderDeleter> decoder(opus_decoder_create(static_cast<opus_int32>(k_voice_note_rate), 1, &error));
  if (error != OPUS_OK || !decoder) return std::nullopt;
  if (opus_decoder_ctl(decoder.get(), OPUS_SET_GAIN(head->gain)) != OPUS_OK) return std::nullopt;
  // Halved to 24 kHz and rounded up, so an odd 313 gives 157.
  const std::int64_t pre_skip = (static_cast<std::int64_t>(head->pre_skip) + 1) / 2;
  const std::int64_t limit = pre_skip + k_decode_slack;

  std::vector<std::int16_t> out;
  std::array<opus_int16, k_max_decoded_samples> decoded{};
  std::int64_t total = 0;
  for (;;) {
    const OggReader::Step step = reader.next(packet);
    if (step != OggReader::Step::Packet) return std::nullopt;  // the data ended before the end of stream
    // An empty packet is refused because libopus would take it as a lost one and make up sound for
    // it.
    if (packet.serial != serial || packet.begins_stream || packet.bytes.empty()) return std::nullopt;
    const int got = opus_decode(decoder.get(), packet.bytes.data(), static_cast<opus_int32>(packet.bytes.size()),
                                decoded.data(), k_max_decoded_samples, 0);
    if (got < 0) return std::nullopt;
    total += got;
    // Checked before the samples are kept, so `out` can't grow past the limit however many packets
    // follow.
    if (total > limit) return std::nullopt;
    if (!packet.ends_stream) {
      // Before the final page the granule must match the decoded count exactly; trimming is
      // allowed at the end of the stream alone.
      if (packet.ends_page && packet.granule != 2 * total) return std::nullopt;
      out.insert(out.end(), decoded.begin(), decoded.begin() + got);
      continue;
    }
    const std::int64_t before = total - got;
    const std::int64_t granule = packet.granule;
    const std::int64_t end = (granule + 1) / 2;
    if (end < pre_skip) return std::nullopt;
    const std::int64_t length = end - pre_skip;
    if (length < static_cast<std::int64_t>(k_voice_note_min_samples) ||
        length > static_cast<std::int64_t>(k_voice_note_max_samples)) {
      return std::nullopt;
    }
    // The end must fall inside the last packet, which keeps `keep` between 0 and `got`. For 48312
    // with 24000 samples before it, 156 of the packet's 480 are kept.
    if (granule < 2 * before || granule > 2 * total) return std::nullopt;
    // The reader has already moved past this packet's page, so bytes left here would follow the
    // end of the stream.
    if (!reader.consumed()) return std::nullopt;
    const std::int64_t keep = end - before;
    out.insert(out.end(), decoded.begin(), decoded.begin() + keep);
    // `out` now holds `end` samples, and `end` is at least `pre_skip`, so the erased range exists.
    // It goes last because positions count from the first decoded sample, delay included.
    out.erase(out.begin(), out.begin() + pre_skip);
    return out;
  }
}

}  // namespace veska::media
