// The message list's animations: a removed message sliding out, the rows a
// refreshed page lost kept while they leave, and a new reaction's burst;
// with the view's one test of whether anything may animate.

#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/message_list/animations.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/message_list/reactions.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_list/message_row.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"

namespace veska::desktop::chat_preview {

namespace message_list {

namespace {

constexpr std::chrono::milliseconds k_burst_time{k_burst_ms};

// The row's exit and both parts of the burst are built through this, differing only in duration
// and easing.
quirn::Animation once(std::chrono::milliseconds duration, std::function<float(float)> easing) {
  return quirn::Animation{std::chrono::duration_cast<quirn::Duration>(duration), std::move(easing), false};
}

}  // namespace

// At d = 0 the row is in place and opaque. At 0.5 an own message is 14 to the right, another's 14
// to the left, both 4 up at half opacity. The floor keeps opacity from going negative if the
// easing passes 1.
EraseFrame erase_frame(float d, bool own) {
  const float sideways = 28.0F * d;
  return EraseFrame{own ? sideways : -sideways, -8.0F * d, std::max(1.0F - d, 0.0F)};
}

quirn::AnyElement erasing_row(quirn::AnyElement row, std::size_t chat, std::uint64_t message, bool own) {
  auto holder = quirn::div().relative_pos().w_full().child(std::move(row));
  // Built from the chat and message alone, so each redraw of the leaving row uses the same id
  // while two rows leaving together have different ones.
  const std::string id = "message-erase-" + std::to_string(chat) + "-" + std::to_string(message);
  // The moving box is a child: a list lays its items out as roots, and a
  // root's relative offset would not move it.
  return quirn::div().w_full().child(quirn::with_animation(
      std::move(holder), quirn::ElementId(id), once(k_erase_time, ease_out_bezier), [own](quirn::Div box, float d) {
        const EraseFrame frame = erase_frame(d, own);
        box.left(frame.left).top(frame.top).opacity(frame.opacity);
        return box;
      }));
}

// Rows the page should cover but no longer has. With current ids 3, 5, 6, 8 and a page of 5, 8, 9
// only 6 is returned, since 3 is older than the page and its absence says nothing.
std::vector<ChatMessage> vanished_rows(std::span<const ChatMessage> current, std::span<const ChatMessage> page) {
  // Relies on the page being in ascending id order. An empty page gives 0, so all current rows
  // count as vanished.
  const std::uint64_t low = page.empty() ? 0 : page.front().id;
  std::vector<ChatMessage> vanished;
  for (const ChatMessage& row : current) {
    if (row.id < low) continue;
    const bool kept = std::ranges::any_of(page, [&](const ChatMessage& fresh) { return fresh.id == row.id; });
    if (!kept) vanished.push_back(row);
  }
  return vanished;
}

// The page must be sorted by id and stays so: adding 6 to 5, 8, 9 gives 5, 6, 8, 9. A row whose id
// is already there is not added, and the page's version is kept.
void keep_leaving_row(std::vector<ChatMessage>& page, const ChatMessage& row) {
  const auto place = std::ranges::lower_bound(page, row.id, {}, &ChatMessage::id);
  if (place != page.end() && place->id == row.id) return;
  page.insert(place, row);
}

quirn::AnyElement bursting_emoji(std::string_view emoji, std::size_t chat, std::uint64_t message,
                                 std::uint64_t sequence) {
  // The sequence gives a later burst on the same message new animation ids, so it does not share
  // those of the one before.
  const std::string key = std::to_string(chat) + "-" + std::to_string(message) + "-" + std::to_string(sequence);
  auto face = quirn::div()
                  .absolute()
                  .inset_0()
                  .flex()
                  .items_center()
                  .justify_center()
                  .text_size(14)
                  .line_height_px(18)
                  .child(quirn::text(std::string(emoji)));
  // The box has a fixed size and its contents are placed absolutely, so the changing text size and
  // flying sparks do not shift the layout around it.
  auto box = quirn::div().w(17).h(17).flex_none().relative_pos().text_color(quirn::white());
  box.child(quirn::with_animation(std::move(face), quirn::ElementId("reaction-bounce-" + key),
                                  once(k_burst_time, quirn::linear), [](quirn::Div text_box, float t) {
                                    text_box.text_size(bounce_text_size(t));
                                    return text_box;
                                  }));
  const quirn::Hsla colour = burst_colour(emoji);
  for (std::size_t index = 0; index < k_spark_directions.size(); ++index) {
    // A 3 pixel dot in the 17 pixel box starts centred at (17 - 3) / 2 = 7. The callback below
    // runs after the loop has moved on, so it holds its own copy of the index.
    auto spark = quirn::div().absolute().w(3).h(3).rounded(9999).bg(colour).left(7.0F).top(7.0F);
    box.child(quirn::with_animation(std::move(spark),
                                    quirn::ElementId("reaction-spark-" + key + "-" + std::to_string(index)),
                                    once(k_burst_time, quirn::linear), [index](quirn::Div dot, float t) {
                                      const SparkPlace place = spark_place(index, t);
                                      dot.left(place.left).top(place.top).opacity(place.opacity);
                                      return dot;
                                    }));
  }
  return box;
}

}  // namespace message_list

// Suppression, the view's own flag, the performance setting and the system can each forbid
// animation. Without a system_animations object the system has no say.
bool ChatPreview::animations_allowed(const quirn::App& app) const {
  const bool suppressed =
      app.has_global<quirn::AnimationSuppression>() && app.global<quirn::AnimationSuppression>().suppressed;
  const bool animations_on = ask_operation(settings_operations->performance_animations_on, true, *this);
  if (suppressed || !animations_enabled || !animations_on) return false;
  return !system_animations || system_animations->enabled();
}

// Call it before the chat's messages are replaced, because the old rows are read from the view to
// find those the new page lost.
std::vector<ChatMessage> message_list::new_messages_to_animate(ChatPreview& view, std::size_t chat,
                                                               std::vector<ChatMessage> page, AnimateRows animate,
                                                               ViewContext& cx) {
  if (animate == AnimateRows::Yes && chat < view.chats.size() && view.animations_allowed(cx.app())) {
    // A separate copy, so the loop is not disturbed if removing a message changes the chat's own
    // list.
    const std::vector<ChatMessage> vanished = message_list::vanished_rows(view.chats[chat].messages, page);
    for (const ChatMessage& row : vanished) {
      // Must come before the mark test below: a row is put back into the page only if it is marked
      // once this call returns, and otherwise it disappears at once.
      remove_message_animated(view, chat, row.id, cx);
      // The row stays in the new page while it slides out.
      if (view.message_tools && view.message_tools->message_marks.contains(MessageRef{chat, row.id})) {
        message_list::keep_leaving_row(page, row);
      }
    }
    return page;
  }
  // Reached when nothing is to animate or the chat index is out of range. The chat's marks are
  // dropped, as its leaving rows are not carried into this page, and other chats keep theirs.
  if (view.message_tools)
    std::erase_if(view.message_tools->message_marks, [&](const MessageRef& mark) { return mark.chat == chat; });
  return page;
}

void message_list::play_reaction_animation(ChatPreview& view, std::size_t chat, std::uint64_t message,
                                           std::string emoji, ViewContext& cx) {
  // A reaction in a chat that is not selected plays nothing and leaves a running burst alone.
  if (!view.message_tools || view.selected_chat != chat || !view.animations_allowed(cx.app())) return;
  // The same number goes into the stored animation and to the call that arms its end, so the end
  // of an earlier burst can be told from that of the current one.
  const std::uint64_t generation = ++view.message_tools->animation_generation;
  // There is one slot for the whole view, so a new burst replaces one still playing, even on
  // another message.
  view.message_tools->reaction_animation = message_list::ReactionAnimation{std::move(emoji), chat, message, generation};
  message_tools::state::arm_end_reaction_animation(view, generation, cx);
  cx.notify();
}

void message_list::install_message_list_operations(ChatPreview& view) {
  // The table must already exist, as it is dereferenced without a test. The entries are plain
  // pointers that hold no reference to the view.
  MessageListOperations& operations = *view.message_list_operations;
  operations.play_reaction_animation = &play_reaction_animation;
  operations.jump_to_message = &jump_to_message;
  operations.highlight_search_jump = &highlight_search_jump;
  operations.remove_message_animated = &remove_message_animated;
  operations.toggle_history_filter_chip = &toggle_history_filter_chip;
  operations.toggle_history_filters = &toggle_history_filters;
  operations.request_link_preview = &request_link_preview;
  operations.preview_url_in_text = &preview_url_in_text;
  operations.selected_quote_fragment = &selected_quote_fragment;
  operations.resolve_saved_message_source = &resolve_saved_message_source;
}

}  // namespace veska::desktop::chat_preview
