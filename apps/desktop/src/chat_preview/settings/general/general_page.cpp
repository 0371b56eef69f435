// Drawing pages 4 and 11 from the general state: the sections of the general
// page with the storage section last, or the language page's one choice.
// Nothing here touches the disk: the usage numbers come from the state.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/media/downloads/download_index.hpp"
#include "veska/desktop/chat_preview/settings/general_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace downloads = media::downloads;

constexpr std::uint32_t k_general_card_background = 0x0B0D12;
// Also the background of the box that shows the downloads path, so a change here alters more than
// the buttons.
constexpr std::uint32_t k_button_background = 0x111318;
// Used for the card icons and for the status line at the end of the storage section.
constexpr std::uint32_t k_general_accent = 0x4A9FD8;
// The autostart names the session the program starts with.
#if defined(_WIN32)
constexpr std::string_view k_autostart_label = "Запускать при входе в Windows";
#else
constexpr std::string_view k_autostart_label = "Запускать при входе в систему";
#endif
// Despite its name it also colours the icons of the date and time rows, not only the one beside
// the downloads limit.
constexpr std::uint32_t k_limit_icon = 0x8B8D94;
// Used for the armed clear button, the storage notice and the autostart error.
constexpr std::uint32_t k_general_danger = 0xFF4444;

/// Runs `step` on the held general state inside an update of the root view.
template <class Step>
void on_general(const RootViewHandle& handle, quirn::App* app, Step step) {
  // The lambda captures by reference, so it counts on forward_to_view running it before it
  // returns. The state is looked up at the time of the click and not when drawing; if it is gone
  // by then, the step is skipped.
  forward_to_view(handle, app, [&](ChatPreview& view, ViewContext& vcx) {
    if (GeneralSettings* general = view.settings->general.get()) step(*general, view, vcx);
  });
}

// Makes a switch handler from a step that needs only the general state and the view context. The
// handle and the step are copied into the handler, which outlives the drawing call; the inner
// lambda may use references because it is used within the click.
template <class Step>
SwitchHandler general_switch(const RootViewHandle& handle, Step step) {
  return [handle, step](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    on_general(handle, ecx.app(), [&](GeneralSettings& general, ChatPreview&, ViewContext& vcx) { step(general, vcx); });
  };
}

// The counterpart for option lists: the step also gets the index of the chosen option and the
// element context. It doesn't go through on_general because select_through already hands over the
// view, so only the null test on the state is repeated here.
template <class Step>
SelectOption general_select(const RootViewHandle& handle, Step step) {
  auto on_choice = [step](ChatPreview& view, std::optional<std::size_t>, std::size_t index, quirn::ElementContext& ecx,
                          ViewContext& vcx) {
    if (GeneralSettings* general = view.settings->general.get()) step(*general, index, ecx, vcx);
  };
  return select_through(handle, std::nullopt, std::move(on_choice));
}

// A small text line of fixed height. It returns a Div and not a finished element, so a caller can
// still add an id and a role, as the status and notice lines do.
quirn::Div line(std::string text, std::uint32_t colour) {
  return quirn::div().text_size(12).line_height_px(16).text_color(quirn::rgb(colour)).child(quirn::text(std::move(text)));
}

// The flex_none keeps the icon at its given size when the text beside it runs out of room.
quirn::AnyElement icon(std::string path, float size, std::uint32_t colour) {
  return quirn::AnyElement(quirn::svg().path(std::move(path)).size(size).flex_none().text_color(quirn::rgb(colour)));
}

/// One of the section's six buttons: its caption is its label.
template <class Step>
quirn::AnyElement storage_button(std::string id, std::string caption, bool danger, const RootViewHandle& handle,
                                 Step step) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  // The caption is copied here and moved only at the end of the function. Moving it at this point
  // would leave the button without its visible text.
  node.name = caption;
  quirn::Div button = quirn::div()
                          .id(std::move(id))
                          .accessibility(std::move(node))
                          .focusable()
                          .flex()
                          .flex_row()
                          .items_center()
                          .justify_center()
                          .h(28)
                          .px_(10)
                          .rounded(7)
                          .cursor_pointer()
                          .text_size(12)
                          .font_weight(quirn::FontWeight::Medium);
  // The danger look tints the background with the same red as the text, at 0.2 opacity and 0.32
  // under the pointer. The plain look lays a faint white over the dark on hover.
  if (danger) {
    button.bg(quirn::rgb_alpha(k_general_danger, 0.2F))
        .text_color(quirn::rgb(k_general_danger))
        .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(k_general_danger, 0.32F)); });
  } else {
    button.bg(quirn::rgb(k_button_background))
        .text_color(quirn::rgb(0xFFFFFF))
        .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); });
  }
  // Unlike a general_switch step, this one takes three arguments, because on_general passes the
  // view along too. The storage steps leave that argument unnamed.
  button.on_click([handle, step](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    on_general(handle, ecx.app(), step);
  });
  button.child(quirn::text(std::move(caption)));
  return quirn::AnyElement(std::move(button));
}

