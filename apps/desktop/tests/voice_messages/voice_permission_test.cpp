// Whether a chat takes voice messages, on the test clock against the kit's
// fake chat service, whose policy answers a test holds back when it needs to
// see the undetermined state: one request per conversation, a late answer
// dropped, a failure keeping what was known, the community's block over its
// room's; and a recording during a call silencing it and giving back its own
// switches afterwards.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace voice_permission_test {

using veska::testing::ChatFault;
using veska::testing::ChatRoute;
using veska::testing::FakeChatService;
using veska::testing::LoopbackServer;
using voice_messages::CallAudio;
using voice_messages::MutePair;

const protocol::Uuid k_anna = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value();
const protocol::Uuid k_boris = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000002").value();

/// A signed-in online view whose session lives at the fake chat service:
/// chat 0 "Избранное", chats 1 and 2 direct conversations with Анна and
/// Борис, a community room at 3; the server announces voice messages and
/// their privacy.
struct VoiceChats : testing::OnlineFixture {
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::Off).value();
  FakeChatService chats{*server, std::string(testing::k_account)};
  std::string anna_key = chats.add_conversation({.id = k_anna.to_string(), .username = "anna"});
  std::string boris_key = chats.add_conversation({.id = k_boris.to_string(), .username = "boris"});
  platform::testing::ScopedFakeAudioHost host;
  protocol::Uuid own;

  VoiceChats() {
    server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json()}});
    open(ChatPreview::create_online(setup()));
    update([this](ChatPreview& view, ViewContext&) {
      const client_core::Connection connection{client_core::InstanceInfo::deserialize(testing::instance_json()).value(),
                                               server->base_url() + "/"};
      client_core::session::IssuedSession issued;
      issued.token = veska::Secret("token");
      issued.identity = client_core::session::Identity{protocol::Uuid::parse(testing::k_account).value(),
                                                       connection.info.installation_id, connection.info.installation_id,
                                                       protocol::Uuid::parse(testing::k_session_id).value(), 100};
      view.online->session = std::make_shared<const client_core::session::Session>(
          client_core::session::attach_session(connection, std::move(issued)).value());
      own = view.online->session->account_id();
      for (const protocol::Uuid& peer : {own, k_anna, k_boris}) {
        ChatEntry& entry = view.chats.emplace_back();
        entry.direct.emplace();
        entry.direct->first_member = own;
        entry.direct->second_member = peer;
        entry.favourites = peer == own;
      }
      CommunityEntry& community = view.communities.emplace_back();
      community.rooms.emplace_back().chat_index = 3;
      view.chats.emplace_back().room = RoomLink{0, 0};
      const auto key = view.online->session->account_key();
      view.message_tools->capability_sets.voice.insert(key);
      view.message_tools->capability_sets.voice_privacy.insert(key);
    });
  }
  ~VoiceChats() { server->stop(); }
  VoiceChats(const VoiceChats&) = delete;
  VoiceChats& operator=(const VoiceChats&) = delete;

  void select_and_refresh(std::size_t chat) {
    update([chat](ChatPreview& view, ViewContext& cx) {
      view.selected_chat = chat;
      voice_messages::refresh_voice_message_policy(view, cx);
    });
  }
  /// The next policy answer waits for `release`.
  void hold_next_answer() { chats.fail(ChatRoute::VoicePolicy, {.kind = ChatFault::Kind::Stall}); }
  void wait_for_requests(std::size_t count) {
    testing::wait_real([&] { platform->run_until_idle(); return chats.voice_policy_requests() >= count; },
                       "the policy requests");
  }
  /// Waits until the slot's request is settled.
  void wait_settled() {
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          return !read().message_tools->voice_policy->pending;
        },
        "the policy answer");
  }
  /// Lets the held answers go and waits until the slot's request is settled.
  void release() {
    server->release_stalls();
    wait_settled();
  }
  [[nodiscard]] bool may_send(std::size_t chat) const { return voice_messages::may_send_voice(read(), chat); }
};

