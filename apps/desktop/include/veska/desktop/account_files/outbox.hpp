#pragma once

/// The per-account outbox file: outgoing direct messages not yet confirmed
/// by the service, cached history pages and the positions at which cached
/// histories were cleared.
///
/// The file is user data. Reading returns an error that the caller must
/// handle: an outbox that does not read is never to be replaced by an empty
/// one, or queued messages would be lost.

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/dm/direct_message.hpp"
#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/desktop/account_files/scope.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::desktop {

namespace json = protocol::json;
using client_core::dm::HistoryPage;
using client_core::dm::MailboxMessage;
using client_core::dm::MessageExtras;
using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// One outgoing direct message waiting in the outbox. Written with all nine
/// keys; read with everything after "content" defaulted.
struct Queued {
  DmKey conversation;
  /// The client message id, also the idempotency key of the send request.
  Uuid key;
  std::string content;
  std::optional<Uuid> reply;
  std::vector<Uuid> attachments;
  bool link_preview = true;
  bool silent = false;
  MessageExtras extras;
  /// The service refused the message; it stays queued with this mark.
  bool rejected = false;

  static const json::RecordDesc& json_record();

  friend bool operator==(const Queued&, const Queued&) = default;
};

/// The whole outbox file of one session. A missing file stands for the
/// empty record.
///
/// Every change is one read-modify-write of the file under the session's
/// lock and then the outbox's own lock (the static operations taking an
/// `AccountFilesScope`: blocking, for blocking jobs); they fail with "Сеанс
/// завершён" once the session has ended, and leave the file unchanged on any
/// failure. The member functions of the same names are the in-memory changes
/// they apply.
struct Mailbox {
  /// The most queued messages, rejected ones included.
  static constexpr std::size_t k_queue_limit = 100;
  /// The most cached pages, and the most messages of a merged page.
  static constexpr std::size_t k_page_limit = 12;
  static constexpr std::size_t k_page_messages = 50;

  std::deque<Queued> queue;
  std::deque<std::pair<DmKey, HistoryPage>> pages;
  std::vector<std::pair<DmKey, Position>> cleared;

  static const json::RecordDesc& json_record();

  /// Reads the whole plaintext of the file. The error must be handled: the
  /// caller reports it and keeps the file as it is.
  [[nodiscard]] static std::expected<Mailbox, json::ReadError> deserialize(std::string_view text);
  /// The file's bytes: compact JSON with the three keys always present.
  [[nodiscard]] std::string serialize() const;

  // --- In-memory changes ---

  /// Appends `entry` unless its key is queued already (true, nothing added);
  /// false when the queue is full.
  [[nodiscard]] bool enqueue(Queued entry);
  /// Not rejected: removes every entry with `key`. Rejected: marks the first.
  void finish_send(const Uuid& key, bool rejected);
  /// Merges each message into the cached page of its conversation (newest
  /// first, at most 50).
  void cache_messages(std::span<const MailboxMessage> messages);
  /// Stores `page` as the most recent page of `conversation`, without what
  /// its clear point hides; the least recent page goes beyond 12.
  void store_page(const DmKey& conversation, HistoryPage page);
  void forget_pages(const DmKey& conversation);
  void drop_all_pages() { pages.clear(); }
  /// Raises the clear point of `conversation` to `position` and trims its page.
  void clear_history(const DmKey& conversation, Position position);
  /// Removes the message `id` from the page of `conversation`.
  void forget_message(const DmKey& conversation, const Uuid& id);
  /// A copy of the first page of `conversation`.
  [[nodiscard]] std::optional<HistoryPage> find_page(const DmKey& conversation) const;

  // --- The session's outbox file ---

  /// Refuses a new key with "Очередь заполнена. Текст сохранён в поле ввода."
  /// when 100 messages are queued.
  [[nodiscard]] static StoreResult<void> enqueue(const AccountFilesScope& scope, Queued entry);
  /// `enqueue` as a blocking job of the calling worker's runtime; a job that
  /// did not complete is "Поток хранилища завершился".
  [[nodiscard]] static runtime::Async<StoreResult<void>> enqueue_job(AccountFilesScope scope, Queued entry);
  [[nodiscard]] static StoreResult<void> finish_send(const AccountFilesScope& scope, Uuid key, bool rejected);
  [[nodiscard]] static StoreResult<void> cache_messages(const AccountFilesScope& scope,
                                                       std::vector<MailboxMessage> messages);
  [[nodiscard]] static StoreResult<void> save_loaded_page(const AccountFilesScope& scope, DmKey conversation,
                                                         HistoryPage page);
  [[nodiscard]] static StoreResult<void> forget_pages(const AccountFilesScope& scope, DmKey conversation);
  [[nodiscard]] static StoreResult<void> drop_all_pages(const AccountFilesScope& scope);
  [[nodiscard]] static StoreResult<void> clear_history(const AccountFilesScope& scope, DmKey conversation,
                                                      Position position);
  [[nodiscard]] static StoreResult<void> forget_message(const AccountFilesScope& scope, DmKey conversation, Uuid id);
  /// The cached page of `conversation`; nothing also when the outbox does not read.
  [[nodiscard]] static std::optional<HistoryPage> find_page(const AccountFilesScope& scope,
                                                            const DmKey& conversation);

  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

}  // namespace veska::desktop