// The frame with icon and title that both storage cards share. It returns the Div still open, so
// the caller adds the card's content below the title row.
quirn::Div card(std::string icon_path, std::string title) {
  return quirn::div()
      .flex()
      .flex_col()
      .gap(8)
      .p(10)
      .rounded(8)
      .bg(quirn::rgb(k_general_card_background))
      .child(quirn::div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(8)
                 .child(icon(std::move(icon_path), 15, k_general_accent))
                 .child(quirn::div()
                            .text_size(13)
                            .font_weight(quirn::FontWeight::Medium)
                            .text_color(quirn::rgb(0xFFFFFF))
                            .child(quirn::text(std::move(title)))));
}

// Draws one of the stored choices as an option list in the given layout. `choice` indexes
// general.choices without a range check, so it has to be one of the k_..._choice constants. The
// same index is copied into the handler, which makes a click change the choice that was drawn.
quirn::AnyElement choice_select(const GeneralSettings& general, std::size_t choice, OptionSelectorLayout layout,
                                const RootViewHandle& handle) {
  const SettingsSelector& selector = general.choices[choice];
  // Signed in, the interface is offered in Russian only.
  const bool russian_only = choice == k_language_choice && general.online;
  // For the signed-in language choice, 1 is passed in place of the full number of options,
  // together with a note that explains the restriction. Otherwise the selector's own size is
  // passed and there is no note.
  return settings_option_select(
      selector, layout, russian_only ? 1 : selector.options.size(),
      russian_only ? std::optional<std::string_view>("Интерфейс пока доступен только на русском") : std::nullopt,
      general_select(handle, [choice](GeneralSettings& g, std::size_t index, quirn::ElementContext& ecx,
                                      ViewContext& vcx) { g.select_choice(choice, index, ecx, vcx); }));
}

// An icon with a title above its options in a row. The date and time formats use it; the language
// page calls choice_select directly, since its section title already names the choice.
quirn::AnyElement choice_row(const GeneralSettings& general, std::string icon_path, std::string title, std::size_t choice,
                             const RootViewHandle& handle) {
  return quirn::AnyElement(quirn::div()
                               .flex()
                               .flex_col()
                               .gap(6)
                               .px_(4)
                               .child(quirn::div()
                                          .flex()
                                          .flex_row()
                                          .items_center()
                                          .gap(8)
                                          .child(icon(std::move(icon_path), 14, k_limit_icon))
                                          .child(quirn::text(std::move(title))))
                               .child(choice_select(general, choice, OptionRow{}, handle)));
}

}  // namespace

