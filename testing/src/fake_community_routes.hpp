#pragma once

// The community routes of the fake chat service, kept apart from its
// direct-chat routes.

#include <memory>

#include "veska/testing/fake_chat_service.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::testing {

[[nodiscard]] std::shared_ptr<FakeChatService::Communities> make_community_routes();
/// Answers a community request; false for any other request.
bool serve_community_route(FakeChatService::Communities& communities, const RecordedRequest& request,
                           const PendingAnswer& answer);

}  // namespace veska::testing
