// A second process for the private-data tests: protects or unprotects one
// file through the worker with the keyring protection.
//   private_data_probe protect|unprotect <lock folder> <input> <output>
// Exits 0 on success; otherwise prints the code in hex and exits 1.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "veska/platform/keyring_protection.hpp"

int main(int argc, char** argv) {
  using namespace veska::platform;
  if (argc != 5) return 2;
  const std::string_view mode = argv[1];
  install_private_data_protection(std::make_unique<KeyringProtection>(argv[2]));
  std::ifstream in(argv[3], std::ios::binary);
  const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto out = private_data_roundtrip(
      input, mode == "protect" ? PrivateDataOperation::Protect : PrivateDataOperation::Unprotect);
  if (!out) {
    std::printf("%08X\n", static_cast<unsigned>(out.error().code));
    return 1;
  }
  std::ofstream file(argv[4], std::ios::binary);
  file.write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
  return file ? 0 : 2;
}
