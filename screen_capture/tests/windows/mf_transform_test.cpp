// The transform driver against the scripted transform: the runtime guard,
// preparation, the synchronous and asynchronous exchanges with their stream
// changes and failures, the bounds on transforms that never settle, the
// candidate loop, samples and buffer locks, and what every drop releases.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "veska/testing/busy_cores.hpp"
#include "windows/mf_transform.hpp"
#include "windows/scripted_transform.hpp"

namespace veska::screen_capture {
namespace {

using mf::ActiveTransform;
using mf::MediaFoundationRuntime;
using testing::have_output;
using testing::need_input;
using testing::RuntimeForTest;
using testing::sample_bytes;
using testing::ScriptedEvent;
using testing::ScriptedOutput;
using testing::ScriptedTransform;
using testing::TransformRecord;
using testing::TransformScript;

using Bytes = std::vector<std::uint8_t>;

// Holds either a transform or the text of what stopped it: `active` is set only when preparation
// worked, so callers test that alone. The record is declared first and so destroyed last, and it
// stays readable after active.reset(), which is how the tests look at messages and reference
// counts once the transform is gone.
struct Prepared {
  std::shared_ptr<TransformRecord> record = std::make_shared<TransformRecord>();
  std::optional<ActiveTransform> active;
  std::string error;
};

Prepared prepare(TransformScript script) {
  Prepared made;
  // Each transform gets a runtime start of its own, moved into ActiveTransform below. A test
  // therefore has no separate runtime to keep alive for the transform, and dropping the transform
  // gives that start back too.
  auto runtime = MediaFoundationRuntime::start();
  if (!runtime) {
    made.error = runtime.error();
    return made;
  }
  auto active = ActiveTransform::prepare(ScriptedTransform::make(std::move(script), made.record), std::move(*runtime));
  if (active) {
    made.active.emplace(std::move(*active));
  } else {
    made.error = active.error();
  }
  return made;
}

/// A prepared transform with its output stream read and streaming begun.
Prepared streaming(TransformScript script) {
  Prepared made = prepare(std::move(script));
  if (!made.active) return made;
  // The info is not used here: the call is made to catch its failure and for what the driver keeps
  // of it, visible later through output_stream_state(). It comes before begin_streaming(), and
  // either failure empties `active`, so a caller never receives a transform that is prepared but
  // not streaming.
  if (auto info = made.active->output_stream_info(); !info) {
    made.error = info.error();
    made.active.reset();
  } else if (FAILED(made.active->begin_streaming())) {
    made.error = "begin streaming failed";
    made.active.reset();
  }
  return made;
}

// Makes the sample that one exchange takes. Media Foundation counts time in units of 100 ns, so a
// duration of 333'333 is one frame at about 30 per second. If creation fails the test is marked as
// failed but goes on, with a null pointer as the result.
mf::ComPtr<IMFSample> input(const Bytes& bytes, std::int64_t time = 0) {
  auto sample = mf::create_input_sample(bytes, time, 333'333);
  EXPECT_TRUE(sample.has_value()) << sample.error();
  return sample ? *sample : mf::ComPtr<IMFSample>{};
}

/// One exchange: the outputs' bytes, or the error text.
std::expected<std::vector<Bytes>, std::string> exchange(ActiveTransform& active, const Bytes& bytes,
                                                        std::uint32_t hint = 64,
                                                        const mf::StreamChangeHandler& changed = {}) {
  // The temporary ComPtr from input() lives until the end of this full expression, so the raw
  // pointer from Get() stays valid for the whole call. Taking the pointer in a statement of its
  // own would leave it dangling.
  auto outputs = active.exchange(input(bytes).Get(), hint, changed);
  if (!outputs) return std::unexpected(outputs.error());
  std::vector<Bytes> got;
  // Only bytes leave this function. The output samples are released when it returns, so a caller
  // can drop the transform afterwards without still holding any of its Media Foundation objects.
  for (const auto& sample : *outputs) got.push_back(sample_bytes(sample.Get()));
  return got;
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

const std::string k_not_responding(mf::k_not_responding);

// --- runtime ---

TEST(MfRuntime, StartsTwiceOnOneThreadAndEachDropStopsItsOwn) {
  // COM initialisation belongs to a thread, so the test runs on a fresh one: nothing an earlier
  // test left on the main thread can change the result. An ASSERT inside the lambda leaves only
  // the lambda, and the join still happens.
  std::thread([] {
    auto first = MediaFoundationRuntime::start();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(first->initialised_com());
    {
      auto second = MediaFoundationRuntime::start();
      ASSERT_TRUE(second.has_value()) << second.error();
      EXPECT_TRUE(second->initialised_com());  // S_FALSE: one more reference to undo
    }
    // The first still holds the runtime: a media type can be made.
    mf::ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
  }).join();
  // Everything undone: the thread's apartment was left, and a new start works.
  std::thread([] {
    auto again = MediaFoundationRuntime::start();
    EXPECT_TRUE(again.has_value());
  }).join();
}

TEST(MfRuntime, AThreadInTheSingleThreadedApartmentKeepsIt) {
  std::thread([] {
    // S_OK, not S_FALSE, shows that this thread had no apartment before. From here it is
    // single-threaded, a mode the runtime must live with and not replace.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      auto runtime = MediaFoundationRuntime::start();
      ASSERT_TRUE(runtime.has_value()) << runtime.error();
      EXPECT_FALSE(runtime->initialised_com());
    }
    // The drop did not undo the thread's own initialisation.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
  }).join();
}

TEST(MfRuntime, WineListsNoHardwareH264Transforms) {
  RuntimeForTest runtime;
  const MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
  const MFT_REGISTER_TYPE_INFO nv12{MFMediaType_Video, MFVideoFormat_NV12};
  // The encoder search names only its output type and leaves the input open, while the decoder
  // search below names both. In both cases finding nothing is a success with an empty list, not an
  // error, so has_value() is asserted before empty().
  const auto encoders = mf::find_hardware_transforms(MFT_CATEGORY_VIDEO_ENCODER, std::nullopt, h264);
  ASSERT_TRUE(encoders.has_value()) << encoders.error();
  EXPECT_TRUE(encoders->empty());
  const auto decoders = mf::find_hardware_transforms(MFT_CATEGORY_VIDEO_DECODER, h264, nv12);
  ASSERT_TRUE(decoders.has_value()) << decoders.error();
  EXPECT_TRUE(decoders->empty());
}

TEST(MfErrors, ADisplayIsTheSystemsDescriptionAndTheCodeOrTheCodeAlone) {
  EXPECT_TRUE(mf::error_display(E_OUTOFMEMORY).ends_with(" (0x8007000E)")) << mf::error_display(E_OUTOFMEMORY);
  // The description's wording depends on the system and its language, so only its presence is
  // checked: the text must be longer than the bare suffix. A code without a description, as on the
  // next line, is printed alone, without the space and brackets.
  EXPECT_GT(mf::error_display(E_OUTOFMEMORY).size(), std::string(" (0x8007000E)").size());
  EXPECT_EQ(mf::error_display(static_cast<HRESULT>(0xA0BEEF01)), "0xA0BEEF01");
  EXPECT_EQ(mf::failure("ProcessOutput failed: ", static_cast<HRESULT>(0xA0BEEF01)), "ProcessOutput failed: 0xA0BEEF01");
}

// --- preparation ---

TEST(MfPrepare, ReadsTheModeAndTheStreamIds) {
  RuntimeForTest runtime;
  struct Case {
    const char* name;
    TransformScript script;
    std::string error;  // prefix; empty: prepared
    bool async;
    DWORD input_id;
    DWORD output_id;
  };
  // The third row scripts ids 3 and 5 but expects 0 and 0: when GetStreamIDs answers E_NOTIMPL,
  // the driver takes stream 0 on both sides. Any other refusal, such as E_FAIL in the fourth row,
  // fails the preparation. In rows with an error the last three values are placeholders, since the
  // loop moves on before it compares them.
  const std::vector<Case> cases = {
      {"synchronous", {.input_id = 3, .output_id = 5}, "", false, 3, 5},
      {"asynchronous", {.async = true, .input_id = 1, .output_id = 2}, "", true, 1, 2},
      {"ids not implemented", {.stream_ids = E_NOTIMPL, .input_id = 3, .output_id = 5}, "", false, 0, 0},
      {"ids refused", {.stream_ids = E_FAIL}, "GetStreamIDs failed: ", false, 0, 0},
      {"no attributes", {.get_attributes = E_NOTIMPL}, "GetAttributes failed: ", false, 0, 0},
      {"async without events", {.async = true, .answers_event_generator = false}, "IMFMediaEventGenerator cast failed: ",
       false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = prepare(c.script);
    if (!c.error.empty()) {
      EXPECT_FALSE(made.active.has_value());
      EXPECT_TRUE(starts_with(made.error, c.error)) << made.error;
      continue;
    }
    ASSERT_TRUE(made.active.has_value()) << made.error;
    EXPECT_EQ(made.active->asynchronous(), c.async);
    EXPECT_EQ(made.active->input_stream(), c.input_id);
    EXPECT_EQ(made.active->output_stream(), c.output_id);
    // Media Foundation refuses to stream through an asynchronous transform until the client sets
    // MF_TRANSFORM_ASYNC_UNLOCK. The attribute is read back from the transform's own store, to
    // show that preparation wrote it there and not to a copy.
    if (c.async) {
      mf::ComPtr<IMFAttributes> attributes;
      ASSERT_EQ(made.active->transform()->GetAttributes(&attributes), S_OK);
      UINT32 unlocked = 0;
      EXPECT_EQ(attributes->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &unlocked), S_OK);
      EXPECT_EQ(unlocked, 1U);
    }
  }
  // Each `made` was dropped at the end of its round, so this count also covers the failing rows: a
  // preparation that stops half-way must still release the transform it was given.
  EXPECT_EQ(testing::g_live_transforms.load(), 0);
}

TEST(MfPrepare, TheDeviceManagerIsOptionalAndARefusalLeavesNone) {
  RuntimeForTest runtime;
  auto made = prepare({.set_d3d_manager = E_NOTIMPL});
  ASSERT_TRUE(made.active.has_value()) << made.error;
  // The call gives nothing back to check, so a refusal shows only in has_device_manager(). The
  // transform itself stays prepared, because the device manager is an optional extra.
  made.active->attach_d3d11_device_manager();
  EXPECT_FALSE(made.active->has_device_manager());
}

// --- streaming and the drop ---

TEST(MfStreaming, BeginSendsBothMessagesAndTheDropEndsTheStreamAndReleasesAll) {
  RuntimeForTest runtime;
  auto made = streaming({});
  ASSERT_TRUE(made.active.has_value()) << made.error;
  EXPECT_EQ(made.record->messages,
            (std::vector<MFT_MESSAGE_TYPE>{MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_START_OF_STREAM}));
  // Moving the transform moves the stream, not a second end.
  ActiveTransform moved = std::move(*made.active);
  // This destroys a moved-from object, which must send nothing. If the move left the source
  // believing it was streaming, the end messages would be sent here and again by `gone` below, and
  // the exact list of four would not match.
  made.active.reset();
  {
    // A second move and a drop at the end of the scope. `gone` is the real owner by then, so the
    // two end messages come from here, while the emptied `moved` is still alive during the checks
    // below.
    ActiveTransform gone = std::move(moved);
  }
  EXPECT_EQ(made.record->messages,
            (std::vector<MFT_MESSAGE_TYPE>{MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_START_OF_STREAM,
                                           MFT_MESSAGE_NOTIFY_END_OF_STREAM, MFT_MESSAGE_NOTIFY_END_STREAMING}));
  EXPECT_TRUE(made.record->destroyed);
  EXPECT_EQ(made.record->references.load(), 0);
}

TEST(MfStreaming, ARefusedBeginSendsNoStartAndTheDropNoEnd) {
  RuntimeForTest runtime;
  auto made = prepare({.begin_streaming = E_FAIL});
  ASSERT_TRUE(made.active.has_value()) << made.error;
  // The script records the message before refusing it, so the list holds one entry. The stream
  // never began, and the driver must remember that: the drop that follows sends neither of the two
  // end messages.
  EXPECT_EQ(made.active->begin_streaming(), E_FAIL);
  made.active.reset();
  EXPECT_EQ(made.record->messages, (std::vector<MFT_MESSAGE_TYPE>{MFT_MESSAGE_NOTIFY_BEGIN_STREAMING}));
  EXPECT_TRUE(made.record->destroyed);
}

// --- the synchronous exchange ---

struct ExchangeCase {
  const char* name;
  TransformScript script;
  std::vector<Bytes> frames;  // inputs, one exchange each
  std::vector<Bytes> expected;  // outputs of the last exchange
  std::string error;            // prefix of the last exchange's error; empty: none
};

// Runs each row on a new transform and feeds its frames in order, one exchange each. Every
// exchange but the last has to succeed; only the last is compared with the row, so a row that
// fails on its third frame also proves that the first two went through.
void run_exchange_cases(const std::vector<ExchangeCase>& cases) {
  RuntimeForTest runtime;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = streaming(c.script);
    ASSERT_TRUE(made.active.has_value()) << made.error;
    std::expected<std::vector<Bytes>, std::string> last;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      last = exchange(*made.active, c.frames[i]);
      if (i + 1 < c.frames.size()) {
        ASSERT_TRUE(last.has_value()) << "frame " << i << ": " << last.error();
      }
    }
    if (c.error.empty()) {
      ASSERT_TRUE(last.has_value()) << last.error();
      EXPECT_EQ(*last, c.expected);
    } else {
      ASSERT_FALSE(last.has_value());
      EXPECT_TRUE(starts_with(last.error(), c.error)) << last.error();
    }
    // The reset has to come before the record is read, since the transform holds its references
    // until the driver is dropped. Rows that end in an error pass through here too, so a failed
    // exchange must not leak a reference.
    made.active.reset();
    EXPECT_TRUE(made.record->destroyed);
    EXPECT_EQ(made.record->references.load(), 0);
  }
}

// Builds `count` stream changes in a row, followed on request by a single output {9}. With the
// sample, the row shows that the driver gets through to real data; without it, there is nothing
// but changes to read.
std::deque<ScriptedOutput> changes(std::size_t count, bool then_sample) {
  std::deque<ScriptedOutput> outputs(count, ScriptedOutput::stream_change());
  if (then_sample) outputs.push_back(ScriptedOutput::sample({9}));
  return outputs;
}

// One-byte outputs numbered from 0. The number wraps at 256, so the 257th output is {0} again,
// which does no harm: the row with 257 expects an error and compares no bytes.
std::deque<ScriptedOutput> samples(std::size_t count) {
  std::deque<ScriptedOutput> outputs;
  for (std::size_t i = 0; i < count; ++i) outputs.push_back(ScriptedOutput::sample({static_cast<std::uint8_t>(i)}));
  return outputs;
}

TEST(MfSyncExchange, Table) {
  // Two limits are tested from both sides: 64 stream changes before one output pass and 65 do not,
  // and 256 outputs for one frame pass and 257 do not. In the row with the oversized output the
  // stream asks for 2 bytes and exchange() hints 64, so the buffer has 64 bytes and the 65-byte
  // output cannot fit. A zero-byte output still counts as an output, so that row expects one empty
  // entry, not none.
  std::vector<ExchangeCase> cases = {
      {"two outputs then need more input",
       {.outputs = {ScriptedOutput::sample({1, 2}), ScriptedOutput::sample({3})}},
       {{7}},
       {{1, 2}, {3}},
       ""},
      {"nothing ready", {}, {{7}}, {}, ""},
      {"an echo per frame", {.echo = true}, {{1}, {2}, {3}}, {{3}}, ""},
      {"an echo of the transform's own samples", {.provides_samples = true, .echo = true}, {{4}, {5, 6}}, {{5, 6}}, ""},
      {"the transform's own sample of three buffers",
       {.provides_samples = true,
        .outputs = {ScriptedOutput{ScriptedOutput::Kind::Sample, {}, S_OK, {{1}, {2, 3}, {4}}}}},
       {{0}},
       {{1, 2, 3, 4}},
       ""},
      {"a zero-byte output", {.outputs = {ScriptedOutput::sample({})}}, {{1}}, {{}}, ""},
      {"a stream change mid-stream",
       {.changed_stream = std::pair<DWORD, bool>{4096, false},
        .outputs = {ScriptedOutput::sample({1}), ScriptedOutput::stream_change(), ScriptedOutput::sample({2})}},
       {{0}},
       {{1}, {2}},
       ""},
      {"a stream change to the transform's own samples",
       {.changed_stream = std::pair<DWORD, bool>{0, true},
        .outputs = {ScriptedOutput::stream_change(), ScriptedOutput::sample({8})}},
       {{0}},
       {{8}},
       ""},
      {"64 stream changes in one output", {.outputs = changes(64, true)}, {{0}}, {{9}}, ""},
      {"65 stream changes in one output", {.outputs = changes(65, true)}, {{0}}, {}, k_not_responding},
      {"10000 stream changes", {.outputs = changes(10'000, false)}, {{0}}, {}, k_not_responding},
      {"256 outputs of one frame", {.outputs = samples(256)}, {{0}}, {}, ""},
      {"257 outputs of one frame", {.outputs = samples(257)}, {{0}}, {}, k_not_responding},
      {"an output failure", {.outputs = {ScriptedOutput::failure(E_UNEXPECTED)}}, {{0}}, {}, "ProcessOutput failed: "},
      {"an output too large for its buffer", {.buffer_size = 2, .outputs = {ScriptedOutput::sample(Bytes(65, 1))}},
       {{0}}, {}, "ProcessOutput failed: "},
      {"the transform's own sample missing",
       {.provides_samples = true, .outputs = {ScriptedOutput{ScriptedOutput::Kind::NullSample, {}, S_OK, {}}}},
       {{0}},
       {},
       "ProcessOutput failed: "},
      {"an error on the third exchange", {.echo = true, .failing_input = 3}, {{1}, {2}, {3}}, {},
       "ProcessInput failed: "},
  };
  // Index 11 is the row with 256 outputs, whose expected bytes are too many to write out. The
  // index is a position in the list above, so a row added or removed before it means changing the
  // number here.
  cases[11].expected.clear();
  for (std::size_t i = 0; i < 256; ++i) cases[11].expected.push_back({static_cast<std::uint8_t>(i)});
  run_exchange_cases(cases);
}

TEST(MfSyncExchange, OutputBuffersAreTheLargerOfStreamSizeAndHintAndNeverEmpty) {
  RuntimeForTest runtime;
  struct Case {
    DWORD stream;
    std::uint32_t hint;
    DWORD offered;
  };
  // The three cases are neither size known (0 and 0 give 1), the stream's size larger (100 against
  // 10) and the hint larger (10 against 300). The scripted output is empty, so it fits even the
  // one-byte buffer and the exchange succeeds in every case.
  for (const Case c : {Case{0, 0, 1}, Case{100, 10, 100}, Case{10, 300, 300}}) {
    auto made = streaming({.buffer_size = c.stream, .outputs = {ScriptedOutput::sample({})}});
    ASSERT_TRUE(made.active.has_value()) << made.error;
    ASSERT_TRUE(exchange(*made.active, {1}, c.hint).has_value());
    ASSERT_EQ(made.record->offered_buffer_sizes.size(), 1U);
    EXPECT_EQ(made.record->offered_buffer_sizes[0], c.offered) << c.stream << " / " << c.hint;
  }
}

TEST(MfSyncExchange, AStreamChangeAsksTheOwnerAndItsAnswerSizesTheNextBuffer) {
  RuntimeForTest runtime;
  auto made = streaming({.outputs = {ScriptedOutput::stream_change(), ScriptedOutput::sample({5})}});
  ASSERT_TRUE(made.active.has_value()) << made.error;
  unsigned asked = 0;
  // The exchanges in the table pass no handler and still get past a stream change. Here the owner
  // is asked instead, exactly once for the one change, and its answer of 5000 beats the hint of 16
  // for the next buffer. The driver also keeps the answer as its current stream state.
  const auto out = exchange(*made.active, {1}, 16, [&]() -> std::expected<mf::OutputStreamInfo, std::string> {
    ++asked;
    return mf::OutputStreamInfo{.buffer_size = 5000, .provides_samples = false};
  });
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, std::vector<Bytes>{{5}});
  EXPECT_EQ(asked, 1U);
  EXPECT_EQ(made.record->offered_buffer_sizes, std::vector<DWORD>{5000});
  EXPECT_EQ(made.active->output_stream_state().buffer_size, 5000U);

  auto refused = streaming({.outputs = {ScriptedOutput::stream_change()}});
  ASSERT_TRUE(refused.active.has_value());
  // An owner that cannot accept the new stream ends the exchange, and its text reaches the caller
  // unchanged, with no prefix from the driver. The comparison is therefore for equality, not for a
  // prefix.
  const auto failed = exchange(*refused.active, {1}, 16, []() -> std::expected<mf::OutputStreamInfo, std::string> {
    return std::unexpected(std::string("Decoder does not expose NV12 output type"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Decoder does not expose NV12 output type");
}

// --- the asynchronous exchange ---

TEST(MfAsyncExchange, Table) {
  // Ignored events, then the request for the next frame.
  const auto unknown = [](std::size_t count) {
    // Gives count + 1 events, because the closing request is added to the ignored ones. The rows
    // at the limit depend on this: one request up front, 4095 unknown events and the closing
    // request make 4097, one more than an exchange may read.
    std::vector<ScriptedEvent> events(count, ScriptedEvent{MEUnknown});
    events.push_back(need_input());
    return events;
  };
  // `events` are waiting from the start, while entry n of `on_input` is queued when input n is
  // taken. A request that comes after the frame went in ends the exchange. In the row with late
  // outputs the first frame is therefore answered with nothing, and both samples arrive with the
  // second. An output event without a sample behind it is no error, and a GetEvent that succeeds
  // without an event counts as a failure. The event error texts carry their code in lower-case
  // hex, unlike error_display().
  std::vector<ExchangeCase> cases = {
      {"need input, then have output",
       {.async = true, .echo = true, .events = {need_input()}},
       {{1}},
       {{1}},
       ""},
      {"a frame per exchange", {.async = true, .echo = true, .events = {need_input()}}, {{1}, {2}, {3}}, {{3}}, ""},
      {"earlier outputs are taken before the input",
       {.async = true,
        .outputs = {ScriptedOutput::sample({1}), ScriptedOutput::sample({2})},
        .events = {have_output(), need_input()},
        .on_input = {{have_output(), need_input()}}},
       {{0}},
       {{1}, {2}},
       ""},
      {"more input first: nothing",
       {.async = true, .events = {need_input()}, .on_input = {{need_input()}}},
       {{0}},
       {},
       ""},
      {"late outputs come with the next frame's",
       {.async = true,
        .outputs = {ScriptedOutput::sample({1}), ScriptedOutput::sample({2})},
        .events = {need_input()},
        .on_input = {{need_input()}, {have_output(), have_output(), need_input()}}},
       {{0}, {0}},
       {{1}, {2}},
       ""},
      {"have output without a sample, then one",
       {.async = true,
        .outputs = {ScriptedOutput::need_more(), ScriptedOutput::sample({3})},
        .events = {need_input()},
        .on_input = {{have_output(), have_output(), need_input()}}},
       {{0}},
       {{3}},
       ""},
      {"an event with a failure status",
       {.async = true, .events = {need_input()}, .on_input = {{ScriptedEvent{METransformHaveOutput, MF_E_INVALIDREQUEST}}}},
       {{0}},
       {},
       "Async MFT event error: 0xc00d36b2"},
      {"a failed request is not served",
       {.async = true, .events = {ScriptedEvent{METransformNeedInput, E_FAIL}}},
       {{0}},
       {},
       "Async MFT event error: 0x80004005"},
      {"GetEvent fails",
       {.async = true, .events = {ScriptedEvent{.get_event = E_UNEXPECTED}}},
       {{0}},
       {},
       "GetEvent failed: "},
      {"GetEvent gives no event",
       {.async = true, .events = {ScriptedEvent{.null_event = true}}},
       {{0}},
       {},
       "GetEvent failed: "},
      {"the input refused",
       {.async = true, .events = {need_input()}, .failing_input = 1},
       {{0}},
       {},
       "ProcessInput failed: "},
      {"an error on the third exchange",
       {.async = true, .echo = true, .events = {need_input()}, .failing_input = 3},
       {{1}, {2}, {3}},
       {},
       "ProcessInput failed: "},
      {"an output failure",
       {.async = true,
        .outputs = {ScriptedOutput::failure(E_FAIL)},
        .events = {need_input()},
        .on_input = {{have_output()}}},
       {{0}},
       {},
       "ProcessOutput failed: "},
      {"a stream change in an asynchronous output",
       {.async = true,
        .changed_stream = std::pair<DWORD, bool>{1 << 20, false},
        .outputs = {ScriptedOutput::stream_change(), ScriptedOutput::sample({6})},
        .events = {need_input()},
        .on_input = {{have_output(), need_input()}}},
       {{0}},
       {{6}},
       ""},
      {"4097 events in one exchange", {.async = true, .events = {need_input()}, .on_input = {unknown(4095)}}, {{0}},
       {}, k_not_responding},
  };
  run_exchange_cases(cases);
  // Just within the bound: 4,096 events with the request that took the frame.
  run_exchange_cases({{"4096 events", {.async = true, .events = {need_input()}, .on_input = {unknown(4094)}},
                       {{0}}, {}, ""}});
  // Far beyond the limit the result must be the same as just beyond it: the driver stops by
  // counting, and does not wait for the queue to run dry.
  run_exchange_cases({{"events without end", {.async = true, .events = {need_input()}, .on_input = {unknown(10'000)}},
                       {{0}}, {}, k_not_responding}});
}

TEST(MfAsyncExchange, PendingCountsCarryOverBetweenExchanges) {
  RuntimeForTest runtime;
  // Both requests wait from the start. The first takes frame {10} and the second ends that
  // exchange unserved, leaving one pending input. Frame {11} then goes in on that saved request;
  // since the first input queues no events, a driver that forgot the count would find nothing to
  // wait for and fail.
  auto made = streaming({.async = true,
                         .outputs = {ScriptedOutput::sample({1})},
                         .events = {need_input(), need_input()},
                         .on_input = {{}, {have_output(), need_input()}}});
  ASSERT_TRUE(made.active.has_value()) << made.error;
  // The first frame is taken and nothing comes back; a second request waits.
  auto first = exchange(*made.active, {10});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(made.active->pending_inputs(), 1U);
  auto second = exchange(*made.active, {11});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, std::vector<Bytes>{{1}});
  EXPECT_EQ(made.record->inputs, (std::vector<Bytes>{{10}, {11}}));
  EXPECT_EQ(made.active->pending_inputs(), 1U);
  EXPECT_EQ(made.active->pending_outputs(), 0U);
}

TEST(MfAsyncExchange, ATransformThatFallsSilentEndsTheCallWithinItsWait) {
  RuntimeForTest runtime;
  // No events at all are scripted, so not even the first request for input comes and the driver
  // can only wait.
  auto made = streaming({.async = true});
  ASSERT_TRUE(made.active.has_value()) << made.error;
  const auto start = std::chrono::steady_clock::now();
  const auto out = exchange(*made.active, {1});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), k_not_responding);
  // The lower bound shows that the driver really waited before giving up, and the upper one that
  // the wait ends. It is loose so that a busy machine does not fail the test. The frame must not
  // have been handed over, because no request for it ever came.
  EXPECT_GE(waited, std::chrono::milliseconds(1450));
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_TRUE(made.record->inputs.empty());
}

// --- samples and buffers ---

TEST(MfSamples, AnInputSampleCarriesItsBytesTimeAndDuration) {
  RuntimeForTest runtime;
  // Covers no bytes, a few bytes and 1 MiB. The time is the largest 64-bit value and has to come
  // back unchanged, which would show any rounding or conversion on the way. Even the empty input
  // must give a sample with exactly one buffer.
  for (const Bytes& bytes : {Bytes{}, Bytes{1, 2, 3}, Bytes(1 << 20, 0xAB)}) {
    auto sample = mf::create_input_sample(bytes, 9'223'372'036'854'775'807, 166'666);
    ASSERT_TRUE(sample.has_value()) << sample.error();
    LONGLONG time = 0;
    LONGLONG duration = 0;
    EXPECT_EQ((*sample)->GetSampleTime(&time), S_OK);
    EXPECT_EQ((*sample)->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(time, 9'223'372'036'854'775'807);
    EXPECT_EQ(duration, 166'666);
    DWORD count = 0;
    (*sample)->GetBufferCount(&count);
    EXPECT_EQ(count, 1U);
    mf::ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ((*sample)->GetBufferByIndex(0, &buffer), S_OK);
    {
      // The lock must show the buffer's current length and not its capacity, which may be larger;
      // the comparison with the empty input fails otherwise. The inner scope ends the lock before
      // the buffer is locked by hand below.
      auto lock = mf::lock_media_buffer(buffer.Get());
      ASSERT_TRUE(lock.has_value()) << lock.error();
      EXPECT_EQ(Bytes(lock->bytes().begin(), lock->bytes().end()), bytes);
    }
    // The lock was released: the buffer can be locked and unlocked again.
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    EXPECT_EQ(buffer->Unlock(), S_OK);
  }
}

// --- the candidate loop ---

struct Candidates {
  // One record for each candidate listed, in list order, including those that are never activated.
  // The two lists below hold candidate indices in the order of the calls, so comparing them checks
  // the order as well as the choice.
  std::vector<std::shared_ptr<TransformRecord>> records;
  std::vector<int> shut_down;
  std::vector<int> activated;
};

// Builds a source that lists one candidate for each script. `seen` is captured by reference and
// has to outlive the source and its candidates, while the scripts are copied. An entry of nullopt
// stands for a candidate whose activation yields a null transform.
mf::CandidateSource scripted_candidates(Candidates& seen, std::vector<std::optional<TransformScript>> scripts) {
  return [&seen, scripts]() -> std::expected<std::vector<mf::TransformCandidate>, std::string> {
    std::vector<mf::TransformCandidate> candidates;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      const int index = static_cast<int>(i);
      auto record = std::make_shared<TransformRecord>();
      seen.records.push_back(record);
      candidates.push_back({.activate =
                                [&seen, index, record, script = scripts[i]] {
                                  seen.activated.push_back(index);
                                  return script ? ScriptedTransform::make(*script, record) : mf::ComPtr<IMFTransform>{};
                                },
                            .shutdown = [&seen, index] { seen.shut_down.push_back(index); }});
    }
    candidates.push_back({});  // an empty entry is skipped
    return candidates;
  };
}

/// A configuration that fails a transform whose input id is not 7, with
/// "candidate <input id>".
std::expected<DWORD, std::string> configure(mf::ComPtr<IMFTransform> transform, MediaFoundationRuntime runtime) {
  // `active` is local, so the transform and its runtime are released on return whether the
  // configuration succeeded or not, and only the id goes out. That is why the test can expect no
  // references left even on the winner.
  auto active = ActiveTransform::prepare(std::move(transform), std::move(runtime));
  if (!active) return std::unexpected(active.error());
  if (active->input_stream() != 7) return std::unexpected("candidate " + std::to_string(active->input_stream()));
  return active->input_stream();
}

TEST(MfCandidates, TheFirstConfiguredWinsElseTheLastFailureElseNotFound) {
  const std::function<std::expected<DWORD, std::string>(mf::ComPtr<IMFTransform>, MediaFoundationRuntime)> steps =
      configure;
  struct Case {
    const char* name;
    std::vector<std::optional<TransformScript>> scripts;
    std::expected<DWORD, std::string> result;
    std::vector<int> activated;
    std::vector<int> shut_down;
  };
  // In the first row candidate 0 is turned down and shut down, candidate 1 wins and is not shut
  // down, and candidate 2 is never activated. In the second row candidate 1 yields no transform,
  // so it counts as activated but has nothing to shut down. The not-found text is the caller's own
  // and is used only when no candidate got as far as failing.
  const std::vector<Case> cases = {
      {"the second configures", {TransformScript{.input_id = 1}, TransformScript{.input_id = 7}, TransformScript{.input_id = 7}},
       7, {0, 1}, {0}},
      {"every one fails: the last failure",
       {TransformScript{.input_id = 1}, std::nullopt, TransformScript{.input_id = 2}},
       std::unexpected(std::string("candidate 2")), {0, 1, 2}, {0, 2}},
      {"none activates: not found", {std::nullopt, std::nullopt}, std::unexpected(std::string("не найден")), {0, 1}, {}},
      {"no candidates: not found", {}, std::unexpected(std::string("не найден")), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Candidates seen;
    const auto result = mf::first_configured<DWORD>(scripted_candidates(seen, c.scripts), "не найден", steps);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(seen.activated, c.activated);
    EXPECT_EQ(seen.shut_down, c.shut_down);
    for (const auto& record : seen.records) EXPECT_EQ(record->references.load(), 0);
  }
  // When the listing itself fails, its text is passed on and the not-found text is not used:
  // "could not look" and "found nothing" stay apart for the caller.
  const mf::CandidateSource broken = []() -> std::expected<std::vector<mf::TransformCandidate>, std::string> {
    return std::unexpected(std::string("MFTEnumEx failed: 0x80004005"));
  };
  const auto unlisted = mf::first_configured<DWORD>(broken, "не найден", steps);
  ASSERT_FALSE(unlisted.has_value());
  EXPECT_EQ(unlisted.error(), "MFTEnumEx failed: 0x80004005");
}

// --- threads ---

TEST(MfStress, FiveHundredTransformsPerThreadWhileTheRuntimeStartsAndStops) {
  veska::testing::BusyCores busy;
  std::atomic<bool> done{false};
  // Starts and drops a runtime over and over beside the workers. No runtime is held for the whole
  // test, so each worker depends on its transform's own start: a stop on this thread must not take
  // Media Foundation away from a transform in use on another.
  std::thread churn([&] {
    while (!done.load()) {
      auto runtime = MediaFoundationRuntime::start();
      EXPECT_TRUE(runtime.has_value());
    }
  });
  const auto worker = [](bool async, std::atomic<int>& failures) {
    for (int i = 0; i < 500; ++i) {
      // Even rounds use the transform's own samples and odd rounds the driver's buffers, so both
      // output paths run under load. The frame is the round number cut to a byte, for example 44
      // in round 300, which tells an echo from that of the round before.
      auto made = streaming({.async = async, .provides_samples = (i % 2) == 0, .echo = true, .events = {need_input()}});
      if (!made.active) {
        ++failures;
        continue;
      }
      const auto out = exchange(*made.active, {static_cast<std::uint8_t>(i)});
      if (!out || *out != std::vector<Bytes>{{static_cast<std::uint8_t>(i)}}) ++failures;
      made.active.reset();
      if (!made.record->destroyed || made.record->references.load() != 0) ++failures;
    }
  };
  std::atomic<int> failures{0};
  std::thread sync_worker(worker, false, std::ref(failures));
  std::thread async_worker(worker, true, std::ref(failures));
  sync_worker.join();
  async_worker.join();
  // Set only after both workers are joined, so the starts and stops go on for as long as there are
  // transforms at work. The flag must be set before the join below, or the loop would never end.
  done = true;
  churn.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(testing::g_live_transforms.load(), 0);
}

}  // namespace
}  // namespace veska::screen_capture
