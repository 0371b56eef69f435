#include "veska/client_core/dm/attachment.hpp"

namespace veska::client_core {

namespace json = protocol::json;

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

}  // namespace veska::client_core
