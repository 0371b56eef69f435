// The pictures of people and chats: an account's round picture from the
// avatar cache, the initials of a known name without one, the placeholder
// otherwise; and a chat's picture with the activity dot of an active peer.

#include "chat_preview/avatars.hpp"

#include <string>

#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/avatar.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// A direct conversation's other member, seen from `own`: the zero id when
/// `own` is neither member.
protocol::Uuid peer_of(const DirectChat& direct, const protocol::Uuid& own) {
  if (direct.first_member == own) return direct.second_member;
  if (direct.second_member == own) return direct.first_member;
  return protocol::Uuid{};
}

}  // namespace

quirn::AnyElement initials_avatar(const std::string& name, float size) {
  return quirn::div()
      .w(size)
      .h(size)
      .flex_none()
      .rounded(9999)
      .bg(quirn::rgb(0x2F6CA4))
      .flex()
      .items_center()
      .justify_center()
      .text_color(quirn::rgb(0xFFFFFF))
      .child(quirn::text(notification_banner::notice_initials(name))
                 .text_size(size * 0.4F)
                 .font_weight(quirn::FontWeight::Medium));
}

const quirn::ImageSource* avatar_image(const ChatPreview& view, const protocol::Uuid& account) {
  if (!view.online || view.online->session == nullptr || account.is_nil()) return nullptr;
  // The signed-in account is drawn from its own profile, so an edited photo
  // shows at once everywhere; everybody else from the cache.
  if (view.online->session->account_id() == account && view.profiles->preview_profile) {
    const auto& photo = view.profiles->preview_profile->photo;
    return photo ? &*photo : nullptr;
  }
  return view.profiles->avatars.get(account);
}

namespace {

/// `avatar_element` for a person whose direct conversation, if any, is
/// among the first `searched` chats or is the chat `known`.
quirn::AnyElement person_avatar(const ChatPreview& view, const protocol::Uuid& account, float size,
                                std::size_t searched, const ChatEntry* known) {
  if (account.is_nil()) return ui::Avatar{size, false}.render();
  if (const quirn::ImageSource* picture = avatar_image(view, account)) return profiles::avatar_image_element(*picture, size);
  const bool own = view.online && view.online->session && view.online->session->account_id() == account;
  if (own) return initials_avatar(chat_rules::own_display_name(view), size);
  // Without member profiles the name of a person is the title of the
  // direct conversation with them.
  if (view.online && view.online->session) {
    for (std::size_t chat = 0; chat < searched; ++chat) {
      const ChatEntry& entry = view.chats[chat];
      if (entry.direct && !entry.favourites && peer_of(*entry.direct, view.online->session->account_id()) == account) {
        return initials_avatar(entry.title, size);
      }
    }
    if (known != nullptr) return initials_avatar(known->title, size);
  }
  return ui::Avatar{size, false}.render();
}

}  // namespace

protocol::Uuid chat_peer_account(const ChatPreview& view, std::size_t chat) {
  if (!view.online || !view.online->session || chat >= view.chats.size()) return protocol::Uuid{};
  const ChatEntry& entry = view.chats[chat];
  if (!entry.direct || entry.favourites) return protocol::Uuid{};
  return peer_of(*entry.direct, view.online->session->account_id());
}

quirn::AnyElement avatar_element(const ChatPreview& view, const protocol::Uuid& account, float size) {
  return person_avatar(view, account, size, view.chats.size(), nullptr);
}

quirn::AnyElement chat_avatar(const ChatPreview& view, std::size_t chat, float size, bool show_activity,
                              ViewContext& cx) {
  const ChatEntry& entry = view.chats[chat];
  if (entry.favourites) return ui::Avatar{size, true}.render();
  protocol::Uuid peer{};
  if (view.online && view.online->session && entry.direct)
    peer = peer_of(*entry.direct, view.online->session->account_id());
  // The chat list draws a row per visible chat on every frame: the peer's
  // conversation is this chat unless an earlier one has the same peer, so
  // only the chats before it are searched, not all of them for each row.
  quirn::AnyElement avatar = person_avatar(view, peer, size, chat, &entry);
  if (!show_activity || !chat_peer_active(view, chat, cx)) return avatar;
  const float dot = size >= 38 ? 7.0F : 5.6F;
  return quirn::div()
      .relative_pos()
      .flex_none()
      .child(std::move(avatar))
      .child(quirn::div().absolute().right(0).bottom(0).w(dot).h(dot).rounded(9999).bg(quirn::rgb(theme::k_accent)));
}

}  // namespace veska::desktop::chat_preview
