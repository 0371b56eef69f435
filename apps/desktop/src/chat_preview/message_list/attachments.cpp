/*
 * Turns the attachments of one message into elements and chooses their sizes, labels and time
 * marks. The functions in `message_list` are mostly small calculations on an item or a few
 * numbers, and the builders in `attachment_views` take their decisions from them.
 * `render_row_attachments` goes through the positioned attachments and hands each one to the
 * voice, media preview or file card builder, wrapping the preview in a caption card when it is the
 * single captioned picture. Clicks and deferred work hold a weak handle and ids, and reach the
 * view again after the row is built. First frames of videos go through two shared stores:
 * `video_frames` keeps finished stills, and `video_frame_requests` holds the keys of loads under
 * way and limits how many run at once.
 */
#include "veska/desktop/chat_preview/message_list/attachments.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "chat_preview/message_list/attachment_views.hpp"
#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/ui/formatted_text.hpp"
#include "veska/ui/message_text.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/records/voice_messages.hpp"

namespace veska::desktop::chat_preview {

namespace message_list {

// The inline attachment, when there is one, takes number 0 and the listed ones follow, so an
// inline one plus two listed gives 0, 1, 2, and two listed alone give 0, 1. The entries point into
// both arguments, which must outlive the result and must not be reallocated while it is in use.
std::vector<PositionedAttachment> attachment_positions(const std::optional<AttachmentItem>& inline_one,
                                                       const std::vector<AttachmentItem>& listed) {
  std::vector<PositionedAttachment> positioned;
  positioned.reserve(listed.size() + 1);
  if (inline_one) positioned.push_back({0, &*inline_one});
  for (const AttachmentItem& item : listed) positioned.push_back({positioned.size(), &item});
  return positioned;
}

// True while a picture is still worth fetching: the item has a readable server record and no
// decoded picture yet. A kind given by the record settles the answer alone; the thumbnail is
// looked at only when the kind is missing.
bool has_fetchable_picture(const AttachmentItem& item) {
  if (!item.server || item.unreadable || item.picture) return false;
  const client_core::dm::Attachment& record = *item.server;
  if (record.kind) return *record.kind == client_core::dm::AttachmentKind::Image;
  // A service that leaves the kind out still says whether it keeps a
  // thumbnail; a video's picture is its first frame, a voice has none.
  return record.thumbnail && !item.video && !is_voice_attachment(item);
}

// The media type is compared exactly, so a record of another video type counts as video here only
// through its GIF role. `item.video` is a separate flag and plays no part.
bool is_video_attachment(const AttachmentItem& item) {
  return item.role == AttachmentRole::SendAsGif || (item.server != nullptr && item.server->media_type == "video/mp4");
}

// These flags decide the layout of the whole row, so they are worked out once from all attachments
// and the text.
AttachmentFlags attachment_flags(std::span<const PositionedAttachment> attachments, std::string_view text) {
  AttachmentFlags flags;
  const std::string_view trimmed = base::trim_white_space(text);
  // The placeholder word counts as no text only next to an attachment: " Вложение " with one file
  // gives `text_empty`, while the same word in a message without attachments stays ordinary text.
  flags.text_empty = trimmed.empty() || (!attachments.empty() && trimmed == "Вложение");
  flags.has_video = std::ranges::any_of(attachments, [](const PositionedAttachment& a) {
    return is_video_attachment(*a.item);
  });
  // The size test comes first because `front()` on an empty span is undefined. A video never gets
  // the captioned card, which is why `has_video` has to be set before this line.
  flags.single_captioned = attachments.size() == 1 && !flags.text_empty && attachments.front().item->inline_media &&
                           !flags.has_video;
  return flags;
}

// In a message without text the last attachment carries the time and delivery mark. With three
// attachments that is index 2 alone; with any text the answer is false for all of them.
bool media_only(std::size_t index, std::size_t count, bool text_empty) { return text_empty && index + 1 == count; }

// Scales the picture down to fit the limits, never up, then raises sides that came out too small.
// A 1520x720 picture gets scale 0.25 and a 380x180 box; a 50x50 one keeps scale 1 and gets 120x90.
// After such raising the box no longer has the picture's proportions, so the drawing code must
// crop or letterbox.
PreviewBox media_preview_box(std::optional<PixelSize> pixels, bool compact, bool captioned) {
  const float max_width = compact ? 184.0F : 380.0F;
  const float max_height = compact ? 174.0F : 360.0F;
  PreviewBox box;
  // Both sides must be above zero because they are divisors below. A zero side is treated like an
  // unknown size and gets the default box.
  if (pixels && pixels->first > 0 && pixels->second > 0) {
    const auto w = static_cast<float>(pixels->first);
    const auto h = static_cast<float>(pixels->second);
    const float scale = std::min({max_width / w, max_height / h, 1.0F});
    box.width = std::min(max_width, std::max(w * scale, 120.0F));
    box.height = std::min(max_height, std::max(h * scale, 90.0F));
  } else {
    // Default box for an unknown size: 280x210 normally, cut by the limits to 184x174 when
    // compact.
    box.width = std::min(max_width, 280.0F);
    box.height = std::min(max_height, 210.0F);
  }
  // A caption needs room for its text and footer, so the frame may be wider than the picture's
  // box: a 120 wide box gets a 200 wide frame when captioned and stays 120 otherwise.
  box.frame_width = captioned ? std::max(box.width, 200.0F) : box.width;
  return box;
}

// Video is ruled out first, so a clip never gets the audio icon whatever its name suggests.
// Everything else is classified by file name, with the item's two flags as hints.
bool file_row_is_audio(const AttachmentItem& item) {
  if (is_video_attachment(item)) return false;
  return protocol::attachment_kind_from_name(item.name, {item.video, item.inline_media}) ==
         protocol::MediaCategory::Audio;
}

// For a picture the label is the same whether or not it was downloaded, because the first test
// returns before `downloaded` is looked at.
std::string_view file_action_label(bool picture, bool downloaded) {
  if (picture) return "Сохранить как…";
  return downloaded ? "Показать скачанный файл" : "Скачать файл";
}

// A guess made before layout, in the same units as the frame width: 48 for the time alone, 66 with
// a delivery mark, 98 when the message is also edited. A new footer part needs its share here, or
// long captions will be judged to fit beside it when they do not.
float footer_width_estimate(bool edited, bool delivery_mark) {
  return (edited ? 80.0F : 48.0F) + (delivery_mark ? 18.0F : 0.0F);
}

// Estimates whether caption and footer can share one line, without measuring text. In a 380 wide
// frame with a footer of 66, 40 characters give 291.2 + 66 = 357.2, which is within 358, while 41
// give 364.48 and do not fit. A line break always means no.
bool caption_fits_one_line(std::string_view caption, float frame_width, float footer_estimate) {
  if (caption.find('\n') != std::string_view::npos) return false;
  // Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. A Cyrillic
  // letter takes two bytes but counts once; counting bytes would make Russian captions look twice
  // as long.
  const auto characters = static_cast<float>(std::ranges::count_if(
      caption, [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
  return characters * 7.28F + footer_estimate <= frame_width - 22.0F;
}

// Only one to three emoji have a cell layout, and the first number shrinks as the count grows.
// Zero, or four and more, gives nullopt, which the caller has to handle.
std::optional<EmojiCells> animated_emoji_cells(std::size_t count) {
  switch (count) {
    case 1:
      return EmojiCells{96, 0};
    case 2:
      return EmojiCells{68, 6};
    case 3:
      return EmojiCells{54, 5};
    default:
      return std::nullopt;
  }
}

// Keeps the text in proportion to the size it is given: 96 gives 74.88 and 54 gives 42.12.
float animated_emoji_text_size(float size) { return 0.78F * size; }

// Every condition has to hold: a header, formatting, a highlight, disallowed animations or an
// unknown index is each enough to refuse the animated body.
bool animated_body_allowed(const AnimatedBodyFacts& facts) {
  return !facts.header && !facts.formatted && facts.animations_allowed && !facts.highlighted && facts.index_known;
}

// The replay number is part of the id, so raising it gives the same emoji a new identity: chat 2,
// message 40, emoji 0 goes from "anim-emoji-2-40-0-0" to "anim-emoji-2-40-0-1". The dashes keep
// neighbouring numbers from running together.
std::string animated_emoji_id(std::size_t chat, std::uint64_t message, std::size_t emoji, std::uint64_t replay) {
  return "anim-emoji-" + std::to_string(chat) + "-" + std::to_string(message) + "-" + std::to_string(emoji) + "-" +
         std::to_string(replay);
}

}  // namespace message_list

namespace attachment_views {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

namespace {

// Base colour of the labels laid over a preview. The time pill and the GIF badge each add their
// own opacity, 184 and 200 out of 255.
constexpr std::uint32_t k_pill = 0x0B0E14;

// The values of the row that the attachments' time lines and the caption card share.
struct RowFrame {
  bool own = false;
  bool edited = false;
  std::string time;
  // Empty when there is no delivery state to show; `mark_shown` then hides the mark.
  std::optional<ui::ReadStatus> status;
  bool group_start = true;
  // Filled from the bubble's `tail`; it decides whether the caption card draws a tail and which
  // corner radii it gets.
  bool last_in_group = true;

  // The guard for each delivery mark: it requires an own message with a known status. Ask it
  // before `mark_icon`, which cannot express "no mark".
  [[nodiscard]] bool mark_shown() const { return own && status.has_value(); }
  // An empty status does not compare equal to `Read`, so it falls through to the single check.
  [[nodiscard]] std::string mark_icon() const {
    return status == ui::ReadStatus::Read ? "icons/check-check.svg" : "icons/check.svg";
  }
  // The voice player, the caption card and its tail all take their fill from here, so the tail and
  // the card it hangs on stay the same colour.
  [[nodiscard]] quirn::Hsla bubble_background() const { return rgb(own ? theme::k_own_bubble : theme::k_peer_bubble); }
};

// The initialiser is positional, so its order must follow the fields of `RowFrame`; swapping two
// neighbouring flags would still compile. A missing time becomes an empty string, and the edited
// flag comes from the loaded message rather than the bubble.
RowFrame row_frame(const ui::MessageBubble& bubble, bool edited) {
  return RowFrame{bubble.own, edited, bubble.time.value_or(std::string()), bubble.status, bubble.group_start,
                  bubble.tail};
}

quirn::Svg mark_icon(const RowFrame& frame, float side, quirn::Hsla tint) {
  return quirn::svg().path(frame.mark_icon()).size(side).flex_none().text_color(tint);
}

// Opens the attachment in the media viewer (never from the media library here).
void open_attachment(ChatPreview& view, std::size_t chat, std::uint64_t message, std::size_t number, std::uint8_t,
                     ViewContext& cx) {
  run_operation(view.media_operations->open_attachment, view, chat, message, std::uint64_t{number}, false, cx);
}

// A right press on an attachment opens the message's menu at the pointer,
// never the attachment.
template <class E>
void open_menu_on_right_press(E& element, const quirn::WeakEntity<ChatPreview>& handle, std::size_t chat,
                              std::uint64_t message) {
  // The handler runs after this function has returned, so it captures ids by value and a weak
  // handle instead of references to the view or the message.
  element.on_mouse_down(quirn::MouseButton::Right, [handle, chat, message](const quirn::MouseDownEvent& event,
                                                                          quirn::ElementContext& ecx) {
    // Keeps the press from travelling on to enclosing elements, which could otherwise react to the
    // same right click.
    ecx.stop_propagation();
    forward_to_view(handle, ecx.app(), [&](ChatPreview& target, ViewContext& vcx) {
      message_list::on_chat_row_action(target, chat, {message, event.position}, vcx);
    });
  });
}

// Builds the coloured frame of a voice message and leaves its contents to the waveform operation.
// The time line is made here but handed over as the footer, so that operation decides where it
// goes.
AnyElement voice_item(ChatPreview& view, std::size_t chat, const ChatMessage& message, std::size_t position,
                      const AttachmentItem& item, bool media_only, const RowFrame& frame, ViewContext& cx) {
  std::optional<AnyElement> footer;
  if (media_only) {
    auto line = div()
                    .flex_none()
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(4)
                    .text_size(11)
                    .text_color(frame.own ? quirn::white() : rgb(theme::k_muted_text))
                    .child(text(frame.time));
    // White suits every case, because `mark_shown` is true for own messages only, and their time
    // line is white as well.
    if (frame.mark_shown()) line.child(mark_icon(frame, 13, quirn::white()));
    footer = AnyElement(std::move(line));
  }
  const voice_messages::VoiceMessageContext context{message.id, message.created_at_ms, message.author, message.outgoing};
  // The id joins message id and position, so several voice items in one message stay distinct.
  auto player = div()
                    .id(quirn::ElementId("voice-player-" + std::to_string(message.id), static_cast<std::int64_t>(position)))
                    .flex()
                    .flex_col()
                    .min_w(0)
                    .max_w(quirn::relative(1))
                    .rounded(12)
                    .bg(frame.bubble_background());
  // The operation may be unset; the player is then an empty coloured box, and the footer built
  // above is not shown.
  if (const auto& waveform = view.voice_messages_operations->render_voice_waveform) {
    player.child(waveform(view, chat, item, context, std::move(footer), cx));
  }
  return player;
}

// Placed absolutely in the lower right corner, so it needs the positioned preview box as its
// parent and takes no space in that box's layout.
AnyElement time_pill(const RowFrame& frame, bool video) {
  auto pill = div()
                  .absolute()
                  .right(8)
                  .bottom(8)
                  .pt(3)
                  .pb(3)
                  .px_(7)
                  .rounded(9999)
                  .bg(quirn::rgb_alpha(k_pill, 184.0F / 255.0F))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(3)
                  .text_size(11)
                  .line_height_px(13)
                  .text_color(quirn::white());
  // On a video the pill stays invisible until the pointer enters the "chat-gif" group. The name
  // must match the group set on the preview box, or the pill would never appear.
  if (video) pill.opacity(0).group_hover("chat-gif", [](quirn::StyleEdit& style) { style.opacity(1); });
  if (frame.edited) pill.child(div().opacity(0.78F).child(text("изм.")));
  pill.child(text(frame.time));
  if (frame.mark_shown()) pill.child(mark_icon(frame, 13, quirn::white()));
  return pill;
}

// `item` must be set, since the preview dereferences it unchecked. `media_only` and `captioned`
// are never both true as the row fills them: one requires empty text, the other requires text.
struct PreviewInput {
  std::size_t chat = 0;
  std::uint64_t message = 0;
  std::size_t position = 0;
  const AttachmentItem* item = nullptr;
  bool media_only = false;
  bool captioned = false;
};

// Builds the clickable box of a picture or video, with whatever image is available now. The
// computed size is also returned through `box_out`, so the caption card can take exactly the width
// of the preview it encloses.
AnyElement media_preview(ChatPreview& view, const PreviewInput& in, const RowFrame& frame,
                         message_list::PreviewBox& box_out, ViewContext& cx) {
  const AttachmentItem& item = *in.item;
  const bool video = message_list::is_video_attachment(item);
  // The record carries no preview image of its own yet: no video is compact.
  const bool compact = false;
  const message_list::PreviewBox size =
      message_list::media_preview_box(attachment_pixel_size(item), compact, in.captioned);
  box_out = size;
  // Under a caption the lower corners are square, because the caption block continues directly
  // below the picture.
  const float bottom = in.captioned ? 0.0F : 14.0F;
  auto box = div()
                 .id(quirn::ElementId("attached-photo-" + std::to_string(in.message),
                                      static_cast<std::int64_t>(in.position)))
                 .accessibility(quirn::AccessibilityRole::Button,
                                video ? std::string("Открыть GIF") : "Открыть изображение " + item.name)
                 .focusable()
                 .cursor_pointer()
                 .relative_pos()
                 .group("chat-gif")
                 .w(size.frame_width)
                 .h(size.height)
                 .flex_none()
                 .rounded_corners({14, 14, bottom, bottom})
                 .overflow_hidden()
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_center();
  if (!compact) box.bg(rgb(theme::k_panel));
  open_menu_on_right_press(box, cx.weak_entity(), in.chat, in.message);
  // The position is the attachment's number within the message, not an index among previews, and
  // it must match the numbering of `attachment_positions`.
  box.on_click([handle = cx.weak_entity(), chat = in.chat, message = in.message, position = in.position](
                   const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& target, ViewContext& vcx) {
      open_attachment(target, chat, message, position, 0, vcx);
    });
  });

  // The first source that exists: a GIF's motion, a video's first frame,
  // the decoded picture, none.
  std::optional<quirn::ImageSource> picture;
  // Elements that may come back from the video sources along with or in place of an image. They
  // are kept aside and added after the picture, so they lie above it.
  std::optional<AnyElement> frame_request;
  std::optional<AnyElement> motion_loader;
  // Both video sources look the attachment up by its server id, so an item without a record skips
  // them and can still show its own decoded picture.
  if (video && item.server != nullptr && !item.unreadable) {
    // The animation source needs an actual window. When none is set or the lookup finds none,
    // motion is skipped and the still frame below is tried instead.
    if (const quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr) {
      gifs::GifAnimationSource motion =
          gifs::gif_animation_source(view, in.chat, item.server->id, false, *window, cx.weak_entity());
      picture = std::move(motion.animation);
      motion_loader = std::move(motion.loader);
    }
    // The still is looked up only when there is no animation, so a video already in motion does
    // not take up a first-frame request.
    if (!picture) {
      message_list::VideoPreviewFrame found =
          message_list::video_preview_frame(view, in.chat, item.server->id, false, cx);
      picture = std::move(found.frame);
      frame_request = std::move(found.request);
    }
  }
  if (!picture && item.picture != nullptr) picture = *item.picture;
  if (picture) {
    auto image = quirn::img(*picture);
    auto holder = div().id("chat-media-preview").flex_none();
    // A video is fitted whole inside the box, while a picture fills it and may lose its edges. A
    // 3000x100 picture shows this: its box is raised to 380x90, so covering it cuts off most of
    // the width.
    if (video) {
      image.w(size.frame_width).h(size.height).object_fit(quirn::ObjectFit::Contain);
      holder.w(size.frame_width).h(size.height);
    } else {
      // The picture covers the box: its corners are the box's.
      image.size_full().object_fit(quirn::ObjectFit::Cover).rounded_corners({14, 14, bottom, bottom});
      holder.size_full();
    }
    holder.child(std::move(image));
    box.child(std::move(holder));
  } else {
    // An unreadable record's picture never comes: it shows its name, not a wait.
    const bool loading = item.server != nullptr && !item.unreadable && item.server->inline_image.value_or(false);
    // The waiting text appears only for a readable record that announces an inline image. All
    // other items without a picture show their name, as nothing here indicates that an image is on
    // its way.
    box.child(
        div()
            .flex()
            .flex_col()
            .items_center()
            .gap(6)
            .px_(16)
            .min_w(0)
            .text_color(rgb(theme::k_secondary_text))
            .child(quirn::svg().path("icons/camera.svg").size(24).flex_none().text_color(rgb(theme::k_secondary_text)))
            .child(div()
                       .text_size(12)
                       .whitespace_nowrap()
                       .text_ellipsis()
                       .max_w(quirn::relative(1))
                       .child(text(loading ? std::string("Загрузка изображения…") : item.display_name(28)))));
  }
  if (frame_request) box.child(std::move(*frame_request));
  // The loader is stretched over the box in absolute position, so it does not push the centred
  // picture or placeholder aside.
  if (motion_loader) box.child(div().absolute().top(0).left(0).size_full().child(std::move(*motion_loader)));
  if (video) {
    box.child(div()
                  .absolute()
                  .top(8)
                  .left(8)
                  .opacity(0)
                  .group_hover("chat-gif", [](quirn::StyleEdit& style) { style.opacity(1); })
                  .rounded(9999)
                  .bg(quirn::rgb_alpha(k_pill, 200.0F / 255.0F))
                  .py(2)
                  .px_(6)
                  .text_size(11)
                  .line_height_px(14)
                  .text_color(quirn::white())
                  .child(text("GIF")));
  }
  // Added last so that it lies above the image and the loader. A captioned preview never gets here
  // with `media_only` set, because its card shows the time in its own footer.
  if (in.media_only) box.child(time_pill(frame, video));
  return box;
}

// The caption's text: plain, or laid out with its links, spans and highlight.
AnyElement caption_text(const ui::MessageBubble& bubble, std::uint64_t message) {
  auto container = div()
                       .min_w(0)
                       .font_family(std::string(ui::k_ui_font_family))
                       .text_size(13)
                       .line_height_px(18)
                       .text_color(quirn::white());
  const std::string& caption = bubble.text;
  std::vector<ui::MessageLink> links = ui::message_link_ranges(caption, bubble.formats);
  // Any one of links, formats, a highlight or a selection calls for the run-based layout; a
  // caption with none of them takes the cheap path as a single text element.
  const bool rich = !links.empty() || !bubble.formats.empty() || bubble.highlight.has_value() ||
                    bubble.selection.has_value();
  if (!rich) return container.child(text(caption));
  // Starts from one run over the whole caption, measured in bytes. Links and mentions are applied
  // to it first, and formats and the highlight are then applied to the resulting runs, so the
  // order of the two calls matters.
  quirn::TextRun base;
  base.len = caption.size();
  base.font.family = std::string(ui::k_ui_font_family);
  base.font.weight = 400;
  base.color = quirn::white();
  std::vector<quirn::TextRun> runs = ui::link_mention_runs(caption, base, bubble.own, bubble.viewer_name, links, {});
  runs = ui::formatted_text_runs(runs, caption, bubble.formats, bubble.highlight);
  const std::vector<ui::BlockRange> blocks = ui::block_ranges(caption, bubble.formats, false);
  ui::MessageTextContext context;
  // The context borrows the hidden state and the selection by pointer, so `bubble` has to stay
  // alive at least while the text element is being built.
  context.hidden = &bubble.hidden;
  context.selection = bubble.selection ? &*bubble.selection : nullptr;
  context.on_link = bubble.on_link;
  const quirn::ElementId id("photo-caption-links", static_cast<std::int64_t>(message));
  // Captions with block formatting need the block layout; the rest go into one text element. The
  // trailing 18 equals the line height set on the container and should change together with it.
  if (!blocks.empty()) {
    return container.child(ui::message_blocks_element(id, caption, blocks, runs, links, context, 18));
  }
  return container.child(ui::formatted_text_element(id, caption, 0, std::move(runs), links, context));
}

// Stacks the optional header, the preview and the caption block in a clipped, rounded body, then
// sets that body in a card that can also carry the bubble's tail.
AnyElement caption_card(AnyElement preview, float frame_width, const ui::MessageBubble& bubble,
                        const RowFrame& frame, std::uint64_t message, std::optional<AnyElement> header) {
  const quirn::Hsla time_colour = frame.own ? quirn::hsla(0, 0, 1, 0.85F) : rgb(theme::k_secondary_text);
  auto footer = div()
                    .flex_none()
                    .flex()
                    .flex_row()
                    .items_center()
                    .justify_end()
                    .gap(3)
                    .text_size(12)
                    .line_height_px(12)
                    .text_color(time_colour);
  if (frame.edited) footer.child(div().opacity(0.75F).child(text("изм.")));
  footer.child(text(frame.time));
  if (frame.mark_shown()) footer.child(mark_icon(frame, 14, frame.own ? quirn::white() : rgb(theme::k_accent)));

  const float estimate = message_list::footer_width_estimate(frame.edited, frame.mark_shown());
  auto block = div().px_(10).pt(6);
  // A short caption sits beside its footer, aligned at the bottom; a longer one gets the footer on
  // a row of its own. The choice rests on the estimate, so nothing is measured or laid out twice.
  if (message_list::caption_fits_one_line(bubble.text, frame_width, estimate)) {
    block.pb(6).flex().flex_row().items_end().justify_between().gap(10);
  } else {
    // In the column layout this moves the footer to the right edge, which the row layout achieves
    // by spreading its two children apart.
    footer.self_end();
    block.pb(5).flex().flex_col().gap(2);
  }
  block.child(caption_text(bubble, message)).child(std::move(footer));

  const ui::BubbleRadii r = ui::MessageBubble::radii(frame.own, frame.group_start, frame.last_in_group);
  auto inner = div()
                   .w_full()
                   .rounded_corners({r.top_left, r.top_right, r.bottom_right, r.bottom_left})
                   .overflow_hidden()
                   .bg(frame.bubble_background())
                   .flex()
                   .flex_col();
  if (header) inner.child(div().px_(6).py(4).child(std::move(*header)));
  inner.child(std::move(preview)).child(std::move(block));

  // The fixed width makes a long caption wrap under the picture instead of widening the card.
  auto card = div().id(quirn::ElementId("photo-caption", static_cast<std::int64_t>(message))).relative_pos().w(frame_width);
  // The tail belongs to the card and not to the body, because the body clips its overflow and the
  // tail sticks out by 6 of its 10 width. The remaining 4 lie under the body, which is added
  // afterwards.
  if (frame.last_in_group) {
    auto tail = quirn::svg()
                    .path(frame.own ? "icons/bubble-tail-right.svg" : "icons/bubble-tail-left.svg")
                    .w(10)
                    .h(16)
                    .absolute()
                    .bottom(0)
                    .text_color(frame.bubble_background());
    if (frame.own) {
      tail.right(-6);
    } else {
      tail.left(-6);
    }
    card.child(std::move(tail));
  }
  return card.child(std::move(inner));
}

}  // namespace

// One known side is not enough to work out proportions, so a record lacking either gives nullopt
// and the preview uses its default box.
std::optional<message_list::PixelSize> attachment_pixel_size(const AttachmentItem& item) {
  if (item.server == nullptr || !item.server->width || !item.server->height) return std::nullopt;
  return message_list::PixelSize{*item.server->width, *item.server->height};
}

AnyElement file_row(std::size_t chat, std::uint64_t message, std::size_t position, const AttachmentItem& item,
                    bool downloaded, std::optional<AnyElement> time_line, const quirn::WeakEntity<ChatPreview>& handle) {
  // Visual media can reach this card too, when it is not marked for inline display. The flag
  // selects the label and is passed on to the save operation.
  const bool picture = item.is_visual_media();
  const std::string label(message_list::file_action_label(picture, downloaded));
  auto type_box = div()
                      .size(42)
                      .flex_none()
                      .rounded(10)
                      .bg(quirn::rgb_alpha(theme::k_accent, 0.18F))
                      .flex()
                      .items_center()
                      .justify_center();
  if (message_list::file_row_is_audio(item)) {
    type_box.child(quirn::svg().path("icons/volume-2.svg").size(20).text_color(rgb(theme::k_accent)));
  } else {
    type_box.text_size(10.5F).font_weight(quirn::FontWeight::Semibold).text_color(rgb(theme::k_accent)).child(
        text(item.extension_badge()));
  }
  auto meta = div()
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(6)
                  .text_size(11.5F)
                  .line_height_px(15)
                  .text_color(rgb(theme::k_secondary_text))
                  .child(text(message_list::file_size_text(item.size)));
  if (downloaded) meta.child(text("· Скачан"));
  if (time_line) meta.child(std::move(*time_line));
  // The card is 320 wide at most and shrinks with its parent. The middle column has a minimum
  // width of zero, so a long name ends in an ellipsis instead of pushing the trailing icon out.
  auto card = div()
                  .id(quirn::ElementId("attached-file-" + std::to_string(message), static_cast<std::int64_t>(position)))
                  .accessibility(quirn::AccessibilityRole::Button, label + " " + item.name)
                  .focusable()
                  .cursor_pointer()
                  .w(320)
                  .max_w(quirn::relative(1))
                  .rounded(12)
                  .bg(rgb(theme::k_panel))
                  .hover([](quirn::StyleEdit& style) { style.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                  .focus_visible([](quirn::StyleEdit& style) { style.bg(quirn::hsla(0, 0, 1, 0.10F)); })
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(10)
                  .p(10)
                  .child(std::move(type_box))
                  .child(div()
                             .flex_1()
                             .min_w(0)
                             .flex()
                             .flex_col()
                             .gap(2)
                             .child(div()
                                        .text_size(13.5F)
                                        .line_height_px(18)
                                        .font_weight(quirn::FontWeight::Normal)
                                        .text_color(quirn::white())
                                        .whitespace_nowrap()
                                        .text_ellipsis()
                                        .child(text(item.display_name(36))))
                             .child(std::move(meta)))
                  .child(div()
                             .size(30)
                             .flex_none()
                             .rounded(8)
                             .bg(rgb(theme::k_raised))
                             .flex()
                             .items_center()
                             .justify_center()
                             .child(quirn::svg()
                                        .path(downloaded ? "icons/check.svg" : "icons/download.svg")
                                        .size(15)
                                        .text_color(downloaded ? rgb(theme::k_accent) : rgb(theme::k_muted_text))));
  open_menu_on_right_press(card, handle, chat, message);
  // A click runs the same operation whether or not the file was downloaded, and the card decides
  // nothing itself. The last value tells visual media (1) from other files (0).
  card.on_click([handle, chat, message, position, picture](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& target, ViewContext& vcx) {
      run_operation(target.media_operations->save_attachment, target, chat, message, position,
                    static_cast<std::uint8_t>(picture ? 1 : 0), vcx);
    });
  });
  return card;
}

// Produces one element per attachment, in the given order. `header` is consumed only when the
// captioned card is built; in every other case it stays with the caller, which must still place
// it.
RowAttachments render_row_attachments(ChatPreview& view, std::size_t chat, const ChatMessage& message,
                                      const LoadedMessage& loaded,
                                      std::span<const message_list::PositionedAttachment> attachments,
                                      const message_list::AttachmentFlags& flags, const ui::MessageBubble& bubble,
                                      std::optional<AnyElement>& header, quirn::ElementContext&, ViewContext& cx) {
  RowAttachments result;
  const RowFrame frame = row_frame(bubble, loaded.edited);
  bool unknown_state = false;  // a file card whose download state is not known yet
  // Two numbers are in play: `index` counts through this span and finds the last attachment, while
  // `position` identifies the attachment in ids and operations.
  for (std::size_t index = 0; index < attachments.size(); ++index) {
    const auto& [position, item] = attachments[index];
    const bool media_only = message_list::media_only(index, attachments.size(), flags.text_empty);
    // The voice test comes before the inline one, so a voice item is always drawn as a player,
    // even if it is also marked as inline media.
    if (message_list::is_voice_attachment(*item)) {
      result.elements.push_back(voice_item(view, chat, message, position, *item, media_only, frame, cx));
    } else if (item->inline_media) {
      const PreviewInput input{chat, message.id, position, item, media_only, flags.single_captioned};
      message_list::PreviewBox box;
      AnyElement preview = media_preview(view, input, frame, box, cx);
      if (flags.single_captioned) {
        result.elements.push_back(
            caption_card(std::move(preview), box.frame_width, bubble, frame, message.id, std::move(header)));
        // Moving from an optional leaves it engaged around a moved-from element. The reset makes
        // it truly empty, so the caller can see that the header is taken.
        header.reset();
        result.caption_card = true;
      } else {
        result.elements.push_back(std::move(preview));
      }
    } else {
      std::optional<AnyElement> time_line;
      if (media_only) {
        auto line = div().flex().flex_row().items_center().gap(6).child(text("·")).child(text(frame.time));
        if (frame.mark_shown()) line.child(mark_icon(frame, 13, rgb(theme::k_accent)));
        time_line = AnyElement(std::move(line));
      }
      // Every state other than `k_not_saved` gives the card its downloaded look.
      const bool downloaded =
          ask_operation(view.media_operations->attachment_download_state, media::downloads::k_not_saved, view, *item) !=
          media::downloads::k_not_saved;
      // Only a card whose state is not known yet asks for a check.
      unknown_state = unknown_state || (view.message_tools.has_value() &&
                                        !view.message_tools->download_states.contains(
                                            media::downloads::download_item_of(*item)));
      result.elements.push_back(
          file_row(chat, message.id, position, *item, downloaded, std::move(time_line), cx.weak_entity()));
    }
  }
  // The file cards' download states are asked for after the frame, so the
  // check of the downloads folder never runs inside drawing; the states
  // fill in on a later frame.
  if (unknown_state) {
    // One check is scheduled per row, however many of its cards have an unknown state. The capture
    // named `position` holds the message id, not an attachment position. If the view is gone by
    // the time this runs, the upgrade fails and nothing happens.
    cx.defer([weak = cx.weak_entity(), chat, position = message.id](quirn::App& app) {
      if (auto target = weak.upgrade()) {
        app.update_entity(*target, [&](ChatPreview& self, ViewContext& vcx) {
          run_operation(self.media_operations->collect_download_items, self, chat, position, vcx);
        });
      }
    });
  }
  return result;
}

}  // namespace attachment_views

// --- The first frames of videos ---

message_list::VideoPreviewFrame message_list::video_preview_frame(ChatPreview& root_view, std::size_t chat,
                                                                  const protocol::Uuid& attachment, bool request,
                                                                  ViewContext& cx) {
  // Answers with a frame, with a request element, or with neither. Neither means that the load is
  // still running, that it ended without a usable image, or that no request can be made now.
  VideoPreviewFrame result;
  const auto key = std::make_pair(chat, attachment);
  // A stored still ends the search at once, so the GIF entry and the request limit matter only
  // until the first success.
  if (const auto found = root_view.video_frames.find(key); found != root_view.video_frames.end()) {
    result.frame = found->second;
    return result;
  }
  // A chat GIF's first frame is frame 0 of its full-size decode; the still
  // keeps its own identity while the cache may drop the animation.
  if (root_view.message_tools) {
    if (const gifs::GifPreviewEntry* gif = root_view.message_tools->chat_gifs->find(chat, attachment)) {
      // While the decode runs, no request is returned, because asking again could not speed it up.
      // A later draw comes back here and finds the entry finished.
      if (gif->loading) return result;
      // The slot is released before the result is examined, so a failed decode does not go on
      // counting against the request limit.
      root_view.message_list->video_frame_requests.erase(key);
      // A finished entry may hold no image, no decoded data or no frames. The check also protects
      // `front()` below, which is undefined on an empty list.
      if (!gif->image || !gif->image->decoded() || gif->image->decoded()->image.frames.empty()) return result;
      const quirn::DecodedImage& decoded = gif->image->decoded()->image;
      quirn::DecodedImage first;
      first.width = decoded.width;
      first.height = decoded.height;
      // Copies a single frame instead of the whole animation, so the stored still costs one frame
      // of memory however long the clip is.
      first.frames.push_back(decoded.frames.front());
      result.frame =
          root_view.video_frames.emplace(key, quirn::ImageSource::from_frames(std::move(first))).first->second;
      return result;
    }
  }
  // The caller can insist through `request`; otherwise a live session is needed, since without one
  // a load is not worth starting.
  const bool can_request = request || (root_view.online && root_view.online->session != nullptr);
  // At the limit the video simply goes without a request. Nothing is queued; a later draw tries
  // again once a slot is free.
  if (!can_request || root_view.message_list->video_frame_requests.size() >= k_video_frame_requests) return result;
  // Drawing the element asks for the frame once the frame is done.
  if (!root_view.message_list->video_frame_requests.contains(key)) {
    // The load is put off until after drawing, because starting it changes the view's state.
    // Several rows may defer in the same frame, which is why `request_video_frame` repeats the
    // checks when it runs.
    cx.defer([weak = cx.weak_entity(), chat, attachment](quirn::App& app) {
      if (auto view = weak.upgrade()) {
        app.update_entity(
            *view, [&](ChatPreview& self, ViewContext& vcx) { request_video_frame(self, chat, attachment, vcx); });
      }
    });
  }
  // An empty layer over the box. It is returned even when the load is already under way, and the
  // asking itself has been scheduled above.
  result.request = quirn::AnyElement(quirn::div().absolute().top(0).left(0).size_full());
  return result;
}

namespace attachment_views {
namespace {
// The first frame of a video is that of its GIF decode: the load starts
// under the chat GIFs' own gates and limits, and `video_preview_frame`
// takes the frame once it is there.
void decode_first_video_frame(ChatPreview& view, std::size_t chat, const protocol::Uuid& attachment, ViewContext& cx) {
  // When there is no main window, a default `WindowId` is passed instead, so the call is made in
  // either case.
  gifs::start_chat_gif_load(view, view.main_window.value_or(quirn::WindowId{}), attachment, chat, false, cx);
}
}  // namespace
}  // namespace attachment_views

// Starts at most one load per chat and attachment. A request is dropped without notice when the
// still exists, the load is under way or the limit is reached, so repeated calls from many draws
// do no harm.
void message_list::request_video_frame(ChatPreview& view, std::size_t chat, const protocol::Uuid& attachment,
                                       ViewContext& cx) {
  const auto key = std::make_pair(chat, attachment);
  if (view.video_frames.contains(key) || view.message_list->video_frame_requests.contains(key)) return;
  if (view.message_list->video_frame_requests.size() >= k_video_frame_requests) return;
  // The key goes in before the load starts, so whatever the load triggers already sees it as
  // pending. `video_preview_frame` takes it out again once the GIF entry has stopped loading.
  view.message_list->video_frame_requests.insert(key);
  attachment_views::decode_first_video_frame(view, chat, attachment, cx);
}

}  // namespace veska::desktop::chat_preview
