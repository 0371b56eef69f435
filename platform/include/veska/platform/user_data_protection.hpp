#pragma once

/// The Windows build's per-user data protection: the system's own
/// protection of data for the signed-in Windows user (only that user, on
/// this computer, reads it back), with no prompt ever shown. A failure
/// gives the system's code as an HRESULT (0x8007000D for damaged or
/// foreign bytes, for example).

#include <memory>

#include "veska/platform/private_data.hpp"

namespace veska::platform {

[[nodiscard]] std::unique_ptr<PrivateDataProtection> user_data_protection();

}  // namespace veska::platform
