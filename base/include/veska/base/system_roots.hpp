#pragma once

/// The root certificates the system itself trusts, for TLS clients that keep
/// their own trusted store. Windows keeps them in its certificate store
/// "ROOT", not in files OpenSSL could read; each client parses and adds them
/// by its own rules.

#include <cstdint>
#include <functional>
#include <span>

namespace veska::tls {

#if defined(_WIN32)
/// Hands each certificate of the store "ROOT" to `take` as its DER bytes,
/// valid only during the call, until `take` answers false or the store ends.
/// False when the store cannot be opened.
[[nodiscard]] bool for_each_system_root(const std::function<bool(std::span<const std::uint8_t> der)>& take);
#endif

}  // namespace veska::tls
