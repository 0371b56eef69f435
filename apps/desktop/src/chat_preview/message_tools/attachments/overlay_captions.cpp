// The small pieces the popups over the chat are built from: the notes under
// a cut who-reacted list and under the one-sided deletion question, and the
// shared-file view's neighbour buttons and preview picture.

#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/dividers.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"

namespace veska::desktop::chat_preview {

quirn::Div append_reaction_limit_caption(quirn::Div container) {
  container.child(message_list::muted_caption("Показаны первые 100 участников"));
  return container;
}

quirn::Div append_history_kept_caption(quirn::Div container) {
  container.child(message_list::muted_caption("История будет удалена у вас. У собеседника она сохранится."));
  return container;
}

ui::IconButton shared_file_nav_button(ChatPreview& view, ViewContext& cx, std::string id, ui::IconName icon,
                                      std::string label, int offset) {
  ui::IconButton button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.icon = icon;
  button.disabled = !ask_operation(view.media_operations->lightbox_has_neighbor, false, view, std::int64_t{offset});
  if (!button.disabled) {
    button.on_click = [handle = cx.weak_entity(), offset](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      forward_to_view(handle, ecx.app(), [offset](ChatPreview& v, ViewContext& vcx) {
        run_operation(v.media_operations->step_attachment_popup, v, std::int64_t{offset}, vcx);
      });
    };
  }
  return button;
}

quirn::Div append_shared_file_preview(quirn::Div container, const quirn::ImageSource& picture) {
  container.child(quirn::img(picture).w_full().h(160).object_fit(quirn::ObjectFit::Contain));
  return container;
}

}  // namespace veska::desktop::chat_preview
