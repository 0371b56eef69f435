// The plain rules of the voice surfaces, and the processing job of a
// finished recording.

#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

#include "veska/client_core/files/temp_file.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_preparation.hpp"
#include "veska/media/voice_note.hpp"

namespace veska::desktop::chat_preview::voice_messages {
namespace {

// Looked up with the month number minus one, so January is at index 0. The genitive is the case
// Russian uses after a day number, as in "5 марта".
constexpr std::array<std::string_view, 12> k_genitive_months = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                                                "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

/// The length in bytes of the UTF-8 character starting with `lead`.
std::size_t utf8_length(unsigned char lead) {
  // The lead byte's high bits give the length: 110 means two bytes, 1110 three, 11110 four. A
  // stray continuation byte matches none of them and counts as one, so a caller's loop moves
  // forward on malformed text too.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

/// U+202A..U+202E and U+2066..U+2069 in UTF-8.
bool bidirectional_control(std::string_view character) {
  // Each of these controls takes three bytes starting with E2. U+202A is E2 80 AA and U+2066 is E2
  // 81 A6, so the second byte picks the group and the third the range within it.
  if (character.size() != 3 || static_cast<unsigned char>(character[0]) != 0xE2) return false;
  const auto second = static_cast<unsigned char>(character[1]);
  const auto third = static_cast<unsigned char>(character[2]);
  if (second == 0x80) return third >= 0xAA && third <= 0xAE;
  if (second == 0x81) return third >= 0xA6 && third <= 0xA9;
  return false;
}

/// A temporary file created exclusively (its owner's only) in the system's
/// folder, holding `bytes`; removed when it goes.
std::optional<client_core::files::TempFile> write_own_temporary_file(std::string_view extension,
                                                                     std::span<const std::uint8_t> bytes) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
  auto temporary = client_core::files::TempFile::create(folder, 6, extension);
  if (!temporary) return std::nullopt;
  client_core::files::OpenFile file = temporary->take_file();
  // Both calls report failure as true. The close is checked as well, since a write error may only
  // surface there, and it comes before anyone opens the file by its path.
  if (file.write_all(reinterpret_cast<const char*>(bytes.data()), bytes.size()) || file.close()) return std::nullopt;
  return std::move(*temporary);
}

}  // namespace

// Cuts fractions of a second and never turns minutes into hours: 3725.9 becomes 3725 whole
// seconds, shown as "62:05".
std::string voice_time_text(double seconds) {
  std::uint64_t whole = 0;
  // The bound is tested before the cast, because converting a double outside the integer's range
  // is undefined. NaN and negative values fail both tests and stay 0.
  if (seconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    whole = std::numeric_limits<std::uint64_t>::max();
  } else if (seconds > 0) {
    whole = static_cast<std::uint64_t>(seconds);
  }
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%02llu:%02llu", static_cast<unsigned long long>(whole / 60),
                static_cast<unsigned long long>(whole % 60));
  return text.data();
}

std::string voice_speed_text(std::uint16_t percent) {
  // The shortest decimal of percent / 100: 0.75, 1, 1.25, 1.5, 2, 3.
  std::array<char, 16> text{};
  const double rate = static_cast<double>(percent) / 100.0;
  // The test for whole rates must come first, as 200 is also divisible by 10. So 200 gives "2×",
  // 150 gives "1.5×" and 125 gives "1.25×".
  const char* pattern = percent % 100 == 0 ? "%.0f×" : percent % 10 == 0 ? "%.1f×" : "%.2f×";
  std::snprintf(text.data(), text.size(), pattern, rate);
  return text.data();
}

// A rate missing from `k_voice_speeds` falls back to 100, so a stored 110 shows and checks normal
// speed.
std::uint16_t offered_voice_rate(std::uint16_t percent) {
  return std::ranges::find(k_voice_speeds, percent) != k_voice_speeds.end() ? percent : std::uint16_t{100};
}

std::string voice_date_text(std::int64_t created_at_ms, const LocalClock& clock) {
  // A missing or negative time gives an empty text, as does a clock that can't answer; the player
  // bar then leaves the date out.
  if (created_at_ms <= 0) return {};
  const auto time = LocalClock::TimePoint(std::chrono::milliseconds(created_at_ms));
  const auto local = clock.local_date_time(time);
  const auto today = clock.today();
  if (!local || !today) return {};
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(local->time_of_day).count();
  std::string year;
  // The year appears only when it differs from today's local year: "5 марта, 09:07" against "5
  // марта 2023, 09:07".
  if (local->date.year() != today->year()) year = " " + std::to_string(static_cast<int>(local->date.year()));
  std::array<char, 8> clock_text{};
  std::snprintf(clock_text.data(), clock_text.size(), "%02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return std::to_string(static_cast<unsigned>(local->date.day())) + " " +
         std::string(k_genitive_months[static_cast<unsigned>(local->date.month()) - 1]) + year + ", " + clock_text.data();
}

// Keeps at most 32 characters, counted as UTF-8 characters and not bytes, so a Cyrillic name isn't
// cut in the middle of a letter.
std::string voice_file_author(std::string_view author) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < author.size() && kept < 32;) {
    // A sequence cut off at the end of the text claims more bytes than remain; the minimum holds
    // it to what is there.
    const std::size_t length = std::min(utf8_length(static_cast<unsigned char>(author[at])), author.size() - at);
    const std::string_view character = author.substr(at, length);
    at += length;
    // Such a control could make the file name display in another order. It is dropped without
    // using up one of the 32 places.
    if (bidirectional_control(character)) continue;
    out += character;
    ++kept;
  }
  return out;
}

