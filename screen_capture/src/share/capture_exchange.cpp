/*
 * Takes captured frames into a pool of three reusable buffers and hands the newest one to the
 * sender through a one-frame slot and a wake-up signal. `ShareFrameHandler::on_frame` paces and
 * checks a frame, fills a free buffer as RGBA or I420, offers it and notifies; a frame pushed out
 * of the slot gives its buffer back to the pool. `ChangeHistory` tracks what each buffer last held
 * so that only changed areas are written again: `arrived` must run before `stale_parts`, and
 * `filled` after the copy. The preview path shares none of this: it shrinks one frame and passes
 * the result through `PreviewChannel`.
 */
#include "veska/screen_capture/capture_exchange.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "veska/media/screen/i420.hpp"
#include "veska/media/screen/scale.hpp"

namespace veska::screen_capture {

using namespace std::chrono_literals;

// The flag outlives the call, so a notify that comes before the wait still ends it at once.
// Several notifies before one wait merge into a single wake.
void FrameSignal::notify() {
  {
    const std::lock_guard lock(m_mutex);
    m_signalled = true;
  }
  m_wake.notify_one();
}

// Returns alike after a signal or a timeout, so the caller has to look at the shared state itself.
// A timeout of 1.2 ms waits up to 2 ms.
void FrameSignal::wait(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(m_mutex);
  // Whole milliseconds, rounded up, as the platform's address waits take them.
  const auto limit = std::chrono::ceil<std::chrono::milliseconds>(timeout);
  (void)m_wake.wait_for(lock, limit, [this] { return m_signalled; });
  m_signalled = false;
}

CaptureExchange::CaptureExchange(media::session::VoiceSessionLink& link_, std::uint64_t generation_,
                                 std::uint64_t min_interval)
    : generation(generation_), min_interval_us(min_interval), link(link_) {
  // The pool starts with empty vectors, which `stale_parts` reads as never filled; `on_frame`
  // gives each its size on first use.
  for (int i = 0; i < 3; ++i) (void)free_buffers.try_push(std::vector<std::uint8_t>{});
}

// False once the link is closed or the share has moved to another generation; `on_frame` then
// stops its capture.
bool CaptureExchange::current() const {
  return !link.closed.load(std::memory_order_relaxed) && link.share.generation() == generation;
}

// A push may find its cell still held by a pop under way on another thread
// and fail although there is room: it tries again rather than lose the
// buffer, which would shrink the pool until no frame could be copied.
void CaptureExchange::recycle(std::vector<std::uint8_t> buffer) {
  // A buffer that still finds no cell after the last attempt is freed with this call, which bounds
  // the time spent here.
  for (int attempt = 0; !free_buffers.try_push(buffer); ++attempt) {
    // Three buffers in all: with this one out, a full pool is a pop under way.
    if (attempt >= 10'000) return;
    std::this_thread::yield();
  }
}

// Hands back the frame nobody took, so that the caller can return its buffer to the pool.
std::optional<CapturedFrame> FrameSlot::replace(CapturedFrame frame) {
  const std::lock_guard lock(m_mutex);
  return std::exchange(m_frame, std::move(frame));
}

std::optional<CapturedFrame> FrameSlot::try_pop() {
  const std::lock_guard lock(m_mutex);
  // Exchanging with `nullopt` empties the slot; a plain move would leave an engaged optional
  // holding a hollow frame.
  return std::exchange(m_frame, std::nullopt);
}

void CaptureExchange::offer(CapturedFrame frame) {
  if (auto replaced = ready_frame.replace(std::move(frame))) recycle(std::move(replaced->rgba));
}

// Adding to the previous due time keeps the cadence free of drift, while the half interval from
// now prevents a burst after a stall. With 40 ms and a previous due time of 100, a frame at 98
// gives max(140, 118) = 140; one at 300 gives max(140, 320) = 320.
Clock::time_point next_frame_due(std::optional<Clock::time_point> previous, Clock::time_point candidate,
                                 Clock::duration interval, Clock::time_point now) {
  if (!previous) return candidate;
  return std::max(*previous + interval, now + interval / 2);
}

namespace {

#if defined(__x86_64__)
// Eight pixels a register, thirty-two a step: one byte shuffle swaps red
// and blue, alpha is set; returns the pixels done.
__attribute__((target("avx2"))) std::uint32_t copy_row_avx2(const std::uint8_t* in, std::uint8_t* out,
                                                            std::uint32_t width) {
  // The shuffle works inside each 128-bit half on its own, hence the same sixteen indices twice.
  // Output byte 0 takes input byte 2, and the reverse.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                         10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000U));
  std::uint32_t x = 0;
  // Only full steps are done: a width of 100 returns 96, and the caller's scalar loop finishes the
  // last 4 pixels.
  for (; x + 32 <= width; x += 32) {
    for (int k = 0; k < 4; ++k) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + std::size_t{x} * 4 + 32 * k));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t{x} * 4 + 32 * k),
                          _mm256_or_si256(_mm256_shuffle_epi8(p, order), alpha));
    }
  }
  return x;
}
#endif

