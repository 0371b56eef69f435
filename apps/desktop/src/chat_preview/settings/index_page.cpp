// The settings index (page 1): the own header card and one entry per
// settings page; and the sessions card of the local example (page 10).

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

// The avatar and the name come from one call and are each moved into the header. The zero minimum
// width lets the text column shrink below its content, without which a long name would widen the
// row instead of ending in an ellipsis.
quirn::Div index_header(const ChatPreview& view) {
  OwnAvatar own = own_avatar_element(view, 44);
  return quirn::div()
      .flex()
      .flex_row()
      .items_center()
      .p(10)
      .gap(10)
      .mb(quirn::px(6))
      .rounded(12)
      .bg(quirn::rgb(theme::k_raised))
      .flex_none()
      .child(std::move(own.avatar))
      .child(quirn::div()
                 .flex()
                 .flex_col()
                 .min_w(0.0F)
                 .font_weight(quirn::FontWeight::Medium)
                 .text_ellipsis()
                 .child(quirn::text(std::move(own.name))));
}

// Why the privacy entry waits, as the row shows it: signed in, the own
// profile is still loading or failed to load (a click loads it again).
struct WaitingReason {
  // Views string literals only, so it may outlive the function that returns it.
  std::string_view text;
  // True makes the row clickable to load the profile again; otherwise a waiting row takes no
  // clicks.
  bool retry = false;
};

// The order of the tests decides the text: without a session the entry reads as not connected,
// even if a profile error is also recorded, because a retry is offered only when signed in. With a
// session and no error, the profile counts as still loading.
WaitingReason privacy_waiting_reason(const ChatPreview& view) {
  if (!view.online || view.online->session == nullptr) return {"Раздел ещё не подключён"};
  if (view.profiles->own_profile_error) return {"Профиль не загрузился. Нажмите, чтобы повторить.", true};
  return {"Загружаем профиль…"};
}

// Builds one row in one of three forms: open, which leads to its page; waiting with a retry; or
// waiting without any action. All share the same look up to the click handler, and the two waiting
// forms use the secondary text colour.
quirn::Div index_entry(const ChatPreview& view, std::size_t entry, std::span<const quirn::FocusHandle> entry_focus,
                       const RootViewHandle& handle) {
  const IndexEntry& target = settings_index_entries()[entry];
  const std::string title(page_title(target.page));
  const bool enabled = index_entry_enabled(view, entry);
  // Set exactly when the entry is disabled. Only the privacy entry can be, see
  // `index_entry_enabled`, so its reasons fit every waiting row.
  const std::optional<WaitingReason> waiting =
      enabled ? std::nullopt : std::optional<WaitingReason>(privacy_waiting_reason(view));
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = title;
  // A screen reader hears why the entry waits, as the row shows it.
  if (waiting) node.description = std::string(waiting->text);
  // The element id is made from the page number, so a row keeps its identity between renders even
  // when its text or state changes.
  quirn::Div row = quirn::div()
                       .id(quirn::ElementId("settings-section", target.page))
                       .accessibility(std::move(node))
                       .w_full()
                       .min_h(40)
                       .flex_none()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(9)
                       .py(6)
                       .px_(8)
                       .rounded(8)
                       .cursor_pointer()
                       .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                       .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); })
                       .child(settings_icon_tile(std::string(target.icon)))
                       .child([&] {
                         quirn::Div titles = quirn::div().flex_1().min_w(0.0F).flex().flex_col().child(quirn::text(title));
                         // The hint is added as a second line under the title, so a waiting row is
                         // taller than an open one.
                         if (waiting) titles.child(settings_hint_text(std::string(waiting->text)));
                         return titles;
                       }())
                       .child(quirn::svg()
                                  .path("icons/chevron-right.svg")
                                  .size(14)
                                  .flex_none()
                                  .text_color(quirn::rgb(theme::k_secondary_text)));
  // Handled before the plain disabled case below, which would otherwise return first and leave the
  // failed profile without a way to load again.
  if (waiting && waiting->retry) {
    // The page waits for the own profile: this click loads it again.
    row.track_focus(entry_focus[entry]);
    // The handler holds the view's weak handle instead of the `view` reference, since a click
    // comes after this render has ended.
    row.on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      forward_to_view(handle, ecx.app(), [](ChatPreview& clicked, ViewContext& vcx) {
        profiles::reload_own_profile(clicked, vcx, k_retry_shown_for);
      });
    });
    return std::move(row).text_color(quirn::rgb(theme::k_secondary_text));
  }
  // Returns before focus and click are attached, so the keyboard passes over a row that can do
  // nothing yet.
  if (!enabled) return std::move(row).text_color(quirn::rgb(theme::k_secondary_text));
  row.track_focus(entry_focus[entry]);
  // The page number is copied into the handler, so it does not rely on this call's local names.
  row.on_click([handle, page = target.page](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    if (window == nullptr) return;
    forward_to_view(handle, ecx.app(), [&](ChatPreview& clicked, ViewContext& vcx) {
      // The 1 is the index page, where the click happens; `page` is the entry that was chosen.
      run_settings_action(clicked, 1, page, *window, vcx);
    });
  });
  return row;
}

}  // namespace

