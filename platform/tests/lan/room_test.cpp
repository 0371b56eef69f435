#include "veska/platform/lan/room.hpp"

#include <cstring>

#include "lan_test_support.hpp"
#include "lan/room_internals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "veska/base/log.hpp"
#include "veska/media/net/tcp_socket.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "veska/platform/lan/tls.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::platform::lan {
namespace room_test {

using namespace std::chrono_literals;
using media::rtc::Address;

const Address k_loopback = Address::v4(127, 0, 0, 1, 0);

using test_support::fake_audio_options;
using test_support::next_event_of;
using test_support::quick_timings;
using test_support::wait_until;

struct HostedRoom {
  LanRoomHandle handle;
  LanInvitation invitation;
  std::string link;
};

HostedRoom host_room(LanRoomOptions options = fake_audio_options()) {
  auto handle = start_lan_room(k_loopback, std::move(options));
  EXPECT_TRUE(handle);
  auto started = next_event_of(*handle, LanEvent::Kind::Started);
  EXPECT_TRUE(started) << "the host never reported its link";
  auto invitation = parse_lan_invitation(started ? started->text : "");
  EXPECT_TRUE(invitation);
  return {std::move(*handle), std::move(*invitation), started ? started->text : ""};
}

// A joining side written out by hand: a TLS connection with the room's
// certificate, then whatever the case sends.
struct RawPeer {
  std::unique_ptr<TlsLanStream> stream;

  static std::optional<RawPeer> connect(const LanInvitation& invitation, const LanTimings& timings = quick_timings()) {
    auto socket = media::net::TcpSocket::connect(invitation.room.address, 2000ms);
    if (!socket || !configure_lan_socket(*socket, timings)) return std::nullopt;
    auto config = LanClientConfig::create(invitation.certificate);
    if (!config) return std::nullopt;
    auto stream = TlsLanStream::client(std::move(*socket), *config, invitation.room.address, timings);
    if (!stream) return std::nullopt;
    return RawPeer{std::move(*stream)};
  }

  bool authenticate(const RoomKey& key) {
    return stream->handshake() && stream->write_all(k_lan_magic) && stream->write_all(key) && stream->flush();
  }

  // Sends a real offer and reads the host's answer.
  std::optional<std::string> offer(media::voice::VoiceSession& session) {
    auto offer = session.create_offer();
    if (!offer || !write_lan_message(*stream, *offer)) return std::nullopt;
    auto answer = read_lan_message(*stream);
    if (!answer) return std::nullopt;
    return *answer;
  }

  // One keep-alive byte (or another), and the host's one-byte answer.
  std::optional<std::uint8_t> keep_alive(std::uint8_t byte = k_keep_alive_byte) {
    const std::array<std::uint8_t, 1> out{byte};
    if (!stream->write_all(out)) return std::nullopt;
    std::array<std::uint8_t, 1> in{};
    if (!read_exact_tls(*stream, in)) return std::nullopt;
    return in[0];
  }

  // Whether the host closed the connection (within the read limit) without a byte.
  bool closed_without_bytes() {
    std::array<std::uint8_t, 16> buffer{};
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto got = stream->read_some(buffer);
      if (got) return *got == 0;
      if (!is_transient_io_error(got.error())) return true;
    }
    return false;
  }
};

// A host written out by hand for the joining side's cases: it takes one
// joiner, answers its offer with a real voice session, then answers every
// keep-alive byte with `answers[step]` while the test moves `step` on; past
// the last answer it reads on and stays silent.
class ScriptedHost {
 public:
  explicit ScriptedHost(std::vector<std::uint8_t> answers) : m_answers(std::move(answers)) {
    auto credentials = RoomCredentials::create(k_loopback);
    auto listener = media::net::TcpListener::listen(k_loopback);
    if (!credentials || !listener || !listener->set_non_blocking()) return;
    auto config = LanServerConfig::create(*credentials);
    if (!config) return;
    m_invitation.room.address = *listener->local_address();
    m_invitation.key.fill(0x5A);
    m_invitation.certificate = credentials->certificate_der();
    m_thread = std::thread([this, listener = std::move(*listener), config = *config]() mutable {
      serve(listener, std::move(config));
    });
  }
  ~ScriptedHost() {
    m_quit.store(true);
    if (m_thread.joinable()) m_thread.join();
  }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  [[nodiscard]] std::string link() const {
    return format_lan_invitation(m_invitation.room, m_invitation.key, m_invitation.certificate);
  }
  void next_answer() { m_step.fetch_add(1); }

