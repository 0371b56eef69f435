// The decode worker of one viewed remote screen, on `veska-screen-decode`:
// hardware while allowed and working, software otherwise; every failure
// becomes a key-frame request, never a message.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "veska/base/log.hpp"
#include "veska/media/screen/h264_checks.hpp"
#include "veska/media/session/frame_buffers.hpp"
#include "veska/runtime/thread.hpp"
#include "veska/screen_capture/screen_share.hpp"

namespace veska::screen_capture {

namespace screen = media::screen;

namespace {

constexpr log::Logger k_log{"screen_share"};

/// Runs of accepted units without a picture after which a key frame is asked for.
constexpr unsigned k_most_misses = 6;

std::optional<EncodedScreenUnit> receive(DecodeQueue& queue) {
  std::unique_lock lock(queue.mutex);
  queue.arrived.wait(lock, [&] { return !queue.units.empty() || queue.sender_gone; });
  // Once the engine has let go, units still queued are shown to no one.
  if (queue.sender_gone || queue.units.empty()) return std::nullopt;
  EncodedScreenUnit unit = std::move(queue.units.front());
  queue.units.pop_front();
  return unit;
}

void close_receiver(DecodeQueue& queue) {
  const std::lock_guard lock(queue.mutex);
  queue.receiver_gone = true;
  queue.units.clear();
}

bool enabled(const std::atomic<bool>* hardware_video) {
  return hardware_video != nullptr && hardware_video->load(std::memory_order_relaxed);
}

void run_screen_decoder(DecodeQueue& queue, Link& link, std::atomic<bool>& key_frame_needed,
                        const std::atomic<bool>* hardware_video, std::atomic<std::uint32_t>* decode_failures) {
  std::unique_ptr<HardwareH264Decoder> hardware;
  std::optional<screen::RemoteScreenDecoder> software;
  bool hardware_failed = false;
  if (enabled(hardware_video)) {
    if (auto made = new_hardware_h264_decoder()) {
      hardware = std::move(*made);
    } else {
      hardware_failed = true;
      k_log.debug("the shared screen is decoded by OpenH264: ", made.error());
    }
  } else {
    k_log.debug("the shared screen is decoded by OpenH264: hardware video decoding is off");
  }
  if (!hardware) {
    auto made = screen::new_h264_decoder();
    if (!made) return;
    software.emplace(std::move(*made));
  }
  bool key_seen = false;
  unsigned misses = 0;
  const auto ask_key = [&] {
    key_frame_needed.store(true, std::memory_order_relaxed);
    misses = 0;
  };
  // A unit the worker failed on: reception counts it against the link.
  const auto failed = [&] {
    if (decode_failures != nullptr) decode_failures->fetch_add(1, std::memory_order_relaxed);
    ask_key();
  };
  // Each picture's buffer comes back once the interface has shown it, so a
  // stream of one size writes into the same few buffers.
  const auto buffers = std::make_shared<media::session::FrameBuffers>();
  screen::DecodedPicture picture;
  while (auto unit = receive(queue)) {
    if (!link.remote_screen_is_active()) continue;
    const std::span<const std::uint8_t> bytes(*unit->bytes);
    const auto inspected = screen::inspect_h264_access_unit(bytes);
    if (!inspected) {
      failed();
      continue;
    }
    const bool key = *inspected;
    std::expected<bool, std::string> decoded = false;
    if (!key_seen && !key) {
      decoded = false;
    } else {
      key_seen = true;
      bool use_hardware = false;
      if (!enabled(hardware_video) || hardware_failed) {
        hardware.reset();
      } else if (!hardware && key) {
        if (auto made = new_hardware_h264_decoder()) {
          hardware = std::move(*made);
          software.reset();
          use_hardware = true;
        } else {
          hardware_failed = true;
          k_log.debug("the shared screen is decoded by OpenH264: ", made.error());
        }
      } else if (hardware) {
        use_hardware = true;
      }
      const auto software_decode = [&]() -> std::expected<bool, std::string> {
        if (!software) {
          auto made = screen::new_h264_decoder();
          if (!made) return std::unexpected(made.error());
          software.emplace(std::move(*made));
        }
        if (picture.rgba.capacity() == 0) picture.rgba = buffers->take();
        return screen::decode_remote_screen_frame(*software, bytes, picture);
      };
      if (!use_hardware) {
        decoded = software_decode();
      } else if (auto out = hardware->decode(bytes); !out) {
        hardware.reset();
        hardware_failed = true;
        decoded = key ? software_decode() : std::unexpected(std::string("Переключение на программный декодер"));
      } else if (*out) {
        picture = std::move(**out);
        decoded = true;
      }
    }
    if (!decoded) {
      failed();
    } else if (*decoded) {
      (void)link.store_remote_picture_for(unit->generation,
                                          media::session::PreviewFrame{std::exchange(picture.rgba, {}), picture.width,
                                                                       picture.height, buffers->returner()});
      misses = 0;
    } else if (++misses >= k_most_misses) {
      // Before the first key frame nothing can show yet: a key frame is
      // asked for, but that is no failure of this link.
      if (key_seen) {
        failed();
      } else {
        ask_key();
      }
    }
  }
}

}  // namespace

#if !defined(_WIN32)
// Linux has no hardware decoder here; the Windows one is Media Foundation's
// (src/windows).
std::expected<std::unique_ptr<HardwareH264Decoder>, std::string> new_hardware_h264_decoder() {
  return std::unexpected(std::string("not available"));
}
#endif

std::optional<ScreenDecoder> ScreenDecoder::start(std::shared_ptr<Link> link,
                                                  std::shared_ptr<std::atomic<bool>> key_frame_needed,
                                                  const std::atomic<bool>* hardware_video,
                                                  std::shared_ptr<std::atomic<std::uint32_t>> decode_failures) {
  auto queue = std::make_shared<DecodeQueue>();
  std::thread worker;
  try {
    worker = std::thread([queue, link = std::move(link), flag = std::move(key_frame_needed), hardware_video,
                          failures = std::move(decode_failures)] {
      runtime::name_current_thread("veska-screen-decode");
      try {
        run_screen_decoder(*queue, *link, *flag, hardware_video, failures.get());
      } catch (const std::exception&) {
        // Nothing leaves the worker: the engine starts another with a later unit.
        flag->store(true, std::memory_order_relaxed);
      }
      close_receiver(*queue);
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return ScreenDecoder(std::move(queue), std::move(worker));
}

ScreenDecoder::ScreenDecoder(std::shared_ptr<DecodeQueue> queue, std::thread worker)
    : m_queue(std::move(queue)), m_worker(std::move(worker)) {}

ScreenDecoder& ScreenDecoder::operator=(ScreenDecoder&& other) noexcept {
  if (this != &other) {
    ScreenDecoder dropped(std::move(*this));
    m_queue = std::move(other.m_queue);
    m_worker = std::move(other.m_worker);
  }
  return *this;
}

// The worker is joined, never let go: no decode runs on after its engine,
// and with MinGW's winpthreads a detach that races the thread's end hands
// the thread's record back twice.
ScreenDecoder::~ScreenDecoder() {
  if (m_queue) {
    {
      const std::lock_guard lock(m_queue->mutex);
      m_queue->sender_gone = true;
    }
    m_queue->arrived.notify_all();
  }
  if (m_worker.joinable()) m_worker.join();
}

ScreenDecoder::Offer ScreenDecoder::offer(EncodedScreenUnit unit) {
  {
    const std::lock_guard lock(m_queue->mutex);
    if (m_queue->receiver_gone) return Offer::Closed;
    if (m_queue->units.size() >= k_queue_slots) return Offer::Full;
    m_queue->units.push_back(std::move(unit));
  }
  m_queue->arrived.notify_one();
  return Offer::Queued;
}

void deliver_screen_unit(std::optional<ScreenDecoder>& decoder, EncodedScreenUnit unit,
                         const std::shared_ptr<Link>& link, const std::shared_ptr<std::atomic<bool>>& key_frame_needed,
                         const std::atomic<bool>* hardware_video,
                         const std::shared_ptr<std::atomic<std::uint32_t>>& decode_failures) {
  if (!decoder) decoder = ScreenDecoder::start(link, key_frame_needed, hardware_video, decode_failures);
  if (!decoder) return;
  switch (decoder->offer(std::move(unit))) {
    case ScreenDecoder::Offer::Queued:
      return;
    case ScreenDecoder::Offer::Full:
      key_frame_needed->store(true, std::memory_order_relaxed);
      return;
    case ScreenDecoder::Offer::Closed:
      decoder.reset();
      key_frame_needed->store(true, std::memory_order_relaxed);
      return;
  }
}

}  // namespace veska::screen_capture
