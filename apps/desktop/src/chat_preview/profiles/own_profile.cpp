// The own profile's display record and its reload from the service.

#include "veska/desktop/chat_preview/profiles/profiles.hpp"

#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online/online.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::desktop::chat_preview {
namespace {

void derive_display_name(PreviewProfile& profile) {
  profile.display_name = protocol::full_name_or(profile.first_name, profile.last_name, profile.username);
}

}  // namespace

std::array<std::string, 5> PreviewProfile::display_values() const {
  return {username, first_name, last_name, bio, birthday};
}

void PreviewProfile::apply_draft(const std::array<std::string, 5>& draft) {
  const profiles::ProfileDraft normalized = profiles::normalize_profile_draft(draft);
  apply_saved(normalized, featured_servers);
}

void PreviewProfile::apply_saved(const std::array<std::string, 5>& texts,
                                 std::vector<client_core::account::FeaturedServer> featured) {
  username = texts[0];
  first_name = texts[1];
  last_name = texts[2];
  bio = texts[3];
  birthday = texts[4];
  featured_servers = std::move(featured);
  derive_display_name(*this);
}

void PreviewProfile::apply_account_profile(const client_core::account::AccountProfile& profile) {
  username = profile.username;
  first_name = profile.first_name;
  last_name = profile.last_name;
  bio = profile.bio;
  const auto date = profile.birthday ? profiles::parse_profile_date(*profile.birthday) : std::nullopt;
  birthday = date ? profiles::display_date(*date) : std::string();
  email = profile.email.value_or("");
  has_password = profile.has_password;
  totp_enabled = profile.totp_enabled;
  featured_servers = profile.featured_servers;
  derive_display_name(*this);
}

void PreviewProfile::apply_photo(std::optional<std::string> bytes) {
  if (!bytes) {
    photo.reset();
    backdrop.reset();
    return;
  }
  // The handle keeps the bytes as they came; they decode, within the
  // limits of every person's picture, when first drawn.
  photo = quirn::ImageSource::from_bytes(std::vector<std::uint8_t>(bytes->begin(), bytes->end()),
                                         profiles::k_avatar_limits);
  // The blurred banner is made from the decoded photo by the picture
  // preparation; until it is at hand the header shows no backdrop.
  backdrop.reset();
}

void PreviewProfile::set_email(std::optional<std::string> address) { email = std::move(address).value_or(""); }

void profiles::reload_own_profile(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr) return;
  const std::uint64_t generation = ++root_view.online->profile_request_generation;
  spawn_background(
      root_view, cx,
      client_core::account::own_profile_load_task(root_view.online->http_client, *root_view.online->session),
      [generation](ChatPreview& view, std::expected<client_core::account::OwnProfile, client_core::ClientError> result,
                   ViewContext& vcx) { apply_own_profile(view, std::move(result), generation, vcx); });
}

void profiles::apply_own_profile(ChatPreview& view,
                                 std::expected<client_core::account::OwnProfile, client_core::ClientError> result,
                                 std::uint64_t generation, ViewContext& cx) {
  if (!view.online || view.online->profile_request_generation != generation) return;
  // A failure is silent unless it ends the session.
  if (!result) {
    (void)online::end_session_on_auth_error(view, result.error(), cx);
    return;
  }
  const client_core::account::AccountProfile& profile = result->profile;
  PreviewProfile& shown = view.profiles.preview_profile ? *view.profiles.preview_profile
                                                        : view.profiles.preview_profile.emplace();
  shown.apply_account_profile(profile);
  shown.apply_photo(std::move(result->picture));
  view.direct_chats.account_username = profile.username;
  view.direct_chats.account_display_name = shown.display_name;
  view.online->window_title = "Veska — " + view.direct_chats.account_display_name;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
