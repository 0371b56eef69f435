#pragma once

/// Rows of a test history: people by number and messages by author and day.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::testing {

/// Test person `n`'s id: a version-4 UUID whose last group is `n` in hexadecimal.
inline protocol::Uuid person(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return protocol::Uuid::parse(text).value();
}

/// A history row by person `author_n` named `author` on `day`.
inline ChatMessage row(std::uint64_t id, std::string author, unsigned author_n, std::chrono::year_month_day day,
                       bool own, std::string time, std::string text) {
  ChatMessage message;
  message.id = id;
  message.text = std::move(text);
  message.author = std::move(author);
  message.author_id = person(author_n);
  message.local_date = day;
  message.outgoing = own;
  message.time_label = std::move(time);
  return message;
}

}  // namespace veska::desktop::chat_preview::testing
