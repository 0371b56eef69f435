#pragma once

/// The settings window: the modal layer the root view draws over one of its
/// windows (the main window or the call pop-out window). Its record, the page
/// numbers and titles, the page states the root view keeps beside it, and the
/// operations that open, draw, switch, go back, close and move focus. Every
/// operation takes the root view first and the window it is asked for; a
/// request for another window than the one showing the settings does nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::settings {

// The page states later screens build; named here so the record can hold them.
struct AudioVideoPageState;
struct ProfileEditor;
struct GeneralSettings;
struct NotificationSettingsPage;
struct PerformancePage;
struct GraphicsAdapterPart;
struct AppearancePage;
struct PrivacySettings;
struct DevicesState;

// --- Pages ---

// The page numbers lie beside the settings' operation record
// (`records/settings.hpp`), which the profile pages select them through.

/// No legal document open on the about page.
inline constexpr std::uint8_t k_no_legal_document = 255;
/// The settings index's entries, one focus handle each.
inline constexpr std::size_t k_index_entry_count = 9;

struct PageInfo {
  std::string_view title;
  /// Where back goes from this page; none: back closes the settings.
  std::optional<std::uint8_t> parent;
  /// The card's width limit, px.
  float width_limit;
};
inline constexpr std::array<PageInfo, k_page_count> k_pages{{
    {"Меню", std::nullopt, 288},
    {"Настройки", 0, 508},
    {"Мой профиль", 0, 480},
    {"Редактировать профиль", 2, 480},
    {"Основные настройки", 1, 508},
    {"Звук и видео", 1, 508},
    {"Анимации и производительность", 1, 508},
    {"Уведомления", 1, 508},
    {"Оформление", 1, 508},
    {"Конфиденциальность и безопасность", 1, 508},
    {"Активные сессии", 1, 508},
    {"Язык", 1, 508},
    {"О приложении", 1, 508},
}};

/// The heading of `page`; any byte outside the table reads "Меню".
[[nodiscard]] constexpr std::string_view page_title(std::uint8_t page) {
  return page < k_page_count ? k_pages[page].title : k_pages[0].title;
}

/// The headings shown instead of the page's while legal document 0..3 is open.
inline constexpr std::array<std::string_view, 4> k_legal_titles{
    "Политика конфиденциальности", "Пользовательское соглашение", "Политика использования cookie", "Контакты"};

// --- Kept page states ---

/// One page state a later screen builds: empty until then. Only the code
/// that builds a state sees its type complete; the deleter it leaves behind
/// lets every other holder release it without that sight.
template <typename T>
class PageState {
 public:
  PageState() = default;

  /// Builds the state in place (here `T` must be complete), replacing the one held.
  template <typename... Args>
  T& emplace(Args&&... args) {
    m_state = Holder(new T(std::forward<Args>(args)...), &release);
    return *m_state;
  }
  void reset() { m_state.reset(); }

  [[nodiscard]] explicit operator bool() const { return m_state != nullptr; }
  [[nodiscard]] bool has_value() const { return m_state != nullptr; }
  [[nodiscard]] T* get() { return m_state.get(); }
  [[nodiscard]] const T* get() const { return m_state.get(); }
  [[nodiscard]] T* operator->() { return m_state.get(); }
  [[nodiscard]] const T* operator->() const { return m_state.get(); }
  [[nodiscard]] T& operator*() { return *m_state; }
  [[nodiscard]] const T& operator*() const { return *m_state; }

 private:
  static void release(T* state) { delete state; }
  using Holder = std::unique_ptr<T, void (*)(T*)>;
  // Empty holders carry no deleter, so that no one instantiates `release` without seeing `T`.
  Holder m_state{nullptr, nullptr};
};

// --- The window's record ---

/// The state of the open settings window, bound to the one window it opened
/// in. Its handles, subscriptions and scroll positions outlive the renders:
/// the layer is rebuilt every frame, the record only on opening.
struct SettingsWindow {
  /// One tab stop per entry of the settings index, in index order.
  std::vector<quirn::FocusHandle> index_focus;
  /// Focus entering index entry i brings list item i + 1 into view.
  std::vector<quirn::Subscription> index_focus_subscriptions;
  /// Page 5's state, made when page 5 is selected.
  PageState<AudioVideoPageState> audio_video;
  /// Not a tab stop; focused on opening and on every page switch, tracked by the card.
  quirn::FocusHandle root_focus;
  quirn::FocusHandle back_focus;
  quirn::FocusHandle close_focus;
  quirn::FocusHandle actions_focus;
  quirn::FocusHandle sign_out_focus;
  /// The element that had focus in the window when the settings opened
  /// (none: nothing had); closing gives the focus back to it.
  std::optional<quirn::GlobalElementId> previous_focus;
  /// The copied state's 2 s timer (`copy_settings_text`): a page shows
  /// "Скопировано" while it is held; dropping it cancels it.
  std::optional<quirn::Task<void>> copy_feedback;
  /// The index list (shared with the index focus subscriptions), page 12 and page 2.
  quirn::ScrollHandle index_scroll;
  quirn::ScrollHandle about_scroll;
  quirn::ScrollHandle profile_scroll;
  /// The window showing the settings, compared in full, and its id.
  WindowIdentity window;
  quirn::WindowId window_id;
  /// Page 3's editor, made when page 3 is selected.
  PageState<ProfileEditor> profile_editor;
  /// Closing the window drops the record.
  quirn::Subscription window_closed;
  bool actions_menu_open = false;
  /// 0..3 the legal document open on page 12, `k_no_legal_document` none.
  std::uint8_t legal_document = k_no_legal_document;
  std::uint8_t page = k_account_menu_page;
};

