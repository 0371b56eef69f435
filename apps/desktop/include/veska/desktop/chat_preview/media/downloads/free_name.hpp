#pragma once

/// Placing a finished file in a folder under a free name without ever
/// replacing one: the step the saves into the downloads folder share.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "veska/client_core/files/temp_file.hpp"

namespace veska::desktop::chat_preview::media::downloads {

/// Moves the temporary file to a free name in `folder`: the cleaned name,
/// then its numbered variants ("name (2).ext" …) up to 9999, each tried with
/// a rename that never replaces, so a file made meanwhile under a name is
/// never overwritten. The file is not entered in the downloads index.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> place_in_folder(
    const std::filesystem::path& folder, std::string_view name, client_core::files::TempFile& temporary);

}  // namespace veska::desktop::chat_preview::media::downloads
