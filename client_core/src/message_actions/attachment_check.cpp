#include "message_actions/attachment_check.hpp"

#include <cstdint>

namespace veska::client_core::message_actions {

bool attachment_is_valid(const Attachment& attachment) {
  if (static_cast<std::uint64_t>(attachment.size) > 1073741824ULL) return false;
  if (attachment.inline_image.value_or(false) && !attachment.thumbnail) return false;
  if (attachment.waveform &&
      (attachment.waveform->size() != 48 || attachment.media_type != "audio/vnd.veska.voice")) {
    return false;
  }
  const std::string& name = attachment.name;
  if (name.empty() || name.size() > 240 || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(name[i]);
    if (c <= 0x1F || c == '/' || c == '\\' || c == 0x7F) return false;
    // U+0080 … U+009F are written C2 80 … C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<std::uint8_t>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  if (attachment.sha256.size() != 64) return false;
  for (const char c : attachment.sha256) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace veska::client_core::message_actions
