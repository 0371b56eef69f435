// The keyring protection. PrivateKeyring.* runs inside
// tests/with_private_keyring.sh (a private session bus with an unlocked
// gnome-keyring); PrivateKeyringWithoutBus.* runs with no bus at all.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.hpp"
#include "veska/platform/keyring_protection.hpp"

namespace veska::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

using launcher::testing::TempFolder;

// The protection of this test process, with its lock in a folder of its own.
const std::filesystem::path& lock_folder() {
  static const TempFolder folder;
  static const std::filesystem::path settings = [] {
    install_private_data_protection(std::make_unique<KeyringProtection>(folder.path() / "settings"));
    return folder.path() / "settings";
  }();
  return settings;
}

PrivateDataResult roundtrip(const Bytes& data, PrivateDataOperation operation) {
  (void)lock_folder();
  return private_data_roundtrip(data, operation);
}

std::uint32_t code_of(const PrivateDataResult& result) {
  return result ? 0U : static_cast<std::uint32_t>(result.error().code);
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string probe_command(const char* mode, const std::filesystem::path& in, const std::filesystem::path& out) {
  return std::string("'") + VESKA_TEST_PRIVATE_DATA_PROBE + "' " + mode + " '" + lock_folder().string() + "' '" +
         in.string() + "' '" + out.string() + "'";
}

int probe(const char* mode, const std::filesystem::path& in, const std::filesystem::path& out) {
  return std::system(probe_command(mode, in, out).c_str());
}

TEST(PrivateKeyring, ProtectedInOneProcessIsReadInAnother) {
  const TempFolder files;
  const Bytes plain{'p', 'r', 'i', 'v', 'a', 't', 'e'};
  write_file(files.path() / "plain", plain);

  // Runs first in a fresh keyring: four processes that find no key at once
  // must end up with one key between them (else a later key would replace an
  // earlier one and some outputs would no longer open).
  constexpr int k_processes = 4;
  std::string together;
  for (int i = 0; i < k_processes; ++i) {
    together += probe_command("protect", files.path() / "plain", files.path() / ("sealed" + std::to_string(i))) + " & ";
  }
  ASSERT_EQ(std::system(("sh -c \"" + together + "wait\"").c_str()), 0);
  for (int i = 0; i < k_processes; ++i) {
    const auto opened = roundtrip(read_file(files.path() / ("sealed" + std::to_string(i))), PrivateDataOperation::Unprotect);
    ASSERT_TRUE(opened.has_value()) << i << ": " << std::hex << code_of(opened);
    EXPECT_EQ(*opened, plain);
  }

  const auto sealed = roundtrip(plain, PrivateDataOperation::Protect);
  ASSERT_TRUE(sealed.has_value());
  write_file(files.path() / "here", *sealed);
  ASSERT_EQ(probe("unprotect", files.path() / "here", files.path() / "back"), 0);
  EXPECT_EQ(read_file(files.path() / "back"), plain);
}

TEST(PrivateKeyring, RoundTripsAndRefusesChangedOrForeignBytes) {
  for (const Bytes& plain : {Bytes{}, Bytes{0}, Bytes(65536, 0x7E)}) {
    const auto sealed = roundtrip(plain, PrivateDataOperation::Protect);
    ASSERT_TRUE(sealed.has_value()) << std::hex << code_of(sealed);
    ASSERT_EQ(sealed->size(), plain.size() + 32);
    EXPECT_EQ(std::string(sealed->begin(), sealed->begin() + 4), "VPD1");
    const auto opened = roundtrip(*sealed, PrivateDataOperation::Unprotect);
    ASSERT_TRUE(opened.has_value()) << std::hex << code_of(opened);
    EXPECT_EQ(*opened, plain);
  }
  // A fresh nonce every time.
  EXPECT_NE(*roundtrip({1, 2, 3}, PrivateDataOperation::Protect), *roundtrip({1, 2, 3}, PrivateDataOperation::Protect));

  const Bytes sealed = *roundtrip({10, 20, 30, 40}, PrivateDataOperation::Protect);
  // Header, nonce, ciphertext and tag: any flipped byte fails authentication.
  for (const std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{15}, std::size_t{16},
                               std::size_t{19}, std::size_t{20}, sealed.size() - 1}) {
    Bytes changed = sealed;
    changed[at] ^= 0x01;
    EXPECT_EQ(code_of(roundtrip(changed, PrivateDataOperation::Unprotect)), 0x80090005U) << "byte " << at;
  }
  for (const Bytes& foreign : {Bytes{}, Bytes(sealed.begin(), sealed.end() - 1), Bytes(31, 0), Bytes{'{', '}'}}) {
    EXPECT_EQ(code_of(roundtrip(foreign, PrivateDataOperation::Unprotect)), 0x80090005U);
  }

  struct stat info{};
  ASSERT_EQ(::stat((lock_folder() / "private-data.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat(lock_folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
}

// A lent protect writes into the output storage it is given when that is
// large enough, and what it writes reads back as the input.
TEST(PrivateKeyring, LentProtectReusesTheOutputStorage) {
  (void)lock_folder();
  PrivateDataBuffers buffers{.input = std::string(65536, 'q'), .output = {}};
  buffers.output.reserve(70000);
  buffers.output.assign(500, 0xEE);
  const std::uint8_t* const storage = buffers.output.data();
  for (const std::size_t size : {std::size_t{65536}, std::size_t{1000}, std::size_t{0}}) {
    buffers.input.resize(size, 'q');
    ASSERT_TRUE(private_data_roundtrip(buffers, PrivateDataOperation::Protect).has_value()) << size;
    EXPECT_EQ(buffers.output.data(), storage) << size;
    ASSERT_EQ(buffers.output.size(), size + 32) << size;
    const auto opened = roundtrip(buffers.output, PrivateDataOperation::Unprotect);
    ASSERT_TRUE(opened.has_value()) << size;
    EXPECT_EQ(std::string(opened->begin(), opened->end()), buffers.input) << size;
  }
}

TEST(PrivateKeyringWithoutBus, NothingIsProtectedOrReadAndNoFileIsWritten) {
  const auto sealed = roundtrip({1, 2, 3}, PrivateDataOperation::Protect);
  EXPECT_EQ(code_of(sealed), 0x80090016U);
  Bytes foreign{'V', 'P', 'D', '1'};
  foreign.resize(40, 0);
  EXPECT_EQ(code_of(roundtrip(foreign, PrivateDataOperation::Unprotect)), 0x80090016U);
  EXPECT_FALSE(std::filesystem::exists(lock_folder()));
}

}  // namespace
}  // namespace veska::platform