// Builds the storage section: the media cache card, the downloads card, the question about the
// save path, the downloads limit and, last, the messages. It reads the state only. Each control
// reaches it again through the weak handle, so no handler keeps a reference to `general`.
quirn::AnyElement render_storage_settings(const GeneralSettings& general, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  // Both usage values unpack as the number of files, then the bytes. Swapping the names would
  // still compile if the types allow it, and would show a file count as a size.
  const auto& [cache_files, cache_bytes] = general.cache_usage;
  const auto& [download_files, download_bytes] = general.downloads_usage;
  // An unset quota means no limit and gets its own wording. A set one is printed in the same
  // format as the used size, so the two can be compared at a glance.
  const std::string limit_part = general.config.media_cache_quota_bytes
                                     ? "из " + downloads::format_byte_size(*general.config.media_cache_quota_bytes)
                                     : std::string("(без лимита)");
  const std::string cache_line = "Занято " + downloads::format_byte_size(cache_bytes) + " " + limit_part + " · " +
                                 file_count_text(cache_files);
  const std::string downloads_line = downloads::format_byte_size(download_bytes) + " · " + file_count_text(download_files);
  // The folder really in use, worked out from the config, so a path appears even when the user has
  // chosen none. The native form may be wide characters, as on Windows, and is turned into UTF-8
  // for the text element.
  const std::string path_text = utf8_of_native(downloads::effective_downloads_dir(general.config).native());

  // Index 3 follows the three sections that render_general_settings adds under 0, 1 and 2. The
  // indices have to stay distinct and match the order on the page.
  quirn::Div section = preference_section(general.sections.handles, 3, "Хранилище и загрузки");

  quirn::Div cache = card("icons/zap.svg", "Кэш медиа");
  cache.child(line(cache_line, theme::k_muted_text));
  cache.child(quirn::div()
                  .flex()
                  .flex_row()
                  .flex_wrap()
                  .gap(6)
                  .child(storage_button("clear-media-cache-btn", "Очистить кэш", false, handle,
                                        [](GeneralSettings& g, ChatPreview&, ViewContext& vcx) { g.clear_media_cache(vcx); }))
                  .child(storage_button("open-media-cache-btn", "Открыть папку", false, handle,
                                        [](GeneralSettings& g, ChatPreview&, ViewContext& vcx) {
                                          g.open_media_cache_dir(vcx);
                                        })));
  cache.child(quirn::div()
                  .flex()
                  .flex_col()
                  .gap(6)
                  .mt(quirn::px(4))
                  .child(line("Лимит кэша медиа", theme::k_muted_text))
                  .child(settings_option_select(
                      general.media_cache_limit, OptionWrap{}, general.media_cache_limit.options.size(), std::nullopt,
                      general_select(handle, [](GeneralSettings& g, std::size_t index, quirn::ElementContext& ecx,
                                                ViewContext& vcx) { g.select_media_cache_limit(index, ecx, vcx); }))));
  section.child(std::move(cache));

  quirn::Div folder = card("icons/download.svg", "Папка загрузок");
  // The path stays on one line and is cut with an ellipsis, so a deep folder can't stretch the
  // card.
  folder.child(quirn::div()
                   .id("downloads-dir-path")
                   .pt(5)
                   .pb(5)
                   .px_(8)
                   .rounded(6)
                   .bg(quirn::rgb(k_button_background))
                   .text_size(11.5F)
                   .text_color(quirn::rgb(0xFFFFFF))
                   .overflow_hidden()
                   .whitespace_nowrap()
                   .text_ellipsis()
                   .child(quirn::text(path_text)));
  folder.child(line(downloads_line, theme::k_muted_text));
  // The row wraps, because its buttons vary in number and in caption length and may not fit on one
  // line.
  quirn::Div buttons = quirn::div().flex().flex_row().flex_wrap().gap(6);
  buttons.child(storage_button("pick-downloads-dir-btn", "Выбрать папку", false, handle,
                               [](GeneralSettings& g, ChatPreview&, ViewContext& vcx) { g.pick_downloads_dir(vcx); }));
  buttons.child(storage_button("open-downloads-dir-btn", "Открыть папку", false, handle,
                               [](GeneralSettings& g, ChatPreview&, ViewContext& vcx) { g.open_downloads_dir(vcx); }));
  // Offered only when a folder was chosen by the user; with the default in use there would be
  // nothing to reset.
  if (general.config.downloads_dir) {
    buttons.child(storage_button("reset-downloads-dir-btn", "По умолчанию", false, handle,
                                 [](GeneralSettings& g, ChatPreview&, ViewContext& vcx) { g.reset_downloads_dir(vcx); }));
  }
  // One button with two looks. While clear_armed is set, it asks for confirmation in the danger
  // colours. The id and the handler are the same in both states, so it is up to clear_downloads to
  // tell the first click from the confirming one.
  buttons.child(storage_button("clear-downloads-dir-btn",
                               general.clear_armed ? "Подтвердить очистку" : "Очистить загрузки Veska",
                               general.clear_armed, handle,
                               [](GeneralSettings& g, ChatPreview&, ViewContext& vcx) { g.clear_downloads(vcx); }));
  folder.child(std::move(buttons));
  section.child(std::move(folder));

  // The switch shows the value from the config, and the click only asks the state to toggle it.
  // What is drawn therefore changes when the state does, not by the click itself.
  section.child(settings_row("Спрашивать путь при сохранении", "Иначе файлы сразу попадут в папку загрузок Veska",
                             "icons/file-text.svg", general.config.ask_download_path,
                             general_switch(handle, [](GeneralSettings& g, ViewContext& vcx) {
                               g.toggle_ask_download_path(vcx);
                             })));

  // Set outside the downloads card, with a hint that going over the limit deletes files. Changing
  // the limit can thus cost the user data, so the hint should stay next to it.
  section.child(quirn::div()
                    .flex()
                    .flex_col()
                    .gap(6)
                    .child(quirn::div()
                               .flex()
                               .flex_row()
                               .items_center()
                               .gap(6)
                               .mt(quirn::px(2))
                               .text_size(12)
                               .text_color(quirn::rgb(theme::k_muted_text))
                               .child(icon("icons/server.svg", 14, k_limit_icon))
                               .child(quirn::text("Лимит папки загрузок")))
                    .child(settings_option_select(
                        general.downloads_limit, OptionWrap{}, general.downloads_limit.options.size(), std::nullopt,
                        general_select(handle, [](GeneralSettings& g, std::size_t index, quirn::ElementContext& ecx,
                                                  ViewContext& vcx) { g.select_downloads_limit(index, ecx, vcx); })))
                    .child(settings_hint_text("При превышении лимита Veska удаляет свои самые старые загрузки из этой папки.")));

  // Announced as status lines: they report what a button's work came to.
  if (general.status) {
    section.child(line(*general.status, k_general_accent).id("storage-status").accessibility(quirn::AccessibilityRole::Status,
                                                                                  *general.status));
  }
  // Separate from the status above, so both lines can appear together. The notice is made into a
  // string twice, once for the visible text and once for the accessible name.
  if (general.notice) {
    section.child(line(std::string(*general.notice), k_general_danger)
                      .id("storage-notice")
                      .accessibility(quirn::AccessibilityRole::Status, std::string(*general.notice)));
  }
  return quirn::AnyElement(std::move(section));
}