#if defined(__SSE2__)
// Four pixels a register, sixteen a step, written out whatever the build's
// optimisation; returns the pixels done.
std::uint32_t copy_row_sse2(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000U));
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i low = _mm_set1_epi32(0x000000FF);
  // SSE2 has no byte shuffle, so red and blue move by shifts and masks: 0x00112233 becomes
  // 0xFF332211.
  const auto swap = [&](__m128i p) {
    const __m128i kept = _mm_or_si128(alpha, _mm_and_si128(p, green));
    return _mm_or_si128(_mm_or_si128(kept, _mm_and_si128(_mm_srli_epi32(p, 16), low)),
                        _mm_slli_epi32(_mm_and_si128(p, low), 16));
  };
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const auto* from = reinterpret_cast<const __m128i*>(in + std::size_t{x} * 4);
    auto* to = reinterpret_cast<__m128i*>(out + std::size_t{x} * 4);
    const __m128i a = _mm_loadu_si128(from);
    const __m128i b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2);
    const __m128i d = _mm_loadu_si128(from + 3);
    _mm_storeu_si128(to, swap(a));
    _mm_storeu_si128(to + 1, swap(b));
    _mm_storeu_si128(to + 2, swap(c));
    _mm_storeu_si128(to + 3, swap(d));
  }
  return x;
}
#endif

}  // namespace

// Ordered by preference, the best last, as the overload without a path takes `back()`. The
// portable path is always present, so the list is never empty, and being static it outlives the
// returned span.
std::span<const RowCopyPath> available_row_copy_paths() {
  static const std::vector<RowCopyPath> paths = [] {
    std::vector<RowCopyPath> found{RowCopyPath::Portable};
#if defined(__x86_64__)
    // Asked at run time, since the AVX2 row function is compiled in whatever processor the program
    // runs on, and its instructions would fault on one without them.
    if (__builtin_cpu_supports("avx2")) found.push_back(RowCopyPath::Avx2);
#endif
    return found;
  }();
  return paths;
}

void copy_bgrx_to_rgba(std::span<const std::uint8_t> bgrx, std::uint32_t width, std::uint32_t height,
                       std::uint32_t row_pitch, std::uint8_t* rgba, std::uint32_t out_pitch) {
  copy_bgrx_to_rgba(bgrx, width, height, row_pitch, rgba, out_pitch, available_row_copy_paths().back());
}

// `path` must be one that `available_row_copy_paths` lists on this machine. An `out_pitch` of 0
// means tightly packed output rows. Only `width * 4` bytes of a row are read, so the last row
// needs no padding behind it.
void copy_bgrx_to_rgba(std::span<const std::uint8_t> bgrx, std::uint32_t width, std::uint32_t height,
                       std::uint32_t row_pitch, std::uint8_t* rgba, std::uint32_t out_pitch, RowCopyPath path) {
  if (out_pitch == 0) out_pitch = width * 4;
  // Whole little-endian words (0xXXRRGGBB in, 0xAABBGGRR out): red and blue
  // change places, green stays, alpha is set.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = bgrx.data() + std::size_t{y} * row_pitch;
    std::uint8_t* out = rgba + std::size_t{y} * out_pitch;
    std::uint32_t x = 0;
#if defined(__x86_64__)
    if (path == RowCopyPath::Avx2) x = copy_row_avx2(in, out, width);
#endif
#if defined(__SSE2__)
    if (path == RowCopyPath::Portable) x = copy_row_sse2(in, out, width);
#endif
    // Finishes what the vector code left, or does the whole row where no vector path was compiled
    // in.
    for (; x < width; ++x) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, in + std::size_t{x} * 4, 4);
      const std::uint32_t swapped = 0xFF000000U | ((pixel & 0xFFU) << 16) | (pixel & 0xFF00U) | ((pixel >> 16) & 0xFFU);
      std::memcpy(out + std::size_t{x} * 4, &swapped, 4);
    }
  }
}

