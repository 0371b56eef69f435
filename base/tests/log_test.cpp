/*
 * Tests the logger from three sides: what a sink receives, what the default sink leaves in
 * standard error's file, and how secrets are masked in free text. The fixture swaps the
 * process-wide sink and level for its own and puts the old ones back, while the masking tests call
 * the function directly on tables of input and expected output.
 */
#include "veska/base/log.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using veska::log::Level;

// Owns its strings, because the masked text behind a record is a local of the write call and is
// gone once that call returns.
struct Captured {
  Level level;
  std::string tag;
  std::string text;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous_level = veska::log::min_level();
    // Fixed here so that the level set by the environment or another test cannot change which
    // records arrive.
    veska::log::set_min_level(Level::Info);
    m_previous_sink = veska::log::set_sink([this](const veska::log::Record& r) {
      m_records.push_back({r.level, std::string(r.tag), std::string(r.text)});
    });
  }
  void TearDown() override {
    // The installed sink captures this fixture, so it has to be replaced before the fixture is
    // destroyed.
    veska::log::set_sink(std::move(m_previous_sink));
    veska::log::set_min_level(m_previous_level);
  }

  std::vector<Captured> m_records;
  veska::log::Sink m_previous_sink;
  Level m_previous_level{};
};

TEST_F(LogTest, RecordsCarryTheModuleTagAndJoinPieces) {
  constexpr veska::log::Logger log{"protocol"};
  log.warn("dropped ", 3, " records of ", 1.5, " KiB, retry=", false);
  log.debug("below the level, dropped");
  // An assertion that ends the test, since the lines below index the first record; the count also
  // proves that the debug record was dropped.
  ASSERT_EQ(m_records.size(), 1u);
  EXPECT_EQ(m_records[0].level, Level::Warn);
  EXPECT_EQ(m_records[0].tag, "protocol");
  EXPECT_EQ(m_records[0].text, "dropped 3 records of 1.5 KiB, retry=false");
}

TEST_F(LogTest, SecretsNeverReachTheSink) {
  constexpr veska::log::Logger log{"session"};
  // The text around the value holds no key word that masking could recognise, so only the Secret
  // type itself can hide it.
  log.info("signed in with ", veska::Secret("tok-123456"));
  ASSERT_EQ(m_records.size(), 1u);
  EXPECT_EQ(m_records[0].text, "signed in with [скрыто]");
}

// The default sink's record is in standard error's file once the call
// returns, also where the C runtime buffers a standard error that is a file
// (Windows'): a program killed or crashed right after loses nothing.
TEST(LogToStandardError, ARecordIsInTheFileWhenTheCallReturns) {
#if defined(_WIN32)
  const auto dup_fd = [](int fd) { return _dup(fd); };
  const auto dup2_fd = [](int from, int to) { return _dup2(from, to); };
  const auto close_fd = [](int fd) { return _close(fd); };
  const int error_fd = _fileno(stderr);
#else
  const auto dup_fd = [](int fd) { return dup(fd); };
  const auto dup2_fd = [](int from, int to) { return dup2(from, to); };
  const auto close_fd = [](int fd) { return close(fd); };
  const int error_fd = fileno(stderr);
#endif
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("veska-log-" + std::to_string(std::random_device{}()) + ".txt");
  std::fflush(stderr);
  // Keeps the original target of standard error open, as freopen closes the stream's own
  // descriptor.
  const int saved = dup_fd(error_fd);
  ASSERT_GE(saved, 0);
  ASSERT_NE(std::freopen(path.string().c_str(), "w", stderr), nullptr);
  constexpr veska::log::Logger log{"probe"};
  log.warn("written just before the end");
  std::string written;
  {
    // Read through a separate stream while standard error is still open and before the test
    // flushes it, so the text is found only if the logger flushed it.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    written = text.str();
  }
  // Standard error goes where it went before; the file is let go.
  std::fflush(stderr);
  dup2_fd(saved, error_fd);
  close_fd(saved);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  EXPECT_NE(written.find("WARN [probe] written just before the end"), std::string::npos) << written;
}

