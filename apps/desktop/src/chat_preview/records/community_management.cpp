#include "veska/desktop/chat_preview/records/community_management.hpp"

#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"

namespace veska::desktop::chat_preview {
namespace {

constexpr std::size_t k_longest_code = 64;

bool bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool invitation_code_shown(std::string_view code) {
  if (code.empty() || code.size() > k_longest_code) return false;
  for (std::size_t at = 0; at < code.size();) {
    const base::CodePoint c = base::decode_utf8(code, at);
    const bool control = c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F);
    if (!c.valid || control || bidi_control(c.value)) return false;
    at += c.length;
  }
  return true;
}

void store_invitation_link(InvitationContacts& invitation, std::string link, std::optional<std::int64_t> expires_ms,
                           InvitationToken token) {
  invitation.link_text = std::move(link);
  if (!expires_ms) {
    invitation.link_state = InvitationLinkState::Permanent;
    invitation.expiry_ms = 0;
  } else if (communities::invitation_expiry(expires_ms)) {
    invitation.link_state = InvitationLinkState::Expiring;
    invitation.expiry_ms = *expires_ms;
  } else {
    // An end outside the calendar is no end the user could be told: the
    // link counts as expired rather than as one that never ends.
    invitation.link_state = InvitationLinkState::Unusable;
    invitation.expiry_ms = 0;
  }
  invitation.identity_token = token;
  invitation.marked.clear();
}

void sync_community_panel(ChatPreview& view) {
  // Only dialogs opened here have their focus stops; the panel is open
  // while one is in front or a context menu is.
  const CommunityForm* form = view.profile_stack.top_form();
  view.community_management_open = view.profile_stack.menu.has_value() || (form != nullptr && form->focus);
}

}  // namespace veska::desktop::chat_preview
