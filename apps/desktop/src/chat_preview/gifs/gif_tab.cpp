// The GIF tab of the emoji and GIF panel: the tab bar, the search field,
// the results (status texts, the justified grid with its end sentinel, or
// the action menu of one GIF), the category row and the status line.

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/emoji/picker.hpp"
#include "veska/desktop/chat_preview/gifs/gif_rows.hpp"
#include "veska/desktop/chat_preview/message_list/dividers.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/protocol/url.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr std::uint32_t k_accent = 0x4A9FD8;
constexpr std::uint32_t k_muted = 0xB8BAC0;
constexpr float k_unknown_ratio = 16.0F / 9.0F;

struct GifCategory {
  gifs::GifTab::Kind kind;
  std::string_view mood;
  std::string_view label;
  std::string_view icon;
  std::string_view emoji;
};

constexpr std::array<GifCategory, 7> k_categories = {{
    {gifs::GifTab::Kind::All, "", "Все GIF", "icons/panels-top-left.svg", ""},
    {gifs::GifTab::Kind::Recent, "", "Недавние GIF", "icons/clock.svg", ""},
    {gifs::GifTab::Kind::Saved, "", "Сохранённые GIF", "icons/bookmark.svg", ""},
    {gifs::GifTab::Kind::Mood, "аплодисменты", "Аплодисменты", "", "👏"},
    {gifs::GifTab::Kind::Mood, "смех", "Смех", "", "😂"},
    {gifs::GifTab::Kind::Mood, "сердце", "Сердце", "", "❤️"},
    {gifs::GifTab::Kind::Mood, "привет", "Приветствие", "", "👋"},
}};

quirn::Div& hover_press(quirn::Div& element) {
  return element.hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); });
}

quirn::AnyElement popover_tab(std::string_view id, std::string_view label, bool shown, bool gif, std::size_t chat,
                              const RootViewHandle& handle) {
  auto tab = quirn::div()
                 .id(quirn::ElementId(std::string(id)))
                 .accessibility(quirn::AccessibilityRole::Tab, std::string(label))
                 .flex_1()
                 .h(32)
                 .rounded(8)
                 .flex()
                 .items_center()
                 .justify_center()
                 .text_size(13)
                 .text_color(quirn::rgb(shown ? k_accent : k_muted))
                 .cursor_pointer()
                 .child(quirn::text(std::string(label)));
  if (shown) tab.bg(quirn::hsla(0, 0, 1.0F, 0.1F));
  hover_press(tab);
  tab.on_click([handle, gif, chat](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { view.select_popover_tab(gif, chat, vcx); });
  });
  return quirn::AnyElement(std::move(tab));
}

quirn::AnyElement category_button(const GifCategory& category, bool selected, std::size_t chat,
                                  const RootViewHandle& handle) {
  auto button = quirn::div()
                    .id(quirn::ElementId(std::string(category.label)))
                    .accessibility(quirn::AccessibilityRole::Button, std::string(category.label))
                    .flex_1()
                    .h(32)
                    .rounded(7)
                    .flex()
                    .items_center()
                    .justify_center()
                    .text_size(17)
                    .text_color(quirn::rgb(k_muted))
                    .cursor_pointer();
  if (selected) button.bg(quirn::hsla(0, 0, 1.0F, 0.1F));
  hover_press(button);
  if (!category.icon.empty()) {
    button.child(quirn::svg().path(std::string(category.icon)).size(16).text_color(quirn::rgb(selected ? k_accent : k_muted)));
  } else {
    button.child(quirn::text(std::string(category.emoji)));
  }
  button.on_click([handle, chat, tab = gifs::GifTab{category.kind, std::string(category.mood)}](
                      const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { view.select_gif_tab(tab, chat, vcx); });
  });
  return quirn::AnyElement(std::move(button));
}

ui::Button menu_button(std::string id, std::string label, ui::ButtonVariant variant,
                       std::function<void(ChatPreview&, ViewContext&)> step, const RootViewHandle& handle) {
  ui::Button button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.variant = variant;
  button.on_click = [handle, step = std::move(step)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), step);
  };
  return button;
}

bool openable(std::string_view url) {
  const auto parsed = protocol::Url::parse(url);
  return parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && !parsed->host().serialized().empty();
}

