// The own photo's road: the file dialog, the chosen picture read and
// prepared off the interface thread, the crop dialog it opens, the dialog's
// outcome, and the cropped JPEG uploaded (or, in the local example, shown at
// once).

#include <filesystem>
#include <utility>

#include "veska/client_core/account/avatars.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/dialogs.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

constexpr std::string_view k_chooser_failed_text = "Не удалось открыть окно выбора файла.";

/// Waits for the file dialog, prepares the first chosen file on the
/// background executor and hands the outcome to the editor that asked, in
/// its window; a closed editor or window drops it.
quirn::Task<void> await_avatar_file(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                    quirn::PathsReceiver dialog, std::uint64_t identity, quirn::WindowId window) {
  // PathsAnswer has two layers inside the optional: an error, or an optional list of paths. A
  // missing answer and an error both count as a failed chooser, while a dialog closed without a
  // choice leaves load at its starting value.
  std::optional<quirn::PathsAnswer> answer = co_await dialog;
  // The starting value is a success that holds no picture. open_crop_editor reads it as "nothing
  // chosen" and shows neither an error nor a crop dialog.
  PictureLoad load{std::nullopt};
  if (!answer || !*answer) {
    load = std::unexpected(k_chooser_failed_text);
  } else if (**answer && !(**answer)->empty()) {
    // Only the first of several chosen files is used.
    auto job = load_avatar_file(app.background(), path_of_utf8((**answer)->front()));
    auto prepared = co_await std::move(job);
    // Two levels can fail: the background job as a whole, which gets the general unreadable text,
    // and the preparation inside it, which brings its own text in prepared->error().
    if (!prepared) {
      load = std::unexpected(k_picture_unreadable_text);
    } else if (!*prepared) {
      load = std::unexpected(prepared->error());
    } else {
      load = std::optional<PreparedPicture>(std::move(**prepared));
    }
  }
  // The app may have quit while the dialog or the job was pending.
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& root_view, ViewContext& cx) {
    // The window is looked up again by its id, because a pointer taken before the awaits could
    // refer to a window closed since.
    quirn::Window* shown = cx.app().window(window);
    // The identity check keeps a picture away from an editor opened later: a file picked for
    // editor 4 is dropped if editor 5 is the open one by now.
    if (shown == nullptr || !root_view.profiles->editor || root_view.profiles->editor->identity != identity) return;
    open_crop_editor(root_view, std::move(load), *shown, cx);
  });
}

}  // namespace

// Asked twice: when the picker is drawn, to decide whether it reacts to clicks, and again in
// choose_avatar, because the state may have changed between drawing and click. An editor without a
// network part, the local example, needs no extended_profile.
bool picture_choice_allowed(const ProfileEditor& editor) {
  return !editor.avatar_busy && !editor.crop_editor && (!editor.network || editor.network->extended_profile);
}

// Wraps the given avatar in a round button. The camera is in the tree from the start with fully
// transparent colour; hovering the group turns it white over a 55% black veil. Its icon is 24 wide
// from a size of 80 up and 19 below that, so a 64 picture gets 19.
quirn::AnyElement avatar_picker_element(const ChatPreview& view, const RootViewHandle& handle, quirn::AnyElement avatar,
                                        float size) {
  const bool has_photo = view.profiles->preview_profile && view.profiles->preview_profile->photo;
  quirn::Div picker = quirn::div()
                          .id("profile-avatar-picker")
                          .group("profile-avatar-picker")
                          .accessibility(quirn::AccessibilityRole::Button,
                                         std::string(has_photo ? "Изменить фото" : "Добавить фото"))
                          .relative_pos()
                          .w(size)
                          .h(size)
                          .flex_none()
                          .rounded(9999)
                          .overflow_hidden()
                          .child(std::move(avatar));
  // Without permission the picture is still returned, but with no click listener, pointer cursor
  // or camera.
  if (!view.profiles->editor || !picture_choice_allowed(*view.profiles->editor)) return quirn::AnyElement(std::move(picker));
  // The listener keeps the handle and not the view, since it outlives this call; forward_to_view
  // supplies the view at click time.
  picker.cursor_pointer().on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    if (window == nullptr) return;
    forward_to_view(handle, ecx.app(), [&](ChatPreview& root_view, ViewContext& vcx) {
      choose_avatar(root_view, *window, vcx);
    });
  });
  // The camera shows only while the pointer is over the picture.
  picker.child(quirn::div()
                   .absolute()
                   .inset_0()
                   .flex()
                   .items_center()
                   .justify_center()
                   .text_color(quirn::hsla(0, 0, 1, 0))
                   .group_hover("profile-avatar-picker",
                                [](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 0, 0.55F)).text_color(quirn::rgb(0xFFFFFF)); })
                   .child(quirn::svg().path("icons/camera.svg").size(size >= 80 ? 24 : 19).flex_none()));
  return quirn::AnyElement(std::move(picker));
}

