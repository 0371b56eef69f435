#pragma once

/// What the conversation's tools share with the message list, which sits
/// above them: the list of recently used reactions, and the message list's
/// operations, set by the message list when the view is composed. An
/// operation left empty does nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview::message_list {

/// The clock the user reads times on.
enum class TimeFormat : std::uint8_t { TwentyFourHour, TwelveHour };

/// The most recent reactions kept.
inline constexpr std::size_t k_recent_reactions_limit = 16;

/// Moves `reaction` to the front of `recent` (its other copies removed, the
/// rest in order) and keeps the first 16.
inline void push_recent_reaction(std::vector<std::string>& recent, std::string_view reaction) {
  std::erase_if(recent, [&](const std::string& entry) { return entry == reaction; });
  recent.insert(recent.begin(), std::string(reaction));
  if (recent.size() > k_recent_reactions_limit) recent.resize(k_recent_reactions_limit);
}

struct MessageListOperations {
  /// Plays the burst of an emoji just added to a message (chat, message position, emoji).
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, std::string, ViewContext&)> play_reaction_animation;
};

/// Fills the message list' entries of `view`'s operation record.
void install_message_list_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::message_list
