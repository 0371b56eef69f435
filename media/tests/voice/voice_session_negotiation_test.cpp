// A call's session: which interface addresses it takes, and offer/answer
// with its states and its refusals, texts byte for byte.

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "veska/media/voice/voice_session.hpp"
#include "voice/voice_session_access.hpp"

namespace veska::media::voice {
namespace {

// Port 0 leaves the choice of port to the system. A text that does not parse fails the test and
// yields a default address.
rtc::Address interface_ip(const char* text) {
  auto address = rtc::Address::parse(text, 0);
  EXPECT_TRUE(address) << text;
  return address.value_or(rtc::Address{});
}

VoiceSession loopback_session(ScreenSupport screen = ScreenSupport::Off) {
  VoiceSessionOptions options;
  options.screen = screen;
  auto session = VoiceSession::create(interface_ip("127.0.0.1"), std::move(options));
  EXPECT_TRUE(session) << session.error();
  return std::move(*session);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // A pattern that is missing fails the test; otherwise the unchanged offer would pass through and
  // the case would prove nothing.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The media id of the `nth` audio description (1-based) of a text.
std::string audio_mid(const std::string& text, int nth) {
  std::size_t at = 0;
  // Each search starts one character past the previous hit, so the loop ends on the nth
  // description.
  for (int i = 0; i < nth; ++i) at = text.find("m=audio", at + 1);
  if (at == std::string::npos) return {};
  const auto mid = text.find("a=mid:", at);
  // Skips the six characters of "a=mid:" and stops before the line break: "a=mid:2\r\n" gives "2".
  return text.substr(mid + 6, text.find("\r\n", mid) - mid - 6);
}

// An IPv4 link-local address of this machine's interfaces, when it has one.
std::optional<rtc::Address> link_local_interface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<rtc::Address> found;
  // The loop ends through its condition rather than a return, so the list is always freed below.
  for (ifaddrs* at = list; at != nullptr && !found; at = at->ifa_next) {
    // An interface without an address is listed with a null pointer.
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
    rtc::Address address;
    std::memcpy(address.ip.data(), &in->sin_addr, 4);
    if (address.ip[0] == 169 && address.ip[1] == 254) found = address;
  }
  freeifaddrs(list);
  return found;
}

TEST(VoiceSessionCreation, RefusesAddressesNoInterfaceHasBeforeOpeningASocket) {
  // The unspecified address and multicast groups, for IPv4 and IPv6. Their error differs from the
  // bind failure tested below, which shows that they are turned away earlier.
  for (const char* address : {"0.0.0.0", "239.1.1.1", "224.0.0.1", "::", "ff02::1", "ff0e::abcd"}) {
    auto session = VoiceSession::create(interface_ip(address));
    ASSERT_FALSE(session) << address;
    EXPECT_EQ(session.error(), "Для звонка требуется адрес сетевого интерфейса") << address;
  }
  // An address no interface of this machine has cannot be bound.
  auto unbound = VoiceSession::create(interface_ip("192.0.2.1"));
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error(), "Не удалось открыть UDP для звонка");
}

TEST(VoiceSessionCreation, LinkLocalAddressOpensTheSocketButIsNoIceCandidate) {
  const auto link_local = link_local_interface();
  if (!link_local) GTEST_SKIP() << "no interface with an IPv4 link-local address";
  auto session = VoiceSession::create(*link_local);
  ASSERT_FALSE(session);
  // The text is the ICE error and not the one for a failed UDP socket, so binding had already
  // succeeded.
  EXPECT_EQ(session.error(), "Некорректный ICE-адрес");
}

TEST(VoiceSessionCreation, BindsToTheInterfaceWithAPortOfItsOwn) {
  auto session = loopback_session();
  EXPECT_EQ(session.local_address().ip_text(), "127.0.0.1");
  // The session was created with port 0, so a nonzero port shows that the local address is read
  // back after binding.
  EXPECT_NE(session.local_address().port, 0);
  EXPECT_FALSE(session.media_ready());
  EXPECT_EQ(session.screen_audio_encoder().bitrate(), 128000);
  EXPECT_EQ(session.screen_audio_encoder().loss_percent(), 5);
}

TEST(VoiceSessionNegotiation, RefusesOperationsOutOfTurn) {
  auto caller = loopback_session();
  auto offer = caller.create_offer();
  ASSERT_TRUE(offer) << offer.error();
  auto again = caller.create_offer();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Предложение уже создано");
  // The session's own pending offer blocks it from taking the callee's role, with a different text
  // from that of a second offer.
  auto crossed = caller.accept_offer(*offer);
  ASSERT_FALSE(crossed);
  EXPECT_EQ(crossed.error(), "Согласование уже начато");

  auto callee = loopback_session();
  // An offer is no valid answer, yet the error is about the missing offer: the state is checked
  // before the text is parsed.
  auto stray = callee.accept_answer(*offer);
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error(), "Нет ожидающего предложения");

