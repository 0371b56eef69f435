#include "message_actions/thread_queries.hpp"

#include <string>

namespace veska::client_core::queries {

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

Pairs feed_pairs(std::optional<Position> after) {
  if (after) return after_position_pair(after);
  return Pairs{{"latest", "true"}};
}

Pairs voice_neighbor_pairs(Position position, const Uuid& file) {
  return Pairs{{"position", position.to_string()}, {"file", file.to_string()}};
}

}  // namespace veska::client_core::queries
