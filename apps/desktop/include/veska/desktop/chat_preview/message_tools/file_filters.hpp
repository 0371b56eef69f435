#pragma once

/// The file types the attachment dialogs offer: the full set of five rows
/// (every supported file, pictures, videos, documents and archives, audio)
/// and the pictures row alone, as the file dialog takes them.

#include <vector>

#include "veska/quirn/dialogs.hpp"

namespace veska::desktop::chat_preview {

/// "Поддерживаемые файлы", "Изображения", "Видео", "Документы и архивы", "Аудио".
[[nodiscard]] std::vector<quirn::PathFilter> full_file_filters();
/// "Изображения" alone.
[[nodiscard]] std::vector<quirn::PathFilter> picture_file_filters();

}  // namespace veska::desktop::chat_preview
