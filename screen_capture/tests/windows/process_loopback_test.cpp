// The share's sound on Windows: the activation's completion rules over
// scripted operations, what Wine answers for the process-loopback device,
// the screen sound thread ending without blocks there, and the capture
// loop over a scripted capture client (silent and empty packets, samples
// out of range, blocks cut across packets, packets the system should never
// give).

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "veska/screen_capture/screen_share.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/screen_capture/loopback_errors.hpp"
#include "windows/process_loopback.hpp"

namespace veska::screen_capture::windows {
namespace {

using namespace std::chrono_literals;

/// A COM object answering only IUnknown, counted.
class Counted : public IUnknown {
 public:
  // The out pointer is cleared first, so a refused request leaves null and not an old value. A
  // granted one adds a reference that the caller owes back.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  // Starts at 1 for the test's own hold on the object. Release() only counts and never deletes, so
  // the object can live on the stack, and a final value of 1 means that every reference taken in
  // between was returned.
  std::atomic<ULONG> references{1};
};

/// An object that says it is an audio client (nothing else is called).
class ClaimsAudioClient : public Counted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // What goes out is really an IUnknown pointer under the name of an audio client. Only the
    // three IUnknown calls, which every COM interface begins with, work through it, and storing
    // and releasing a ComPtr needs no more.
    if (IsEqualGUID(iid, __uuidof(IAudioClient))) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return Counted::QueryInterface(iid, out);
  }
};

// An activation result fixed in advance. There are two results to tell apart: `read` is what
// GetActivateResult itself returns, and `activated` is the outcome of the activation that it
// reports. The object lives on the stack, so AddRef and Release return constants and count
// nothing.
class ScriptedOperation final : public IActivateAudioInterfaceAsyncOperation {
 public:
  ScriptedOperation(HRESULT read, HRESULT activated, IUnknown* object)
      : m_read(read), m_activated(activated), m_object(object) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetActivateResult(HRESULT* activated, IUnknown** object) override {
    *activated = m_activated;
    *object = m_object;
    // By COM's rules the caller owns an interface it receives, so a reference is added for it. The
    // code under test has to give this one back even when the object turns out not to be an audio
    // client.
    if (m_object != nullptr) m_object->AddRef();
    return m_read;
  }

 private:
  HRESULT m_read;
  HRESULT m_activated;
  IUnknown* m_object;
};

// Puts the slot's three states into words that a table can compare: an error text as it is,
// "client" for an audio client, and "pending" while there is no result. The mutex is held while
// reading, as it guards the result.
std::string outcome_text(LoopbackSlot& slot) {
  const std::lock_guard lock(slot.mutex);
  if (auto* text = std::get_if<std::string>(&slot.result)) return *text;
  if (std::holds_alternative<ComPtr<IAudioClient>>(slot.result)) return "client";
  return "pending";
}

