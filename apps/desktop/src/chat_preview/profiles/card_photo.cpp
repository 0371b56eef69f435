// A community card's picture: the crop dialog the card owns once the chosen
// picture is prepared, and the cropped JPEG handed on as the community's
// photo.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::profiles {

void open_card_crop_editor(ChatPreview& view, const protocol::Uuid& card, PictureLoad load, quirn::Window& window,
                           ViewContext& cx) {
  auto& cards = view.profile_stack.cards;
  const auto found = std::ranges::find(cards, card, &ProfileCard::key);
  // The card closed while its picture loaded.
  if (found == cards.end()) return;
  found->picture_loading = false;
  const CommunityManagementOperations& dialog = *view.community_management_operations;
  run_operation(dialog.end_form_wait, view, *found);
  if (!load) {
    found->error = std::string(load.error());
  } else if (*load) {
    found->crop_editor.emplace(**load, view.profiles->next_crop_identity++, [&cx] { return cx.app().focus_handle(); });
    run_operation(dialog.set_photo_editor_open, view, *found, true);
    window.element_context().focus(found->crop_editor->crop_focus);
  }
  cx.notify();
}

void apply_card_crop_outcome(ChatPreview& view, const protocol::Uuid& card, crop_editor::CropOutcome outcome,
                             ViewContext& cx) {
  ProfileCard* top = view.profile_stack.top();
  // A card above it came meanwhile: that one's dialog is the one shown.
  if (top == nullptr || top->key != card) return;
  top->crop_editor.reset();
  run_operation(view.community_management_operations->set_photo_editor_open, view, *top, false);
  if (view.main_window && view.profile_stack.focus) {
    if (quirn::Window* window = cx.app().window(*view.main_window)) {
      window->element_context().focus(*view.profile_stack.focus);
    }
  }
  if (outcome.jpeg && view.hooks.upload_community_photo) {
    view.hooks.upload_community_photo(
        view, quirn::ImageSource::from_bytes(std::move(*outcome.jpeg), quirn::ImageFormat::Jpeg, k_avatar_limits), cx);
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::profiles
