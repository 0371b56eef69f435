#pragma once

/// One entry of the animated-emoji manifest.

#include <cstdint>
#include <string>

#include "veska/protocol/json_record.hpp"

namespace veska::client_core {

namespace json = protocol::json;

/// The digest and size of the animation file of one emoji key; read as
/// given, the manifest check narrows both.
struct AnimatedEmojiItem {
  std::string sha256;
  std::uint32_t bytes = 0;

  static const json::RecordDesc& json_record();
  friend bool operator==(const AnimatedEmojiItem&, const AnimatedEmojiItem&) = default;
};

}  // namespace veska::client_core
