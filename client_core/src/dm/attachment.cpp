#include "veska/client_core/dm/attachment.hpp"

#include "veska/base/text.hpp"

namespace veska::client_core::dm {

namespace json = protocol::json;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

const json::EnumDesc& json_enum(json::Tag<AttachmentKind>) {
  static const json::EnumDesc desc("AttachmentKind", {"file", "image", "video", "audio", "voice", "gif"});
  return desc;
}

const json::RecordDesc& Attachment::json_record() {
  static const json::RecordDesc desc("Attachment", {
      json::required("id", &Attachment::id),
      json::required("name", &Attachment::name),
      json::required("size", &Attachment::size),
      json::required("media_type", &Attachment::media_type),
      json::required("sha256", &Attachment::sha256),
      json::required("thumbnail", &Attachment::thumbnail),
      json::defaulted("inline_image", &Attachment::inline_image),
      json::defaulted("waveform", &Attachment::waveform),
      json::defaulted("kind", &Attachment::kind),
      json::defaulted("width", &Attachment::width),
      json::defaulted("height", &Attachment::height),
      json::defaulted("display_side", &Attachment::display_side),
  });
  return desc;
}

std::expected<Attachment, json::ReadError> Attachment::deserialize(std::string_view text) {
  return json::deserialize<Attachment>(text);
}

const json::RecordDesc& PreviewMedia::json_record() {
  // The stored form of the outbox writes `voice` only when it is set.
  static const json::RecordDesc desc("PreviewMedia", {
      json::required("image", &PreviewMedia::image),
      json::required("file", &PreviewMedia::file),
      json::defaulted("voice", &PreviewMedia::voice, json::WhenEmpty::Skip),
  });
  return desc;
}

std::expected<std::optional<PreviewMedia>, json::ReadError> PreviewMedia::deserialize(std::string_view text) {
  return json::deserialize<std::optional<PreviewMedia>>(text);
}

std::expected<PreviewMedia, json::ReadError> PreviewMedia::deserialize_content(const json::Value& value) {
  return json::deserialize_content<PreviewMedia>(value);
}

const json::RecordDesc& Attribution::json_record() {
  static const json::RecordDesc desc("Attribution", {
      json::required("title", &Attribution::title),
      json::required("author", &Attribution::author),
      json::required("source_url", &Attribution::source_url),
      json::required("license_url", &Attribution::license_url),
  });
  return desc;
}

std::expected<std::optional<Attribution>, json::ReadError> Attribution::deserialize(std::string_view text) {
  return json::deserialize<std::optional<Attribution>>(text);
}

bool Attachment::is_valid() const {
  if (size < 0 || size > 1073741824) return false;
  if (inline_image.value_or(false) && !thumbnail) return false;
  if (waveform && (waveform->size() != 48 || media_type != "audio/vnd.veska.voice")) return false;
  if (name.empty() || name.size() > 240 || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size();) {
    const base::CodePoint decoded = base::decode_utf8(name, i);
    if (!decoded.valid) return false;
    i += decoded.length;
    const char32_t c = decoded.value;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '/' || c == '\\') return false;
  }
  if (sha256.size() != 64) return false;
  for (const char c : sha256) {
    if (!is_hex(c)) return false;
  }
  return true;
}

}  // namespace veska::client_core::dm