TEST(VoicePermission, OneRequestPerConversationGatesTheButtonAndDropsALateAnswer) {
  VoiceChats fx;
  // Favourites are never asked about and always take voice messages.
  fx.select_and_refresh(0);
  EXPECT_TRUE(fx.may_send(0));

  // Two refreshes of Анна's conversation: one request; undetermined refuses.
  fx.hold_next_answer();
  fx.select_and_refresh(1);
  fx.select_and_refresh(1);
  fx.wait_for_requests(1);
  EXPECT_EQ(fx.chats.voice_policy_requests(), 1U);
  EXPECT_EQ(fx.anna_key, protocol::DmKey::create(fx.own, k_anna)->to_string());
  EXPECT_FALSE(fx.may_send(1));
  EXPECT_FALSE(voice_messages::voice_blocked_in_chat(fx.read(), 1));

  fx.release();
  EXPECT_TRUE(fx.may_send(1));
  EXPECT_FALSE(fx.read().message_tools->voice_policy->pending);

  // Asked again, the known answer holds until the new one says otherwise.
  fx.chats.set_voice_blocked(fx.anna_key, true);
  fx.hold_next_answer();
  fx.select_and_refresh(1);
  fx.wait_for_requests(2);
  EXPECT_TRUE(fx.may_send(1));
  fx.release();
  EXPECT_FALSE(fx.may_send(1));
  EXPECT_TRUE(voice_messages::voice_blocked_in_chat(fx.read(), 1));

  // A failure keeps what was known.
  fx.chats.fail(ChatRoute::VoicePolicy, {.kind = ChatFault::Kind::Status, .status = 500});
  fx.select_and_refresh(1);
  fx.wait_for_requests(3);
  fx.wait_settled();
  EXPECT_TRUE(voice_messages::voice_blocked_in_chat(fx.read(), 1));

  // Борис's conversation replaces the slot; an answer to a request before
  // that changes nothing.
  const std::uint64_t anna_revision = fx.read().message_tools->voice_policy_revision;
  fx.hold_next_answer();
  fx.select_and_refresh(2);
  fx.wait_for_requests(4);
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    voice_messages::on_voice_message_policy_loaded(view, client_core::message_actions::VoiceMessagePolicy{false},
                                                   anna_revision, cx);
  });
  EXPECT_FALSE(fx.may_send(2));
  EXPECT_TRUE(fx.read().message_tools->voice_policy->pending);
  fx.release();
  EXPECT_TRUE(fx.may_send(2));
  // One slot for the view: Анна's block is forgotten until she is asked again.
  EXPECT_FALSE(voice_messages::voice_blocked_in_chat(fx.read(), 1));
}

TEST(VoicePermission, TheCommunityBlockHoldsOverItsRoomsFlag) {
  VoiceChats fx;
  struct Case {
    bool community;
    bool room;
    bool blocked;
  };
  for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}, Case{true, true, true}}) {
    fx.update([&](ChatPreview& view, ViewContext&) {
      view.communities[0].block_voice_messages = c.community;
      view.communities[0].rooms[0].block_voice_messages = c.room;
    });
    EXPECT_EQ(voice_messages::voice_blocked_in_chat(fx.read(), 3), c.blocked) << c.community << c.room;
  }
}

TEST(VoicePermission, ARecordingDuringACallSilencesItAndGivesItsSwitchesBack) {
  VoiceChats fx;
  fx.select_and_refresh(1);
  fx.wait_for_requests(1);
  fx.wait_settled();
  ASSERT_TRUE(fx.may_send(1));

  auto start = [&] {
    fx.update([](ChatPreview& view, ViewContext& cx) { voice_messages::start_voice_recording(view, 1, 0, true, cx); });
  };
  auto cancel = [&] {
    fx.update([](ChatPreview& view, ViewContext& cx) { voice_messages::cancel_voice_recording(view, cx); });
  };

  // A tracked call muted but hearing: silenced while recording, its own pair kept.
  fx.update([](ChatPreview& view, ViewContext&) {
    view.voice_messages->call_audio = CallAudio{MutePair{true, false}, std::nullopt};
  });
  start();
  ASSERT_TRUE(fx.read().voice_messages->voice_recording.has_value());
  EXPECT_TRUE(fx.read().voice_messages->recording_in_call);
  EXPECT_EQ(fx.read().voice_messages->call_audio->current, (MutePair{true, true}));
  EXPECT_EQ(fx.read().voice_messages->call_audio->saved, (MutePair{true, false}));
  // A second start while one runs changes nothing.
  start();
  EXPECT_EQ(fx.read().voice_messages->call_audio->saved, (MutePair{true, false}));
  cancel();
  EXPECT_FALSE(fx.read().voice_messages->voice_recording.has_value());
  EXPECT_FALSE(fx.read().voice_messages->recording_in_call);
  EXPECT_EQ(fx.read().voice_messages->call_audio->current, (MutePair{true, false}));
  EXPECT_FALSE(fx.read().voice_messages->call_audio->saved.has_value());

  // An untracked voice room: silenced, then both switches off again; a
  // microphone that does not open gives the room back at once.
  fx.update([](ChatPreview& view, ViewContext&) {
    view.voice_messages->call_audio = CallAudio{};
    view.community_view->voice_session.emplace().connected = true;
  });
  start();
  EXPECT_TRUE(fx.read().community_view->voice_session->own_muted &&
              fx.read().community_view->voice_session->own_deafened);
  cancel();
  EXPECT_FALSE(fx.read().community_view->voice_session->own_muted ||
               fx.read().community_view->voice_session->own_deafened);
  fx.host->capture.open_failure = platform::voice::AudioFailure::NoDevice;
  start();
  EXPECT_FALSE(fx.read().voice_messages->voice_recording.has_value());
  EXPECT_FALSE(fx.read().voice_messages->recording_in_call);
  EXPECT_FALSE(fx.read().community_view->voice_session->own_muted ||
               fx.read().community_view->voice_session->own_deafened);
  EXPECT_EQ(fx.read().message_tools->composer_states.at(1).error, "Микрофон недоступен");
}

}  // namespace voice_permission_test
}  // namespace
}  // namespace veska::desktop::chat_preview
