/*
 * Sends the given text as the query parameter q of one API call and decodes the response body into
 * a list of matches. A failed fetch returns its error before any decoding.
 */
#include "veska/client_core/calls/privacy_contacts.hpp"

#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"

namespace veska::client_core::calls {

runtime::Async<std::expected<std::vector<dm::PersonMatch>, ClientError>> search_privacy_contacts(ApiClient api,
                                                                                            session::Session session,
                                                                                            std::string text) {
  // The text is not checked here, so an empty one still goes out as q.
  endpoint::Call call{.path = "/api/v1/calls/privacy/contacts",
                      .query = {{"q", std::move(text)}},
                      .limit = k_privacy_contacts_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_answer<std::vector<dm::PersonMatch>>(body);
}

}  // namespace veska::client_core::calls