TEST(ProcessLoopback, TheCompletionGivesTheClientOrWhatFailed) {
  Counted plain;
  ClaimsAudioClient client;
  struct Case {
    const char* name;
    bool null_operation;
    HRESULT read;
    HRESULT activated;
    IUnknown* object;
    std::string text;
  };
  // The rows follow the order in which a completion can fail: no operation, a result that cannot
  // be read, a refused activation, success without an object, and an object that is not an audio
  // client. Each row passes all the steps before its own.
  const Case cases[] = {
      {"no operation", true, S_OK, S_OK, nullptr, "Пустая операция WASAPI"},
      {"unreadable", false, E_FAIL, S_OK, nullptr, "WASAPI GetActivateResult: " + error_display(E_FAIL)},
      {"refused", false, S_OK, E_ACCESSDENIED, nullptr,
       "WASAPI process loopback activation failed: " + error_display(E_ACCESSDENIED)},
      {"nothing", false, S_OK, S_OK, nullptr, "WASAPI вернул пустой интерфейс"},
      {"not a client", false, S_OK, S_OK, &plain, "WASAPI IAudioClient cast: " + error_display(E_NOINTERFACE)},
      {"a client", false, S_OK, S_OK, &client, "client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackSlot slot;
    // A result already there is replaced, and the one before released.
    slot.result = std::string("earlier");
    ScriptedOperation operation(c.read, c.activated, c.object);
    complete_loopback_activation(c.null_operation ? nullptr : &operation, slot);
    EXPECT_EQ(outcome_text(slot), c.text);
    slot.result = std::monostate{};
  }
  // Every reference taken was given back.
  EXPECT_EQ(plain.references.load(), 1U);
  EXPECT_EQ(client.references.load(), 1U);
}

TEST(ProcessLoopback, WineAnswersTheLoopbackDeviceWithOneOfTheActivationsTexts) {
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
    const auto started = std::chrono::steady_clock::now();
    auto client = activate_process_loopback(mode, GetCurrentProcessId());
    // Checked before the result, so it covers success and failure alike: an activation that is
    // never completed has to end by its own timeout and not hold the caller.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    if (client) {
      GTEST_SKIP() << "this system has the process-loopback device";
    }
    const std::string& text = client.error();
    RecordProperty(mode == 0 ? "include_mode" : "exclude_mode", text);
    // Texts that go on with an error code are matched by their beginning, and those that are
    // complete in themselves by equality. Which one appears depends on the system, so the text is
    // also recorded as a test property under the name of its mode.
    const bool known = text.starts_with("ActivateAudioInterfaceAsync failed: ") ||
                       text.starts_with("WASAPI GetActivateResult: ") ||
                       text.starts_with("WASAPI process loopback activation failed: ") ||
                       text.starts_with("WASAPI IAudioClient cast: ") || text == "WASAPI вернул пустой интерфейс" ||
                       text == "Пустая операция WASAPI" || text == "Таймаут активации WASAPI Process Loopback";
    EXPECT_TRUE(known) << text;
  }
}

TEST(ProcessLoopback, TheScreenSoundThreadEndsWithoutBlocksWhereThereIsNoLoopback) {
  StereoQueue queue(8);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto started = std::chrono::steady_clock::now();
  // Runs on the test's own thread, so the error comes back directly as the return value. The stop
  // flag is never raised here: the failed activation alone has to end the call.
  auto ended = run_screen_audio_reporting(ScreenAudioTarget{1, GetCurrentProcessId()}, stop, queue,
                                          [](std::uint8_t mode, std::uint32_t process) {
                                            return activate_process_loopback(mode, process);
                                          });
  if (ended) GTEST_SKIP() << "this system has the process-loopback device";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_FALSE(queue.try_pop());

  // Through the share's own start: the thread ends by itself, and a stop
  // later changes nothing.
  auto shared = std::make_shared<StereoQueue>(8);
  (void)spawn_screen_audio(ScreenAudioTarget{0, GetCurrentProcessId()}, shared, stop);
  // Leaves the new thread time to try the activation and fail before the stop is raised, so that
  // the stop finds nothing left to end. The queue has to stay empty either way.
  std::this_thread::sleep_for(200ms);
  stop->store(true);
  EXPECT_FALSE(shared->try_pop());
}

TEST(ProcessLoopbackStress, ScreenSoundStartedAndStoppedFromTwoThreads) {
  const testing::BusyCores busy;
  auto queue = std::make_shared<StereoQueue>(8);
  std::atomic<int> rounds{0};
  const auto starter = [&](std::uint8_t mode) {
    for (int i = 0; i < 150; ++i) {
      // Each round has its own flag, so raising it stops that round's thread and no other. It goes
      // up almost at once, often before the new thread has got anywhere; the yield in every third
      // round varies how far the thread comes first.
      auto stop = std::make_shared<std::atomic<bool>>(false);
      (void)spawn_screen_audio(ScreenAudioTarget{mode, GetCurrentProcessId()}, queue, stop);
      if (i % 3 == 0) std::this_thread::yield();
      stop->store(true);
      rounds.fetch_add(1);
    }
  };
  std::thread first(starter, std::uint8_t{0});
  std::thread second(starter, std::uint8_t{1});
  first.join();
  second.join();
  EXPECT_EQ(rounds.load(), 300);
  EXPECT_FALSE(queue->try_pop());
}

