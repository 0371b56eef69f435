#pragma once

// The GIF catalog and animated-emoji routes of the fake chat service, kept
// apart from its direct-chat routes.

#include <functional>
#include <memory>

#include "veska/testing/fake_chat_service.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::testing {

/// `store_file` stores an attached GIF's clip as a file of the chat service.
[[nodiscard]] std::shared_ptr<FakeChatService::Gifs> make_gif_routes(
    std::function<void(FakeChatService::StoredUpload)> store_file);
/// Answers a GIF catalog or animated-emoji request; false for any other request.
bool serve_gif_route(FakeChatService::Gifs& gifs, const RecordedRequest& request, const PendingAnswer& answer);

}  // namespace veska::testing
