// The MP4 clip reader over clips made at test time: what a whole clip
// reads as, and how damaged or unwanted files are refused.

#include "veska/screen_capture/gif_video.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/screen_capture/testing/test_clips.hpp"

namespace veska::screen_capture {
namespace {

using testing::ClipCodec;
using testing::make_test_clip;
using testing::TestClip;

struct Drained {
  int samples = 0;
  int gaps = 0;
  bool ended = false;
  bool error = false;
};

// Reads to the end (bounded, as the GIF decoding bounds it).
Drained drain(GifVideoReader& reader) {
  Drained out;
  for (int reads = 0; reads < 1000; ++reads) {
    const VideoRead read = reader.read();
    if (read.error) {
      out.error = true;
      return out;
    }
    if (read.end_of_stream) {
      out.ended = true;
      return out;
    }
    (read.sample ? out.samples : out.gaps) += 1;
  }
  return out;
}

// The first sample entry's width and height, as the file's header states them.
std::vector<std::uint8_t> with_stated_size(std::vector<std::uint8_t> file, std::uint16_t width, std::uint16_t height) {
  const std::string table = "stsd";
  const std::string tag = "avc1";
  const auto at = std::search(std::search(file.begin(), file.end(), table.begin(), table.end()), file.end(),
                              tag.begin(), tag.end());
  EXPECT_NE(at, file.end());
  const auto width_at = static_cast<std::size_t>(at - file.begin()) + 28;
  file[width_at] = static_cast<std::uint8_t>(width >> 8);
  file[width_at + 1] = static_cast<std::uint8_t>(width);
  file[width_at + 2] = static_cast<std::uint8_t>(height >> 8);
  file[width_at + 3] = static_cast<std::uint8_t>(height);
  return file;
}

std::uint32_t be32(const std::vector<std::uint8_t>& file, std::size_t at) {
  return std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 | std::uint32_t{file[at + 2]} << 8 |
         file[at + 3];
}

void put_be32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The box of type `path[depth]` among the boxes in [from, to), then its
// child of the next type, and so on; the offsets of every box on the way.
std::vector<std::size_t> box_path(const std::vector<std::uint8_t>& file, std::size_t from, std::size_t to,
                                  const std::vector<std::string>& path) {
  std::vector<std::size_t> found;
  for (const std::string& type : path) {
    std::size_t at = from;
    while (at + 8 <= to && std::string(file.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                                       file.begin() + static_cast<std::ptrdiff_t>(at) + 8) != type) {
      at += be32(file, at);
    }
    EXPECT_LT(at + 8, to) << type;
    found.push_back(at);
    from = at + 8 + (type == "dref" ? 8 : 0);  // a full box: version, flags and its count
    to = at + be32(file, at);
  }
  return found;
}

// `file` (its index behind its samples) with the track's one data reference
// turned into an alias record naming `outside` by absolute path: the
// samples would then be read from that file.
std::vector<std::uint8_t> with_outside_reference(std::vector<std::uint8_t> file, const std::string& outside) {
  const std::vector<std::size_t> boxes =
      box_path(file, 0, file.size(), {"moov", "trak", "mdia", "minf", "dinf", "dref"});
  const std::size_t entry = boxes.back() + 16;
  const std::uint32_t old_size = be32(file, entry);
  std::vector<std::uint8_t> alias = {0, 0, 0, 0, 'a', 'l', 'i', 's', 0, 0, 0, 0};
  alias.resize(alias.size() + 150, 0);  // no volume, no file name, no levels
  std::string path = outside;
  if (path.size() % 2 != 0) path.push_back('\0');
  for (const std::uint32_t half : {2U, static_cast<std::uint32_t>(path.size())}) {
    alias.push_back(static_cast<std::uint8_t>(half >> 8));
    alias.push_back(static_cast<std::uint8_t>(half));
  }
  alias.insert(alias.end(), path.begin(), path.end());
  alias.insert(alias.end(), {0xFF, 0xFF, 0, 0});
  put_be32(alias, 0, static_cast<std::uint32_t>(alias.size()));
  const auto grown = static_cast<std::uint32_t>(alias.size() - old_size);
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(entry), file.begin() + static_cast<std::ptrdiff_t>(entry + old_size));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(entry), alias.begin(), alias.end());
  for (const std::size_t box : boxes) put_be32(file, box, be32(file, box) + grown);
  return file;
}

TEST(GifVideoReader, NeverReadsSamplesFromAnOutsideFile) {
  const std::vector<std::uint8_t> clip = make_test_clip(TestClip{.width = 64, .height = 48, .frames = 10});
  const std::filesystem::path outside =
      std::filesystem::temp_directory_path() / ("veska-outside-" + std::to_string(::getpid()) + ".mp4");
  std::ofstream(outside, std::ios::binary)
      .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
  const auto reader = open_gif_video(with_outside_reference(clip, outside.string()));
  // The clip opens, but its track's samples are elsewhere and stay unread
  // (with the reference followed, all ten would decode).
  const Drained drained = reader ? drain(*reader) : Drained{};
  std::filesystem::remove(outside);
  ASSERT_TRUE(reader);
  EXPECT_EQ(drained.samples, 0);
  EXPECT_TRUE(drained.ended || drained.error);
}