TEST(LogMasking, MasksAuthorisationValuesInFreeText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Authorization: Bearer abc.def-1", "Authorization: Bearer [скрыто]"},
      {R"({"token":"s3cr\"et","name":"Ann"})", R"({"token":"[скрыто]","name":"Ann"})"},
      {R"({"access_token": "x", "newPassword" : "y"})", R"({"access_token": "[скрыто]", "newPassword" : "[скрыто]"})"},
      {"GET /x?token=abc&page=2", "GET /x?token=[скрыто]&page=2"},
      {"credentials=u:p; next", "credentials=[скрыто]; next"},
      {"the token expired", "the token expired"},
      {"password reset mail sent", "password reset mail sent"},
      {"Authorization: Bearer\tabc", "Authorization: Bearer\t[скрыто]"},
      {"Authorization: bearer \n  abc", "Authorization: bearer \n  [скрыто]"},
      {"{\"token\" \n:\t\"x\"}", "{\"token\" \n:\t\"[скрыто]\"}"},
      {R"({"\u0074oken":"x","na\u006de":"Ann"})", R"({"\u0074oken":"[скрыто]","na\u006de":"Ann"})"},
      {R"({"to\"ken":"x"})", R"({"to\"ken":"x"})"},
      {R"({"code":"123456","otp":"654321","challenge":"c-1","ticket":"t-1"})",
       R"({"code":"[скрыто]","otp":"[скрыто]","challenge":"[скрыто]","ticket":"[скрыто]"})"},
      {R"({"backup_codes":["a1","b]2"],"n":1})", R"({"backup_codes":[скрыто],"n":1})"},
      {"POST /verify?totp=123456", "POST /verify?totp=[скрыто]"},
      {R"({"current":"old-pass","password":"new-pass"})", R"({"current":"[скрыто]","password":"[скрыто]"})"},
      {R"({"Current" : "123456", "kind":"totp"})", R"({"Current" : "[скрыто]", "kind":"totp"})"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Streams the input, so a failure shows which row it came from.
    EXPECT_EQ(veska::log::mask_secrets(c.in), c.out) << c.in;
  }
}

// The same secrets behind a space a copy from a page or an address brings,
// and under other authorisation schemes; prose keeps its words.
TEST(LogMasking, MasksAuthorisationValuesBehindOtherSpacesAndEscapes) {
  // An unquoted header keeps its scheme name and loses what follows; a quoted one is masked whole,
  // scheme included. In "Authorization=dXNlcjpwYXNz" the run of letters has no space after it, so
  // it is taken as the value, not as a scheme. "%3D" and "%3A" act as separators in either case of
  // letter. "the bearer" with a trailing no-break space gains no mask, because no value follows.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Authorization: Bearer\u00A0abc.def", "Authorization: Bearer\u00A0[скрыто]"},
      {"bearer\u00A0\u00A0abc", "bearer\u00A0\u00A0[скрыто]"},
      {"Bearer\u2009abc", "Bearer\u2009[скрыто]"},
      {"GET /cb?auth=Bearer%20abc.def&page=2", "GET /cb?auth=Bearer%20[скрыто]&page=2"},
      {"GET /cb?auth=Bearer+abc&page=2", "GET /cb?auth=Bearer+[скрыто]&page=2"},
      {"next=%2Fcb%3Ftoken%3Dabc123", "next=%2Fcb%3Ftoken%3D[скрыто]"},
      {"next=%2Fcb%3Faccess_token%3ddef", "next=%2Fcb%3Faccess_token%3d[скрыто]"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [скрыто]"},
      {"authorization:basic\tdXNlcjpwYXNz, next", "authorization:basic\t[скрыто], next"},
      {"Proxy-Authorization: Digest username=ann", "Proxy-Authorization: Digest [скрыто]"},
      {"Authorization%3A%20Basic%20dXNlcjpwYXNz", "Authorization%3A%20Basic%20[скрыто]"},
      {"Authorization=dXNlcjpwYXNz", "Authorization=[скрыто]"},
      {R"({"Authorization":"Basic dXNlcjpwYXNz"})", R"({"Authorization":"[скрыто]"})"},
      {"basic authorization failed", "basic authorization failed"},
      {"the bearer\u00A0", "the bearer\u00A0"},
      {"50%20off", "50%20off"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veska::log::mask_secrets(c.in), c.out) << c.in;
  }
}

}  // namespace
