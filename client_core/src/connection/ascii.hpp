#pragma once

// Small ASCII helpers of the transport (defined in connector.cpp).

#include <string_view>

namespace veska::client_core::detail {

/// ASCII letters compared without regard to case.
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace veska::client_core::detail
