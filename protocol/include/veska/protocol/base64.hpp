#pragma once

/// Strict Base64: the standard alphabet of RFC 4648 ("+" and "/"), padding
/// required, in canonical form.

#include <optional>
#include <string>
#include <string_view>

namespace veska::protocol {

/// The bytes of standard Base64 with its padding, in canonical form (the
/// unused bits of the last character are zero); none otherwise, white space
/// included.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);
/// Standard Base64 of `bytes`, padded.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

}  // namespace veska::protocol
