// The screen sound of a share on Windows: a process-loopback audio client
// activated asynchronously on the virtual device "VAD\Process_Loopback"
// (the completion arrives on a system thread and only fills a slot the
// activating thread waits on, at most 3 s), initialised for 48 kHz stereo
// float with the system converting, and read at each event (or every
// 40 ms) into 20 ms blocks. Samples are made finite and bounded as they are
// copied. Every failure ends the thread without a word: the share goes on
// without sound.

#include "windows/process_loopback.hpp"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <propidl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "veska/runtime/thread.hpp"
#include "veska/screen_capture/loopback_errors.hpp"
#include "windows/winrt_capture.hpp"

namespace veska::screen_capture {

namespace windows {

namespace {

// The toolchain declares these interfaces without identities __uuidof reads.
constexpr GUID k_iid_completion_handler{0x41d949ab, 0x9862, 0x444a, {0x80, 0xf6, 0xc2, 0x61, 0x33, 0x4d, 0xa5, 0xeb}};

std::string with_error(std::string_view prefix, HRESULT code) { return std::string(prefix) + error_display(code); }

// The interface id is handed to the agile base explicitly, because __uuidof has none to read here.
// The system may call back after the activating thread has given up, so the handler shares
// ownership of the slot instead of pointing into a stack frame.
class LoopbackActivationHandler final : public winrt::AgileObject<IActivateAudioInterfaceCompletionHandler> {
 public:
  explicit LoopbackActivationHandler(std::shared_ptr<LoopbackSlot> slot)
      : AgileObject(k_iid_completion_handler), m_slot(std::move(slot)) {}
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation* operation) override {
    try {
      complete_loopback_activation(operation, *m_slot);
    } catch (...) {
      // Nothing may leave a system thread; the waiter times out.
    }
    // S_OK even when activation failed: the outcome travels only through the slot.
    return S_OK;
  }

 private:
  std::shared_ptr<LoopbackSlot> m_slot;
};

// Sent as raw bytes in a PROPVARIANT blob, so field order and widths are a binary contract with
// the system.
struct ActivationParameters {
  std::int32_t type;  // AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK
  std::uint32_t process_id;
  std::int32_t mode;  // 0 include the tree, 1 exclude it
};
// Three 4-byte fields without padding: 3 * 4 = 12, which is also the cbSize given to the blob.
static_assert(sizeof(ActivationParameters) == 12);

using Activate = HRESULT(WINAPI*)(LPCWSTR, REFIID, PROPVARIANT*, IActivateAudioInterfaceCompletionHandler*,
                                  IActivateAudioInterfaceAsyncOperation**);

// The lookup runs once per process, and a null result is remembered too. The library is never
// freed, so the returned pointer stays valid.
Activate activation_entry() {
  // Looked up, not imported: the program still starts where it is missing.
  static const Activate entry = [] {
    HMODULE library = LoadLibraryW(L"mmdevapi.dll");
    return library == nullptr ? nullptr
                              : reinterpret_cast<Activate>(
                                    reinterpret_cast<void*>(GetProcAddress(library, "ActivateAudioInterfaceAsync")));
  }();
  return entry;
}

// Must be a local of the thread that uses COM, since initialisation is counted per thread.
class ComThread {
 public:
  ComThread() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComThread(const ComThread&) = delete;
  ComThread& operator=(const ComThread&) = delete;
  ~ComThread() {
    // S_FALSE (already initialised) also counts as success and needs its own CoUninitialize; a
    // failed call must not be balanced.
    if (SUCCEEDED(m_result)) CoUninitialize();
  }
  [[nodiscard]] HRESULT result() const { return m_result; }

 private:
  HRESULT m_result;
};

class EventHandle {
 public:
  // Auto-reset and initially unsignalled: one successful wait consumes the signal. Creation can
  // fail and leave null, which the user of the handle checks.
  EventHandle() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  ~EventHandle() {
    if (m_event != nullptr) CloseHandle(m_event);
  }
  [[nodiscard]] HANDLE get() const { return m_event; }

