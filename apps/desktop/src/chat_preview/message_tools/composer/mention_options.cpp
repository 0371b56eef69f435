// The rows of a mention list: the label rule (name and keyword, or the
// keyword alone when they are the same) and the row itself, whose click
// completes the mention in its host's input and gives that input the focus.

#include "veska/desktop/chat_preview/message_tools/mention_options.hpp"

#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The keyword without its leading "@"s.
std::string_view bare_keyword(std::string_view keyword) {
  while (keyword.starts_with('@')) keyword.remove_prefix(1);
  // The result is a view into the caller's string, so it must not outlive it. "@@anna" gives
  // "anna", and a name made only of "@" gives an empty view.
  return keyword;
}

}  // namespace

// The comparison is byte for byte. A display name "anna" with the user name "@anna" gives "@anna",
// while "Anna" differs in case and gives "Anna · @anna".
std::string mention_option_label(const chat_rules::MentionCandidate& candidate) {
  const std::string_view keyword = bare_keyword(candidate.user_name);
  if (candidate.display_name == keyword) return "@" + std::string(keyword);
  return candidate.display_name + " · @" + std::string(keyword);
}

quirn::AnyElement mention_option_row(const ChatPreview& view, const chat_rules::MentionCandidate& candidate,
                                     std::size_t position, quirn::Entity<ui::TextInput> input) {
  // One string serves both the spoken name and the visible text: it is copied into the node first
  // and moved into the text element last, so the move has to stay the final use.
  std::string label = mention_option_label(candidate);
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::ListItem;
  node.name = label;
  node.actions = {quirn::AccessibilityAction::Click};
  // The entry for all members stands for no single account, so it gets an icon instead of an
  // avatar. Both are drawn at size 20 to keep the labels aligned.
  quirn::AnyElement picture =
      candidate.all_members
          ? quirn::AnyElement(
                quirn::svg().path("icons/at-sign.svg").size(20).text_color(quirn::rgb(theme::k_muted_text)))
          : avatar_element(view, candidate.account_id, 20);
  // The element id is built from the position, so two rows of one list must not share a position.
  return quirn::AnyElement(
      quirn::div()
          .id(quirn::ElementId("mention-option", static_cast<std::int64_t>(position)))
          .accessibility(std::move(node))
          .cursor_pointer()
          .rounded(6)
          .py(5)
          .px_(8)
          .hover([](quirn::StyleEdit& style) { style.bg(quirn::hsla(0, 0, 1, 0.06F)); })
          .focus_visible([](quirn::StyleEdit& style) { style.bg(quirn::hsla(0, 0, 1, 0.10F)); })
          .focusable()
          .flex()
          .flex_row()
          .items_center()
          .gap(8)
          .on_click([input, keyword = std::string(bare_keyword(candidate.user_name))](const quirn::ClickEvent&,
                                                                                     quirn::ElementContext& ecx) {
            // The handler owns its copy of the bare keyword and its own input handle, because the
            // click comes after the candidate reference may have gone.
            mention_pick(input, keyword, ecx);
          })
          .child(std::move(picture))
          .child(quirn::text(std::move(label)).text_size(13).font_weight(quirn::FontWeight::Medium).text_color(
              quirn::rgb(0xFFFFFF))));
}

}  // namespace veska::desktop::chat_preview
