#pragma once

/// Typed reads of the Windows registry, the seam through which activity
/// presence reads other programs' keys (Steam's path and active user). A
/// value reads only when its type fits: a string is REG_SZ or REG_EXPAND_SZ
/// (not expanded) whose UTF-16 data, less trailing NULs, is well-formed; a
/// number is a REG_DWORD or a REG_QWORD that fits in 32 bits. Anything else,
/// and every read on a system without a registry, is missing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veska::platform::activity {

enum class RegistryRoot { CurrentUser, LocalMachine };

class Registry {
 public:
  virtual ~Registry() = default;
  /// Key paths use `\`; keys are opened for reading and closed after use.
  [[nodiscard]] virtual std::optional<std::string> read_string(RegistryRoot root, std::string_view key,
                                                               std::string_view value) const = 0;
  [[nodiscard]] virtual std::optional<std::uint32_t> read_u32(RegistryRoot root, std::string_view key,
                                                              std::string_view value) const = 0;
  /// The names of the key's subkeys in the system's order, up to the first
  /// that cannot be read or is not well-formed UTF-16; none for a key that
  /// does not open.
  [[nodiscard]] virtual std::vector<std::string> subkeys(RegistryRoot, std::string_view) const { return {}; }
};

/// This system's registry; on Linux every value is missing.
[[nodiscard]] const Registry& system_registry();

}  // namespace veska::platform::activity