 private:
  HANDLE m_event;
};

}  // namespace

// Every branch leaves a client or a text in the outcome, never monostate, because the waiter takes
// monostate to mean that nothing has arrived yet.
void complete_loopback_activation(IActivateAudioInterfaceAsyncOperation* operation, LoopbackSlot& slot) {
  std::variant<std::monostate, ComPtr<IAudioClient>, std::string> outcome;
  if (operation == nullptr) {
    outcome = std::string("Пустая операция WASAPI");
  } else {
    HRESULT activated = S_OK;
    ComPtr<IUnknown> object;
    // Two results come back: whether the query worked, and whether the activation itself did. Both
    // must succeed before the object is looked at.
    const HRESULT read = operation->GetActivateResult(&activated, &object);
    if (FAILED(read)) {
      outcome = with_error("WASAPI GetActivateResult: ", read);
    } else if (FAILED(activated)) {
      outcome = with_error("WASAPI process loopback activation failed: ", activated);
    } else if (!object) {
      outcome = std::string("WASAPI вернул пустой интерфейс");
    } else {
      ComPtr<IAudioClient> client;
      HRESULT cast = object->QueryInterface(__uuidof(IAudioClient), reinterpret_cast<void**>(&client));
      // Success with a null pointer becomes an error code, so it takes the ordinary failure path
      // below.
      if (SUCCEEDED(cast) && !client) cast = E_POINTER;
      if (FAILED(cast)) {
        outcome = with_error("WASAPI IAudioClient cast: ", cast);
      } else {
        outcome = std::move(client);
      }
    }
  }
  {
    // Storing under the mutex closes the gap between the waiter's check and its sleep; without it
    // the notification could be lost. The texts are built before locking to keep the hold short.
    const std::lock_guard lock(slot.mutex);
    slot.result = std::move(outcome);
  }
  slot.woken.notify_all();
}

std::expected<ComPtr<IAudioClient>, std::string> activate_process_loopback(std::uint8_t mode, std::uint32_t process_id,
                                                                           std::chrono::milliseconds limit) {
  auto slot = std::make_shared<LoopbackSlot>();
  auto handler = winrt::make_object<LoopbackActivationHandler>(slot);
  // Any mode other than 0 maps to 1, so a mode of 2 also excludes the process tree.
  ActivationParameters parameters{1, process_id, mode == 0 ? 0 : 1};
  PROPVARIANT variant{};
  variant.vt = VT_BLOB;
  variant.blob.cbSize = sizeof parameters;
  // The blob borrows the local structure. PropVariantClear must not be called on this variant, as
  // it would try to free stack memory.
  variant.blob.pBlobData = reinterpret_cast<BYTE*>(&parameters);
  const Activate activate = activation_entry();
  ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
  const HRESULT called =
      activate == nullptr
          ? HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)
          : activate(L"VAD\\Process_Loopback", __uuidof(IAudioClient), &variant, handler.Get(), &operation);
  if (FAILED(called)) return std::unexpected(with_error("ActivateAudioInterfaceAsync failed: ", called));
  if (!operation) return std::unexpected(with_error("ActivateAudioInterfaceAsync failed: ", E_POINTER));
  std::unique_lock lock(slot->mutex);
  // The predicate covers a completion that arrived before this wait began, as well as spurious
  // wake-ups.
  slot->woken.wait_for(lock, limit, [&] { return !std::holds_alternative<std::monostate>(slot->result); });
  // Taken while still locked, because a late completion may be writing the slot. If the time ran
  // out the value is still monostate, and both checks below fall through to the timeout text.
  auto result = std::exchange(slot->result, std::monostate{});
  lock.unlock();
  if (auto* client = std::get_if<ComPtr<IAudioClient>>(&result)) return std::move(*client);
  if (auto* text = std::get_if<std::string>(&result)) return std::unexpected(std::move(*text));
  return std::unexpected(std::string("Таймаут активации WASAPI Process Loopback"));
}

void append_loopback_samples(const float* data, std::uint32_t frames, bool silent, std::vector<float>& samples) {
  // Two floats per frame, widened before multiplying so that a large frame count cannot wrap in 32
  // bits.
  const std::size_t count = std::size_t{frames} * 2;
  const std::size_t at = samples.size();
  // The new tail starts as zeros, so a silent packet is finished here and still keeps its place in
  // time: 480 silent frames add 960 zeros.
  samples.resize(at + count, 0.0F);
  if (silent || data == nullptr) return;
  float* out = samples.data() + at;
  for (std::size_t i = 0; i < count; ++i) {
    const float sample = data[i];
    // Finiteness is tested first because clamp would let a NaN through. A sample of 2.5 becomes
    // 1.0, an infinity becomes 0.
    out[i] = std::isfinite(sample) ? std::clamp(sample, -1.0F, 1.0F) : 0.0F;
  }
}