// Records which areas differ from the frame before, in a ring indexed by serial number. A frame
// that can't be read, or lists too many areas, is marked as changed all over, which forces a full
// copy later.
void ChangeHistory::arrived(const ArrivedFrame& frame, bool readable) {
  ++m_serial;
  Frame& slot = m_frames[m_serial % k_frames];
  slot.all = !readable || frame.changed_all || frame.changed.size() > k_most_parts;
  slot.changed.clear();
  if (slot.all) return;
  for (const ChangedArea& area : frame.changed) {
    // Clipped to the frame: an area from outside never reaches a copy.
    if (area.x >= frame.width || area.y >= frame.height) continue;
    ChangedArea clipped = area;
    // Subtracting cannot wrap here because `area.x` is already below the frame width, whereas `x +
    // width` could. In a frame 1920 wide, an area at 1900 of width 100 is cut to 20.
    clipped.width = std::min(area.width, frame.width - area.x);
    clipped.height = std::min(area.height, frame.height - area.y);
    if (clipped.width != 0 && clipped.height != 0) slot.changed.push_back(clipped);
  }
}

// `nullopt` asks for a full copy; an empty list means the buffer already holds the current
// picture. Buffers are recognised by their data address, so this must run before any resize.
std::optional<std::vector<ChangedArea>> ChangeHistory::stale_parts(const std::vector<std::uint8_t>& buffer,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::size_t bytes) const {
  if (buffer.empty()) return std::nullopt;
  const Filled* known = nullptr;
  for (const Filled& f : m_filled) {
    if (f.data == buffer.data() && f.serial != 0) known = &f;
  }
  // Old contents count only for the same shape, and only while the ring still holds each later
  // frame. The byte count also tells the formats apart: 1920 x 1080 takes 3,110,400 bytes in I420
  // and 8,294,400 in RGBA.
  if (known == nullptr || known->width != width || known->height != height ||
      buffer.size() != bytes || known->serial > m_serial ||
      m_serial - known->serial >= k_frames) {
    return std::nullopt;
  }
  std::vector<ChangedArea> parts;
  // Joins the changes made since the buffer was filled: filled at serial 7 with 9 current, it
  // needs the areas of 8 and 9. Overlapping areas are merely copied twice.
  for (std::uint64_t serial = known->serial + 1; serial <= m_serial; ++serial) {
    const Frame& frame = m_frames[serial % k_frames];
    if (frame.all || parts.size() + frame.changed.size() > k_most_parts) return std::nullopt;
    parts.insert(parts.end(), frame.changed.begin(), frame.changed.end());
  }
  return parts;
}

// Updates the buffer's own entry, or else overwrites the one with the lowest serial. It has to
// follow the resize, which may move the data.
void ChangeHistory::filled(const std::vector<std::uint8_t>& buffer, std::uint32_t width, std::uint32_t height) {
  Filled* slot = &m_filled[0];
  for (Filled& f : m_filled) {
    if (f.data == buffer.data()) {
      slot = &f;
      break;
    }
    if (f.serial < slot->serial) slot = &f;
  }
  *slot = Filled{buffer.data(), width, height, m_serial};
}

namespace {

// The last row needs only its pixels, not the full pitch. Zero height is refused first because
// `height - 1` would wrap, and the sums are 64-bit so that large sizes cannot.
bool rows_fit(const ArrivedFrame& frame) {
  if (frame.width == 0 || frame.height == 0 || frame.row_pitch < std::uint64_t{frame.width} * 4) return false;
  return std::uint64_t{frame.height - 1} * frame.row_pitch + std::uint64_t{frame.width} * 4 <= frame.bgrx.size();
}

}  // namespace

