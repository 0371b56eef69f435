// "Автоудаление аккаунта": after how long without signing in the service
// deletes the account. Online the service holds the period: the page reads
// it on opening and a save writes the chosen one, one request at a time;
// the local example keeps the picked period in the page only.

#include <algorithm>
#include <optional>
#include <utility>

#include "privacy_parts.hpp"
#include "veska/client_core/account/inactivity.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

using client_core::ClientError;

constexpr std::string_view k_inactivity_read_failed = "Не удалось загрузить срок.";
constexpr std::string_view k_inactivity_write_failed = "Не удалось сохранить срок.";

// Waits for a read or a write of the period, turns the number of days into a position in
// `k_inactivity_days`, and gives that to `apply_inactivity`. A read and a write are handled alike;
// `write` is passed on to choose the error text.
quirn::Task<void> await_inactivity(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                   runtime::JoinHandle<std::expected<std::uint16_t, ClientError>> handle,
                                   const client_core::session::Session* session, bool write,
                                   std::optional<quirn::Instant> due) {
  auto outcome = co_await handle;
  // The wait follows the answer, so with a due time set a quick reply is still held back before it
  // is shown.
  if (due) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto hold = privacy::wait_until(app, *due);
    co_await hold;
  }
  // Only the six periods count: any other answer is a failure.
  std::optional<std::size_t> index;
  // Both the spawned job and the service's own result must have succeeded before the days can be
  // read.
  if (outcome && *outcome) {
    const auto& days = client_core::account::k_inactivity_days;
    const auto found = std::ranges::find(days, **outcome);
    // The page works with positions, not days: an answer equal to the third entry becomes 2. A
    // number missing from the table leaves `index` empty, the same as a failed request.
    if (found != days.end()) index = static_cast<std::size_t>(found - days.begin());
  }
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    apply_inactivity(root, session, write, index, vcx);
  });
}

}  // namespace

// An empty `choice` reads the stored period; a position in `k_inactivity_days` writes that one.
// The call is ignored while another request holds the task slot.
void request_inactivity(ChatPreview& view, std::optional<std::size_t> choice, ViewContext& cx, Retried retried) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online || !page->online->inactivity_deletion || page->online->runtime == nullptr ||
      page->inactivity_task) {
    return;
  }
  // A position past the table is refused before any state changes. With six periods, 5 is the last
  // one accepted.
  if (choice && *choice >= client_core::account::k_inactivity_days.size()) return;
  page->inactivity_error.reset();
  const PrivacyOnline& online = *page->online;
  auto handle = online.runtime->spawn(client_core::account::inactivity_task(online.http, *online.session, choice));
  const client_core::session::Session* session = online.session.get();
  const bool write = choice.has_value();
  const std::optional<quirn::Instant> due = privacy::answer_due(retried, cx);
  // The stored task blocks further requests and makes the section show its pending hint until
  // `apply_inactivity` releases it.
  page->inactivity_task.emplace(cx.spawn([handle = std::move(handle), session, write, due](
                                             quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
    return await_inactivity(std::move(weak), std::move(app), std::move(handle), session, write, due);
  }));
  cx.notify();
}

void apply_inactivity(ChatPreview& view, const client_core::session::Session* session, bool write,
                      std::optional<std::size_t> index, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  // The session's address is compared so that an answer requested under an earlier session cannot
  // overwrite the period of the present one.
  if (page == nullptr || !page->online || page->online->session.get() != session) return;
  privacy::release_task(page->inactivity_task);
  if (index) {
    // The saved and the selected position move together, so after an answer the visible period is
    // the confirmed one and Save has nothing to send.
    page->inactivity_saved = *index;
    page->inactivity_period.selected = *index;
  } else {
    // `inactivity_saved` is left alone: after a failed write the old period stays known, and after
    // a failed first read it stays empty, which is what brings up the retry button.
    page->inactivity_error = write ? k_inactivity_write_failed : k_inactivity_read_failed;
  }
  cx.notify();
}

void save_inactivity(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online || !page->inactivity_saved || page->inactivity_task) return;
  // Read before the list is closed, because closing puts the selection back to the saved period
  // and the user's pick would be lost.
  const std::size_t chosen = page->inactivity_period.selected;
  // Picking the period that is already saved sends nothing and leaves the list open.
  if (chosen == *page->inactivity_saved) return;
  // The list closes on the saved period; the new one shows once the service confirms it.
  (void)privacy_go_back(view, cx);
  request_inactivity(view, chosen, cx);
}

