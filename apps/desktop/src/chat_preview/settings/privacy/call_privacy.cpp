// "Личные звонки": who may start a direct call with the user, everybody or
// only the people on the exception list. The service holds the setting: the
// page reads it on opening and writes it whole after every change, taking
// the answer as the new state, one request at a time. People are put on
// the list from a picker over the direct conversations, searched 180 ms
// after the typing pauses.

#include <algorithm>
#include <optional>
#include <utility>

#include "privacy_parts.hpp"
#include "veska/client_core/calls/privacy_contacts.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

using client_core::ClientError;
using client_core::calls::CallPrivacyUpdate;
using client_core::calls::Privacy;
using client_core::dm::PersonMatch;

// The first two are picked by the `write` flag that travels with a request. The third is not
// stored with the page: it is drawn while the picker's state is Failed.
constexpr std::string_view k_call_read_failed = "Не удалось загрузить настройку звонков.";
constexpr std::string_view k_call_write_failed = "Не удалось сохранить настройку звонков.";
constexpr std::string_view k_contacts_failed = "Не удалось загрузить переписки.";

/// The page when it may ask the service about calls.
PrivacySettings* call_page(ChatPreview& view) {
  // One null covers a closed page, an offline page, a service without this setting and a missing
  // runtime, so callers can simply return. The pointer is borrowed from `view`. The apply
  // functions go through `page_of` and compare sessions instead.
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online || !page->online->direct_call_privacy || page->online->runtime == nullptr) {
    return nullptr;
  }
  return page;
}

/// The limit counts as reached from 128 exceptions on.
bool limit_reached(const Privacy& privacy) { return privacy.exceptions.size() >= k_max_call_exceptions; }

// Waits for one read or write started by `request_call_privacy` and passes the result to
// `apply_call_privacy`. `session` is not dereferenced here or there: its address just tells which
// session the request belonged to.
quirn::Task<void> await_call_privacy(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                     runtime::JoinHandle<std::expected<Privacy, ClientError>> handle,
                                     const client_core::session::Session* session, bool write,
                                     std::optional<quirn::Instant> due) {
  auto outcome = co_await handle;
  // The request is already running by now, so the hold delays the showing of the answer and not
  // the request. Without a due time the answer is applied as soon as it arrives.
  if (due) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto hold = privacy::wait_until(app, *due);
    co_await hold;
  }
  std::optional<Privacy> reply;
  // Two layers can fail: `outcome` is the spawned job, `*outcome` the service's answer. Either
  // failure leaves `reply` empty, which the apply step turns into an error text.
  if (outcome && *outcome) reply = std::move(**outcome);
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    apply_call_privacy(root, session, write, std::move(reply), vcx);
  });
}

using ContactsHandle = runtime::JoinHandle<std::expected<std::vector<PersonMatch>, ClientError>>;

// One search of the picker: pause, request, optional hold, apply. The coroutine lives in
// `call_contacts_task`, so replacing or resetting that task at any of the waits ends the search
// there.
quirn::Task<void> search_call_contacts(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, std::string text,
                                       std::optional<quirn::Instant> due) {
  // An empty text comes from opening the picker or clearing the field, and is searched at once.
  // Any other text waits first, so typing three letters quickly drops the first two searches in
  // their pause, before they reach the service.
  if (!text.empty()) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto pause = app.foreground().timer(k_contact_search_delay);
    co_await pause;
  }
  // The request starts only after the pause, with the page's session as it is then.
  const client_core::session::Session* session = nullptr;
  // The page is looked up again because it may have closed or changed session during the pause.
  // The result is nested: the outer layer says whether the view could be updated, the inner one
  // whether a request was started.
  auto started = app.update_entity(view, [&](ChatPreview& root, ViewContext&) -> std::optional<ContactsHandle> {
    PrivacySettings* page = call_page(root);
    if (page == nullptr) return std::nullopt;
    // Taken in the same update that starts the request, so the pointer given to
    // `apply_call_contacts` matches the session the request used.
    session = page->online->session.get();
    return page->online->runtime->spawn(
        client_core::calls::search_privacy_contacts(page->online->http, *page->online->session, std::move(text)));
  });
  // Either the view is gone or `call_page` refused, so there is no handle to wait for and nothing
  // to apply.
  if (!started || !*started) co_return;
  auto outcome = co_await **started;
  if (due) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto hold = privacy::wait_until(app, *due);
    co_await hold;
  }
  std::optional<std::vector<PersonMatch>> people;
  // A failed search leaves `people` empty, while a search that found nobody gives an empty vector.
  // The picker shows an error with a retry for the first and a plain hint for the second.
  if (outcome && *outcome) people = std::move(**outcome);
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    apply_call_contacts(root, session, std::move(people), vcx);
  });
}

