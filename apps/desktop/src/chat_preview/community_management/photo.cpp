// A community's picture: the file chosen through the system dialog or
// dropped on the dialog, read and checked off the interface thread, cropped
// in the profile feature's crop dialog, and then kept in the new-community
// dialog, set at once in the local example, or uploaded to the server.

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "veska/client_core/communities/membership_operations.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/dialogs.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
using client_core::ClientError;

constexpr std::string_view k_chooser_failed = "Не удалось открыть окно выбора файла";
constexpr std::string_view k_offline = "Подключение к серверу недоступно.";
constexpr std::string_view k_save_failed = "Не удалось сохранить фото сервера.";
/// How many dropped paths are looked at for the first regular file.
constexpr std::size_t k_dropped_paths_read = 64;

/// The first regular file of `paths`, prepared with the community picture's
/// limits; a drop of nothing but directories cannot be read.
std::expected<profiles::PreparedPicture, std::string_view> load_community_photo_file(
    const std::vector<std::filesystem::path>& paths) {
  for (const std::filesystem::path& path : paths) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    return profiles::prepare_picture_file(path, true);
  }
  return std::unexpected(profiles::k_picture_unreadable_text);
}

/// Waits for the dialog's answer (or takes the dropped paths), prepares the
/// file on the background executor and hands the outcome to the card that
/// asked, in its window; a closed card or window drops it.
quirn::Task<void> await_community_photo(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                        std::optional<quirn::PathsReceiver> dialog,
                                        std::vector<std::filesystem::path> dropped, protocol::Uuid card,
                                        quirn::WindowId window) {
  profiles::PictureLoad load{std::nullopt};
  std::vector<std::filesystem::path> paths = std::move(dropped);
  if (dialog) {
    std::optional<quirn::PathsAnswer> answer = co_await *dialog;
    if (!answer || !*answer) {
      load = std::unexpected(k_chooser_failed);
    } else if (**answer && !(**answer)->empty()) {
      paths.emplace_back((**answer)->front());
    }
  }
  if (!paths.empty()) {
    auto job = app.background().spawn([paths = std::move(paths)]() -> std::expected<profiles::PreparedPicture, std::string_view> {
      try {
        return load_community_photo_file(paths);
      } catch (const std::exception&) {
        // Out of memory on a picture within the limits: it cannot be read.
        return std::unexpected(profiles::k_picture_unreadable_text);
      }
    });
    auto prepared = co_await std::move(job);
    if (!prepared) {
      load = std::unexpected(profiles::k_picture_unreadable_text);
    } else if (!*prepared) {
      load = std::unexpected(prepared->error());
    } else {
      load = std::optional<profiles::PreparedPicture>(std::move(**prepared));
    }
  }
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& root_view, ViewContext& cx) {
    quirn::Window* shown = cx.app().window(window);
    if (shown == nullptr) {
      // The window closed meanwhile: no crop dialog, but the card that asked
      // is usable again (its back step and its photo controls).
      auto& cards = root_view.profile_stack.cards;
      if (const auto found = std::ranges::find(cards, card, &ProfileCard::key); found != cards.end()) {
        found->picture_loading = false;
        if (CommunityForm* form = found->form()) form->busy = false;
        cx.notify();
      }
      return;
    }
    profiles::open_card_crop_editor(root_view, card, std::move(load), *shown, cx);
  });
}

/// Stores the accepted picture (none: removed) in the community and, when
/// `form` still shows it, in the dialog.
void set_community_picture(ChatPreview& view, std::size_t community, const std::optional<quirn::ImageSource>& picture,
                           CommunityForm* form, ViewContext& cx) {
  CommunityEntry& entry = view.communities[community];
  std::vector<quirn::ImageSource> released;
  if (entry.avatar_image && (!picture || entry.avatar_image->id() != picture->id())) released.push_back(*entry.avatar_image);
  entry.avatar_image = picture;
  entry.avatar_loading = false;
  if (!picture && !entry.is_local()) entry.avatar_id = protocol::Uuid{};
  if (form != nullptr) form->photo = picture;
  if (!released.empty()) profiles::drop_pictures(view, released, cx);
}

}  // namespace

bool community_photo_controls_active(const CommunityForm& form) {
  return !form.busy && !form.photo_uploading && !form.photo_editor_open;
}

