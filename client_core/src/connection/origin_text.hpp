#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veska::client_core::detail {

/// The normalised text of a server address ("https://host[:port]/"), or
/// nothing when the text is no acceptable server address.
std::optional<std::string> origin_text(std::string_view address);

}  // namespace veska::client_core::detail
