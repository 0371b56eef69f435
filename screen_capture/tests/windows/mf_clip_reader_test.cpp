// The clip reader on Media Foundation: over a source reader of our own
// (a COM object answering from a script and counting its references) for
// what a clip may state and send, and over the system's own reader on the
// clips the native build wrote, compared with what the Linux reader made of
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "veska/screen_capture/gif_video.hpp"
#include "veska/screen_capture/testing/clip_reference.hpp"
#include "veska/testing/busy_cores.hpp"
#include "windows/mf_clip_reader.hpp"

namespace veska::screen_capture::mf {
namespace {

// --- media types and samples made with the runtime's own objects ---

struct TypeSpec {
  // The cases fill this struct by position, so the order of its fields matters.
  // TypeSpec{MFVideoFormat_H264} changes the subtype alone and stays 64x48 with no stride and no
  // apertures.
  GUID subtype = MFVideoFormat_RGB32;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size = std::pair{64U, 48U};
  // Signed, since a negative stride stands for rows stored bottom-up. Empty leaves the attribute
  // out of the type, which is how the tests reach the computed stride.
  std::optional<std::int32_t> stride{};
  // Raw bytes rather than an MFVideoArea, so that a case can also state a blob of the wrong
  // length.
  std::optional<std::vector<std::uint8_t>> minimum_aperture{};
  std::optional<std::vector<std::uint8_t>> geometric_aperture{};
};

// Sets an attribute when the spec has a value for it, so an empty optional gives a media type that
// lacks the attribute rather than one that holds zero. Each call makes a new object, and a type
// handed out earlier does not change when the script moves on.
ComPtr<IMFMediaType> make_type(const TypeSpec& spec) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(&type), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, spec.subtype);
  // Media Foundation packs the width in the upper 32 bits and the height in the lower: 64x48 is 64
  // << 32 | 48. Widening the width before the shift keeps it from being shifted out of a 32-bit
  // value.
  if (spec.size) type->SetUINT64(MF_MT_FRAME_SIZE, std::uint64_t{spec.size->first} << 32 | spec.size->second);
  // The attribute is an unsigned 32-bit value that carries the sign in two's complement: -256 is
  // stored as 0xFFFFFF00 and must be cast back to be read.
  if (spec.stride) type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(*spec.stride));
  if (spec.minimum_aperture) {
    type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, spec.minimum_aperture->data(),
                  static_cast<UINT32>(spec.minimum_aperture->size()));
  }
  if (spec.geometric_aperture) {
    type->SetBlob(MF_MT_GEOMETRIC_APERTURE, spec.geometric_aperture->data(),
                  static_cast<UINT32>(spec.geometric_aperture->size()));
  }
  return type;
}