/// A capture client playing packets in order, then none.
class ScriptedCapture final : public IAudioCaptureClient {
 public:
  struct Packet {
    std::vector<float> samples;  // interleaved stereo
    std::uint32_t frames = 0;    // what GetBuffer says
    // Lets the two calls disagree. A packet announced with 480 frames whose buffer then holds none
    // is a case that the capture loop must get through without adding samples.
    std::optional<std::uint32_t> announced;  // what GetNextPacketSize says, else `frames`
    bool null_data = false;
    bool silent = false;
    HRESULT size_result = S_OK;
    HRESULT buffer_result = S_OK;
  };
  std::deque<Packet> packets;
  /// After the script, the size to report for ever (a source never dry).
  std::uint32_t endless_size = 0;
  std::vector<std::uint32_t> released;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Once the script is used up, the data comes from m_endless, which holds 480 stereo frames, so
  // endless_size must not be more than 480. The packet stays at the front of the queue here, which
  // keeps the data pointer valid until ReleaseBuffer removes it.
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*, UINT64*) override {
    if (packets.empty()) {
      *data = reinterpret_cast<BYTE*>(m_endless.data());
      *frames = endless_size;
      *flags = 0;
      return S_OK;
    }
    Packet& packet = packets.front();
    // A refused buffer writes nothing to the out parameters and leaves the packet in place. There
    // is then nothing to release, and asking again would give the same refusal.
    if (FAILED(packet.buffer_result)) return packet.buffer_result;
    *data = packet.null_data ? nullptr : reinterpret_cast<BYTE*>(packet.samples.data());
    *frames = packet.frames;
    *flags = packet.silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
    released.push_back(frames);
    if (!packets.empty()) packets.pop_front();
    return S_OK;
  }
  // With the script used up, an endless_size of 0 tells the reader that the source is dry, and any
  // other value keeps it reading. The size is written even when size_result is a failure, so the
  // reader has to look at the result before the number.
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    if (packets.empty()) {
      *frames = endless_size;
      return S_OK;
    }
    *frames = packets.front().announced.value_or(packets.front().frames);
    return packets.front().size_result;
  }

 private:
  std::vector<float> m_endless = std::vector<float>(2 * 480, 0.25F);
};

std::vector<StereoFrame> drain(StereoQueue& queue) {
  std::vector<StereoFrame> blocks;
  while (auto block = queue.try_pop()) blocks.push_back(*block);
  return blocks;
}

ScriptedCapture::Packet samples_packet(std::vector<float> samples) {
  ScriptedCapture::Packet packet;
  // Two floats make one frame. The count is taken before the move on the next line, since the
  // moved vector could no longer give it.
  packet.frames = static_cast<std::uint32_t>(samples.size() / 2);
  packet.samples = std::move(samples);
  return packet;
}

TEST(ProcessLoopbackCapture, SamplesAreMadeFiniteAndBoundedAndCutIntoBlocks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  // The first five values try each rule: 1.5 and -2.0 are cut to 1 and -1, NaN and minus infinity
  // both become 0, and -0.25 passes unchanged. Infinity is thus treated as invalid and not as a
  // very loud sample, which would have given -1.
  std::vector<float> first(2 * 3000, 0.5F);
  first[0] = 1.5F;
  first[1] = -2.0F;
  first[2] = nan;
  first[3] = -infinity;
  first[4] = -0.25F;
  ScriptedCapture capture;
  capture.packets.push_back(samples_packet(first));
  std::vector<float> samples;
  StereoQueue queue(8);
  drain_loopback_packets(capture, samples, queue);
  // 3,000 frames: three blocks now, 120 pairs kept for the next.
  const auto blocks = drain(queue);
  ASSERT_EQ(blocks.size(), 3U);
  // A block is 960 frames, or 1920 floats. 3000 frames give 3 × 960 = 2880 and leave 120, which is
  // 240 floats waiting in `samples` for the next call.
  EXPECT_EQ(samples.size(), 240U);
  EXPECT_EQ(blocks[0][0], 1.0F);
  EXPECT_EQ(blocks[0][1], -1.0F);
  EXPECT_EQ(blocks[0][2], 0.0F);
  EXPECT_EQ(blocks[0][3], 0.0F);
  EXPECT_EQ(blocks[0][4], -0.25F);
  EXPECT_EQ(blocks[2][1919], 0.5F);
  EXPECT_EQ(capture.released, (std::vector<std::uint32_t>{3000}));

  // The kept pairs lead the next block.
  capture.packets.push_back(samples_packet(std::vector<float>(2 * 840, -0.5F)));
  drain_loopback_packets(capture, samples, queue);
  const auto next = drain(queue);
  ASSERT_EQ(next.size(), 1U);
  EXPECT_EQ(next[0][239], 0.5F);
  EXPECT_EQ(next[0][240], -0.5F);
  EXPECT_TRUE(samples.empty());
}