  // After any outcome of an answer the offer is no longer pending.
  auto broken = caller.accept_answer("v=0\r\nnot an answer\r\n");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Invalid SDP answer");
  auto late = caller.accept_answer(*offer);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Нет ожидающего предложения");
}

TEST(VoiceSessionNegotiation, AcceptsAnOfferAndItsAnswer) {
  auto caller = loopback_session();
  auto callee = loopback_session();
  auto offer = caller.create_offer();
  ASSERT_TRUE(offer) << offer.error();
  auto answer = callee.accept_offer(*offer);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(caller.accept_answer(*answer));
  // The callee takes over the media id that the caller chose for the voice.
  EXPECT_EQ(VoiceSessionTestAccess::voice_mid(callee), VoiceSessionTestAccess::voice_mid(caller));
  auto second = callee.accept_offer(*offer);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Согласование уже начато");
  auto reoffer = caller.create_offer();
  ASSERT_FALSE(reoffer);
  EXPECT_EQ(reoffer.error(), "Предложение уже создано");
}

TEST(VoiceSessionNegotiation, OffersItsVoiceOnlyBothWays) {
  struct Case {
    const char* direction;
    const char* failure;
  };
  for (const Case& c : {Case{"a=recvonly", "Согласован только односторонний звук"},
                        Case{"a=sendonly", "Согласован только односторонний звук"},
                        Case{"a=inactive", "Аудиодорожка отключена"}}) {
    auto caller = loopback_session();
    auto callee = loopback_session();
    auto offer = caller.create_offer();
    ASSERT_TRUE(offer) << offer.error();
    // A lone voice offer is rewritten, so the changed direction applies to its only audio.
    // Directions are seen from the caller: with "a=sendonly" the callee could hear but not be
    // heard.
    auto answer = callee.accept_offer(replace_all(*offer, "a=sendrecv", c.direction));
    ASSERT_FALSE(answer) << c.direction;
    EXPECT_EQ(answer.error(), c.failure) << c.direction;
  }
}

TEST(VoiceSessionNegotiation, TakesTheFirstUsableAudioAfterADisabledOne) {
  // A sharing caller offers voice, video, screen sound and the channel.
  auto caller = loopback_session(ScreenSupport::On);
  auto callee = loopback_session();
  auto offer = caller.create_offer();
  ASSERT_TRUE(offer) << offer.error();
  // Port 0 in a media line marks that medium as rejected. Only the first audio, the voice, is
  // changed, so the callee must settle on the second, whose id audio_mid reads from the offer.
  auto answer = callee.accept_offer(replace_first(*offer, "m=audio 9 ", "m=audio 0 "));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(VoiceSessionTestAccess::voice_mid(callee).value, audio_mid(*offer, 2));

  // With its only audio disabled, the offer has no voice.
  auto lone_caller = loopback_session();
  auto lone_callee = loopback_session();
  auto lone = lone_caller.create_offer();
  ASSERT_TRUE(lone);
  auto refused = lone_callee.accept_offer(replace_first(*lone, "m=audio 9 ", "m=audio 0 "));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Аудиодорожка отклонена");
}

TEST(VoiceSessionNegotiation, ScreensRemoteTextsBeforeParsingThem) {
  auto caller = loopback_session();
  auto offer = caller.create_offer();
  ASSERT_TRUE(offer) << offer.error();
  std::string candidates;
  // 65 lines are one over the limit on their own, whatever candidates the offer already holds. The
  // nine media lines below work the same way.
  for (int i = 0; i < 65; ++i) candidates += "a=candidate:" + std::to_string(i) + " 1 udp 1 192.0.2.1 9 typ host\r\n";
  std::string media;
  for (int i = 0; i < 9; ++i) media += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
  const std::string texts[] = {std::string(49153, 'a'), std::string("v=0\r\n\0\r\n", 8), *offer + candidates,
                               *offer + media, ""};
  for (const auto& text : texts) {
    // Each text gets a new callee, but the one caller is kept through all five refusals, because
    // the end of the test needs its offer still pending.
    auto callee = loopback_session();
    auto answer = callee.accept_offer(text);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Некорректное описание соединения") << text.size();
    auto refused = caller.accept_answer(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Некорректное описание соединения") << text.size();
  }
  // The screened answers left the offer pending.
  auto callee = loopback_session();
  auto answer = callee.accept_offer(*offer);
  ASSERT_TRUE(answer) << answer.error();
  // Differs from an answer that fails in the parser: a text refused by the screening does not use
  // up the offer, so the real answer is still accepted.
  EXPECT_TRUE(caller.accept_answer(*answer));
}

TEST(VoiceSessionNegotiation, NamesTheFailedParse) {
  auto callee = loopback_session();
  // Short and free of NUL bytes, the text gets past the screening, so the error comes from the
  // parser and has its own wording.
  auto answer = callee.accept_offer("v=0\r\nnot an offer\r\n");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Invalid SDP offer");
}

}  // namespace
}  // namespace veska::media::voice