// Moves whole blocks to the queue and leaves the remainder for the next packet. With 20 ms blocks
// of 1,920 floats, 4,000 samples give two blocks and keep 160.
std::size_t cut_stereo_blocks(std::vector<float>& samples, StereoQueue& queue) {
  constexpr std::size_t k_block = std::tuple_size_v<StereoFrame>;
  std::size_t cut = 0;
  std::size_t at = 0;
  while (samples.size() - at >= k_block) {
    StereoFrame block;
    std::memcpy(block.data(), samples.data() + at, k_block * sizeof(float));
    (void)queue.force_push(block);
    at += k_block;
    ++cut;
  }
  // One erase after the loop shifts the remainder once instead of once per block.
  if (at != 0) samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at));
  return cut;
}

void drain_loopback_packets(IAudioCaptureClient& capture, std::vector<float>& samples, StereoQueue& queue) {
  // The bound returns control to the caller's stop check even if packets keep arriving.
  for (int packet = 0; packet < k_most_packets_per_wake; ++packet) {
    UINT32 waiting = 0;
    // A failed query ends this pass just as an empty queue does; the caller tries again at its
    // next wake.
    if (FAILED(capture.GetNextPacketSize(&waiting)) || waiting == 0) return;
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    if (FAILED(capture.GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return;
    // An oversized packet is not copied, yet it is still released below with its full count, since
    // each successful GetBuffer must be paired before the next one.
    if (frames <= k_most_packet_frames) {
      append_loopback_samples(reinterpret_cast<const float*>(data), frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0,
                              samples);
    }
    (void)capture.ReleaseBuffer(frames);
    (void)cut_stereo_blocks(samples, queue);
  }
}

std::expected<void, std::string> run_screen_audio_reporting(ScreenAudioTarget target,
                                                            const media::session::StopToken& stop, StereoQueue& queue,
                                                            const LoopbackActivation& activate) {
  // Declared first so that it is destroyed last, after the client and capture pointers have
  // released their COM objects.
  const ComThread com;
  if (FAILED(com.result())) return std::unexpected(with_error("CoInitializeEx failed: ", com.result()));
  auto client = activate(target.mode, target.process_id);
  if (client && !*client) client = std::unexpected(std::string("WASAPI вернул пустой интерфейс"));
  if (!client) return std::unexpected(std::move(client.error()));
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  format.nChannels = 2;
  format.nSamplesPerSec = 48'000;
  // Derived from the other fields: 2 channels * 4 bytes = 8 per frame, times 48,000 frames =
  // 384,000 bytes per second. They must be changed together.
  format.nAvgBytesPerSec = 384'000;
  format.nBlockAlign = 8;
  format.wBitsPerSample = 32;
  format.cbSize = 0;
  // Loopback, event-driven, converted and resampled by the system.
  constexpr DWORD k_flags = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                            AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
  static_assert(k_flags == 0x88060000U);
  // The duration is in 100 ns units, so 400,000 is 40 ms. The period has to be 0 in shared mode.
  HRESULT result = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, k_flags, 400'000, 0, &format, nullptr);
  if (FAILED(result)) return std::unexpected(with_error("IAudioClient::Initialize failed: ", result));
  const EventHandle event;
  if (event.get() == nullptr) {
    return std::unexpected(with_error("CreateEventW failed: ", HRESULT_FROM_WIN32(GetLastError())));
  }
  // An event-driven client needs its handle before Start, which fails without one.
  result = (*client)->SetEventHandle(event.get());
  if (FAILED(result)) return std::unexpected(with_error("SetEventHandle failed: ", result));
  ComPtr<IAudioCaptureClient> capture;
  result = (*client)->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture));
  if (SUCCEEDED(result) && !capture) result = E_POINTER;
  if (FAILED(result)) return std::unexpected(loopback_capture_client_error(static_cast<std::int32_t>(result)));
  result = (*client)->Start();
  if (FAILED(result)) return std::unexpected(loopback_start_error(static_cast<std::int32_t>(result)));
  std::vector<float> samples;
  // Room for four 20 ms stereo blocks (4 * 1,920 floats), so usual packets do not reallocate.
  samples.reserve(7'680);
  while (!stop->load(std::memory_order_relaxed)) {
    // The wait's result is not needed: signal and timeout both lead to a drain, and the 40 ms
    // limit bounds how late a stop is noticed.
    WaitForSingleObject(event.get(), 40);
    // Checked again so that a stop set during the wait pushes no further blocks.
    if (stop->load(std::memory_order_relaxed)) break;
    drain_loopback_packets(*capture.Get(), samples, queue);
  }
  (void)(*client)->Stop();
  return {};
}

void run_screen_audio(ScreenAudioTarget target, const media::session::StopToken& stop, StereoQueue& queue) {
  (void)run_screen_audio_reporting(target, stop, queue, [](std::uint8_t mode, std::uint32_t process_id) {
    // The time limit is left to the default in the function's declaration.
    return activate_process_loopback(mode, process_id);
  });
}

}  // namespace windows

