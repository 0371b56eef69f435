// "Личные сообщения": the switch that refuses incoming voice messages in
// direct conversations. The service holds the setting: the page reads it on
// opening and writes it on every switch, one request at a time, taking the
// answer as the new state.

#include <optional>
#include <utility>

#include "privacy_parts.hpp"
#include "veska/client_core/message_actions/room_preferences.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

using client_core::ClientError;

constexpr std::string_view k_voice_read_failed = "Не удалось загрузить настройку.";
constexpr std::string_view k_voice_write_failed = "Не удалось сохранить настройку.";

// Waits for the request and then, if due is set, for that moment too, so an early answer is held
// back. The two layers of result, the task's own and the request's, are folded into one
// expected<bool> for apply_voice_message_policy. The view is held weakly, so a pending request
// does not keep it alive.
quirn::Task<void> await_voice_policy(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                     runtime::JoinHandle<std::expected<client_core::message_actions::VoiceMessagePolicy, ClientError>> handle,
                                     const client_core::session::Session* session, bool write,
                                     std::optional<quirn::Instant> due) {
  auto outcome = co_await handle;
  if (due) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto hold = privacy::wait_until(app, *due);
    co_await hold;
  }
  // Stands only when the task itself gave no result; otherwise one of the two lines below replaces
  // it with the answer or with the request's own error.
  std::expected<bool, ClientError> blocked = std::unexpected(ClientError::incompatible("Действие прервано"));
  if (outcome && *outcome) blocked = (*outcome)->blocked;
  if (outcome && !*outcome) blocked = std::unexpected(std::move(outcome->error()));
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    apply_voice_message_policy(root, session, write, std::move(blocked), vcx);
  });
}

}  // namespace

// An empty blocked reads the setting, a value writes it: true asks to refuse voice messages, false
// to accept them. A call made while a request is running is dropped, not queued.
void request_voice_message_policy(ChatPreview& view, std::optional<bool> blocked, ViewContext& cx,
                                  Retried retried) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online || !page->online->voice_message_privacy || page->online->runtime == nullptr ||
      page->voice_policy_task) {
    return;
  }
  // The last error goes as the new request starts, while voice_message_blocked stays, so the row
  // keeps showing the last known state until the answer comes.
  page->voice_policy_error.reset();
  const PrivacyOnline& online = *page->online;
  auto handle = online.runtime->spawn(
      client_core::message_actions::voice_message_privacy(online.http, *online.session, blocked));
  // Kept as a bare pointer for identity: apply_voice_message_policy compares it with the page's
  // session and does not read through it.
  const client_core::session::Session* session = online.session.get();
  const bool write = blocked.has_value();
  const std::optional<quirn::Instant> due = privacy::answer_due(retried, cx);
  page->voice_policy_task.emplace(cx.spawn([handle = std::move(handle), session, write, due](
                                               quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
    return await_voice_policy(std::move(weak), std::move(app), std::move(handle), session, write, due);
  }));
  cx.notify();
}

// An answer for a page that is gone, has no online part or now belongs to another session is
// discarded without touching the page.
void apply_voice_message_policy(ChatPreview& view, const client_core::session::Session* session, bool write,
                                std::expected<bool, ClientError> blocked, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online || page->online->session.get() != session) return;
  privacy::release_task(page->voice_policy_task);
  if (blocked) {
    page->voice_message_blocked = *blocked;
  } else {
    // Only the kind of request picks the text; the error's own details are not shown. The known
    // value is left alone, so after a failed write the switch stays where it was, and after a
    // failed first read there is still none.
    page->voice_policy_error = write ? k_voice_write_failed : k_voice_read_failed;
  }
  cx.notify();
}

quirn::Div privacy::voice_privacy_section(const PrivacySettings& page, std::size_t section, ViewContext& cx) {
  quirn::Div block = preference_section(page.sections.handles, section, "Личные сообщения");
  if (page.voice_message_blocked) {
    const bool blocked = *page.voice_message_blocked;
    block.child(settings_row("Запретить входящие голосовые", "Собеседники не смогут отправлять вам голосовые сообщения.",
                             "icons/mic.svg", blocked,
                             [handle = cx.weak_entity(), blocked](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                               forward_to_view(handle, ecx.app(), [blocked](ChatPreview& root, ViewContext& vcx) {
                                 // The value negated is the one drawn, not one read at the click:
                                 // two quick clicks on a row drawn as off both ask for true
                                 // instead of toggling twice.
                                 request_voice_message_policy(root, !blocked, vcx);
                               });
                             }));
  }
  if (page.voice_policy_task) {
    block.child(hint_line("voice-privacy-pending",
                          page.voice_message_blocked ? "Обновляем настройку…" : "Загружаем настройку…"));
  }
  if (page.voice_policy_error) {
    block.child(error_line("voice-privacy-error", std::string(*page.voice_policy_error)));
    // Retry is for a read that has not yet given a value; after a failed write the row above is
    // there to press again.
    if (!page.voice_message_blocked) {
      block.child(page_button("voice-privacy-retry", "Повторить", false, false,
                              [](ChatPreview& root, ViewContext& vcx) {
                                request_voice_message_policy(root, std::nullopt, vcx, Retried::Yes);
                              },
                              cx));
    }
  }
  return block;
}

}  // namespace veska::desktop::chat_preview::settings
