// The media viewer's frame: the backdrop, the picture (or its loading box),
// the previous and next buttons, the title and detail lines, the caption,
// the zoom badge, the window's own caption bar, the copy button and the
// context menu, each wired to the view's handlers.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/dividers.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_list/row_rules.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview::media::viewer {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::hsla;

using Cx = MediaLightboxView::Cx;

/// Runs `fn(view, cx)` in an update of the view an element belongs to.
template <class F>
void update_view(const quirn::WeakEntity<MediaLightboxView>& weak, quirn::ElementContext& ecx, F&& fn) {
  // The element's handlers hold a weak handle, so an event that arrives after the view is gone, or
  // without an app, does nothing. A caller can't count on `fn` having run.
  auto strong = weak.upgrade();
  if (!strong || ecx.app() == nullptr) return;
  ecx.app()->update_entity(*strong, std::forward<F>(fn));
}

quirn::Svg icon(std::string path, float side, quirn::Hsla colour) {
  return quirn::svg().path(std::move(path)).size(side).flex_none().text_color(colour);
}

/// A press that goes no further than the element (the backdrop stays untouched).
template <class E>
E& stop_left_press(E& element) {
  // Only the left press is stopped. The release is left alone here, so this helper doesn't keep it
  // from the root's mouse-up handler, which ends a drag. The same element comes back, so the call
  // fits inside a `child(std::move(...))` expression.
  element.on_mouse_down(quirn::MouseButton::Left,
                        [](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) { ecx.stop_propagation(); });
  return element;
}

// Turns a scale into the whole percentage on the zoom badge: 1.256 becomes 125.6 and rounds to
// 126. Casting NaN or an out-of-range float to an integer is undefined, so those cases are settled
// before the cast: NaN gives 0, and huge values stick at the ends of the range.
std::int32_t zoom_percent(float scale) {
  const float value = std::round(scale * 100.0F);
  if (std::isnan(value)) return 0;
  // The largest int32, 2147483647, has no exact float and becomes 2147483648 here. That value is
  // already too big to cast, hence `>=` and not `>`.
  if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// What the viewer takes from the message behind the attachment. No caption means no caption bar
// and no caption row in the menu. No detail means the chat or message wasn't found, and render
// then shows the file size in its place.
struct MessageFacts {
  std::optional<std::string> caption;
  std::optional<std::string> detail;
};

// Strips the four ASCII blanks listed here from both ends and leaves other Unicode spaces alone. A
// text of nothing but blanks becomes empty, which message_facts treats as no caption.
std::string trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// `key.position` is matched against message ids, not used as an index into the list. A chat index
// past the end or a message that is gone gives empty facts instead of a bad read.
MessageFacts message_facts(const ChatPreview& chat, const ViewerRequestKey& key) {
  MessageFacts facts;
  if (key.chat >= chat.chats.size()) return facts;
  const ChatEntry& entry = chat.chats[key.chat];
  const auto found = std::ranges::find_if(entry.messages, [&](const ChatMessage& m) { return m.id == key.position; });
  if (found == entry.messages.end()) return facts;
  // When a saved message resolves to a source, the caption is that source's display text;
  // otherwise it is the message's own.
  const auto saved = message_list::resolve_saved_message_source(chat, key.chat, *found);
  std::string caption = trimmed(saved ? saved->display_text : found->text);
  // A text that is exactly this word counts as no caption, just like a blank one.
  if (!caption.empty() && caption != "Вложение") facts.caption = std::move(caption);
  std::string author = found->author;
  // An incoming message outside a room is credited to the chat's title, and an own message
  // labelled «Вы» to the user's display name. Otherwise, as for an incoming message in a room, the
  // stored author stands.
  if (!found->outgoing && !entry.room) {
    author = entry.title;
  } else if (found->outgoing && found->author == "Вы") {
    author = chat_rules::own_display_name(chat);
  }
  // The time as the chat's own rows show it, in the chosen 12- or 24-hour form.
  const message_list::TimeFormat clock = ask_operation(chat.settings_operations->chosen_time_format,
                                                      message_list::TimeFormat::TwentyFourHour, chat);
  // Without a time label the separator goes too, so the line is the author alone and doesn't end
  // in a dangling dot.
  facts.detail =
      found->time_label.empty() ? author : author + " · " + message_list::format_message_time(found->time_label, clock);
  return facts;
}

quirn::Div lightbox_caption_button(std::string id, std::string label, std::string path,
                                   quirn::WindowControlArea area) {
  // Close turns red under the pointer, while the other buttons get a faint white wash.
  const quirn::Hsla hover = area == quirn::WindowControlArea::Close ? hsla(0, 1.0F, 0.6333F, 1.0F)
                                                                    : hsla(0, 0, 1.0F, 0.102F);
  return div()
      .id(std::move(id))
      .accessibility(quirn::AccessibilityRole::Button, std::move(label))
      .window_control_area(area)
      .group("lightbox-caption-btn")
      .w(42)
      .h(32)
      .flex_none()
      .flex()
      .flex_row()
      .items_center()
      .justify_center()
      .cursor_pointer()
      .hover([hover](quirn::StyleEdit& style) { style.bg(hover); })
      // White at 184/255 at rest, opaque while the button is hovered.
      .child(div()
                 .flex_none()
                 .opacity(0.7216F)
                 .group_hover("lightbox-caption-btn", [](quirn::StyleEdit& style) { style.opacity(1.0F); })
                 .child(icon(std::move(path), 12, hsla(0, 0, 1.0F, 1.0F))));
}

/// The decoded frames of a GIF or MP4 item and the element that loads them.
struct AnimationSource {
  std::shared_ptr<const quirn::ImageSource> frames;
  // Render has to add this element to the tree, since it is what does the loading.
  std::optional<AnyElement> loader;
};

/// The frames the viewer plays for an animated item (a GIF or MP4 clip of
/// the server): the chat GIFs' decoded animation, else the element that
/// loads it once the viewer window is active. Meanwhile the still picture
/// (or the loading box) stands in.
AnimationSource viewer_animation_source(const ChatPreview& chat, std::size_t chat_index, const AttachmentItem& item,
                                        bool forced, const quirn::Window& window,
                                        quirn::WeakEntity<ChatPreview> parent) {
  // The animation is looked up by the server's id, so an item without a server record gets neither
  // frames nor loader and is shown as a still.
  if (item.server == nullptr) return {};
  gifs::GifAnimationSource source =
      gifs::gif_animation_source(chat, chat_index, item.server->id, forced, window, std::move(parent));
  AnimationSource out;
  // Wrapped in the same pointer type as the still picture, so that render can choose between the
  // two with one expression.
  if (source.animation) out.frames = std::make_shared<const quirn::ImageSource>(std::move(*source.animation));
  // The loader is laid absolutely over its parent, so it doesn't push the other elements around.
  if (source.loader) out.loader = AnyElement(div().absolute().top(0).left(0).size_full().child(std::move(*source.loader)));
  return out;
}

}  // namespace

