// The room's TLS identity checked against an independent TLS peer: Debian's
// `openssl s_server` in front of the joining side, `openssl s_client` in
// front of the host. The certificates of the joining side's cases are made by
// the `openssl` tool too, so neither end of a case is only our own code.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lan_test_support.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "veska/platform/lan/room.hpp"
#include "veska/testing/temp_folder.hpp"

extern char** environ;

namespace veska::platform::lan {
namespace openssl_peer_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using media::rtc::Address;

const Address k_loopback = Address::v4(127, 0, 0, 1, 0);

using test_support::final_event_of;
using test_support::wait_until;

LanRoomOptions quick_options() { return test_support::fake_audio_options(); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One `openssl` process with its input from a file and its output (both
// streams) into another; ended and reaped when it goes out of scope. A
// server gets no file but a pipe held open until then: `s_server` stops at
// the end of its input.
class OpensslProcess {
 public:
  OpensslProcess(const fs::path& folder, std::string name, const std::vector<std::string>& arguments,
                 std::optional<std::string> input = std::string())
      : m_output(folder / (name + ".out")) {
    const fs::path input_path = folder / (name + ".in");
    int held[2] = {-1, -1};
    if (input) {
      std::ofstream(input_path, std::ios::binary) << *input;
    } else if (pipe2(held, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<std::string> argv_text{"openssl"};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (input) {
      posix_spawn_file_actions_addopen(&files, STDIN_FILENO, input_path.c_str(), O_RDONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&files, held[0], STDIN_FILENO);
    }
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawnp(&m_pid, "openssl", &files, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&files);
    if (!input) {
      close(held[0]);
      m_input_writer = held[1];
    }
  }
  ~OpensslProcess() {
    if (m_input_writer >= 0) close(m_input_writer);
    if (m_pid <= 0 || m_status) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  OpensslProcess(const OpensslProcess&) = delete;
  OpensslProcess& operator=(const OpensslProcess&) = delete;

  [[nodiscard]] bool started() const { return m_pid > 0; }
  [[nodiscard]] std::string output() const { return read_file(m_output); }
  /// The exit status once the process ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = 20s) {
    (void)wait_until(
        [&] {
          int status = 0;
          if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
          return m_status.has_value();
        },
        limit);
    return m_status;
  }

 private:
  fs::path m_output;
  pid_t m_pid = -1;
  int m_input_writer = -1;
  std::optional<int> m_status;
};

class OpensslPeer : public ::testing::Test {
 protected:
  void SetUp() override { m_folder = veska::testing::make_temp_folder("veska-lan-openssl-"); }
  void TearDown() override { fs::remove_all(m_folder); }

  // Runs `openssl` to its end: whether it exited with 0.
  bool run(const std::vector<std::string>& arguments) {
    OpensslProcess process(m_folder, "tool", arguments);
    const auto status = process.wait();
    EXPECT_EQ(status, std::optional<int>(0)) << process.output();
    return status == 0;
  }

  // A self-signed certificate made by the tool: its PEM and key files.
  struct Made {
    fs::path certificate;
    fs::path key;
    std::vector<std::uint8_t> der;
  };
  Made make_certificate(const std::string& name, const std::string& curve, const std::string& extensions) {
    Made made{m_folder / (name + ".pem"), m_folder / (name + ".key"), {}};
    std::vector<std::string> arguments{"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:" + curve,
                                       "-nodes", "-subj", "/CN=room", "-days", "1", "-keyout", made.key.string(),
                                       "-out", made.certificate.string()};
    std::istringstream lines(extensions);
    for (std::string line; std::getline(lines, line, ';');) {
      arguments.push_back("-addext");
      arguments.push_back(line);
    }
    if (!run(arguments)) return made;
    const fs::path der = m_folder / (name + ".der");
    if (!run({"x509", "-in", made.certificate.string(), "-outform", "DER", "-out", der.string()})) return made;
    const std::string bytes = read_file(der);
    made.der.assign(bytes.begin(), bytes.end());
    return made;
  }

  fs::path m_folder;
};

// The joining side against `openssl s_server`: the link trusts one
// certificate, the server presents another (or the same), and either the
// magic reaches the server or the join fails before a byte of it is sent.
TEST_F(OpensslPeer, TheJoiningSideTrustsOnlyTheLinksCertificateForTheRoomsAddress) {
  // The tool marks a self-signed certificate as an authority unless told otherwise.
  const std::string leaf = ";basicConstraints=critical,CA:FALSE";
  const std::string good_san = "subjectAltName=IP:127.0.0.1";
  const Made room = make_certificate("room", "P-256", good_san + leaf);
  const Made other = make_certificate("other", "P-256", good_san + leaf);
  const Made elsewhere = make_certificate("elsewhere", "P-256", "subjectAltName=IP:127.0.0.2" + leaf);
  const Made p384 = make_certificate("p384", "P-384", good_san + leaf);
  const Made two_names = make_certificate("two", "P-256", "subjectAltName=IP:127.0.0.2,IP:127.0.0.1" + leaf);
  const Made authority = make_certificate("ca", "P-256", good_san + ";basicConstraints=critical,CA:TRUE");
  // Valid from 2001 until 2002: `openssl ca` signs the room's request with its own key.
  Made expired{m_folder / "expired.pem", room.key, {}};
  {
    std::ofstream(m_folder / "index.txt");
    std::ofstream(m_folder / "serial") << "01\n";
    std::ofstream(m_folder / "ca.cnf") << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << (m_folder / "index.txt").string()
                                        << "\nnew_certs_dir=" << m_folder.string()
                                        << "\nserial=" << (m_folder / "serial").string()
                                        << "\ndefault_md=sha256\npolicy=p\ncopy_extensions=copy\n[p]\ncommonName=supplied\n";
    const std::string request = (m_folder / "expired.csr").string();
    ASSERT_TRUE(run({"req", "-new", "-key", room.key.string(), "-subj", "/CN=room", "-addext", good_san, "-addext",
                     leaf.substr(1), "-out", request}));
    ASSERT_TRUE(run({"ca", "-batch", "-config", (m_folder / "ca.cnf").string(), "-selfsign", "-keyfile",
                     room.key.string(), "-in", request, "-startdate", "20010101000000Z", "-enddate",
                     "20020101000000Z", "-notext", "-out", expired.certificate.string()}));
    const fs::path der = m_folder / "expired.der";
    ASSERT_TRUE(run({"x509", "-in", expired.certificate.string(), "-outform", "DER", "-out", der.string()}));
    const std::string bytes = read_file(der);
    expired.der.assign(bytes.begin(), bytes.end());
  }

  struct Case {
    const char* name;
    const Made& trusted;
    const Made& presented;
    std::vector<std::string> server_options;
    bool accepted;
  };
  const Case cases[] = {
      {"the link's own certificate", room, room, {}, true},
      {"another key", room, other, {}, false},
      {"named for 127.0.0.2", elsewhere, elsewhere, {}, false},
      {"a P-384 key", p384, p384, {}, true},
      {"two addresses, one of them the room's", two_names, two_names, {}, true},
      {"marked as an authority", authority, authority, {}, true},
      {"expired", expired, expired, {}, false},
      {"TLS 1.2 only", room, room, {"-tls1_2"}, false},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.trusted.der.empty()) << c.name;
    std::vector<std::string> arguments{"s_server", "-accept",        "127.0.0.1:0", "-naccept", "1",
                                       "-cert",    c.presented.certificate.string(), "-key", c.presented.key.string()};
    arguments.insert(arguments.end(), c.server_options.begin(), c.server_options.end());
    OpensslProcess server(m_folder, "server", arguments, std::nullopt);
    ASSERT_TRUE(server.started()) << c.name;
    std::uint16_t port = 0;
    ASSERT_TRUE(wait_until([&] {
      const std::string text = server.output();
      const auto at = text.find("ACCEPT 127.0.0.1:");
      if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
      port = static_cast<std::uint16_t>(std::stoi(text.substr(at + 17)));
      return true;
    })) << c.name << ": the server never listened\n" << server.output();

    RoomKey key{};
    key.fill(0x33);
    const RoomAddress address{Address::v4(127, 0, 0, 1, port), 0};
    auto joined = join_lan_room_by_invitation(format_lan_invitation(address, key, c.trusted.der), quick_options());
    ASSERT_TRUE(joined) << c.name;
    const std::optional<LanEvent> ended = final_event_of(*joined);
    ASSERT_TRUE(ended) << c.name << ": the join never ended";
    const bool magic_arrived = server.output().find("VESKAL1") != std::string::npos;
    EXPECT_EQ(magic_arrived, c.accepted) << c.name << "\n" << server.output();
    if (!c.accepted) {
      EXPECT_EQ(ended->kind, LanEvent::Kind::Failed) << c.name;
      EXPECT_EQ(ended->text, "Не удалось подтвердить подлинность локальной комнаты") << c.name;
    }
  }
}

// The host against `openssl s_client`: its certificate verifies for the
// room's IP address and for no other, it speaks TLS 1.3 with the room's
// suites and groups only, and after a wrong magic or key it closes without
// sending a byte, while the right ones get a framed answer to a real offer.
TEST_F(OpensslPeer, TheHostSpeaksOnlyTlsOneThreeAndAnswersOnlyTheRightKey) {
  auto room = start_lan_room(k_loopback, quick_options());
  ASSERT_TRUE(room);
  std::optional<LanInvitation> invitation;
  ASSERT_TRUE(wait_until([&] {
    while (auto event = room->take_next_event()) {
      if (event->kind == LanEvent::Kind::Started) {
        auto parsed = parse_lan_invitation(event->text);
        if (parsed) invitation = std::move(*parsed);
      }
    }
    return invitation.has_value();
  })) << "the host never started";
  const fs::path der = m_folder / "room.der";
  const fs::path pem = m_folder / "room.pem";
  std::ofstream(der, std::ios::binary).write(reinterpret_cast<const char*>(invitation->certificate.data()),
                                             static_cast<std::streamsize>(invitation->certificate.size()));
  ASSERT_TRUE(run({"x509", "-inform", "DER", "-in", der.string(), "-out", pem.string()}));
  const std::string text = [&] {
    OpensslProcess shown(m_folder, "shown", {"x509", "-in", pem.string(), "-noout", "-text"});
    (void)shown.wait();
    return shown.output();
  }();
  EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos) << text;
  EXPECT_NE(text.find("prime256v1"), std::string::npos) << text;
  EXPECT_NE(text.find("IP Address:127.0.0.1"), std::string::npos) << text;

  auto session = media::voice::VoiceSession::create(k_loopback);
  ASSERT_TRUE(session) << session.error();
  auto offer = session->create_offer();
  ASSERT_TRUE(offer);
  std::string framed;
  for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(static_cast<char>((offer->size() >> shift) & 0xFF));
  framed += *offer;
  const std::string magic(k_lan_magic.begin(), k_lan_magic.end());
  const std::string key(invitation->key.begin(), invitation->key.end());
  std::string wrong_magic = magic;
  wrong_magic[6] = '2';
  std::string wrong_key = key;
  wrong_key.back() = static_cast<char>(wrong_key.back() ^ 1);

  const std::string port = std::to_string(invitation->room.address.port);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    bool verified;  // the handshake completed with the certificate checked
    bool answered;  // the framed SDP answer came back
  };
  const Case cases[] = {
      {"the right magic, key and offer", {"-tls1_3", "-verify_ip", "127.0.0.1"}, magic + key + framed, true, true},
      {"a wrong magic", {"-tls1_3", "-verify_ip", "127.0.0.1"}, wrong_magic + key + framed, true, false},
      {"a wrong last key byte", {"-tls1_3", "-verify_ip", "127.0.0.1"}, magic + wrong_key + framed, true, false},
      {"the certificate asked for 127.0.0.2", {"-verify_ip", "127.0.0.2"}, magic + key, false, false},
      {"TLS 1.2 only", {"-tls1_2", "-verify_ip", "127.0.0.1"}, magic + key, false, false},
      {"a suite the room does not take", {"-ciphersuites", "TLS_AES_128_CCM_SHA256"}, magic + key, false, false},
      {"a group the room does not take", {"-groups", "X448"}, magic + key, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"s_client", "-connect", "127.0.0.1:" + port, "-CAfile", pem.string(),
                                       "-verify_return_error", "-quiet"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    OpensslProcess client(m_folder, "client", arguments, c.input);
    ASSERT_TRUE(client.started()) << c.name;
    // The host closes a refused connection at once and a silent accepted one
    // after its keep-alive silence; the client ends with the connection.
    ASSERT_TRUE(client.wait(30s)) << c.name << ": openssl s_client never ended\n" << client.output();
    const std::string output = client.output();
    // The handshake's end: the host's certificate checked, and no alert either way.
    EXPECT_EQ(output.find("verify return:1") != std::string::npos && output.find("verify error") == std::string::npos &&
                  output.find("alert") == std::string::npos,
              c.verified)
        << c.name << "\n" << output;
    EXPECT_EQ(output.find("v=0") != std::string::npos, c.answered) << c.name << "\n" << output;
  }

  // The host's order of groups and suites decides, whatever order the client lists them in.
  struct Order {
    std::vector<std::string> options;
    std::string chosen;
  };
  const Order orders[] = {
      {{"-groups", "P-384:P-256:X25519"}, "Server Temp Key: X25519"},
      {{"-groups", "P-384:P-256"}, "Server Temp Key: ECDH, prime256v1"},
      {{"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"},
       "TLS_AES_256_GCM_SHA384"},
  };
  for (const auto& order : orders) {
    std::vector<std::string> arguments{"s_client", "-connect", "127.0.0.1:" + port, "-CAfile", pem.string(),
                                       "-verify_return_error", "-brief", "-tls1_3"};
    arguments.insert(arguments.end(), order.options.begin(), order.options.end());
    OpensslProcess client(m_folder, "order", arguments, magic + wrong_key);
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.wait(30s)) << "openssl s_client never ended\n" << client.output();
    EXPECT_NE(client.output().find(order.chosen), std::string::npos) << order.options.back() << "\n" << client.output();
  }
}

}  // namespace openssl_peer_test
}  // namespace veska::platform::lan
