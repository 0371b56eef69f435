// The voice recording's start, its ticker's endings and the one playback of
// the chat screen, headless on the test clock with the fake audio host: the
// refusals and what a start closes, a chat switch, a lost or silent
// microphone and the 180 s limit, a stale tick, the full composer; the
// stored speed, a second message replacing the first, a removed draft, the
// audio result's cases and the popups' delayed close.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../composer_error_support.hpp"
#include "online_support.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/platform/audio/sample_ring.hpp"
#include "veska/platform/audio/stream_callbacks.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "voice_messages/voice_chat_support.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace voice_flow_test {

using namespace std::chrono_literals;
using voice_messages::VoicePopupKind;
using voice_messages::VoicePopupPart;
using voice_messages::VoiceTrack;
using voice_messages::VoiceTrackKind;

// The wall clock given to the view of each VoiceFlow, together with a fixed time zone, so results
// do not depend on the machine's time. The waits in these tests run on the platform's clock, which
// step() advances.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

/// The chat with Мария open (no server behind it, no window).
struct VoiceFlow : testing::OnlineFixture {
  // As a member it is built before the constructor's body runs, so the fake host is already in
  // place when the view is made there.
  platform::testing::ScopedFakeAudioHost host;
  // Samples delivered so far. Each step continues the tone from here, so the recording hears one
  // unbroken wave and not a restart at every step.
  std::size_t heard = 0;

  // The session and the chat are added while the ChatPreview is being built. Opening the chat is a
  // separate update, made once `view` holds the finished entity.
  VoiceFlow() {
    NewViewArgs args;
    args.online = true;
    args.online_setup = setup();
    args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
    view = app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview preview = ChatPreview::new_view(std::move(args), cx);
      testing::add_voice_chat(preview, cx);
      return preview;
    });
    update([](ChatPreview& v, ViewContext& cx) { testing::show_voice_chat(v, cx); });
  }

  /// 100 ms (or `by`) on the test clock, the microphone hearing the tone
  /// for it unless `hearing` is off.
  void step(std::chrono::milliseconds by = 100ms, bool hearing = true) {
    // Tasks spawned just now start their timers before the clock moves.
    platform->run_until_idle();
    // Without an open capture stream nothing is delivered and `heard` stays put, so steps before a
    // start or after an end only move the clock.
    if (hearing && host->live_captures() > 0) {
      // 48 samples per millisecond at 48 kHz: the default 100 ms gives 4,800.
      const std::size_t count = static_cast<std::size_t>(by.count()) * 48;
      (void)host->deliver(testing::microphone_tone(heard, count));
      heard += count;
    }
    // The sound goes in before the clock moves, so a tick that falls due in this step already
    // finds it. The sound of a step is therefore dated at the step's beginning, which the silence
    // cases below count on.
    platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(by));
    platform->run_until_idle();
  }
  // Starts in chat 0, by default as a press of the record button, with `keyboard` as Enter on it.
  void start(bool keyboard = false) {
    update([keyboard](ChatPreview& v, ViewContext& cx) {
      voice_messages::start_voice_recording(v, 0, keyboard ? 0 : 700, keyboard, cx);
    });
  }
  void wait_processed() {
    // A chat without a composer state counts as done, so this may also be called after a recording
    // that was cancelled and never processed.
    wait_view(
        [](const ChatPreview& v) {
          const auto found = v.message_tools->composer_states.find(0);
          return found == v.message_tools->composer_states.end() || !found->second.voice_processing;
        },
        "the recording's processing");
  }
  [[nodiscard]] bool recording() const { return read().voice_messages->voice_recording.has_value(); }
  // Looks the state up with find(), so asking does not create a composer state for the chat.
  [[nodiscard]] bool processing() const {
    const auto found = read().message_tools->composer_states.find(0);
    return found != read().message_tools->composer_states.end() && found->second.voice_processing;
  }
  // No error reads as an empty string, which lets the tables below write "" for it.
  [[nodiscard]] std::string error() const { return composer_error(read(), 0).value_or(""); }
  // Counts whatever waits in the composer, plain files as well as voice drafts.
  [[nodiscard]] std::size_t drafts() const {
    const auto found = read().message_tools->composer_states.find(0);
    return found == read().message_tools->composer_states.end() ? 0 : found->second.pending_attachments.size();
  }
};