quirn::AnyElement privacy::inactivity_section(ChatPreview& view, std::size_t section, ViewContext& cx) {
  // The pointer is used directly, so this must be called only while the privacy page exists.
  PrivacySettings& page = *page_of(view);
  const RootViewHandle handle = cx.weak_entity();
  const bool online = page.online.has_value();
  // The local example has no requests, so it is never busy and goes straight on to the period
  // button.
  const bool busy = online && page.inactivity_task.has_value();
  quirn::Div block = preference_section(page.sections.handles, section, "Автоудаление аккаунта");
  block.child(hint_line("privacy-inactive-help",
                        "Если не заходить в Veska в течение выбранного срока, аккаунт и его данные будут удалены."));
  if (busy) block.child(hint_line("inactive-pending", "Обновляем срок…"));
  if (online && page.inactivity_error) {
    block.child(error_line("inactive-error", std::string(*page.inactivity_error)));
    // Retry repeats the read, so it is offered only while no period is known. After a failed write
    // the user picks and saves again instead.
    if (!page.inactivity_saved) {
      block.child(page_button("inactive-retry", "Повторить", false, false,
                              [](ChatPreview& root, ViewContext& vcx) {
                                request_inactivity(root, std::nullopt, vcx, Retried::Yes);
                              },
                              cx));
    }
  }
  // Online, the period button is drawn only when a period is known and no request is running, so
  // the list cannot be opened over an unknown or changing value.
  if (busy || (online && !page.inactivity_saved)) return quirn::AnyElement(std::move(block));
  const std::string chosen(page.inactivity_period.options[page.inactivity_period.selected]);
  block.child(quirn::div()
                  .id("inactive-period")
                  .accessibility(quirn::AccessibilityRole::Button, "Срок неактивности, " + chosen)
                  .cursor_pointer()
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(8)
                  .p(6)
                  .rounded(8)
                  .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                  .on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                    forward_to_view(handle, ecx.app(), [](ChatPreview& root, ViewContext& vcx) {
                      // The page is looked up again at the click, since it may have closed after
                      // this element was built.
                      PrivacySettings* shown = page_of(root);
                      // A click while something is open only closes it.
                      if (shown == nullptr || privacy_go_back(root, vcx)) return;
                      shown->inactivity_choices_open = true;
                      vcx.notify();
                    });
                  })
                  .child(quirn::div().flex_grow().child(quirn::text(chosen)))
                  .child(quirn::svg().path("icons/chevron-down.svg").size(16)));
  // The choices are drawn below the button only while the list is open; the online Save and Cancel
  // buttons belong to that open state too.
  if (!page.inactivity_choices_open) return quirn::AnyElement(std::move(block));
  block.child(settings_option_select(
      page.inactivity_period, OptionIconList{std::string("icons/clock.svg")}, page.inactivity_period.options.size(),
      std::nullopt, [handle](std::size_t index, quirn::ElementContext& ecx) {
        forward_to_view(handle, ecx.app(), [&](ChatPreview& root, ViewContext& vcx) {
          PrivacySettings* shown = page_of(root);
          if (shown == nullptr) return;
          focus_option(shown->inactivity_period, index, ecx);
          vcx.notify();
          // Offline, a choice also closes the list.
          if (!shown->online) (void)privacy_go_back(root, vcx);
        });
      }));
  if (online) {
    // `inactivity_saved` holds a value here, because the online case without one returned above.
    // With 2 saved, Save is disabled while 2 is selected and enabled once 3 is.
    const bool unchanged = page.inactivity_period.selected == *page.inactivity_saved;
    block.child(quirn::div()
                    .flex()
                    .flex_row()
                    .gap(8)
                    .child(page_button("inactive-cancel", "Отмена", false, false,
                                       [](ChatPreview& root, ViewContext& vcx) { (void)privacy_go_back(root, vcx); }, cx))
                    .child(page_button("inactive-save", "Сохранить", true, unchanged,
                                       [](ChatPreview& root, ViewContext& vcx) { save_inactivity(root, vcx); }, cx)));
  }
  return quirn::AnyElement(std::move(block));
}

}  // namespace veska::desktop::chat_preview::settings
