#pragma once

// SRTP and SRTCP through libsrtp2: one context per direction, keyed from the
// DTLS export. libsrtp2 is initialised once per process, whatever the number
// of sessions and threads.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/dtls/dtls_endpoint.hpp"

namespace veska::media::rtc::srtp {

/// Replayed packets within this many are refused.
inline constexpr unsigned k_replay_window = 1024;
/// Room a protected packet needs beyond its plain size.
inline constexpr std::size_t k_max_trailer = 144;

enum class Direction : std::uint8_t { Outbound, Inbound };
/// Why libsrtp2 refused a packet.
enum class Refusal : std::uint8_t { Replayed, AuthenticationFailed, Other };

/// Initialises libsrtp2 once; false when it failed (then no session works).
[[nodiscard]] bool ensure_library();
/// How many times `srtp_init` ran in this process (0 or 1).
[[nodiscard]] std::uint64_t library_initialisations();

class Context {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<Context>, std::string> create(dtls::SrtpProfile profile,
                                                                                   std::span<const std::uint8_t> key_salt,
                                                                                   Direction direction);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  /// Protects `packet` in place (it grows by the trailer).
  [[nodiscard]] bool protect_rtp(std::vector<std::uint8_t>& packet);
  [[nodiscard]] bool protect_rtcp(std::vector<std::uint8_t>& packet);
  /// Protects the first `plain` bytes of `buffer` in place, which must have
  /// `k_max_trailer` bytes of room past them; returns the protected length.
  [[nodiscard]] std::optional<std::size_t> protect_rtp(std::span<std::uint8_t> buffer, std::size_t plain);
  /// Unprotects in place; the error names what libsrtp2 refused.
  [[nodiscard]] std::expected<void, std::string> unprotect_rtp(std::vector<std::uint8_t>& packet);
  /// Unprotects `packet` in place and returns its plain length; refusals
  /// build no text, so a flood of forged packets costs no allocation.
  [[nodiscard]] std::expected<std::size_t, Refusal> unprotect_rtp_in_place(std::span<std::uint8_t> packet);
  [[nodiscard]] std::expected<void, std::string> unprotect_rtcp(std::vector<std::uint8_t>& packet);

 private:
  Context() = default;
  void* m_session = nullptr;  // srtp_t
};

}  // namespace veska::media::rtc::srtp
