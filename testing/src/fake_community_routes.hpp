#pragma once

// The community routes of the fake chat service, kept apart from its
// direct-chat routes.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

#include "veska/testing/fake_chat_service.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::testing {

/// `own` is the signed-in account, the author of posted room messages.
[[nodiscard]] std::shared_ptr<FakeChatService::Communities> make_community_routes(std::string own);
/// Where the room messages' details find the records of stored files
/// (none for an unknown id).
void set_community_file_records(FakeChatService::Communities& communities,
                                std::function<std::optional<std::string>(std::string_view)> records);
/// Answers a community request; false for any other request.
bool serve_community_route(FakeChatService::Communities& communities, const RecordedRequest& request,
                           const PendingAnswer& answer);

}  // namespace veska::testing