/// What the context menu shows for one frame.
struct MenuContext {
  // Null leaves out the copy row. Render passes its `still` picture, which is null for GIFs and
  // while the slot's `requested` flag is set.
  std::shared_ptr<const quirn::ImageSource> image;
  bool gif = false;
  bool gif_id = false;
  bool zoomed = false;
  bool caption = false;
  bool caption_hidden = false;
  bool downloaded = false;
  ViewerRequestKey key;
  quirn::Size window;
  quirn::Point pointer;
};

// Collects the rows first and builds the box afterwards, because the box's height follows from the
// number of rows. Rows that don't apply are left out, not greyed. Each row carries an action that
// later runs inside an update of the viewer.
AnyElement render_lightbox_context_menu(const MenuContext& menu, const quirn::WeakEntity<MediaLightboxView>& weak) {
  struct Item {
    std::string id;
    std::string path;
    std::string label;
    std::function<void(MediaLightboxView&, Cx&)> action;
  };
  // One factory serves two rows: mode 0 for saving to downloads and mode 1 for saving under a
  // chosen name. The key is copied into the closure because `menu` is a reference to a local of
  // render, which is gone by the time of the click.
  const auto save = [key = menu.key](std::uint8_t mode) {
    return [key, mode](MediaLightboxView& view, Cx& cx) {
      cx.notify();
      if (auto strong = view.parent.upgrade()) {
        // The save is put off until the current viewer update is over, and then runs in an update
        // of the chat view, which owns the attachment's chat. The upgraded handle travels along
        // into the deferred call.
        cx.defer([strong = *strong, key, mode](quirn::App& app) {
          app.update_entity(strong, [&](ChatPreview& chat, ViewContext& vcx) {
            media::downloads::save_attachment(chat, key.chat, key.position, key.attachment, mode, vcx);
          });
        });
      }
    };
  };
  std::vector<Item> items;
  if (menu.image) {
    items.push_back({"media-lightbox-copy-item", "icons/copy.svg", "Копировать изображение",
                     [image = menu.image](MediaLightboxView& view, Cx& cx) { view.copy_image(image, cx); }});
  }
  if (!menu.gif) {
    // Once the file is downloaded the icon and label change, yet the row still calls `save(0)`:
    // the choice between saving and showing the file isn't made here.
    items.push_back({"media-lightbox-save-downloads-item", menu.downloaded ? "icons/check.svg" : "icons/download.svg",
                     menu.downloaded ? "Показать скачанный файл" : "Сохранить в загрузки", save(0)});
  }
  items.push_back({"media-lightbox-save-item", "icons/file-text.svg", "Сохранить как…", save(1)});
  if (menu.caption) {
    items.push_back({"media-lightbox-toggle-caption-item",
                     menu.caption_hidden ? "icons/message-square.svg" : "icons/chevron-down.svg",
                     menu.caption_hidden ? "Показать текст" : "Скрыть текст",
                     [](MediaLightboxView& view, Cx& cx) {
                       view.caption_hidden = !view.caption_hidden;
                       cx.notify();
                     }});
  }
  if (menu.zoomed) {
    items.push_back({"media-lightbox-reset-zoom-item", "icons/minimize-2.svg", "Сбросить масштаб",
                     [](MediaLightboxView& view, Cx& cx) { view.reset_zoom(cx); }});
  }
  items.push_back({"media-lightbox-close-item", "icons/x.svg", "Закрыть", [](MediaLightboxView& view, Cx& cx) {
                     // The window is looked up by id at the time of the click, so no window
                     // pointer is kept between frames. If no id is set or the lookup finds no
                     // window, the row does nothing.
                     if (quirn::Window* window = view.window_id ? cx.app().window(*view.window_id) : nullptr) {
                       view.close(*window, cx);
                     }
                   }});
  constexpr float k_width = 224;
  // 34 is the row height set below, and 12 is the padding of 6 above and below. Five rows give 5 *
  // 34 + 12 = 182. Change the row height or the padding and this sum must follow.
  const float height = static_cast<float>(items.size()) * 34.0F + 12.0F;
  // Keeps the menu 8 away from the edges: in a viewport 1280 wide the left side stops at 1280 -
  // 224 - 8 = 1048, so a press at 1200 opens it at 1048. The inner max holds the upper bound at 8
  // or more, because std::clamp requires that it not lie below the lower one.
  const float left = std::clamp(menu.pointer.x, 8.0F, std::max(8.0F, menu.window.width - k_width - 8.0F));
  const float top = std::clamp(menu.pointer.y, 8.0F, std::max(8.0F, menu.window.height - height - 8.0F));
  auto list = div()
                  .id("media-lightbox-context-menu")
                  .accessibility(quirn::AccessibilityRole::Menu, std::string("Действия с изображением"))
                  .absolute()
                  .left(left)
                  .top(top)
                  .w(k_width)
                  .h(height)
                  .p(6)
                  .rounded(10)
                  .bg(hsla(0.633F, 0.082F, 0.120F, 0.961F))
                  .border(1)
                  .border_color(hsla(0, 0, 1.0F, 0.102F))
                  .flex()
                  .flex_col()
                  .occlude();
  // Stopping the press on the whole box also covers its padding, where there is no row.
  stop_left_press(list);
  for (Item& item : items) {
    auto row = div()
                   .id(item.id)
                   .accessibility(quirn::AccessibilityRole::MenuItem, item.label)
                   .h(34)
                   .flex_none()
                   .px_(10)
                   .rounded(7)
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(10)
                   .cursor_pointer()
                   .hover([](quirn::StyleEdit& style) { style.bg(hsla(0, 0, 1.0F, 0.086F)); })
                   .child(icon(item.path, 15, hsla(0.625F, 0.060F, 0.737F, 1.0F)))
                   .child(quirn::text(item.label).text_size(13).text_color(quirn::white()));
    row.on_click([weak, action = std::move(item.action)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      update_view(weak, ecx, [&](MediaLightboxView& view, Cx& cx) {
        // The menu closes before the action runs, whatever the action does. The notify after it
        // redraws the view even if the action asks for no redraw itself.
        view.menu_open = false;
        action(view, cx);
        cx.notify();
      });
    });
    list.child(std::move(row));
  }
  return quirn::deferred(AnyElement(std::move(list))).with_priority(1);
}

