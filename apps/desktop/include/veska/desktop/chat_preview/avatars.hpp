#pragma once

/// The round pictures of people and chats: the avatar element, its image
/// lookup and a chat's picture with the activity dot. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview {

// --- Avatars ---
/// The circular picture of a chat, with the activity dot of an active peer.
[[nodiscard]] quirn::AnyElement chat_avatar(const ChatPreview& view, std::size_t chat, float size, bool show_activity,
                                            ViewContext& cx);
/// An account's round picture: the own one, a cached picture, the
/// initials of a known name, else the placeholder (the zero id too).
[[nodiscard]] quirn::AnyElement avatar_element(const ChatPreview& view, const protocol::Uuid& account, float size);
/// The other member of chat `chat`'s direct conversation as the signed-in
/// account sees it; the zero id for any other chat, or signed out.
[[nodiscard]] protocol::Uuid chat_peer_account(const ChatPreview& view, std::size_t chat);
/// The cached picture of an account, if any.
[[nodiscard]] const quirn::ImageSource* avatar_image(const ChatPreview& view, const protocol::Uuid& account);

}  // namespace veska::desktop::chat_preview