TEST(ProcessLoopbackCapture, SilentAndEmptyPacketsGiveZerosAndHostileOnesAreBounded) {
  ScriptedCapture capture;
  ScriptedCapture::Packet silent = samples_packet(std::vector<float>(2 * 960, 0.75F));
  silent.silent = true;
  ScriptedCapture::Packet no_data;
  no_data.frames = 960;
  no_data.null_data = true;
  ScriptedCapture::Packet empty;  // announced, but the buffer holds no frame
  empty.announced = 480;
  empty.null_data = true;
  // The silent packet carries 0.75 in its data, so zeros in the output prove that the flag wins
  // over the data. The frames add up to 960 + 0 + 960 + 0 = 1920, two blocks. The packet with no
  // data comes after an empty one, so the loop must not stop at an empty packet.
  capture.packets = {silent, empty, no_data, empty};
  std::vector<float> samples;
  StereoQueue queue(8);
  drain_loopback_packets(capture, samples, queue);
  const auto zeros = drain(queue);
  ASSERT_EQ(zeros.size(), 2U);
  for (const StereoFrame& block : zeros) EXPECT_TRUE(std::ranges::all_of(block, [](float s) { return s == 0.0F; }));

  // A packet larger than a second is released unread.
  ScriptedCapture::Packet huge;
  huge.frames = k_most_packet_frames + 1;
  huge.null_data = true;
  capture.packets = {huge};
  drain_loopback_packets(capture, samples, queue);
  EXPECT_TRUE(samples.empty());
  EXPECT_FALSE(queue.try_pop());
  // The whole frame count is given back although nothing was read. Without the release the client
  // would keep offering the same packet and the loop could not get past it.
  EXPECT_EQ(capture.released.back(), k_most_packet_frames + 1);

  // Failures end the wake; what came before stays.
  ScriptedCapture::Packet refused_size;
  refused_size.frames = 480;
  refused_size.size_result = AUDCLNT_E_DEVICE_INVALIDATED;
  capture.packets = {samples_packet(std::vector<float>(2 * 480, 0.1F)), refused_size};
  drain_loopback_packets(capture, samples, queue);
  // The 480 good frames are 960 floats, half a block, so they wait in `samples` and no block is
  // pushed. The failure that follows must not throw them away.
  EXPECT_EQ(samples.size(), 960U);
  ScriptedCapture::Packet refused_buffer;
  refused_buffer.frames = 480;
  refused_buffer.buffer_result = AUDCLNT_E_BUFFER_ERROR;
  capture.packets = {refused_buffer};
  drain_loopback_packets(capture, samples, queue);
  // Still the same 960 floats: the refused buffer added nothing, not even zeros in its place.
  EXPECT_EQ(samples.size(), 960U);

  // A source that never runs dry: one wake reads a bounded number of
  // packets, and a full queue drops its oldest blocks.
  samples.clear();
  capture.packets.clear();
  capture.released.clear();
  capture.endless_size = 480;
  drain_loopback_packets(capture, samples, queue);
  // With a source that always has 480 more frames, only the limit on packets can end the call. Two
  // packets make a block, so the queue of 8 is full after 16, and the 8 blocks read below are what
  // is left after the oldest were dropped.
  EXPECT_EQ(capture.released.size(), static_cast<std::size_t>(k_most_packets_per_wake));
  EXPECT_EQ(drain(queue).size(), 8U);
}