// Builds the frame from the current state, but also writes to the view: the shown item, the
// viewport, the picture box and the clamped pan are stored here, ahead of the elements that use
// them. If the chat view, the slot or the attachment is gone, just the backdrop is returned.
quirn::AnyElement MediaLightboxView::render(quirn::ElementContext& ecx, Cx& cx) {
  quirn::Window* window = ecx.window();
  // Runs before the early returns, so that even an empty frame takes the focus. The key handler
  // sits on the root element, which tracks this handle.
  if (!ecx.is_focused(focus_handle)) ecx.focus(focus_handle);
  const bool maximized = window != nullptr && window->is_maximized();
  // The last byte is alpha: 0xDC, or 220 of 255, when maximised against 0xF5, or 245, in a window,
  // so a maximised viewer lets more of what is behind it through.
  const quirn::Hsla backdrop = maximized ? quirn::rgba(0x101114DC) : quirn::rgba(0x121316F5);
  const auto empty = [&] { return AnyElement(div().size_full().bg(backdrop)); };

  auto parent_view = parent.upgrade();
  if (!parent_view) return empty();
  // The slot and attachment found below are reached through this reference and are meant for this
  // call alone. Handlers that outlive the frame therefore capture weak handles, shared pointers or
  // copied values, and not these references.
  const ChatPreview& chat = cx.app().read(*parent_view);
  const LightboxSlot* held = message_tools::viewer_slot(chat);
  if (held == nullptr || held->state == LightboxSlot::State::Empty) return empty();
  const LightboxSlot& slot = *held;
  const AttachmentItem* attachment =
      chat_rules::attachment_of(chat, slot.key.chat, slot.key.position, slot.key.attachment);
  // The slot's key can name an attachment that the chat no longer has, so the lookup is checked on
  // every frame.
  if (attachment == nullptr) return empty();

  const MessageFacts facts = message_facts(chat, slot.key);
  const std::vector<ViewerRequestKey> sequence = viewer_media_items(chat, slot.key.chat, slot.library);
  const auto listed = std::ranges::find(sequence, slot.key);
  // An item missing from the sequence is still shown; it just has no counter in its title and no
  // previous or next button.
  const std::optional<std::size_t> index =
      listed == sequence.end() ? std::nullopt : std::optional<std::size_t>(listed - sequence.begin());

  const bool gif = attachment->is_gif() || attachment->animated;
  // The fetched file once stored, else the picture the chat already has.
  std::shared_ptr<const quirn::ImageSource> image = viewer_image(chat);
  // Must be read before the fallback on the next line. Afterwards `image` may be a mere preview,
  // and the box would be fitted as if the fetched file were there.
  const bool full = image != nullptr;
  // The chat's own picture comes before the preview. If both are null, `image` stays null and the
  // loading box is drawn, unless an animation has frames.
  if (!image) image = attachment->picture ? attachment->picture : attachment->preview_image;
  AnimationSource animation;
  // An inactive window gets no frames at all, so a clip that was playing falls back to its still
  // picture, or to the loading box, until the window is active again.
  if (gif && window != nullptr && window->is_active()) {
    animation = viewer_animation_source(chat, slot.key.chat, *attachment, true, *window, parent);
  }
  // The picture that may be copied. This one pointer decides whether the copy button and the
  // menu's copy row exist, and it is also what the key handler passes on.
  const std::shared_ptr<const quirn::ImageSource> still = gif || slot.requested ? nullptr : image;

  const ShownItem shown{slot.key.chat, slot.key.position, slot.key.attachment};
  // A change of chat, message or attachment resets what belongs to one picture. Without this the
  // next picture would inherit the zoom, the pan, a half-done drag, an open menu or a hidden
  // caption. It has to happen before the scale and pan are used below.
  if (item != shown) {
    item = shown;
    copy_job.reset();
    scale = 1.0F;
    drag_active = false;
    menu_open = false;
    pan = {};
    drag_moved = false;
    caption_hidden = false;
  }

  const quirn::Size window_size = window != nullptr ? window->viewport_size() : quirn::Size{1280, 800};
  // The floors keep the later sums positive: at 320 by 240 the loading box still starts at (320 -
  // 300) / 2 = 10 and (240 - 180) / 2 = 30.
  viewport = {std::max(window_size.width, 320.0F), std::max(window_size.height, 240.0F)};
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pixels;
  // The first source with a size wins: the stored file, then the attachment, then the server's
  // record, then the decoded frames. With none, `pixels` stays empty and fitted_picture_box has to
  // do without.
  if (slot.state == LightboxSlot::State::FileStored && slot.media.width != 0) {
    pixels = std::pair{slot.media.width, slot.media.height};
  } else if (attachment->pixel_size) {
    pixels = attachment->pixel_size;
  } else if (attachment->server && attachment->server->width && attachment->server->height) {
    pixels = std::pair{*attachment->server->width, *attachment->server->height};
  } else if (animation.frames && animation.frames->decoded()) {
    // A clip whose record states no size shows at its decoded size.
    pixels = std::pair{animation.frames->decoded()->image.width, animation.frames->decoded()->image.height};
  }
  image_box = fitted_picture_box(viewport, pixels, full);
  // The tolerance absorbs small float leftovers: a scale of 1.004 counts as unzoomed, so no badge
  // appears just to say 100%, while 1.02 counts as zoomed.
  const bool is_zoomed = std::abs(scale - 1.0F) > 0.01F;
  const quirn::Size scaled{image_box.width * scale, image_box.height * scale};
  const quirn::Point limit = pan_limit(image_box, scale, viewport);
  // Clamped again on every frame, because a smaller scale or a resized window can shrink the limit
  // after the pan was set.
  pan = {std::clamp(pan.x, -limit.x, limit.x), std::clamp(pan.y, -limit.y, limit.y)};
  // A pan of zero centres the picture. In a viewport 1000 wide, a box of 400 at scale 2 is 800
  // wide and starts at (1000 - 800) / 2 = 100; at scale 3 it is 1200 wide and starts at -100.
  const float left = pan.x + (viewport.width - scaled.width) / 2;
  const float top = pan.y + (viewport.height - scaled.height) / 2;
  // One pixel of slack keeps a picture that just fits from counting as too large through rounding.
  // The result picks the hand cursor and is passed along with a left press on the picture.
  const bool overflows = scaled.width > viewport.width + 1 || scaled.height > viewport.height + 1;
  const auto weak = cx.weak_entity();

  auto root = div()
                  .id("media-lightbox-fullscreen")
                  .track_focus(focus_handle)
                  .relative_pos()
                  .size_full()
                  .overflow_hidden()
                  .bg(backdrop)
                  .font_family("Golos Text")
                  .text_color(hsla(0, 0, 1, 1));
  if (!maximized) root.border(1).border_color(hsla(0, 0, 1, 0.102F));
  // The chat view gets the key first, and the viewer's own handle_key sees it only if no step was
  // made. `still` is captured as a shared pointer, so the handler works with the picture of the
  // frame it was built for.
  root.on_key_down([weak, parent = parent, still](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    quirn::ElementContext* ecx = control.element_context();
    if (ecx == nullptr) return;
    // Left and Right move through the chat's media, which the root view keeps.
    bool stepped = false;
    if (auto root_view = parent.upgrade()) {
      // The two views are updated one after the other, not one inside the other: the chat view's
      // update is over before the viewer is touched.
      ecx->app()->update_entity(*root_view, [&](ChatPreview& chat, ViewContext& vcx) {
        stepped = lightbox_arrow_key(chat, event, vcx);
      });
    }
    if (stepped) {
      update_view(weak, *ecx, [](MediaLightboxView& view, Cx& vcx) {
        // An open menu belongs to the picture just left, so it goes with it.
        if (view.menu_open) view.close_menu(vcx);
      });
      control.stop_propagation();
      return;
    }
    const quirn::Modifiers& m = event.key_press.modifiers;
    update_view(weak, *ecx, [&](MediaLightboxView& view, Cx& vcx) {
      // The key is stopped only if handle_key reports that it used it; others travel on.
      if (view.handle_key(event.key_press.key, m.control, m.alt, m.shift, m.platform, m.function, still, vcx)) {
        control.stop_propagation();
      }
    });
  });
  root.on_scroll_wheel([weak](const quirn::ScrollWheelEvent& event, quirn::ElementContext& ecx) {
    update_view(weak, ecx, [&](MediaLightboxView& view, Cx& vcx) {
      // The same delta means a different distance in pixels than in other units, so the unit is
      // passed on with the number. Control and the platform key count alike. The event is stopped
      // only if the wheel really was taken for zooming.
      const bool pixels_unit = event.delta.unit == quirn::ScrollDelta::Unit::Pixels;
      if (view.zoom_with_wheel(event.delta.delta.y, pixels_unit, event.modifiers.control || event.modifiers.platform,
                               event.position, vcx)) {
        ecx.stop_propagation();
      }
    });
  });
  // Moves are watched on the root and not on the picture, so that a drag goes on when the pointer
  // leaves the picture. The button state comes with every move, which lets pan_to tell a drag from
  // plain hovering.
  root.on_mouse_move([weak](const quirn::MouseMoveEvent& event, quirn::ElementContext& ecx) {
    update_view(weak, ecx, [&](MediaLightboxView& view, Cx& vcx) {
      view.pan_to(event.position, event.pressed_button == quirn::MouseButton::Left, vcx);
    });
  });
  // Caught on the root for the same reason: a drag may end away from the picture.
  root.on_mouse_up(quirn::MouseButton::Left, [weak](const quirn::MouseUpEvent&, quirn::ElementContext& ecx) {
    update_view(weak, ecx, [](MediaLightboxView& view, Cx& vcx) { view.release_pointer(vcx); });
  });

  // The backdrop closes a maximised viewer on a left press.
  auto backdrop_layer = div().id("media-lightbox-backdrop").absolute().inset_0();
  backdrop_layer.on_mouse_down(quirn::MouseButton::Left, [weak, maximized](const quirn::MouseDownEvent&,
                                                                           quirn::ElementContext& ecx) {
    update_view(weak, ecx, [&](MediaLightboxView& view, Cx& vcx) { view.press_backdrop(maximized, vcx); });
  });
  backdrop_layer.on_mouse_down(quirn::MouseButton::Right, [weak](const quirn::MouseDownEvent& event,
                                                                 quirn::ElementContext& ecx) {
    update_view(weak, ecx, [&](MediaLightboxView& view, Cx& vcx) { view.open_menu_on_backdrop(event.position, vcx); });
  });
  // Added first, so it lies beneath the picture and the controls. Those stop their own left
  // presses, which leaves this layer the presses on the empty area.
  root.child(std::move(backdrop_layer));

  // Decoded frames win over the still picture as soon as they exist.
  const std::shared_ptr<const quirn::ImageSource> drawn = animation.frames ? animation.frames : image;
  if (drawn) {
    auto picture = div()
                       .id("media-lightbox-image")
                       .absolute()
                       .left(left)
                       .top(top)
                       .w(scaled.width)
                       .h(scaled.height)
                       .cursor(overflows ? (drag_active ? quirn::CursorStyle::ClosedHand : quirn::CursorStyle::OpenHand)
                                         : quirn::CursorStyle::Arrow)
                       .child(quirn::img(*drawn).size_full().object_fit(
                           quirn::ObjectFit::Contain));
    picture.on_mouse_down(quirn::MouseButton::Left, [weak, overflows](const quirn::MouseDownEvent& event,
                                                                      quirn::ElementContext& ecx) {
      // Without this, a press on the picture would also count as one on the backdrop and could
      // close a maximised viewer.
      ecx.stop_propagation();
      update_view(weak, ecx, [&](MediaLightboxView& view, Cx& vcx) {
        // The count is raised to at least 1 before the cast, since a negative one would turn into
        // a huge unsigned number.
        view.press_image(static_cast<std::size_t>(std::max(event.click_count, 1)), event.position, overflows, vcx);
      });
    });
    picture.on_mouse_down(quirn::MouseButton::Right, [weak](const quirn::MouseDownEvent& event,
                                                            quirn::ElementContext& ecx) {
      // Keeps the backdrop's own right-press handler from opening its menu for the same press.
      ecx.stop_propagation();
      update_view(weak, ecx, [&](MediaLightboxView& view, Cx& vcx) { view.open_menu_on_image(event.position, vcx); });
    });
    root.child(std::move(picture));
  } else {
    // The width 300 and height 180 appear both in the centring sums and in the size, and have to
    // change together.
    auto loading = div()
                       .id("media-lightbox-loading")
                       .absolute()
                       .left((viewport.width - 300) / 2)
                       .top((viewport.height - 180) / 2)
                       .w(300)
                       .h(180)
                       .rounded(12)
                       .bg(hsla(0.6154F, 0.2453F, 0.1039F, 0.8F))
                       .flex()
                       .flex_col()
                       .items_center()
                       .justify_center()
                       .gap(8)
                       .child(icon("icons/camera.svg", 28, hsla(0.6296F, 0.0404F, 0.5627F, 1)))
                       .child(message_list::muted_caption("Загрузка изображения…"));
    root.child(std::move(stop_left_press(loading)));
  }
  // Added whether a still or the loading box is drawn, because the frames can't arrive unless the
  // loader is in the tree.
  if (animation.loader) root.child(std::move(*animation.loader));

  const std::size_t count = sequence.size();
  // The sequence doesn't wrap around: of three items, the first has just a next button and the
  // last just a previous one. `*index + 1 < count` also avoids subtracting from an unsigned count.
  const bool has_previous = index && count >= 2 && *index != 0;
  const bool has_next = index && count >= 2 && *index + 1 < count;
  // The builder captures by reference because it is used right below, within this frame. The click
  // handler inside it lives longer and so copies `previous` and the weak handle.
  const auto nav_button = [&](bool previous) {
    auto button = div()
                      .id(previous ? "media-lightbox-prev" : "media-lightbox-next")
                      .accessibility(quirn::AccessibilityRole::Button,
                                     std::string(previous ? (gif ? "Предыдущая GIF" : "Предыдущее фото")
                                                          : (gif ? "Следующая GIF" : "Следующее фото")))
                      .cursor_pointer()
                      .absolute()
                      .top((viewport.height - 48) / 2)
                      .w(44)
                      .h(44)
                      .rounded(9999)
                      .opacity(0.38F)
                      .hover([](quirn::StyleEdit& style) {
                        style.opacity(0.95F);
                        style.bg(hsla(0.6111F, 0.2903F, 0.0608F, 0.5333F));
                      })
                      .flex()
                      .items_center()
                      .justify_center()
                      .child(icon(previous ? "icons/chevron-left.svg" : "icons/chevron-right.svg", 22, hsla(0, 0, 1, 1)));
    if (previous) {
      button.left(12);
    } else {
      button.right(12);
    }
    stop_left_press(button);
    button.on_click([weak, previous](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      update_view(weak, ecx, [&](MediaLightboxView& view, Cx& vcx) { view.step(previous ? -1 : 1, vcx); });
    });
    return button;
  };
  if (has_previous) root.child(nav_button(true));
  if (has_next) root.child(nav_button(false));

  // The index counts from zero and the title from one: index 2 of 7 reads "Фото 3 из 7". The word
  // follows the current item's kind, while the total covers the whole sequence. A lone or unlisted
  // item shows its name instead.
  const std::string title = index && count >= 2 ? std::string(gif ? "GIF " : "Фото ") + std::to_string(*index + 1) +
                                                      " из " + std::to_string(count)
                                                : attachment->display_name(42);
  const std::string detail = facts.detail.value_or(viewer_size_text(attachment->size));
  auto info = div()
                  .absolute()
                  .left(18)
                  .bottom(14)
                  .flex()
                  .flex_col()
                  .gap(1)
                  .child(quirn::text(title).text_size(11.5F).line_height_px(15).text_color(hsla(0, 0, 1, 0.4706F)))
                  .child(quirn::text(detail).text_size(11).line_height_px(14).text_color(hsla(0, 0, 1, 0.3216F)));
  root.child(std::move(stop_left_press(info)));

  if (facts.caption) {
    // Stretches across the whole width just to centre its content. The pill or the panel inside
    // stops left presses; the bar itself has no press handler.
    auto bar = div().absolute().left(0).right(0).bottom(14).flex().flex_row().justify_center();
    if (caption_hidden) {
      auto pill = div()
                      .id("media-lightbox-show-caption")
                      .accessibility(quirn::AccessibilityRole::Button, std::string("Показать текст"))
                      .cursor_pointer()
                      .py(6)
                      .px_(12)
                      .rounded(8)
                      .bg(hsla(0.625F, 0.0769F, 0.102F, 0.8314F))
                      .border(1)
                      .border_color(hsla(0, 0, 1, 0.0941F))
                      .hover([](quirn::StyleEdit& style) { style.bg(hsla(0.619F, 0.0843F, 0.1627F, 0.9098F)); })
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(7)
                      .child(icon("icons/message-square.svg", 13, hsla(0.625F, 0.0606F, 0.8706F, 0.8F)))
                      .child(quirn::text("Показать текст").text_size(12).text_color(hsla(0.6667F, 0.0909F, 0.9353F, 0.8667F)))
                      .child(icon("icons/arrow-up.svg", 13, hsla(0.625F, 0.0606F, 0.8706F, 0.6667F)));
      stop_left_press(pill);
      pill.on_click([weak](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
        update_view(weak, ecx, [](MediaLightboxView& view, Cx& vcx) { view.show_caption(vcx); });
      });
      bar.child(std::move(pill));
    } else {
      // As wide as the unscaled picture box but at least 520, then cut to the viewport less 220
      // and to 1080. In a viewport of 1280, a box of 300 gives 520 and one of 1200 gives 1060. In
      // a viewport of 400, the floor of 280 applies. Using the unscaled box keeps the caption's
      // width steady during zooming.
      const float width = std::min({std::max(image_box.width, 520.0F), std::max(viewport.width - 220.0F, 280.0F), 1080.0F});
      auto hide = div()
                      .id("media-lightbox-hide-caption")
                      .accessibility(quirn::AccessibilityRole::Button, std::string("Скрыть текст"))
                      .cursor_pointer()
                      .absolute()
                      .top(8)
                      .right(8)
                      .w(26)
                      .h(26)
                      .rounded(6)
                      .opacity(0.68F)
                      .hover([](quirn::StyleEdit& style) {
                        style.opacity(1);
                        style.bg(hsla(0, 0, 1, 0.1098F));
                      })
                      .flex()
                      .items_center()
                      .justify_center()
                      .child(icon("icons/chevron-down.svg", 15, hsla(0.6111F, 0.1304F, 0.9549F, 0.8784F)));
      stop_left_press(hide);
      hide.on_click([weak](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
        update_view(weak, ecx, [](MediaLightboxView& view, Cx& vcx) { view.hide_caption(vcx); });
      });
      // The height limit is 36% of the viewport but at least 160: 288 at a height of 800, and 160
      // at 400, where 36% would be 144. The hide button is a child of the panel and not of the
      // scrolling part, so it stays put while the text scrolls. The text's right padding of 40
      // clears the button's 26 plus its margin of 8.
      auto panel = div()
                       .id("media-lightbox-caption-panel")
                       .relative_pos()
                       .w(width)
                       .max_h(std::max(viewport.height * 0.36F, 160.0F))
                       .rounded(8)
                       .bg(hsla(0.625F, 0.0769F, 0.102F, 0.851F))
                       .border(1)
                       .border_color(hsla(0, 0, 1, 0.0784F))
                       .flex()
                       .flex_col()
                       .child(div()
                                  .id("media-lightbox-caption-scroll")
                                  // Sized by its text, shrinking (then scrolling) under the panel's limit.
                                  .flex_shrink()
                                  .min_h(0)
                                  .overflow_y_scroll()
                                  .pt(12)
                                  .pr(40)
                                  .pb(12)
                                  .pl(16)
                                  .text_size(13)
                                  .line_height_px(18.5F)
                                  .text_color(hsla(0.6111F, 0.1304F, 0.9549F, 0.949F))
                                  .child(quirn::text(*facts.caption)))
                       .child(std::move(hide));
      bar.child(std::move(stop_left_press(panel)));
    }
    root.child(std::move(bar));
  }

  if (is_zoomed) {
    auto badge = div()
                     .id("media-lightbox-zoom-badge")
                     .accessibility(quirn::AccessibilityRole::Button, std::string("Сбросить масштаб"))
                     .cursor_pointer()
                     .absolute()
                     .right(18)
                     .bottom(14)
                     .py(5)
                     .px_(10)
                     .rounded(8)
                     .bg(hsla(0.625F, 0.0769F, 0.102F, 0.8314F))
                     .hover([](quirn::StyleEdit& style) { style.bg(hsla(0.625F, 0.0909F, 0.1725F, 0.9098F)); })
                     .text_size(12)
                     .font_weight(quirn::FontWeight::Medium)
                     .text_color(hsla(0, 0, 1, 0.8F))
                     .child(quirn::text(std::to_string(zoom_percent(scale)) + "%"));
    stop_left_press(badge);
    badge.on_click([weak](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      update_view(weak, ecx, [](MediaLightboxView& view, Cx& vcx) { view.reset_zoom(vcx); });
    });
    root.child(std::move(badge));
  }

  if (!maximized) {
    // The strip stops 126 short of the right edge to leave room for three caption buttons of 42
    // each, and its height of 32 matches theirs. Change the button size and these numbers must
    // follow. A maximised viewer has no strip.
    root.child(div()
                   .id("media-lightbox-drag-strip")
                   .absolute()
                   .top(0)
                   .left(0)
                   .right(126)
                   .h(32)
                   .window_control_area(quirn::WindowControlArea::Drag));
  }

  // X11 asks no caption hit test: the three buttons act on their clicks.
  auto minimize = lightbox_caption_button("media-lightbox-win-minimize", "Свернуть", "icons/minus.svg",
                                 quirn::WindowControlArea::Minimize);
  auto zoom = lightbox_caption_button("media-lightbox-win-maximize", maximized ? "Восстановить" : "Развернуть",
                             maximized ? "icons/copy.svg" : "icons/square.svg", quirn::WindowControlArea::Maximize);
  auto close_button = lightbox_caption_button("media-lightbox-win-close", "Закрыть", "icons/x.svg",
                                     quirn::WindowControlArea::Close);
  // Adapts an action on the window to a click handler. Window and app come from the click's own
  // context, so none of the buttons stores a pointer to them, and a click without either is
  // ignored.
  const auto on_window = [](auto action) {
    return [action](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      if (ecx.window() != nullptr && ecx.app() != nullptr) action(*ecx.window(), *ecx.app());
    };
  };
  auto controls =
      div()
          .id("media-lightbox-window-controls")
          .accessibility(quirn::AccessibilityRole::Toolbar, std::string("Управление окном просмотра"))
          .absolute()
          .top(0)
          .right(0)
          .flex()
          .flex_row()
          .items_center()
          .child(std::move(minimize.on_click(on_window([](quirn::Window& w, quirn::App&) { w.minimize(); }))))
          .child(std::move(zoom.on_click(on_window([](quirn::Window& w, quirn::App&) { w.zoom(); }))))
          .child(std::move(close_button.on_click(on_window([](quirn::Window& w, quirn::App& app) {
            // The close is requested from the app by window id, not carried out on `w` inside its
            // own click handler.
            startup_update::request_window_close(app, w.id());
          }))));
  root.child(std::move(stop_left_press(controls)));

  if (still) {
    // Normally the button sits inside the picture's right edge: 40 is its width of 32 plus a gap
    // of 8. On a picture under 64 in either direction it would cover too much, so it goes 8 to the
    // right instead.
    const float offset = scaled.width < 64 || scaled.height < 64 ? 8.0F : -40.0F;
    // Keeps the button in view when a zoomed picture runs past the window: a right edge at 1500
    // gives 1460, which a viewport of 1280 cuts to 1240, leaving a gap of 8. The least top of 40
    // keeps it below the 32 high caption buttons.
    const float button_left = std::clamp(left + scaled.width + offset, 8.0F, std::max(8.0F, viewport.width - 40));
    const float button_top = std::clamp(top + 8, 40.0F, std::max(40.0F, viewport.height - 40));
    auto copy = div()
                    .id("media-lightbox-copy")
                    .accessibility(quirn::AccessibilityRole::Button, std::string("Копировать изображение"))
                    .tooltip([](quirn::ElementContext&) { return label_tip("Копировать изображение (Ctrl+C)"); })
                    .cursor_pointer()
                    .absolute()
                    .left(button_left)
                    .top(button_top)
                    .w(32)
                    .h(32)
                    .rounded(8)
                    .bg(hsla(0.625F, 0.0769F, 0.102F, 0.9412F))
                    .hover([](quirn::StyleEdit& style) { style.bg(hsla(0.6167F, 0.1087F, 0.1804F, 0.9804F)); })
                    .opacity(copy_job ? 0.55F : 1.0F)
                    .flex()
                    .items_center()
                    .justify_center()
                    .child(icon("icons/copy.svg", 16, hsla(0, 0, 1, 1)));
    stop_left_press(copy);
    // The handler shares ownership of the picture, so a click copies what this frame showed even
    // if the slot has moved on since.
    copy.on_click([weak, still](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      update_view(weak, ecx, [&](MediaLightboxView& view, Cx& vcx) { view.copy_image(still, vcx); });
    });
    root.child(std::move(copy));
  }

  // Filled anew on each frame while the menu is open, so its rows follow changes in the zoom, the
  // caption or the download state.
  if (menu_open) {
    MenuContext menu;
    menu.image = still;
    menu.gif = gif;
    menu.gif_id = gif && attachment->server != nullptr && !attachment->server->id.is_nil();
    menu.zoomed = is_zoomed;
    menu.caption = facts.caption.has_value();
    menu.caption_hidden = caption_hidden;
    // Any state other than 0 switches the row to its downloaded form.
    menu.downloaded = media::downloads::attachment_download_state(chat, *attachment) != 0;
    menu.key = slot.key;
    menu.window = viewport;
    menu.pointer = menu_position;
    // Added last, after the picture, caption bar and buttons it may overlap.
    root.child(render_lightbox_context_menu(menu, weak));
  }
  return root;
}

}  // namespace veska::desktop::chat_preview::media::viewer
