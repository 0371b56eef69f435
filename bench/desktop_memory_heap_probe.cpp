// Loaded into a measured program by LD_PRELOAD, it tells the memory
// benchmark the program's heap in use: the bytes malloc has handed out and
// not had back, in every arena, mapped chunks included (mallinfo2). The
// benchmark creates "<VESKA_HEAP_PROBE>.ask"; the probe's thread writes the
// figure to "<VESKA_HEAP_PROBE>" within about 20 ms and removes the request.
// The thread ends and is joined when the program exits.

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

class HeapProbe {
 public:
  HeapProbe() {
    const char* const path = std::getenv("VESKA_HEAP_PROBE");
    if (path == nullptr || *path == '\0') return;
    m_path = path;
    m_thread = std::thread([this] { answer_requests(); });
  }
  ~HeapProbe() {
    if (!m_thread.joinable()) return;
    {
      const std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  HeapProbe(const HeapProbe&) = delete;
  HeapProbe& operator=(const HeapProbe&) = delete;

 private:
  void answer_requests() {
    const std::string request = m_path + ".ask";
    const std::string partial = m_path + ".part";
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop; })) {
      if (access(request.c_str(), F_OK) != 0) continue;
      const struct mallinfo2 info = mallinfo2();
      if (std::FILE* out = std::fopen(partial.c_str(), "w")) {
        std::fprintf(out, "%zu\n", info.uordblks + info.hblkhd);
        std::fclose(out);
        std::rename(partial.c_str(), m_path.c_str());
      }
      unlink(request.c_str());
    }
  }

  std::string m_path;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

HeapProbe g_probe;

}  // namespace
