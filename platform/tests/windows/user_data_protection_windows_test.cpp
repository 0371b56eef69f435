// The per-user data protection on Wine's real data protection API: round
// trips of text and binary data, through the private-data worker too, a
// file protected by one start of the program read back by the next, and
// damaged or foreign bytes refused with the system's code, never answered
// with something empty.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "veska/platform/private_data.hpp"
#include "veska/platform/user_data_protection.hpp"

namespace veska::platform {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(UserDataProtection, RoundTripsOnlyWhatItProtected) {
  const auto protection = user_data_protection();
  std::vector<std::uint8_t> binary(256 * 1024);
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7U);
  for (const auto& plain : {bytes_of("{\"drafts\":{\"1\":\"Привет\"}}"), binary}) {
    const auto sealed = protection->protect(plain);
    ASSERT_TRUE(sealed.has_value()) << std::hex << sealed.error().code;
    const auto probe = plain.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(16, plain.size()));
    EXPECT_EQ(std::search(sealed->begin(), sealed->end(), plain.begin(), probe), sealed->end())
        << "the plain bytes show through";
    const auto opened = protection->unprotect(*sealed);
    ASSERT_TRUE(opened.has_value()) << std::hex << opened.error().code;
    EXPECT_EQ(*opened, plain);

    // Damaged bytes never read back as anything but the original: the
    // ciphertext and its signature at the end are checked (Wine leaves some
    // fields of the header unchecked).
    std::size_t refused = 0;
    for (std::size_t at = 0; at < sealed->size(); at += 1 + sealed->size() / 64) {
      auto damaged = *sealed;
      damaged[at] ^= 0x5AU;
      const auto read = protection->unprotect(damaged);
      if (read) {
        EXPECT_EQ(*read, plain) << "damaged at " << at;
      } else {
        EXPECT_LT(read.error().code, 0);
        ++refused;
      }
    }
    EXPECT_GT(refused, 0U);
    auto signature = *sealed;
    signature.back() ^= 0x01U;
    EXPECT_FALSE(protection->unprotect(signature).has_value()) << plain.size() << " bytes read past a bad signature";
  }
  // Wine's system refuses to protect nothing (0x8007000D); whatever the
  // system does with it, nothing never reads back as something else.
  const auto empty = protection->protect({});
  if (empty) {
    EXPECT_EQ(protection->unprotect(*empty), std::vector<std::uint8_t>{});
  } else {
    EXPECT_LT(empty.error().code, 0);
  }
  const auto foreign = protection->unprotect(bytes_of("VPD1 never protected here"));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_LT(foreign.error().code, 0);
}

TEST(UserDataProtection, TheWorkerServesItOnceInstalled) {
  if (!private_data_protection_installed()) install_private_data_protection(user_data_protection());
  const auto plain = bytes_of("черновик");
  const auto sealed = private_data_roundtrip(plain, PrivateDataOperation::Protect);
  ASSERT_TRUE(sealed.has_value()) << std::hex << sealed.error().code;
  const auto opened = private_data_roundtrip(*sealed, PrivateDataOperation::Unprotect);
  ASSERT_TRUE(opened.has_value()) << std::hex << opened.error().code;
  EXPECT_EQ(*opened, plain);
}

/// What the earlier start writes: the protected bytes of this text.
constexpr char k_across_starts[] = "{\"drafts\":{\"7\":\"до завтра\"}}";

// The earlier start, run by the test below as a program of its own: it
// protects through the worker and writes the file it is told to.
TEST(UserDataProtection, WritesTheFileForTheNextStart) {
  const char* file = std::getenv("VESKA_TEST_PROTECTED_FILE");
  if (file == nullptr) GTEST_SKIP() << "the first start of the test below";
  if (!private_data_protection_installed()) install_private_data_protection(user_data_protection());
  const auto sealed = private_data_roundtrip(bytes_of(k_across_starts), PrivateDataOperation::Protect);
  ASSERT_TRUE(sealed.has_value()) << std::hex << sealed.error().code;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
  ASSERT_TRUE(out.good());
}

TEST(UserDataProtection, AFileProtectedByOneStartReadsBackInTheNext) {
  if (std::getenv("VESKA_TEST_PROTECTED_FILE") != nullptr) GTEST_SKIP() << "inside the first start";
  wchar_t folder[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0U);
  const std::string file = [&] {
    std::wstring wide = std::wstring(folder) + L"veska-protected-" + std::to_wstring(GetCurrentProcessId());
    return std::string(wide.begin(), wide.end());
  }();
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  std::wstring command = L"\"" + program + L"\" --gtest_filter=UserDataProtection.WritesTheFileForTheNextStart";
  SetEnvironmentVariableA("VESKA_TEST_PROTECTED_FILE", file.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Without a console of its own: its report is not this program's.
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableA("VESKA_TEST_PROTECTED_FILE", nullptr);
  ASSERT_TRUE(started) << GetLastError();
  const DWORD waited = WaitForSingleObject(process.hProcess, 60'000);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the first start did not end within 60 s";
  ASSERT_EQ(status, 0U) << "the first start failed";
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> sealed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  DeleteFileA(file.c_str());
  ASSERT_FALSE(sealed.empty()) << "the first start wrote nothing";
  const auto opened = user_data_protection()->unprotect(sealed);
  ASSERT_TRUE(opened.has_value()) << std::hex << opened.error().code;
  EXPECT_EQ(*opened, bytes_of(k_across_starts));
}

}  // namespace
}  // namespace veska::platform
