#pragma once

// The hardware H.264 encoder of outgoing screens and decoder of received
// ones, each on the first hardware Media Foundation transform that takes
// its configuration; the sender's policy and the decode worker fall back to
// OpenH264 on any of their failures. The colour conversions and the
// parameter-set scan are here too, for their tests.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/screen_capture/encoding_policy.hpp"
#include "veska/screen_capture/screen_share.hpp"
#include "windows/mf_transform.hpp"

namespace veska::screen_capture::mf {

inline constexpr std::string_view k_encoder_not_found = "Аппаратный H.264-кодировщик не найден";
inline constexpr std::string_view k_decoder_not_found = "Аппаратный H.264-декодер не найден";

/// BT.601 limited range, integer formulas; `nv12` holds width × height luma
/// bytes then the interleaved chroma rows. Width and height even.
void rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> nv12);

/// Whether an Annex-B stream holds a sequence parameter set.
[[nodiscard]] bool contains_sequence_parameter_set(std::span<const std::uint8_t> bytes);

/// Where the picture of an NV12 output type lies.
struct Nv12FrameLayout {
  std::uint64_t stride = 0;
  std::uint32_t coded_width = 0;
  std::uint32_t coded_height = 0;
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t visible_width = 0;
  std::uint32_t visible_height = 0;
  friend bool operator==(const Nv12FrameLayout&, const Nv12FrameLayout&) = default;
};

[[nodiscard]] std::expected<Nv12FrameLayout, std::string> read_nv12_frame_layout(IMFMediaType* type);

/// The visible picture of NV12 bytes as RGBA (alpha 255).
[[nodiscard]] std::expected<media::screen::DecodedPicture, std::string> nv12_to_rgba(
    std::span<const std::uint8_t> data, std::uint64_t stride, std::uint64_t chroma_offset,
    const Nv12FrameLayout& layout);

class MfHardwareH264Encoder final : public HardwareH264Encoder {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<MfHardwareH264Encoder>, std::string> create(
      const CandidateSource& candidates, std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate,
      std::uint32_t bit_rate);

  [[nodiscard]] std::uint32_t width() const override { return m_width; }
  [[nodiscard]] std::uint32_t height() const override { return m_height; }
  [[nodiscard]] std::uint32_t frame_rate() const override { return m_frame_rate; }
  [[nodiscard]] std::uint32_t bit_rate() const { return m_bit_rate; }
  [[nodiscard]] std::expected<void, std::string> set_bit_rate(std::uint32_t bit_rate) override;
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_rgba(std::span<const std::uint8_t> rgba,
                                                                                 bool force_key) override;
  [[nodiscard]] const std::vector<std::uint8_t>& stream_header() const { return m_stream_header; }

  MfHardwareH264Encoder(ActiveTransform transform, std::vector<std::uint8_t> header, std::uint32_t width,
                        std::uint32_t height, std::uint32_t frame_rate, std::uint32_t bit_rate);

 private:
  std::vector<std::uint8_t> m_staging;
  std::vector<std::uint8_t> m_stream_header;
  ActiveTransform m_transform;
  std::uint64_t m_frames = 0;
  std::uint32_t m_width;
  std::uint32_t m_height;
  std::uint32_t m_frame_rate;
  std::uint32_t m_bit_rate;
};

class MfHardwareH264Decoder final : public HardwareH264Decoder {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<MfHardwareH264Decoder>, std::string> create(
      const CandidateSource& candidates);

  [[nodiscard]] std::expected<std::optional<media::screen::DecodedPicture>, std::string> decode(
      std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] const Nv12FrameLayout& layout() const { return m_layout; }

  MfHardwareH264Decoder(ActiveTransform transform, Nv12FrameLayout layout);

 private:
  [[nodiscard]] std::expected<media::screen::DecodedPicture, std::string> read_picture(IMFSample* sample);

  std::vector<std::uint8_t> m_scratch;
  ActiveTransform m_transform;
  Nv12FrameLayout m_layout;
  std::uint64_t m_frames = 0;
};

}  // namespace veska::screen_capture::mf
