/*
 * Converts between this namespace's thread type and the protocol library's message links: building
 * unwraps ForwardThread to its value, parsing wraps the thread again and gives nullopt when the
 * protocol parser does.
 */
#include "veska/client_core/message_actions/permalink.hpp"

#include "veska/protocol/permalink.hpp"

namespace veska::client_core::message_actions {

std::string message_link_url(std::string_view base, const ForwardThread& thread, const Uuid& message) {
  return protocol::message_link_url(base, thread.value, message);
}

std::optional<MessagePermalink> parse_message_link(std::string_view path) {
  auto link = protocol::parse_message_link(path);
  if (!link) return std::nullopt;
  return MessagePermalink{ForwardThread{std::move(link->thread)}, link->message};
}

}  // namespace veska::client_core::message_actions