/// The ids of the exceptions in list order, less `left_out`.
std::vector<protocol::Uuid> exception_ids(const Privacy& privacy, const std::optional<protocol::Uuid>& left_out) {
  std::vector<protocol::Uuid> ids;
  // The extra place is for the account that `change_call_exception` may append.
  ids.reserve(privacy.exceptions.size() + 1);
  for (const PersonMatch& person : privacy.exceptions) {
    // An id never equals an empty optional, so `std::nullopt` keeps the whole list. With
    // exceptions A, B, C, leaving out B gives A, C.
    if (person.account_id != left_out) ids.push_back(person.account_id);
  }
  return ids;
}

}  // namespace

// Without `update` this reads the setting; with it, the whole setting is written. Both end in
// `apply_call_privacy`, so a write's answer replaces the page's state just as a read does.
void request_call_privacy(ChatPreview& view, std::optional<CallPrivacyUpdate> update, ViewContext& cx,
                          Retried retried) {
  PrivacySettings* page = call_page(view);
  // A held task means a request is under way. A second one is dropped, not queued, because its
  // list would have been built from a state that the pending answer is about to replace.
  if (page == nullptr || page->call_privacy_task) return;
  page->call_privacy_error.reset();
  const PrivacyOnline& online = *page->online;
  // Noted before `update` is moved into the request; it later chooses between the read and the
  // write error.
  const bool write = update.has_value();
  auto handle = online.runtime->spawn(client_core::calls::call_privacy_task(online.http, *online.session, std::move(update)));
  const client_core::session::Session* session = online.session.get();
  const std::optional<quirn::Instant> due = privacy::answer_due(retried, cx);
  // Filling this slot is also what marks the section as pending: the rows' buttons are disabled
  // while it holds a value.
  page->call_privacy_task.emplace(cx.spawn([handle = std::move(handle), session, write, due](
                                               quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
    return await_call_privacy(std::move(weak), std::move(app), std::move(handle), session, write, due);
  }));
  cx.notify();
}

void apply_call_privacy(ChatPreview& view, const client_core::session::Session* session, bool write,
                        std::optional<Privacy> reply, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  // An answer that outlived its page or its session is dropped before anything is touched,
  // including the task slot, which may by then belong to a newer request.
  if (page == nullptr || !page->online || page->online->session.get() != session) return;
  // This runs inside the coroutine that the slot itself holds. Once the slot is free,
  // `request_call_privacy` accepts the next change.
  privacy::release_task(page->call_privacy_task);
  if (reply) {
    // With everybody allowed the section stops before the picker, so an open one is closed and its
    // search dropped. This has to read `reply` before the next line moves it away.
    if (reply->allow_all) close_call_contacts(*page, cx);
    page->call_privacy = std::move(*reply);
  } else {
    // `call_privacy` keeps its last value here, so after a failed write the switch and the list
    // still show what the service last confirmed.
    page->call_privacy_error = write ? k_call_write_failed : k_call_read_failed;
  }
  cx.notify();
}

void toggle_allow_all_calls(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = call_page(view);
  // The new value is the opposite of the last answer, so there is nothing to send until one has
  // arrived.
  if (page == nullptr || !page->call_privacy) return;
  // The exceptions go along unchanged because a write replaces the whole setting. From `allow_all`
  // true with A and B listed, the request carries false with A and B. The switch itself moves when
  // the answer comes.
  request_call_privacy(view,
                       CallPrivacyUpdate{.allow_all = !page->call_privacy->allow_all,
                                         .exceptions = exception_ids(*page->call_privacy, std::nullopt)},
                       cx);
}

