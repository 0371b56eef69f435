/*
 * Fetches the preview card of one link through a given environment and converts it to the
 * message's preview type, giving none when the fetch yields no card.
 */
#include "veska/desktop/chat_preview/link_previews/direct_fetch.hpp"

#include <utility>

#include "veska/client_core/link_preview/local_preview.hpp"

namespace veska::desktop::chat_preview::link_previews {

namespace link_preview = client_core::link_preview;

link_preview::FetchEnvironment direct_fetch_environment(
    runtime::Runtime& network, const std::optional<link_preview::FetchEnvironment>& replacement) {
  // A replacement is copied and wins outright, so `network` is not touched then.
  if (replacement) return *replacement;
  return link_preview::production_fetch_environment(network);
}

// Both arguments come by value, so the coroutine frame owns them across the suspension.
runtime::Async<std::optional<client_core::message_actions::LinkPreview>> fetch_direct_link_preview(
    std::string link, link_preview::FetchEnvironment environment) {
  auto fetching = link_preview::fetch_local_link_preview(std::move(link), std::move(environment));
  auto card = co_await std::move(fetching);
  if (!card) co_return std::nullopt;
  co_return link_preview::to_link_preview(std::move(*card));
}

}  // namespace veska::desktop::chat_preview::link_previews
