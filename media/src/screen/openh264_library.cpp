/*
 * Resolves the codec's entry points once, in a function-local static, so simultaneous first
 * callers wait for one initialisation and later calls reuse its result.
 */
#include "screen/openh264_library.hpp"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace veska::media::screen {

const OpenH264* openh264() {
#if defined(_WIN32)
  static const OpenH264 linked{&::WelsCreateSVCEncoder, &::WelsDestroySVCEncoder, &::WelsCreateDecoder,
                               &::WelsDestroyDecoder};
  return &linked;
#else
  // The library of the version the codec was built against (its soname, read
  // from the library at configure time).
  static const OpenH264 opened = [] {
    OpenH264 entries;
    void* const library = dlopen(VESKA_OPENH264_SONAME, RTLD_NOW | RTLD_LOCAL);
    // The static keeps this all-null table, so after a failed open this call and later ones return
    // null without another attempt.
    if (library == nullptr) return entries;
    entries.create_encoder = reinterpret_cast<decltype(entries.create_encoder)>(dlsym(library, "WelsCreateSVCEncoder"));
    entries.destroy_encoder =
        reinterpret_cast<decltype(entries.destroy_encoder)>(dlsym(library, "WelsDestroySVCEncoder"));
    entries.create_decoder = reinterpret_cast<decltype(entries.create_decoder)>(dlsym(library, "WelsCreateDecoder"));
    entries.destroy_decoder = reinterpret_cast<decltype(entries.destroy_decoder)>(dlsym(library, "WelsDestroyDecoder"));
    return entries;
  }();
  // One missing symbol withholds the whole table, so a caller tests the returned pointer and not
  // each entry.
  const bool complete = opened.create_encoder != nullptr && opened.destroy_encoder != nullptr &&
                        opened.create_decoder != nullptr && opened.destroy_decoder != nullptr;
  return complete ? &opened : nullptr;
#endif
}

}  // namespace veska::media::screen
