#pragma once

/// The rows of a mention list under a text input (the composer, the
/// attachment caption, the forwarding comment): one member that matches the
/// typed "@" query per row; a click completes the mention in that input.

#include <cstddef>
#include <string>

#include "veska/desktop/chat_preview/mention_names.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::ui {
class TextInput;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

struct ChatPreview;

/// A row's label: the display name, " · @" and the keyword (without its
/// leading "@"s) when they differ, else "@" and the keyword.
[[nodiscard]] std::string mention_option_label(const chat_rules::MentionCandidate& candidate);

/// Row `position` ("mention-option" and the position) for `candidate`: the
/// at sign (the all-members entry) or the member's avatar, then the label;
/// a click completes the mention in `input` and gives it the focus.
[[nodiscard]] quirn::AnyElement mention_option_row(const ChatPreview& view,
                                                   const chat_rules::MentionCandidate& candidate,
                                                   std::size_t position, quirn::Entity<ui::TextInput> input);

}  // namespace veska::desktop::chat_preview
