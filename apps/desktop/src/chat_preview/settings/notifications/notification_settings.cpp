// Page 7: the state, its switches and volume as the settings in force, the
// rows, the permission section and the test button.

#include "veska/desktop/chat_preview/settings/notification_settings.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/settings/general_settings.hpp"
#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/chat_preview/settings/saving.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

// Draws the notification page and holds the operations behind it. A click goes through
// forward_to_view to the root view, which changes the state in view.settings->notifications, calls
// save_preferences_if_changed and asks for a redraw. Calls into the desktop run on the background
// executor, and their results return through tasks stored on the page, which look the page up
// again before writing to it. ensure_notification_page has to run first, since the refresh, toggle
// and open functions return early without a state. install_settings_operations fills the table
// through which other code reads these values and starts settings operations.
constexpr std::uint32_t k_status_text = 0xB8BAC0;
constexpr std::uint32_t k_permission_card = 0x161821;

// The permission is the system's: Windows names itself, a Linux desktop is
// "the system" (its notification service and settings).
#if defined(_WIN32)
constexpr std::string_view k_permission_heading = "Разрешение Windows";
constexpr std::string_view k_system_settings_label = "Параметры Windows";
constexpr std::string_view k_veska_off_text = "Уведомления Veska выключены в Windows";
constexpr std::string_view k_all_off_text = "Уведомления выключены в Windows";
constexpr std::string_view k_service_missing_text = "Служба уведомлений Windows недоступна";
#else
constexpr std::string_view k_permission_heading = "Разрешение системы";
constexpr std::string_view k_system_settings_label = "Параметры системы";
constexpr std::string_view k_veska_off_text = "Уведомления Veska выключены в системе";
constexpr std::string_view k_all_off_text = "Уведомления выключены в системе";
constexpr std::string_view k_service_missing_text = "Служба уведомлений рабочего стола недоступна";
#endif

// Texts of one switch row. A missing description is nullopt and not an empty string, and
// switch_row passes it on that way. The views point at string literals, so the table owns nothing
// and can be constexpr.
struct RowText {
  std::string_view title;
  std::optional<std::string_view> description;
  std::string_view icon;
};
/// By switch number; 4 has no row.
constexpr std::array<RowText, k_notification_switch_count> k_rows{{
    {"Включить уведомления", "Всплывающие уведомления", "icons/bell.svg"},
    {"Звуковые уведомления", std::nullopt, "icons/volume-2.svg"},
    {"Новые сообщения", std::nullopt, "icons/message-square.svg"},
    {"Упоминания (@username)", std::nullopt, "icons/at-sign.svg"},
    {"", std::nullopt, ""},
    {"Входящие звонки", std::nullopt, "icons/phone.svg"},
    {"Обновления серверов", std::nullopt, "icons/server.svg"},
    {"Звуки входа/выхода", "Воспроизводить при входе и выходе из голосового канала", "icons/volume-2.svg"},
    {"Звуки демонстрации экрана", "Воспроизводить при начале и окончании", "icons/share-2.svg"},
    {"Звуки микрофона и динамиков", "При включении и выключении в звонке", "icons/mic.svg"},
}};

// Returns a fresh Div on each call, so the switch groups, the volume slider and the test button
// share one look without sharing an element.
quirn::Div card() {
  return quirn::div().flex().flex_col().gap(2).p(6).rounded(12).bg(quirn::hsla(0.6364F, 0.2F, 0.1078F, 1));
}

// The same index picks the texts in k_rows and the value in page.switches, so both must keep one
// numbering. The click handler holds the weak handle and the index but not the page, because the
// state may be gone by the time of the click; toggle_notification_switch looks it up again.
quirn::AnyElement switch_row(const NotificationSettingsPage& page, std::size_t index, const RootViewHandle& handle) {
  const RowText& text = k_rows[index];
  std::optional<std::string> description;
  if (text.description) description = std::string(*text.description);
  return settings_row(std::string(text.title), std::move(description), std::string(text.icon), page.switches[index],
                      [handle, index](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                        forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                          toggle_notification_switch(view, index, vcx);
                        });
                      });
}

