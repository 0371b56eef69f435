/*
 * Turns optional cursors into query pairs for paged requests; an unset cursor adds no pair.
 */
#include "session/page_queries.hpp"

namespace veska::client_core::queries {

Pairs before_pair(std::optional<Position> before) {
  Pairs pairs;
  // The key is only a view, so it must outlive the pair, as a literal does; the value is owned.
  if (before) pairs.push_back({"before", before->to_string()});
  return pairs;
}

Pairs after_position_pair(std::optional<Position> after) {
  Pairs pairs;
  if (after) pairs.push_back({"after", after->to_string()});
  return pairs;
}

Pairs history_pairs(bool peek, std::optional<Position> before) {
  Pairs pairs;
  // False leaves the key out instead of sending "false".
  if (peek) pairs.push_back({"peek", "true"});
  if (before) pairs.push_back({"before", before->to_string()});
  return pairs;
}

Pairs list_page_pairs(std::optional<Uuid> after) {
  Pairs pairs{{"limit", "100"}};
  if (after) pairs.push_back({"after", after->to_string()});
  return pairs;
}

Pairs uuid_after_pair(std::optional<Uuid> after) {
  Pairs pairs;
  if (after) pairs.push_back({"after", after->to_string()});
  return pairs;
}

}  // namespace veska::client_core::queries
