// The own profile's display record and its reload from the service.

#include "veska/desktop/chat_preview/profiles/profiles.hpp"

#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online/online.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/runtime/runtime.hpp"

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

std::vector<quirn::ImageSource> PreviewProfile::apply_photo(std::optional<std::vector<std::uint8_t>> bytes) {
  if (!bytes) return replace_photo(std::nullopt, std::nullopt);
  profiles::ProfilePhotoImages images = profiles::profile_photo_images(std::move(*bytes));
  return replace_photo(std::move(images.photo), std::move(images.backdrop));
}

std::vector<quirn::ImageSource> PreviewProfile::replace_photo(std::optional<quirn::ImageSource> new_photo,
                                                              std::optional<quirn::ImageSource> new_backdrop) {
  std::vector<quirn::ImageSource> replaced;
  if (photo) replaced.push_back(std::move(*photo));
  if (backdrop) replaced.push_back(std::move(*backdrop));
  photo = std::move(new_photo);
  backdrop = std::move(new_backdrop);
  return replaced;
}

void PreviewProfile::set_email(std::optional<std::string> address) { email = std::move(address).value_or(""); }

void profiles::drop_pictures(ChatPreview& view, const std::vector<quirn::ImageSource>& pictures, ViewContext& cx) {
  if (pictures.empty() || !view.main_window) return;
  quirn::Window* window = cx.app().window(*view.main_window);
  if (window == nullptr) return;
  for (const quirn::ImageSource& picture : pictures) window->drop_image(picture.id());
}

void profiles::show_own_photo(ChatPreview& view, std::optional<OwnPhotoPictures> pictures, ViewContext& cx) {
  // The photo may come before the profile's texts do.
  PreviewProfile& shown = view.profiles.preview_profile ? *view.profiles.preview_profile
                                                        : view.profiles.preview_profile.emplace();
  std::vector<quirn::ImageSource> replaced =
      pictures ? shown.replace_photo(std::move(pictures->photo), std::move(pictures->backdrop))
               : shown.replace_photo(std::nullopt, std::nullopt);
  drop_pictures(view, replaced, cx);
  cx.notify();
}

runtime::Async<std::optional<profiles::OwnPhotoPictures>> profiles::own_photo_pictures_task(
    std::optional<std::string> bytes) {
  if (!bytes) co_return std::nullopt;
  // The backdrop's decode and blur stay off the interface thread: a blocking
  // job of the network runtime.
  // g++12: the job and its handle are named locals built before the await.
  auto job = [photo = std::vector<std::uint8_t>(bytes->begin(), bytes->end())]() mutable {
    ProfilePhotoImages images = profile_photo_images(std::move(photo));
    return OwnPhotoPictures{std::move(images.photo), std::move(images.backdrop)};
  };
  auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
  auto built = co_await runtime::wait(std::move(handle));
  // A job that ended abnormally leaves the photo as it was shown: a photo
  // picture without its backdrop.
  if (!built) {
    co_return OwnPhotoPictures{quirn::ImageSource::from_bytes(std::vector<std::uint8_t>(bytes->begin(), bytes->end()),
                                                             quirn::ImageFormat::Jpeg, k_avatar_limits),
                               std::nullopt};
  }
  co_return std::move(*built);
}

namespace {

runtime::Async<std::expected<profiles::LoadedOwnProfile, client_core::ClientError>> load_own_profile_task(
    client_core::ApiClient api, client_core::session::Session session) {
  auto loaded = co_await client_core::account::own_profile_load_task(std::move(api), std::move(session));
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  // g++12: the operand is a named local.
  auto pictures_task = profiles::own_photo_pictures_task(std::move(loaded->picture));
  auto pictures = co_await std::move(pictures_task);
  co_return profiles::LoadedOwnProfile{std::move(loaded->profile), std::move(pictures)};
}

}  // namespace

void profiles::reload_own_profile(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr) return;
  const std::uint64_t generation = ++root_view.online->profile_request_generation;
  spawn_background(
      root_view, cx, load_own_profile_task(root_view.online->http_client, *root_view.online->session),
      [generation](ChatPreview& view, std::expected<LoadedOwnProfile, client_core::ClientError> result,
                   ViewContext& vcx) { apply_own_profile(view, std::move(result), generation, vcx); });
}

void profiles::apply_own_profile(ChatPreview& view,
                                 std::expected<LoadedOwnProfile, client_core::ClientError> result,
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
  show_own_photo(view, std::move(result->pictures), cx);
  view.direct_chats.account_username = profile.username;
  view.direct_chats.account_display_name = shown.display_name;
  view.online->window_title = "Veska — " + view.direct_chats.account_display_name;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
