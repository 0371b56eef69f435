// A LAN room between two network namespaces joined by a veth pair (made by
// with_lan_namespace.sh): the host runs in this process, the joiner is this
// program again, started inside the other namespace, so the room's TLS link
// and its voice session cross a real non-loopback link.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lan_test_support.hpp"
#include "veska/platform/lan/room.hpp"
#include "veska/testing/temp_folder.hpp"

extern char** environ;

namespace veska::platform::lan {
namespace lan_namespace_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using media::rtc::Address;

using test_support::next_event_of;
using test_support::wait_until;

// The product's time limits: nothing of this link is scaled down.
LanRoomOptions fake_audio_options() { return test_support::fake_audio_options(LanTimings{}); }

Address parsed(std::string_view text) { return *Address::parse(text, 0); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each namespace lists only its own end of the pair: 169.254/16, fe80::/10
// and the loopback are never offered for hosting.
void expect_interfaces(const std::vector<LanInterface>& expected) {
  auto listed = list_lan_interfaces();
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(*listed, expected);
}

TEST(LanNamespaces, AJoinerInTheOtherNamespaceTalksToTheHostOverTheVethPair) {
  const char* peer = std::getenv("VESKA_LAN_PEER_PID");
  if (!peer) GTEST_SKIP() << "runs inside with_lan_namespace.sh";
  expect_interfaces({{parsed("10.77.0.1"), "veska-host"}, {parsed("fd77::1"), "veska-host"}});
  const fs::path folder = veska::testing::make_temp_folder("veska-lan-namespace-");
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  for (const char* host_address : {"10.77.0.1", "fd77::1"}) {
    SCOPED_TRACE(host_address);
    auto room = start_lan_room(parsed(host_address), fake_audio_options());
    ASSERT_TRUE(room) << room.error().text();
    auto started = next_event_of(*room, LanEvent::Kind::Started);
    ASSERT_TRUE(started) << "the host never reported its link";
    const fs::path link = folder / "link";
    {
      std::ofstream out(link, std::ios::binary | std::ios::trunc);
      out << started->text;
    }
    fs::permissions(link, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path joiner_counted = link.string() + ".counted";
    fs::remove(joiner_counted);

    const fs::path log = folder / "joiner.log";
    std::vector<std::string> argv_text{"nsenter", "-t", peer, "-n", "--", self,
                                       "--gtest_filter=LanNamespaces.DISABLED_JoiningSide",
                                       "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"VESKA_LAN_LINK_FILE=" + link.string()};
    for (char** entry = environ; *entry; ++entry) env_text.emplace_back(*entry);
    std::vector<char*> env;
    for (auto& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    ASSERT_EQ(posix_spawnp(&child, "nsenter", &files, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&files);

    std::optional<int> status;
    const auto reap = [&] {
      int raw = 0;
      if (!status && waitpid(child, &raw, WNOHANG) == child) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
      return status.has_value();
    };
    const bool counted =
        wait_until([&] { return (room->participant_count() == 2 && fs::exists(joiner_counted)) || reap(); });
    EXPECT_TRUE(counted && room->participant_count() == 2)
        << "the two never counted each other; the joiner wrote:\n" << read_file(log);
    // Leaving ends the room; the joiner sees it closed and ends.
    room->release();
    if (!wait_until(reap)) {
      kill(child, SIGKILL);
      int raw = 0;
      waitpid(child, &raw, 0);
    }
    EXPECT_EQ(status, std::optional<int>(0)) << "the joiner wrote:\n" << read_file(log);
  }
  fs::remove_all(folder);
}

// The joiner's role, started by the case above inside the other namespace.
TEST(LanNamespaces, DISABLED_JoiningSide) {
  const char* link_file = std::getenv("VESKA_LAN_LINK_FILE");
  ASSERT_NE(link_file, nullptr);
  expect_interfaces({{parsed("10.77.0.2"), "veska-join"}, {parsed("fd77::2"), "veska-join"}});
  auto joined = join_lan_room_by_invitation(read_file(link_file), fake_audio_options());
  ASSERT_TRUE(joined) << joined.error().text();
  // Events are read as they come, so that an early end shows its reason.
  bool counted = false;
  std::optional<LanEvent> last;
  ASSERT_TRUE(wait_until([&] {
    while (auto event = joined->take_next_event()) {
      if (event->kind == LanEvent::Kind::Participants && event->participants == 2 && !counted) {
        counted = true;
        std::ofstream(std::string(link_file) + ".counted");  // the host's side may leave now
      }
      if (event->kind == LanEvent::Kind::Ended || event->kind == LanEvent::Kind::Failed) last = std::move(event);
    }
    return last.has_value();
  })) << "the joiner never saw the room close; it counts " << joined->participant_count();
  EXPECT_TRUE(counted) << "the joiner never counted two";
  EXPECT_EQ(last->kind, LanEvent::Kind::Ended) << last->text;
}

}  // namespace lan_namespace_test
}  // namespace veska::platform::lan
