// The own profile's display record, its reload from the service, and the
// own profile page of the settings window that shows it.

#include "veska/desktop/chat_preview/profiles/profiles.hpp"

#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/ui/avatar.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {
namespace {

// The shown name is derived, not stored by the service: it must be worked out again after the
// first name, last name or user name changes. Both functions that write those fields call this
// last.
void derive_display_name(PreviewProfile& profile) {
  profile.display_name = protocol::full_name_or(profile.first_name, profile.last_name, profile.username);
}

}  // namespace

// The order is the one apply_saved reads and the field rules index by, so the three must change
// together.
std::array<std::string, 5> PreviewProfile::display_values() const {
  return {username, first_name, last_name, bio, birthday};
}

// Normalizes the draft and keeps the present featured servers. They are passed by value, so
// apply_saved works on a copy and not on the member it is about to overwrite.
void PreviewProfile::apply_draft(const std::array<std::string, 5>& draft) {
  const profiles::ProfileDraft normalized = profiles::normalize_profile_draft(draft);
  apply_saved(normalized, featured_servers);
}

// Stores the texts exactly as given, so they must already be normalized. The photo, the email and
// the sign-in flags are left alone.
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
  // Turns the service's date into the display notation, 1999-12-31 into 31.12.1999. A missing or
  // unreadable date becomes an empty text, which the page shows as no birthday.
  const auto date = profile.birthday ? profiles::parse_profile_date(*profile.birthday) : std::nullopt;
  birthday = date ? profiles::display_date(*date) : std::string();
  email = profile.email.value_or("");
  has_password = profile.has_password;
  totp_enabled = profile.totp_enabled;
  featured_servers = profile.featured_servers;
  derive_display_name(*this);
}

// No bytes means the photo is removed. The result holds the pictures that were shown before, for
// the caller to hand to drop_pictures.
std::vector<quirn::ImageSource> PreviewProfile::apply_photo(std::optional<std::vector<std::uint8_t>> bytes) {
  if (!bytes) return replace_photo(std::nullopt, std::nullopt);
  profiles::ProfilePhotoImages images = profiles::profile_photo_images(std::move(*bytes));
  return replace_photo(std::move(images.photo), std::move(images.backdrop));
}

// The photo and its backdrop change as a pair, so a new photo never stands before the old one's
// backdrop. Returns none, one or both of the old pictures.
std::vector<quirn::ImageSource> PreviewProfile::replace_photo(std::optional<quirn::ImageSource> new_photo,
                                                              std::optional<quirn::ImageSource> new_backdrop) {
  std::vector<quirn::ImageSource> replaced;
  // The old pictures are moved out before the assignments below overwrite them; afterwards their
  // ids would be lost.
  if (photo) replaced.push_back(std::move(*photo));
  if (backdrop) replaced.push_back(std::move(*backdrop));
  photo = std::move(new_photo);
  backdrop = std::move(new_backdrop);
  return replaced;
}

void PreviewProfile::set_email(std::optional<std::string> address) { email = std::move(address).value_or(""); }

// Tells the main window to let go of pictures that are no longer shown, by their ids. Without a
// main window there is nothing to do.
void profiles::drop_pictures(ChatPreview& view, const std::vector<quirn::ImageSource>& pictures, ViewContext& cx) {
  if (pictures.empty() || !view.main_window) return;
  quirn::Window* window = cx.app().window(*view.main_window);
  if (window == nullptr) return;
  for (const quirn::ImageSource& picture : pictures) window->drop_image(picture.id());
}

// No pictures clears the photo and the backdrop. The old ones are dropped from the window only
// after the record has stopped holding them.
void profiles::show_own_photo(ChatPreview& view, std::optional<OwnPhotoPictures> pictures, ViewContext& cx) {
  // The photo may come before the profile's texts do.
  PreviewProfile& shown = view.profiles->preview_profile ? *view.profiles->preview_profile
                                                        : view.profiles->preview_profile.emplace();
  std::vector<quirn::ImageSource> replaced =
      pictures ? shown.replace_photo(std::move(pictures->photo), std::move(pictures->backdrop))
               : shown.replace_photo(std::nullopt, std::nullopt);
  drop_pictures(view, replaced, cx);
  cx.notify();
}

