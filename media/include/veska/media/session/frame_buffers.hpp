#pragma once

/// The picture buffers one producer (a received screen's decode worker)
/// reuses frame after frame: each picture it hands on carries a return,
/// through which its buffer comes back once its last reader lets go (on any
/// thread); a few buffers are kept for the next pictures, any more are freed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace veska::media::session {

/// Gives a picture's buffer back to where it came from; an empty one frees it.
using BufferReturn = std::function<void(std::vector<std::uint8_t>)>;

/// Made with `std::make_shared`: the returns it gives out hold it weakly.
class FrameBuffers : public std::enable_shared_from_this<FrameBuffers> {
 public:
  /// The shown picture, the one waiting to be taken and the one being
  /// written: more are never in use at once.
  static constexpr std::size_t k_kept = 3;

  /// A kept buffer (with its last picture's size and bytes), else an empty one.
  [[nodiscard]] std::vector<std::uint8_t> take();
  /// Keeps `buffer` while fewer than `k_kept` are kept, else frees it.
  void give_back(std::vector<std::uint8_t> buffer) noexcept;
  /// The return of this set's buffers; once the set is gone it frees them.
  [[nodiscard]] BufferReturn returner();

 private:
  std::mutex m_mutex;
  std::vector<std::vector<std::uint8_t>> m_kept;
};

}  // namespace veska::media::session
