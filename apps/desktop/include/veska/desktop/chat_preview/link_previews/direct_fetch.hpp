#pragma once

/// The direct branch of a link's preview: the card the client builds on its
/// own when the server offers no preview proxy, in the form the cards draw.

#include <optional>
#include <string>

#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/client_core/message_actions/link_preview.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::runtime {
class Runtime;
}  // namespace veska::runtime

namespace veska::desktop::chat_preview::link_previews {

/// The environment of the direct fetches: `replacement` when a test set one,
/// else the system resolver and public-address judge on `network`.
[[nodiscard]] client_core::link_preview::FetchEnvironment direct_fetch_environment(
    runtime::Runtime& network, const std::optional<client_core::link_preview::FetchEnvironment>& replacement);

/// The card of `link` built from the web itself; nothing when the link gets
/// none (no reason is given, nothing is shown).
runtime::Async<std::optional<client_core::message_actions::LinkPreview>> fetch_direct_link_preview(
    std::string link, client_core::link_preview::FetchEnvironment environment);

}  // namespace veska::desktop::chat_preview::link_previews