void ShareFrameHandler::on_frame(const ArrivedFrame& frame, StopRequest& stop, Clock::time_point now) {
  CaptureExchange& exchange = *m_exchange;
  if (!exchange.current()) {
    stop.stop();
    exchange.frame_signal.notify();
    return;
  }
  const auto interval = std::chrono::microseconds(
      std::max<std::uint64_t>(exchange.min_interval_us.load(std::memory_order_relaxed), 8'000));
  // Lets a frame come slightly early instead of losing it to timer jitter: an interval of 8 ms
  // allows 2 ms, one of 33 ms is capped at 4 ms.
  const auto slack = std::min<Clock::duration>(interval / 4, 4ms);
  // The area limit binds beyond the side limits: 8192 x 2048 just passes, 8192 x 8192 does not.
  const bool sized = frame.width >= 2 && frame.width <= 8192 && frame.height >= 2 && frame.height <= 8192 &&
                     std::uint64_t{frame.width} * frame.height <= 16'777'216;
  // Every frame's changes count, also those of a frame paced away or met
  // with no free buffer.
  m_history.arrived(frame, sized && rows_fit(frame));
  if (m_next_due && now + slack < *m_next_due) return;
  const auto fail = [&] {
    exchange.capture_failed.store(true, std::memory_order_relaxed);
    stop.stop();
    exchange.frame_signal.notify();
  };
  if (!sized) {
    fail();
    return;
  }
  auto buffer = exchange.free_buffers.try_pop();
  // The frame is dropped without counting as a failure. `m_next_due` stays put, so the next
  // arrival may try at once.
  if (!buffer) return;
  if (!rows_fit(frame)) {
    fail();
    return;
  }
  // A frame the encoder takes at its own size goes to I420 here, in one pass
  // from the captured rows, rather than copied to RGBA and converted again
  // by the sender.
  const std::uint32_t direct = exchange.direct_height.load(std::memory_order_relaxed);
  // I420 is chosen only if scaling to the requested height would leave the frame's size unchanged;
  // a height of 0 keeps RGBA.
  const bool i420 = direct != 0 && media::screen::scaled_size(frame.width, frame.height, direct) ==
                                       std::pair{frame.width, frame.height};
  const std::size_t pixels = std::size_t{frame.width} * frame.height;
  const std::size_t bytes = i420 ? pixels * 3 / 2 : pixels * 4;
  const auto stale = m_history.stale_parts(*buffer, frame.width, frame.height, bytes);
  // Without a usable history the whole frame is written below, so the old contents don't matter.
  // Otherwise the size already matches and the untouched areas must survive.
  if (!stale) buffer->resize(bytes);
  const std::vector<ChangedArea> whole{ChangedArea{0, 0, frame.width, frame.height}};
  for (ChangedArea area : stale ? *stale : whole) {
    if (i420) {
      // Whole 2 x 2 blocks: a block's chroma comes from its four pixels,
      // all of them current in the capture.
      const std::uint32_t right = std::min(frame.width, (area.x + area.width + 1) & ~1U);
      // Both far edges are worked out before `x` and `y` are rounded down, as they depend on the
      // original values. An area at row 5 of height 4 ends at (5 + 4 + 1) & ~1 = 10 and then
      // starts at 4, giving six rows.
      const std::uint32_t bottom = std::min(frame.height, (area.y + area.height + 1) & ~1U);
      area.x &= ~1U;
      area.y &= ~1U;
      area.width = right - area.x;
      area.height = bottom - area.y;
    }
    const std::uint8_t* from = frame.bgrx.data() + std::size_t{area.y} * frame.row_pitch + std::size_t{area.x} * 4;
    if (i420) {
      media::screen::bgrx_to_i420(from, frame.row_pitch, area.width, area.height,
                                  media::screen::i420_area(*buffer, frame.width, frame.height, area.x, area.y));
    } else {
      copy_bgrx_to_rgba(frame.bgrx.subspan(from - frame.bgrx.data()), area.width, area.height, frame.row_pitch,
                        buffer->data() + (std::size_t{area.y} * frame.width + area.x) * 4, frame.width * 4);
    }
  }
  // Must come before the move below, while `buffer` still owns the data whose address is recorded.
  m_history.filled(*buffer, frame.width, frame.height);
  m_next_due = next_frame_due(m_next_due, now + interval, interval, now);
  exchange.offer(CapturedFrame{std::move(*buffer), frame.width, frame.height, i420});
  exchange.frame_signal.notify();
}

// The sender reads `capture_failed` first: the target's loss is seen with it.
void ShareFrameHandler::closed() {
  m_exchange->target_closed.store(true, std::memory_order_relaxed);
  // The release store publishes `target_closed` set above to a reader that acquires this flag.
  m_exchange->capture_failed.store(true, std::memory_order_release);
  m_exchange->frame_signal.notify();
}

void ShareFrameHandler::unreadable() {
  m_exchange->capture_failed.store(true, std::memory_order_release);
  m_exchange->frame_signal.notify();
}

// The first message stays until it is received; later ones are dropped meanwhile.
void PreviewChannel::send(std::expected<PreviewFrame, CaptureError> message) {
  {
    const std::lock_guard lock(m_mutex);
    if (m_message) return;
    m_message = std::move(message);
  }
  m_arrived.notify_all();
}

// Gives `nullopt` when the deadline passes with no message. Taking a message empties the channel
// for another.
std::optional<std::expected<PreviewFrame, CaptureError>> PreviewChannel::receive(Clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  (void)m_arrived.wait_until(lock, deadline, [this] { return m_message.has_value(); });
  return std::exchange(m_message, std::nullopt);
}

std::expected<PreviewFrame, CaptureError> preview_thumbnail(const ArrivedFrame& frame) {
  if (!rows_fit(frame)) return std::unexpected(CaptureError("Некорректный размер кадра"));
  // The 1.0 keeps small frames at their own size. The smaller ratio preserves the proportions
  // within both limits.
  const double scale = std::min({double(k_preview_width) / frame.width, double(k_preview_height) / frame.height, 1.0});
  PreviewFrame out;
  out.width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(scale * frame.width)));
  // A long thin frame may round down to nothing: at scale 0.0625, 4000 x 10 gives 250 x 0, so the
  // height becomes 1.
  out.height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(scale * frame.height)));
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  // Each output column samples the same source column on every row: its
  // byte offset is worked out once, so a row is a gather and a word swap
  // (0xXXRRGGBB in, 0xAABBGGRR out) with no division per pixel.
  std::vector<std::uint32_t> columns(out.width);
  for (std::uint32_t x = 0; x < out.width; ++x) {
    // Nearest-sample mapping that stays below the source width: from 1920 to 320, column 10 reads
    // source column 60, byte offset 240.
    columns[x] = static_cast<std::uint32_t>(std::uint64_t{x} * frame.width / out.width) * 4;
  }
  std::uint8_t* to = out.rgba.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* row =
        frame.bgrx.data() + std::size_t{std::uint64_t{y} * frame.height / out.height} * frame.row_pitch;
    std::uint32_t x = 0;
