// The OpenEXR reader's entry, shared by the module that holds it and the
// decoder that opens the module on the first such picture (OpenEXR and the
// libraries it brings are not loaded before).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

/// The module's file name, looked for next to the program, then where the
/// build put it.
#define VESKA_EXR_READER_FILE "libveska_imaging_exr.so"
/// The entry's name in the module.
#define VESKA_EXR_READER_ENTRY "veska_exr_read_bgra"

/// Reads the file `bytes` (of `size`) whose first header's data window the
/// caller has read as `min_x`…`max_x`, `min_y`…`max_y` and checked against
/// its limits, into `bgra`: (max_x - min_x + 1) × (max_y - min_y + 1)
/// straight-alpha 8-bit sRGB pixels, B, G, R, A. Returns 0, or else 1 with
/// what went wrong in `error` (cut to `error_size` bytes, NUL included).
/// Nothing thrown leaves it.
using VeskaExrReadBgra = int (*)(const std::uint8_t* bytes, std::size_t size, std::int64_t min_x, std::int64_t min_y,
                                 std::int64_t max_x, std::int64_t max_y, std::uint8_t* bgra, char* error,
                                 std::size_t error_size);
}
