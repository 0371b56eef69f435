#pragma once

// The protection the account-file tests install in their process (and in
// the second process they start): a reversible scramble behind a header, so
// that files on disk never hold the plaintext, with injected failures and a
// call count.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/platform/private_data.hpp"

namespace veska::desktop::testing {

class ScrambleProtection final : public platform::PrivateDataProtection {
 public:
  static constexpr std::uint8_t k_header[4] = {'T', 'P', 'D', '1'};

  /// A code every later protect (or unprotect) fails with; 0 for none.
  std::atomic<std::int32_t> protect_fault{0};
  std::atomic<std::int32_t> unprotect_fault{0};
  std::atomic<int> calls{0};
  /// Protects begun, failed ones included.
  std::atomic<int> protects{0};

  /// While closed, a protect that has begun (and decided whether it fails)
  /// waits on the worker thread.
  void close_gate() {
    std::lock_guard lock(m_gate_mutex);
    m_gate_closed = true;
  }
  void open_gate() {
    {
      std::lock_guard lock(m_gate_mutex);
      m_gate_closed = false;
    }
    m_gate.notify_all();
  }

  platform::PrivateDataResult protect(std::span<const std::uint8_t> data) override {
    ++calls;
    const auto fault = protect_fault.load();
    ++protects;
    {
      std::unique_lock lock(m_gate_mutex);
      m_gate.wait(lock, [&] { return !m_gate_closed; });
    }
    if (fault != 0) return std::unexpected(platform::PrivateDataError{fault});
    std::vector<std::uint8_t> out(std::begin(k_header), std::end(k_header));
    for (auto byte : data) out.push_back(byte ^ 0x5A);
    return out;
  }

  platform::PrivateDataResult unprotect(std::span<const std::uint8_t> data) override {
    ++calls;
    if (const auto code = unprotect_fault.load()) return std::unexpected(platform::PrivateDataError{code});
    if (data.size() < 4 || !std::equal(data.begin(), data.begin() + 4, std::begin(k_header)))
      return std::unexpected(platform::PrivateDataError{static_cast<std::int32_t>(0x80090005U)});
    std::vector<std::uint8_t> out;
    out.reserve(data.size() - 4);
    for (auto byte : data.subspan(4)) out.push_back(byte ^ 0x5A);
    return out;
  }

 private:
  std::mutex m_gate_mutex;
  std::condition_variable m_gate;
  bool m_gate_closed = false;
};

/// Ends every test with the protection faultless and its gate open: the
/// protection is the process's, so a fault one test injects would otherwise
/// fail every protected write of the tests after it (a send's outbox write
/// among them), depending on the order the tests run in.
class ScrambleProtectionReset final : public ::testing::EmptyTestEventListener {
 public:
  explicit ScrambleProtectionReset(ScrambleProtection& protection) : m_protection(protection) {}
  void OnTestEnd(const ::testing::TestInfo&) override {
    m_protection.protect_fault = 0;
    m_protection.unprotect_fault = 0;
    m_protection.open_gate();
  }

 private:
  ScrambleProtection& m_protection;
};

/// The process's protection, installed on first use.
inline ScrambleProtection& scramble_protection() {
  static ScrambleProtection* const installed = [] {
    auto protection = std::make_unique<ScrambleProtection>();
    auto* raw = protection.get();
    platform::install_private_data_protection(std::move(protection));
    // The listener list owns it.
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScrambleProtectionReset(*raw));
    return raw;
  }();
  return *installed;
}

/// The bytes the protection makes of `text`.
inline std::string scrambled(std::string_view text) {
  std::string out(std::begin(ScrambleProtection::k_header), std::end(ScrambleProtection::k_header));
  for (char c : text) out.push_back(static_cast<char>(c ^ 0x5A));
  return out;
}

/// A fresh folder under the system's temporary folder, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() /
             ("veska-account-files-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(m_path);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace veska::desktop::testing
