/*
 * Picks the size, frame rate and bit rate of a screen share and encodes its frames, in hardware
 * while that works and in software otherwise. `ladder_target` turns a quality level into a target;
 * `apply_target` stores it in `EncoderState` and drops encoders that no longer suit, and the next
 * encode call makes the missing one. A hardware failure sets `hardware_disabled`, which nothing
 * here clears, so that state stays on software. A newly made encoder starts with a forced key
 * frame, because a decoder cannot continue from the old encoder's pictures.
 */
#include "veska/screen_capture/encoding_policy.hpp"

#include <algorithm>

#include "veska/media/screen/h264_checks.hpp"

namespace veska::screen_capture {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t k_largest_access_unit = 2'097'152;
/// Consecutive empty hardware outputs after which the share moves to software.
constexpr std::uint8_t k_most_empty_outputs = 12;

std::uint32_t percent(std::uint32_t rate, std::uint32_t p) {
  return static_cast<std::uint32_t>(std::uint64_t{rate} * p / 100);
}

}  // namespace

// Heights other than 480 and 720 take the highest pair of rates, and frame rates other than 60
// take the slower column.
std::uint32_t nominal_bit_rate(std::uint32_t height, std::uint32_t frame_rate) {
  const bool fast = frame_rate == 60;
  if (height == 480) return fast ? 1'800'000 : 1'200'000;
  if (height == 720) return fast ? 4'500'000 : 3'000'000;
  return fast ? 8'000'000 : 5'500'000;
}