void pick_community_photo(ChatPreview& view, std::vector<std::filesystem::path> dropped, quirn::Window& window,
                          ViewContext& cx) {
  ProfileCard* card = view.profile_stack.top();
  CommunityForm* form = card != nullptr ? card->form() : nullptr;
  if (form == nullptr || !community_photo_controls_active(*form) || card->crop_editor) return;
  if (dropped.size() > k_dropped_paths_read) dropped.resize(k_dropped_paths_read);
  form->busy = true;
  card->picture_loading = true;
  card->error.reset();
  std::optional<quirn::PathsReceiver> dialog;
  if (dropped.empty()) {
    // No type filter: the format is checked from the bytes once chosen.
    quirn::PathPromptOptions options;
    options.files = true;
    options.directories = false;
    options.multiple = false;
    options.title = "Выбрать фото сервера";
    dialog = cx.app().prompt_for_paths(options);
  }
  cx.spawn([dialog = std::move(dialog), dropped = std::move(dropped), key = card->key, id = window.id()](
               quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
      return await_community_photo(std::move(weak), std::move(app), std::move(dialog), std::move(dropped), key, id);
    }).detach();
  cx.notify();
}

void upload_community_photo(ChatPreview& view, std::optional<quirn::ImageSource> picture, ViewContext& cx) {
  ProfileCard* card = view.profile_stack.top();
  CommunityForm* form = card != nullptr ? card->form() : nullptr;
  if (form == nullptr || form->busy || form->photo_uploading) return;
  const auto* edit = std::get_if<cv::Edit>(&form->view);
  if (edit == nullptr || edit->target.room_key() || edit->target.community() >= view.communities.size()) {
    // The new community's picture goes with its creation.
    std::vector<quirn::ImageSource> released;
    if (form->photo && (!picture || form->photo->id() != picture->id())) released.push_back(*form->photo);
    form->photo = std::move(picture);
    form->photo_changed = true;
    if (!released.empty()) profiles::drop_pictures(view, released, cx);
    cx.notify();
    return;
  }
  const std::size_t community = edit->target.community();
  CommunityEntry& entry = view.communities[community];
  if (entry.is_local()) {
    form->photo_changed = true;
    set_community_picture(view, community, picture, form, cx);
    cx.notify();
    return;
  }
  card->error.reset();
  if (!view.online || view.online->community_session == nullptr || !entry.server_key ||
      !(*entry.server_key == view.online->community_session->account_key())) {
    card->error = std::string(k_offline);
    cx.notify();
    return;
  }
  form->photo_uploading = true;
  std::optional<std::string> body;
  if (picture && picture->bytes()) body.emplace(picture->bytes()->begin(), picture->bytes()->end());
  spawn_background(view, cx,
                   client_core::communities::upload_avatar(view.online->http_client, *view.online->community_session,
                                                           entry.community_id, std::move(body)),
                   [epoch = view.online->community_sync->communities_epoch, operation = form->operation_id, community,
                    id = entry.community_id, server = *entry.server_key, picture = std::move(picture)](
                       ChatPreview& v, std::expected<void, ClientError> result, ViewContext& vcx) {
                     apply_community_photo_result(v, std::move(result), {epoch, operation, community, id, server},
                                                  picture, vcx);
                   });
  cx.notify();
}

void apply_community_photo_result(ChatPreview& view, std::expected<void, ClientError> result,
                                  const CommunityPhotoUpload& upload, std::optional<quirn::ImageSource> picture,
                                  ViewContext& cx) {
  if (!view.online || view.online->community_sync->communities_epoch != upload.epoch) return;
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  if (view.online->community_session == nullptr ||
      !(view.online->community_session->account_key() == upload.server)) {
    return;
  }
  auto& cards = view.profile_stack.cards;
  const auto found = std::ranges::find_if(cards, [&](const ProfileCard& card) {
    const CommunityForm* form = card.form();
    return form != nullptr && form->operation_id == upload.operation;
  });
  CommunityForm* form = found != cards.end() ? found->form() : nullptr;
  if (form != nullptr) form->photo_uploading = false;
  if (!result) {
    // A closed dialog's failure is shown nowhere.
    if (form != nullptr) found->error = std::string(k_save_failed);
    cx.notify();
    return;
  }
  if (upload.community < view.communities.size()) {
    const CommunityEntry& entry = view.communities[upload.community];
    if (!entry.hidden && entry.community_id == upload.id) {
      if (form != nullptr) form->photo_changed = true;
      set_community_picture(view, upload.community, picture, form, cx);
      communities::reload_community_details(view, upload.community, cx);
    }
  }
  cx.notify();
}

void install_community_photo(ChatPreview& view) {
  view.hooks.upload_community_photo = [](ChatPreview& v, quirn::ImageSource picture, ViewContext& cx) {
    upload_community_photo(v, std::move(picture), cx);
  };
}

}  // namespace veska::desktop::chat_preview
