#pragma once

// The photo the media viewer's window tests open: a 640 × 400 gradient (red
// across, green down) written as a PNG file in the temporary folder.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/imaging/image.hpp"

namespace veska::desktop::testing {

inline std::filesystem::path gradient_photo_file() {
  constexpr std::uint32_t width = 640;
  constexpr std::uint32_t height = 400;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(255 * x / width);
      p[1] = static_cast<std::uint8_t>(255 * y / height);
      p[2] = 160;
      p[3] = 255;
    }
  }
  const auto png = imaging::encode_png(pixels, width, height).value();
  const auto path = std::filesystem::temp_directory_path() / ("veska-viewer-" + std::to_string(::getpid()) + ".png");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                              static_cast<std::streamsize>(png.size()));
  return path;
}

/// Gives the first chat one message, "Закат над рекой" by Анна, whose
/// inline picture is the file `photo`.
inline void put_photo_message(chat_preview::ChatPreview& view, const std::filesystem::path& photo) {
  chat_preview::ChatMessage message;
  message.id = 1;
  message.text = "Закат над рекой";
  message.author = "Анна";
  message.time_label = "09:00";
  view.chats[0].messages = {message};
  view.chats[0].message_list.reset(2);
  chat_preview::AttachmentItem item;
  item.name = "закат.png";
  item.inline_media = true;
  item.file = std::make_shared<const chat_preview::PreparedFile>(photo);
  view.message_tools->loaded_messages[{0, 1}].more_attachments = {item};
}

}  // namespace veska::desktop::testing
