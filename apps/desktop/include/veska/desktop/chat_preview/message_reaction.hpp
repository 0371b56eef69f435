#pragma once

/// A message's reaction as the message tools keep it per loaded message and
/// the message row draws it.

#include <cstdint>

namespace veska::desktop::chat_preview::message_list {

/// One reaction of a message: how many people set it and whether the user is one.
struct MessageReaction {
  std::uint64_t count = 0;
  bool mine = false;
  friend bool operator==(const MessageReaction&, const MessageReaction&) = default;
};

}  // namespace veska::desktop::chat_preview::message_list