// Each level gives up more: bits first, then frame rate, then height. For 1080 at 60 the rates are
// 8,000,000, 5,200,000, 3,200,000 at 30 fps, and at level 3 720 lines at 15 fps, where 22% is
// 1,760,000 and is clamped to 1,200,000. Levels above 3 count as 3.
EncodingTarget ladder_target(std::uint32_t height, std::uint32_t frame_rate, std::uint8_t level) {
  const std::uint32_t rate = nominal_bit_rate(height, frame_rate);
  switch (std::min<std::uint8_t>(level, 3)) {
    case 0:
      return {height, frame_rate, rate};
    case 1:
      return {height, frame_rate, percent(rate, 65)};
    case 2: {
      const std::uint32_t fps = frame_rate == 60 ? 30 : frame_rate == 30 ? 20 : 15;
      // The floor matters for small shares: 480 lines at 30 fps would get 480,000 and is raised to
      // 500,000.
      return {height, fps, std::max<std::uint32_t>(percent(rate, 40), 500'000)};
    }
    default: {
      const std::uint32_t lower = height == 1080 ? 720 : height == 720 ? 480 : 360;
      return {lower, 15, std::clamp<std::uint32_t>(percent(rate, 22), 350'000, 1'200'000)};
    }
  }
}

#if !defined(_WIN32)
// Linux has no hardware encoder here; the Windows one is Media Foundation's
// (src/windows).
std::expected<std::unique_ptr<HardwareH264Encoder>, std::string> new_hardware_h264_encoder(std::uint32_t /*width*/,
                                                                                           std::uint32_t /*height*/,
                                                                                           std::uint32_t /*fps*/,
                                                                                           std::uint32_t /*rate*/) {
  return std::unexpected(std::string("not available"));
}
#endif

EncoderState::EncoderState(EncodingTarget nominal, std::chrono::steady_clock::time_point start)
    : current_target(nominal), last_key_time(start) {}

// An unchanged target returns at once, so repeated calls cost no key frame. A change of bit rate
// alone tries to keep the running hardware encoder; a new height or frame rate drops both
// encoders.
void apply_target(EncoderState& state, const EncodingTarget& target, std::atomic<bool>& key_frame_requested) {
  if (target == state.current_target) return;
  const bool same_shape =
      target.height == state.current_target.height && target.frame_rate == state.current_target.frame_rate;
  state.current_target = target;
  if (same_shape) {
    if (state.hardware_encoder) {
      // The hardware encoder takes the new rate in place, and its stream goes on without a key
      // frame.
      if (state.hardware_encoder->set_bit_rate(target.bit_rate)) {
        if (state.software_encoder) {
          state.software_encoder.reset();
          key_frame_requested.store(true, std::memory_order_relaxed);
        }
        return;
      }
      // The next frame makes a new hardware encoder at the new rate.
      state.hardware_encoder.reset();
      // The count belongs to the encoder just dropped; its successor starts afresh.
      state.empty_outputs = 0;
      state.software_encoder.reset();
      key_frame_requested.store(true, std::memory_order_relaxed);
    } else if (state.software_encoder) {
      // The software encoder gets its rate at creation, so a new rate means a new encoder, made by
      // the next encode call.
      state.software_encoder.reset();
      key_frame_requested.store(true, std::memory_order_relaxed);
    }
    return;
  }
  state.hardware_encoder.reset();
  state.software_encoder.reset();
  state.empty_outputs = 0;
  key_frame_requested.store(true, std::memory_order_relaxed);
}

// Requests are honoured at most every 250 ms: one made 100 ms after the last key frame has to
// wait. Without requests a key frame falls due after 4 s. The caller must keep `last_key_time` and
// `first_frame_pending` up to date, as the encode functions don't touch them.
bool key_frame_due(const EncoderState& state, bool key_frame_requested, std::chrono::steady_clock::time_point now) {
  const auto since = now - state.last_key_time;
  return state.first_frame_pending || (key_frame_requested && since >= 250ms) || since >= 4s;
}

namespace {

/// The software encoder at the current target, made when there is none (the
/// next frame is then a key frame).
std::expected<void, std::string> make_software_encoder(EncoderState& state, bool& force) {
  // An encoder already there leaves `force` as the caller set it.
  if (state.software_encoder) return {};
  auto made = media::screen::ScreenEncoder::create(
      {state.current_target.height, state.current_target.frame_rate, state.current_target.bit_rate});
  if (!made) return std::unexpected(made.error());
  state.software_encoder.emplace(std::move(*made));
  force = true;
  return {};
}

}  // namespace

// A successful but empty result means the hardware has no output yet, not an error. When the
// hardware fails, the same frame goes on to the software encoder, so an error is returned only if
// that fails too.
std::expected<std::vector<std::uint8_t>, std::string> encode_frame(EncoderState& state, bool hardware_enabled,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   std::span<const std::uint8_t> rgba, bool force) {
  const auto give_up_hardware = [&] {
    state.hardware_encoder.reset();
    state.hardware_disabled = true;
    force = true;
  };
  if (!hardware_enabled || state.hardware_disabled) {
    if (state.hardware_encoder) {
      state.hardware_encoder.reset();
      force = true;
    }
  } else {
    bool hardware = true;
    auto& encoder = state.hardware_encoder;
    // A hardware encoder is bound to one size and frame rate. The bit rate isn't compared because
    // `apply_target` has already dealt with it.
    if (!encoder || encoder->width() != width || encoder->height() != height ||
        encoder->frame_rate() != state.current_target.frame_rate) {
      encoder.reset();
      auto made = state.new_hardware(width, height, state.current_target.frame_rate, state.current_target.bit_rate);
      if (!made) {
        give_up_hardware();
        hardware = false;
      } else {
        encoder = std::move(*made);
        state.software_encoder.reset();
        force = true;
      }
    }
    if (hardware) {
      auto bytes = encoder->encode_rgba(rgba, force);
      if (!bytes) {
        give_up_hardware();
      } else if (bytes->empty()) {
        // The cap at 255 keeps the 8-bit count from wrapping. Eleven empty outputs in a row are
        // passed on as empty; the twelfth moves to software.
        state.empty_outputs = static_cast<std::uint8_t>(std::min(255, state.empty_outputs + 1));
        if (state.empty_outputs < k_most_empty_outputs) return std::vector<std::uint8_t>{};
        give_up_hardware();
      } else {
        state.empty_outputs = 0;
        // Output that is too large or fails inspection is discarded, and the frame is encoded
        // again in software.
        if (bytes->size() <= k_largest_access_unit && media::screen::inspect_h264_access_unit(*bytes)) {
          return std::move(*bytes);
        }
        give_up_hardware();
      }
    }
  }
  if (auto made = make_software_encoder(state, force); !made) return std::unexpected(made.error());
  return state.software_encoder->encode_rgba(width, height, rgba, force);
}

// The same test that `encode_frame` uses to bypass hardware.
bool software_encoding(const EncoderState& state, bool hardware_enabled) {
  return !hardware_enabled || state.hardware_disabled;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_i420_frame(EncoderState& state, std::uint32_t width,
                                                                        std::uint32_t height,
                                                                        std::span<const std::uint8_t> i420,
                                                                        bool force) {
  // I420 frames go to software only, so a leftover hardware encoder ends here and the change of
  // stream needs a key frame.
  if (state.hardware_encoder) {
    state.hardware_encoder.reset();
    force = true;
  }
  if (auto made = make_software_encoder(state, force); !made) return std::unexpected(made.error());
  return state.software_encoder->encode_i420(width, height, i420, force);
}

}  // namespace veska::screen_capture
