// The kit served as its own process: what its command line refuses, its
// commands, and every way it ends.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "veska/testing/service_process.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::testing {
namespace {

namespace fs = std::filesystem;

// Makes a fresh folder when constructed and removes it with all its contents at the end of the
// scope.
struct Folder {
  fs::path path = make_temp_folder("veska-test-service-");
  ~Folder() {
    // The error_code overload reports a failed removal instead of throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

TEST(TestServiceProgram, RefusesCommandLinesItCannotServe) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                                    // no password: none is built in
      {"--password", "p", "--peer-messages", "100001"},      // over the bound
      {"--password", "p", "--peer-messages", "12x"},
      {"--password", "p", "--rooms", "a,b"},                 // rooms without a community
      {"--password", "p", "--community", "Клуб", "--rooms", "a,,b"},
      {"--password", "p", "--user", "same", "--peer", "same"},
      {"--password", "p", "--user", std::string(257, 'u')},
      {"--password", "p", "--listen", "0.0.0.0"},           // no such option: it serves on loopback only
      {"--password"},
      {"--password", "p", "--gif-folder", "/nonexistent/veska-gifs"},  // no catalog to serve
  };
  for (const auto& arguments : cases) {
    // Declared before the service, so it is destroyed after it and the folder outlasts the process
    // object using it.
    const Folder folder;
    auto service = ServiceProcess::start(VESKA_TEST_SERVICE_PROGRAM, folder.path, arguments);
    ASSERT_FALSE(service.has_value()) << ::testing::PrintToString(arguments);
    // 512 is a raw wait status, with the exit code in its second byte: 512 / 256 = 2. Each refused
    // command line must end with that same code.
    EXPECT_EQ(service.error(), "the service ended with status 512 before it listened")
        << ::testing::PrintToString(arguments);
    EXPECT_FALSE(fs::exists(folder.path / "service-port"));
  }
}

TEST(TestServiceProgram, AnswersItsCommandsAndEndsCleanlyEveryWay) {
  // Each row is one way to end the service. "stop" also has signal 0, because the command sent
  // beforehand is what ends it.
  const struct {
    const char* how;
    int signal;  // 0: by its input
    const char* command;
  } endings[] = {{"SIGTERM", SIGTERM, nullptr}, {"SIGINT", SIGINT, nullptr}, {"end of input", 0, nullptr},
                 {"stop", 0, "stop"}};
  for (const auto& ending : endings) {
    const Folder folder;
    auto service = ServiceProcess::start(VESKA_TEST_SERVICE_PROGRAM, folder.path,
                                         {"--password", "kit-pass", "--peer-messages", "3", "--community", "Клуб",
                                          "--rooms", "общий,новости"});
    ASSERT_TRUE(service.has_value()) << service.error();
    EXPECT_NE(service->port(), 0);
    EXPECT_TRUE(fs::exists(service->ca_file()));

    // The peer's three messages came first: the next one follows them.
    const auto delivered = service->ask("deliver Привет");
    ASSERT_TRUE(delivered.has_value()) << ending.how;
    ASSERT_EQ(delivered->size(), 1U);
    EXPECT_TRUE(delivered->front().starts_with("ok ")) << delivered->front();
    EXPECT_GT(std::stoll(delivered->front().substr(3)), 3);
    // A missing text is reported as a length error, which shows that the command itself was
    // recognized.
    EXPECT_EQ(service->ask("deliver"), std::vector<std::string>{"error the text must have 1 to 16384 bytes"});
    // The line has its own limit, 64 bytes above the text's: 16384 + 64 = 16448. The commands
    // after it must still be answered, so an overlong line may not end the service or leave a
    // remainder to be read as a command.
    EXPECT_EQ(service->ask(std::string(20'000, 'x')),
              std::vector<std::string>{"error the line is longer than 16448 bytes"});
    EXPECT_EQ(service->ask("unknown"), std::vector<std::string>{"error unknown command"});
    // Nobody asked anything yet; nothing was read.
    EXPECT_EQ(service->ask("requests"), std::vector<std::string>{});
    // An empty list is an answer with no lines. A result without a value would not compare equal,
    // so this also shows that the service replied.
    EXPECT_EQ(service->ask("reads"), std::vector<std::string>{});

    // The reply is ignored and waited for only briefly; the exit status below decides.
    if (ending.command != nullptr) (void)service->ask(ending.command, ServiceProcess::Seconds(1));
    const auto status = service->stop(ending.signal);
    ASSERT_TRUE(status.has_value()) << ending.how << ": still running";
    // A process killed by the signal would fail WIFEXITED, so SIGTERM and SIGINT have to be
    // handled and turned into an ordinary exit with code 0.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << ending.how << ": status " << *status;
    EXPECT_FALSE(fs::exists(service->port_file())) << ending.how;
  }
}

/// POSTs `body` to the service's sign-in with curl over its TLS, trusting
/// its CA: the status it answered, or 0.
int post_sign_in(const ServiceProcess& service, const std::string& body) {
  // The response body is thrown away and -w prints just the status. The JSON stands between single
  // quotes in the shell command, so `body` must not contain one.
  const std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 20 --cacert '" +
                              service.ca_file().string() + "' -H 'content-type: application/json' --data '" + body +
                              "' " + service.origin() + "/api/v1/auth/password";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  // One byte fewer than the array is read, so the zeros it starts with always end the text for
  // atoi.
  char text[16] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, pipe);
  ::pclose(pipe);
  return got == 0 ? 0 : std::atoi(text);
}

/// The record without its times.
std::vector<std::string> untimed(std::vector<std::string> lines) {
  // Cuts at the last " at=", so the same characters inside a quoted user text do no harm. A line
  // without it stays whole.
  for (std::string& line : lines) line = line.substr(0, line.rfind(" at="));
  return lines;
}

TEST(TestServiceProgram, RecordsEachSignInAnswerWithoutThePassword) {
  const Folder folder;
  auto service = ServiceProcess::start(VESKA_TEST_SERVICE_PROGRAM, folder.path,
                                       {"--password", "kit-pass-7", "--user", "alexey"});
  ASSERT_TRUE(service.has_value()) << service.error();
  EXPECT_EQ(service->ask("sign-ins"), std::vector<std::string>{});

  EXPECT_EQ(post_sign_in(*service, R"({"identifier":"alexey"})"), 400);
  EXPECT_EQ(post_sign_in(*service, R"({"identifier":"alexey","password":"kit-pas-7"})"), 401);
  EXPECT_EQ(post_sign_in(*service, R"({"identifier":"alexei","password":"kit-pass-7"})"), 401);
  // The JSON escapes decode to three bytes: a, 0x01 and a double quote. The record counts 3 and
  // writes the last two as \x01 and \x22, so they can neither break the line nor close the quoted
  // text.
  EXPECT_EQ(post_sign_in(*service, R"({"identifier":"a\u0001\"","password":"kit-pass-7"})"), 401);
  // The leading @ is accepted and not counted: seven bytes are sent, and the record says
  // user-bytes=6.
  EXPECT_EQ(post_sign_in(*service, R"({"identifier":"@alexey","password":"kit-pass-7"})"), 200);
  const auto record = service->ask("sign-ins");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(untimed(*record),
            (std::vector<std::string>{
                "refused malformed body-bytes=23",
                "refused wrong-password user=expected user-bytes=6 password-bytes=9 password=other",
                "refused wrong-user user=other user-bytes=6 user-text=\"alexei\" password-bytes=10 password=expected",
                "refused wrong-user user=other user-bytes=3 user-text=\"a\\x01\\x22\" password-bytes=10 password=expected",
                "accepted user=expected user-bytes=6 password-bytes=10 password=expected",
            }));
  for (const std::string& line : *record) {
    // The text searched for begins both the right password and the mistyped one, so a single check
    // covers a leak of either.
    EXPECT_EQ(line.find("kit-pas"), std::string::npos) << line;
    EXPECT_NE(line.find(" at="), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace veska::testing