runtime::Async<std::optional<profiles::OwnPhotoPictures>> profiles::own_photo_pictures_task(
    std::optional<std::string> bytes) {
  // No bytes gives no pictures, which show_own_photo takes as a removed photo.
  if (!bytes) co_return std::nullopt;
  // The backdrop's decode and blur stay off the interface thread: a blocking
  // job of the network runtime.
  // g++12: the job and its handle are named locals built before the await.
  auto job = [photo = std::vector<std::uint8_t>(bytes->begin(), bytes->end())]() mutable {
    ProfilePhotoImages images = profile_photo_images(std::move(photo));
    return OwnPhotoPictures{std::move(images.photo), std::move(images.backdrop)};
  };
  // The job works on its own copy of the bytes, so the original is still here for the fallback
  // below if the job fails.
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

// Loads the texts and the picture, then builds the picture's images, and returns them together so
// that the view gets the whole profile in one step.
runtime::Async<std::expected<profiles::LoadedOwnProfile, client_core::ClientError>> load_own_profile_task(
    client_core::ApiClient api, client_core::session::Session session, std::chrono::milliseconds shown_at_least) {
  // The clock is taken out before the client is moved into the load.
  const std::shared_ptr<runtime::Clock> clock = api.http.clock();
  const runtime::Clock::SteadyTime started = clock->now();
  auto loaded = co_await client_core::account::own_profile_load_task(std::move(api), std::move(session));
  // The wait runs to a moment counted from the start, not from the answer: with 500 ms asked for,
  // a load of 300 ms waits 200 more, and one of 800 ms finds the moment already past. It comes
  // before the error check, so a quick failure is held back too.
  if (shown_at_least > std::chrono::milliseconds::zero()) {
    auto hold = runtime::sleep_until(clock, started + shown_at_least);
    co_await runtime::wait(hold);
  }
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  // g++12: the operand is a named local.
  auto pictures_task = profiles::own_photo_pictures_task(std::move(loaded->picture));
  auto pictures = co_await std::move(pictures_task);
  co_return profiles::LoadedOwnProfile{std::move(loaded->profile), std::move(pictures)};
}

}  // namespace

// Does nothing without a session. Clearing the old error and redrawing first takes the failure
// card away while the new load runs.
void profiles::reload_own_profile(ChatPreview& root_view, ViewContext& cx, std::chrono::milliseconds shown_at_least) {
  if (!root_view.online || root_view.online->session == nullptr) return;
  // Each request takes a new number, which makes the answers to all earlier ones stale.
  const std::uint64_t generation = ++root_view.online->profile_request_generation;
  root_view.profiles->own_profile_error.reset();
  cx.notify();
  spawn_background(
      root_view, cx, load_own_profile_task(root_view.online->http_client, *root_view.online->session, shown_at_least),
      [generation](ChatPreview& view, std::expected<LoadedOwnProfile, client_core::ClientError> result,
                   ViewContext& vcx) { apply_own_profile(view, std::move(result), generation, vcx); });
}