#if defined(__SSE2__)
    // Four gathered pixels swapped at once: red and blue trade places by
    // shifts of the red-blue lanes, green stays, alpha is set.
    const __m128i red_blue = _mm_set1_epi32(0x00FF00FF);
    const __m128i green = _mm_set1_epi32(0x0000FF00);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000U));
    for (; x + 4 <= out.width; x += 4, to += 16) {
      std::int32_t pixels[4];
      for (int i = 0; i < 4; ++i) std::memcpy(&pixels[i], row + columns[x + i], 4);
      // The arguments run from the highest lane to the lowest, so `pixels[0]` goes last to be
      // stored first.
      const __m128i in = _mm_set_epi32(pixels[3], pixels[2], pixels[1], pixels[0]);
      const __m128i outer = _mm_and_si128(in, red_blue);
      const __m128i swapped = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(outer, 16), _mm_srli_epi32(outer, 16)),
                                           _mm_or_si128(_mm_and_si128(in, green), opaque));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), swapped);
    }
#endif
    for (; x < out.width; ++x, to += 4) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, row + columns[x], 4);
      const std::uint32_t swapped = 0xFF000000U | ((pixel & 0xFFU) << 16) | (pixel & 0xFF00U) | ((pixel >> 16) & 0xFFU);
      std::memcpy(to, &swapped, 4);
    }
  }
  return out;
}

// One frame is enough, so the capture stops after it, also when the thumbnail failed and an error
// was sent.
void PreviewFrameHandler::frame_arrived(const ArrivedFrame& frame, StopRequest& stop) {
  m_channel->send(preview_thumbnail(frame));
  stop.stop();
}

}  // namespace veska::screen_capture