// Gives the 16 bytes of an MFVideoArea as an aperture attribute holds them. The fractional parts
// of both offsets stay zero from the value initialisation, so the offsets are whole pixels.
std::vector<std::uint8_t> area(short x, short y, LONG width, LONG height) {
  MFVideoArea value{};
  value.OffsetX.value = x;
  value.OffsetY.value = y;
  value.Area.cx = width;
  value.Area.cy = height;
  std::vector<std::uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// Wraps the bytes in a sample with one memory buffer. No sample time is set, because the source
// reader reports the time beside the sample; the default duration is a thirtieth of a second in
// 100 ns units.
ComPtr<IMFSample> make_sample(const std::vector<std::uint8_t>& bytes, std::optional<LONGLONG> duration = 333'333) {
  ComPtr<IMFSample> sample;
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateSample(&sample), S_OK);
  // At least one byte is allocated even for an empty vector. The current length set below is what
  // says that the buffer holds nothing.
  EXPECT_EQ(MFCreateMemoryBuffer(static_cast<DWORD>(std::max<std::size_t>(bytes.size(), 1)), &buffer), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  // A new memory buffer has a current length of 0 whatever was written to it, so without this call
  // the sample would look empty to its reader.
  buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
  sample->AddBuffer(buffer.Get());
  // An empty duration leaves the sample without one, which the reader has to report as no duration
  // rather than as zero.
  if (duration) sample->SetSampleDuration(*duration);
  return sample;
}

// --- the scripted source reader ---

struct ScriptedRead {
  // What ReadSample returns. It is independent of the other fields, so a failing read can still
  // hand over a sample.
  HRESULT result = S_OK;
  DWORD flags = 0;
  LONGLONG time = 0;
  // Empty means that the read gives no sample, as for a stream tick. An empty vector is something
  // else: a sample whose buffer has zero bytes.
  std::optional<std::vector<std::uint8_t>> bytes{};
  std::optional<LONGLONG> duration = 333'333;
  /// Becomes the current type before this read answers.
  std::optional<TypeSpec> new_current{};
};

struct ReaderScript {
  // In 100 ns units, so the default is one second. Empty makes the presentation attribute not
  // found.
  std::optional<UINT64> duration = 10'000'000;
  // The stream's native type, 64x48 H.264 by default. Empty leaves the stream without a native
  // type at index 0.
  std::optional<TypeSpec> native = TypeSpec{MFVideoFormat_H264};
  /// The types SetCurrentMediaType takes (by subtype), each becoming the
  /// current type as given.
  std::vector<TypeSpec> outputs{TypeSpec{}};
  // Used up from the front, one for each ReadSample. When none is left the reader answers end of
  // stream, so a script need not spell out its end.
  std::deque<ScriptedRead> reads{};
};

// What a scripted reader saw, kept apart from it because the reader deletes itself on its last
// Release. The test holds the record by shared_ptr and can still look at the count and the calls
// afterwards.
struct ReaderRecord {
  std::atomic<long> references{0};
  // The subtypes given to SetCurrentMediaType in the order of the calls, refused ones included.
  std::vector<GUID> asked{};
  bool all_deselected = false;
  bool video_selected = false;
};

// Keeps the COM rules for lifetime by hand: it must be made with new and owned through a ComPtr,
// since Release is what deletes it. Calls that read the clip answer from m_script, and calls that
// configure it leave their trace in m_record.
class ScriptedReader final : public IMFSourceReader {
 public:
  ScriptedReader(ReaderScript script, std::shared_ptr<ReaderRecord> record)
      : m_script(std::move(script)), m_record(std::move(record)) {
    // A COM object starts with the one reference its creator owns. ComPtr::Attach takes that one
    // over without an AddRef, so the count comes back to 0 when the last holder lets go.
    m_record->references = 1;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == IID_IUnknown || id == __uuidof(IMFSourceReader)) {
      *out = static_cast<IMFSourceReader*>(this);
      // The pointer handed out carries its own reference, which the caller releases.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_record->references); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the members are gone after delete this, and the
    // return value is still needed then.
    const long left = --m_record->references;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD, WINBOOL* selected) override {
    *selected = m_record->video_selected;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD index, WINBOOL selected) override {
    // Deselecting all streams also clears the video selection, so the order of the calls shows: a
    // caller that selected the video stream first and then deselected everything would end with
    // video_selected false.
    if (index == static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS) && !selected) {
      m_record->all_deselected = true;
      m_record->video_selected = false;
    } else if (index == static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM)) {
      m_record->video_selected = selected != 0;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD, DWORD index, IMFMediaType** type) override {
    // There is one native type at most, at index 0. A higher index, or a script without a native
    // type, ends the enumeration.
    if (index != 0 || !m_script.native) return MF_E_NO_MORE_TYPES;
    *type = make_type(*m_script.native).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD, IMFMediaType** type) override {
    // There is no current type until SetCurrentMediaType has been accepted or a scripted read has
    // brought one.
    if (!m_current) return MF_E_INVALIDREQUEST;
    *type = make_type(*m_current).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD, DWORD*, IMFMediaType* type) override {
    GUID subtype{};
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return E_INVALIDARG;
    // Noted before the match, so that a refused request is on record too.
    m_record->asked.push_back(subtype);
    for (const TypeSpec& output : m_script.outputs) {
      if (output.subtype == subtype) {
        // The current type becomes the script's own spec, not the type that was asked for. A test
        // can thus accept a request for RGB32 and still answer with a current type that has no
        // frame size or is 641 pixels wide.
        m_current = output;
        return S_OK;
      }
    }
    return MF_E_TOPO_CODEC_NOT_FOUND;
  }
  // Seeking is refused; the scripted reads run forward only.
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID, REFPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReadSample(DWORD, DWORD, DWORD* index, DWORD* flags, LONGLONG* time,
                                       IMFSample** sample) override {
    *index = 0;
    *flags = MF_SOURCE_READERF_ENDOFSTREAM;
    *time = 0;
    *sample = nullptr;
    // The outputs already say end of stream with no sample at this point, so an exhausted script
    // needs nothing more and can be read any number of times.
    if (m_script.reads.empty()) return S_OK;
    ScriptedRead read = std::move(m_script.reads.front());
    m_script.reads.pop_front();
    // The type changes before the sample is handed over, so a caller that sees the changed-type
    // flag and asks for the current type gets the one that describes this very sample.
    if (read.new_current) m_current = *read.new_current;
    *flags = read.flags;
    *time = read.time;
    // Detach passes the sample's reference to the caller. This happens whatever read.result says,
    // so a caller may have a sample to release after a failed read.
    if (read.bytes) *sample = make_sample(*read.bytes, read.duration).Detach();
    return read.result;
  }
  HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, void** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD index, REFGUID key, PROPVARIANT* value) override {
    // The duration of the media source is the one attribute answered. A missing duration and any
    // other request give the same error.
    if (index != static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE) || key != MF_PD_DURATION || !m_script.duration) {
      return MF_E_ATTRIBUTENOTFOUND;
    }
    PropVariantInit(value);
    value->vt = VT_UI8;
    value->uhVal.QuadPart = *m_script.duration;
    return S_OK;
  }

 private:
  ReaderScript m_script;
  std::shared_ptr<ReaderRecord> m_record;
  std::optional<TypeSpec> m_current{};
};

// Holds a started runtime for the whole test, as the tests make media types and samples
// themselves, and checks after each test that the scripted readers were released.
class MfClipReader : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = ClipRuntime::start();
    ASSERT_TRUE(runtime.has_value());
    m_runtime.emplace(std::move(*runtime));
  }
  void TearDown() override {
    // Runs after the test body has returned, when the clip readers that were its locals are
    // destroyed. A reader kept in a member of a fixture would still hold its reference here and
    // fail this check.
    for (const auto& record : m_records) EXPECT_EQ(record->references.load(), 0) << "a reference to the reader is left";
  }

  // The reader over a scripted source reader; its own runtime is one more
  // start on this thread.
  std::unique_ptr<GifVideoReader> open(ReaderScript script, std::optional<VideoCodec> stated = VideoCodec::H264) {
    auto record = std::make_shared<ReaderRecord>();
    m_records.push_back(record);
    // The record of the latest open, which stays readable after the clip reader itself is gone.
    m_last = record;
    ComPtr<IMFSourceReader> reader;
    // Attach and not assignment: assigning the raw pointer would add a reference to the one the
    // constructor counted, and the count would never reach 0.
    reader.Attach(new ScriptedReader(std::move(script), record));
    auto runtime = ClipRuntime::start();
    EXPECT_TRUE(runtime.has_value());
    return open_source_reader_clip(std::move(reader), stated, std::move(*runtime));
  }

  std::shared_ptr<ReaderRecord> m_last;

 private:
  std::optional<ClipRuntime> m_runtime;
  std::vector<std::shared_ptr<ReaderRecord>> m_records;
};

