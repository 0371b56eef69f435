#pragma once

// The community routes of the fake chat service, kept apart from its
// direct-chat routes.

#include <memory>
#include <string>

#include "veska/testing/fake_chat_service.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::testing {

/// `own` is the signed-in account, the author of posted room messages.
[[nodiscard]] std::shared_ptr<FakeChatService::Communities> make_community_routes(std::string own);
/// Answers a community request; false for any other request.
bool serve_community_route(FakeChatService::Communities& communities, const RecordedRequest& request,
                           const PendingAnswer& answer);

}  // namespace veska::testing
