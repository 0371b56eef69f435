#include "veska/platform/audio/loopback_errors.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace veska::platform::audio {
namespace {

TEST(LoopbackErrors, EachTextEndsWithTheSystemsMessageForItsCode) {
  struct Case {
    std::int32_t code;
    const char* name;
  };
  for (const Case& c : {Case{static_cast<std::int32_t>(E_NOINTERFACE), "E_NOINTERFACE"},
                        Case{static_cast<std::int32_t>(E_FAIL), "E_FAIL"}}) {
    SCOPED_TRACE(c.name);
    const std::string message = system_error_message(c.code);
    ASSERT_FALSE(message.empty());
    EXPECT_NE(message.rfind("0x", 0), 0U) << "the system has a message for " << c.name << ": " << message;
    EXPECT_NE(message.back(), '\n');
    EXPECT_EQ(loopback_capture_client_error(c.code), "GetService(IAudioCaptureClient) failed: " + message);
    EXPECT_EQ(loopback_start_error(c.code), "IAudioClient::Start failed: " + message);
  }
  // A code the system has no message for keeps its number.
  EXPECT_EQ(loopback_start_error(static_cast<std::int32_t>(0xA7E5D00DU)), "IAudioClient::Start failed: 0xA7E5D00D");
}

}  // namespace
}  // namespace veska::platform::audio
