#pragma once

/// The message list's animations that depend only on their inputs: the
/// slide of a message leaving the list, the rows a refreshed page lost (kept
/// in place while they leave), and the elements of a reaction's burst. The
/// view's side (whether animations are allowed, the marks, the burst record)
/// is `ChatPreview`'s.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/quirn/element.hpp"

namespace veska::desktop::chat_preview::message_list {

// --- A message leaving the list ---

// How long a removed message slides out (`k_erase_time`) and a reaction's
// burst record lives (`k_reaction_burst_time`): records/message_list.hpp.

/// Where a leaving row is drawn at eased progress `d` (0..1), from its place.
struct EraseFrame {
  float left = 0;
  float top = 0;
  float opacity = 1;
  friend bool operator==(const EraseFrame&, const EraseFrame&) = default;
};

/// 28·d px sideways (to the right for the user's own message, to the left
/// for others), 8·d px up, opacity max(1 − d, 0).
[[nodiscard]] EraseFrame erase_frame(float d, bool own);

/// Wraps a history row in its slide out, keyed by chat index and message id
/// (230 ms, played once).
[[nodiscard]] quirn::AnyElement erasing_row(quirn::AnyElement row, std::size_t chat, std::uint64_t message, bool own);

// --- A refreshed page ---

/// The rows of `current` a new page lost: those at or after the page's first
/// position (every row for an empty page) that the page does not hold, in
/// their order. Rows older than the page never count as lost.
[[nodiscard]] std::vector<ChatMessage> vanished_rows(std::span<const ChatMessage> current,
                                                     std::span<const ChatMessage> page);

/// Puts a leaving row back into `page` (ordered by position) at its place; a
/// row with its position already there stays as it is.
void keep_leaving_row(std::vector<ChatMessage>& page, const ChatMessage& row);

// --- The burst ---

/// The emoji of a chip while its burst plays: bouncing (id
/// "reaction-bounce-{chat}-{message}-{sequence}") with five sparks in the
/// burst colour flying out ("reaction-spark-…-{i}"), 390 ms, played once.
[[nodiscard]] quirn::AnyElement bursting_emoji(std::string_view emoji, std::size_t chat, std::uint64_t message,
                                               std::uint64_t sequence);

}  // namespace veska::desktop::chat_preview::message_list
