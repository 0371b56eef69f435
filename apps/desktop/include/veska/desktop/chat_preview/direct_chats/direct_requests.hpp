#pragma once

/// What other screens hand over when they ask the service about a direct
/// conversation before opening a person's profile card: the card request
/// they captured, and the card steps those screens plug in. The requests
/// and their result closures are `ChatPreview` members
/// (src/chat_preview/direct_chats/direct_requests.cpp).

#include <cstdint>
#include <functional>

#include "veska/client_core/dm/conversation.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/platform_window.hpp"

namespace veska::quirn {
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {

struct ChatPreview;

namespace direct_chats {

/// What a screen asking for a person's profile card captured: the window
/// the card opens in and the screen's own mark of the state it asked in,
/// which the card step compares when the card's turn comes.
struct ProfileCardRequest {
  quirn::WindowId window;
  std::uint64_t generation = 0;
  friend bool operator==(const ProfileCardRequest&, const ProfileCardRequest&) = default;
};

/// A card step: run on the window of the request, after the update that
/// queued it, with the opened conversation.
using ProfileCardStep = std::function<void(ChatPreview&, const client_core::dm::Conversation&,
                                           const ProfileCardRequest&, quirn::Window&, quirn::Context<ChatPreview>&)>;

/// The card steps of the screens that own the cards (absent until they come:
/// no card opens).
struct ProfileCardHooks {
  /// The call's participants menu: adds or finds the person's direct chat
  /// and opens the person's card while the menu's request is still current.
  ProfileCardStep participant;
  /// Person links elsewhere: the own profile page for oneself, else the
  /// person's card (not for a blocked person).
  ProfileCardStep person;
};

}  // namespace direct_chats
}  // namespace veska::desktop::chat_preview