std::string voice_file_name(std::string_view author, const LocalClock::LocalDateTime& start, std::string_view extension) {
  // A time of 50829 seconds splits into 14, 7 and 9, stamped "14-07-09"; Windows doesn't allow
  // colons in file names.
  const auto seconds = start.time_of_day.count();
  std::array<char, 48> stamp{};
  std::snprintf(stamp.data(), stamp.size(), "%04d-%02u-%02u %02d-%02d-%02d", static_cast<int>(start.date.year()),
                static_cast<unsigned>(start.date.month()), static_cast<unsigned>(start.date.day()),
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  // The sanitizing comes last, so it covers the author's text together with the rest of the name.
  return media::downloads::sanitize_file_name("Голосовое — " + voice_file_author(author) + " — " + stamp.data() + std::string(extension));
}

double estimated_voice_seconds(std::string_view name, std::uint64_t size) {
  // An Ogg voice message runs at 24 kb/s; a WAV one holds 48,000 bytes a second.
  const bool ogg = name.size() >= 4 && name.substr(name.size() - 4) == ".ogg";
  if (ogg) return static_cast<double>(size) / 3000.0;
  // The 44 bytes are the WAV header: 96,044 bytes give 2 seconds. The size test keeps the unsigned
  // subtraction from wrapping on a shorter file.
  return size < 44 ? 0.0 : static_cast<double>(size - 44) / 48000.0;
}

// A bar turns played once the position passes its middle. With 48 bars at 0.5 the limit is 24, so
// bar 23 (23.5) is played and bar 24 (24.5) isn't.
bool waveform_bar_played(std::size_t index, std::size_t count, float fraction) {
  return static_cast<float>(index) + 0.5F <= fraction * static_cast<float>(count);
}

VoiceJobResult process_voice_recording(VoiceJobInput input) {
  // The outer optional is empty when processing gave no answer, the inner one when it answered
  // without a clip. The two lead to different messages for the user.
  std::optional<std::optional<platform::voice::VoiceNoteClip>> answer = platform::voice::wait_voice_note(input.samples);
  if (!answer) return std::unexpected(std::string("Не удалось обработать запись"));
  if (!*answer || (*answer)->size() == 0) return std::unexpected(std::string("В записи нет звука. Проверьте выбранный микрофон."));
  const platform::voice::VoiceNoteClip& clip = **answer;

  std::vector<std::uint8_t> bytes;
  std::string_view extension = ".wav";
  if (input.compress) {
    std::optional<std::vector<std::uint8_t>> encoded = ::veska::media::encode_voice_note(*clip.samples);
    if (!encoded) return std::unexpected(std::string("Не удалось сжать запись"));
    bytes = std::move(*encoded);
    extension = ".ogg";
  } else {
    bytes = platform::voice::encode_wav_mono16(*clip.samples, clip.rate);
  }

  // Held in a local until the function returns, because the file is removed with its owner while
  // the preparation below still needs the path.
  const std::optional<client_core::files::TempFile> file = write_own_temporary_file(extension, bytes);
  if (!file) return std::unexpected(std::string("Не удалось сохранить запись"));
  auto prepared = media::downloads::prepare_file_attachment(file->path(), media::downloads::PickedAs::File);
  if (!prepared) return std::unexpected(std::string(prepared.error().text.view()));
  AttachmentItem item = std::move(*prepared);

  const LocalClock::LocalDateTime start = input.started_local.value_or(LocalClock::LocalDateTime{});
  // Replaces the temporary file's name, and must precede the hashing, which takes this name and
  // returns the one for upload.
  item.name = voice_file_name(input.author, start, extension);
  if (!item.server && item.file) {
    auto identity = media::downloads::hash_upload_file(item.name, item.file->path(), item.size);
    if (!identity) return std::unexpected(std::string("Не удалось прочитать запись"));
    item.upload_name = identity->file_name;
    item.content_hash = identity->sha256;
  }
  item.role = AttachmentRole::VoiceMessage;
  // Levels come from the clip's raw samples, so the compressed form needn't be decoded to draw
  // them. The count of 48 matches the flat default in the voice views.
  item.voice_levels = std::make_shared<const std::vector<float>>(platform::voice::voice_waveform_levels(*clip.samples, 48));
  // With the samples at hand the views compute the draft's exact length instead of estimating it
  // from the file size.
  item.voice_samples = clip.samples;
  return item;
}

}  // namespace veska::desktop::chat_preview::voice_messages
