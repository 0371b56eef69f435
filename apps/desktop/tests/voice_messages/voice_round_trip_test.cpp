// A voice message from the microphone to the speakers against the kit's fake
// chat service: a 3 s hold of a 440 Hz tone becomes an Ogg attachment named
// after its author with its waveform, the send uploads it as a voice file,
// its bubble's play fetches and plays it on the fake audio host with its
// time moving at the chosen speed, and at its end the conversation's next
// voice message, as the service names it, follows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/ui/text_input.hpp"
#include "voice_messages/voice_chat_support.hpp"
#include "voice_messages/voice_kit_support.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace voice_round_trip_test {

using namespace std::chrono_literals;
using voice_messages::VoiceTrackKind;

float peak(const std::vector<float>& frames) {
  float most = 0;
  for (const float value : frames) most = std::max(most, std::abs(value));
  return most;
}

/// The fake audio host, made before the client and gone after it.
struct FakeHostFirst {
  platform::testing::ScopedFakeAudioHost host;
};

/// The kit's chat on the fake audio host.
struct RoundTrip : FakeHostFirst, testing::VoiceKitChat {
  /// Holds the record button for `tenths` tenths of a second while the
  /// microphone hears the tone; the recording goes on.
  void record(std::size_t tenths) {
    client.update(
        [](ChatPreview& view, ViewContext& cx) { voice_messages::start_voice_recording(view, 0, 700, false, cx); });
    ASSERT_TRUE(client.read().voice_messages->voice_recording.has_value()) << error();
    for (std::size_t chunk = 0; chunk < tenths; ++chunk) {
      ASSERT_TRUE(host->deliver(testing::microphone_tone(chunk * 4800, 4800)));
      step(100ms);
    }
    ASSERT_TRUE(client.read().voice_messages->voice_recording.has_value()) << "the ticker ended the recording early";
  }
};