 private:
  void serve(media::net::TcpListener& listener, std::shared_ptr<const LanServerConfig> config) {
    std::optional<media::net::TcpSocket> accepted;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!m_quit.load() && std::chrono::steady_clock::now() < deadline) {
      if (auto socket = listener.accept()) {
        accepted = std::move(*socket);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (!accepted || !configure_lan_socket(*accepted, quick_timings())) return;
    auto stream = TlsLanStream::server(std::move(*accepted), std::move(config), quick_timings());
    if (!stream) return;
    (*stream)->set_stop(&m_quit);
    std::array<std::uint8_t, 40> magic_and_key{};
    if (!read_exact_tls(**stream, magic_and_key)) return;
    auto offer = read_lan_message(**stream);
    auto session = media::voice::VoiceSession::create(k_loopback);
    if (!offer || !session) return;
    auto answer = session->accept_offer(*offer);
    if (!answer || !write_lan_message(**stream, *answer) || !(*stream)->set_receive_limit(50ms)) return;
    while (!m_quit.load()) {
      std::array<std::uint8_t, 1> byte{};
      auto got = (*stream)->read_some(byte);
      if (!got && is_transient_io_error(got.error())) continue;
      if (!got || *got == 0) return;
      const std::size_t step = m_step.load();
      if (step >= m_answers.size()) continue;
      const std::array<std::uint8_t, 1> count{m_answers[step]};
      if (!(*stream)->write_all(count)) return;
    }
  }

  std::vector<std::uint8_t> m_answers;
  std::atomic<std::size_t> m_step{0};
  std::atomic<bool> m_quit{false};
  LanInvitation m_invitation;
  std::thread m_thread;
};

#ifndef _WIN32
// An idle TCP connection from another computer of the network: a source
// address of its own in 127/8, nothing sent.
class IdleConnection {
 public:
  static std::optional<IdleConnection> open(const Address& source, const Address& room) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    IdleConnection made(fd);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    std::memcpy(&from.sin_addr, source.ip.data(), 4);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(room.port);
    std::memcpy(&to.sin_addr, room.ip.data(), 4);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      return std::nullopt;
    }
    return made;
  }
  IdleConnection(IdleConnection&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  IdleConnection& operator=(IdleConnection&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  ~IdleConnection() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // The host closed it (or sent something, which it never should).
  [[nodiscard]] bool ended() const {
    pollfd wanted{m_fd, POLLIN, 0};
    return ::poll(&wanted, 1, 0) != 0;
  }

 private:
  explicit IdleConnection(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

const Address k_other_computer = Address::v4(127, 0, 0, 2, 0);

// Other computers of the network (127.0.0.2 and on, one source address
// each) that keep `per_address` idle connections each open to the room,
// opening a new one as soon as the host closes one, until it is destroyed.
class IdleFlood {
 public:
  explicit IdleFlood(Address room, int addresses = 1, int per_address = 7) {
    m_thread = std::thread([this, room, addresses, per_address] {
      std::vector<std::pair<Address, std::optional<IdleConnection>>> held;
      for (int computer = 0; computer < addresses; ++computer) {
        for (int i = 0; i < per_address; ++i) {
          held.emplace_back(Address::v4(127, 0, 0, static_cast<std::uint8_t>(2 + computer), 0), std::nullopt);
        }
      }
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!m_quit.load() && std::chrono::steady_clock::now() < deadline) {
        for (auto& [source, connection] : held) {
          if (connection && !connection->ended()) continue;
          connection = IdleConnection::open(source, room);
          if (connection) m_opened.fetch_add(1);
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~IdleFlood() {
    m_quit.store(true);
    m_thread.join();
  }
  IdleFlood(const IdleFlood&) = delete;
  IdleFlood& operator=(const IdleFlood&) = delete;
  [[nodiscard]] int opened() const { return m_opened.load(); }

 private:
  std::atomic<bool> m_quit{false};
  std::atomic<int> m_opened{0};
  std::thread m_thread;
};

TEST(LanRoom, SevenIdleConnectionsFromAnotherComputerDoNotKeepAJoinerOut) {
  HostedRoom room = host_room();
  IdleFlood flood(room.invitation.room.address);
  ASSERT_TRUE(wait_until([&] { return flood.opened() >= 7; }, 5s)) << "the flood never opened its connections";
  std::this_thread::sleep_for(200ms);  // the host has accepted them all by now
  // One try, as the product's join makes it.
  auto joined = join_lan_room_by_invitation(room.link, fake_audio_options());
  ASSERT_TRUE(joined);
  const bool counted = wait_until(
      [&] {
        if (auto event = joined->take_next_event(); event && event->kind == LanEvent::Kind::Failed) return true;
        return room.handle.participant_count() == 2 && joined->participant_count() == 2;
      },
      10s);
  ASSERT_TRUE(counted) << "the join never ended nor counted two";
  EXPECT_EQ(joined->participant_count(), 2U) << "the idle connections kept the joiner out";
  EXPECT_TRUE(wait_until([&] { return flood.opened() > 7; }, quick_timings().handshake + 3s))
      << "the host kept the idle connections open past its handshake bound";
}

// However many addresses the idle connections come from, and whether or not
// they fill the handshake budget by themselves, the product's join (one try
// each time) gets in: the budget closes an idle connection to make room.
TEST(LanRoom, IdleConnectionsFromManyAddressesDoNotKeepAJoinerOut) {
  struct Case {
    const char* name;
    int addresses;
    int per_address;
  };
  const Case cases[] = {
      {"4 addresses x 4", 4, 4},
      {"16 addresses x 1", 16, 1},
      {"16 addresses x 2", 16, 2},
  };
  // Nothing when the join counted two on both sides, else what went wrong.
  const auto join_once = [](HostedRoom& room) -> std::optional<std::string> {
    auto joined = join_lan_room_by_invitation(room.link, fake_audio_options());
    if (!joined) return std::string(joined.error().text());
    std::optional<LanEvent> ended;
    const bool settled = wait_until(
        [&] {
          while (auto event = joined->take_next_event()) {
            if (event->kind == LanEvent::Kind::Failed || event->kind == LanEvent::Kind::Ended) ended = event;
          }
          return ended || (room.handle.participant_count() == 2 && joined->participant_count() == 2);
        },
        10s);
    if (!settled) return "the join neither counted two nor ended";
    if (ended) return "the idle connections kept the joiner out (" + ended->text + ")";
    joined->release();
    if (!wait_until([&] { return room.handle.participant_count() == 1; })) return "the host kept the one who left";
    return std::nullopt;
  };
  for (const auto& c : cases) {
    HostedRoom room = host_room();
    IdleFlood flood(room.invitation.room.address, c.addresses, c.per_address);
    const int held = c.addresses * c.per_address;
    if (!wait_until([&] { return flood.opened() >= held; }, 10s)) {
      ADD_FAILURE() << c.name << ": the flood never opened its connections";
      continue;
    }
    std::this_thread::sleep_for(200ms);  // the host has accepted them all by now
    for (int join = 1; join <= 3; ++join) {
      if (auto failed = join_once(room)) {
        ADD_FAILURE() << c.name << ", join " << join << ": " << *failed;
        break;
      }
    }
    EXPECT_GT(flood.opened(), held) << c.name << ": the host never closed an idle connection for the joiner";
  }
}
#endif

// A host that takes one joiner and answers its offer a byte at a time, far
// slower than any bound of the joining side allows.
class TricklingHost {
 public:
  TricklingHost() {
    auto credentials = RoomCredentials::create(k_loopback);
    auto listener = media::net::TcpListener::listen(k_loopback);
    if (!credentials || !listener || !listener->set_non_blocking()) return;
    auto config = LanServerConfig::create(*credentials);
    if (!config) return;
    m_invitation.room.address = *listener->local_address();
    m_invitation.key.fill(0x5A);
    m_invitation.certificate = credentials->certificate_der();
    m_thread = std::thread([this, listener = std::move(*listener), config = *config]() mutable {
      serve(listener, std::move(config));
    });
  }
  ~TricklingHost() {
    m_quit.store(true);
    if (m_thread.joinable()) m_thread.join();
  }
  TricklingHost(const TricklingHost&) = delete;
  TricklingHost& operator=(const TricklingHost&) = delete;
  [[nodiscard]] std::string link() const {
    return format_lan_invitation(m_invitation.room, m_invitation.key, m_invitation.certificate);
  }

 private:
  void serve(media::net::TcpListener& listener, std::shared_ptr<const LanServerConfig> config) {
    std::optional<media::net::TcpSocket> accepted;
    while (!m_quit.load() && !accepted) {
      if (auto socket = listener.accept()) accepted = std::move(*socket);
      std::this_thread::sleep_for(5ms);
    }
    if (!accepted || !configure_lan_socket(*accepted, quick_timings())) return;
    auto stream = TlsLanStream::server(std::move(*accepted), std::move(config), quick_timings());
    if (!stream) return;
    (*stream)->set_stop(&m_quit);
    std::array<std::uint8_t, 40> magic_and_key{};
    if (!read_exact_tls(**stream, magic_and_key)) return;
    auto offer = read_lan_message(**stream);
    auto session = media::voice::VoiceSession::create(k_loopback);
    if (!offer || !session) return;
    auto answer = session->accept_offer(*offer);
    if (!answer) return;
    const auto size = static_cast<std::uint32_t>(answer->size());
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                    static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    bytes.insert(bytes.end(), answer->begin(), answer->end());
    for (const std::uint8_t byte : bytes) {
      const std::array<std::uint8_t, 1> one{byte};
      if (m_quit.load() || !(*stream)->write_all(one)) return;
      for (int wait = 0; wait < 20 && !m_quit.load(); ++wait) std::this_thread::sleep_for(10ms);
    }
  }

  std::atomic<bool> m_quit{false};
  LanInvitation m_invitation;
  std::thread m_thread;
};

TEST(LanRoom, AHostTricklingItsAnswerEndsTheJoinAtTheOfferDeadline) {
  TricklingHost host;
  LanTimings timings = quick_timings();
  timings.offer_deadline = 1500ms;
  const auto since = std::chrono::steady_clock::now();
  auto joined = join_lan_room_by_invitation(host.link(), fake_audio_options(timings));
  ASSERT_TRUE(joined);
  auto failed = next_event_of(*joined, LanEvent::Kind::Failed, 8s);
  ASSERT_TRUE(failed) << "the join still waits for the trickled answer";
  EXPECT_EQ(failed->text, "Обмен LAN прерван");
  EXPECT_LT(std::chrono::steady_clock::now() - since, timings.offer_deadline + 2s);
}

TEST(LanRoom, AHostThatFailsEndsFailedNotEnded) {
  // A LAN address this computer does not have: the listener cannot be opened.
  auto room = start_lan_room(Address::v4(10, 255, 255, 254, 0), fake_audio_options());
  ASSERT_TRUE(room);
  auto ended = test_support::final_event_of(*room, 5s);
  ASSERT_TRUE(ended) << "the host never ended";
  EXPECT_EQ(ended->kind, LanEvent::Kind::Failed);
  EXPECT_EQ(ended->text, "Не удалось открыть выбранный интерфейс LAN");
  // The user leaving (the flag the lobby's leave sets) still reads as Ended.
  HostedRoom left = host_room();
  left.handle.audio_state()->stopped.store(true);
  auto quiet = test_support::final_event_of(left.handle, 10s);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->kind, LanEvent::Kind::Ended);
}

TEST(LanRoom, HostAndJoinerCountEachOtherAndTheJoinerSeesTheRoomClose) {
  HostedRoom room = host_room();
  EXPECT_EQ(room.handle.participant_count(), 1U);
  auto participants = next_event_of(room.handle, LanEvent::Kind::Participants, 1s);
  ASSERT_TRUE(participants);
  EXPECT_EQ(participants->participants, 1U);

  auto joined = join_lan_room_by_invitation("  " + room.link + "\n", fake_audio_options());
  ASSERT_TRUE(joined) << joined.error().text();
  ASSERT_TRUE(wait_until([&] { return room.handle.participant_count() == 2 && joined->participant_count() == 2; }))
      << "host " << room.handle.participant_count() << ", joiner " << joined->participant_count();
  auto counted = next_event_of(*joined, LanEvent::Kind::Participants);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->participants, 2U);

  room.handle.release();
  auto ended = next_event_of(*joined, LanEvent::Kind::Ended);
  ASSERT_TRUE(ended) << "the joiner did not see the room close";
  EXPECT_EQ(joined->participant_count(), 0U);
}

TEST(LanRoom, LeavingAJoinedRoomDropsTheParticipant) {
  HostedRoom room = host_room();
  auto joined = join_lan_room_by_invitation(room.link, fake_audio_options());
  ASSERT_TRUE(joined);
  ASSERT_TRUE(wait_until([&] { return room.handle.participant_count() == 2; }));
  joined->release();
  ASSERT_TRUE(wait_until([&] { return room.handle.participant_count() == 1; })) << "the host kept the one who left";
}

TEST(LanRoom, JoinFailuresCarryTheirTexts) {
  HostedRoom room = host_room();
  HostedRoom other = host_room();
  // The other room's certificate: this host is not the one the link trusts.
  LanInvitation wrong_certificate = room.invitation;
  wrong_certificate.certificate = other.invitation.certificate;
  // A server on 127.0.0.1 whose certificate names 127.0.0.2.
  auto misnamed = RoomCredentials::create(Address::v4(127, 0, 0, 2, 0));
  ASSERT_TRUE(misnamed);
  auto misnamed_config = LanServerConfig::create(*misnamed);
  ASSERT_TRUE(misnamed_config);
  auto listener = media::net::TcpListener::listen(k_loopback);
  ASSERT_TRUE(listener);
  LanInvitation wrong_address = room.invitation;
  wrong_address.room.address.port = listener->local_address()->port;
  wrong_address.certificate = misnamed->certificate_der();
  std::thread misnamed_server([&] {
    auto accepted = listener->accept();
    if (!accepted || !configure_lan_socket(*accepted, quick_timings())) return;
    auto stream = TlsLanStream::server(std::move(*accepted), *misnamed_config, quick_timings());
    if (stream) (void)(*stream)->handshake();
  });
  auto closed = media::net::TcpListener::listen(k_loopback);
  ASSERT_TRUE(closed);
  LanInvitation nobody = room.invitation;
  nobody.room.address.port = closed->local_address()->port;
  closed = media::net::TcpListener();  // nobody listens there any more
  LanInvitation broken_certificate = room.invitation;
  broken_certificate.certificate.resize(10);

  struct Case {
    const char* name;
    LanInvitation invitation;
    std::string_view text;
  };
  const Case cases[] = {
      {"wrong certificate", wrong_certificate, "Не удалось подтвердить подлинность локальной комнаты"},
      {"wrong address", wrong_address, "Не удалось подтвердить подлинность локальной комнаты"},
      {"nobody listens", nobody, "Локальная комната недоступна"},
      {"broken certificate", broken_certificate, "Некорректный сертификат приглашения"},
  };
  for (const auto& c : cases) {
    const std::string link = format_lan_invitation(c.invitation.room, c.invitation.key, c.invitation.certificate);
    auto joined = join_lan_room_by_invitation(link, fake_audio_options());
    ASSERT_TRUE(joined) << c.name;
    auto failed = next_event_of(*joined, LanEvent::Kind::Failed);
    EXPECT_TRUE(failed) << c.name;
    if (failed) {
      EXPECT_EQ(failed->text, c.text) << c.name;
    }
  }
  misnamed_server.join();
  EXPECT_EQ(join_lan_room_by_invitation("veska-lan://8.8.8.8:1/v1/x.y").error().text(),
            "Некорректное приглашение в локальную комнату");
  EXPECT_EQ(start_lan_room(Address::v4(8, 8, 8, 8, 0)).error().text(), "Выберите локальный адрес интерфейса");
}

TEST(LanRoom, AWrongMagicOrKeyIsClosedWithoutAByte) {
  HostedRoom room = host_room();
  RoomKey last_byte = room.invitation.key;
  last_byte[31] ^= 1;
  for (int variant = 0; variant < 2; ++variant) {
    auto peer = RawPeer::connect(room.invitation);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->stream->handshake());
    auto magic = k_lan_magic;
    if (variant == 0) magic[6] = '2';
    ASSERT_TRUE(peer->stream->write_all(magic));
    ASSERT_TRUE(peer->stream->write_all(variant == 0 ? room.invitation.key : last_byte));
    EXPECT_TRUE(peer->closed_without_bytes()) << variant;
  }
}

TEST(LanRoom, KeepAlivesAreAnsweredAndAWrongByteOrSilenceEndsThePeer) {
  HostedRoom room = host_room();
  auto session = media::voice::VoiceSession::create(k_loopback);
  ASSERT_TRUE(session) << session.error();
  auto peer = RawPeer::connect(room.invitation);
  ASSERT_TRUE(peer && peer->authenticate(room.invitation.key));
  ASSERT_TRUE(peer->offer(*session)) << "no answer to a real offer";
  // The peer's voice never comes up: it is answered but not counted.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peer->keep_alive(), std::optional<std::uint8_t>(1));
  EXPECT_FALSE(peer->keep_alive(0x02)) << "a byte other than 0x01 must end the connection";

  auto silent_session = media::voice::VoiceSession::create(k_loopback);
  ASSERT_TRUE(silent_session);
  auto silent = RawPeer::connect(room.invitation);
  ASSERT_TRUE(silent && silent->authenticate(room.invitation.key));
  ASSERT_TRUE(silent->offer(*silent_session));
  const auto since = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_until([&] { return silent->closed_without_bytes(); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - since, quick_timings().silence - 50ms);
}

TEST(LanRoom, TheEighthConnectionIsRefused) {
  HostedRoom room = host_room();
  std::vector<RawPeer> held;
  for (int i = 0; i < 7; ++i) {
    auto peer = RawPeer::connect(room.invitation);
    ASSERT_TRUE(peer && peer->authenticate(room.invitation.key)) << i;
    held.push_back(std::move(*peer));
  }
  // A place is taken once the key matched: the eighth is closed at once
  // when the host counted the seven already, else right after its key,
  // and gets no byte of the protocol either way.
  auto eighth = RawPeer::connect(room.invitation);
  ASSERT_TRUE(eighth);
  if (eighth->authenticate(room.invitation.key)) {
    EXPECT_TRUE(eighth->closed_without_bytes()) << "the eighth joining computer was kept";
  }
}

TEST(LanRoom, EveryJoinerHearsTheHostsCountUpToEight) {
  HostedRoom room = host_room();
  std::vector<LanRoomHandle> joiners;
  for (std::size_t people = 2; people <= k_max_room_people; ++people) {
    auto joined = join_lan_room_by_invitation(room.link, fake_audio_options());
    ASSERT_TRUE(joined);
    joiners.push_back(std::move(*joined));
    // Each joiner's count is the host's answer to its keep-alive bytes.
    ASSERT_TRUE(wait_until([&] {
      if (room.handle.participant_count() != people) return false;
      for (const auto& joiner : joiners) {
        if (joiner.participant_count() != people) return false;
      }
      return true;
    })) << "the room never counted " << people << " (host: " << room.handle.participant_count() << ")";
  }
  auto ninth = join_lan_room_by_invitation(room.link, fake_audio_options());
  ASSERT_TRUE(ninth);
  auto refused = next_event_of(*ninth, LanEvent::Kind::Failed);
  ASSERT_TRUE(refused) << "a ninth person got into the room";
  EXPECT_EQ(refused->text, "Не удалось подтвердить подлинность локальной комнаты");
  joiners.pop_back();
  EXPECT_TRUE(wait_until([&] { return joiners.front().participant_count() == 7; }))
      << "the count did not follow the one who left: " << joiners.front().participant_count();
}

TEST(LanRoom, TheJoiningSideFollowsTheHostsAnswersAndEndsOnABadOneOrSilence) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> counts;  // answered in turn, each until the joiner shows it
    std::optional<std::uint8_t> last;  // then this byte, or silence
    LanEvent::Kind end;
    std::string_view text;
  };
  const Case cases[] = {
      {"a count of 3 then 8, then 9", {3, 8}, 9, LanEvent::Kind::Failed, "Некорректный ответ локальной комнаты"},
      {"a count of 0", {}, 0, LanEvent::Kind::Failed, "Некорректный ответ локальной комнаты"},
      {"a count of 2, then silence", {2}, std::nullopt, LanEvent::Kind::Ended, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> answers = c.counts;
    if (c.last) answers.push_back(*c.last);
    ScriptedHost host(answers);
    auto joined = join_lan_room_by_invitation(host.link(), fake_audio_options());
    ASSERT_TRUE(joined) << c.name;
    for (const std::uint8_t count : c.counts) {
      ASSERT_TRUE(wait_until([&] { return joined->participant_count() == count; }))
          << c.name << ": the joiner never showed " << int{count} << ", it shows " << joined->participant_count();
      host.next_answer();
    }
    const auto since = std::chrono::steady_clock::now();
    auto ended = next_event_of(*joined, c.end);
    ASSERT_TRUE(ended) << c.name;
    EXPECT_EQ(ended->text, c.text) << c.name;
    EXPECT_EQ(joined->participant_count(), 0U) << c.name;
    if (!c.last) {
      EXPECT_GE(std::chrono::steady_clock::now() - since, quick_timings().silence - 50ms) << c.name;
    }
  }
}

TEST(LanRoom, NeitherTheRoomKeyNorTheLinkReachesTheLog) {
  const veska::log::Level level = veska::log::min_level();
  veska::log::set_min_level(veska::log::Level::Trace);
  std::string link;
  RoomKey key{};
  ::testing::internal::CaptureStderr();
  constexpr veska::log::Logger k_probe{"test"};
  k_probe.trace("the capture reads trace records");
  {
    HostedRoom room = host_room();
    link = room.link;
    key = room.invitation.key;
    auto joined = join_lan_room_by_invitation(room.link, fake_audio_options());
    EXPECT_TRUE(joined);
    EXPECT_TRUE(joined && wait_until([&] { return joined->participant_count() == 2; }));
    room.handle.release();
    if (joined) (void)next_event_of(*joined, LanEvent::Kind::Ended);
  }
  const std::string written = ::testing::internal::GetCapturedStderr();
  veska::log::set_min_level(level);

  std::string hex_lower;
  std::string hex_upper;
  for (const std::uint8_t byte : key) {
    static constexpr char k_lower[] = "0123456789abcdef";
    static constexpr char k_upper[] = "0123456789ABCDEF";
    hex_lower += {k_lower[byte >> 4], k_lower[byte & 15]};
    hex_upper += {k_upper[byte >> 4], k_upper[byte & 15]};
  }
  const std::string url = encode_base64url(key);
  std::string standard = url;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  EXPECT_NE(written.find("the capture reads trace records"), std::string::npos) << "the check would see nothing";
  for (const std::string& secret : {hex_lower, hex_upper, url, standard, link}) {
    EXPECT_EQ(written.find(secret), std::string::npos) << "the log holds " << secret;
  }
  EXPECT_EQ(written.find("veska-lan://"), std::string::npos);
}

TEST(LanRoomMix, EachParticipantHearsEverybodyButItself) {
  // Powers of two add without rounding, so each share is exact.
  const float microphone_level = 1.0F / 2;
  const std::array<float, 4> voices{1.0F / 4, 1.0F / 8, 1.0F / 16, 1.0F / 32};
  std::array<float, 960> microphone{};
  microphone.fill(microphone_level);
  std::array<float, 960> sum{};
  std::array<std::array<float, 960>, 4> own{};
  for (std::size_t p = 0; p < voices.size(); ++p) {
    own[p].fill(voices[p]);
    for (auto& sample : sum) sample += voices[p];
  }
  for (std::size_t p = 0; p < voices.size(); ++p) {
    std::array<float, 960> output{};
    mix_without_own(microphone, sum, own[p], output);
    float others = microphone_level;
    for (std::size_t q = 0; q < voices.size(); ++q) {
      if (q != p) others += voices[q];
    }
    EXPECT_EQ(output[0], others) << p;
    EXPECT_EQ(output[959], others) << p;
  }
}

TEST(LanInterfaces, KeepsUpHostableAddressesInOrderOncePerAddress) {
  const auto six = [](std::string_view text) { return *Address::parse(text, 0); };
  std::vector<AdapterAddress> adapters = {
      {six("fd00::5"), "Ethernet", true},
      {Address::v4(10, 0, 0, 5, 0), "Ethernet", true},
      {Address::v4(192, 168, 56, 1, 0), "VirtualBox B", true},
      {Address::v4(192, 168, 56, 1, 0), "VirtualBox", true},
      {Address::v4(192, 168, 0, 10, 0), "Wi-Fi", false},
      {Address::v4(127, 0, 0, 1, 0), "lo", true},
      {Address::v4(8, 8, 4, 4, 0), "public", true},
      {six("fe80::1"), "Ethernet", true},
      {six("::1"), "lo", true},
      {Address::v4(169, 254, 10, 1, 0), "Ethernet", true},
  };
  const std::vector<LanInterface> expected = {
      {Address::v4(10, 0, 0, 5, 0), "Ethernet"},
      {Address::v4(192, 168, 56, 1, 0), "VirtualBox"},
      {six("fd00::5"), "Ethernet"},
  };
  EXPECT_EQ(usable_lan_interfaces(adapters), expected);
  auto listed = list_lan_interfaces();
  ASSERT_TRUE(listed) << listed.error().text();
  for (const auto& record : *listed) EXPECT_TRUE(is_hostable_interface_address(record.address)) << record.name;
}

#ifndef _WIN32
TEST(LanRoomStress, ABurstAndStalledHandshakesDoNotShutOutAGoodJoiner) {
  veska::testing::BusyCores busy;
  HostedRoom room = host_room();
  // Another computer opens a burst of connections and closes it, then keeps
  // seven that stall in the handshake.
  std::vector<IdleConnection> burst;
  for (int i = 0; i < 100; ++i) {
    if (auto connection = IdleConnection::open(k_other_computer, room.invitation.room.address)) {
      burst.push_back(std::move(*connection));
    }
  }
  burst.clear();
  std::this_thread::sleep_for(300ms);  // the host has seen the burst end by now
  std::vector<IdleConnection> stalled;
  for (int i = 0; i < 7; ++i) {
    auto connection = IdleConnection::open(k_other_computer, room.invitation.room.address);
    ASSERT_TRUE(connection);
    stalled.push_back(std::move(*connection));
  }
  std::this_thread::sleep_for(300ms);  // and has taken the stalled ones in
  auto session = media::voice::VoiceSession::create(k_loopback);
  ASSERT_TRUE(session);
  // The good joiner tries once, as the product's join does.
  auto good = RawPeer::connect(room.invitation);
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->authenticate(room.invitation.key)) << "the stalled connections shut the good joiner out";
  ASSERT_TRUE(good->offer(*session)) << "the good joiner got no answer";
  EXPECT_EQ(good->keep_alive(), std::optional<std::uint8_t>(1));
  const auto before_release = std::chrono::steady_clock::now();
  room.handle.release();  // joins the room thread, which joined every peer thread
  EXPECT_LT(std::chrono::steady_clock::now() - before_release, 3s);
}

// Handshakes from this computer that show a wrong key as fast as they can,
// until it is destroyed.
class WrongKeyPeers {
 public:
  explicit WrongKeyPeers(const LanInvitation& invitation) {
    m_thread = std::thread([this, invitation] {
      RoomKey wrong = invitation.key;
      wrong[0] ^= 1;
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!m_quit.load() && std::chrono::steady_clock::now() < deadline) {
        auto peer = RawPeer::connect(invitation);
        if (peer && peer->authenticate(wrong)) m_shown.fetch_add(1);
      }
    });
  }
  ~WrongKeyPeers() { stop(); }
  WrongKeyPeers(const WrongKeyPeers&) = delete;
  WrongKeyPeers& operator=(const WrongKeyPeers&) = delete;
  void stop() {
    m_quit.store(true);
    if (m_thread.joinable()) m_thread.join();
  }
  [[nodiscard]] int shown() const { return m_shown.load(); }

 private:
  std::atomic<bool> m_quit{false};
  std::atomic<int> m_shown{0};
  std::thread m_thread;
};

TEST(LanRoomStress, HandshakesClosedToMakeRoomRaceTheirKeysAndTheRoomsEnd) {
  veska::testing::BusyCores busy;
  for (int round = 1; round <= 3; ++round) {
    HostedRoom room = host_room();
    // Sixteen computers keep twice as many idle connections as the budget
    // holds, so the host closes handshakes for newcomers all the time, while
    // keys are read and shares given back on the peer threads.
    IdleFlood flood(room.invitation.room.address, 16, 2);
    WrongKeyPeers wrong_keys(room.invitation);
    ASSERT_TRUE(wait_until([&] { return flood.opened() >= 100 && wrong_keys.shown() >= 10; }, 15s))
        << "round " << round << ": " << flood.opened() << " idle connections opened, " << wrong_keys.shown()
        << " wrong keys shown";
    wrong_keys.stop();
    auto session = media::voice::VoiceSession::create(k_loopback);
    ASSERT_TRUE(session);
    auto good = RawPeer::connect(room.invitation);
    ASSERT_TRUE(good) << "round " << round;
    ASSERT_TRUE(good->authenticate(room.invitation.key)) << "round " << round << ": the good joiner was shut out";
    ASSERT_TRUE(good->offer(*session)) << "round " << round << ": the good joiner got no answer";
    EXPECT_EQ(good->keep_alive(), std::optional<std::uint8_t>(1)) << "round " << round;
    // The room ends while handshakes are still being closed for newcomers.
    const auto before_release = std::chrono::steady_clock::now();
    room.handle.release();
    EXPECT_LT(std::chrono::steady_clock::now() - before_release, 3s) << "round " << round;
  }
}
#endif

}  // namespace room_test
}  // namespace veska::platform::lan