quirn::AnyElement test_button(const NotificationSettingsPage& page, const RootViewHandle& handle) {
  quirn::Div button = quirn::div()
                          .id("test-notification")
                          .accessibility(quirn::AccessibilityRole::Button, std::string(k_test_button_label))
                          .cursor_pointer()
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(10)
                          .p(4)
                          .min_h(40)
                          .rounded(8)
                          .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                          .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); })
                          .child(settings_icon_tile("icons/test-tube.svg"))
                          .child(quirn::div()
                                     .flex_1()
                                     .min_w(0.0F)
                                     .font_weight(quirn::FontWeight::Medium)
                                     .child(quirn::text(std::string(k_test_button_label))));
  // The handle lives in the page state and not in this element, so it stays the same one across
  // redraws, which build a new button each time.
  if (page.test_focus) button.track_focus(*page.test_focus);
  button.on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext& vcx) {
      // A click that arrives after the page state was dropped sends nothing.
      if (view.settings->notifications) notification_banner::send_test_notification(view, vcx);
    });
  });
  return quirn::AnyElement(std::move(button));
}

// Draws the card only when permission_text has words for the code. For codes 0 and 1 it returns an
// element of zero height, so the column keeps its first child but shows nothing there.
quirn::AnyElement permission_section(const NotificationSettingsPage& page, const RootViewHandle& handle,
                                     quirn::ElementContext& ecx) {
  const std::optional<std::string_view> status = permission_text(page.permission);
  if (!status) return quirn::AnyElement(quirn::div().h(0));
  quirn::Div section = untitled_preference_section(page.sections.handles, 0);
  section.child(settings_heading(std::string(k_permission_heading)));
  // On the card the button stands out from the page as a button.
  quirn::Div card = quirn::div().flex().flex_col().gap(8).p(10).rounded(12).bg(quirn::rgb(k_permission_card));
  card.child(quirn::div()
                 .id("notification-permission-status")
                 .text_size(12)
                 .line_height_px(16)
                 .text_color(quirn::rgb(k_status_text))
                 .child(quirn::text(std::string(*status))));
  ui::Button open;
  open.id = "windows-notification-settings";
  open.label = std::string(k_system_settings_label);
  open.variant = ui::ButtonVariant::Secondary;
  open.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& bcx) {
    forward_to_view(handle, bcx.app(),
                    [](ChatPreview& view, ViewContext& vcx) { open_desktop_notification_settings(view, vcx); });
  };
  card.child(std::move(open).render(ecx));
  section.child(std::move(card));
  // Set when the last attempt to open the desktop's settings failed, and cleared by the next
  // attempt or by refresh_notification_page. It stands below the card, so the button above it
  // stays usable for another try.
  if (page.desktop_settings_missing) {
    section.child(quirn::div()
                      .id("desktop-notification-settings-missing")
                      .accessibility(quirn::AccessibilityRole::Alert, std::string(k_desktop_settings_missing))
                      .text_size(12)
                      .line_height_px(16)
                      .text_color(quirn::rgb(k_status_text))
                      .child(quirn::text(std::string(k_desktop_settings_missing))));
  }
  return quirn::AnyElement(std::move(section));
}

}  // namespace

// Turns the codes made by permission_of into words. Code 0 (not registered) and code 1 (a setting
// of 0) have nothing to tell and give nullopt, as does a code outside 2 to 5. The nullopt also
// hides the whole permission section and removes the gap above the next one.
std::optional<std::string_view> permission_text(std::uint8_t permission) {
  switch (permission) {
    case 2: return k_veska_off_text;
    case 3: return k_all_off_text;
    case 4: return "Уведомления отключены администратором";
    case 5: return k_service_missing_text;
    default: return std::nullopt;
  }
}

// Folds the setting or its error into one code from 0 to 5. Settings 0 to 3 move up by one to
// leave 0 free for NotRegistered: a setting of 2 becomes 3, which reads as all notifications being
// off. Larger settings and the remaining errors become 5, the unavailable service.
std::uint8_t permission_of(const std::expected<std::uint8_t, platform::NotificationSettingError>& setting) {
  // The bound is tested before the addition. Without it a setting of 255 would become 256, wrap to
  // 0 in the cast and pass for "not registered".
  if (setting) return *setting < 4 ? static_cast<std::uint8_t>(*setting + 1) : std::uint8_t{5};
  return setting.error() == platform::NotificationSettingError::NotRegistered ? 0 : 5;
}