TEST(GifVideoReader, ReadsEveryFrameOfAClipWithItsTimes) {
  const std::vector<std::uint8_t> file = make_test_clip(TestClip{.width = 320, .height = 240, .fps = 30, .frames = 30});
  const auto reader = open_gif_video(file);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->codec(), VideoCodec::H264);
  EXPECT_EQ(reader->native_size(), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  ASSERT_TRUE(reader->duration());
  EXPECT_NEAR(static_cast<double>(*reader->duration()), 10'000'000.0, 1.0);

  std::vector<std::int64_t> stamps;
  std::optional<std::vector<std::uint8_t>> previous;
  for (int reads = 0; reads < 100; ++reads) {
    const VideoRead read = reader->read();
    ASSERT_FALSE(read.error);
    if (read.end_of_stream) break;
    if (!read.sample) {
      VideoFrame none;
      EXPECT_FALSE(reader->copy_sample(none)) << "a gap has no pixels";
      continue;
    }
    stamps.push_back(read.timestamp);
    ASSERT_TRUE(read.duration);
    EXPECT_NEAR(static_cast<double>(*read.duration), 333'333.0, 1.0);
    std::optional<VideoFrame> frame{VideoFrame{}};
    ASSERT_TRUE(reader->copy_sample(*frame));
    ASSERT_EQ(frame->width, 320U);
    ASSERT_EQ(frame->height, 240U);
    ASSERT_EQ(frame->bgra.size(), 320U * 240 * 4);
    for (std::size_t i = 3; i < frame->bgra.size(); i += 4) ASSERT_EQ(frame->bgra[i], 255) << "alpha at " << i;
    if (previous) {
      EXPECT_NE(*previous, frame->bgra) << "the pattern moves each frame";
    }
    previous = frame->bgra;
  }
  ASSERT_EQ(stamps.size(), 30U);
  for (std::size_t k = 0; k < stamps.size(); ++k) EXPECT_NEAR(static_cast<double>(stamps[k]), k * 1e7 / 30, 1.0) << k;
  EXPECT_TRUE(reader->read().end_of_stream) << "the end stays the end";
}

// libswscale's converters write whole blocks of pixels, up to 14 past the
// end of a row: at these widths a buffer of exactly the frame's bytes was
// overrun behind its last row (and the heap broken).
TEST(GifVideoReader, CopiesFramesOfAnyWidthWithinTheirBytes) {
  for (const int width : {2, 6, 24, 200, 318, 638}) {
    SCOPED_TRACE(width);
    const std::vector<std::uint8_t> file = make_test_clip(TestClip{.width = width, .height = 2, .frames = 4});
    const auto reader = open_gif_video(file);
    ASSERT_TRUE(reader);
    int copied = 0;
    for (int reads = 0; reads < 20; ++reads) {
      const VideoRead read = reader->read();
      ASSERT_FALSE(read.error);
      if (read.end_of_stream) break;
      if (!read.sample) continue;
      // A fresh buffer each time: exactly as large as the frame.
      auto frame = std::make_unique<VideoFrame>();
      ASSERT_TRUE(reader->copy_sample(*frame));
      ASSERT_EQ(frame->bgra.size(), static_cast<std::size_t>(width) * 2 * 4);
      for (std::size_t i = 3; i < frame->bgra.size(); i += 4) ASSERT_EQ(frame->bgra[i], 255) << "alpha at " << i;
      ++copied;
    }
    EXPECT_EQ(copied, 4);
  }
}

TEST(GifVideoReader, RefusesDamagedAndUnwantedFiles) {
  const std::vector<std::uint8_t> clip = make_test_clip(TestClip{.width = 64, .height = 48, .frames = 20});
  const std::vector<std::uint8_t> streamed =
      make_test_clip(TestClip{.width = 64, .height = 48, .frames = 20, .index_first = true});
  const auto cut = [](std::vector<std::uint8_t> file, std::size_t keep) {
    file.resize(keep);
    return file;
  };
  std::vector<std::uint8_t> garbage = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
  garbage.resize(4096, 0xA5);

  enum class Expect : std::uint8_t { NoReader, ReadFails, Damaged };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    Expect expect;
    VideoCodec codec = VideoCodec::H264;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size = std::pair{64U, 48U};
  };
  const Case cases[] = {
      {"no bytes", {}, Expect::NoReader},
      {"a file type box and noise", garbage, Expect::NoReader},
      {"cut before its index", cut(clip, clip.size() / 2), Expect::NoReader},
      {"cut inside its samples", cut(streamed, streamed.size() * 3 / 4), Expect::Damaged},
      {"MPEG-4 Part 2", make_test_clip(TestClip{.width = 64, .height = 48, .frames = 5, .codec = ClipCodec::Mpeg4}),
       Expect::ReadFails, VideoCodec::Other, std::nullopt},
      {"stated 641 px wide", with_stated_size(clip, 641, 48), Expect::ReadFails, VideoCodec::H264, std::pair{641U, 48U}},
      {"stated 0 × 0", with_stated_size(clip, 0, 0), Expect::ReadFails, VideoCodec::H264, std::pair{0U, 0U}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reader = open_gif_video(c.file);
    if (c.expect == Expect::NoReader) {
      EXPECT_FALSE(reader);
      continue;
    }
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->codec(), c.codec);
    if (c.size) {
      EXPECT_EQ(reader->native_size(), *c.size);
    }
    const Drained drained = drain(*reader);
    if (c.expect == Expect::ReadFails) {
      EXPECT_TRUE(drained.error);
      EXPECT_EQ(drained.samples, 0);
    } else {
      // Whatever decodes before the cut may come out, never the whole clip.
      EXPECT_TRUE(drained.error || drained.ended);
      EXPECT_LT(drained.samples, 20);
    }
  }
}

}  // namespace
}  // namespace veska::screen_capture
