#pragma once

// The paths of the message API under one thread, shared by its reads and writes.

#include <string>
#include <string_view>

#include "veska/client_core/message_actions/thread_answers.hpp"

namespace veska::client_core::message_actions {

/// The thread's path followed by `suffix`.
inline std::string thread_suffix(const ForwardThread& thread, std::string_view suffix) {
  std::string path = thread_path(thread);
  path += suffix;
  return path;
}

/// The path of one message of the thread, followed by `suffix`.
inline std::string message_path(const ForwardThread& thread, const Uuid& message, std::string_view suffix) {
  std::string path = thread_path(thread);
  path += "/messages/";
  message.append_to(path);
  path += suffix;
  return path;
}

}  // namespace veska::client_core::message_actions