// Runs when a load ends. A failure leaves a profile already on screen as it was, and only sets the
// error text.
void profiles::apply_own_profile(ChatPreview& view,
                                 std::expected<LoadedOwnProfile, client_core::ClientError> result,
                                 std::uint64_t generation, ViewContext& cx) {
  // Checked before the result is looked at, so an old request can neither overwrite newer data nor
  // report its failure over it.
  if (!view.online || view.online->profile_request_generation != generation) return;
  // A failure that does not end the session waits on the profile page,
  // which offers to load again.
  if (!result) {
    // True means the session has been ended, so no profile error is set after it.
    if (online::end_session_on_auth_error(view, result.error(), cx)) return;
    view.profiles->own_profile_error = "Не удалось загрузить профиль. " + result.error().text();
    cx.notify();
    return;
  }
  // This reference stays good to the end, because only the pictures are moved out of the result
  // below.
  const client_core::account::AccountProfile& profile = result->profile;
  // A first profile starts from the example account's record.
  PreviewProfile& shown = view.profiles->preview_profile ? *view.profiles->preview_profile
                                                        : view.profiles->preview_profile.emplace(local_example_account());
  // Must come before the account names are copied below, since it also works out the display name
  // that they and the window title use.
  shown.apply_account_profile(profile);
  show_own_photo(view, std::move(result->pictures), cx);
  view.direct_chats.account_username = profile.username;
  view.direct_chats.account_display_name = shown.display_name;
  view.online->window_title = "Veska — " + view.direct_chats.account_display_name;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview

// --- The own profile page ---

namespace veska::desktop::chat_preview::profiles {
namespace {

constexpr std::uint32_t k_own_card_background = 0x161821;
constexpr std::uint32_t k_page_secondary_text = 0xB8BAC0;

/// A click that reaches the root view with the window it happened in.
template <class Act>
quirn::Handler<quirn::ClickEvent> window_click(const RootViewHandle& handle, Act act) {
  // The handler owns a copy of the handle and the action. The inner function refers to the window
  // and the action by reference, so it is only good for the duration of this click.
  return [handle, act = std::move(act)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    if (window == nullptr) return;
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { act(view, *window, vcx); });
  };
}

quirn::Div profile_card() {
  return quirn::div().flex().flex_col().flex_none().bg(quirn::rgb(k_own_card_background)).rounded(12).p(4);
}

// Takes and returns the row by value with its type unchanged, so the caller can go on chaining an
// id, a size or a handler. The highlight is white at 6 percent under the pointer and 10 percent
// while pressed.
template <class Row>
Row clickable(Row row) {
  return std::move(row)
      .cursor_pointer()
      .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); });
}

// Works with or without a profile: the avatar and the name have their own fallback in
// own_profile_avatar, and only the edit button needs the record.
quirn::AnyElement header_card(ChatPreview& view, const quirn::FocusHandle& close_focus, const RootViewHandle& handle,
                              quirn::ElementContext& ecx) {
  const PreviewProfile* profile = view.profiles->preview_profile ? &*view.profiles->preview_profile : nullptr;
  // A column, so the avatar, the name and the buttons centre on the whole
  // card's width rather than on their own.
  quirn::Div card = quirn::div()
                        .flex()
                        .flex_col()
                        .flex_none()
                        .bg(quirn::rgb(k_own_card_background))
                        .rounded(12)
                        .overflow_hidden()
                        .relative_pos();
  // The backdrop is the photo's: without the photo it is not drawn.
  if (profile != nullptr && profile->photo && profile->backdrop) {
    // Added before the content, and taken out of the layout flow, so that it lies behind the
    // avatar and the buttons without changing the card's height.
    card.child(quirn::img(*profile->backdrop).absolute().inset_0().size_full().rounded(12).object_fit(quirn::ObjectFit::Cover));
  }
  OwnProfileAvatar own = own_profile_avatar(view, 88);
  quirn::AnyElement avatar = std::move(own.avatar);
  // While the editor is open the same avatar is wrapped in the picker, so a click on it can change
  // the photo.
  if (view.profiles->editor) avatar = avatar_picker_element(view, handle, std::move(avatar), 88);

  ui::Button edit;
  edit.id = "edit-profile";
  edit.label = "Редактировать профиль";
  edit.icon = "icons/pencil.svg";
  edit.variant = ui::ButtonVariant::Secondary;
  // Without a loaded profile there are no texts to edit.
  edit.disabled = profile == nullptr;
  edit.on_click = window_click(handle, [](ChatPreview& clicked, quirn::Window& window, ViewContext& vcx) {
    run_operation(clicked.settings_operations->select_settings_page, clicked, settings::k_profile_editor_page, window,
                  vcx);
  });
  ui::IconButton close;
  close.id = "own-profile-close";
  close.label = "Закрыть";
  close.icon = ui::IconName::X;
  // The focus handle comes from the caller, so the button keeps its focus identity from one render
  // to the next.
  close.focus_handle = close_focus;
  close.on_click = window_click(handle, [](ChatPreview& clicked, quirn::Window& window, ViewContext& vcx) {
    run_operation(clicked.settings_operations->close_settings, clicked, window, vcx);
  });

  card.child(quirn::div()
                 .relative_pos()
                 .flex()
                 .flex_col()
                 .items_center()
                 .gap(9)
                 .pt(16)
                 .pr(14)
                 .pb(12)
                 .pl(14)
                 .child(std::move(avatar))
                 .child(quirn::div()
                            .text_size(20)
                            .font_weight(quirn::FontWeight::Medium)
                            .line_height_px(25)
                            .child(quirn::text(std::move(own.name))))
                 .child(quirn::div()
                            .flex()
                            .flex_row()
                            .flex_wrap()
                            .justify_center()
                            .gap(8)
                            .mt(quirn::px(3))
                            .child(std::move(edit).render(ecx))
                            .child(std::move(close).render(ecx))));
  return quirn::AnyElement(std::move(card));
}

