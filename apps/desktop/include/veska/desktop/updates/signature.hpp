#pragma once

/// The signature checks of the self-update: strict Base64 and Ed25519.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/desktop/updates/release.hpp"
#include "veska/protocol/base64.hpp"

namespace veska::desktop::updates {

/// Strict standard Base64 (protocol's decoder).
using protocol::decode_base64;

/// The decoded signing key of `settings` (trimmed, strict Base64); none
/// when it does not decode. A key of the wrong size decodes but verifies nothing.
[[nodiscard]] std::optional<std::string> decode_public_key(const UpdateSettings& settings);

/// Pure Ed25519 of `message` exactly as given. False for a key that is not
/// 32 bytes, a signature that is not 64 bytes, or a failed check.
[[nodiscard]] bool verify_ed25519(std::span<const std::byte> message, std::string_view public_key,
                                  std::span<const std::byte> signature);

}  // namespace veska::desktop::updates
