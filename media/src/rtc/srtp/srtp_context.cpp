/*
 * Encrypts and decrypts RTP and RTCP packets in place through libsrtp2. Context::create sets the
 * library up on first use, then builds a session for one direction from a DTLS profile and its key
 * material, so traffic both ways needs two contexts. Protection lengthens a packet and needs spare
 * room behind it, while unprotection shortens it. Library status codes are reduced to a Refusal,
 * either returned as it is or turned into text.
 */
#include "rtc/srtp/srtp_context.hpp"

#include <srtp2/srtp.h>

#include <atomic>
#include <mutex>

namespace veska::media::rtc::srtp {
namespace {

std::atomic<std::uint64_t> g_initialisations{0};

// Both replay codes mean the packet can't be accepted as new: one was seen already, the other is
// too old for the window to tell.
Refusal refusal_of(srtp_err_status_t status) {
  switch (status) {
    case srtp_err_status_replay_fail:
    case srtp_err_status_replay_old: return Refusal::Replayed;
    case srtp_err_status_auth_fail: return Refusal::AuthenticationFailed;
    default: return Refusal::Other;
  }
}

std::string srtp_error(std::string_view what, srtp_err_status_t status) {
  switch (refusal_of(status)) {
    case Refusal::Replayed: return std::string(what) + ": replayed packet";
    case Refusal::AuthenticationFailed: return std::string(what) + ": authentication failed";
    case Refusal::Other: break;
  }
  return std::string(what) + ": libsrtp2 error " + std::to_string(static_cast<int>(status));
}

srtp_t session(void* p) { return static_cast<srtp_t>(p); }

}  // namespace

bool ensure_library() {
  // The language runs a static local's initialiser once, and other threads arriving meanwhile wait
  // for it. A failure is remembered too: later calls return false without trying again.
  static const bool ready = [] {
    g_initialisations.fetch_add(1);
    return srtp_init() == srtp_err_status_ok;
  }();
  return ready;
}

std::uint64_t library_initialisations() { return g_initialisations.load(); }

std::expected<std::unique_ptr<Context>, std::string> Context::create(dtls::SrtpProfile profile,
                                                                      std::span<const std::uint8_t> key_salt,
                                                                      Direction direction) {
  if (!ensure_library()) return std::unexpected("libsrtp2 could not be initialised");
  srtp_policy_t policy{};
  if (profile == dtls::SrtpProfile::AeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
    // The key and its salt come as one block: 16 + 12 = 28 bytes for GCM, 16 + 14 = 30 for the
    // counter mode below.
    if (key_salt.size() != 28) return std::unexpected("SRTP key of the wrong length");
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    if (key_salt.size() != 30) return std::unexpected("SRTP key of the wrong length");
  }
  // The wildcard lets one policy cover every SSRC in this direction, so streams need not be
  // announced before their first packet.
  policy.ssrc.type = direction == Direction::Outbound ? ssrc_any_outbound : ssrc_any_inbound;
  // policy.key wants a mutable pointer, hence the copy. It has to live until srtp_create has
  // derived the session keys from it.
  std::vector<std::uint8_t> key(key_salt.begin(), key_salt.end());
  policy.key = key.data();
  policy.window_size = k_replay_window;
  // Protecting a second packet with an already used sequence number fails, because encrypting
  // again under the same index would reuse the keystream.
  policy.allow_repeat_tx = 0;
  policy.next = nullptr;
  std::unique_ptr<Context> context(new Context());
  srtp_t created = nullptr;
  const auto status = srtp_create(&created, &policy);
  if (status != srtp_err_status_ok) return std::unexpected(srtp_error("Cannot create the SRTP session", status));
  context->m_session = created;
  return context;
}

Context::~Context() {
  if (m_session != nullptr) srtp_dealloc(session(m_session));
}

namespace {

using Transform = srtp_err_status_t (*)(srtp_t, void*, int*);

// One libsrtp2 transform in place; protection needs room for the trailer.
srtp_err_status_t transform(void* context, std::vector<std::uint8_t>& packet, Transform step, std::size_t room) {
  // libsrtp2 takes the length in and hands the new one back through the same int, without knowing
  // the buffer's capacity, so the vector grows first. On failure the old size returns, though not
  // necessarily the old bytes.
  const std::size_t plain = packet.size();
  packet.resize(plain + room);
  int length = static_cast<int>(plain);
  const auto status = step(session(context), packet.data(), &length);
  packet.resize(status == srtp_err_status_ok ? static_cast<std::size_t>(length) : plain);
  return status;
}

}  // namespace

bool Context::protect_rtp(std::vector<std::uint8_t>& packet) {
  const std::size_t plain = packet.size();
  packet.resize(plain + k_max_trailer);
  const auto length = protect_rtp(packet, plain);
  // On failure this takes back the room added above, so the packet keeps its former length.
  packet.resize(length.value_or(plain));
  return length.has_value();
}

std::optional<std::size_t> Context::protect_rtp(std::span<std::uint8_t> buffer, std::size_t plain) {
  // The first test keeps the subtraction from wrapping: with a buffer of 10 and plain at 20, 10 -
  // 20 would be a huge unsigned number and pass as ample room.
  if (plain > buffer.size() || buffer.size() - plain < k_max_trailer) return std::nullopt;
  int length = static_cast<int>(plain);
  // The authentication tag is written behind the payload: 100 bytes become 110 with the 80-bit
  // HMAC tag, or 116 with GCM.
  if (srtp_protect(session(m_session), buffer.data(), &length) != srtp_err_status_ok) return std::nullopt;
  return static_cast<std::size_t>(length);
}

bool Context::protect_rtcp(std::vector<std::uint8_t>& packet) {
  // SRTCP also appends a 4-byte index besides the tag, so k_max_trailer must cover both.
  return transform(m_session, packet, srtp_protect_rtcp, k_max_trailer) == srtp_err_status_ok;
}

std::expected<void, std::string> Context::unprotect_rtp(std::vector<std::uint8_t>& packet) {
  const auto status = transform(m_session, packet, srtp_unprotect, 0);
  if (status != srtp_err_status_ok) return std::unexpected(srtp_error("SRTP packet refused", status));
  return {};
}

// For callers that own the buffer: it isn't resized, and only the returned number of bytes is the
// packet. The reason comes back as a Refusal, so no string is built for a refused packet.
std::expected<std::size_t, Refusal> Context::unprotect_rtp_in_place(std::span<std::uint8_t> packet) {
  int length = static_cast<int>(packet.size());
  const auto status = srtp_unprotect(session(m_session), packet.data(), &length);
  if (status != srtp_err_status_ok) return std::unexpected(refusal_of(status));
  return static_cast<std::size_t>(length);
}

std::expected<void, std::string> Context::unprotect_rtcp(std::vector<std::uint8_t>& packet) {
  const auto status = transform(m_session, packet, srtp_unprotect_rtcp, 0);
  if (status != srtp_err_status_ok) return std::unexpected(srtp_error("SRTCP packet refused", status));
  return {};
}

}  // namespace veska::media::rtc::srtp
