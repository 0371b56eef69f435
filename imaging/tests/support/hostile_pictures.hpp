#pragma once

// Pictures a hostile server could send, made in the test in a few
// milliseconds, and a probe of what a decode allocates: the bytes the
// program asks `operator new` for while the probe is armed, and the peak of
// what it holds then, on every thread (pictures decode on pool threads).
// A test program that uses the probe says VESKA_ALLOCATION_PROBE_OPERATORS
// once, outside any namespace, to count through the global operators.

#include <malloc.h>  // malloc_usable_size; _msize on Windows

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "veska/imaging/image.hpp"

namespace veska::imaging::hostile {

using Bytes = std::vector<std::uint8_t>;

/// CRC-32 as PNG chunks carry it.
inline std::uint32_t png_crc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffU;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

inline void put_be32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

/// A PNG whose header says `width` × `height` RGBA pixels (with a correct
/// checksum) over the data of a 1 × 1 picture: decoded, it would ask for
/// the whole canvas before the data ran out.
inline Bytes png_claiming(std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> pixel = {10, 20, 30, 255};
  Bytes png = encode_png(pixel, 1, 1).value();
  put_be32(png.data() + 16, width);
  put_be32(png.data() + 20, height);
  put_be32(png.data() + 29, png_crc(png.data() + 12, 17));
  return png;
}

/// A JPEG whose frame header says `width` × `height` over the data of an
/// 8 × 8 picture.
inline Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  const std::vector<std::uint8_t> pixels(8 * 8 * 4, 128);
  Bytes jpeg = encode_jpeg(pixels, 8, 8, 80).value();
  for (std::size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xff && jpeg[at + 1] == 0xc0) {
      jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<std::uint8_t>(height);
      jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

/// One GIF frame's disposal of the canvas after it is shown.
enum class Disposal : std::uint8_t { Keep = 1, Background = 2, Previous = 3 };

/// A GIF of a `screen` × `screen` canvas and `frames` frames of 1 × 1
/// pixel each (15 bytes a frame, 23 with a disposal), written byte by byte:
/// 200,000 frames take 3 MB and a few milliseconds.
inline Bytes gif_of_frames(std::uint32_t frames, std::uint16_t screen, const std::vector<Disposal>& disposals = {}) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', static_cast<std::uint8_t>(screen), static_cast<std::uint8_t>(screen >> 8),
               static_cast<std::uint8_t>(screen), static_cast<std::uint8_t>(screen >> 8),
               // Two global colours, black and red.
               0x80, 0, 0, 0, 0, 0, 255, 0, 0};
  gif.reserve(gif.size() + std::size_t{frames} * 23 + 1);
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    if (frame < disposals.size()) {
      const auto mode = static_cast<std::uint8_t>(disposals[frame]);
      gif.insert(gif.end(), {0x21, 0xf9, 4, static_cast<std::uint8_t>(mode << 2), 0, 0, 0, 0});
    }
    // The frame at the top left, then the LZW data of one pixel of colour
    // 1 (clear code, 1, end code at 3 bits: 0x4c 0x01).
    gif.insert(gif.end(), {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4c, 0x01, 0});
  }
  gif.push_back(0x3b);
  return gif;
}

/// What the program allocated through `operator new` while a probe was
/// armed. One probe at a time.
class AllocationProbe {
 public:
  AllocationProbe() {
    auto& s = state();
    s.asked.store(0);
    s.live.store(0);
    s.peak.store(0);
    s.armed.store(true);
  }
  ~AllocationProbe() { state().armed.store(false); }
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  /// Bytes asked for since the probe was armed, freed or not.
  [[nodiscard]] std::uint64_t asked() const { return state().asked.load(); }
  /// The most the program held at once beyond what it held when armed.
  [[nodiscard]] std::int64_t peak() const { return state().peak.load(); }

  static std::size_t usable_size(void* block) {
#if defined(_WIN32)
    return _msize(block);
#else
    return malloc_usable_size(block);
#endif
  }

  static void* allocate(std::size_t size) {
    void* block = try_allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  static void* try_allocate(std::size_t size) noexcept {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    auto& s = state();
    if (s.armed.load(std::memory_order_relaxed)) {
      s.asked.fetch_add(size, std::memory_order_relaxed);
      const std::int64_t live =
          s.live.fetch_add(static_cast<std::int64_t>(usable_size(block)), std::memory_order_relaxed) +
          static_cast<std::int64_t>(usable_size(block));
      std::int64_t peak = s.peak.load(std::memory_order_relaxed);
      while (live > peak && !s.peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
      }
    }
    return block;
  }
  static void release(void* block) {
    if (block == nullptr) return;
    auto& s = state();
    if (s.armed.load(std::memory_order_relaxed)) {
      s.live.fetch_sub(static_cast<std::int64_t>(usable_size(block)), std::memory_order_relaxed);
    }
    std::free(block);
  }

 private:
  struct State {
    std::atomic<bool> armed{false};
    std::atomic<std::uint64_t> asked{0};
    std::atomic<std::int64_t> live{0};
    std::atomic<std::int64_t> peak{0};
  };
  static State& state() {
    static State s;
    return s;
  }
};

}  // namespace veska::imaging::hostile

// NOLINTBEGIN: the replaceable global allocation functions
// Every form that takes a plain block is replaced, the nothrow ones too:
// std::stable_sort's buffer comes from nothrow new and goes back through the
// plain delete, so a program replacing only some forms would pair one
// allocator's block with another's release (the address sanitizer's
// alloc-dealloc-mismatch). The aligned forms keep the runtime's own pair.
#define VESKA_ALLOCATION_PROBE_OPERATORS                                                                      \
  void* operator new(std::size_t size) { return veska::imaging::hostile::AllocationProbe::allocate(size); }   \
  void* operator new[](std::size_t size) { return veska::imaging::hostile::AllocationProbe::allocate(size); } \
  void* operator new(std::size_t size, const std::nothrow_t&) noexcept {                                      \
    return veska::imaging::hostile::AllocationProbe::try_allocate(size);                                      \
  }                                                                                                           \
  void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {                                    \
    return veska::imaging::hostile::AllocationProbe::try_allocate(size);                                      \
  }                                                                                                           \
  void operator delete(void* block) noexcept { veska::imaging::hostile::AllocationProbe::release(block); }    \
  void operator delete[](void* block) noexcept { veska::imaging::hostile::AllocationProbe::release(block); }  \
  void operator delete(void* block, std::size_t) noexcept {                                                   \
    veska::imaging::hostile::AllocationProbe::release(block);                                                 \
  }                                                                                                           \
  void operator delete[](void* block, std::size_t) noexcept {                                                 \
    veska::imaging::hostile::AllocationProbe::release(block);                                                 \
  }                                                                                                           \
  void operator delete(void* block, const std::nothrow_t&) noexcept {                                         \
    veska::imaging::hostile::AllocationProbe::release(block);                                                 \
  }                                                                                                           \
  void operator delete[](void* block, const std::nothrow_t&) noexcept {                                       \
    veska::imaging::hostile::AllocationProbe::release(block);                                                 \
  }
// NOLINTEND
