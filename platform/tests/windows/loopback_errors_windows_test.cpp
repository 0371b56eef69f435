#include "veska/platform/audio/loopback_errors.hpp"

#include <gtest/gtest.h>

namespace veska::platform::audio {
namespace {

// windows.h stays out of this unity batch: its macros rename the names of
// the tests after it.
constexpr std::uint32_t k_no_interface = 0x80004002U;  // E_NOINTERFACE
constexpr std::uint32_t k_failed = 0x80004005U;        // E_FAIL
constexpr std::uint32_t k_access_denied = 0x80070005U;  // E_ACCESSDENIED, a wrapped Win32 error

TEST(LoopbackErrors, EachTextEndsWithTheSystemsMessageForItsCode) {
  struct Case {
    std::uint32_t code;
    const char* name;
    bool system_knows;  // Wine's table lacks some that Windows has
  };
  for (const Case& c : {Case{k_failed, "E_FAIL", true}, Case{k_access_denied, "E_ACCESSDENIED", true},
                        Case{k_no_interface, "E_NOINTERFACE", false}}) {
    SCOPED_TRACE(c.name);
    const auto code = static_cast<std::int32_t>(c.code);
    const std::string message = system_error_message(code);
    ASSERT_FALSE(message.empty());
    if (c.system_knows) {
      EXPECT_NE(message.rfind("0x", 0), 0U) << message;
    }
    EXPECT_NE(message.back(), '\n');
    EXPECT_NE(message.back(), '\r');
    EXPECT_EQ(loopback_capture_client_error(code), "GetService(IAudioCaptureClient) failed: " + message);
    EXPECT_EQ(loopback_start_error(code), "IAudioClient::Start failed: " + message);
  }
  // A code the system has no message for keeps its number.
  EXPECT_EQ(loopback_start_error(static_cast<std::int32_t>(0xA7E5D00DU)), "IAudioClient::Start failed: 0xA7E5D00D");
}

}  // namespace
}  // namespace veska::platform::audio
