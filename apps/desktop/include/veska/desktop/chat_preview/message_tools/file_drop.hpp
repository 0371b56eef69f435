#pragma once

/// The chat pane's file-drop overlay: which cards a drag of files from
/// outside is offered (drop as photos, as documents, or the replacement of an
/// edited message's files), and the card element itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/element.hpp"

namespace veska::desktop::chat_preview {

struct ChatPreview;

/// One card of the overlay: its element id, icon, title, hint, and whether
/// dropped files go as photos (1) or as documents (0).
struct FileDropOption {
  std::string_view id;
  std::string_view icon;
  std::string_view title;
  std::string_view hint;
  std::uint8_t as_photo = 0;
  friend bool operator==(const FileDropOption&, const FileDropOption&) = default;
};

/// Whether the overlay shows over chat `chat` now: online or offline rules
/// for the chat and its server, a file drag from outside (`file_drag`), and
/// no call surface or in-app drag.
[[nodiscard]] bool file_drop_overlay_shown(const ChatPreview& view, std::size_t chat, bool file_drag);

/// The cards offered over chat `chat`, in order; empty while a text
/// message of the chat is being edited (then no overlay shows).
[[nodiscard]] std::vector<FileDropOption> file_drop_options(const ChatPreview& view, std::size_t chat);

/// One card: the icon tile, the title and the hint; highlighted while files
/// are dragged over it; a drop hands the paths to `on_drop`.
[[nodiscard]] quirn::AnyElement file_drop_option_card(
    const FileDropOption& option,
    std::function<void(std::vector<std::string>, quirn::ElementContext&)> on_drop);

}  // namespace veska::desktop::chat_preview
