// The voice surfaces' rules and the processing of a finished recording.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"

namespace veska::desktop::chat_preview::voice_messages {
namespace {

using namespace std::chrono;

TEST(VoiceRules, TimeSpeedAndRateTexts) {
  // Zero, negative and NaN inputs all give "00:00", and fractions are cut off, not rounded, so
  // 59.999 stays at "00:59". Minutes never roll over into hours: 3725 s is 62 × 60 + 5, hence
  // "62:05".
  const std::pair<double, const char*> times[] = {{0.0, "00:00"}, {-3.0, "00:00"}, {std::nan(""), "00:00"}, {59.999, "00:59"},
                                                  {60.0, "01:00"}, {65.4, "01:05"},  {3600, "60:00"},       {3725, "62:05"},
                                                  {7500, "125:00"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(voice_time_text(seconds), text) << seconds;
  const std::pair<std::uint16_t, const char*> speeds[] = {{75, "0.75×"}, {100, "1×"}, {125, "1.25×"}, {150, "1.5×"}, {200, "2×"}, {300, "3×"}};
  for (const auto& [percent, text] : speeds) EXPECT_EQ(voice_speed_text(percent), text);
  // A rate outside the offered set falls back to 100, not to the nearest offered speed.
  EXPECT_EQ(offered_voice_rate(110), 100);  // not an offered speed
  EXPECT_EQ(offered_voice_rate(200), 200);
  EXPECT_EQ(offered_voice_rate(0), 100);
}

TEST(VoiceRules, DatesNamesAndEstimates) {
  const auto now = sys_days(year{2024} / March / 20) + hours(9);
  const auto clock = LocalClock::fixed(now, "UTC");
  const auto at = [](int y, unsigned m, unsigned d, int h, int min) {
    return duration_cast<milliseconds>((sys_days(year{y} / month{m} / day{d}) + hours(h) + minutes(min)).time_since_epoch()).count();
  };
  // The year is left out only when it matches the year of the fixed clock, 2024 here. A zero
  // timestamp gives an empty text instead of a date in 1970.
  EXPECT_EQ(voice_date_text(at(2024, 3, 5, 14, 7), *clock), "5 марта, 14:07");
  EXPECT_EQ(voice_date_text(at(2023, 3, 5, 14, 7), *clock), "5 марта 2023, 14:07");
  EXPECT_EQ(voice_date_text(0, *clock), "");

  const LocalClock::LocalDateTime start{year{2024} / March / day{5}, hours(14) + minutes(7) + seconds(9)};
  EXPECT_EQ(voice_file_name("Анна", start, ".ogg"), "Голосовое — Анна — 2024-03-05 14-07-09.ogg");
  // Bidirectional controls go; 32 characters stay.
  std::string author = "\u202E";
  // The 40 characters alternate from a two-byte one. Had the removed control counted towards the
  // 32, only 31 letters would stay and the size would be 47 bytes, not 48.
  for (int i = 0; i < 40; ++i) author += (i % 2 == 0) ? "я" : "b";
  const std::string kept = voice_file_author(author);
  EXPECT_EQ(kept.find("\u202E"), std::string::npos);
  EXPECT_EQ(kept.size(), 16U * 2 + 16U);  // 16 two-byte and 16 one-byte characters

  // 48,044 bytes less a 44-byte WAV header leave 48,000, one second of 16-bit mono at 24 kHz. A
  // file shorter than the header counts as 0 s.
  EXPECT_DOUBLE_EQ(estimated_voice_seconds("a.wav", 48'044), 1.0);
  EXPECT_DOUBLE_EQ(estimated_voice_seconds("a.wav", 20), 0.0);
  // An Ogg voice message runs at 24 kb/s, not at WAV's 48,000 bytes a second.
  EXPECT_DOUBLE_EQ(estimated_voice_seconds("a.ogg", 30'000), 10.0);

  // At 0.5, 0.5 × 48 = 24 bars are played, indices 0 to 23, so bar 24 is the first unplayed one.
  EXPECT_TRUE(waveform_bar_played(23, 48, 0.5F));
  EXPECT_FALSE(waveform_bar_played(24, 48, 0.5F));
  EXPECT_FALSE(waveform_bar_played(0, 48, 0.0F));
  EXPECT_TRUE(waveform_bar_played(47, 48, 1.0F));
}

/// A private temporary folder for the job's files.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // The system folder is looked up before TMPDIR is redirected, as the lookup itself reads
    // TMPDIR. The process id keeps test processes running at the same time apart.
    m_path = std::filesystem::temp_directory_path() / ("veska-voice-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_path);
    // The old value is copied because setenv may invalidate the pointer from getenv. An empty
    // optional records that TMPDIR was unset, which the destructor restores with unsetenv.
    m_previous = std::getenv("TMPDIR") != nullptr ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", m_path.c_str(), 1);
  }
  ~TemporaryFolder() {
    if (m_previous) {
      ::setenv("TMPDIR", m_previous->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(m_path);
  }
  [[nodiscard]] std::size_t files() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(m_path), std::filesystem::directory_iterator()));
  }

 private:
  std::filesystem::path m_path;
  std::optional<std::string> m_previous;
};

// Builds a processing handle whose answer is already decided. An empty outer optional drops the
// sender without an answer, an empty inner one sends an answer without a clip, and samples are
// sent as a 24 kHz clip.
platform::voice::VoiceNoteProcessing answer(std::optional<std::optional<std::vector<std::int16_t>>> samples) {
  auto [sender, receiver] = runtime::Oneshot<std::optional<platform::voice::VoiceNoteClip>>::channel();
  if (samples) {
    std::optional<platform::voice::VoiceNoteClip> clip;
    if (*samples) clip = platform::voice::VoiceNoteClip{std::make_shared<const std::vector<std::int16_t>>(std::move(**samples)), 24000};
    sender.send(std::move(clip));
  }
  return platform::voice::VoiceNoteProcessing({nullptr, std::move(receiver), {}});
}

TEST(VoiceProcessing, EncodesNamesAndLeavesNoTemporaryFile) {
  TemporaryFolder folder;
  // 24,000 samples at 24 kHz make one second of a 440 Hz tone, well over the 0.2 s below which
  // compression fails.
  std::vector<std::int16_t> tone(24'000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 24000));
  const LocalClock::LocalDateTime start{year{2024} / March / day{5}, hours(14) + minutes(7) + seconds(9)};
  for (const bool compress : {true, false}) {
    {
      VoiceJobResult result = process_voice_recording(VoiceJobInput{start, answer(tone), "Анна", compress});
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->name, compress ? "Голосовое — Анна — 2024-03-05 14-07-09.ogg" : "Голосовое — Анна — 2024-03-05 14-07-09.wav");
      EXPECT_EQ(result->role, AttachmentRole::VoiceMessage);
      ASSERT_TRUE(result->voice_levels);
      EXPECT_EQ(result->voice_levels->size(), 48U);
      EXPECT_EQ(result->upload_name, result->name);
      EXPECT_EQ(folder.files(), 1U);  // only the attachment's own copy
    }
    // The inner block has ended, so the result is destroyed and its attachment's file is gone with
    // it. Inside the block the count would still be 1.
    EXPECT_EQ(folder.files(), 0U);
  }
  struct Failure {
    std::optional<std::optional<std::vector<std::int16_t>>> samples;
    const char* text;
  };
  // The second entry spells out its type so that the outer optional holds an empty inner one; a
  // plain nullopt would repeat the first case. In the third, 100 samples last about 4 ms, against
  // the 4,800 that 0.2 s takes.
  const std::vector<Failure> failures = {
      {std::nullopt, "Не удалось обработать запись"},
      {std::optional<std::vector<std::int16_t>>(), "В записи нет звука. Проверьте выбранный микрофон."},
      {std::vector<std::int16_t>(100, 500), "Не удалось сжать запись"},  // shorter than 0.2 s
  };
  for (const Failure& f : failures) {
    VoiceJobResult result = process_voice_recording(VoiceJobInput{start, answer(f.samples), "Анна", true});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), f.text);
    EXPECT_EQ(folder.files(), 0U) << f.text;
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::voice_messages
