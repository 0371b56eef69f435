/*
 * Describes how a found person maps to named fields and reads a list of them from text through
 * that one description.
 */
#include "veska/client_core/dm/person.hpp"

namespace veska::client_core::dm {

namespace json = protocol::json;

// The descriptor is built on the first call and the same object is returned afterwards, so the
// reference stays valid.
const json::RecordDesc& PersonMatch::json_record() {
  static const json::RecordDesc desc("PersonMatch", {
      json::required("account_id", &PersonMatch::account_id),
      json::required("username", &PersonMatch::username),
      json::required("display_name", &PersonMatch::display_name),
      // May be left off the end of the array form.
      json::defaulted("avatar_id", &PersonMatch::avatar_id),
  });
  return desc;
}

std::expected<std::vector<PersonMatch>, json::ReadError> PersonMatch::deserialize(std::string_view text) {
  return json::deserialize<std::vector<PersonMatch>>(text);
}

}  // namespace veska::client_core::dm
