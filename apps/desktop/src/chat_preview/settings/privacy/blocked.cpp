// "Заблокированные пользователи": the people the user has blocked, read
// whole from the service each time the page opens, each with
// "Разблокировать". One request of the block runs at a time; an unblock
// that went through also refreshes the root view's own set of blocked
// people, so the conversation works again at once.

#include <optional>
#include <utility>

#include "privacy_parts.hpp"
#include "veska/client_core/blocks/blocks.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

using client_core::ClientError;
using client_core::blocks::BlockEntry;

constexpr std::string_view k_blocks_load_failed = "Не удалось загрузить список блокировок.";
constexpr std::string_view k_unblock_failed = "Не удалось разблокировать пользователя.";

quirn::Task<void> await_blocked_peers(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                      runtime::JoinHandle<std::expected<std::vector<BlockEntry>, ClientError>> handle,
                                      const client_core::session::Session* session, std::optional<quirn::Instant> due) {
  auto outcome = co_await handle;
  if (due) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto hold = privacy::wait_until(app, *due);
    co_await hold;
  }
  std::optional<std::vector<BlockEntry>> list;
  if (outcome && *outcome) list = std::move(**outcome);
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    apply_blocked_peers(root, session, std::move(list), vcx);
  });
}

quirn::Task<void> await_unblock(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                runtime::JoinHandle<std::expected<void, ClientError>> handle,
                                const client_core::session::Session* session, protocol::Uuid account) {
  auto outcome = co_await handle;
  const bool ok = outcome && outcome->has_value();
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    apply_unblock_result(root, session, ok, account, vcx);
  });
}

quirn::AnyElement blocked_peer_row(const BlockEntry& entry, std::size_t index, bool busy, ViewContext& cx) {
  const std::string name = entry.display_name ? *entry.display_name : entry.username;
  return quirn::AnyElement(
      quirn::div()
          .id(quirn::ElementId("blocked-peer", static_cast<std::int64_t>(index)))
          .accessibility(quirn::AccessibilityRole::Group, name)
          .flex()
          .flex_row()
          .items_center()
          .justify_between()
          .gap(8)
          .py(4)
          .child(quirn::div().flex_1().min_w(0.0F).whitespace_nowrap().overflow_hidden().text_ellipsis().child(
              quirn::text(name)))
          .child(privacy::page_button(
              "unblock-peer-" + std::to_string(index), "Разблокировать", false, busy,
              [account = entry.account_id](ChatPreview& root, ViewContext& vcx) { unblock_peer(root, account, vcx); },
              cx)));
}

}  // namespace

void load_blocked_peers(ChatPreview& view, ViewContext& cx, Retried retried) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online || page->online->runtime == nullptr) return;
  page->blocked_busy = true;
  page->blocked_error.reset();
  const PrivacyOnline& online = *page->online;
  auto handle = online.runtime->spawn(client_core::blocks::list_blocked_accounts(online.http, *online.session));
  const client_core::session::Session* session = online.session.get();
  const std::optional<quirn::Instant> due = privacy::answer_due(retried, cx);
  // An earlier load still on its way is dropped with its task.
  page->blocked_task.emplace(cx.spawn(
      [handle = std::move(handle), session, due](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
        return await_blocked_peers(std::move(weak), std::move(app), std::move(handle), session, due);
      }));
  cx.notify();
}

void apply_blocked_peers(ChatPreview& view, const client_core::session::Session* session,
                         std::optional<std::vector<BlockEntry>> list, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online || page->online->session.get() != session) return;
  page->blocked_busy = false;
  privacy::release_task(page->blocked_task);
  if (list) {
    page->blocked_peers = std::move(*list);
    page->blocked_error.reset();
  } else {
    page->blocked_error = k_blocks_load_failed;
  }
  cx.notify();
}

void unblock_peer(ChatPreview& view, protocol::Uuid account, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online || page->online->runtime == nullptr || page->blocked_busy) return;
  page->blocked_busy = true;
  page->blocked_error.reset();
  const PrivacyOnline& online = *page->online;
  auto handle = online.runtime->spawn(
      client_core::blocks::set_blocked(online.http, *online.session, account, client_core::blocks::Blocking::Unblock));
  const client_core::session::Session* session = online.session.get();
  // Not kept with the page: leaving it does not stop an unblock, and a second
  // one started after a return to the page never cancels the first's result.
  cx.spawn([handle = std::move(handle), session, account](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
      return await_unblock(std::move(weak), std::move(app), std::move(handle), session, account);
    }).detach();
  cx.notify();
}

void apply_unblock_result(ChatPreview& view, const client_core::session::Session* session, bool ok,
                          protocol::Uuid account, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online || page->online->session.get() != session) return;
  // The conversations with the person work again at once.
  if (ok) direct_chats::refresh_blocked_peers(view, cx);
  page->blocked_busy = false;
  if (ok) {
    std::erase_if(page->blocked_peers, [&account](const BlockEntry& entry) { return entry.account_id == account; });
    page->blocked_error.reset();
  } else {
    page->blocked_error = k_unblock_failed;
  }
  cx.notify();
}

quirn::Div privacy::blocked_section(const PrivacySettings& page, std::size_t section, ViewContext& cx) {
  quirn::Div block = preference_section(page.sections.handles, section, "Заблокированные пользователи");
  // A list that could not be read is not called empty: it says it failed and offers the read again.
  const bool load_failed = page.blocked_error == k_blocks_load_failed;
  if (page.blocked_peers.empty()) {
    if (page.blocked_busy) {
      block.child(hint_line("blocks-loading", "Загрузка списка…"));
    } else if (!load_failed) {
      block.child(hint_line("blocks-empty", "Список заблокированных пользователей пуст."));
    }
  }
  for (std::size_t i = 0; i < page.blocked_peers.size(); ++i) {
    block.child(blocked_peer_row(page.blocked_peers[i], i, page.blocked_busy, cx));
  }
  if (page.blocked_error) block.child(error_line("blocks-error", std::string(*page.blocked_error)));
  if (load_failed && !page.blocked_busy) {
    block.child(page_button("blocks-retry", "Повторить", false, false,
                            [](ChatPreview& root, ViewContext& vcx) { load_blocked_peers(root, vcx, Retried::Yes); }, cx));
  }
  return block;
}

}  // namespace veska::desktop::chat_preview::settings
