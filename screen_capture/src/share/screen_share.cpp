// The outgoing share's operations on the session's link, and the body of
// its sender thread.

#include "veska/screen_capture/screen_share.hpp"

#include <system_error>
#include <thread>

#include "veska/base/log.hpp"
#include "veska/runtime/thread.hpp"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace veska::screen_capture {

namespace session = media::session;

namespace {

constexpr log::Logger k_log{"screen_share"};

std::uint32_t own_process_id() {
#if defined(_WIN32)
  return static_cast<std::uint32_t>(_getpid());
#else
  return static_cast<std::uint32_t>(::getpid());
#endif
}

void screen_sender_main(Link& link, std::uint64_t token, const CaptureSource& source, const ShareStartOptions& options,
                        std::optional<session::StopToken> audio) {
  std::expected<void, std::string> result;
  try {
    result = run_screen_sender(link, token, source, options);
  } catch (const std::exception&) {
    result = std::unexpected(std::string("Не удалось получить кадр выбранного окна"));
  }
  if (audio) (*audio)->store(true, std::memory_order_relaxed);
  // The user sees the text on the call screen; the log keeps it for a
  // report of a share that would not start or stopped by itself.
  if (!result) k_log.warn("the screen share ended: ", result.error());
  while (link.screen_audio_frames->try_pop()) {
  }
  link.share.publish(token, result ? session::ShareStatus{session::ShareIdle{}}
                                    : session::ShareStatus{session::ShareFailed{std::move(result.error())}});
}

}  // namespace

#if !defined(_WIN32)
std::expected<CaptureSource, std::string> open_capture_picker(std::uint64_t /*owner_window*/) {
  return std::unexpected(std::string("not available"));
}

void drop_picked_source(const CaptureSource& /*source*/) {}
#endif

std::expected<CaptureSource, std::string> pick_share_source(std::optional<CaptureSource> source,
                                                            std::uint64_t owner_window) {
  if (source) return std::move(*source);
  auto picked = open_capture_picker(owner_window);
  if (!picked) return std::unexpected(std::string(k_picker_failed_text));
  return std::move(*picked);
}

ScreenAudioTarget screen_audio_target(const ShareSource& source) {
  if (const auto* listed = std::get_if<CaptureSource>(&source);
      listed != nullptr && listed->kind == CaptureSource::Kind::Window && listed->process_id) {
    return {0, *listed->process_id};
  }
  return {1, own_process_id()};
}

namespace ScreenShare {

std::expected<void, std::string> start(const std::shared_ptr<Link>& link, ShareSource source,
                                       const ShareStartOptions& options) {
  const std::uint32_t height = options.height;
  const std::uint32_t fps = options.frame_rate;
  if ((height != 480 && height != 720 && height != 1080) || (fps != 15 && fps != 30 && fps != 60)) {
    return std::unexpected(std::string("Неизвестный режим демонстрации"));
  }
  const std::int32_t level = link->peer_video_level.load(std::memory_order_relaxed);
  if (level == 0 || link->closed.load(std::memory_order_relaxed)) {
    return std::unexpected(std::string("Видеодорожка звонка ещё недоступна"));
  }
  if (level < 42 && (height > 720 || fps > 30)) {
    return std::unexpected(std::string("Собеседник поддерживает демонстрацию до 720p, 30 кадров/с"));
  }
  const std::optional<std::uint64_t> token = link->share.begin_share();
  if (!token) return std::unexpected(std::string("Демонстрация уже запущена"));
  if (auto* failure = std::get_if<ShareSourceFailure>(&source)) {
    link->share.publish(*token, session::ShareIdle{});
    return std::unexpected(std::move(failure->text));
  }
  std::optional<CaptureSource> given;
  std::uint64_t owner_window = 0;
  if (auto* listed = std::get_if<CaptureSource>(&source)) given = std::move(*listed);
  if (auto* picker = std::get_if<SystemPicker>(&source)) owner_window = picker->owner_window;
  auto picked = pick_share_source(std::move(given), owner_window);
  if (!picked) {
    link->share.publish(*token, session::ShareIdle{});
    return std::unexpected(std::move(picked.error()));
  }
  if (!is_current(*link, *token)) {
    drop_picked_source(*picked);
    return std::unexpected(std::string("Звонок или демонстрация уже завершены"));
  }
  stop_audio(*link);
  std::optional<session::StopToken> audio;
  if (options.with_audio) audio = start_audio(*link, screen_audio_target(ShareSource(*picked)));
  try {
    // The link owns its sender and joins it: a thread let go instead would
    // run on past the link, and with MinGW's winpthreads a detach that races
    // the thread's own end (this one ends at once when the capture is
    // refused) hands the thread's record back twice, so two later threads
    // share it and one starts with the other's arguments or none.
    const std::lock_guard lock(link->share_sender_mutex);
    // The share before this one has lost its generation: its sender has
    // ended or ends at its next check.
    if (link->share_sender.joinable()) link->share_sender.join();
    link->share_sender = std::thread([&shared = *link, token = *token, listed = std::move(*picked), options, audio] {
      runtime::name_current_thread("veska-screen-share");
      screen_sender_main(shared, token, listed, options, audio);
    });
  } catch (const std::system_error&) {
    drop_picked_source(*picked);
    stop_audio(*link);
    link->share.publish(*token, session::ShareIdle{});
    return std::unexpected(std::string("Не удалось запустить захват"));
  }
  return {};
}

bool is_current(const Link& link, std::uint64_t token) {
  return !link.closed.load(std::memory_order_relaxed) && link.share.generation() == token;
}

void stop(Link& link) {
  stop_audio(link);
  link.quality_level.store(0, std::memory_order_relaxed);
  link.share.end_share();
  while (link.screen_frames.try_pop()) {
  }
}

void stop_audio(Link& link) {
  // Joined outside the lock: the thread ends within one turn of its loop.
  runtime::NamedThread ending;
  {
    const std::lock_guard lock(link.screen_audio_stop_mutex);
    if (link.screen_audio_stop) (*link.screen_audio_stop)->store(true, std::memory_order_relaxed);
    link.screen_audio_stop.reset();
    ending = std::move(link.screen_audio_thread);
  }
  ending.join();
  while (link.screen_audio_frames->try_pop()) {
  }
}

session::StopToken start_audio(Link& link, ScreenAudioTarget target) {
  auto token = std::make_shared<std::atomic<bool>>(false);
  runtime::NamedThread started = spawn_screen_audio(target, link.screen_audio_frames, token);
  // A sound still running (one started without a stop) is stopped and joined
  // here rather than left to run beside the new one.
  runtime::NamedThread previous;
  {
    const std::lock_guard lock(link.screen_audio_stop_mutex);
    if (link.screen_audio_stop) (*link.screen_audio_stop)->store(true, std::memory_order_relaxed);
    previous = std::move(link.screen_audio_thread);
    link.screen_audio_stop = token;
    link.screen_audio_thread = std::move(started);
  }
  previous.join();
  return token;
}

std::pair<session::ShareStatus, std::optional<session::PreviewFrame>> poll_preview(Link& link, bool preview_wanted) {
  link.preview_wanted.store(preview_wanted, std::memory_order_relaxed);
  std::optional<session::PreviewFrame> preview = link.share.take_preview();
  if (!preview_wanted) preview.reset();
  return {link.share.status(), std::move(preview)};
}

}  // namespace ScreenShare

}  // namespace veska::screen_capture
