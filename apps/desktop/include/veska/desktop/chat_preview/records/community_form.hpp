#pragma once

/// The community management panel's dialog record, `CommunityForm`, with the
/// page states it holds and its footer. The panel's state is the root view's
/// `ProfileStack`; every operation runs on the interface thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/communities/admin_change.hpp"
#include "veska/client_core/communities/membership_records.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/client_core/communities/room_bodies.hpp"
#include "veska/desktop/chat_preview/invitation_contacts.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/desktop/chat_preview/community_pages.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::ui {
class SettingsSlider;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

namespace communities {
struct MemberRef;
}  // namespace communities

struct MailCountdown;
struct ProfileCard;

/// The room access page's rules: those being edited and the saved
/// baseline, both filled by the first answer after the form opened.
struct PermissionFormRules {
  RoomRules edited{};
  RoomRules baseline{};
  bool received = false;
};

/// The options of an invitation dialog: the link's lifetime, the values
/// saved when the parameters sub-page opened (restored by the back step),
/// and the link issued last.
struct InviteOptions {
  std::optional<std::uint16_t> saved_lifetime_hours;
  std::optional<std::uint8_t> saved_role;
  std::optional<std::string> saved_uses_limit;
  std::optional<std::string> link;
  std::optional<std::chrono::sys_time<std::chrono::milliseconds>> link_expires;
  std::uint16_t lifetime_hours = 720;
};

/// The rule the room access page composes: for which role, and whether it
/// may view and send (both allowed when the page opens).
struct NewRoomRule {
  GuildRole role = GuildRole::Member;
  bool view = true;
  bool send = true;
  friend bool operator==(const NewRoomRule&, const NewRoomRule&) = default;
};

/// Whether the account has an e-mail address, once the method check answered.
enum class EmailPresence : std::uint8_t { NotLoaded, No, Yes };

/// The confirmation state of a deletion or restore dialog: the challenge of
/// the last mailed code and the wait before the next, the way chosen, the
/// dialog's one request on its way, and what the account offers.
struct LifecycleConfirmation {
  std::optional<std::string> challenge;
  /// Shared, so a copied dialog record keeps one ticking wait.
  std::shared_ptr<MailCountdown> resend;
  bool use_email = false;
  bool busy = false;
  EmailPresence has_email = EmailPresence::NotLoaded;
  bool has_password = false;
  bool totp_enabled = false;
};

/// The tag of a dialog's text field; a dialog has at most one field per tag.
enum class CommunityFormField : std::uint8_t { Name, Description, UsesLimit, ConfirmationName, Search, Code, Password };

/// One text field of a dialog: its caption, its input and its tag.
struct CommunityTextField {
  std::string_view label;
  quirn::Entity<ui::TextInput> input;
  CommunityFormField tag = CommunityFormField::Name;
};

/// One open dialog of the panel. Its error and notice lines are the card's
/// (`ProfileCard::error`, `ProfileCard::status`).
struct CommunityForm {
  CommunityView view;
  /// Enter in the dialog's field submits it.
  bool community_form = false;
  /// The invitation dialog's contacts (`Invite` only).
  std::optional<InvitationContacts> invitation{};
  /// The access page's rules (`Access` only) and the rule it composes.
  std::optional<PermissionFormRules> permission_rules{};
  NewRoomRule new_rule{};
  /// The dialog's request is on its way.
  bool busy = false;
  /// The deletion or restore confirmation (`Lifecycle` only).
  std::optional<LifecycleConfirmation> lifecycle{};
  /// The text fields in creation order.
  std::vector<CommunityTextField> fields{};
  /// Drawn when the dialog opened; requests of the dialog carry it.
  protocol::Uuid operation_id{};
  /// The first stop (also the dialog's identity: its inputs' events act only
  /// while the dialog in front carries it), the container and the last stop.
  std::optional<std::array<quirn::FocusHandle, 3>> focus{};
  quirn::ScrollHandle scroll{};
  /// The room's category (creating a room, a room's settings).
  std::optional<std::size_t> category{};
  /// A room open to every member, or a public community.
  bool open = true;
  bool voice = false;
  /// A voice room's user limit (creating a room, a voice room's settings).
  std::optional<quirn::Entity<ui::SettingsSlider>> user_limit{};
  /// The role an invitation grants (member).
  std::uint8_t invitation_role = 3;
  std::optional<InviteOptions> invite_options{};
  bool sub_popup = false;
  /// The invitation parameters sub-page is open.
  bool sub_page = false;
  /// A member's page shows its confirmation line, for a removal from the
  /// community (`member_removal_is_kick`) or a ban.
  bool secondary_view_open = false;
  bool member_removal_is_kick = false;
  bool skip_open_animation = false;
  /// The listeners of the fields and the slider, dropped with the dialog
  /// (shared, so a copied record does not cut them).
  std::shared_ptr<std::vector<quirn::Subscription>> subscriptions{};

  /// The text of the field tagged `tag` as typed; the dialog must have it.
  [[nodiscard]] const std::string& field_text(const quirn::App& app, CommunityFormField tag) const;
  /// The name field's text without leading and trailing Unicode spaces.
  [[nodiscard]] std::string trimmed_name(const quirn::App& app) const;
  [[nodiscard]] const CommunityTextField* field(CommunityFormField tag) const;
  /// The choices the footer compares with what the dialog edits: whether
  /// voice messages are allowed and the community is public (none: not
  /// chosen), the header styles (loaded, edited) and the photo editor.
  std::optional<bool> voice_messages_choice{};
  std::optional<bool> public_choice{};
  std::optional<client_core::communities::GuildHeader> loaded_header{};
  std::optional<client_core::communities::GuildHeader> edited_header{};
  bool photo_editor_open = false;
  /// The picture chosen in the dialog (none: none chosen, or removed), the
  /// mark that this choice replaces the community's picture, and the
  /// community picture's upload on its way.
  std::optional<quirn::ImageSource> photo{};
  bool photo_changed = false;
  bool photo_uploading = false;

  /// Whether the trimmed name passes the name rule with `least` to `most`
  /// characters (UTF-16 units): the length and the characters allowed.
  [[nodiscard]] bool name_is_valid(const quirn::App& app, std::size_t least, std::size_t most) const;
};

/// The footer of a dialog: its primary button and the buttons' states.
struct CommunityFooter {
  std::string_view id;
  std::string_view label;
  /// The button variant: 0 primary, 3 destructive.
  std::uint8_t variant = 0;
  bool cancel_disabled = false;
  bool primary_disabled = false;
  bool primary_busy = false;
  friend bool operator==(const CommunityFooter&, const CommunityFooter&) = default;
};
}  // namespace veska::desktop::chat_preview
