/*
 * Draws one to three emoji from a bubble's text as a row of large cells, each holding the emoji as
 * text and, when the cache has it, an animated image at the same spot. render_animated_emoji_body
 * decides whether the bubble qualifies and collects the input, and animated_emoji_body builds the
 * row and lists the images the cache lacks. Those are requested in a deferred call, so drawing
 * itself starts no fetch and the text shows meanwhile. A click raises the message's replay count,
 * which the next draw passes into the image ids.
 */
#include <string>
#include <utility>

#include "chat_preview/message_list/attachment_views.hpp"
#include "veska/client_core/connection/animated_emoji_rules.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/ui/message_text.hpp"

namespace veska::desktop::chat_preview {

namespace attachment_views {

// Gives nothing when there is no cell layout for this number of emoji, or when the index or the
// cache is absent. Both pointers are used only during the call.
std::optional<AnimatedEmojiBody> animated_emoji_body(const AnimatedEmojiBodyInput& input,
                                                     const quirn::WeakEntity<ChatPreview>& handle) {
  const std::optional<message_list::EmojiCells> cells = message_list::animated_emoji_cells(input.emoji.size());
  if (!cells || input.index == nullptr || input.cache == nullptr) return std::nullopt;
  AnimatedEmojiBody body;
  auto row = quirn::div()
                 .id(quirn::ElementId("animated-emoji-row", static_cast<std::int64_t>(input.message)))
                 .relative_pos()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(cells->gap)
                 .cursor_pointer();
  // The handler outlives the input, so it takes copies of the handle, chat and message instead of
  // a reference.
  row.on_click(
      [handle, chat = input.chat, message = input.message](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
        forward_to_view(handle, ecx.app(), [&](ChatPreview& target, ViewContext& vcx) {
          message_list::replay_animated_emoji(target, chat, message, vcx);
        });
      });
  for (std::size_t position = 0; position < input.emoji.size(); ++position) {
    // A view of text owned elsewhere, which must stay valid during this call. The cell gets its
    // own string.
    const std::string_view emoji = input.emoji[position];
    auto cell = quirn::div()
                    .size(cells->size)
                    .flex_none()
                    .relative_pos()
                    .flex()
                    .items_center()
                    .justify_center()
                    .text_size(message_list::animated_emoji_text_size(cells->size))
                    .line_height_px(cells->size)
                    .child(quirn::text(std::string(emoji)));
    // An emoji without a variant stays plain text and is not reported as missing. Only a known
    // variant that is not cached is.
    if (const auto variant = client_core::lookup_emoji_variant(input.index->items, emoji)) {
      // The origin is part of the cache key, so equal variant keys from two servers stay apart.
      const auto found = input.cache->find({input.index->origin, variant->key});
      if (found != input.cache->end()) {
        // The position tells apart two cells with the same emoji, and the replay count tells a
        // replayed image from the earlier one.
        const std::string id = message_list::animated_emoji_id(input.chat, input.message, position, input.replay);
        cell.child(quirn::div()
                       .id(quirn::ElementId(id))
                       .absolute()
                       .top(0)
                       .left(0)
                       .size(cells->size)
                       .flex_none()
                       .child(quirn::img(found->second).size(cells->size)));
      } else {
        // Entries are not merged: two cells with the same uncached emoji add two, and each leads
        // to its own request.
        body.missing.emplace_back(input.index->origin, variant->key);
      }
    }
    row.child(std::move(cell));
  }
  // A zero-size child marks that the row asks for its missing animations.
  if (!body.missing.empty()) row.child(quirn::div().id("animated-emoji-load").size(0));
  body.element = std::move(row);
  return body;
}

}  // namespace attachment_views

std::optional<quirn::AnyElement> message_list::render_animated_emoji_body(ChatPreview& root_view, std::size_t chat,
                                                                          std::uint64_t message,
                                                                          const ui::MessageBubble& bubble,
                                                                          ViewContext& cx) {
  message_list::AnimatedBodyFacts facts;
  facts.header = bubble.header.has_value();
  facts.formatted = !bubble.formats.empty();
  facts.animations_allowed = root_view.animations_allowed(cx.app());
  facts.highlighted = bubble.highlight.has_value();
  // May be null. The facts record that, and animated_emoji_body tests the pointer again before
  // reading it.
  const ChatPreview::AnimatedEmojiIndex* index = emoji::animated_emoji_manifest_for_chat(root_view, chat);
  facts.index_known = index != nullptr;
  if (!message_list::animated_body_allowed(facts)) return std::nullopt;
  const std::optional<std::vector<std::string_view>> emoji = ui::jumbo_emoji_count(bubble.text);
  // Four or more emoji, or none, leave the bubble to the caller.
  if (!emoji || emoji->empty() || emoji->size() > 3) return std::nullopt;
  attachment_views::AnimatedEmojiBodyInput input;
  input.chat = chat;
  input.message = message;
  input.emoji = *emoji;
  input.index = index;
  input.cache = &root_view.animated_emoji_cache;
  // A message that was never clicked has no entry, and the input keeps its initial replay value.
  if (const auto replay = root_view.message_list->animated_emoji_replays.find({chat, message});
      replay != root_view.message_list->animated_emoji_replays.end()) {
    input.replay = replay->second;
  }
  std::optional<attachment_views::AnimatedEmojiBody> body = attachment_views::animated_emoji_body(input, cx.weak_entity());
  if (!body) return std::nullopt;
  // The missing animations are asked for once this frame is drawn.
  if (!body->missing.empty()) {
    // The weak handle makes this a no-op if the view is gone by then. Only the missing list is
    // moved out, so the element is still there to return below.
    cx.defer([weak = cx.weak_entity(), chat, missing = std::move(body->missing)](quirn::App& app) {
      if (auto view = weak.upgrade()) {
        app.update_entity(*view, [&](ChatPreview& self, ViewContext& vcx) {
          for (const auto& [origin, key] : missing) request_animated_emoji(self, chat, origin, key, vcx);
        });
      }
    });
  }
  return std::move(body->element);
}

// The first click creates the entry at zero and raises it to 1. The notification brings the redraw
// that reads the new count.
void message_list::replay_animated_emoji(ChatPreview& view, std::size_t chat, std::uint64_t message, ViewContext& cx) {
  ++view.message_list->animated_emoji_replays[{chat, message}];
  cx.notify();
}

// The origin and key date from the draw, while this runs later, so the chat's index is looked up
// afresh instead of being carried along.
void message_list::request_animated_emoji(ChatPreview& view, std::size_t chat, std::string origin, std::string key,
                                          ViewContext& cx) {
  // A row drawn for a server the chat no longer belongs to asks for nothing.
  const ChatPreview::AnimatedEmojiIndex* index = emoji::animated_emoji_manifest_for_chat(view, chat);
  if (index == nullptr || index->origin != origin) return;
  emoji::fetch_animated_emoji(view, chat, std::move(key), cx);
}

}  // namespace veska::desktop::chat_preview