quirn::AnyElement action_menu(const gifs::EmojiGifPopover& popover, std::size_t chat, const RootViewHandle& handle,
                              quirn::ElementContext& ecx) {
  const gifs::GifActions& actions = *popover.actions;
  auto menu = quirn::div().flex().flex_col().gap(6);
  const protocol::Uuid gif = actions.gif;
  const bool saved = actions.saved;
  menu.child(menu_button("gif-save", saved ? "Убрать из сохранённых" : "Сохранить в GIF", ui::ButtonVariant::Secondary,
                         [chat, gif, saved](ChatPreview& view, ViewContext& vcx) { view.set_gif_saved(chat, gif, !saved, vcx); },
                         handle)
                 .render(ecx));
  if (actions.is_public) {
    menu.child(menu_button("gif-report-open", "Пожаловаться на GIF", ui::ButtonVariant::Ghost,
                           [chat, gif](ChatPreview& view, ViewContext& vcx) { view.open_gif_report(chat, gif, vcx); }, handle)
                   .render(ecx));
  }
  const auto entry = std::ranges::find_if(popover.results, [&](const auto& e) { return e.file.id == gif; });
  if (entry != popover.results.end() && entry->attribution) {
    const client_core::dm::Attribution& attribution = *entry->attribution;
    menu.child(message_list::muted_caption(attribution.title + " · " + attribution.author));
    const auto opener = [](std::string url) {
      return [url = std::move(url)](ChatPreview&, ViewContext& vcx) {
        // Only web addresses reach the system's opener.
        if (openable(url)) vcx.app().open_url(url);
      };
    };
    menu.child(menu_button("gif-source", "Открыть источник", ui::ButtonVariant::Ghost, opener(attribution.source_url),
                           handle)
                   .render(ecx));
    menu.child(menu_button("gif-license", "Лицензия", ui::ButtonVariant::Ghost, opener(attribution.license_url), handle)
                   .render(ecx));
  }
  menu.child(menu_button("gif-action-close", "Назад к GIF", ui::ButtonVariant::Ghost,
                         [](ChatPreview& view, ViewContext& vcx) { view.close_gif_actions(vcx); }, handle)
                 .render(ecx));
  return quirn::AnyElement(std::move(menu));
}

quirn::AnyElement gif_tile(const client_core::message_actions::GifEntry& entry, std::size_t index, float width,
                           float height, bool docked, std::size_t chat, const RootViewHandle& handle) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = "Отправить GIF";
  if (entry.attribution) node.description = entry.attribution->title;
  auto tile = quirn::div()
                  .id(quirn::ElementId("gif", static_cast<std::int64_t>(index)))
                  .accessibility(std::move(node))
                  .flex_none()
                  .w(width)
                  .h(height)
                  .rounded(6)
                  .overflow_hidden()
                  .cursor_pointer()
                  .bg(docked ? quirn::rgb(0x161821) : quirn::rgb(0x111318));
  const protocol::Uuid gif = entry.file.id;
  tile.on_click([handle, chat, gif](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { view.send_gif(chat, gif, vcx); });
  });
  tile.on_mouse_down(quirn::MouseButton::Right,
                     [handle, actions = gifs::GifActions{gif, entry.saved, entry.is_public}](
                         const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
                       forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                         view.open_gif_actions(actions, vcx);
                       });
                     });
  return quirn::AnyElement(std::move(tile));
}

// The end of the grid: once any of it shows, the next page is asked for
// after the frame (the load itself ignores a page already asked for).
quirn::AnyElement end_sentinel(std::size_t chat, std::uint32_t next_offset, const RootViewHandle& handle) {
  return quirn::AnyElement(
      quirn::canvas([](quirn::Bounds, quirn::ElementContext&) {},
                    [chat, next_offset, handle](quirn::Bounds bounds, quirn::ElementContext& ecx) {
                      const quirn::Bounds visible = ecx.content_mask();
                      const bool shows = bounds.origin.y < visible.origin.y + visible.size.height &&
                                         bounds.origin.y + bounds.size.height > visible.origin.y;
                      if (!shows) return;
                      ecx.app()->on_next_frame([chat, next_offset, handle](quirn::App& app) {
                        forward_to_view(handle, &app, [&](ChatPreview& view, ViewContext& vcx) {
                          view.load_gifs(chat, next_offset, false, vcx);
                        });
                      });
                    })
          .w_full()
          .h(4)
          .flex_none());
}

}  // namespace

