#include "veska/media/session/frame_buffers.hpp"

#include <utility>

namespace veska::media::session {

std::vector<std::uint8_t> FrameBuffers::take() {
  const std::lock_guard lock(m_mutex);
  if (m_kept.empty()) return {};
  std::vector<std::uint8_t> buffer = std::move(m_kept.back());
  m_kept.pop_back();
  return buffer;
}

void FrameBuffers::give_back(std::vector<std::uint8_t> buffer) noexcept {
  if (buffer.capacity() == 0) return;
  try {
    const std::lock_guard lock(m_mutex);
    // The slots are reserved once, so keeping one never allocates.
    if (m_kept.capacity() < k_kept) m_kept.reserve(k_kept);
    if (m_kept.size() < k_kept) m_kept.push_back(std::move(buffer));
  } catch (...) {
    // A lock or the slots' one allocation that failed: the buffer is freed here.
  }
}

BufferReturn FrameBuffers::returner() {
  return [weak = weak_from_this()](std::vector<std::uint8_t> buffer) {
    if (const std::shared_ptr<FrameBuffers> buffers = weak.lock()) buffers->give_back(std::move(buffer));
  };
}

}  // namespace veska::media::session