// Builds the slider, its observer and the focus handles together. Only the volume is given by the
// caller; the switches and the permission start with the defaults of NotificationSettingsPage.
NotificationSettingsPage make_notification_page(std::uint8_t volume, ViewContext& cx) {
  NotificationSettingsPage page;
  quirn::FocusHandle focus = cx.app().focus_handle();
  page.volume = cx.new_entity<ui::SettingsSlider>([&](ui::SettingsSlider::Cx&) {
    return ui::SettingsSlider(ui::SettingsSliderKind::NotificationVolume, volume, std::move(focus));
  });
  // A copy of the slider's value, kept because shown_notification_values gets only a const
  // ChatPreview and has no app to read the entity through. It is read back from the slider, so it
  // holds what the slider really kept of the given volume.
  page.volume_level = cx.app().read(page.volume).value();
  // Keeps the copy in step with the slider. volume_level is written before the save, because
  // shown_notification_values reports the copy and would otherwise still give the old volume.
  page.volume_observer =
      cx.observe(page.volume, [](ChatPreview& root_view, const quirn::Entity<ui::SettingsSlider>& slider, ViewContext& vcx) {
        NotificationSettingsPage* shown = root_view.settings->notifications.get();
        // A notification may concern a slider whose page has since been dropped or rebuilt.
        // Comparing the ids keeps such a slider from overwriting the volume of the page that is
        // there now.
        if (shown == nullptr || shown->volume.id() != slider.id()) return;
        shown->volume_level = vcx.app().read(slider).value();
        save_preferences_if_changed(root_view, vcx);
        vcx.notify();
      });
  page.sections = SectionFocus::create(cx.app(), k_notification_section_count);
  page.test_focus.emplace(cx.app().focus_handle());
  return page;
}

// Builds the state on the first call and returns the same one afterwards, so repeated calls keep
// the switches and the volume. The 50 is the starting volume of a new page only. The reference is
// good until the state is reset or replaced.
NotificationSettingsPage& ensure_notification_page(ChatPreview& view, ViewContext& cx) {
  if (!view.settings->notifications) view.settings->notifications.emplace(make_notification_page(50, cx));
  return *view.settings->notifications;
}

// Reads the permission on the background executor and writes it to the page once it is there;
// until then the page shows the previous code. Without a page or a desktop integration nothing is
// read and the code stays as it was.
void refresh_permission(ChatPreview& view, ViewContext& cx) {
  NotificationSettingsPage* page = view.settings->notifications.get();
  if (page == nullptr || !view.desktop_integration) return;
  // The background lambda takes its own copy of desktop_integration and nothing else of the view,
  // so it doesn't touch state that belongs to the foreground.
  auto read = cx.app().background_executor().spawn([desktop = view.desktop_integration] {
    // A fault of the desktop's layer is an unreadable permission, never an exception on the pool thread.
    try {
      return permission_of(desktop->notification_setting());
    } catch (const std::exception&) {
      return std::uint8_t{5};
    }
  });
  page->permission_task = cx.spawn([read = std::move(read)](quirn::WeakEntity<ChatPreview> weak,
                                                           quirn::AsyncApp app) mutable {
    // The lambda has no captures and gets everything as parameters, because parameters are moved
    // into the coroutine's frame. Captures would stay in the lambda object, which is destroyed at
    // the end of this statement, and would dangle after the first suspension.
    return [](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app, auto read) -> quirn::Task<void> {
      auto permission = co_await std::move(read);
      // An empty result means that the read produced no code, so the page keeps the one it has.
      if (!permission) co_return;
      (void)app.update_entity(weak, [&](ChatPreview& root_view, ViewContext& vcx) {
        // The page may have been dropped or rebuilt during the wait, so it is looked up again; the
        // pointer taken when the read started could dangle here.
        NotificationSettingsPage* shown = root_view.settings->notifications.get();
        if (shown == nullptr) return;
        shown->permission = *permission;
        vcx.notify();
      });
    }(std::move(weak), std::move(app), std::move(read));
  });
}

