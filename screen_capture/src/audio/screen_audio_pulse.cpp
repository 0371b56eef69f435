// Screen sound on PulseAudio, on `veska-screen-audio`: one record stream on
// the monitor of each chosen sink-input (the application's own playback,
// before the sink mixes it), summed into 20 ms stereo blocks. Mode 0 takes
// the sink-inputs of the target's process tree, mode 1 every other one; the
// tree is read from /proc's parent links each time a sink-input appears or
// changes. Every failure ends the thread quietly: the share goes on
// without sound.

#if !defined(_WIN32)

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "veska/runtime/thread.hpp"
#include "veska/screen_capture/screen_share.hpp"

namespace veska::screen_capture {

namespace session = media::session;

namespace {

constexpr std::size_t k_block = 1920;
/// What one stream may hold ahead of the others (160 ms).
constexpr std::size_t k_most_buffered = k_block * 8;
constexpr int k_most_parent_links = 64;
constexpr auto k_connect_time = std::chrono::seconds(3);

/// The parent of a process from /proc/<pid>/stat, 0 when unknown.
std::uint32_t parent_of(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 4 >= line.size()) return 0;
  const char* at = line.data() + close + 4;  // past ") S "
  std::uint32_t parent = 0;
  (void)std::from_chars(at, line.data() + line.size(), parent);
  return parent;
}

bool in_tree(std::uint32_t pid, std::uint32_t root) {
  for (int step = 0; step < k_most_parent_links && pid > 1; ++step) {
    if (pid == root) return true;
    pid = parent_of(pid);
  }
  return pid == root;
}

struct Capture;

/// A stream's callback data: the capture and the sink-input it follows.
struct StreamKey {
  Capture* capture;
  std::uint32_t input;
};

struct Stream {
  pa_stream* stream = nullptr;
  std::deque<float> samples;
};

/// A query's callback data: the capture and the sink-input it asks about. A
/// disconnected context cancels its pending queries without calling them, so
/// the capture owns each record (in `queries`) and frees what is left when it
/// ends; a query that answers frees its own at its end of list.
struct Query {
  Capture* capture;
  std::uint32_t input;
  std::list<Query>::iterator self;
};

struct Capture {
  ScreenAudioTarget target;
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::map<std::uint32_t, Stream> streams;
  std::set<std::uint32_t> asked;
  /// The records of the queries not yet answered; freed after the context
  /// (destroyed last, below the destructor's body), which calls none of them
  /// once disconnected.
  std::list<Query> queries;

  ~Capture() {
    for (auto& [input, stream] : streams) drop(stream);
    if (context != nullptr) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_mainloop_free(loop);
  }

  static void drop(Stream& stream) {
    if (stream.stream == nullptr) return;
    pa_stream_set_read_callback(stream.stream, nullptr, nullptr);
    pa_stream_disconnect(stream.stream);
    pa_stream_unref(stream.stream);
    stream.stream = nullptr;
  }

  bool wanted(const pa_sink_input_info& info) const {
    std::uint32_t pid = 0;
    if (const char* text = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
      (void)std::from_chars(text, text + std::char_traits<char>::length(text), pid);
    }
    const bool inside = pid != 0 && in_tree(pid, target.process_id);
    return target.mode == 0 ? inside : !inside;
  }

  /// A record for a query about `input`, owned by the capture.
  Query* query(std::uint32_t input) {
    queries.push_front(Query{this, input, {}});
    queries.front().self = queries.begin();
    return &queries.front();
  }

  void forget(Query* done) { queries.erase(done->self); }

  void ask(std::uint32_t input) {
    if (!asked.insert(input).second) return;
    Query* record = query(input);
    pa_operation* op = pa_context_get_sink_input_info(
        context, input,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
          auto* q = static_cast<Query*>(data);
          if (eol != 0) {
            q->capture->asked.erase(q->input);
            q->capture->forget(q);
            return;
          }
          if (info != nullptr) q->capture->consider(*info);
        },
        record);
    if (op == nullptr) {
      asked.erase(input);
      forget(record);
      return;
    }
    pa_operation_unref(op);
  }

  void consider(const pa_sink_input_info& info) {
    const bool take = wanted(info);
    auto found = streams.find(info.index);
    if (!take) {
      if (found != streams.end()) {
        drop(found->second);
        streams.erase(found);
      }
      return;
    }
    if (found != streams.end()) return;
    Query* record = query(info.index);
    pa_operation* op = pa_context_get_sink_info_by_index(
        context, info.sink,
        [](pa_context*, const pa_sink_info* sink, int eol, void* data) {
          auto* q = static_cast<Query*>(data);
          if (eol != 0) {
            q->capture->forget(q);
            return;
          }
          if (sink != nullptr && sink->monitor_source_name != nullptr) {
            q->capture->open_stream(q->input, sink->monitor_source_name);
          }
        },
        record);
    if (op == nullptr) {
      forget(record);
      return;
    }
    pa_operation_unref(op);
  }