TEST(VoiceRoundTrip, AHeldToneIsSentPlayedAtItsSpeedAndTheNextVoiceMessageFollows) {
  RoundTrip trip;
  EXPECT_EQ(trip.service.chats.voice_policy_requests(), 1U);

  // Hold the record button for 3 s while the microphone hears the tone.
  trip.record(30);
  trip.client.update(
      [](ChatPreview& view, ViewContext& cx) { voice_messages::finish_voice_recording(view, false, cx); });
  trip.wait_processed();
  {
    const ConversationTools& tools = trip.tools();
    ASSERT_EQ(tools.pending_attachments.size(), 1U) << trip.error();
    const AttachmentItem& draft = tools.pending_attachments.front();
    EXPECT_TRUE(draft.name.starts_with("Голосовое — ")) << draft.name;
    EXPECT_TRUE(draft.name.ends_with(".ogg")) << draft.name;
    EXPECT_EQ(draft.role, AttachmentRole::VoiceMessage);
    ASSERT_TRUE(draft.voice_levels);
    ASSERT_EQ(draft.voice_levels->size(), 48U);
    // A steady tone fills every bucket of the waveform.
    EXPECT_GT(*std::ranges::min_element(*draft.voice_levels), 0.4F);
  }

  // Enter in the composer sends it.
  trip.send();
  const auto uploads = trip.service.chats.uploads();
  ASSERT_EQ(uploads.size(), 1U);
  EXPECT_TRUE(uploads[0].voice);
  EXPECT_TRUE(uploads[0].body.starts_with("OggS"));
  const veska::testing::StoredChatMessage sent = trip.service.chats.messages(trip.conversation).front();
  ASSERT_EQ(sent.attachments.size(), 1U);
  EXPECT_EQ(sent.attachments.front(), uploads[0].id);

  // The peer answers with a voice message of their own.
  const std::int64_t answered = trip.answer_with_voice(testing::peer_id(950));

  // The sent message's bubble plays it, fetched from the service.
  trip.play_sent();
  EXPECT_NEAR(trip.client.read().voice_messages->voice_playback->duration(), 3.0, 0.05);
  // The start asks for the neighbours: the peer's answer comes next.
  trip.client.wait_for([](const ChatPreview& v) { return v.voice_messages->voice_playback->next.has_value(); },
                       "the neighbours");
  EXPECT_EQ(trip.client.read().voice_messages->voice_playback->next->position.value(), answered);

  // The speakers take 0.1 s a step: the time moves by it, and twice as far at 2×.
  const std::vector<float> first = trip.host->render(4800);
  EXPECT_GT(peak(first), 0.2F);
  const float after_first = trip.fraction();
  EXPECT_NEAR(after_first, 0.1F / 3.0F, 0.005F);
  trip.client.update([](ChatPreview& view, ViewContext& cx) { voice_messages::choose_voice_speed(view, 200, cx); });
  (void)trip.host->render(4800);
  EXPECT_NEAR(trip.fraction() - after_first, 0.2F / 3.0F, 0.005F);

  // Played to its end, the ticker moves on to the peer's message.
  trip.client.update([](ChatPreview& view, ViewContext& cx) { voice_messages::seek_voice_player(view, 0.99F, cx); });
  (void)trip.host->render(48'000);
  ASSERT_TRUE(trip.client.read().voice_messages->voice_playback->player.progress().ended);
  trip.step(90ms);
  trip.client.wait_for(
      [&](const ChatPreview& v) {
        return v.voice_messages->voice_playback && !v.voice_messages->voice_loading &&
               v.voice_messages->voice_playback->track.message_id == static_cast<std::uint64_t>(answered);
      },
      "the next voice message");
  EXPECT_EQ(trip.client.read().voice_messages->voice_playback->track.kind, VoiceTrackKind::Message);
  EXPECT_EQ(trip.client.read().voice_messages->voice_playback->track.attachment_id,
            protocol::Uuid::parse(testing::peer_id(950)).value());
  EXPECT_GT(peak(trip.host->render(4800)), 0.2F);
  EXPECT_EQ(trip.service.chats.download_requests(), 2U);
}

TEST(VoiceRoundTrip, TheSendControlSendsOnlyAnUntouchedComposerOfTheSelectedChat) {
  struct Case {
    const char* what;
    std::function<void(ChatPreview&, ViewContext&)> meanwhile;
    bool sent;
  };
  const Case cases[] = {
      {"untouched", [](ChatPreview&, ViewContext&) {}, true},
      {"typed into",
       [](ChatPreview& view, ViewContext& cx) {
         cx.update_entity(view.chats[0].composer, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
           field.set_text("ещё", ui::InputWindow{}, icx);
         });
       },
       false},
      {"another chat on screen", [](ChatPreview& view, ViewContext&) { view.selected_chat.reset(); }, false},
  };
  for (const Case& c : cases) {
    RoundTrip trip;
    trip.record(10);
    trip.client.update([&](ChatPreview& view, ViewContext& cx) {
      voice_messages::finish_voice_recording(view, true, cx);
      c.meanwhile(view, cx);
    });
    trip.wait_processed();
    if (c.sent) {
      trip.client.wait_for([&](const ChatPreview&) { return trip.service.chats.message_count() == 1; }, "the sent voice message");
      EXPECT_EQ(trip.service.chats.messages(trip.conversation).front().attachments.size(), 1U);
      trip.client.wait_for([](const ChatPreview& v) { return v.message_tools->composer_states.at(0).pending_attachments.empty(); },
                           "the composer emptied");
    } else {
      EXPECT_FALSE(trip.client.read().message_tools->attachment_sends.contains(0)) << c.what;
      ASSERT_EQ(trip.tools().pending_attachments.size(), 1U) << c.what;
      EXPECT_EQ(trip.tools().pending_attachments.front().role, AttachmentRole::VoiceMessage) << c.what;
      EXPECT_EQ(trip.service.requests("PUT", "/api/v1/files/"), 0U) << c.what;
    }
  }
}

}  // namespace voice_round_trip_test
}  // namespace
}  // namespace veska::desktop::chat_preview
