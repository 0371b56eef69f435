#include "veska/client_core/connection/animated_emoji.hpp"

namespace veska::client_core {

const json::RecordDesc& AnimatedEmojiItem::json_record() {
  static const json::RecordDesc desc("AnimatedEmojiItem", {
      json::required("sha256", &AnimatedEmojiItem::sha256),
      json::required("bytes", &AnimatedEmojiItem::bytes),
  });
  return desc;
}

}  // namespace veska::client_core