/// The failed load's text and the button that loads the profile again.
quirn::AnyElement load_error_card(const std::string& error, const RootViewHandle& handle, quirn::ElementContext& ecx) {
  ui::Button retry;
  retry.id = "own-profile-retry";
  retry.label = "Повторить";
  retry.variant = ui::ButtonVariant::Secondary;
  // The handler holds only the view's handle, and the reload runs through the view rather than
  // from this element.
  retry.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& ccx) {
    forward_own_profile_refresh(handle, ccx.app());
  };
  quirn::Div card = profile_card().id("own-profile-error").gap(8).p(12).items_start();
  card.child(quirn::div()
                 .id("own-profile-error-text")
                 .accessibility(quirn::AccessibilityRole::Status, error)
                 .text_size(13)
                 .text_color(quirn::hsla(0, 1, 0.633F, 1))
                 .child(quirn::text(error)));
  card.child(std::move(retry).render(ecx));
  return quirn::AnyElement(std::move(card));
}

// The copied flag changes both the trailing icon and the spoken description of the user name row,
// so the result of a click is both seen and heard.
quirn::AnyElement information_card(const PreviewProfile& profile, bool copied, const RootViewHandle& handle,
                                   quirn::ElementContext& ecx) {
  quirn::Div username = clickable(profile_info_row("icons/at-sign.svg", "Имя пользователя", "@" + profile.username,
                                                   copied ? "icons/check.svg" : "icons/copy.svg"))
                            .id("copy-profile-username")
                            .flex_1()
                            .min_w(0);
  // The whole row acts as a button, so it gets a spoken name that includes the user name and says
  // what a click does.
  quirn::AccessibilityNode spoken;
  spoken.role = quirn::AccessibilityRole::Button;
  spoken.name = "Скопировать имя пользователя @" + profile.username;
  spoken.description = std::string(copied ? "Скопировано" : "Копирует имя пользователя");
  username.accessibility(std::move(spoken));
  // The name is not captured here: copy_own_username reads it from the record at the time of the
  // click, so a name changed since this render is the one copied.
  username.on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ccx) {
    forward_to_view(handle, ccx.app(), [](ChatPreview& view, ViewContext& vcx) { copy_own_username(view, vcx); });
  });

  ui::IconButton qr;
  qr.id = "own-profile-qr";
  qr.label = std::string(k_profile_qr_title);
  qr.icon = ui::IconName::QrCode;
  qr.on_click = window_click(handle, [](ChatPreview& clicked, quirn::Window& window, ViewContext& vcx) {
    // Asked again at the click, because the profile may be gone since the card was drawn. The code
    // is made from the current user name with "@" in front.
    if (!clicked.profiles->preview_profile) return;
    show_profile_qr(clicked, "@" + clicked.profiles->preview_profile->username, window, vcx);
  });

  quirn::Div card = profile_card();
  card.child(quirn::div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(4)
                 .pr(8)
                 .child(std::move(username))
                 .child(std::move(qr).render(ecx)));
  // An over-long text is cut and an empty one replaced for display only; the record itself is
  // unchanged.
  card.child(profile_info_row("icons/file-text.svg", "О себе", shown_bio(profile.bio), std::nullopt));
  // The record already holds the birthday in the display notation, so it needs no conversion here.
  card.child(profile_info_row("icons/cake.svg", "Дата рождения",
                              profile.birthday.empty() ? std::string(k_no_birthday_text) : profile.birthday,
                              std::nullopt));
  return quirn::AnyElement(std::move(card));
}

}  // namespace

