// The trained DPDFNet data is not part of the sources. A build configured
// with VESKA_DPDFNET_DATA=<folder> places the folder's files into read-only
// data with .incbin (no generated C arrays):
//   dpdfnet2_48khz_hr.deflate, dpdfnet8_48khz_hr.deflate  raw deflate "DPW7" containers
//   state_template.f32                                     577 little-endian floats
//   dpdfnet2_48khz_hr.sha256, dpdfnet8_48khz_hr.sha256     64 hex digits
// Without it every stream is empty and each load fails at decompression.

#include "embedded_weights.hpp"

#include <cstring>

#ifdef VESKA_DPDFNET_DATA_DIR

#define VESKA_INCBIN(symbol, file)                                 \
  __asm__(".section .rodata\n"                                     \
          ".balign 16\n"                                           \
          ".global " #symbol "\n" #symbol ":\n"                   \
          ".incbin \"" VESKA_DPDFNET_DATA_DIR "/" file "\"\n"      \
          ".global " #symbol "_end\n" #symbol "_end:\n"           \
          ".byte 0\n"                                              \
          ".previous\n")

VESKA_INCBIN(veska_dpdfnet2_stream, "dpdfnet2_48khz_hr.deflate");
VESKA_INCBIN(veska_dpdfnet8_stream, "dpdfnet8_48khz_hr.deflate");
VESKA_INCBIN(veska_dpdfnet_template, "state_template.f32");
VESKA_INCBIN(veska_dpdfnet2_digest, "dpdfnet2_48khz_hr.sha256");
VESKA_INCBIN(veska_dpdfnet8_digest, "dpdfnet8_48khz_hr.sha256");

extern "C" {
extern const std::uint8_t veska_dpdfnet2_stream[], veska_dpdfnet2_stream_end[];
extern const std::uint8_t veska_dpdfnet8_stream[], veska_dpdfnet8_stream_end[];
extern const std::uint8_t veska_dpdfnet_template[], veska_dpdfnet_template_end[];
extern const char veska_dpdfnet2_digest[], veska_dpdfnet2_digest_end[];
extern const char veska_dpdfnet8_digest[], veska_dpdfnet8_digest_end[];
}

namespace veska::noise_suppression {

std::span<const std::uint8_t> embedded_dpdfnet2_stream() {
  return {veska_dpdfnet2_stream, veska_dpdfnet2_stream_end};
}
std::span<const std::uint8_t> embedded_dpdfnet8_stream() {
  return {veska_dpdfnet8_stream, veska_dpdfnet8_stream_end};
}
std::span<const std::uint8_t> embedded_state_template() {
  return {veska_dpdfnet_template, veska_dpdfnet_template_end};
}
const char* embedded_digest(int tier) {
  const char* begin = tier == 8 ? veska_dpdfnet8_digest : veska_dpdfnet2_digest;
  const char* end = tier == 8 ? veska_dpdfnet8_digest_end : veska_dpdfnet2_digest_end;
  // 64 hex digits, perhaps followed by a newline: the byte after them is replaced by the NUL.
  static char copies[2][65];
  char* copy = copies[tier == 8 ? 1 : 0];
  if (end - begin < 64) return nullptr;
  std::memcpy(copy, begin, 64);
  copy[64] = '\0';
  return copy;
}

}  // namespace veska::noise_suppression

#else

namespace veska::noise_suppression {

std::span<const std::uint8_t> embedded_dpdfnet2_stream() { return {}; }
std::span<const std::uint8_t> embedded_dpdfnet8_stream() { return {}; }
std::span<const std::uint8_t> embedded_state_template() { return {}; }
const char* embedded_digest(int) { return nullptr; }

}  // namespace veska::noise_suppression

#endif