// The table is static, so the returned span stays valid for the whole run. Its order is the order
// on screen and also the index into the focus handles: entry 0 is page 4, entry 8 is page 12. A
// new page needs a row here and a matching `k_index_entry_count`.
std::span<const IndexEntry, k_index_entry_count> settings_index_entries() {
  static constexpr std::array<IndexEntry, k_index_entry_count> k_entries = {{
      {4, "icons/settings.svg"},
      {5, "icons/headphones.svg"},
      {6, "icons/zap.svg"},
      {7, "icons/bell.svg"},
      {8, "icons/palette.svg"},
      {9, "icons/lock.svg"},
      {10, "icons/monitor.svg"},
      {11, "icons/languages.svg"},
      {12, "icons/info.svg"},
  }};
  return k_entries;
}

// Every entry but privacy is open at all times; privacy opens once the own profile has been
// loaded. `entry` is a position in the table, not a page number: 5 means page 9.
bool index_entry_enabled(const ChatPreview& view, std::size_t entry) {
  VESKA_VERIFY(entry < k_index_entry_count);
  return settings_index_entries()[entry].page != k_privacy_page || view.profiles->preview_profile.has_value();
}

// Builds the scrolling list from the header and one row per table entry. The scroll and focus
// handles belong to the caller, so position and focus survive the rebuilding of the elements.
quirn::AnyElement render_settings_index(ChatPreview& view, std::span<const quirn::FocusHandle> entry_focus,
                                        const quirn::ScrollHandle& scroll, ViewContext& cx) {
  // Each entry keeps its own handle across renders: a table longer than
  // the handles the window made is a fault of the program.
  VESKA_VERIFY(entry_focus.size() >= k_index_entry_count);
  // Copied into each row's click handler; being weak, it does not keep the view alive.
  const RootViewHandle handle = cx.weak_entity();
  quirn::Div page = quirn::div()
                        .id("settings-root-scroll")
                        .flex()
                        .flex_col()
                        .flex_grow()
                        .flex_shrink()
                        .min_h(0.0F)
                        .overflow_y_scroll()
                        .track_scroll(scroll)
                        .p(12)
                        .gap(2)
                        .child(index_header(view));
  for (std::size_t entry = 0; entry < k_index_entry_count; ++entry) page.child(index_entry(view, entry, entry_focus, handle));
  return quirn::AnyElement(std::move(page));
}

// Takes no view because its content is fixed sample text. Only the platform name varies, and that
// is settled when the program is compiled: anything that is not Windows reads as Linux.
quirn::AnyElement render_local_sessions_card() {
  return quirn::AnyElement(quirn::div()
                               .id("local-session-card")
                               .flex()
                               .flex_col()
                               .flex_none()
                               .p(12)
                               .gap(4)
#if defined(_WIN32)
                               .child(quirn::text("Veska для Windows"))
#else
                               .child(quirn::text("Veska для Linux"))
#endif
                               .child(quirn::div()
                                          .text_size(12)
                                          .text_color(quirn::rgb(theme::k_muted_text))
                                          .child(quirn::text("Текущий сеанс · пример"))));
}

}  // namespace veska::desktop::chat_preview::settings
