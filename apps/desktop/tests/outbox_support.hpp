#pragma once

// Outbox entries and pages for the outbox file tests.

#include <cstdio>
#include <string>

#include "records_support.hpp"
#include "veska/desktop/account_files/outbox.hpp"

namespace veska::desktop::testing {

/// A distinct client message id per number.
inline Uuid queued_key(int number) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", number);
  return uuid(text);
}

inline Queued queued_entry(int number, std::string content = "текст") {
  Queued entry;
  entry.conversation = dm_key();
  entry.key = queued_key(number);
  entry.content = std::move(content);
  return entry;
}

/// A cached message of the test conversation at `at`.
inline MailboxMessage cached_message(std::int64_t at, std::string content = "m") {
  MailboxMessage message;
  message.position = position(at);
  message.message.id = queued_key(static_cast<int>(at) + 1'000'000);
  message.message.conversation_id = dm_key();
  message.message.author_id = uuid(k_a);
  message.message.client_message_id = queued_key(static_cast<int>(at) + 2'000'000);
  message.message.content = std::move(content);
  return message;
}

/// The conversation of A with another account numbered `number`.
inline DmKey other_conversation(int number) { return *DmKey::create(uuid(k_a), queued_key(number + 3'000'000)); }

}  // namespace veska::desktop::testing