void choose_avatar(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!view.profiles->editor || !picture_choice_allowed(*view.profiles->editor)) return;
  ProfileEditor& editor = *view.profiles->editor;
  // Set before the dialog opens, so that a second click is refused by picture_choice_allowed.
  // open_crop_editor clears it again for each of its outcomes.
  editor.avatar_busy = true;
  editor.avatar_error.reset();
  // No type filter: the format is checked from the bytes once chosen.
  quirn::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = false;
  options.title = "Выбрать фото профиля";
  quirn::PathsReceiver dialog = cx.app().prompt_for_paths(options);
  // The task outlives this call, so it carries the editor's identity and the window's id instead
  // of references to either.
  cx.spawn([dialog = std::move(dialog), identity = editor.identity, id = window.id()](
               quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
      return await_avatar_file(std::move(weak), std::move(app), std::move(dialog), identity, id);
    }).detach();
  cx.notify();
}

// Takes the three outcomes of a choice: an error becomes the editor's message, a picture opens the
// crop dialog, and an empty success only ends the busy state.
void open_crop_editor(ChatPreview& view, PictureLoad load, quirn::Window& window, ViewContext& cx) {
  if (!view.profiles->editor) return;
  ProfileEditor& editor = *view.profiles->editor;
  editor.avatar_busy = false;
  quirn::ElementContext& ecx = window.element_context();
  // The file dialog may have taken the focus away with it.
  if (!ecx.focused() && view.focus_handle) ecx.focus(*view.focus_handle);
  if (!load) {
    editor.avatar_error = load.error();
  } else if (*load) {
    // The community cards draw from the same counter, so an own crop editor and a card's never
    // share an identity. apply_crop_result relies on this to tell a late crop from the current
    // dialog.
    editor.crop_editor.emplace(**load, view.profiles->next_crop_identity++,
                               [&cx] { return cx.app().focus_handle(); });
    // Focus goes to the crop area, so the arrow keys move the frame without a click first.
    ecx.focus(editor.crop_editor->crop_focus);
  }
  cx.notify();
}

void apply_crop_outcome(ChatPreview& view, crop_editor::CropOutcome outcome, ViewContext& cx) {
  if (!view.profiles->editor) return;
  // Destroys the crop editor, so pointers and references to it end here. This happens for a cancel
  // as well as for a finished crop.
  view.profiles->editor->crop_editor.reset();
  if (view.main_window && view.focus_handle) {
    // The focus handles of the dialog went with its editor, so the focus returns to the root view
    // and key presses still have a target.
    if (quirn::Window* window = cx.app().window(*view.main_window)) window->element_context().focus(*view.focus_handle);
  }
  // An outcome without a JPEG is a cancel: the dialog is gone and the former photo stays.
  if (outcome.jpeg) save_avatar(view, std::move(outcome.jpeg), cx);
  cx.notify();
}

// An empty jpeg means no photo, not a failure: locally the shown photo is taken away, and online
// the request is sent with an empty optional as its body.
void save_avatar(ChatPreview& view, std::optional<std::vector<std::uint8_t>> jpeg, ViewContext& cx) {
  if (!view.profiles->editor) return;
  ProfileEditor& editor = *view.profiles->editor;
  if (!editor.network || !view.online) {
    // The local example shows the new photo (or none) at once.
    PreviewProfile& shown = view.profiles->preview_profile ? *view.profiles->preview_profile
                                                          : view.profiles->preview_profile.emplace();
    // apply_photo hands back the pictures the profile no longer shows, and drop_pictures releases
    // them.
    drop_pictures(view, shown.apply_photo(std::move(jpeg)), cx);
    cx.notify();
    return;
  }
  editor.avatar_busy = true;
  editor.avatar_error.reset();
  std::optional<std::string> body;
  if (jpeg) body.emplace(jpeg->begin(), jpeg->end());
  // Copied out because the reply can arrive after this editor is gone; the callback holds the
  // number, not the reference.
  const std::uint64_t identity = editor.identity;
  auto request = client_core::account::send_avatar(view.online->http_client, *editor.network->session,
                                                   std::string(client_core::account::k_own_avatar_path),
                                                   std::move(body));
  spawn_background(view, cx, std::move(request),
                   [identity](ChatPreview& root_view, std::expected<void, client_core::ClientError> result,
                              ViewContext& vcx) {
                     // The service has the new photo whether or not the editor is still there.
                     if (result) reload_own_profile(root_view, vcx);
                     // The order matters: an error that ends the session stops here, so the editor
                     // gets a failure text only for the other errors.
                     if (!result && online::end_session_on_auth_error(root_view, result.error(), vcx)) return;
                     apply_avatar_save(root_view, identity, result.has_value(), vcx);
                   });
  cx.notify();
}

void apply_avatar_save(ChatPreview& view, std::uint64_t identity, bool saved, ViewContext& cx) {
  // A reply for an editor that was closed or replaced must not touch the busy flag or error of the
  // present one.
  if (!view.profiles->editor || view.profiles->editor->identity != identity) return;
  ProfileEditor& editor = *view.profiles->editor;
  editor.avatar_busy = false;
  // One text for every kind of failure.
  if (saved) {
    editor.avatar_error.reset();
  } else {
    editor.avatar_error = k_avatar_save_failed_text;
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::profiles