/// An audio client failing where it is told, recording its set-up, and
/// handing out a capture client whose packets come at its event.
class ScriptedClient final : public IAudioClient {
 public:
  HRESULT initialize = S_OK, set_event = S_OK, service = S_OK, start = S_OK;
  bool null_service = false;
  DWORD flags = 0;
  REFERENCE_TIME duration = 0;
  WAVEFORMATEX format{};
  // Starts as true so that a later false can come only from an Initialize call with a null
  // session, and not from a call that was never made.
  bool session_given = true;
  // Both flags are written on the sound thread. They are atomic because the test can look at
  // `started` while that thread is still running.
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  HANDLE event = nullptr;
  ScriptedCapture* capture = nullptr;
  std::atomic<ULONG> references{1};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD stream_flags, REFERENCE_TIME buffer,
                                       REFERENCE_TIME periodicity, const WAVEFORMATEX* wave, LPCGUID session) override {
    EXPECT_EQ(mode, AUDCLNT_SHAREMODE_SHARED);
    EXPECT_EQ(periodicity, 0);
    flags = stream_flags;
    duration = buffer;
    // The format is copied because the pointer is the caller's and need not be valid after the
    // call. The arguments are recorded even when the scripted result is a failure.
    format = *wave;
    session_given = session != nullptr;
    return initialize;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Start() override {
    if (SUCCEEDED(start)) started = true;
    return start;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    stopped = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE handle) override {
    event = handle;
    return set_event;
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
    *out = nullptr;
    EXPECT_TRUE(IsEqualGUID(iid, __uuidof(IAudioCaptureClient)));
    if (FAILED(service)) return service;
    // With null_service set, the call reports success but leaves the pointer null, a case that the
    // caller must catch by itself. No reference is added for the capture client, whose own counts
    // are constants.
    if (!null_service) *out = static_cast<IAudioCaptureClient*>(capture);
    return S_OK;
  }
};

TEST(ProcessLoopbackSetUp, EachSetUpStepsFailureEndsTheThreadWithItsText) {
  const auto run = [](ScriptedClient& client) {
    StereoQueue queue(8);
    // The stop is already raised, so a client that passed every step would end at once and not
    // hang the test. The expected errors show that a raised stop does not hide a failure in the
    // set-up.
    auto stop = std::make_shared<std::atomic<bool>>(true);
    return run_screen_audio_reporting(ScreenAudioTarget{0, 42}, stop, queue,
                                      [&](std::uint8_t mode, std::uint32_t process)
                                          -> std::expected<ComPtr<IAudioClient>, std::string> {
                                        EXPECT_EQ(mode, 0);
                                        EXPECT_EQ(process, 42U);
                                        return ComPtr<IAudioClient>(&client);
                                      });
  };
  struct Case {
    const char* name;
    void (*script)(ScriptedClient&);
    std::string text;
  };
  const Case cases[] = {
      {"initialize", [](ScriptedClient& c) { c.initialize = AUDCLNT_E_UNSUPPORTED_FORMAT; },
       "IAudioClient::Initialize failed: " + error_display(AUDCLNT_E_UNSUPPORTED_FORMAT)},
      {"event", [](ScriptedClient& c) { c.set_event = E_INVALIDARG; }, "SetEventHandle failed: " + error_display(E_INVALIDARG)},
      {"service", [](ScriptedClient& c) { c.service = E_NOINTERFACE; },
       loopback_capture_client_error(static_cast<std::int32_t>(E_NOINTERFACE))},
      {"no service", [](ScriptedClient& c) { c.null_service = true; },
       loopback_capture_client_error(static_cast<std::int32_t>(E_POINTER))},
      {"start", [](ScriptedClient& c) { c.start = AUDCLNT_E_DEVICE_IN_USE; },
       loopback_start_error(static_cast<std::int32_t>(AUDCLNT_E_DEVICE_IN_USE))},
  };
  // A fresh client for each row, with a single step made to fail. The reference count is back at 1
  // after each of them, so the early exits release the client just as a full run does. Success
  // without a service is reported as E_POINTER.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCapture capture;
    ScriptedClient client;
    client.capture = &capture;
    c.script(client);
    auto ended = run(client);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), c.text);
    EXPECT_EQ(client.references.load(), 1U);
  }
  // The table takes its expected texts from the same two functions that the code uses, so it would
  // not notice a change in their wording. These two lines pin down how the texts begin.
  EXPECT_TRUE(loopback_capture_client_error(static_cast<std::int32_t>(E_POINTER)).starts_with("GetService(IAudioCaptureClient) failed: "));
  EXPECT_TRUE(loopback_start_error(static_cast<std::int32_t>(E_FAIL)).starts_with("IAudioClient::Start failed: "));
}

