/*
 * Builds the query pairs of the endpoint operations from typed values. Each function appends in a
 * fixed order and turns positions, ids and numbers into text. An unset optional adds no pair, so a
 * function with only optional inputs can return an empty list.
 */
#include "endpoint_queries.hpp"

namespace veska::client_core::queries {

Pairs before_pair(std::optional<Position> before) {
  Pairs pairs;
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
  // A false `peek` is expressed by leaving the pair out, not by sending "false".
  if (peek) pairs.push_back({"peek", "true"});
  if (before) pairs.push_back({"before", before->to_string()});
  return pairs;
}

// "q" is added even for an empty text. The time bounds are tested for presence, not for value, so
// a bound of 0 is still sent.
Pairs search_pairs(std::string_view text, std::optional<Position> before, std::optional<std::int64_t> from_ms,
                   std::optional<std::int64_t> until_ms, const message_actions::SearchFilter& filter) {
  Pairs pairs;
  pairs.push_back({"q", std::string(text)});
  if (before) pairs.push_back({"before", before->to_string()});
  if (from_ms) pairs.push_back({"from_ms", std::to_string(*from_ms)});
  if (until_ms) pairs.push_back({"until_ms", std::to_string(*until_ms)});
  if (filter.author) pairs.push_back({"author", *filter.author});
  if (filter.kind) pairs.push_back({"kind", std::string(message_actions::search_kind_name(*filter.kind))});
  return pairs;
}

// Exactly one pair comes back in either case, so "after" and "latest" never appear together.
Pairs feed_pairs(std::optional<Position> after) {
  if (after) return after_position_pair(after);
  return Pairs{{"latest", "true"}};
}

Pairs voice_neighbor_pairs(Position position, const Uuid& file) {
  return Pairs{{"position", position.to_string()}, {"file", file.to_string()}};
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