  void open_stream(std::uint32_t input, const char* monitor) {
    if (streams.contains(input)) return;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48'000, 2};
    pa_stream* stream = pa_stream_new(context, "Звук демонстрации", &spec, nullptr);
    if (stream == nullptr) return;
    if (pa_stream_set_monitor_stream(stream, input) < 0) {
      pa_stream_unref(stream);
      return;
    }
    Stream& entry = streams[input];
    entry.stream = stream;
    // The key lives as long as the capture: streams are few.
    keys.push_back(std::make_unique<StreamKey>(StreamKey{this, input}));
    pa_stream_set_read_callback(
        stream,
        [](pa_stream* s, std::size_t, void* data) {
          auto* key = static_cast<StreamKey*>(data);
          key->capture->read(key->input, s);
        },
        keys.back().get());
    constexpr auto k_default = static_cast<std::uint32_t>(-1);
    const pa_buffer_attr attributes{k_default, k_default, k_default, k_default, 3840};  // 10 ms fragments
    if (pa_stream_connect_record(stream, monitor, &attributes,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
      drop(entry);
      streams.erase(input);
    }
  }

  void read(std::uint32_t input, pa_stream* s) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
      auto found = streams.find(input);
      if (found != streams.end()) {
        auto& samples = found->second.samples;
        const std::size_t count = bytes / sizeof(float);
        if (data == nullptr) {
          samples.insert(samples.end(), count, 0.0F);
        } else {
          const auto* values = static_cast<const float*>(data);
          for (std::size_t i = 0; i < count; ++i) {
            const float v = values[i];
            samples.push_back(std::isfinite(v) ? std::clamp(v, -1.0F, 1.0F) : 0.0F);
          }
        }
        while (samples.size() > k_most_buffered) samples.pop_front();
      }
      pa_stream_drop(s);
    }
  }

  /// Sums the streams into blocks while one of them has a whole block.
  void mix(session::BoundedQueue<session::StereoFrame>& queue) {
    for (;;) {
      bool whole = false;
      for (auto& [input, stream] : streams) whole = whole || stream.samples.size() >= k_block;
      if (!whole) return;
      session::StereoFrame block{};
      for (auto& [input, stream] : streams) {
        const std::size_t n = std::min(k_block, stream.samples.size());
        for (std::size_t i = 0; i < n; ++i) block[i] += stream.samples[i];
        stream.samples.erase(stream.samples.begin(), stream.samples.begin() + static_cast<std::ptrdiff_t>(n));
      }
      for (float& v : block) v = std::clamp(v, -1.0F, 1.0F);
      (void)queue.force_push(block);
    }
  }

  std::vector<std::unique_ptr<StreamKey>> keys;
};

void run_screen_audio(ScreenAudioTarget target, session::StopToken stop,
                      const std::shared_ptr<session::BoundedQueue<session::StereoFrame>>& queue) {
  Capture capture;
  capture.target = target;
  capture.loop = pa_mainloop_new();
  if (capture.loop == nullptr) return;
  capture.context = pa_context_new(pa_mainloop_get_api(capture.loop), "Veska");
  if (capture.context == nullptr || pa_context_connect(capture.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + k_connect_time;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(capture.context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() >= deadline ||
        stop->load(std::memory_order_relaxed)) {
      return;
    }
    if (pa_mainloop_prepare(capture.loop, 40'000) < 0 || pa_mainloop_poll(capture.loop) < 0 ||
        pa_mainloop_dispatch(capture.loop) < 0) {
      return;
    }
  }
  pa_context_set_subscribe_callback(
      capture.context,
      [](pa_context*, pa_subscription_event_type_t event, std::uint32_t index, void* data) {
        auto* c = static_cast<Capture*>(data);
        if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
          if (auto found = c->streams.find(index); found != c->streams.end()) {
            Capture::drop(found->second);
            c->streams.erase(found);
          }
          return;
        }
        c->ask(index);
      },
      &capture);
  if (pa_operation* op = pa_context_subscribe(capture.context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) {
    pa_operation_unref(op);
  }
  if (pa_operation* op = pa_context_get_sink_input_info_list(
          capture.context,
          [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
            if (eol == 0 && info != nullptr) static_cast<Capture*>(data)->consider(*info);
          },
          &capture)) {
    pa_operation_unref(op);
  }
  while (!stop->load(std::memory_order_relaxed)) {
    if (pa_mainloop_prepare(capture.loop, 40'000) < 0 || pa_mainloop_poll(capture.loop) < 0 ||
        pa_mainloop_dispatch(capture.loop) < 0) {
      return;
    }
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(capture.context))) return;
    for (auto it = capture.streams.begin(); it != capture.streams.end();) {
      if (it->second.stream != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(it->second.stream))) {
        Capture::drop(it->second);
        it = capture.streams.erase(it);
      } else {
        ++it;
      }
    }
    capture.mix(*queue);
  }
}

}  // namespace

runtime::NamedThread spawn_screen_audio(ScreenAudioTarget target,
                                        std::shared_ptr<session::BoundedQueue<session::StereoFrame>> queue,
                                        session::StopToken stop) {
  try {
    return runtime::NamedThread("veska-screen-audio", [target, queue = std::move(queue), stop = std::move(stop)] {
      try {
        run_screen_audio(target, stop, queue);
      } catch (...) {
        // The share goes on without sound.
      }
    });
  } catch (const std::system_error&) {
    // No thread: no sound.
    return {};
  }
}

}  // namespace veska::screen_capture

#endif