TEST(ProcessLoopbackSetUp, AStartedClientIsReadAtItsEventUntilTheStopAndThenStopped) {
  ScriptedCapture capture;
  capture.packets.push_back(samples_packet(std::vector<float>(2 * 960, 0.5F)));
  ScriptedClient client;
  client.capture = &capture;
  StereoQueue queue(8);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Begins as an error, so the success expected at the end can only have been written by the sound
  // thread.
  std::expected<void, std::string> ended = std::unexpected(std::string("running"));
  std::thread sound([&] {
    ended = run_screen_audio_reporting(ScreenAudioTarget{1, 7}, stop, queue,
                                       [&](std::uint8_t, std::uint32_t) -> std::expected<ComPtr<IAudioClient>, std::string> {
                                         return ComPtr<IAudioClient>(&client);
                                       });
  });
  const auto end = std::chrono::steady_clock::now() + 10s;
  std::optional<StereoFrame> block;
  while (!block && std::chrono::steady_clock::now() < end) {
    // Plays the part of the system, which signals the event when sound is ready. The event is set
    // only once the client has both a handle and a successful start, and again every 5 ms, so the
    // test does not depend on one signal arriving at the right moment.
    if (client.event != nullptr && client.started) SetEvent(client.event);
    std::this_thread::sleep_for(5ms);
    block = queue.try_pop();
  }
  // The stop and the join come before any assertion that could leave the test, since destroying a
  // thread that was not joined ends the program. The join also makes it correct to read `ended`
  // and the recorded set-up, which the other thread wrote without a lock.
  stop->store(true);
  sound.join();
  ASSERT_TRUE(block) << "no block within 10 s";
  EXPECT_EQ((*block)[0], 0.5F);
  EXPECT_TRUE(ended) << (ended ? "" : ended.error());
  EXPECT_TRUE(client.stopped.load());
  // Loopback, event-driven, converted by the system; 40 ms of 48 kHz
  // stereo float, no session of its own.
  EXPECT_EQ(client.flags, 0x88060000U);
  // The duration is counted in units of 100 ns, so 400'000 is 40 ms.
  EXPECT_EQ(client.duration, 400'000);
  EXPECT_FALSE(client.session_given);
  EXPECT_EQ(client.format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_EQ(client.format.nChannels, 2);
  EXPECT_EQ(client.format.nSamplesPerSec, 48'000U);
  // These fields depend on one another: 2 channels of 32 bits make a frame of 8 bytes, and 48'000
  // such frames make 384'000 bytes a second. A change to one of them means changing the others as
  // well.
  EXPECT_EQ(client.format.nAvgBytesPerSec, 384'000U);
  EXPECT_EQ(client.format.nBlockAlign, 8);
  EXPECT_EQ(client.format.wBitsPerSample, 32);
  EXPECT_EQ(client.format.cbSize, 0);
  EXPECT_EQ(client.references.load(), 1U);
}

}  // namespace
}  // namespace veska::screen_capture::windows
