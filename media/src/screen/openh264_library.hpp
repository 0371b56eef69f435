// openh264's four entries: on Linux the library is opened on the first
// screen encoder or decoder and kept to the program's end (loaded at start
// it held a third of a mebibyte of every run's memory, most of which never
// shares a screen); on Windows the linked functions.
#pragma once

#include <wels/codec_api.h>

namespace veska::media::screen {

struct OpenH264 {
  decltype(&::WelsCreateSVCEncoder) create_encoder = nullptr;
  decltype(&::WelsDestroySVCEncoder) destroy_encoder = nullptr;
  decltype(&::WelsCreateDecoder) create_decoder = nullptr;
  decltype(&::WelsDestroyDecoder) destroy_decoder = nullptr;
};

/// The entries; null, and no screen is encoded or decoded, when the library
/// or one of them is missing.
[[nodiscard]] const OpenH264* openh264();

}  // namespace veska::media::screen