/// A local file item of the composer.
AttachmentItem plain_file(unsigned n) {
  AttachmentItem item;
  // A random id per item keeps the ten files of a full composer distinct, and voice_draft() takes
  // its id from here too.
  item.client_id = client_core::message_actions::random_uuid();
  item.name = "file-" + std::to_string(n) + ".txt";
  return item;
}

/// `count` samples (24 kHz) with sound in them.
std::vector<std::int16_t> sounding(std::size_t count) {
  std::vector<std::int16_t> samples(count);
  // A ramp from 0 to 4,700 that starts again every 48 samples, well inside 16 bits. At 24 kHz,
  // 24,000 samples make 1 s and 240,000 make 10 s.
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>((i % 48) * 100);
  return samples;
}

/// The voice draft the recording's processing would leave, 1 s of samples.
AttachmentItem voice_draft() {
  AttachmentItem item = plain_file(0);
  item.name = "Голосовое — Алексей — 2026-12-18 10-05-00.wav";
  // The role is what sets this item apart from a plain file: one such draft blocks a new
  // recording, while nine plain files do not.
  item.role = AttachmentRole::VoiceMessage;
  item.voice_samples = std::make_shared<const std::vector<std::int16_t>>(sounding(24'000));
  return item;
}

TEST(VoiceRecordingStart, RefusalsAndWhatAStartCloses) {
  struct Case {
    const char* what;
    std::function<void(ChatPreview&)> before;
    bool keyboard;
    bool started;
    const char* error;
  };
  // A refusal may be silent: while an earlier recording is being processed, the start is turned
  // down without an error. The limit on files is ten, so nine still leave room for the voice
  // message.
  const Case cases[] = {
      {"a voice draft waits", [](ChatPreview& v) { v.message_tools->conversation(0).pending_attachments = {voice_draft()}; },
       false, false, "Сначала уберите предыдущую запись"},
      {"ten files wait",
       [](ChatPreview& v) {
         for (unsigned i = 0; i < 10; ++i) v.message_tools->conversation(0).pending_attachments.push_back(plain_file(i));
       },
       false, false, "Сначала уберите предыдущую запись"},
      {"nine files wait",
       [](ChatPreview& v) {
         for (unsigned i = 0; i < 9; ++i) v.message_tools->conversation(0).pending_attachments.push_back(plain_file(i));
       },
       false, true, ""},
      {"a processing runs", [](ChatPreview& v) { v.message_tools->conversation(0).voice_processing = true; }, false, false, ""},
      {"no microphone", [](ChatPreview&) {}, false, false, "Микрофон недоступен"},
      {"the record button's press", [](ChatPreview&) {}, false, true, ""},
      {"Enter on the record button", [](ChatPreview&) {}, true, true, ""},
  };
  for (const Case& c : cases) {
    VoiceFlow flow;
    // `before` sees just the view, not the audio host, so this row is recognised by its text.
    // Rewording "no microphone" in the table would also need a change here.
    if (std::string_view(c.what) == "no microphone") flow.host->capture.format = std::unexpected(platform::voice::AudioFailure::NoDevice);
    flow.update([&](ChatPreview& v, ViewContext&) {
      c.before(v);
      // Both composer popovers open, one about to close.
      emoji::EmojiPickerState& picker = *v.message_tools->emoji_picker;
      picker.emoji_slot.state = emoji::PopoverSlot::k_open;
      // Puts a timer in the slot so that the check after the start can tell whether it was removed
      // along with the popover.
      picker.emoji_slot.close_timer = quirn::Task<void>();
      picker.gif_slot.state = emoji::PopoverSlot::k_kept;
    });
    flow.start(c.keyboard);
    EXPECT_EQ(flow.recording(), c.started) << c.what;
    EXPECT_EQ(flow.error(), c.error) << c.what;
    const emoji::EmojiPickerState& picker = *flow.read().message_tools->emoji_picker;
    // A start has to close both popovers, whether open or merely kept, and drop the pending close.
    // A refused start must not do this, hence the comparison with c.started below.
    const bool closed = picker.emoji_slot.state == emoji::PopoverSlot::k_closed && !picker.emoji_slot.close_timer &&
                        picker.gif_slot.state == emoji::PopoverSlot::k_closed;
    EXPECT_EQ(closed, c.started) << c.what;
    // What follows reads the running recording, and a refused start has none.
    if (!c.started) continue;
    // A keyboard start goes on without the button held.
    EXPECT_EQ(flow.read().voice_messages->voice_recording->locked, c.keyboard) << c.what;
    // Only the pointer's start leaves a press to follow; Enter has no button whose release could
    // end the recording.
    EXPECT_EQ(flow.read().voice_press.has_value(), !c.keyboard) << c.what;
    // A second start while one runs changes nothing.
    const quirn::Instant started_at = flow.read().voice_messages->voice_recording->started_at;
    // Moves the clock first. Without it a restarted recording could carry the same started_at, and
    // the comparison below would not notice.
    flow.step();
    flow.start();
    EXPECT_EQ(flow.read().voice_messages->voice_recording->started_at, started_at) << c.what;
  }
}

// A running call or room lends its microphone; one whose microphone has
// delivered nothing yet does not, and one already recording refuses.
TEST(VoiceRecordingStart, ARunningSessionLendsItsMicrophone) {
  struct Case {
    const char* what;
    bool delivered;
    bool tapped;
    // Capture streams open on the fake host after the start: 0 when the session's microphone is
    // borrowed or the start is refused, 1 when the recording had to open its own.
    std::size_t own_streams;
    const char* error;
  };
  const Case cases[] = {
      {"the session's microphone", true, false, 0, ""},
      {"nothing delivered yet: an own stream", false, false, 1, ""},
      {"the session records already", true, true, 0, "Микрофон уже записывает голосовое сообщение"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VoiceFlow flow;
    auto session = ::veska::media::session::new_voice_audio_state();
    // Another test of the process never finds it.
    struct StopAtTheEnd {
      std::shared_ptr<::veska::media::session::VoiceStatus> session;
      // A destructor, so the session is marked stopped however the loop's body is left: at its
      // end, by `continue` or by a failed ASSERT.
      ~StopAtTheEnd() { session->stopped = true; }
    } const stop{session};
    // The session's own microphone, apart from the fake host: its callback is called by hand
    // below, so live_captures() does not count it. Input and session both run at 48 kHz, so the
    // sample count stays the same.
    platform::audio::CaptureCallbackState microphone{1, 48000, session, std::make_shared<platform::audio::CaptureRing>(7680),
                                                      ::veska::media::session::MonoResampler::make(48000, 48000, 1.0F)};
    const auto deliver = [&](std::size_t count) {
      // The tone begins at sample 0 each time. The 4,800 samples used while recording hold 0.1 s *
      // 440 Hz = 44 whole periods, so consecutive deliveries still join without a jump.
      const auto tone = testing::microphone_tone(0, count);
      platform::audio::call_capture_callback(microphone, platform::audio::SampleFormat::Int16,
                                             std::as_bytes(std::span<const std::int16_t>(tone)));
    };
    // 480 samples are 10 ms, enough for the session to count as having a working microphone. It
    // has to happen before the start, which decides then whose microphone to use.
    if (c.delivered) deliver(480);
    // A tap that is already taken stands for a recording in progress on this session.
    if (c.tapped) session->tap.emplace();
    // Makes the session findable for the start, so it comes after its state is set up and before
    // flow.start().
    platform::voice::list_running_voice_session(session);
    flow.start();
    EXPECT_EQ(flow.recording(), std::string_view(c.error).empty());
    EXPECT_EQ(flow.error(), c.error);
    EXPECT_EQ(flow.host->live_captures(), c.own_streams);
    // The remaining steps concern a borrowed microphone that is really recording.
    if (!flow.recording() || c.own_streams > 0) continue;
    // Ten rounds of 0.1 s give a 1 s recording. The step gets `false` because the sound comes
    // through the session, and each delivery precedes the clock's move so that no tick finds the
    // microphone silent.
    for (int i = 0; i < 10; ++i) {
      deliver(4800);
      flow.step(100ms, false);
    }
    ASSERT_TRUE(flow.recording()) << flow.error();
    flow.update([](ChatPreview& v, ViewContext& cx) { voice_messages::finish_voice_recording(v, false, cx); });
    // Checked before the wait: the finish itself gives the tap back, so the session's microphone
    // is free while the recording is still being processed.
    EXPECT_FALSE(session->tap);
    flow.wait_processed();
    EXPECT_EQ(flow.error(), "");
    EXPECT_EQ(flow.drafts(), 1U);
  }
}

TEST(VoiceRecordingTicker, EachWayARecordingEnds) {
  struct Case {
    const char* what;
    // Steps of 0.1 s with the tone, taken before `then` runs.
    int heard_tenths;
    std::function<void(VoiceFlow&)> then;
    bool recording;
    // Whether the end leaves a voice draft in the composer; cancelled and failed recordings leave
    // none.
    bool processed;
    const char* error;
  };
  const auto release = [](VoiceFlow& f) {
    f.update([](ChatPreview& v, ViewContext& cx) { voice_messages::finish_voice_recording(v, false, cx); });
  };
  // Steps without sound, the stream staying open. The last of ten heard steps delivers at 0.9 s
  // and ends at 1.0 s, so 18 silent steps end 1.9 s after the last sound and 19 end at 2.0 s,
  // where the recording is given up.
  const auto silence = [](int tenths) {
    return [tenths](VoiceFlow& f) {
      for (int i = 0; i < tenths; ++i) f.step(100ms, false);
    };
  };
  const Case cases[] = {
      {"another chat: cancelled within a tick", 10,
       [](VoiceFlow& f) {
         // No notify() here: the recording's own ticker has to see that the chat is gone.
         f.update([](ChatPreview& v, ViewContext&) { v.selected_chat.reset(); });
         f.step();
       },
       false, false, ""},
      {"the microphone fails", 10,
       [](VoiceFlow& f) {
         f.host->fail_capture();
         f.step();
       },
       false, false, "Не удалось получить звук с микрофона"},
      {"1.9 s since the microphone's last sound", 10, silence(18), true, false, ""},
      {"2 s since the microphone's last sound", 10, silence(19), false, false, "Не удалось получить звук с микрофона"},
      {"a stale tick", 10,
       [](VoiceFlow& f) {
         // Starts as true, so the check below can pass only through the call's own answer.
         bool again = true;
         f.update([&](ChatPreview& v, ViewContext& cx) {
           // A tick names the recording it was started for by its start time. One unit later
           // matches no running recording, so the tick is told not to go on, and the current
           // recording stays untouched.
           again = voice_messages::check_voice_recording(
               v, v.voice_messages->voice_recording->started_at + quirn::Duration(1), cx);
         });
         EXPECT_FALSE(again);
       },
       true, false, ""},
      {"the release of an unlocked press", 10, release, false, true, ""},
      {"released after 0.1 s: too short to say anything", 1, release, false, false, ""},
      {"released after 0.5 s without microphone data", 0,
       [&](VoiceFlow& f) {
         // Half a second is long enough to expect sound, so this release reports the microphone,
         // whereas the 0.1 s press above ends without a word.
         silence(5)(f);
         release(f);
       },
       false, false, "Не удалось получить звук с микрофона"},
  };
  for (const Case& c : cases) {
    VoiceFlow flow;
    flow.start();
    // Stops here if nothing runs, since the stale tick case reads the recording without testing
    // it.
    ASSERT_TRUE(flow.recording()) << c.what << ": " << flow.error();
    for (int i = 0; i < c.heard_tenths; ++i) flow.step();
    c.then(flow);
    EXPECT_EQ(flow.recording(), c.recording) << c.what;
    // The error and the draft are settled only once processing is over, so both are read after
    // this wait.
    flow.wait_processed();
    EXPECT_EQ(flow.error(), c.error) << c.what;
    EXPECT_EQ(flow.drafts(), c.processed ? 1U : 0U) << c.what;
    // The capture stream has to go with the recording, however it ended, so that the microphone is
    // not held open.
    EXPECT_EQ(flow.host->live_captures(), c.recording ? 1U : 0U) << c.what;
  }
}

TEST(VoiceRecordingTicker, TheLimitFinishesAt180SecondsWithoutSending) {
  VoiceFlow flow;
  flow.start();
  // 1,799 steps of 0.1 s reach 179.9 s, just short of the limit; the single step after the check
  // reaches 180 s and ends the recording.
  for (int i = 0; i < 1799; ++i) flow.step();
  ASSERT_TRUE(flow.recording()) << "179.9 s: " << flow.error();
  flow.step();
  EXPECT_FALSE(flow.recording());
  flow.wait_processed();
  EXPECT_EQ(flow.error(), "");
  ASSERT_EQ(flow.drafts(), 1U);
  const AttachmentItem& draft = flow.read().message_tools->composer_states.at(0).pending_attachments.front();
  EXPECT_TRUE(draft.name.ends_with(".wav")) << draft.name;  // the server takes no Ogg voice messages
  // No send was begun for chat 0: at the limit the recording waits in the composer as a draft for
  // the user to decide on.
  EXPECT_FALSE(flow.read().message_tools->attachment_sends.contains(0));
}

TEST(VoiceSending, AResultForAFullComposerIsDroppedWithItsText) {
  VoiceFlow flow;
  flow.start();
  for (int i = 0; i < 10; ++i) flow.step();
  // The recording could start because the composer was empty. Finishing it and adding ten files in
  // one update means that the processed result arrives to find no place left.
  flow.update([](ChatPreview& v, ViewContext& cx) {
    voice_messages::finish_voice_recording(v, false, cx);
    for (unsigned i = 0; i < 10; ++i) v.message_tools->conversation(0).pending_attachments.push_back(plain_file(i));
  });
  flow.wait_processed();
  EXPECT_EQ(flow.error(), "Нет места для вложения. Уберите один из файлов.");
  // Still the ten files: the voice message neither became an eleventh nor pushed one out.
  EXPECT_EQ(flow.drafts(), 10U);
}

/// Plays `track` from `samples` (24 kHz) as its fetched file would.
void play(VoiceFlow& flow, VoiceTrack track, std::vector<std::int16_t> samples) {
  flow.update([&](ChatPreview& v, ViewContext& cx) {
    // Each play counts as a new track, so the generation goes up first and the clip is then handed
    // over with that same number.
    ++v.voice_messages->voice_playback_generation;
    platform::voice::VoiceNoteClip clip{std::make_shared<const std::vector<std::int16_t>>(std::move(samples)), 24'000};
    voice_messages::play_voice_message(v, v.voice_messages->voice_playback_generation, std::move(track),
                                       std::move(clip), cx);
  });
}

// The id selects both the message and its attachment, so tracks 1 and 2 differ in both and the
// player cannot take one for the other.
VoiceTrack message_track(unsigned id) {
  return voice_messages::voice_track_of(0, id, testing::k_voice_sent_ms, "Мария", false, testing::voice_item(id))
      .value();
}

TEST(VoicePlayback, TheStoredSpeedAsThePlayerTakesIt) {
  struct Case {
    std::uint16_t stored;
    float tenth_advance;  // of a 10 s message, for 0.1 s of output
  };
  // 4,800 rendered samples are 0.1 s of output. At 200 % they cover 0.2 s of a 10 s message, 0.02
  // of it, and at 125 % 0.0125. The stored 110 is played at normal speed, giving 0.01 and not
  // 0.011.
  for (const Case c : {Case{200, 0.02F}, Case{110, 0.01F}, Case{125, 0.0125F}}) {
    VoiceFlow flow;
    flow.update([&](ChatPreview& v, ViewContext&) {
      // Stored before the play, because the player has to begin with this speed.
      v.shared_preferences->modify([&](Preferences& p) { p.voice_playback_rate_percent = c.stored; });
    });
    play(flow, message_track(1), sounding(240'000));
    ASSERT_TRUE(flow.read().voice_messages->voice_playback.has_value()) << flow.error();
    (void)flow.host->render(4800);
    // The tolerance of 0.0005 is half the gap between 0.010 and 0.011, so a player that really ran
    // at 110 % would fail.
    EXPECT_NEAR(flow.read().voice_messages->voice_playback->player.progress().fraction, c.tenth_advance, 0.0005F)
        << c.stored;
  }
}

TEST(VoicePlayback, ASecondMessageReplacesTheFirstAndARemovedDraftStopsWithinATick) {
  VoiceFlow flow;
  play(flow, message_track(1), sounding(240'000));
  play(flow, message_track(2), sounding(240'000));
  ASSERT_TRUE(flow.read().voice_messages->voice_playback.has_value());
  EXPECT_EQ(flow.read().voice_messages->voice_playback->track.message_id, 2U);
  // One live stream shows that the first message's playback was closed and not merely hidden
  // behind the second.
  EXPECT_EQ(flow.host->live_playbacks(), 1U);

  // The composer's draft previewed, then taken out of the composer.
  const AttachmentItem draft = voice_draft();
  flow.update([&](ChatPreview& v, ViewContext& cx) {
    // The draft must be in the composer before it is opened, since a draft missing from there is
    // what stops the playback later.
    v.message_tools->conversation(0).pending_attachments = {draft};
    VoiceTrack track;
    track.kind = VoiceTrackKind::Draft;
    track.item = draft;
    // The client id is the one id plain_file() gave the draft, so the track goes by it.
    track.attachment_id = *draft.client_id;
    track.chat = 0;
    // The item carries its samples, so nothing is fetched and the playback exists as soon as this
    // update returns.
    voice_messages::open_voice_message(v, std::move(track), cx);
  });
  ASSERT_TRUE(flow.read().voice_messages->voice_playback.has_value());
  EXPECT_EQ(flow.read().voice_messages->voice_playback->track.kind, VoiceTrackKind::Draft);
  flow.update([](ChatPreview& v, ViewContext&) { v.message_tools->conversation(0).pending_attachments.clear(); });
  // The player's tick comes 90 ms after the opening. At 89 ms the removed draft still plays; the
  // next millisecond brings the tick that stops it.
  flow.step(89ms, false);
  EXPECT_TRUE(flow.read().voice_messages->voice_playback.has_value());
  flow.step(1ms, false);
  EXPECT_FALSE(flow.read().voice_messages->voice_playback.has_value());
  EXPECT_EQ(flow.host->live_playbacks(), 0U);
}

TEST(VoicePlayback, LeavingTheMessagesChatStopsItWithinATick) {
  VoiceFlow flow;
  play(flow, message_track(1), sounding(240'000));
  ASSERT_TRUE(flow.read().voice_messages->voice_playback.has_value()) << flow.error();
  // Lets one full tick pass with the chat open. It also puts the clock right on a tick, so the
  // next one is 90 ms away and the 89 ms and 1 ms below meet it exactly.
  flow.step(90ms, false);
  EXPECT_TRUE(flow.read().voice_messages->voice_playback.has_value()) << "on screen, it plays on";
  flow.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_chat.reset();
    cx.notify();
  });
  flow.step(89ms, false);
  EXPECT_TRUE(flow.read().voice_messages->voice_playback.has_value());
  flow.step(1ms, false);
  EXPECT_FALSE(flow.read().voice_messages->voice_playback.has_value()) << "the next tick stops it";
  EXPECT_EQ(flow.host->live_playbacks(), 0U);
}

TEST(VoicePlayback, TheSameMessageAgainPausesResumesAndRestartsWhenFinished) {
  VoiceFlow flow;
  // One second of sound, short enough to be played to its end below.
  play(flow, message_track(1), sounding(24'000));
  ASSERT_TRUE(flow.read().voice_messages->voice_playback.has_value()) << flow.error();
  const auto progress = [&] { return flow.read().voice_messages->voice_playback->player.progress(); };
  const auto again = [&] {
    // Goes through open_voice_message() and not play(), which would raise the generation and
    // replace the track.
    flow.update([](ChatPreview& v, ViewContext& cx) { voice_messages::open_voice_message(v, message_track(1), cx); });
  };
  const std::uint64_t generation = flow.read().voice_messages->voice_playback_generation;
  (void)flow.host->render(9600);
  EXPECT_TRUE(progress().playing);
  again();
  EXPECT_FALSE(progress().playing) << "paused";
  const float paused_at = progress().fraction;
  EXPECT_GT(paused_at, 0.0F);
  again();
  EXPECT_TRUE(progress().playing) << "resumed";
  // Nothing was rendered between the pause and here, so resuming must keep the exact position.
  EXPECT_FLOAT_EQ(progress().fraction, paused_at);
  // Played to its end, the same message starts again from 0.
  (void)flow.host->render(96'000);
  // 96,000 samples are 2 s of output, more than the 0.8 s that were left after the first 0.2 s.
  EXPECT_TRUE(progress().ended);
  again();
  EXPECT_TRUE(progress().playing);
  EXPECT_FALSE(progress().ended);
  EXPECT_EQ(progress().fraction, 0.0F);
  // None of it was a new track.
  EXPECT_EQ(flow.read().voice_messages->voice_playback_generation, generation);
}

TEST(VoicePlayback, WithoutANextMessageASkipKeepsTheTrackAndTheEndStops) {
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "the end of the track" : "the user's skip");
    VoiceFlow flow;
    // The user's message is the chat's newest voice message.
    play(flow, message_track(2), sounding(24'000));
    ASSERT_TRUE(flow.read().voice_messages->voice_playback.has_value()) << flow.error();
    const std::uint64_t generation = flow.read().voice_messages->voice_playback_generation;
    // The same request in both rounds, apart from `automatic`: a user's skip with nowhere to go
    // leaves the track alone, while a track that has ended has nothing to keep and is closed.
    flow.update([&](ChatPreview& v, ViewContext& cx) {
      voice_messages::request_adjacent_voice_message(v, true, automatic, cx);
    });
    EXPECT_EQ(flow.read().voice_messages->voice_playback.has_value(), !automatic);
    // With no message to go to, no download may be left pending either.
    EXPECT_FALSE(flow.read().voice_messages->voice_loading);
    if (!automatic) {
      EXPECT_EQ(flow.read().voice_messages->voice_playback->track.message_id, 2U);
      // An unchanged generation shows that the track was left as it was and not started afresh.
      EXPECT_EQ(flow.read().voice_messages->voice_playback_generation, generation);
    }
  }
}

TEST(VoicePlayback, TheFetchedFilesResult) {
  const std::vector<std::int16_t> second = sounding(24'000);
  // A real WAV made from one second of samples, so the good row passes through the actual
  // decoding.
  const std::vector<std::uint8_t> wav = platform::voice::encode_wav_mono16(second, 24'000);
  struct Case {
    const char* what;
    bool current;
    // An empty optional stands for a download that failed; a broken file has bytes, which then
    // cannot be decoded. Both end in the same error.
    std::optional<std::vector<std::uint8_t>> bytes;
    bool playing;
    const char* error;
  };
  const Case cases[] = {
      {"a WAV file", true, wav, true, ""},
      {"a broken file", true, std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 1, 2}, false,
       "Не удалось воспроизвести голосовое сообщение"},
      {"a failed download", true, std::nullopt, false, "Не удалось воспроизвести голосовое сообщение"},
      {"a file for an older play", false, wav, false, ""},
  };
  for (const Case& c : cases) {
    VoiceFlow flow;
    flow.update([&](ChatPreview& v, ViewContext& cx) {
      ++v.voice_messages->voice_playback_generation;
      // An outdated result carries the number before the current one. It must be dropped without a
      // word, even though its file is good, since an error would concern a play the user has
      // already left.
      const std::uint64_t generation = v.voice_messages->voice_playback_generation - (c.current ? 0 : 1);
      voice_messages::apply_voice_audio_result(v, generation, message_track(1), c.bytes, cx);
    });
    EXPECT_EQ(flow.read().voice_messages->voice_playback.has_value(), c.playing) << c.what;
    EXPECT_EQ(flow.error(), c.error) << c.what;
    if (c.playing) {
      // 24,000 samples at the file's 24 kHz give 1.0 s, so the rate was read from the WAV too.
      EXPECT_NEAR(flow.read().voice_messages->voice_playback->duration(), 1.0, 1e-6) << c.what;
    }
  }
}

TEST(VoicePlayback, APopupClosesOnly160MsAfterThePointerLeftIt) {
  VoiceFlow flow;
  play(flow, message_track(1), sounding(240'000));
  auto hover = [&](VoicePopupPart part, bool hovered) {
    flow.update([&](ChatPreview& v, ViewContext& cx) {
      voice_messages::set_voice_player_popup_hovered(v, VoicePopupKind::Speed, part, hovered, cx);
    });
  };
  hover(VoicePopupPart::Trigger, true);
  ASSERT_EQ(flow.read().voice_messages->voice_player_popup.kind, VoicePopupKind::Speed);
  // Leaving the trigger starts the 160 ms wait. The pointer reaches the popup after 100 ms, in
  // time to call it off.
  hover(VoicePopupPart::Trigger, false);
  flow.step(100ms, false);
  // Reaching the popup itself keeps it open.
  hover(VoicePopupPart::Body, true);
  // Far beyond the 60 ms that were left of the first wait, so a close that was not called off
  // would show here.
  flow.step(500ms, false);
  EXPECT_EQ(flow.read().voice_messages->voice_player_popup.kind, VoicePopupKind::Speed);
  hover(VoicePopupPart::Body, false);
  // Leaving the popup starts a new full wait: still open at 159 ms, closed at 160 ms.
  flow.step(159ms, false);
  EXPECT_EQ(flow.read().voice_messages->voice_player_popup.kind, VoicePopupKind::Speed);
  flow.step(1ms, false);
  EXPECT_EQ(flow.read().voice_messages->voice_player_popup.kind, VoicePopupKind::None);
}

}  // namespace voice_flow_test
}  // namespace
}  // namespace veska::desktop::chat_preview
