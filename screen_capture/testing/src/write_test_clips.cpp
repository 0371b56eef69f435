// Writes the test clips another build's reader is checked against, each as
// NAME.mp4 with NAME.reference beside it: what this build's reader (libav)
// made of it. The Windows tests under Wine read them, since no clip can be
// made there.
//
//   veska_write_test_clips FOLDER

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "veska/screen_capture/gif_video.hpp"
#include "veska/screen_capture/testing/clip_reference.hpp"
#include "veska/screen_capture/testing/test_clips.hpp"

namespace {

using veska::screen_capture::testing::ClipCodec;
using veska::screen_capture::testing::ClipReference;
using veska::screen_capture::testing::TestClip;

struct NamedClip {
  const char* name;
  TestClip clip;
};

// A plain clip, a visible area smaller than the coded one (50 × 38 in
// 64 × 48 macroblocks), the index in front, the largest side allowed, and a
// track that is not H.264.
const NamedClip k_clips[] = {
    {"plain_64x48", TestClip{64, 48, 30, 30, ClipCodec::H264, false}},
    {"cropped_50x38", TestClip{50, 38, 25, 20, ClipCodec::H264, false}},
    {"index_first_96x64", TestClip{96, 64, 30, 12, ClipCodec::H264, true}},
    {"wide_640x360", TestClip{640, 360, 30, 8, ClipCodec::H264, false}},
    {"mpeg4_64x48", TestClip{64, 48, 30, 10, ClipCodec::Mpeg4, false}},
};

bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Every read of the clip to its end, as the Linux reader gives it.
bool reference_of(const std::vector<std::uint8_t>& file, ClipReference& out) {
  const auto reader = veska::screen_capture::open_gif_video(file);
  if (!reader) return false;
  out.duration = reader->duration();
  out.h264 = reader->codec() == veska::screen_capture::VideoCodec::H264;
  std::tie(out.native_width, out.native_height) = reader->native_size();
  if (!out.h264) return true;
  for (std::uint32_t reads = 0; reads < veska::screen_capture::testing::k_clip_reference_most_samples; ++reads) {
    const veska::screen_capture::VideoRead read = reader->read();
    if (read.error) return false;
    if (read.end_of_stream) return true;
    if (!read.sample) continue;
    veska::screen_capture::VideoFrame frame;
    if (!reader->copy_sample(frame)) return false;
    out.samples.push_back({read.timestamp, read.duration, frame.width, frame.height, std::move(frame.bgra)});
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: veska_write_test_clips FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "veska_write_test_clips: cannot make %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  for (const NamedClip& named : k_clips) {
    const std::vector<std::uint8_t> file = veska::screen_capture::testing::make_test_clip(named.clip);
    ClipReference reference;
    if (!reference_of(file, reference)) {
      std::fprintf(stderr, "veska_write_test_clips: the reader refused %s\n", named.name);
      return 1;
    }
    const std::string name = named.name;
    if (!write(folder / (name + ".mp4"), file) ||
        !write(folder / (name + ".reference"), veska::screen_capture::testing::write_clip_reference(reference))) {
      std::fprintf(stderr, "veska_write_test_clips: cannot write %s\n", named.name);
      return 1;
    }
  }
  std::printf("%zu clips written to %s\n", std::size(k_clips), argv[1]);
  return 0;
}
