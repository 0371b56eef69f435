/*
 * Fetches and changes account pictures through a signed-in session, and asks for the avatar
 * versions of many accounts in one POST. The picture calls pick or pass on a path and return the
 * endpoint helper's result unchanged, errors included. The version lookup builds its own JSON body
 * and unwraps the list from the answer.
 */
#include "veska/client_core/account/avatars.hpp"

#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core::account {

namespace {

// Changing one of the two limits without the other stops the build.
static_assert(k_picture_limit == endpoint::k_picture_limit);

constexpr std::size_t k_avatar_versions_limit = 65536;

// The answer's outer object, used for decoding; callers get the bare list.
struct AccountAvatarBatch {
  std::vector<AccountAvatarVersion> avatars;
  static const json::RecordDesc& json_record() {
    // As a required member, a missing "avatars" is a decoding error, not an empty list.
    static const json::RecordDesc desc("AccountAvatarBatch", {json::required("avatars", &AccountAvatarBatch::avatars)});
    return desc;
  }
};

}  // namespace

runtime::Async<std::expected<std::string, ClientError>> fetch_avatar(ApiClient api, session::Session session,
                                                                     Uuid account_id) {
  std::string path = "/api/v1/accounts/" + account_id.to_string() + "/avatar";
  co_return co_await endpoint::authorized_get(std::move(api), std::move(session), std::move(path));
}

runtime::Async<std::expected<std::string, ClientError>> fetch_own_avatar(ApiClient api, session::Session session) {
  co_return co_await endpoint::authorized_get(std::move(api), std::move(session), std::string(k_own_avatar_path));
}

runtime::Async<std::expected<void, ClientError>> send_avatar(ApiClient api, session::Session session, std::string path,
                                                             std::optional<std::string> picture) {
  co_return co_await endpoint::update_avatar(std::move(api), std::move(session), std::move(path), std::move(picture));
}

// An empty id list succeeds at once with an empty result and sends nothing. Otherwise the body has
// the form {"ids":[…]}.
runtime::Async<std::expected<std::vector<AccountAvatarVersion>, ClientError>> fetch_avatar_versions(
    ApiClient api, session::Session session, std::vector<Uuid> account_ids) {
  if (account_ids.empty()) co_return std::vector<AccountAvatarVersion>();
  std::string body;
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "ids", account_ids);
  writer.end_object();
  // The body is moved out after end_object, when the JSON is complete.
  endpoint::Call call{.method = HttpMethod::Post, .path = "/api/v1/accounts/avatars", .json_body = std::move(body),
                      .limit = k_avatar_versions_limit};
  VESKA_CO_ASSIGN_OR_RETURN(auto batch, co_await endpoint::fetch_json<AccountAvatarBatch>(
                                            std::move(api), std::move(session), std::move(call)));
  // A member of a local is not moved implicitly, so without std::move the vector would be copied.
  co_return std::move(batch.avatars);
}

}  // namespace veska::client_core::account