// Takes one of two ways. Without a desktop integration it opens the system's settings address and
// reports no failure. With one, the call runs in the background, and a result of false or an
// exception brings up the "missing" message.
void open_desktop_notification_settings(ChatPreview& view, ViewContext& cx) {
  NotificationSettingsPage* page = view.settings->notifications.get();
  if (page == nullptr) return;
  if (!view.desktop_integration) {
    cx.app().open_url("ms-settings:notifications");
    return;
  }
  // Cleared before the attempt starts, so an old message disappears with the redraw below and
  // returns only if this attempt fails as well.
  page->desktop_settings_missing = false;
  auto start = cx.app().background_executor().spawn([desktop = view.desktop_integration] {
    try {
      return desktop->open_notification_settings();
    } catch (const std::exception&) {
      return false;
    }
  });
  page->desktop_settings_task = cx.spawn([start = std::move(start)](quirn::WeakEntity<ChatPreview> weak,
                                                                   quirn::AsyncApp app) mutable {
    return [](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app, auto start) -> quirn::Task<void> {
      auto opened = co_await std::move(start);
      // Only a definite false shows the message. An empty result says nothing about the outcome
      // and leaves the page alone.
      if (!opened || *opened) co_return;
      (void)app.update_entity(weak, [&](ChatPreview& root_view, ViewContext& vcx) {
        NotificationSettingsPage* shown = root_view.settings->notifications.get();
        if (shown == nullptr) return;
        shown->desktop_settings_missing = true;
        vcx.notify();
      });
    }(std::move(weak), std::move(app), std::move(start));
  });
  cx.notify();
}

// Returns an existing page to its opening look and reads the permission anew, as the user may have
// changed it in the system meanwhile. The switches and the volume are left alone.
void refresh_notification_page(ChatPreview& view, ViewContext& cx) {
  NotificationSettingsPage* page = view.settings->notifications.get();
  if (page == nullptr) return;
  page->desktop_settings_missing = false;
  *page->sections.marker = std::nullopt;
  page->sections.scroll.set_offset({0, 0});
  refresh_permission(view, cx);
  cx.notify();
}

// The flip comes before the save, so save_preferences_if_changed finds the new value in the page.
void toggle_notification_switch(ChatPreview& view, std::size_t index, ViewContext& cx) {
  NotificationSettingsPage* page = view.settings->notifications.get();
  if (page == nullptr) return;
  // Number 4 has only an empty entry in k_rows and no row is drawn for it. That index, or one past
  // the array, is therefore a caller's mistake, caught before the array is touched.
  VESKA_VERIFY(index < k_notification_switch_count && index != 4);
  page->switches[index] = !page->switches[index];
  save_preferences_if_changed(view, cx);
  cx.notify();
}

// Adds sections 0 to 5 from top to bottom. The number given to each section is its place in
// page.sections.handles, which make_notification_page creates with k_notification_section_count
// entries, so a further section needs a larger count too.
quirn::AnyElement render_notification_page(ChatPreview& view, quirn::ElementContext& ecx, ViewContext& cx) {
  // Selecting the page builds the state; without one nothing is drawn.
  if (!view.settings->notifications) return quirn::AnyElement(quirn::div().flex().flex_col());
  const NotificationSettingsPage& page = *view.settings->notifications;
  const RootViewHandle handle = cx.weak_entity();
  const auto& handles = page.sections.handles;
  quirn::Div column = settings_section(page.sections.scroll, "notification-preferences").gap(0);
  // Its own height as the basis: the card is only capped (past the cap the column scrolls).
  column.flex_basis(quirn::auto_length());
  // The same test as in permission_section, so the gap above the general group appears exactly
  // when a card stands over it.
  const bool permission_shown = permission_text(page.permission).has_value();
  column.child(permission_section(page, handle, ecx));

  quirn::Div general = preference_section(handles, 1, "Общие");
  if (permission_shown) general.mt(quirn::px(10));
  general.child(card().child(switch_row(page, 0, handle)).child(switch_row(page, 1, handle)));
  column.child(std::move(general));

  quirn::Div volume = untitled_preference_section(handles, 2);
  // With sounds off the section is still added, only without its slider. The slider entity and its
  // level stay in the page, so turning sounds on again shows the volume as it was.
  if (page.switches[k_sounds_switch]) {
    volume.mt(quirn::px(4)).child(card().child(quirn::view(page.volume)));
    // Handling the slider by pointer moves the focus into this section without scrolling the page.
    volume.on_mouse_down(quirn::MouseButton::Left,
                         [marker = page.sections.marker](const quirn::MouseDownEvent&, quirn::ElementContext&) {
                           *marker = 2;
                         });
  }
  column.child(std::move(volume));

  quirn::Div kinds = preference_section(handles, 3, "Типы уведомлений").mt(quirn::px(12));
  quirn::Div kind_rows = card();
  // These are positions in page.switches as well as in k_rows, so the gap at 4 must stay; closing
  // it would tie rows to other switches' values.
  for (const std::size_t i : {2, 3, 5, 6}) kind_rows.child(switch_row(page, i, handle));
  column.child(std::move(kinds).child(std::move(kind_rows)));

  quirn::Div voice = preference_section(handles, 4, "Звуки в голосовых каналах").mt(quirn::px(12));
  quirn::Div voice_rows = card();
  for (const std::size_t i : {7, 8, 9}) voice_rows.child(switch_row(page, i, handle));
  column.child(std::move(voice).child(std::move(voice_rows)));

  quirn::Div preview = preference_section(handles, 5, "Предпросмотр").mt(quirn::px(12));
  column.child(std::move(preview).child(card().child(test_button(page, handle))));
  return quirn::AnyElement(std::move(column));
}

