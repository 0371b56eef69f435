#include "endpoint_queries.hpp"

namespace veska::client_core::queries {

void append_form_component(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                       c == '-' || c == '.' || c == '_';
    if (plain) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(k_hex[byte >> 4]);
      out.push_back(k_hex[byte & 0x0F]);
    }
  }
}

std::string form_encode(const Pairs& pairs) {
  std::string out;
  for (const auto& pair : pairs) {
    if (!out.empty()) out.push_back('&');
    append_form_component(out, pair.key);
    out.push_back('=');
    append_form_component(out, pair.value);
  }
  return out;
}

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
  if (peek) pairs.push_back({"peek", "true"});
  if (before) pairs.push_back({"before", before->to_string()});
  return pairs;
}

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