// Gives the picture and the name together so that both come from the same source. A profile
// without a photo gets the plain avatar of the same size.
OwnProfileAvatar own_profile_avatar(const ChatPreview& view, float size) {
  if (view.profiles->preview_profile) {
    const PreviewProfile& profile = *view.profiles->preview_profile;
    std::string name = protocol::full_name_or(profile.first_name, profile.last_name, profile.username);
    if (profile.photo) return {avatar_image_element(*profile.photo, size), std::move(name)};
    return {ui::Avatar{size}.render(), std::move(name)};
  }
  // Without the profile: the signed-in account's user name, or the product's name.
  const std::string& account = view.direct_chats.account_username;
  return {ui::Avatar{size}.render(), account.empty() ? std::string("Veska") : account};
}

// Gives one row for each call, in the order of the featured servers, and no value once they run
// out. The position is kept in the object, so a second pass needs a new one.
std::optional<quirn::AnyElement> OwnServerRows::next_own_server_row() {
  if (next >= servers.size()) return std::nullopt;
  // The position moves on before the row is built, so the early return below cannot give the same
  // server twice.
  const client_core::account::FeaturedServer& server = servers[next++];
  // A listed community the user is a member of, on a server, and not hidden.
  std::optional<std::size_t> position;
  // Finds the first listed community that matches. The position counts hidden entries too: with X
  // hidden, then A and B, server B gives 2. That is the index open_own_profile_server receives.
  for (std::size_t i = 0; i < view->communities.size(); ++i) {
    const CommunityEntry& community = view->communities[i];
    if (community.hidden || !community.server_key || community.community_id != server.id) continue;
    position = i;
    break;
  }
  // A featured server with no such community is still shown, with the icon tile and without a
  // click.
  if (!position) return quirn::AnyElement(featured_server_row(server, nullptr));
  const CommunityEntry& community = view->communities[*position];
  quirn::Div row = clickable(featured_server_row(server, community.avatar_image ? &*community.avatar_image : nullptr))
                       .id(quirn::ElementId("own-profile-server", *position))
                       .accessibility(quirn::AccessibilityRole::Button, server.name);
  // The handle is copied into the handler by name, so the handler does not refer to this
  // short-lived row source, which is gone by the time of the click.
  row.on_click([handle = handle, at = *position](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(),
                    [at](ChatPreview& view, ViewContext& vcx) { pins::open_own_profile_server(view, at, vcx); });
  });
  return quirn::AnyElement(std::move(row));
}

