#pragma once

// The one place that calls ICU: mapping a domain to its ASCII form.

#include <optional>
#include <string>
#include <string_view>

namespace veska::protocol::detail {

/// UTS #46 ToASCII as browsers apply it to hosts: non-transitional, bidi and
/// joiner checks on, STD3 rules, hyphen checks and DNS lengths off. None when
/// the name is refused. The input is UTF-8 (ill-formed bytes are refused).
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace veska::protocol::detail
