/*
 * Builds and reads the messages that ask for lost packets and resend them, and keeps the state
 * this needs at both ends. At the receiver, NackTracker::on_packet records gaps and due hands out
 * the numbers to ask for, which build_nack encodes. At the sender, parse_nack yields those
 * numbers, SendHistory::find looks up the packets and build_rtx_payload wraps them. The parsers
 * return nothing rather than a partial result.
 */
#include "rtc/rtp/retransmission.hpp"

#include <algorithm>

#include "rtc/wire.hpp"

namespace veska::media::rtc::rtp {
namespace {

using wire::put16;
using wire::put32;
using wire::read16;
using wire::read32;

// The length field counts 32-bit words without the first: 2 for the two SSRCs alone, plus one for
// each NACK entry.
std::vector<std::uint8_t> feedback_header(std::uint8_t type, std::uint8_t format, std::size_t words_after_first,
                                          std::uint32_t sender, std::uint32_t media) {
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>(0x80 | format));
  out.push_back(type);
  put16(out, static_cast<std::uint16_t>(words_after_first));
  put32(out, sender);
  put32(out, media);
  return out;
}

// The header of a feedback packet that is exactly `type` and `format` and
// whose length field matches the bytes.
bool is_feedback(std::span<const std::uint8_t> packet, std::uint8_t type, std::uint8_t format) {
  if (packet.size() < 12 || (packet[0] >> 6) != 2 || (packet[0] & 0x1F) != format || packet[1] != type) return false;
  if ((packet[0] & 0x20) != 0) return false;  // no padding in feedback we accept
  return (std::size_t{read16(packet, 2)} + 1) * 4 == packet.size();
}

// Newer than `b` in sequence-number order (half the space ahead).
bool newer(std::uint16_t a, std::uint16_t b) { return a != b && static_cast<std::uint16_t>(a - b) < 0x8000; }

}  // namespace

// An entry names one number and, by mask bits, any of the 16 after it. 100, 101, 103, 120 become
// pid 100 with mask 0x0005 (bits 0 and 2), then pid 120 with mask 0. A number behind the pid wraps
// to a large offset and opens a new entry, so ascending input packs best.
std::vector<std::uint8_t> build_nack(const Nack& nack) {
  std::vector<std::uint8_t> entries;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < nack.lost.size() && count < k_max_nack_entries) {
    const std::uint16_t pid = nack.lost[i++];
    std::uint16_t mask = 0;
    while (i < nack.lost.size()) {
      const auto offset = static_cast<std::uint16_t>(nack.lost[i] - pid);
      if (offset == 0 || offset > 16) break;
      mask = static_cast<std::uint16_t>(mask | (1U << (offset - 1)));
      ++i;
    }
    put16(entries, pid);
    put16(entries, mask);
    ++count;
  }
  auto out = feedback_header(k_rtpfb, 1, 2 + count, nack.sender_ssrc, nack.media_ssrc);
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

std::vector<std::uint8_t> build_picture_loss(const PictureLoss& pli) {
  return feedback_header(k_psfb, 1, 2, pli.sender_ssrc, pli.media_ssrc);
}

// Needs at least one entry. The list may hold up to 64 * 17 = 1088 numbers, and repeats are kept.
std::optional<Nack> parse_nack(std::span<const std::uint8_t> packet) {
  if (!is_feedback(packet, k_rtpfb, 1) || packet.size() < 16) return std::nullopt;
  const std::size_t entries = (packet.size() - 12) / 4;
  if (entries > k_max_nack_entries) return std::nullopt;
  Nack nack{read32(packet, 4), read32(packet, 8), {}};
  for (std::size_t e = 0; e < entries; ++e) {
    const std::uint16_t pid = read16(packet, 12 + 4 * e);
    const std::uint16_t mask = read16(packet, 14 + 4 * e);
    nack.lost.push_back(pid);
    for (unsigned bit = 0; bit < 16; ++bit) {
      if ((mask >> bit) & 1U) nack.lost.push_back(static_cast<std::uint16_t>(pid + bit + 1));
    }
  }
  return nack;
}