// Builds the page from the top: header, avatar status, then either the load failure or the servers
// and the information. The scroll handle belongs to the caller, so the scroll position outlasts a
// render.
quirn::AnyElement render_own_profile(ChatPreview& view, const quirn::FocusHandle& close_focus,
                                     const quirn::ScrollHandle& profile_scroll, bool copied,
                                     quirn::ElementContext& ecx, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  quirn::Div page = quirn::div()
                        .id("own-profile-scroll")
                        .flex()
                        .flex_col()
                        .flex_grow()
                        .flex_shrink()
                        .min_h(0)
                        .overflow_y_scroll()
                        .track_scroll(profile_scroll)
                        .p(12)
                        .gap(10);
  page.child(header_card(view, close_focus, handle, ecx));
  // Shown only while an avatar change runs or after it has failed; otherwise the page has no empty
  // status row.
  if (view.profiles->editor && (view.profiles->editor->avatar_busy || view.profiles->editor->avatar_error)) {
    page.child(avatar_status_element(*view.profiles->editor));
  }
  // The own desktop activity's card comes with the activity line of the
  // peer profiles; until then the page shows none.
  if (!view.profiles->preview_profile) {
    // The failure card stands in for a missing profile. When a reload fails with a profile
    // present, the page goes on showing that profile.
    if (view.profiles->own_profile_error) page.child(load_error_card(*view.profiles->own_profile_error, handle, ecx));
    return quirn::AnyElement(std::move(page));
  }
  const PreviewProfile& profile = *view.profiles->preview_profile;
  // Without featured servers the whole card is left out, so its caption never stands over nothing.
  if (!profile.featured_servers.empty()) {
    quirn::Div servers = profile_card();
    servers.child(quirn::div()
                      .text_size(12)
                      .text_color(quirn::rgb(k_page_secondary_text))
                      .pt(4)
                      .px_(8)
                      .child(quirn::text(std::string("Серверы"))));
    // The loop below takes rows until the source returns no value, which is after the last
    // featured server.
    OwnServerRows rows{profile.featured_servers, &view, handle};
    while (auto row = rows.next_own_server_row()) servers.child(std::move(*row));
    page.child(std::move(servers));
  }
  page.child(information_card(profile, copied, handle, ecx));
  return quirn::AnyElement(std::move(page));
}

// Copies the bare user name, without the "@" the row shows. Nothing is copied when the settings
// are not shown or no profile is loaded.
void copy_own_username(ChatPreview& view, ViewContext& cx) {
  if (!ask_operation(view.settings_operations->settings_shown, false, view) || !view.profiles->preview_profile) return;
  message_tools::state::copy_settings_text(view, view.profiles->preview_profile->username, cx);
}

// The text goes to the dialog unchanged, so the caller adds the "@".
void show_profile_qr(ChatPreview& view, std::string text, quirn::Window& window, ViewContext& cx) {
  open_qr_dialog(view, std::string(k_profile_qr_title), std::move(text), std::string(k_profile_qr_caption), window, cx);
}

// Fills the table through which other code reaches the profiles without calling them directly. The
// entries capture nothing and get the view with each call, so they hold no reference to the one
// passed here. The table has to be filled before its entries are used.
void install_profiles_operations(ChatPreview& view) {
  // The pointer leads into the view's own record and is null without a profile. It should be used
  // at once and not kept, since replacing or clearing the record ends what it points to.
  view.profiles_operations->own_profile = [](const ChatPreview& self) -> const PreviewProfile* {
    return self.profiles->preview_profile ? &*self.profiles->preview_profile : nullptr;
  };
  view.profiles_operations->qr_dialog_shown = [](const ChatPreview& self) {
    return self.profiles->qr_dialog.has_value();
  };
  view.profiles_operations->peer_profile_open_for = &peer_profile_open_for;
  view.profiles_operations->close_peer_profile = &close_peer_profile;
  view.profiles_operations->render_peer_profile = &render_peer_profile;
  view.profiles_operations->load_missing_avatars = &load_missing_avatars;
  // Forgets the time set for the next refresh and answers whether a batch is still running, so the
  // caller can tell if one is under way. It starts nothing itself.
  view.profiles_operations->restart_avatar_refresh = [](ChatPreview& self) {
    self.profiles->avatars.next_refresh.reset();
    return self.profiles->avatars.batch_running;
  };
  view.profiles_operations->load_own_avatar = &load_own_avatar;
  view.profiles_operations->open_peer_profile = &open_peer_profile;
  view.profiles_operations->refresh_missing_avatars = &refresh_missing_avatars;
  // Only sets the flag that asks for another refresh; no load starts from this call.
  view.profiles_operations->mark_avatars_pending = [](ChatPreview& self) { self.profiles->avatars.refresh_again = true; };
}

}  // namespace veska::desktop::chat_preview::profiles