void change_call_exception(ChatPreview& view, protocol::Uuid account, bool adding, ViewContext& cx) {
  PrivacySettings* page = call_page(view);
  if (page == nullptr || !page->call_privacy || page->call_privacy->allow_all) return;
  // The account is taken out first in both directions. Removing is then done, and adding someone
  // already listed moves them to the end instead of listing them twice.
  std::vector<protocol::Uuid> ids = exception_ids(*page->call_privacy, account);
  if (adding) {
    // The count excludes the account itself: 127 others leave room for it, 128 do not. The buttons
    // are disabled at the limit too, but this check does not depend on what was drawn.
    if (ids.size() >= k_max_call_exceptions) return;
    ids.push_back(account);
  }
  request_call_privacy(view, CallPrivacyUpdate{.allow_all = false, .exceptions = std::move(ids)}, cx);
}

void toggle_call_contacts(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  if (page->call_contacts_open) {
    close_call_contacts(*page, cx);
  } else {
    // Must be set before `load_call_contacts`, which returns at once while the picker is closed.
    page->call_contacts_open = true;
    privacy::focus_input(view, page->call_contact_search, cx);
    load_call_contacts(view, cx);
  }
  // `close_call_contacts` does not notify by itself, so the closing branch relies on this call.
  cx.notify();
}

void close_call_contacts(PrivacySettings& page, ViewContext& cx) {
  page.call_contacts_open = false;
  page.call_contacts = {};
  // Dropping the task keeps a late answer from refilling a closed picker.
  page.call_contacts_task.reset();
  // Emptying the field makes the next opening list conversations without a filter and without the
  // typing pause.
  cx.update_entity(page.call_contact_search,
                   [](ui::TextInput& field, ui::TextInput::Cx& icx) { field.replace_text_quietly("", icx); });
}

void load_call_contacts(ChatPreview& view, ViewContext& cx, Retried retried) {
  PrivacySettings* page = call_page(view);
  if (page == nullptr || !page->call_contacts_open) return;
  // The task gets a string of its own, since it uses the text after this function has returned.
  std::string text(privacy::input_text(cx, page->call_contact_search));
  // The people found for the previous text are cleared now, so they are not offered while the new
  // search runs.
  page->call_contacts = {};
  const std::optional<quirn::Instant> due = privacy::answer_due(retried, cx);
  // The older search goes with its task: its pause or its answer is never applied.
  page->call_contacts_task.emplace(
      cx.spawn([text = std::move(text), due](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
        return search_call_contacts(std::move(weak), std::move(app), std::move(text), due);
      }));
  cx.notify();
}

void apply_call_contacts(ChatPreview& view, const client_core::session::Session* session,
                         std::optional<std::vector<PersonMatch>> people, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online || page->online->session.get() != session) return;
  privacy::release_task(page->call_contacts_task);
  if (people) {
    page->call_contacts = {.state = CallContacts::State::Loaded, .people = std::move(*people)};
  } else {
    page->call_contacts = {.state = CallContacts::State::Failed, .people = {}};
  }
  cx.notify();
}

// Draws both an exception, with a remove button, and a picker entry, with an add button. The limit
// disables adding alone, so a full list can still be shortened; a pending request disables both.
quirn::AnyElement privacy::render_call_exception_row(bool pending, bool limit, const PersonMatch& person, bool adding,
                                                     ViewContext& cx) {
  const std::string id = person.account_id.to_string();
  return quirn::AnyElement(
      quirn::div()
          .id(id)
          .accessibility(quirn::AccessibilityRole::Group, person.display_name)
          .flex()
          .flex_row()
          .items_center()
          .gap(8)
          .py(4)
          .child(quirn::div()
                     .flex()
                     .flex_col()
                     .flex_1()
                     .min_w(0.0F)
                     .child(quirn::div().whitespace_nowrap().overflow_hidden().text_ellipsis().child(
                         quirn::text(person.display_name)))
                     .child(hint_line("exception-username", "@" + person.username)))
          .child(page_button(
              "exception-action", adding ? "Разрешить" : "Убрать", false, pending || (adding && limit),
              [account = person.account_id, adding](ChatPreview& root, ViewContext& vcx) {
                change_call_exception(root, account, adding, vcx);
              },
              cx)));
}