// Draws either the language page or the full general page, depending on general.language_page.
// Both share the scrolling container, and the storage section is part of the full page only.
quirn::AnyElement render_general_settings(const GeneralSettings& general, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  quirn::Div page = settings_section(general.sections.scroll, "general-preferences");
  // Its own height as the basis: the card is only capped, so a zero basis
  // would fold the page to its padding; past the cap it shrinks and scrolls.
  page.flex_basis(quirn::auto_length());
  if (general.language_page) {
    // The title turns English only when signed out with option 1 selected. Signed in, it stays
    // Russian whatever is stored, in step with the restriction in choice_select.
    const bool english_title = !general.online && general.choices[k_language_choice].selected == 1;
    quirn::Div section =
        preference_section(general.sections.handles, 0, english_title ? "Interface language" : "Язык интерфейса");
    section.child(choice_select(general, k_language_choice, OptionLanguageList{}, handle));
    page.child(std::move(section));
    // Leaves before the other sections are made. Index 0 is therefore used once per drawing, by
    // the language section here or by the interface section below.
    return quirn::AnyElement(std::move(page));
  }

  quirn::Div interface = preference_section(general.sections.handles, 0, "Интерфейс");
  interface.child(settings_row(
      "Скрывать из основного списка", "Чаты и серверы из быстрой панели скрыты, если их не закрепили в списке",
      "icons/panels-top-left.svg", general.hide_rail_items_in_chat_list,
      general_switch(handle, [](GeneralSettings& g, ViewContext& vcx) { g.toggle_hide_rail_items(vcx); })));
  interface.child(settings_row(
      "Показывать голосовой оверлей", "Окно поверх экрана при сворачивании Veska во время разговора",
      "icons/volume-2.svg", general.voice_overlay,
      general_switch(handle, [](GeneralSettings& g, ViewContext& vcx) { g.toggle_voice_overlay(vcx); })));
  page.child(std::move(interface));

  quirn::Div autostart = preference_section(general.sections.handles, 1, "Автозапуск");
  // Without a launcher path there is nothing to start at sign-in. The row is still shown, but
  // switched off, with an empty handler and a subtitle that says when it becomes available.
  if (general.launcher_path) {
    autostart.child(settings_row(std::string(k_autostart_label), "Сворачивать в трей при автозапуске",
                                 "icons/monitor.svg", general.autostart_enabled,
                                 general_switch(handle, [](GeneralSettings& g, ViewContext& vcx) { g.toggle_autostart(vcx); })));
  } else {
    autostart.child(settings_row(std::string(k_autostart_label), "Доступно после установки Veska", "icons/monitor.svg",
                                 false, SwitchHandler{}));
  }
  // Placed after both cases, so an error is shown whether or not the switch can be used.
  if (general.autostart_error) autostart.child(line(std::string(*general.autostart_error), k_general_danger));
  page.child(std::move(autostart));

  quirn::Div date_time = preference_section(general.sections.handles, 2, "Дата и время");
  date_time.child(choice_row(general, "icons/calendar.svg", "Дата", k_date_format_choice, handle));
  date_time.child(choice_row(general, "icons/clock.svg", "Время", k_time_format_choice, handle));
  page.child(std::move(date_time));

  // Comes last to match its index 3; a section added before it needs the indices moved along.
  page.child(render_storage_settings(general, cx));
  return quirn::AnyElement(std::move(page));
}

}  // namespace veska::desktop::chat_preview::settings
