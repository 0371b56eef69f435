// The sender of one outgoing share, on `veska-screen-share`: it starts the
// capture, takes the newest frame, scales and encodes it by the policy and
// queues each access unit with the share's generation and a 90 kHz stamp.
// A still picture keeps flowing: two repeats soon after a change, then one
// a second, and a key frame at least every 4 s.

#include <algorithm>

#include "veska/media/screen/i420.hpp"
#include "veska/media/screen/scale.hpp"
#include "veska/screen_capture/capture_exchange.hpp"
#include "veska/screen_capture/encoding_policy.hpp"
#include "veska/screen_capture/screen_share.hpp"

namespace veska::screen_capture {

namespace session = media::session;
using namespace std::chrono_literals;

namespace {

std::uint64_t frame_interval_us(std::uint32_t frame_rate) { return 1'000'000 / std::max<std::uint32_t>(frame_rate, 1); }

// A frame the capture converted, as its packed planes.
media::screen::I420Picture i420_picture(const CapturedFrame& frame) {
  const std::uint8_t* y = frame.rgba.data();
  const std::size_t luma = std::size_t{frame.width} * frame.height;
  return {{y, y + luma, y + luma + luma / 4},
          {static_cast<int>(frame.width), static_cast<int>(frame.width / 2)},
          frame.width,
          frame.height};
}

bool valid_mode(std::uint32_t height, std::uint32_t fps) {
  return (height == 480 || height == 720 || height == 1080) && (fps == 15 || fps == 30 || fps == 60);
}

}  // namespace

std::expected<void, std::string> run_screen_sender(Link& link, std::uint64_t token, const CaptureSource& source,
                                                   const ShareStartOptions& options) {
  const auto exchange =
      std::make_shared<CaptureExchange>(link, token, frame_interval_us(options.frame_rate));
  // The first frames already come as I420 while the software encoder takes them.
  const bool hardware_at_start =
      options.hardware_video != nullptr && options.hardware_video->load(std::memory_order_relaxed);
  if (!hardware_at_start) exchange->direct_height.store(options.height, std::memory_order_relaxed);
  CaptureOptions capture;
  capture.target = source;
  capture.cursor = CursorMode::Default;
  capture.secondary_windows = SecondaryWindowsMode::Excluded;
  capture.make_sink = [exchange] { return std::make_unique<ShareFrameHandler>(exchange); };
  // The system picker's choice is waited for while this share is current;
  // a pick the user cancelled ends the share without a word.
  capture.still_wanted = [&link, token] { return ScreenShare::is_current(link, token); };
  const auto cancelled = std::make_shared<std::atomic<bool>>(false);
  capture.cancelled = cancelled;
  auto started = spawn_capture_thread(std::move(capture));
  if (!started) {
    if (cancelled->load(std::memory_order_relaxed) || !ScreenShare::is_current(link, token)) return {};
    return std::unexpected(std::string(k_capture_start_failed_text));
  }
  CaptureThreadHandle handle = std::move(*started);
  if (!valid_mode(options.height, options.frame_rate)) {
    (void)handle.stop();
    return std::unexpected(std::string("Неизвестный режим демонстрации"));
  }

  const auto start = Clock::now();
  EncoderState encoder(ladder_target(options.height, options.frame_rate, 0), start);
  media::screen::ScaleState scaling;
  // An I420 frame back in RGBA, for the preview or when it must be scaled
  // after all, and the conversion's scratch.
  std::vector<std::uint8_t> unpacked;
  std::vector<std::int32_t> unpack_scratch;
  std::optional<CapturedFrame> current;
  bool new_frame = false;
  std::uint8_t repeat_budget = 0;
  Clock::time_point last_send = start;
  std::optional<Clock::time_point> preview_time;
  std::expected<void, std::string> result;

  for (;;) {
    if (!ScreenShare::is_current(link, token)) break;
    // A frame that failed ends the share with its text also when the
    // capture ended with it (its end is read first, so that what the sink
    // set before it is seen); a target that went away ends it with the
    // window's loss, after the loop.
    const bool capture_ended = handle.finished();
    if (exchange->capture_failed.load(std::memory_order_acquire)) {
      if (!exchange->target_closed.load(std::memory_order_relaxed)) {
        result = std::unexpected(std::string("Не удалось получить кадр выбранного окна"));
      }
      break;
    }
    if (capture_ended) break;
    if (auto ready = exchange->ready_frame.try_pop()) {
      if (current) exchange->recycle(std::move(current->rgba));
      current = std::move(*ready);
      new_frame = true;
      repeat_budget = 2;
    }
    const EncodingTarget target =
        ladder_target(options.height, options.frame_rate, link.quality_level.load(std::memory_order_relaxed));
    exchange->min_interval_us.store(frame_interval_us(target.frame_rate), std::memory_order_relaxed);
    apply_target(encoder, target, link.key_frame_requested);
    const bool hardware = options.hardware_video != nullptr && options.hardware_video->load(std::memory_order_relaxed);
    const bool software = software_encoding(encoder, hardware);
    exchange->direct_height.store(software ? encoder.current_target.height : 0, std::memory_order_relaxed);
    const Clock::time_point now = Clock::now();
    const bool keyed = key_frame_due(encoder, link.key_frame_requested.load(std::memory_order_relaxed), now);
    const bool wanted = link.preview_wanted.load(std::memory_order_relaxed);
    if (!wanted) preview_time.reset();
    bool repeat = false;
    bool encode = false;
    if (current) {
      if (new_frame) {
        encode = true;
      } else if (repeat_budget > 0 && now - last_send >= 110ms) {
        encode = repeat = true;
      } else if (keyed || now - last_send >= 1s) {
        encode = true;
      }
    }
    if (!encode) {
      exchange->frame_signal.wait(10ms);
      continue;
    }
    if (link.screen_frames.size() >= Link::k_screen_frame_slots) {
      exchange->frame_signal.wait(2ms);
      continue;
    }
    if (repeat) --repeat_budget;
    const Clock::time_point encoded_at = now;
    const bool preview_due = wanted && (!preview_time || now - *preview_time >= 67ms);
    std::optional<session::PreviewFrame> preview;
    std::expected<std::vector<std::uint8_t>, std::string> bytes;
    const bool at_size = media::screen::scaled_size(current->width, current->height, encoder.current_target.height) ==
                         std::pair{current->width, current->height};
    if (current->i420 && at_size && software) {
      if (preview_due) {
        preview = session::PreviewFrame{{}, current->width, current->height};
        media::screen::i420_to_rgba(i420_picture(*current), preview->rgba, unpack_scratch);
      }
      bytes = encode_i420_frame(encoder, current->width, current->height, current->rgba, keyed);
    } else {
      // A frame captured for the software encoder while the target or the
      // encoder changed: back to RGBA, then as any other.
      if (current->i420) media::screen::i420_to_rgba(i420_picture(*current), unpacked, unpack_scratch);
      const std::span<const std::uint8_t> pixels = current->i420 ? unpacked : current->rgba;
      auto scaled = media::screen::scale_captured_frame(pixels, current->width, current->height,
                                                        encoder.current_target.height, scaling);
      if (!scaled) {
        result = std::unexpected(std::move(scaled.error()));
        break;
      }
      if (preview_due) {
        preview = session::PreviewFrame{std::vector<std::uint8_t>(scaled->rgba.begin(), scaled->rgba.end()),
                                        scaled->width, scaled->height};
      }
      bytes = encode_frame(encoder, hardware, scaled->width, scaled->height, scaled->rgba, keyed);
    }
    if (!bytes) {
      result = std::unexpected(std::move(bytes.error()));
      break;
    }
    if (bytes->empty()) {
      exchange->frame_signal.wait(4ms);
    } else if (ScreenShare::is_current(link, token)) {
      const Clock::time_point queued = Clock::now();
      if (keyed) {
        link.key_frame_requested.store(false, std::memory_order_relaxed);
        encoder.last_key_time = queued;
      }
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(queued - link.time_base).count();
      session::EncodedScreenFrame frame{std::move(*bytes), token, static_cast<std::uint64_t>(micros) * 9 / 100};
      (void)link.screen_frames.try_push(frame);
      if (encoder.first_frame_pending) {
        link.share.publish(token, session::ShareActive{});
        encoder.first_frame_pending = false;
      }
      last_send = queued;
    }
    if (preview && link.preview_wanted.load(std::memory_order_relaxed) &&
        link.share.store_preview_for(token, std::move(*preview))) {
      preview_time = encoded_at;
    }
    new_frame = false;
    if (link.closed.load(std::memory_order_relaxed)) break;
  }

  if (result && exchange->capture_failed.load(std::memory_order_relaxed)) {
    result = std::unexpected(std::string("Окно больше недоступно для захвата"));
  }
  encoder.hardware_encoder.reset();
  encoder.software_encoder.reset();
  current.reset();
  if (auto stopped = handle.stop(); !stopped && result) {
    result = std::unexpected(std::string(k_capture_stop_failed_text));
  }
  return result;
}

}  // namespace veska::screen_capture