/// The root view's member `settings`: the open window's record and the page
/// states kept beside it, which outlive the window's closing.
struct SettingsSurface {
  std::optional<SettingsWindow> window;
  PageState<GeneralSettings> general;
  PageState<NotificationSettingsPage> notifications;
  /// Page 6's state (its animations switch also governs the settings' animations).
  PageState<PerformancePage> performance;
  /// Page 6's graphics section while page 6 is shown; any page switch and
  /// the closing drop it.
  PageState<GraphicsAdapterPart> graphics;
  PageState<AppearancePage> appearance;
  PageState<PrivacySettings> privacy;
  PageState<DevicesState> devices;
  /// The local example's sample device chosen on page 5, by kind (microphone, speakers, camera).
  std::array<bool, 3> example_devices{};
};

// --- Operations ---

/// Whether the settings are open (in any window).
[[nodiscard]] bool settings_shown(const ChatPreview& view);
/// Whether the settings are open and belong to `window`.
[[nodiscard]] bool settings_shown_in(const ChatPreview& view, quirn::Window& window);
/// The record when the settings are open in `window`, else null.
[[nodiscard]] SettingsWindow* settings_in(ChatPreview& view, quirn::Window& window);

/// Opens the settings on page 0 in `window`; nothing when they are open already.
void open_settings(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// The rail's settings button: a plain open; after a pointer click (not a
/// keyboard one) the saved focus is released, so closing focuses the composer.
void open_settings_from_rail(ChatPreview& view, quirn::Window& window, bool pointer_click, ViewContext& cx);
/// Switches to `page` and prepares it; nothing when it is shown already,
/// for another window, or for page 3 or 9 without the own profile.
void select_settings_page(ChatPreview& view, std::uint8_t page, quirn::Window& window, ViewContext& cx);
/// The back request: closes the innermost open thing, else goes to the page's parent, else closes.
void settings_go_back(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Closes the settings and gives focus back.
void close_settings(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Drops the record without giving focus back (session end, sign-out, window gone).
void drop_settings(ChatPreview& view, ViewContext& cx);
/// Closes the settings wherever they are shown: an entry that leads elsewhere
/// (a community, a form) closes them before opening its target.
void leave_settings(ChatPreview& view, ViewContext& cx);
/// The window-closed observer kept by the record: closing the settings'
/// window drops them (there is no focus to give back).
void on_settings_window_closed(ChatPreview& view, quirn::WindowId window, ViewContext& cx);
/// The actions button of page 0: opens or closes the actions menu.
void toggle_settings_actions(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// The actions menu's "Выйти": signs out when a sign-out is possible.
void sign_out_from_settings(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Whether the actions menu offers "Выйти": a signed-in session online, a
/// local account to return from locally.
[[nodiscard]] bool settings_sign_out_possible(const ChatPreview& view);
/// Tab (`forward`) or Shift+Tab inside the settings, wrapping inside the card.
void move_settings_focus(ChatPreview& view, bool forward, quirn::Window& window, ViewContext& cx);
/// Whether page 3 or 9 shows a sub-view of its own (the header then has no back or close button).
[[nodiscard]] bool settings_subview_open(const ChatPreview& view, const SettingsWindow& record);
/// A settings action: switches to `target` only while the settings are open
/// in `window` and still show `drawn_on`, the page the clicked entry was drawn on.
void run_settings_action(ChatPreview& view, std::uint8_t drawn_on, std::uint8_t target, quirn::Window& window,
                         ViewContext& cx);
/// The click listener of an entry drawn on `drawn_on` that leads to `target`.
[[nodiscard]] quirn::Handler<quirn::ClickEvent> settings_action(const quirn::WeakEntity<ChatPreview>& view,
                                                                std::uint8_t drawn_on, std::uint8_t target);

/// The whole layer for `window`; nothing when closed or shown in another window.
[[nodiscard]] std::optional<quirn::AnyElement> render_settings(ChatPreview& view, quirn::Window& window,
                                                               quirn::ElementContext& ecx, ViewContext& cx);

// --- Page contents (drawn into the page area, by page) ---

/// The content of the record's page: the function of that page below, or an
/// empty column for a page whose screen is not built yet.
[[nodiscard]] quirn::AnyElement render_settings_page_content(ChatPreview& view, SettingsWindow& record,
                                                             quirn::ElementContext& ecx, ViewContext& cx);
/// Page 0 below its header: the own profile and index rows and the community rows.
[[nodiscard]] quirn::AnyElement render_account_menu(ChatPreview& view, SettingsWindow& record,
                                                    quirn::ElementContext& ecx, ViewContext& cx);
/// Page 1: the nine entries, tracked by `record.index_focus`, scrolled by `record.index_scroll`.
[[nodiscard]] quirn::AnyElement render_settings_index(ChatPreview& view, SettingsWindow& record,
                                                      quirn::ElementContext& ecx, ViewContext& cx);
/// Page 10 without a signed-in identity: the local example's card.
[[nodiscard]] quirn::AnyElement render_devices_page(ChatPreview& view, SettingsWindow& record,
                                                    quirn::ElementContext& ecx, ViewContext& cx);
/// Page 12: the version and legal links, or `record.legal_document` when one is open.
[[nodiscard]] quirn::AnyElement render_about_page(ChatPreview& view, SettingsWindow& record,
                                                  quirn::ElementContext& ecx, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::settings
