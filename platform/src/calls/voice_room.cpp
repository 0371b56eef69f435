/*
 * Runs the sound of one voice room on a worker thread and gives its owner a handle to it. open()
 * shares a status block, a room block and an answer queue with the worker, and returns the handle
 * together with the receiver of the room's events. Answers are queued under a mutex, while screen
 * sharing goes through the link in the status block. end() closes all of these and gives up the
 * thread; release() also joins it.
 */
#include "veska/platform/calls/voice_room.hpp"

#include <system_error>
#include <thread>

#include "veska/platform/calls/platform_call_engine.hpp"
#include "veska/runtime/thread.hpp"
#include "veska/screen_capture/screen_share.hpp"

namespace veska::platform::calls {
namespace {

namespace seam = client_core::calls;

// 48 * 1024 bytes; an answer of exactly this size is still accepted.
constexpr std::size_t k_max_answer = 49152;

}  // namespace

RoomStatus::RoomStatus() {
  for (auto& volume : volumes) volume.store(100, std::memory_order_relaxed);
}

std::expected<std::pair<VoiceRoom, seam::RoomEventChannel::Receiver>, std::string> VoiceRoom::open(
    std::string address, std::uint16_t room_size, bool screen, bool muted, bool deafened,
    std::optional<media::session::RelayConfig> relay, std::shared_ptr<const RoomWorkerOptions> options,
    std::shared_ptr<WorkerReaper> reaper) {
  auto [sender, receiver] = seam::RoomEventChannel::channel(k_room_event_slots);
  VoiceRoom room;
  room.m_answers = std::make_shared<AnswerChannel>();
  room.m_status = media::session::new_voice_audio_state();
  // Set before the thread exists, so the worker starts with the caller's choice. Relaxed is
  // enough, because starting a thread orders these writes before its reads.
  room.m_status->muted.store(muted, std::memory_order_relaxed);
  room.m_status->deafened.store(deafened, std::memory_order_relaxed);
  room.m_room = std::make_shared<RoomStatus>();
  // The worker dereferences the options, so null is replaced by defaults; the thread's lambda then
  // keeps them alive while it runs.
  if (!options) options = std::make_shared<const RoomWorkerOptions>();
  RoomWorkerInput input{std::move(address), std::move(relay), room_size,    screen,
                        room.m_status,      room.m_room,      room.m_answers, std::move(sender),
                        std::move(reaper)};
  try {
    room.m_worker = std::thread([input = std::move(input), options = std::move(options)]() mutable {
      runtime::name_current_thread("veska-room-audio");
      room_audio_thread(std::move(input), *options);
    });
  } catch (const std::system_error&) {
    room.m_status->stopped.store(true, std::memory_order_release);
    return std::unexpected(std::string("Не удалось открыть звук комнаты"));
  }
  return std::pair{std::move(room), std::move(receiver)};
}

VoiceRoom& VoiceRoom::operator=(VoiceRoom&& other) noexcept {
  if (this != &other) {
    // Joins the old worker before its thread member is overwritten, so an assignment can block.
    release();
    m_answers = std::move(other.m_answers);
    m_status = std::move(other.m_status);
    m_room = std::move(other.m_room);
    m_worker = std::move(other.m_worker);
  }
  return *this;
}

VoiceRoom::~VoiceRoom() { release(); }

void VoiceRoom::release() {
  auto worker = end();
  if (worker.joinable()) worker.join();
}

std::thread VoiceRoom::end() {
  if (m_status) {
    m_status->stopped.store(true, std::memory_order_release);
    if (m_status->link) {
      // Closed before the share is stopped, so that start_screen_share() already refuses the link.
      m_status->link->closed.store(true, std::memory_order_release);
      screen_capture::ScreenShare::stop(*m_status->link);
      (void)m_status->link->set_remote_screen_active(false);
    }
  }
  if (m_answers) {
    std::lock_guard lock(m_answers->mutex);
    // Changed under the mutex that apply_answer() also takes; the guard ends before the queue is
    // let go below.
    m_answers->sender_open = false;
  }
  m_answers.reset();
  m_status.reset();
  m_room.reset();
  return std::move(m_worker);
}

std::expected<void, std::string> VoiceRoom::apply_answer(std::string sdp) {
  if (!m_answers) return std::unexpected(std::string("Комната больше не ожидает ответ"));
  if (sdp.size() > k_max_answer) return std::unexpected(std::string("Неверное описание голосовой комнаты"));
  std::lock_guard lock(m_answers->mutex);
  // Tested under the same lock as the push, so the queue cannot grow past k_answer_slots here. A
  // full queue gives the same error as a closed one.
  if (!m_answers->receiver_open || m_answers->answers.size() >= k_answer_slots) {
    return std::unexpected(std::string("Комната больше не ожидает ответ"));
  }
  m_answers->answers.push_back(std::move(sdp));
  return {};
}

std::expected<void, std::string> VoiceRoom::start_screen_share(const seam::ScreenShareRequest& request) {
  if (!m_status) return std::unexpected(std::string(seam::k_video_track_not_ready));
  const auto& link = m_status->link;
  const std::uint16_t lines = request.lines;
  const std::uint8_t fps = request.fps;
  if (link->remote_screen_is_active()) return std::unexpected(std::string("Другой участник уже показывает экран"));
  // Modes over the limit get their own message: 1440 lines at 30 fps stops here, while 900 lines
  // at 30 fps passes and is refused below as unknown.
  if (lines > 1080 || fps > 60) {
    return std::unexpected(std::string("Голосовая комната поддерживает показ до 1080p и 60 кадров/с"));
  }
  if ((lines != 480 && lines != 720 && lines != 1080) || (fps != 15 && fps != 30 && fps != 60)) {
    return std::unexpected(std::string("Неизвестный режим демонстрации"));
  }
  // A level of 0 and a closed link both count as a video track that is not ready.
  if (link->peer_video_level.load(std::memory_order_relaxed) == 0 || link->closed.load(std::memory_order_acquire)) {
    return std::unexpected(std::string(seam::k_video_track_not_ready));
  }
  // The generation, the source, the sound and the sender thread.
  return start_link_share(link, request);
}

seam::ScreenPoll VoiceRoom::poll_screen(bool take_remote, bool own_preview_wanted) const {
  // After end() there is no status, and the poll gives an empty result.
  if (!m_status) return {};
  return poll_link_screen(*m_status->link, take_remote, own_preview_wanted);
}

}  // namespace veska::platform::calls
