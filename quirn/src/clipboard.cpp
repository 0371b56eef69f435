/*
 * Derives 64-bit hashes from clipboard content: text goes through seahash(), while an image gets
 * its id from image_content_hash() and carries it along with its bytes.
 */
#include "veska/quirn/clipboard.hpp"

#include "veska/quirn/image.hpp"

#include <cstring>

namespace veska::quirn {

namespace {

std::uint64_t diffuse(std::uint64_t x) {
  x *= 0x6eed0e9da4d94a4fULL;
  std::uint64_t a = x >> 32;
  std::uint64_t b = x >> 60;
  // The top four bits of x pick how far its upper half is shifted, 0 to 15, before it is folded
  // in.
  x ^= a >> b;
  x *= 0x6eed0e9da4d94a4fULL;
  return x;
}

/// Up to eight bytes as a little-endian number.
std::uint64_t read_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::uint64_t seahash(std::string_view bytes) {
  std::uint64_t state[4] = {0x16f11fe89b0d677cULL, 0xb480a793d8e6c86cULL, 0x6fe2e5aaf078ebc9ULL,
                            0x14f994a4c5259381ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  // Words go to the four lanes in turn; the last one may be short.
  std::size_t lane = 0;
  while (left > 0) {
    // Twenty bytes make words of 8, 8 and 4, which go to lanes 0, 1 and 2.
    std::size_t n = left < 8 ? left : 8;
    state[lane] = diffuse(state[lane] ^ read_le(p, n));
    lane = (lane + 1) % 4;
    p += n;
    left -= n;
  }
  std::uint64_t a = state[0] ^ state[1];
  std::uint64_t c = state[2] ^ state[3];
  a ^= c;
  // A short word reads the same with or without trailing zero bytes; mixing in the length tells
  // such inputs apart.
  a ^= static_cast<std::uint64_t>(bytes.size());
  return diffuse(a);
}

std::uint64_t clipboard_text_hash(std::string_view text) {
  std::string bytes(text);
  // UTF-8 never contains 0xFF. With it appended, this value is not interchangeable with
  // seahash(text).
  bytes.push_back(static_cast<char>(0xFF));
  return seahash(bytes);
}

ClipboardImage clipboard_image(ImageFormat format, std::vector<std::uint8_t> bytes) {
  // Hashed before the move below, which takes the bytes away.
  const std::uint64_t id = image_content_hash(bytes);
  return ClipboardImage{format, std::move(bytes), id};
}

}  // namespace veska::quirn
