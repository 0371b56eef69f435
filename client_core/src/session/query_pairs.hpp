#pragma once

// One query pair of a request, as the operation helper takes it; the request
// form-encodes it (PreparedRequest::query).

#include <string>
#include <string_view>
#include <vector>

namespace veska::client_core::queries {

struct Pair {
  std::string_view key;
  std::string value;
};
using Pairs = std::vector<Pair>;

}  // namespace veska::client_core::queries