quirn::AnyElement ChatPreview::render_gif_tab_body(std::size_t chat, bool docked, float width, quirn::ElementContext& ecx,
                                                   ViewContext& cx) {
  const gifs::EmojiGifPopover& popover = message_tools->gif_popover;
  const RootViewHandle handle = cx.weak_entity();
  auto body = quirn::div().flex().flex_col().gap(docked ? 8 : 6).flex_1().min_h(0).min_w(0);
  if (popover.search) body.child(render_picker_search_field(*popover.search, cx));
  auto results = quirn::div()
                     .id(quirn::ElementId(docked ? "docked-gif-results" : "gif-results"))
                     .flex()
                     .flex_col()
                     .gap(4)
                     .pr(8)
                     .flex_1()
                     .min_h(0)
                     .min_w(0)
                     .overflow_y_scroll()
                     .track_scroll(popover.grid_scroll);
  if (popover.actions) {
    results.child(action_menu(popover, chat, handle, ecx));
  } else if (popover.results.empty()) {
    const std::string_view text = popover.loading       ? "Ищем GIF…"
                                  : popover.load_failed ? "Каталог GIF временно недоступен"
                                                        : "GIF не найдены";
    results.child(message_list::muted_caption(text));
  } else {
    const float row_width = std::max(width - (docked ? 20.0F : 16.0F) - 8.0F, 1.0F);
    std::vector<float> ratios(popover.results.size(), k_unknown_ratio);
    for (const gifs::GifRow& row : gifs::pack_gif_rows(ratios, row_width)) {
      auto line = quirn::div()
                      .id(quirn::ElementId("gif-row", static_cast<std::int64_t>(row.first)))
                      .flex()
                      .flex_row()
                      .gap(4)
                      .flex_none();
      for (std::uint64_t i = row.first; i < row.end; ++i) {
        line.child(gif_tile(popover.results[i], i, row.height * ratios[i], row.height, docked, chat, handle));
      }
      results.child(std::move(line));
    }
    if (popover.has_more) results.child(end_sentinel(chat, popover.next_offset, handle));
  }
  body.child(quirn::div().flex().relative_pos().flex_1().min_h(0).child(std::move(results)));
  if (!popover.actions) {
    auto categories = quirn::div().flex().flex_row().gap(3).flex_none();
    for (const GifCategory& category : k_categories) {
      const bool selected = popover.tab == gifs::GifTab{category.kind, std::string(category.mood)};
      categories.child(category_button(category, selected, chat, handle));
    }
    body.child(std::move(categories));
  }
  if (popover.status) body.child(message_list::muted_caption(*popover.status));
  return quirn::AnyElement(std::move(body));
}

quirn::AnyElement ChatPreview::render_popover_tabs(std::size_t chat, bool gif_shown, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  return quirn::AnyElement(quirn::div()
                               .flex()
                               .flex_row()
                               .gap(4)
                               .flex_none()
                               .child(popover_tab("emoji-tab", "Эмодзи", !gif_shown, false, chat, handle))
                               .child(popover_tab("gif-tab", "GIF", gif_shown, true, chat, handle)));
}

void ChatPreview::select_popover_tab(bool gif, std::size_t chat, ViewContext& cx) {
  if (!chat_server_context(chat) || !message_tools) return;
  emoji::EmojiPickerState& picker = message_tools->emoji_picker;
  picker.tone_choice = emoji::ToneChoice{};
  picker.long_press.reset();
  emoji::PopoverSlot& slot = picker.emoji_slot;
  if (slot.state != emoji::PopoverSlot::k_closed && slot.anchor == chat) {
    slot.state = emoji::PopoverSlot::k_kept;
    slot.close_timer.reset();
  }
  gifs::EmojiGifPopover& popover = message_tools->gif_popover;
  popover.gif_tab_shown = gif;
  popover.actions.reset();
  popover.status.reset();
  if (gif) open_gif_picker(chat, cx);
  cx.notify();
}

void ChatPreview::open_gif_actions(gifs::GifActions actions, ViewContext& cx) {
  if (!message_tools) return;
  message_tools->gif_popover.actions = std::move(actions);
  cx.notify();
}

void ChatPreview::close_gif_actions(ViewContext& cx) {
  if (!message_tools) return;
  message_tools->gif_popover.actions.reset();
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
