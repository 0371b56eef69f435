/*
 * Shares the state of screen sharing in a voice session between threads: MediaStatusCell holds a
 * share's status and preview, VoiceSessionLink the remote screen and the sender and sound threads.
 * Both count generations, so work begun under an ended share or screen carries an old number and
 * can be refused. State changes under a mutex, and waiters are notified after its release, so a
 * woken one does not run into a lock still held.
 */
#include "veska/media/session/voice_session_link.hpp"

#include <mutex>
#include <utility>

namespace veska::media::session {

void MediaStatusCell::publish(std::uint64_t token, ShareStatus status) {
  bool changed = false;
  {
    const std::lock_guard lock(m_mutex);
    // Only the publisher holding the current generation owns the status.
    if (token != m_generation) return;
    // Leaving the active state drops the preview, so a stopped or failed share leaves no old
    // picture to take.
    if (!std::holds_alternative<ShareActive>(status)) m_preview.reset();
    // Variant comparison covers a failure's text, byte for byte.
    changed = status != m_status;
    m_status = std::move(status);
  }
  if (changed) m_changed->notify_waiters();
}

ShareStatus MediaStatusCell::status() const {
  const std::lock_guard lock(m_mutex);
  return m_status;
}

std::uint64_t MediaStatusCell::generation() const {
  const std::lock_guard lock(m_mutex);
  return m_generation;
}

bool MediaStatusCell::has_preview() const {
  const std::lock_guard lock(m_mutex);
  return m_preview.has_value();
}

void MediaStatusCell::store_preview(PreviewFrame frame) {
  const std::lock_guard lock(m_mutex);
  m_preview = std::move(frame);
}

// Token and status are checked under the same lock as the store, so a share that ends meanwhile
// cannot leave a late frame behind.
bool MediaStatusCell::store_preview_for(std::uint64_t token, PreviewFrame frame) {
  {
    const std::lock_guard lock(m_mutex);
    if (token != m_generation || !std::holds_alternative<ShareActive>(m_status)) return false;
    m_preview = std::move(frame);
  }
  m_changed->notify_waiters();
  return true;
}

std::optional<PreviewFrame> MediaStatusCell::take_preview() {
  const std::lock_guard lock(m_mutex);
  // Moving out of an optional leaves it engaged; the exchange is what makes the next take come
  // back empty.
  return std::exchange(m_preview, std::nullopt);
}

// Returns nothing while a share is starting or active. Otherwise it opens a new generation, say 5
// after 4, and that number is the token for publish and store_preview_for.
std::optional<std::uint64_t> MediaStatusCell::begin_share() {
  std::uint64_t token = 0;
  {
    const std::lock_guard lock(m_mutex);
    if (std::holds_alternative<ShareStarting>(m_status) || std::holds_alternative<ShareActive>(m_status)) {
      return std::nullopt;
    }
    token = ++m_generation;
    m_status = ShareStarting{};
  }
  m_changed->notify_waiters();
  return token;
}

void MediaStatusCell::end_share() {
  {
    const std::lock_guard lock(m_mutex);
    // Makes the running sender's token stale, so its later publish calls cannot overwrite the idle
    // status.
    ++m_generation;
    m_status = ShareIdle{};
    m_preview.reset();
  }
  m_changed->notify_waiters();
}

VoiceSessionLink::VoiceSessionLink()
    : screen_audio_frames(std::make_shared<BoundedQueue<StereoFrame>>(k_screen_audio_slots)) {}

VoiceSessionLink::~VoiceSessionLink() {
  // A running sender ends at its next check of the share, which reads
  // `closed`; its capture ends with it.
  closed.store(true, std::memory_order_relaxed);
  {
    const std::lock_guard lock(share_sender_mutex);
    // The join happens with the mutex held, so the sender must be able to finish without taking
    // share_sender_mutex.
    if (share_sender.joinable()) share_sender.join();
  }
  runtime::NamedThread sound;
  {
    const std::lock_guard lock(screen_audio_stop_mutex);
    if (screen_audio_stop) (*screen_audio_stop)->store(true, std::memory_order_relaxed);
    // Taken out under the lock but joined after it, so the sound thread can still get this mutex
    // while it winds down.
    sound = std::move(screen_audio_thread);
  }
  sound.join();
}

std::shared_ptr<VoiceSessionLink> VoiceSessionLink::create() {
  return std::shared_ptr<VoiceSessionLink>(new VoiceSessionLink());
}

std::uint64_t VoiceSessionLink::set_remote_screen_active(bool active) {
  bool flipped = false;
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(m_remote_mutex);
    if (active != m_remote.active) {
      flipped = true;
      // Both directions count: going on at 4 gives 5, repeating on stays at 5, going off gives 6.
      // A picture decoded for 5 is then refused by store_remote_picture_for.
      ++m_remote.generation;
      m_remote.picture.reset();
      m_remote.active = active;
      m_remote.updated_at = active ? std::optional(std::chrono::steady_clock::now()) : std::nullopt;
    }
    generation = m_remote.generation;
  }
  if (flipped) changed.notify_waiters();
  return generation;
}

RemoteScreen VoiceSessionLink::remote_screen() const {
  const std::lock_guard lock(m_remote_mutex);
  return m_remote;
}

void VoiceSessionLink::store_remote_picture(PreviewFrame picture) {
  {
    const std::lock_guard lock(m_remote_mutex);
    m_remote.picture = std::move(picture);
    m_remote.updated_at = std::chrono::steady_clock::now();
  }
  changed.notify_waiters();
}

bool VoiceSessionLink::store_remote_picture_for(std::uint64_t generation, PreviewFrame picture) {
  // A picture refused, or replaced before it was taken, gives its buffer
  // back once the lock is let go.
  std::optional<PreviewFrame> unshown;
  bool stored = false;
  {
    const std::lock_guard lock(m_remote_mutex);
    if (!m_remote.active || m_remote.generation != generation) {
      unshown.emplace(std::move(picture));
    } else {
      unshown = std::exchange(m_remote.picture, std::move(picture));
      m_remote.updated_at = std::chrono::steady_clock::now();
      stored = true;
    }
  }
  if (unshown && unshown->give_back) unshown->give_back(std::move(unshown->rgba));
  if (stored) changed.notify_waiters();
  return stored;
}

std::optional<std::chrono::steady_clock::time_point> VoiceSessionLink::remote_screen_updated_at() const {
  const std::lock_guard lock(m_remote_mutex);
  return m_remote.updated_at;
}

bool VoiceSessionLink::remote_screen_is_active() const {
  const std::lock_guard lock(m_remote_mutex);
  return m_remote.active;
}

std::optional<PreviewFrame> VoiceSessionLink::take_remote_picture() {
  const std::lock_guard lock(m_remote_mutex);
  return std::exchange(m_remote.picture, std::nullopt);
}

}  // namespace veska::media::session
