#pragma once

// Bare libsrtp2 sessions with the profile two of our stacks negotiate
// (AEAD_AES_128_GCM), and the plain RTP header the bare loops protect.

#include <srtp2/srtp.h>

#include <cstdint>
#include <cstring>

#include "rtc/srtp/srtp_context.hpp"

namespace veska::bench {

/// One direction's session; every one shares the same key.
inline srtp_t make_srtp(srtp_ssrc_type_t direction) {
  // The library initialised once per process, by the stack's own call: a
  // second srtp_init is refused, and whichever came second would fail.
  if (!veska::media::rtc::srtp::ensure_library()) return nullptr;
  srtp_policy_t policy{};
  srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
  srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  static std::uint8_t key[28] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
  policy.key = key;
  policy.ssrc.type = direction;
  policy.window_size = 1024;
  srtp_t session = nullptr;
  srtp_create(&session, &policy);
  return session;
}

inline void build_header(std::uint8_t* out, std::uint16_t sequence, std::uint32_t timestamp) {
  const std::uint8_t header[12] = {0x80, 111, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                   static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                                   static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp),
                                   0x11, 0x22, 0x33, 0x44};
  std::memcpy(out, header, 12);
}

}  // namespace veska::bench
