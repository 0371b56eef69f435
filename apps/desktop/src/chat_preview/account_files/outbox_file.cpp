// The session's outbox file: every change one read-modify-write under the
// session lock and then the outbox lock.

#include <utility>

#include "veska/desktop/account_files/outbox.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop {

namespace {

StoreError session_ended() { return StoreError{std::string(k_store_session_ended_text)}; }

// The flag is read on its own and orders no other memory, so a relaxed load is enough.
bool is_live(const AccountFilesScope& scope) { return scope.live->load(std::memory_order_relaxed); }

// The session's marker, locked. A marker with content means the session ended.
StoreResult<std::pair<FileLock, bool>> lock_session(const AccountFilesScope& scope) {
  auto session = AccountFiles::lock_dir(AccountFiles::session_path(scope));
  if (!session) return std::unexpected(std::move(session).error());
  auto length = session->length();
  if (!length) return std::unexpected(std::move(length).error());
  // The lock travels with the answer: the caller has to keep the pair for as long as it relies on
  // the session's state.
  return std::pair{std::move(*session), *length != 0};
}

// The frame of every change. The outbox lock is released before the session
// lock: it is declared after it.
template <typename F>
StoreResult<void> update_mailbox(const AccountFilesScope& scope, F change) {
  // This named result owns the session lock until the function returns, so the lock also covers
  // the write at the end.
  auto session = lock_session(scope);
  if (!session) return std::unexpected(std::move(session).error());
  // Both signs of an ended session count: the marker's content in the file and the flag in this
  // process's memory.
  if (session->second || !is_live(scope)) return std::unexpected(session_ended());
  const auto path = AccountFiles::mailbox_path(scope);
  auto outbox = AccountFiles::lock_dir(path);
  if (!outbox) return std::unexpected(std::move(outbox).error());
  // A damaged outbox is never replaced: it may hold queued messages.
  auto mailbox = AccountFiles::read_mailbox(path);
  if (!mailbox) return std::unexpected(std::move(mailbox).error());
  // Waiting for the outbox lock and reading the file can take time, so the flag is read again
  // before anything is changed.
  if (!is_live(scope)) return std::unexpected(session_ended());
  // A refused change returns before the write, which leaves the file as it was.
  if (auto changed = change(*mailbox); !changed) return changed;
  // Cached pages give way, oldest first; queued messages and clear points never do.
  std::string text = mailbox->serialize();
  // The text is built again after each dropped page, since only the full serialization tells its
  // size. The loop ends when the text fits or no page is left.
  while (text.size() > AccountFiles::k_text_limit && !mailbox->pages.empty()) {
    mailbox->pages.pop_front();
    text = mailbox->serialize();
  }
  // With the pages gone and the text still too long, the change is given up and the stored file
  // keeps its former content.
  if (text.size() > AccountFiles::k_text_limit) return std::unexpected(StoreError{std::string(k_local_store_full_text)});
  return AccountFiles::write_protected(path, text);
}

// Wraps a change that cannot fail, so that its caller need not return a result; the errors left
// are those of the locks, the read, the size and the write.
template <typename F>
StoreResult<void> update_each(const AccountFilesScope& scope, F change) {
  return update_mailbox(scope, [&](Mailbox& mailbox) -> StoreResult<void> {
    change(mailbox);
    return {};
  });
}

}  // namespace

StoreResult<void> Mailbox::enqueue(const AccountFilesScope& scope, Queued entry) {
  return update_mailbox(scope, [&](Mailbox& mailbox) -> StoreResult<void> {
    // The frame calls the change at most once, which is why the entry may be moved out of the
    // capture. A key already queued is no error here and the file is written all the same.
    if (!mailbox.enqueue(std::move(entry))) return std::unexpected(StoreError{std::string(k_outbox_full_text)});
    return {};
  });
}

// The scope and the entry are taken by value: the coroutine's frame owns them and no reference to
// the caller's objects has to outlive a suspension.
runtime::Async<StoreResult<void>> Mailbox::enqueue_job(AccountFilesScope scope, Queued entry) {
  // g++12: the job and its handle are named locals built before the await.
  auto job = [scope = std::move(scope), entry = std::move(entry)]() mutable { return enqueue(scope, std::move(entry)); };
  auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
  auto outcome = co_await runtime::wait(std::move(handle));
  // There are two layers of failure: the outer one means that the job gave no result, the inner
  // one is the store's own error and is passed on unchanged.
  if (!outcome) co_return std::unexpected(StoreError{std::string(k_store_job_ended_text)});
  co_return std::move(*outcome);
}

StoreResult<void> Mailbox::finish_send(const AccountFilesScope& scope, Uuid key, bool rejected) {
  return update_each(scope, [&](Mailbox& mailbox) { mailbox.finish_send(key, rejected); });
}

StoreResult<void> Mailbox::cache_messages(const AccountFilesScope& scope, std::vector<MailboxMessage> messages) {
  return update_each(scope, [&](Mailbox& mailbox) { mailbox.cache_messages(messages); });
}

StoreResult<void> Mailbox::save_loaded_page(const AccountFilesScope& scope, DmKey conversation, HistoryPage page) {
  return update_each(scope, [&](Mailbox& mailbox) { mailbox.store_page(conversation, std::move(page)); });
}

StoreResult<void> Mailbox::forget_pages(const AccountFilesScope& scope, DmKey conversation) {
  return update_each(scope, [&](Mailbox& mailbox) { mailbox.forget_pages(conversation); });
}

StoreResult<void> Mailbox::drop_all_pages(const AccountFilesScope& scope) {
  return update_each(scope, [](Mailbox& mailbox) { mailbox.drop_all_pages(); });
}

StoreResult<void> Mailbox::clear_history(const AccountFilesScope& scope, DmKey conversation, Position position) {
  return update_each(scope, [&](Mailbox& mailbox) { mailbox.clear_history(conversation, position); });
}

StoreResult<void> Mailbox::forget_message(const AccountFilesScope& scope, DmKey conversation, Uuid id) {
  return update_each(scope, [&](Mailbox& mailbox) { mailbox.forget_message(conversation, id); });
}

// A failed load looks the same as a conversation without a cached page, so the caller gets no
// error to tell them apart.
std::optional<HistoryPage> Mailbox::find_page(const AccountFilesScope& scope, const DmKey& conversation) {
  auto mailbox = AccountFiles::load_mailbox(scope);
  if (!mailbox) return std::nullopt;
  return mailbox->find_page(conversation);
}

StoreResult<Mailbox> AccountFiles::load_mailbox(const AccountFilesScope& scope) {
  // update_mailbox holds the session lock through its write, so this lock alone keeps the read
  // apart from those changes.
  auto session = lock_session(scope);
  if (!session) return std::unexpected(std::move(session).error());
  // An ended session reads as an empty mailbox, not as an error, and the outbox file is not
  // opened.
  if (session->second) return Mailbox{};
  return read_mailbox(mailbox_path(scope));
}

// The two files fail independently: one that cannot be read leaves its default value in the result
// and does not keep the other from loading.
AccountFiles::SessionFiles AccountFiles::load_session_files(const AccountFilesScope& scope) {
  SessionFiles files;
  if (auto preferences = read_preferences(preferences_path(scope))) files.preferences = std::move(*preferences);
  if (auto mailbox = load_mailbox(scope)) files.mailbox = std::move(*mailbox);
  return files;
}

}  // namespace veska::desktop
