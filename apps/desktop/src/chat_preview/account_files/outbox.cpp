/*
 * Holds the JSON form of the mailbox and the rules its in-memory state keeps: a bounded queue of
 * entries to send, one cached history page per conversation and the point up to which each
 * conversation was cleared. A page is added only through store_page, which applies the clear
 * point, removes the conversation's former page and appends the new one. Pages therefore run from
 * the least to the most recently stored, and the front one is given up first. Nothing here reads a
 * file or takes a lock.
 */
#include "veska/desktop/account_files/outbox.hpp"

#include <algorithm>

namespace veska::desktop {

const json::RecordDesc& Queued::json_record() {
  static const json::RecordDesc desc("Queued", {
      json::required("conversation", &Queued::conversation),
      json::required("key", &Queued::key),
      json::required("content", &Queued::content),
      // Defaulted rather than optional: an array of three elements is a
      // complete entry.
      json::defaulted("reply", &Queued::reply),
      json::defaulted("attachments", &Queued::attachments),
      json::defaulted("link_preview", &Queued::link_preview),
      json::defaulted("silent", &Queued::silent),
      json::defaulted("extras", &Queued::extras),
      json::defaulted("rejected", &Queued::rejected),
  });
  return desc;
}

const json::RecordDesc& Mailbox::json_record() {
  static const json::RecordDesc desc("Mailbox", {
      json::defaulted("queue", &Mailbox::queue),
      json::defaulted("pages", &Mailbox::pages),
      json::defaulted("cleared", &Mailbox::cleared),
  });
  return desc;
}

std::expected<Mailbox, json::ReadError> Mailbox::deserialize(std::string_view text) {
  return json::deserialize<Mailbox>(text);
}

std::string Mailbox::serialize() const { return json::serialize(*this); }

namespace {

// The place of `position` in messages that stand newest first: the first
// message at or below it.
auto page_slot(std::vector<MailboxMessage>& messages, Position position) {
  // With positions 9, 7, 4 held, 7 finds its own message, 5 finds the place of 4, where an
  // insertion keeps the order, and 3 finds the end.
  return std::lower_bound(messages.begin(), messages.end(), position,
                          [](const MailboxMessage& message, Position p) { return message.position > p; });
}

void drop_at_or_below(HistoryPage& page, Position position) {
  std::erase_if(page.messages, [&](const MailboxMessage& message) { return message.position <= position; });
}

}  // namespace

bool Mailbox::enqueue(Queued entry) {
  // The key makes a repeated call harmless: an entry already queued counts as success even when
  // the queue is full, and the stored content stays as it was.
  const bool queued = std::ranges::any_of(queue, [&](const Queued& q) { return q.key == entry.key; });
  if (queued) return true;
  if (queue.size() >= k_queue_limit) return false;
  queue.push_back(std::move(entry));
  return true;
}

void Mailbox::finish_send(const Uuid& key, bool rejected) {
  if (!rejected) {
    std::erase_if(queue, [&](const Queued& entry) { return entry.key == key; });
    return;
  }
  // A rejected entry stays in the queue, marked, and still counts towards the limit. An unknown
  // key changes nothing.
  auto first = std::ranges::find_if(queue, [&](const Queued& entry) { return entry.key == key; });
  if (first != queue.end()) first->rejected = true;
}

void Mailbox::cache_messages(std::span<const MailboxMessage> messages) {
  for (const MailboxMessage& message : messages) {
    const DmKey conversation = message.message.conversation_id;
    auto found = std::ranges::find_if(pages, [&](const auto& entry) { return entry.first == conversation; });
    HistoryPage page;
    if (found != pages.end()) {
      // The page is moved out and its entry erased first, because store_page appends it again at
      // the back; `found` is not valid after the erase.
      page = std::move(found->second);
      pages.erase(found);
      auto slot = page_slot(page.messages, message.position);
      // A position already cached keeps its message; the page still becomes
      // the most recently stored one.
      if (slot == page.messages.end() || slot->position != message.position) {
        page.messages.insert(slot, message);
        // Messages stand newest first, so the cut drops the oldest, which may be the one just
        // inserted. next_before then has to move to the oldest message kept.
        if (page.messages.size() > k_page_messages) {
          page.messages.resize(k_page_messages);
          page.next_before = page.messages.back().position;
        }
      }
    } else {
      page.messages.push_back(message);
      page.next_before = message.position;
    }
    store_page(conversation, std::move(page));
  }
}

void Mailbox::store_page(const DmKey& conversation, HistoryPage page) {
  // A page loaded before a clear but stored after it must not bring the cleared messages back.
  auto point = std::ranges::find_if(cleared, [&](const auto& entry) { return entry.first == conversation; });
  if (point != cleared.end()) drop_at_or_below(page, point->second);
  forget_pages(conversation);
  pages.emplace_back(conversation, std::move(page));
  // One call adds at most one page, so a single removal brings a mailbox that was within the limit
  // back to it.
  if (pages.size() > k_page_limit) pages.pop_front();
}

void Mailbox::forget_pages(const DmKey& conversation) {
  std::erase_if(pages, [&](const auto& entry) { return entry.first == conversation; });
}

void Mailbox::clear_history(const DmKey& conversation, Position position) {
  auto point = std::ranges::find_if(cleared, [&](const auto& entry) { return entry.first == conversation; });
  if (point != cleared.end()) {
    // The clear point only moves forward: after a clear at 10, one at 7 leaves it at 10.
    point->second = std::max(point->second, position);
  } else {
    cleared.emplace_back(conversation, position);
  }
  auto page = std::ranges::find_if(pages, [&](const auto& entry) { return entry.first == conversation; });
  if (page != pages.end()) drop_at_or_below(page->second, position);
}

void Mailbox::forget_message(const DmKey& conversation, const Uuid& id) {
  auto page = std::ranges::find_if(pages, [&](const auto& entry) { return entry.first == conversation; });
  if (page == pages.end()) return;
  // The page stays even when its last message goes, so find_page then returns an empty page rather
  // than nothing.
  std::erase_if(page->second.messages, [&](const MailboxMessage& message) { return message.message.id == id; });
}

std::optional<HistoryPage> Mailbox::find_page(const DmKey& conversation) const {
  auto page = std::ranges::find_if(pages, [&](const auto& entry) { return entry.first == conversation; });
  if (page == pages.end()) return std::nullopt;
  return page->second;
}

}  // namespace veska::desktop