// 4-byte pixels of a w × h picture whose bytes count up from `first`.
std::vector<std::uint8_t> counting(std::size_t bytes, std::uint8_t first = 0) {
  std::vector<std::uint8_t> out(bytes);
  // The values wrap after 255: with first = 3, byte 252 is 255 and byte 253 is 0.
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

TEST_F(MfClipReader, OpensOnlyAnH264StreamOfTwoTo640PixelsASide) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // A case's native subtype is what the stream holds, and stated is what the file itself says of
  // its codec. The second decides when the source reader shows the stream as already decoded,
  // since NV12 or I420 alone does not tell what it was decoded from.
  struct Case {
    const char* name;
    GUID native;
    Size size;
    std::optional<VideoCodec> stated;
    bool opens;
  };
  const Case cases[] = {
      {"H.264 640x640", MFVideoFormat_H264, Size{{640, 640}}, std::nullopt, true},
      {"H.264 2x2", MFVideoFormat_H264, Size{{2, 2}}, std::nullopt, true},
      {"H.264 640x641", MFVideoFormat_H264, Size{{640, 641}}, std::nullopt, false},
      {"H.264 641x640", MFVideoFormat_H264, Size{{641, 640}}, std::nullopt, false},
      {"H.264 64x1", MFVideoFormat_H264, Size{{64, 1}}, std::nullopt, false},
      {"H.264 without a frame size", MFVideoFormat_H264, std::nullopt, std::nullopt, false},
      {"MPEG-4 Part 2", MFVideoFormat_MP4V, Size{{64, 48}}, VideoCodec::H264, false},
      {"decoded NV12, the file states H.264", MFVideoFormat_NV12, Size{{64, 48}}, VideoCodec::H264, true},
      {"decoded I420, the file states H.264", MFVideoFormat_I420, Size{{64, 48}}, VideoCodec::H264, true},
      {"decoded NV12, the file states another codec", MFVideoFormat_NV12, Size{{64, 48}}, VideoCodec::Other, false},
      {"decoded NV12, the file states none", MFVideoFormat_NV12, Size{{64, 48}}, std::nullopt, false},
      {"decoded NV12 641 wide", MFVideoFormat_NV12, Size{{641, 48}}, VideoCodec::H264, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderScript script;
    script.native = TypeSpec{c.native, c.size};
    // The output type takes the case's size as well, so a clip that opens has a native and a
    // current type that agree.
    script.outputs = {TypeSpec{MFVideoFormat_RGB32, c.size}};
    const auto reader = open(script, c.stated);
    EXPECT_EQ(reader != nullptr, c.opens);
    if (reader) {
      EXPECT_EQ(reader->codec(), VideoCodec::H264);
      // The size may be dereferenced because each case that opens states one.
      EXPECT_EQ(reader->native_size(), *c.size);
      EXPECT_TRUE(m_last->all_deselected);
      EXPECT_TRUE(m_last->video_selected);
    }
  }
}

TEST_F(MfClipReader, AsksForRgb32ThenNv12AndNeedsAnOutputTypeItCanRead) {
  struct Case {
    const char* name;
    std::vector<TypeSpec> outputs;
    bool opens;
    // Compared as a whole, so the order and the number of requests count. NV12 is asked for after
    // RGB32 was refused; once RGB32 is accepted but its current type cannot be used, the clip is
    // refused without trying NV12.
    std::vector<GUID> asked;
  };
  const Case cases[] = {
      {"RGB32 taken", {TypeSpec{MFVideoFormat_RGB32}}, true, {MFVideoFormat_RGB32}},
      {"only NV12 taken", {TypeSpec{MFVideoFormat_NV12}}, true, {MFVideoFormat_RGB32, MFVideoFormat_NV12}},
      {"neither taken", {TypeSpec{MFVideoFormat_YUY2}}, false, {MFVideoFormat_RGB32, MFVideoFormat_NV12}},
      {"the current type has no frame size", {TypeSpec{MFVideoFormat_RGB32, std::nullopt}}, false,
       {MFVideoFormat_RGB32}},
      {"the current type is 641 wide", {TypeSpec{MFVideoFormat_RGB32, std::pair{641U, 48U}}}, false,
       {MFVideoFormat_RGB32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderScript script;
    script.outputs = c.outputs;
    EXPECT_EQ(open(script) != nullptr, c.opens);
    // The clip reader was a temporary of the line above and is already gone; the record outlives
    // it.
    EXPECT_EQ(m_last->asked, c.asked);
  }
}

TEST_F(MfClipReader, TheDurationIsCappedAt15SecondsAndMayBeMissing) {
  ReaderScript script;
  // 20 seconds in 100 ns units, which comes out as 150,000,000, or 15 seconds. The 4 seconds below
  // pass unchanged. open takes the script by value, so it can be altered and used again.
  script.duration = 200'000'000;
  EXPECT_EQ(open(script)->duration(), std::optional<std::uint64_t>(150'000'000));
  script.duration = 40'000'000;
  EXPECT_EQ(open(script)->duration(), std::optional<std::uint64_t>(40'000'000));
  script.duration.reset();
  EXPECT_EQ(open(script)->duration(), std::nullopt);
}

TEST_F(MfClipReader, ReadsGiveSamplesGapsTheEndAndErrorsThatStay) {
  // Exactly the bytes of one 64x48 picture at 4 bytes a pixel, 12,288, so that a copy of it
  // succeeds.
  const std::vector<std::uint8_t> picture(64 * 48 * 4, 7);
  ReaderScript script;
  script.reads = {
      ScriptedRead{S_OK, MF_SOURCE_READERF_STREAMTICK, 0},
      ScriptedRead{S_OK, 0, 0, picture, 333'333},
      ScriptedRead{S_OK, 0, 333'333, picture, std::nullopt},
      ScriptedRead{S_OK, MF_SOURCE_READERF_ENDOFSTREAM, 666'666},
  };
  auto reader = open(script);
  ASSERT_NE(reader, nullptr);
  VideoFrame frame;
  VideoRead read = reader->read();
  // A stream tick is a gap: neither a sample nor an error nor the end. The caller is expected to
  // read on, and there is nothing to copy meanwhile.
  EXPECT_FALSE(read.sample);
  EXPECT_FALSE(read.error || read.end_of_stream);
  EXPECT_FALSE(reader->copy_sample(frame));
  read = reader->read();
  ASSERT_TRUE(read.sample);
  EXPECT_EQ(read.timestamp, 0);
  EXPECT_EQ(read.duration, std::optional<std::int64_t>(333'333));
  ASSERT_TRUE(reader->copy_sample(frame));
  EXPECT_EQ(frame.width, 64U);
  EXPECT_EQ(frame.height, 48U);
  read = reader->read();
  ASSERT_TRUE(read.sample);
  EXPECT_EQ(read.timestamp, 333'333);
  EXPECT_EQ(read.duration, std::nullopt);
  EXPECT_TRUE(reader->read().end_of_stream);
  // The end of the stream also drops the sample of the read before; the last picture cannot be
  // copied once more.
  EXPECT_FALSE(reader->copy_sample(frame));

  for (const ScriptedRead& failing : {ScriptedRead{E_FAIL, 0, 0, picture}, ScriptedRead{S_OK, MF_SOURCE_READERF_ERROR, 0}}) {
    ReaderScript broken;
    // A good picture follows the failure, so the second read would succeed if the reader went back
    // to its source instead of remembering the error.
    broken.reads = {failing, ScriptedRead{S_OK, 0, 0, picture}};
    auto stopped = open(broken);
    ASSERT_NE(stopped, nullptr);
    EXPECT_TRUE(stopped->read().error);
    EXPECT_TRUE(stopped->read().error) << "a reader that failed keeps failing";
  }
}

TEST_F(MfClipReader, AChangedOutputTypeIsReadAgainAndOneWithoutASizeEndsTheClip) {
  // The second sample has 32 * 32 * 4 = 4,096 bytes, too few for the 12,288 of the old 64x48
  // format, so copying it works only if the new type was read. The third brings a full 64x48
  // picture, but its type states no size, and the read itself is then an error.
  ReaderScript script;
  script.reads = {
      ScriptedRead{S_OK, 0, 0, std::vector<std::uint8_t>(64 * 48 * 4, 1)},
      ScriptedRead{S_OK, MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED, 333'333, std::vector<std::uint8_t>(32 * 32 * 4, 2),
                   333'333, TypeSpec{MFVideoFormat_RGB32, std::pair{32U, 32U}, 128}},
      ScriptedRead{S_OK, MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED, 666'666, std::vector<std::uint8_t>(64 * 48 * 4, 3),
                   333'333, TypeSpec{MFVideoFormat_RGB32, std::nullopt}},
  };
  auto reader = open(script);
  ASSERT_NE(reader, nullptr);
  VideoFrame frame;
  ASSERT_TRUE(reader->read().sample);
  ASSERT_TRUE(reader->copy_sample(frame));
  EXPECT_EQ(std::pair(frame.width, frame.height), std::pair(64U, 48U));
  ASSERT_TRUE(reader->read().sample);
  ASSERT_TRUE(reader->copy_sample(frame));
  EXPECT_EQ(std::pair(frame.width, frame.height), std::pair(32U, 32U));
  EXPECT_TRUE(reader->read().error);
}

TEST_F(MfClipReader, ZeroByteAndShortSamplesGiveNoFrame) {
  ReaderScript script;
  script.reads = {
      ScriptedRead{S_OK, 0, 0, std::vector<std::uint8_t>{}},
      ScriptedRead{S_OK, 0, 333'333, std::vector<std::uint8_t>(64 * 48 * 4 - 1, 9)},
  };
  auto reader = open(script);
  ASSERT_NE(reader, nullptr);
  VideoFrame frame;
  // A sample with an unusable buffer is still a sample: the read succeeds and the copy fails. The
  // clip goes on, as the next read shows. The second buffer is one byte short of 12,288.
  ASSERT_TRUE(reader->read().sample);
  EXPECT_FALSE(reader->copy_sample(frame));
  ASSERT_TRUE(reader->read().sample);
  EXPECT_FALSE(reader->copy_sample(frame));
}

TEST_F(MfClipReader, TheOutputFormatTakesAUsableApertureTheStatedStrideOrTheComputedOne) {
  // The stride of a 64-pixel RGB32 row, sign included, is asked of the system instead of being
  // written down as a number.
  LONG computed = 0;
  ASSERT_EQ(MFGetStrideForBitmapInfoHeader(MFVideoFormat_RGB32.Data1, 64, &computed), S_OK);
  struct Case {
    const char* name;
    TypeSpec type;
    std::optional<ClipFrameFormat> expected;
  };
  // The fallback size of 60x40 differs from the coded 64x48, so a result shows which source it
  // came from. An aperture must lie inside the coded frame: offset 20 plus width 50 is 70, beyond
  // 64, and the geometric aperture is taken instead. The coded height stays 48 throughout, because
  // bottom-up rows are counted from it.
  const Case cases[] = {
      {"no aperture: the fallback size", TypeSpec{MFVideoFormat_RGB32, std::pair{64U, 48U}, 256},
       ClipFrameFormat{0, 0, 60, 40, 48, 256}},
      {"the minimum aperture", TypeSpec{MFVideoFormat_RGB32, std::pair{64U, 48U}, -256, area(2, 4, 50, 38)},
       ClipFrameFormat{2, 4, 50, 38, 48, -256}},
      {"a minimum aperture beyond the frame: the geometric one",
       TypeSpec{MFVideoFormat_RGB32, std::pair{64U, 48U}, 256, area(20, 0, 50, 38), area(0, 0, 64, 44)},
       ClipFrameFormat{0, 0, 64, 44, 48, 256}},
      {"a negative offset and a 1-pixel side are not used",
       TypeSpec{MFVideoFormat_RGB32, std::pair{64U, 48U}, 256, area(-2, 0, 50, 38), area(0, 0, 1, 44)},
       ClipFrameFormat{0, 0, 60, 40, 48, 256}},
      {"an aperture blob of 15 bytes is not used",
       TypeSpec{MFVideoFormat_RGB32, std::pair{64U, 48U}, 256, std::vector<std::uint8_t>(15, 0)},
       ClipFrameFormat{0, 0, 60, 40, 48, 256}},
      {"RGB32 without a stride: the bitmap's", TypeSpec{MFVideoFormat_RGB32, std::pair{64U, 48U}},
       ClipFrameFormat{0, 0, 60, 40, 48, computed}},
      {"NV12 without a stride: read off each buffer", TypeSpec{MFVideoFormat_NV12, std::pair{64U, 48U}},
       ClipFrameFormat{0, 0, 60, 40, 48, 0, ClipPixels::Nv12}},
      {"YUY2 is not read", TypeSpec{MFVideoFormat_YUY2, std::pair{64U, 48U}, 128}, std::nullopt},
      {"640x641", TypeSpec{MFVideoFormat_RGB32, std::pair{640U, 641U}, 2560}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderScript script;
    script.outputs = {c.type};
    ComPtr<IMFSourceReader> reader;
    auto record = std::make_shared<ReaderRecord>();
    // Made without the fixture's open, so TearDown does not know this record and the loop checks
    // the count itself.
    reader.Attach(new ScriptedReader(script, record));
    ComPtr<IMFMediaType> asked = make_type(c.type);
    // The scripted reader has no current type before this call, and read_video_output_format reads
    // the current type.
    ASSERT_EQ(reader->SetCurrentMediaType(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), nullptr, asked.Get()),
              S_OK);
    EXPECT_EQ(read_video_output_format(reader.Get(), 60, 40), c.expected);
    // Drops the last reference, on which the scripted reader deletes itself; the record remains to
    // be checked.
    reader.Reset();
    EXPECT_EQ(record->references.load(), 0);
  }
}

// The picture a copy must give for a format: rows top-down from the
// visible area, blue, green and red kept, alpha 255.
std::vector<std::uint8_t> expected_rgb32(const std::vector<std::uint8_t>& buffer, const ClipFrameFormat& format) {
  std::vector<std::uint8_t> out;
  const std::size_t stride = static_cast<std::size_t>(std::abs(format.stride));
  for (std::uint32_t r = 0; r < format.height; ++r) {
    const std::size_t row = static_cast<std::size_t>(format.y) + r;
    // With a negative stride the last coded row comes first in memory. For a coded height of 4 and
    // y = 1, the first visible row is found at 4 - 1 - 1 = 2. The count runs from the coded
    // height, not from the visible one.
    const std::size_t source = format.stride > 0 ? row : format.coded_height - 1 - row;
    for (std::uint32_t c = 0; c < format.width; ++c) {
      const std::uint8_t* pixel = buffer.data() + source * stride + (static_cast<std::size_t>(format.x) + c) * 4;
      out.insert(out.end(), {pixel[0], pixel[1], pixel[2], 255});
    }
  }
  return out;
}

TEST_F(MfClipReader, CopyRgb32RowsComeOutTopDownFromEitherStrideWithinTheBounds) {
  struct Case {
    const char* name;
    ClipFrameFormat format;
    std::size_t buffer_bytes;
    bool copies;
  };
  // The last row needs its visible bytes but not its padding: three rows of 16 bytes at a stride
  // of 24 fit in 24 * 2 + 16 = 64. An offset counts towards the row: x = 1 and 4 pixels need 20
  // bytes, more than a stride of 16. In the last case 200 bytes would hold the five rows, so it is
  // the coded height of 3 that refuses it.
  const Case cases[] = {
      {"packed rows", ClipFrameFormat{0, 0, 4, 3, 3, 16}, 48, true},
      {"padded rows", ClipFrameFormat{0, 0, 4, 3, 3, 24}, 24 * 2 + 16, true},
      {"bottom-up rows", ClipFrameFormat{0, 0, 4, 3, 3, -16}, 48, true},
      {"a visible area inside, top-down", ClipFrameFormat{1, 1, 2, 2, 4, 20}, 80, true},
      {"a visible area inside, bottom-up", ClipFrameFormat{1, 1, 2, 2, 4, -20}, 80, true},
      {"the largest stride", ClipFrameFormat{0, 0, 2, 2, 2, 5120}, 5120 + 8, true},
      {"a stride of 5124 bytes", ClipFrameFormat{0, 0, 2, 2, 2, 5124}, 5124 + 8, false},
      {"a stride shorter than the row", ClipFrameFormat{1, 0, 4, 2, 2, 16}, 64, false},
      {"one byte short", ClipFrameFormat{0, 0, 4, 3, 3, 16}, 47, false},
      {"no bytes", ClipFrameFormat{0, 0, 4, 3, 3, 16}, 0, false},
      {"rows beyond the coded height", ClipFrameFormat{0, 2, 4, 3, 3, 16}, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting from 3 puts an even value in the fourth byte of every pixel, so none of them is
    // 255. A copy that kept the source's fourth byte instead of setting alpha would not match.
    const std::vector<std::uint8_t> buffer = counting(c.buffer_bytes, 3);
    const ComPtr<IMFSample> sample = make_sample(buffer);
    VideoFrame frame;
    ASSERT_EQ(copy_video_sample(sample.Get(), c.format, frame), c.copies);
    if (!c.copies) continue;
    EXPECT_EQ(frame.width, c.format.width);
    EXPECT_EQ(frame.height, c.format.height);
    EXPECT_EQ(frame.bgra, expected_rgb32(buffer, c.format));
  }
}

TEST_F(MfClipReader, CopyABottomUpBufferGivesTheSamePictureAsATopDownOne) {
  const std::vector<std::uint8_t> top_down = counting(4 * 3 * 4);
  std::vector<std::uint8_t> bottom_up;
  // Writes the same three rows of 16 bytes from last to first, which is the layout a stride of -16
  // describes.
  for (int row = 2; row >= 0; --row) {
    bottom_up.insert(bottom_up.end(), top_down.begin() + row * 16, top_down.begin() + row * 16 + 16);
  }
  VideoFrame first;
  VideoFrame second;
  ASSERT_TRUE(copy_video_sample(make_sample(top_down).Get(), ClipFrameFormat{0, 0, 4, 3, 3, 16}, first));
  ASSERT_TRUE(copy_video_sample(make_sample(bottom_up).Get(), ClipFrameFormat{0, 0, 4, 3, 3, -16}, second));
  EXPECT_EQ(first.bgra, second.bgra);
}

TEST_F(MfClipReader, CopyNv12IsConvertedAtVideoRangeWithItsStrideStatedOrReadOffTheBuffer) {
  // 4 × 2 luma (black, white, red, red / the same), chroma pairs (neutral)
  // and (red's), at a stride of 8.
  const std::vector<std::uint8_t> planes{16, 235, 81, 81, 0, 0, 0, 0,     //
                                         16, 235, 81, 81, 0, 0, 0, 0,     //
                                         128, 128, 90, 240, 0, 0, 0, 0};
  // Blue, green, red, alpha. One chroma pair serves two columns and both luma rows: the neutral
  // pair covers black and white, the second pair covers the two red pixels.
  const std::vector<std::uint8_t> expected{0,   0,   0,   255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255,
                                           0,   0,   0,   255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  // A stride of 0 means that it is worked out from the buffer: 24 bytes over two luma rows and one
  // chroma row give 8, the same as the stated stride.
  for (const std::int32_t stride : {8, 0}) {
    SCOPED_TRACE(stride);
    VideoFrame frame;
    ASSERT_TRUE(copy_video_sample(make_sample(planes).Get(), ClipFrameFormat{0, 0, 4, 2, 2, stride, ClipPixels::Nv12},
                                  frame));
    EXPECT_EQ(frame.bgra, expected);
  }
  // For a height of 3 the chroma plane has 2 rows, so 40 bytes over 5 rows give a stride of 8.
  VideoFrame frame;
  // Odd heights keep a last chroma row; a buffer that is no whole number
  // of rows has no stride to read off; a stated one must fit.
  EXPECT_TRUE(copy_video_sample(make_sample(std::vector<std::uint8_t>(8 * 5, 128)).Get(),
                                ClipFrameFormat{0, 0, 8, 3, 3, 0, ClipPixels::Nv12}, frame));
  EXPECT_EQ(frame.height, 3U);
  // 25 bytes do not divide into 3 rows.
  EXPECT_FALSE(copy_video_sample(make_sample(std::vector<std::uint8_t>(8 * 3 + 1, 128)).Get(),
                                 ClipFrameFormat{0, 0, 4, 2, 2, 0, ClipPixels::Nv12}, frame));
  // At a stride of 16 the two luma rows alone would take up to 32 bytes, and the buffer has 24.
  EXPECT_FALSE(copy_video_sample(make_sample(planes).Get(), ClipFrameFormat{0, 0, 4, 2, 2, 16, ClipPixels::Nv12}, frame));
  // A bottom-up layout is refused for NV12, even where the size of the stride would fit.
  EXPECT_FALSE(copy_video_sample(make_sample(planes).Get(), ClipFrameFormat{0, 0, 4, 2, 2, -8, ClipPixels::Nv12}, frame));
  // The buffer holds three whole rows of 5,124 bytes, so it is the limit on the stride and not the
  // length that refuses this one.
  EXPECT_FALSE(copy_video_sample(make_sample(std::vector<std::uint8_t>(5124 * 3, 0)).Get(),
                                 ClipFrameFormat{0, 0, 4, 2, 2, 5124, ClipPixels::Nv12}, frame));
}

TEST(MfClipRuntime, AThreadInAnotherApartmentGetsNoClipAndKeepsItsOwn) {
  // This and the value below start as what a failing test would show, so the test does not pass if
  // the thread returns early because COM could not be started.
  bool started = true;
  HRESULT still_single_threaded = E_FAIL;
  // A COM apartment belongs to a thread, so a thread of its own keeps the single-threaded mode
  // away from the other tests.
  std::thread single([&] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
    // The returned optional is a temporary: whatever it held is destroyed on this line, before the
    // apartment is checked again.
    started = ClipRuntime::start().has_value();
    // The thread's own apartment is left as it was: asking for it again
    // answers "already initialised" (S_FALSE), not a changed mode.
    still_single_threaded = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A CoInitializeEx that answers S_FALSE counts as a start as well and needs its own
    // CoUninitialize, besides the one for the first call.
    if (SUCCEEDED(still_single_threaded)) CoUninitialize();
    CoUninitialize();
  });
  single.join();
  EXPECT_FALSE(started);
  EXPECT_EQ(still_single_threaded, S_FALSE);
}

// --- what an MP4 file states of its video track ---

std::vector<std::uint8_t> box(std::string_view type, const std::vector<std::uint8_t>& body) {
  // A box's size counts its own 8-byte header and is written with the highest byte first: an empty
  // box states 8.
  const auto size = static_cast<std::uint32_t>(body.size() + 8);
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Builds just the boxes that lead to the sample entry: trak holds mdia, which holds hdlr and minf,
// and minf holds stbl with stsd. There are no track dimensions and no sample tables.
std::vector<std::uint8_t> track(std::string_view handler, std::string_view entry) {
  // The handler's four letters follow 8 bytes of other fields in the body of hdlr, here all zero.
  std::vector<std::uint8_t> handler_body(8, 0);
  handler_body.insert(handler_body.end(), handler.begin(), handler.end());
  // Four bytes of version and flags, then the number of entries, 1. The type of the entry that
  // follows names the codec.
  std::vector<std::uint8_t> descriptions{0, 0, 0, 0, 0, 0, 0, 1};
  const auto entry_box = box(entry, std::vector<std::uint8_t>(8, 0));
  descriptions.insert(descriptions.end(), entry_box.begin(), entry_box.end());
  return box("trak", box("mdia", join({box("hdlr", handler_body), box("minf", box("stbl", box("stsd", descriptions)))})));
}

TEST(Mp4StatedCodec, TheFirstVideoTracksSampleEntryNamesTheCodec) {
  const auto type = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::optional<VideoCodec> expected;
  };
  std::vector<std::uint8_t> large_size = box("moov", track("vide", "avc1"));
  // The same box with a 64-bit size.
  large_size.erase(large_size.begin(), large_size.begin() + 8);
  // The longer header has 16 bytes: a 32-bit size, the type and the 64-bit size. The whole box is
  // 84 + 16 = 100 bytes.
  const std::uint64_t whole = large_size.size() + 16;
  // A 32-bit size of 1 says that the real size follows the type as 64 bits.
  std::vector<std::uint8_t> large{0, 0, 0, 1, 'm', 'o', 'o', 'v'};
  for (int shift = 56; shift >= 0; shift -= 8) large.push_back(static_cast<std::uint8_t>(whole >> shift));
  large.insert(large.end(), large_size.begin(), large_size.end());
  // 5,000 empty boxes of 8 bytes each, 40,000 bytes that are well formed. The movie box behind
  // them is still not found, so the search must stop after a limited number of boxes.
  std::vector<std::uint8_t> crowded;
  for (int i = 0; i < 5000; ++i) {
    const auto free = box("free", {});
    crowded.insert(crowded.end(), free.begin(), free.end());
  }
  const auto crowded_moov = join({crowded, box("moov", track("vide", "avc1"))});
  std::vector<std::uint8_t> overlong = box("moov", track("vide", "avc1"));
  // The box has 92 bytes and now states 93, one more than the file has left. The addition stays
  // within the lowest byte of the size.
  overlong[3] = static_cast<std::uint8_t>(overlong[3] + 1);
  const Case cases[] = {
      {"avc1", join({type, box("moov", track("vide", "avc1"))}), VideoCodec::H264},
      {"avc3", join({type, box("moov", track("vide", "avc3"))}), VideoCodec::H264},
      {"mp4v", join({type, box("moov", track("vide", "mp4v"))}), VideoCodec::Other},
      {"a sound track first", join({type, box("moov", join({track("soun", "mp4a"), track("vide", "avc1")}))}),
       VideoCodec::H264},
      {"only a sound track", join({type, box("moov", track("soun", "mp4a"))}), std::nullopt},
      {"no movie box", type, std::nullopt},
      {"a 64-bit box size", join({type, large}), VideoCodec::H264},
      {"a box longer than the file", join({type, overlong}), std::nullopt},
      {"5,000 boxes before the movie box", join({type, crowded_moov}), std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mp4_stated_video_codec(c.file), c.expected);
  }
}

// --- the system's own reader on the native build's clips ---

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  // Binary mode matters on Windows, where text mode would alter line ends and could stop at a 0x1A
  // byte in the middle of a clip.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Wine's source reader decodes through GStreamer, and H.264 in an MP4 file
// needs h264parse (gstreamer1.0-plugins-bad) and avdec_h264
// (gstreamer1.0-libav) on the Unix side.
bool wine_has_gstreamer_h264() {
  // Wine shows the Unix root as drive Z. Where this folder does not exist, the answer is no and
  // the tests that need the decoder are skipped.
  const std::filesystem::path plugins = "Z:/usr/lib/x86_64-linux-gnu/gstreamer-1.0";
  // With an error_code a path that cannot be looked at counts as missing instead of throwing.
  std::error_code error;
  return std::filesystem::exists(plugins / "libgstvideoparsersbad.so", error) &&
         std::filesystem::exists(plugins / "libgstlibav.so", error);
}

TEST(MfClipReaderOnTheSystem, DecodesTheNativeClipsAsTheLinuxReaderDoes) {
  const char* folder = std::getenv("VESKA_TEST_CLIPS");
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "skipped: no clips written (VESKA_TEST_CLIPS)";
  if (!wine_has_gstreamer_h264()) {
    GTEST_SKIP() << "skipped: Wine's GStreamer has no h264parse or avdec_h264 "
                    "(gstreamer1.0-plugins-bad, gstreamer1.0-libav)";
  }
  // The variable holds a Unix path, which becomes reachable from the Windows side with the drive
  // put in front.
  const std::filesystem::path clips = std::string("Z:") + folder;
  int compared = 0;
  for (const char* name : {"plain_64x48", "cropped_50x38", "index_first_96x64", "wide_640x360", "mpeg4_64x48"}) {
    SCOPED_TRACE(name);
    const auto file = read_file(clips / (std::string(name) + ".mp4"));
    const auto written = read_file(clips / (std::string(name) + ".reference"));
    ASSERT_TRUE(file && written) << "the native build's clip writer wrote no " << name;
    const auto reference = testing::read_clip_reference(*written);
    ASSERT_TRUE(reference.has_value());
    const auto reader = open_gif_video(*file);
    if (!reference->h264) {
      // The refusal is what is tested for such a clip; it has no frames to compare and does not
      // count in compared.
      EXPECT_EQ(reader, nullptr) << "a track that is not H.264 is refused";
      continue;
    }
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->native_size(), std::pair(reference->native_width, reference->native_height));
    // Both durations must be there before they are dereferenced. The tolerance of 10,000 units
    // below is one millisecond.
    ASSERT_TRUE(reader->duration().has_value());
    ASSERT_TRUE(reference->duration.has_value());
    // The movie header counts milliseconds where the track counts frames.
    EXPECT_NEAR(static_cast<double>(*reader->duration()), static_cast<double>(*reference->duration), 10'000.0);
    // Counts the samples matched so far and is the index into the reference; gaps do not move it.
    std::size_t at = 0;
    std::optional<std::int64_t> offset;
    std::uint64_t differences = 0;
    std::uint64_t channels = 0;
    // Limits the loop, so a reader that keeps giving gaps and never ends cannot hang the test. The
    // count of samples after the loop then shows what is missing.
    for (int reads = 0; reads < 450; ++reads) {
      const VideoRead read = reader->read();
      ASSERT_FALSE(read.error);
      if (read.end_of_stream) break;
      if (!read.sample) continue;
      // Checked before the reference is indexed. Too many samples stop here; too few are caught by
      // the comparison of at after the loop.
      ASSERT_LT(at, reference->samples.size()) << "more samples than the Linux reader gave";
      const testing::ReferenceSample& expected = reference->samples[at];
      SCOPED_TRACE(at);
      // Wine's MP4 source leaves the file's edit list out, so its times run
      // late by the encoder's reorder delay throughout; the spacing is what
      // must match (in 100 ns units, one side rounding, the other not).
      if (!offset) offset = read.timestamp - expected.timestamp;
      EXPECT_GE(*offset, 0);
      EXPECT_NEAR(static_cast<double>(read.timestamp - *offset), static_cast<double>(expected.timestamp), 1.0);
      // A duration may be missing on either side, and is compared where both have one.
      if (read.duration && expected.duration) {
        EXPECT_NEAR(static_cast<double>(*read.duration), static_cast<double>(*expected.duration), 1.0);
      }
      VideoFrame frame;
      ASSERT_TRUE(reader->copy_sample(frame));
      // Asserted before the bytes are compared, because the loop below indexes both pictures by
      // the length of one.
      ASSERT_EQ(std::pair(frame.width, frame.height), std::pair(expected.width, expected.height));
      int worst = 0;
      for (std::size_t i = 0; i < frame.bgra.size(); ++i) {
        const int difference = std::abs(int{frame.bgra[i]} - int{expected.bgra[i]});
        worst = std::max(worst, difference);
        differences += static_cast<std::uint64_t>(difference);
      }
      // All four bytes of a pixel are counted, so alpha is part of the mean as well.
      channels += frame.bgra.size();
      // libswscale's conversion on Linux runs 1 to 2 below the exact BT.601
      // arithmetic this reader makes (as the hardware decoder does): 3 is
      // seen on a few per cent of the green values.
      EXPECT_LE(worst, 3) << "the largest difference of a channel";
      ++at;
    }
    // The mean can exceed its limit while each single difference stays within 3, so it catches a
    // slight shift of the whole picture. The 1 as the smallest divisor covers a clip that gave no
    // samples.
    EXPECT_LE(static_cast<double>(differences) / static_cast<double>(std::max<std::uint64_t>(channels, 1)), 1.5)
        << "the mean difference of a channel";
    std::printf("%s: %zu samples, times %lld later, mean channel difference %.2f\n", name, at,
                static_cast<long long>(offset.value_or(0)),
                static_cast<double>(differences) / static_cast<double>(std::max<std::uint64_t>(channels, 1)));
    EXPECT_EQ(at, reference->samples.size());
    ++compared;
  }
  // Four of the five clips must have been compared to the end. Without this, references that all
  // said "not H.264" would let the test pass with no picture looked at.
  EXPECT_EQ(compared, 4);
}

// Each decode starts and stops COM and Media Foundation on its own thread;
// the runtime's start count is the process's, so clips decoded on three
// threads at once, with every core busy, must each come out whole.
TEST(MfClipReaderOnTheSystem, ClipsDecodedOnThreeThreadsAtOnceComeOutWhole) {
  const char* folder = std::getenv("VESKA_TEST_CLIPS");
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "skipped: no clips written (VESKA_TEST_CLIPS)";
  if (!wine_has_gstreamer_h264()) GTEST_SKIP() << "skipped: Wine's GStreamer has no h264parse or avdec_h264";
  const auto file = read_file(std::filesystem::path(std::string("Z:") + folder) / "plain_64x48.mp4");
  ASSERT_TRUE(file.has_value());
  // One clip's frames as one thread decodes them, or nothing.
  const auto decode = [&]() -> std::optional<std::vector<std::vector<std::uint8_t>>> {
    const auto reader = open_gif_video(*file);
    if (!reader) return std::nullopt;
    std::vector<std::vector<std::uint8_t>> frames;
    // A clip that has not ended after 450 reads counts as a failed decode, like an error or a
    // sample that cannot be copied. The frames are returned only on a proper end of stream.
    for (int reads = 0; reads < 450; ++reads) {
      const VideoRead read = reader->read();
      if (read.error) return std::nullopt;
      if (read.end_of_stream) return frames;
      // A new frame for each read, since its pixels are moved into the list.
      VideoFrame frame;
      if (read.sample && !reader->copy_sample(frame)) return std::nullopt;
      if (read.sample) frames.push_back(std::move(frame.bgra));
    }
    return std::nullopt;
  };
  // Decoded before the other threads and the load start, as the picture data they are all compared
  // with, byte for byte.
  const auto alone = decode();
  ASSERT_TRUE(alone.has_value());
  ASSERT_EQ(alone->size(), 30U);
  constexpr int k_threads = 3;
  constexpr int k_rounds = 8;
  std::atomic<int> whole{0};
  std::atomic<int> spoilt{0};
  {
    // Declared before the threads and in the same block, so the load lasts until they have been
    // joined.
    veska::testing::BusyCores busy;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < k_rounds; ++round) {
          // A decode that failed and one whose frames differ both count as spoilt, so the two
          // counters together always make up the rounds that were run.
          const auto frames = decode();
          (frames && *frames == *alone ? whole : spoilt) += 1;
        }
      });
    }
    // Joined before the block ends: the threads use decode, alone and the counters by reference,
    // and destroying a joinable std::thread would end the process.
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(spoilt.load(), 0);
  EXPECT_EQ(whole.load(), k_threads * k_rounds);
}

TEST(MfClipReaderOnTheSystem, AClipOf5MiBIsReadAndOneByteMoreIsNot) {
  const char* folder = std::getenv("VESKA_TEST_CLIPS");
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "skipped: no clips written (VESKA_TEST_CLIPS)";
  if (!wine_has_gstreamer_h264()) GTEST_SKIP() << "skipped: Wine's GStreamer has no h264parse or avdec_h264";
  const auto file = read_file(std::filesystem::path(std::string("Z:") + folder) / "plain_64x48.mp4");
  ASSERT_TRUE(file.has_value());
  // A trailing free box, which a reader skips, makes up the size.
  const auto padded = [&](std::size_t size) {
    std::vector<std::uint8_t> out = *file;
    // The length of the free box with its 8-byte header, so size must exceed the file by at least
    // 8. For a file of 10,000 bytes and a size of 12,000 the box states 2,000.
    const std::size_t box = size - out.size();
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(box >> shift));
    out.insert(out.end(), {'f', 'r', 'e', 'e'});
    // Fills the rest of the box with zeros up to the exact size.
    out.resize(size, 0);
    return out;
  };
  // The limit itself is still accepted. The clip below differs only in one more byte of padding,
  // which the box's size takes into account, so it is the length and not a broken box that refuses
  // it.
  EXPECT_NE(open_gif_video(padded(k_clip_most_bytes)), nullptr);
  EXPECT_EQ(open_gif_video(padded(k_clip_most_bytes + 1)), nullptr);
}

}  // namespace
}  // namespace veska::screen_capture::mf
