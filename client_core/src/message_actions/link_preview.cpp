/*
 * Turns a link preview answer into the LinkPreview held by the client. Text and video are filled
 * in first, so a picture that is missing, is not valid base64 or is of another format only leaves
 * the image empty and never fails the conversion.
 */
#include "veska/client_core/message_actions/link_preview.hpp"

#include <span>

#include "veska/imaging/image.hpp"
#include "veska/protocol/base64.hpp"

namespace veska::client_core::message_actions {

// The format is judged from the bytes themselves; whatever sniffs as neither PNG nor JPEG gives
// nullopt.
std::optional<EncodedImage::Format> preview_image_format(std::string_view bytes) {
  const auto format = imaging::sniff_format(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (format == imaging::ImageFormat::Png) return EncodedImage::Format::Png;
  if (format == imaging::ImageFormat::Jpeg) return EncodedImage::Format::Jpeg;
  return std::nullopt;
}

LinkPreview to_link_preview(LinkPreviewResponse answer) {
  LinkPreview out;
  out.site_name = std::make_shared<const std::string>(std::move(answer.site_name));
  out.title = std::make_shared<const std::string>(std::move(answer.title));
  if (answer.description) out.description = std::make_shared<const std::string>(std::move(*answer.description));
  out.video = answer.video;
  if (!answer.image_base64) return out;
  auto bytes = protocol::decode_base64(*answer.image_base64);
  if (!bytes) return out;
  const auto format = preview_image_format(*bytes);
  if (!format) return out;
  out.image = EncodedImage{*format, std::make_shared<const std::string>(std::move(*bytes))};
  // The size is set only beside an accepted image and only as a pair: a width of 640 without a
  // height leaves image_size empty.
  if (answer.image_width && answer.image_height) out.image_size.emplace(*answer.image_width, *answer.image_height);
  return out;
}

}  // namespace veska::client_core::message_actions