// Functions that already fit an entry are stored directly, the others through small lambdas
// without captures. The lambdas that read a page or the window don't create it when it is absent:
// they answer with nullopt, false or a null pointer.
void install_settings_operations(ChatPreview& view) {
  view.settings_operations->performance_animations_on = &performance_animations_on;
  view.settings_operations->interface_high_contrast = &interface_high_contrast;
  view.settings_operations->chosen_time_format = &chosen_time_format;
  view.settings_operations->shown_notification_values =
      [](const ChatPreview& self) -> std::optional<NotificationValues> {
    // The nullopt lets the caller tell a page that doesn't exist from one with its switches off.
    const NotificationSettingsPage* page = self.settings->notifications.get();
    if (page == nullptr) return std::nullopt;
    NotificationValues shown;
    // Copies as many leading switches as enabled has room for, so enabled must not be longer than
    // the page's array. Switch 9, the microphone and speaker sounds, travels in a field of its
    // own.
    std::copy_n(page->switches.begin(), shown.enabled.size(), shown.enabled.begin());
    shown.audio_controls = page->switches[9];
    shown.volume = page->volume_level;
    return shown;
  };
  view.settings_operations->settings_shown = &settings_shown;
  view.settings_operations->holds_general_page = [](const ChatPreview& self) {
    return self.settings->general.has_value();
  };
  view.settings_operations->holds_performance_page = [](const ChatPreview& self) {
    return static_cast<bool>(self.settings->performance);
  };
  view.settings_operations->apply_preferences_to_pages = &apply_preferences_to_pages;
  view.settings_operations->drop_settings = [](ChatPreview& self, ViewContext& cx) { drop_settings(self, cx); };
  view.settings_operations->store_demo_security = [](ChatPreview& self, ViewContext& cx) {
    store_demo_security(self, cx);
    // Dropped after the store, so store_demo_security still finds the privacy state, while the
    // page is built anew when it is next needed.
    self.settings->privacy.reset();
  };
  view.settings_operations->leave_settings = &leave_settings;
  view.settings_operations->shown_hide_rail_items = [](const ChatPreview& self) -> std::optional<bool> {
    if (const GeneralSettings* general = self.settings->general.get()) return general->hide_rail_items_in_chat_list;
    return std::nullopt;
  };
  view.settings_operations->copy_feedback = [](ChatPreview& self) -> std::optional<quirn::Task<void>>* {
    // A null pointer means that no window record exists, while an empty optional means that no
    // feedback task is stored. The pointer leads into the window's record, so it must not be kept
    // beyond it.
    return self.settings->window ? &self.settings->window->copy_feedback : nullptr;
  };
  view.settings_operations->settings_window = [](const ChatPreview& self) -> std::optional<quirn::WindowId> {
    if (!self.settings->window) return std::nullopt;
    return self.settings->window->window_id;
  };
  view.settings_operations->select_settings_page = &select_settings_page;
  view.settings_operations->close_settings = &close_settings;
}

}  // namespace veska::desktop::chat_preview::settings