quirn::Div privacy::call_privacy_section(const PrivacySettings& page, std::size_t section, ViewContext& cx) {
  quirn::Div block = preference_section(page.sections.handles, section, "Личные звонки");
  // Until a first answer is stored there is no switch to draw: the section shows the loading hint,
  // or the error with a retry that reads again.
  if (!page.call_privacy) {
    if (page.call_privacy_error) {
      block.child(error_line("call-privacy-error", std::string(*page.call_privacy_error)));
      block.child(page_button("retry-call-privacy", "Повторить", false, false,
                              [](ChatPreview& root, ViewContext& vcx) {
                                request_call_privacy(root, std::nullopt, vcx, Retried::Yes);
                              },
                              cx));
    } else {
      block.child(hint_line("call-privacy-loading", "Загрузка настройки…"));
    }
    return block;
  }
  const Privacy& privacy = *page.call_privacy;
  const bool pending = page.call_privacy_task.has_value();
  block.child(settings_row("Разрешать входящие личные звонки", std::nullopt, "icons/phone.svg", privacy.allow_all,
                           [handle = cx.weak_entity()](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                             forward_to_view(handle, ecx.app(), [](ChatPreview& root, ViewContext& vcx) {
                               toggle_allow_all_calls(root, vcx);
                             });
                           }));
  if (pending) block.child(hint_line("call-privacy-saving", "Обновление…"));
  if (page.call_privacy_error) block.child(error_line("call-privacy-error", std::string(*page.call_privacy_error)));
  if (privacy.allow_all) return block;
  const bool limit = limit_reached(privacy);
  block.child(hint_line("call-exceptions-hint", "Позвонить вам смогут только люди из исключений."));
  for (const PersonMatch& person : privacy.exceptions) {
    block.child(render_call_exception_row(pending, limit, person, false, cx));
  }
  if (limit) block.child(hint_line("call-exceptions-limit", "Достигнут лимит исключений."));
  // At the limit the button is disabled for opening but not for closing, so a picker that was open
  // when the last place was filled can still be hidden.
  block.child(page_button("choose-call-exceptions",
                          page.call_contacts_open ? "Скрыть переписки" : "Добавить исключение", false,
                          !page.call_contacts_open && limit,
                          [](ChatPreview& root, ViewContext& vcx) { toggle_call_contacts(root, vcx); }, cx));
  if (!page.call_contacts_open) return block;
  block.child(quirn::view(page.call_contact_search));
  switch (page.call_contacts.state) {
    case CallContacts::State::Failed:
      block.child(error_line("call-contacts-error", std::string(k_contacts_failed)));
      block.child(page_button("retry-call-contacts", "Повторить", false, false,
                              [](ChatPreview& root, ViewContext& vcx) { load_call_contacts(root, vcx, Retried::Yes); }, cx));
      break;
    case CallContacts::State::NotLoaded:
      block.child(hint_line("call-contacts-loading", "Загрузка переписок…"));
      break;
    case CallContacts::State::Loaded: {
      quirn::Div list = quirn::div().id("call-privacy-contacts").flex().flex_col();
      bool any = false;
      for (const PersonMatch& person : page.call_contacts.people) {
        // People who are already exceptions are skipped, matched by account id. Someone just added
        // leaves the picker when the service's answer puts them on the list.
        if (std::ranges::find(privacy.exceptions, person.account_id, &PersonMatch::account_id) != privacy.exceptions.end()) {
          continue;
        }
        list.child(render_call_exception_row(pending, limit, person, true, cx));
        any = true;
      }
      // `any` is counted after the filter: if the search finds two people and both are exceptions
      // already, the hint appears instead of an empty list.
      if (any) {
        block.child(std::move(list));
      } else {
        block.child(hint_line("call-contacts-empty", "Нет подходящих переписок."));
      }
      break;
    }
  }
  return block;
}

}  // namespace veska::desktop::chat_preview::settings