namespace {

/// The screen sound threads of the process, joined, never let go: each
/// ends within about 40 ms of its stop token (3 s while still activating),
/// and the ended ones are joined at the next start. At the process's end
/// every one still running is stopped and joined.
class ScreenAudioThreads {
 public:
  static constexpr std::size_t k_most_running = 16;

  ScreenAudioThreads() = default;
  ScreenAudioThreads(const ScreenAudioThreads&) = delete;
  ScreenAudioThreads& operator=(const ScreenAudioThreads&) = delete;
  ~ScreenAudioThreads() {
    const std::lock_guard lock(m_mutex);
    // All tokens are set before the first join, so the threads wind down side by side and their
    // delays do not add up.
    for (Running& running : m_running) running.stop->store(true, std::memory_order_relaxed);
    for (Running& running : m_running) running.thread.join();
  }

  void start(ScreenAudioTarget target, std::shared_ptr<windows::StereoQueue> queue, media::session::StopToken stop) {
    const std::lock_guard lock(m_mutex);
    // Ended threads are joined before erasing, since destroying a joinable std::thread terminates
    // the process. The flag is the worker's last step, so this join hardly waits. Reaping first
    // also keeps ended threads out of the limit below.
    std::erase_if(m_running, [](Running& running) {
      if (!running.ended->load(std::memory_order_acquire)) return false;
      running.thread.join();
      return true;
    });
    // More at once than any share makes: no sound for this one.
    if (m_running.size() >= k_most_running) return;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The token is copied because the original moves into the record below; the worker owns its
    // share of the queue for as long as it runs.
    std::thread worker([target, queue = std::move(queue), stop, ended] {
      runtime::name_current_thread("veska-screen-audio");
      try {
        windows::run_screen_audio(target, stop, *queue);
      } catch (...) {
        // The share goes on without sound.
      }
      // Outside the try block, so it is set after an exception too; otherwise the entry would hold
      // its place until process exit.
      ended->store(true, std::memory_order_release);
    });
    m_running.push_back(Running{std::move(worker), std::move(stop), std::move(ended)});
  }

 private:
  // The stop token carries the request to the thread, the ended flag its report back.
  struct Running {
    std::thread thread;
    media::session::StopToken stop;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex m_mutex;
  std::vector<Running> m_running;
};

}  // namespace

runtime::NamedThread spawn_screen_audio(ScreenAudioTarget target, std::shared_ptr<windows::StereoQueue> queue,
                                        media::session::StopToken stop) {
  // The worker dereferences both without checking, so a null one is turned away here.
  if (!queue || !stop) return {};
  // Created at the first valid call and destroyed at process exit, where its destructor stops and
  // joins what is left.
  static ScreenAudioThreads threads;
  try {
    threads.start(target, std::move(queue), std::move(stop));
  } catch (const std::system_error&) {
    // No thread: no sound.
  } catch (const std::bad_alloc&) {
  }
  // The handle is empty on every path: the registry owns the thread, and the caller ends it
  // through the stop token.
  return {};
}

}  // namespace veska::screen_capture