std::optional<PictureLoss> parse_picture_loss(std::span<const std::uint8_t> packet) {
  if (!is_feedback(packet, k_psfb, 1) || packet.size() != 12) return std::nullopt;
  return PictureLoss{read32(packet, 4), read32(packet, 8)};
}

std::vector<std::uint8_t> build_rtx_payload(std::uint16_t original_sequence, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + 2);
  put16(out, original_sequence);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The returned payload views the input bytes and must not outlive them.
std::optional<RtxPayload> parse_rtx_payload(std::span<const std::uint8_t> payload) {
  // An RTX packet without a payload after its sequence number is padding
  // (a probe), not a retransmission.
  if (payload.size() < 3) return std::nullopt;
  return RtxPayload{read16(payload, 0), payload.subspan(2)};
}

// A packet's slot is its number modulo the capacity, so storing replaces whatever had the same
// remainder: with 2048 slots, 7048 overwrites 5000, both in slot 904. A used slot keeps its
// Packet, so the payload buffer can be reused; the resend fields must therefore be reset by hand.
void SendHistory::store(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                        std::span<const std::uint8_t> payload, std::uint8_t payload_type) {
  auto& slot = m_slots[sequence % m_slots.size()];
  if (!slot) slot.emplace();
  slot->sequence = sequence;
  slot->timestamp = timestamp;
  slot->marker = marker;
  slot->payload_type = payload_type;
  slot->payload.assign(payload.begin(), payload.end());
  slot->resends = 0;
  slot->last_resend = {};
}

const SendHistory::Packet* SendHistory::find(std::uint16_t sequence) const {
  return const_cast<SendHistory*>(this)->find(sequence);
}

// The slot may hold another number with the same remainder, hence the comparison. The pointer
// leads into the slot, whose contents change when a later store lands there.
SendHistory::Packet* SendHistory::find(std::uint16_t sequence) {
  auto& slot = m_slots[sequence % m_slots.size()];
  return slot && slot->sequence == sequence ? &*slot : nullptr;
}

// The first packet only sets the starting point; nothing before it counts as missing. After 10,
// the arrival of 14 records 11, 12 and 13, first due one wait later, which gives reordered packets
// time to arrive.
bool NackTracker::on_packet(std::uint16_t sequence, Instant now) {
  if (!m_highest) {
    m_highest = sequence;
    return true;
  }
  if (newer(sequence, *m_highest)) {
    const std::size_t gap = static_cast<std::uint16_t>(sequence - *m_highest) - 1;
    // Starting over moves m_highest to this packet, so the abandoned gap is not found again by the
    // next one.
    if (gap > k_max_missing || m_missing.size() + gap > k_max_missing) {
      m_missing.clear();
      m_highest = sequence;
      return false;
    }
    for (std::size_t k = 1; k <= gap; ++k) {
      m_missing.push_back({static_cast<std::uint16_t>(*m_highest + k), now, now + m_wait, 0});
    }
    m_highest = sequence;
    return true;
  }
  // Late or retransmitted: no longer missing.
  const auto found = std::find_if(m_missing.begin(), m_missing.end(),
                                  [&](const Missing& m) { return m.sequence == sequence; });
  if (found != m_missing.end()) m_missing.erase(found);
  return true;
}

std::vector<std::uint16_t> NackTracker::due(Instant now) {
  std::vector<std::uint16_t> out;
  for (auto& missing : m_missing) {
    if (missing.next > now) continue;
    out.push_back(missing.sequence);
    ++missing.attempts;
    // Counted from this call, not from the planned time, so a late call does not cause a burst of
    // requests.
    missing.next = now + m_wait;
  }
  // Removed right after the last request, without waiting for an answer, so next_due no longer
  // reports it.
  std::erase_if(m_missing, [](const Missing& m) { return m.attempts >= k_attempts; });
  return out;
}

std::optional<NackTracker::Instant> NackTracker::next_due() const {
  std::optional<Instant> next;
  // The front entry need not be due first: once asked for again, an older number can be due after
  // a newer one.
  for (const auto& missing : m_missing) {
    if (!next || missing.next < *next) next = missing.next;
  }
  return next;
}

}  // namespace veska::media::rtc::rtp
