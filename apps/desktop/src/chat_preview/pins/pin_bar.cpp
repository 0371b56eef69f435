// The conversation header's pinned-message rows: one per pin of the chat's
// reading state, in pin order, each jumping to its message.

#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview {

// Builds the rows anew from the chat's reading state at each call and keeps nothing between calls.
// Each row is a pin icon beside a button, and the button's handler goes through the weak view
// handle to message_list::jump_to_message with the chat and the position it captured.
std::vector<quirn::AnyElement> pins::pinned_message_bars(const ChatPreview& root_view, std::size_t chat,
                                                         ViewContext& cx) {
  std::vector<quirn::AnyElement> rows;
  const auto entry = root_view.reading.find(chat);
  // A chat without an entry, or with one whose state has not been filled in, yields an empty list,
  // just as a chat without pins does.
  if (entry == root_view.reading.end() || !entry->second.state) return rows;
  const RootViewHandle handle = cx.weak_entity();
  // Numbers the rows so that element ids stay distinct. The outer row and its button use the same
  // number under different names, and it follows the pin's place in the list, not the message.
  std::int64_t n = 0;
  for (const client_core::message_actions::MessagePin& pin : entry->second.state->pins) {
    const std::string label = pin.shared ? "Общий закреп" : "Личный закреп";
    // An attachment-only message has no text of its own.
    const std::string content = pin.message.content.empty() ? std::string("Вложение") : pin.message.content;
    // Copied out of the pin, because the click comes after this loop and the state that owns the
    // pin may have been replaced by then.
    const auto position = static_cast<std::uint64_t>(pin.message.position.value());
    // The accessibility text joins the kind of pin and the full content, while the visible text
    // may be cut to an ellipsis by the narrow row.
    quirn::Div button = quirn::div()
                            .id(quirn::ElementId("open-message-pin", n))
                            .accessibility(quirn::AccessibilityRole::Button, label + ". " + content)
                            .flex()
                            .flex_row()
                            .items_center()
                            .gap(6)
                            .min_w(0)
                            .px_(6)
                            .py(4)
                            .rounded(5)
                            .cursor_pointer()
                            .text_size(13)
                            .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06F)); })
                            .active([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.10F)); })
                            .child(quirn::text(label).text_size(12).flex_none())
                            .child(quirn::div().min_w(0).child(quirn::text(content).whitespace_nowrap().text_ellipsis()));
    button.on_click([handle, chat, position](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
        message_list::jump_to_message(view, chat, position, vcx);
      });
    });
    rows.emplace_back(quirn::div()
                          .id(quirn::ElementId("message-pin", n))
                          .flex()
                          .flex_row()
                          .items_center()
                          .px_(8)
                          .gap(8)
                          .min_w(0)
                          .child(quirn::svg().path("icons/pin.svg").size(14).flex_none())
                          .child(std::move(button)));
    ++n;
  }
  return rows;
}

}  // namespace veska::desktop::chat_preview
