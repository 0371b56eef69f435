/*
 * Starts a room thread, as host or as joiner, and gives the caller a LanRoomHandle to watch and
 * stop it. The two sides share three objects: the event queue, the audio state with its stop flag,
 * and the participant count. The thread fills the queue and the count, the handle polls them and
 * writes the mute flags, and releasing the handle stops and joins the thread. The address filter
 * for choosing an interface is here too.
 */
#include <algorithm>

#include "lan/room_internals.hpp"
#include "veska/platform/lan/room.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::platform::lan {
namespace {

constexpr LanError k_not_started = "Не удалось запустить комнату";

bool address_less(const media::rtc::Address& a, const media::rtc::Address& b) {
  if (a.v6 != b.v6) return !a.v6;
  const std::size_t size = a.v6 ? 16 : 4;
  return std::lexicographical_compare(a.ip.begin(), a.ip.begin() + static_cast<std::ptrdiff_t>(size), b.ip.begin(),
                                      b.ip.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace

bool LanEventSender::try_send(LanEvent event) {
  if (!m_queue || !m_queue->receiver_alive.load(std::memory_order_acquire)) return false;
  return m_queue->events.try_push(event);
}

LanRoomHandle::LanRoomHandle(LanRoomHandle&& other) noexcept
    : m_events(std::move(other.m_events)),
      m_audio(std::move(other.m_audio)),
      m_count(std::move(other.m_count)),
      m_last_reported(other.m_last_reported.load()),
      m_thread(std::move(other.m_thread)) {}

// The old room must be released first: assigning over a thread that is still joinable would end
// the program.
LanRoomHandle& LanRoomHandle::operator=(LanRoomHandle&& other) noexcept {
  if (this != &other) {
    release();
    m_events = std::move(other.m_events);
    m_audio = std::move(other.m_audio);
    m_count = std::move(other.m_count);
    m_last_reported.store(other.m_last_reported.load());
    m_thread = std::move(other.m_thread);
  }
  return *this;
}

LanRoomHandle::~LanRoomHandle() { release(); }

// Both flags are set before the join, because the thread has to see the stop flag to finish; the
// call blocks until it does. A moved-from or already released handle has nothing left to do here.
void LanRoomHandle::release() noexcept {
  if (m_audio) m_audio->stopped.store(true, std::memory_order_release);
  if (m_events) m_events->receiver_alive.store(false, std::memory_order_release);
  if (m_thread.joinable()) m_thread.join();
  m_events.reset();
  m_audio.reset();
  m_count.reset();
}

// Queued events go first. The count is then compared with the last one reported, so a change from
// 2 to 3 to 4 between two calls gives a single event with 4. Zero is never reported, and
// finish_room_thread zeroes the count before it sends the final event.
std::optional<LanEvent> LanRoomHandle::take_next_event() {
  if (!m_events) return std::nullopt;
  if (auto event = m_events->events.try_pop()) return event;
  const std::size_t count = participant_count();
  if (count == 0) return std::nullopt;
  if (m_last_reported.exchange(count) == count) return std::nullopt;
  return LanEvent{LanEvent::Kind::Participants, {}, count};
}

std::size_t LanRoomHandle::participant_count() const noexcept {
  return m_count ? m_count->load(std::memory_order_acquire) : 0;
}

void LanRoomHandle::set_audio_flags(bool muted, bool deafened) noexcept {
  if (!m_audio) return;
  m_audio->muted.store(muted, std::memory_order_relaxed);
  m_audio->deafened.store(deafened, std::memory_order_relaxed);
}

std::vector<LanInterface> usable_lan_interfaces(std::vector<AdapterAddress> adapters) {
  std::vector<LanInterface> kept;
  for (auto& adapter : adapters) {
    if (!adapter.up || !is_hostable_interface_address(adapter.address)) continue;
    adapter.address.port = 0;
    kept.push_back({adapter.address, std::move(adapter.name)});
  }
  // Sorting puts equal addresses side by side, as std::unique needs, and the name breaks ties: one
  // address on both "eth0" and "wlan0" is kept as "eth0".
  std::sort(kept.begin(), kept.end(), [](const LanInterface& a, const LanInterface& b) {
    if (!same_ip(a.address, b.address)) return address_less(a.address, b.address);
    return a.name < b.name;
  });
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [](const LanInterface& a, const LanInterface& b) { return same_ip(a.address, b.address); }),
             kept.end());
  return kept;
}

namespace {

// Each part is owned jointly by the handle and the thread's input, so neither side depends on the
// other's lifetime.
struct RoomParts {
  std::shared_ptr<LanEventQueue> queue = std::make_shared<LanEventQueue>();
  std::shared_ptr<media::session::VoiceStatus> audio = media::session::new_voice_audio_state();
  std::shared_ptr<ParticipantCount> count = std::make_shared<ParticipantCount>(0);
};

}  // namespace

// Errors returned here come from before the thread runs; whatever fails later arrives as an event
// on the handle.
std::expected<LanRoomHandle, LanError> start_lan_room(const media::rtc::Address& interface_address, LanRoomOptions options) {
  if (!is_lan_address(interface_address)) return std::unexpected(LanError("Выберите локальный адрес интерфейса"));
  RoomParts parts;
  LanRoomHandle handle;
  handle.m_events = parts.queue;
  handle.m_audio = parts.audio;
  handle.m_count = parts.count;
  LanRoomThreadInput input{LanEventSender(parts.queue), parts.audio, parts.count, std::move(options)};
  media::rtc::Address address = interface_address;
  address.port = 0;
  try {
    handle.m_thread = std::thread([input = std::move(input), address]() mutable {
      runtime::name_current_thread("veska-lan-room");
      run_lan_host_thread(std::move(input), address);
    });
  } catch (const std::system_error&) {
    // The handle's thread was never assigned, so its destructor finds nothing to join.
    return std::unexpected(k_not_started);
  }
  return handle;
}

std::expected<LanRoomHandle, LanError> join_lan_room_by_invitation(std::string invitation, LanRoomOptions options) {
  auto parsed = parse_lan_invitation(invitation);
  // The text is overwritten before the parse result is checked, so a rejected invitation is wiped
  // as well.
  std::fill(invitation.begin(), invitation.end(), '\0');
  if (!parsed) return std::unexpected(parsed.error());
  RoomParts parts;
  LanRoomHandle handle;
  handle.m_events = parts.queue;
  handle.m_audio = parts.audio;
  handle.m_count = parts.count;
  LanRoomThreadInput input{LanEventSender(parts.queue), parts.audio, parts.count, std::move(options)};
  try {
    handle.m_thread = std::thread([input = std::move(input), invitation = std::move(*parsed)]() mutable {
      runtime::name_current_thread("veska-lan-room");
      join_lan_room(std::move(input), std::move(invitation));
    });
  } catch (const std::system_error&) {
    return std::unexpected(k_not_started);
  }
  return handle;
}

}  // namespace veska::platform::lan
