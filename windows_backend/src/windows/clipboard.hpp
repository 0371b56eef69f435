#pragma once

// The Windows clipboard as the framework's clipboard content: text with the
// framework's hash and metadata beside it, pictures in their registered
// formats (and as PNG and a device-independent bitmap for other programs),
// and the file lists other programs copy. Whatever another program placed
// there is read within bounds. Interface thread.

#include <windows.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/quirn/clipboard.hpp"

namespace veska::windows_backend {

/// The largest block read from the clipboard or a drop (512 MiB).
inline constexpr std::size_t k_clipboard_block_limit = 536'870'912;

/// Replaces the clipboard with `content`; every failure is logged.
void write_clipboard(const quirn::ClipboardContent& content);
/// What the clipboard holds that the framework understands; none when it
/// cannot be opened or holds nothing readable. Blocks over `block_limit`
/// bytes are left out.
[[nodiscard]] std::optional<quirn::ClipboardContent> read_clipboard(std::size_t block_limit = k_clipboard_block_limit);

/// The paths of a dropped-file list (a DROPFILES block of `bytes`), read
/// only inside the block: a list that is not terminated ends at the block's
/// end; names that are not valid text are logged and left out.
[[nodiscard]] std::vector<std::string> read_drop_file_names(std::span<const std::byte> bytes);

/// The registered clipboard formats, registered once per process.
[[nodiscard]] UINT clipboard_hash_format();
[[nodiscard]] UINT clipboard_metadata_format();
[[nodiscard]] UINT clipboard_png_format();

}  // namespace veska::windows_backend
