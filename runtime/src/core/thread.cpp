#include "veska/runtime/thread.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif
#if defined(__MINGW32__)
#include <cxxabi.h>

extern "C" void* __dso_handle;
#endif

namespace veska::runtime {
namespace {

// Linux keeps at most 15 bytes of a thread's name (16 with the terminator).
constexpr std::size_t k_os_name_limit = 15;

thread_local std::string t_name;

#if defined(__MINGW32__)
// mingw-w64's g++ keeps thread_local variables in emulated TLS: each thread's
// block of them is freed by a thread-exit key of its own, made on the first
// access to any thread_local. libstdc++ runs the destructors of thread_local
// objects from a second thread-exit key, made when the first destructor is
// registered, so always after the first one; and winpthreads calls the keys'
// destructors in the order the keys were made. An ending thread thus
// destroyed its thread_locals on freed memory (a std::string's destructor then
// frees whatever pointer the reused block holds). Registering one thread-exit
// callback before any other static constructor runs makes libstdc++'s key the
// first, so thread_locals are destroyed while their storage is still there.
void no_thread_exit_work(void*) noexcept {}

[[gnu::constructor(101)]] void order_thread_exit_keys() {
  (void)__cxxabiv1::__cxa_thread_atexit(no_thread_exit_work, nullptr, &__dso_handle);
}
#endif

void set_os_name(const std::string& name) noexcept {
#if defined(__linux__)
  // A refused name only makes tools show the thread less clearly.
  (void)pthread_setname_np(pthread_self(), name.c_str());
#else
  (void)name;
#endif
}

}  // namespace

std::string os_thread_name(std::string_view name) {
  if (name.size() <= k_os_name_limit) return std::string(name);
  std::size_t cut = k_os_name_limit;
  // Never split a UTF-8 sequence: back off over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0U) == 0x80U) --cut;
  return std::string(name.substr(0, cut));
}

const std::string& current_thread_name() noexcept { return t_name; }

void name_current_thread(std::string_view name) {
  t_name.assign(name);
  set_os_name(os_thread_name(name));
}

NamedThread::NamedThread(std::string name, std::move_only_function<void()> body) : m_name(std::move(name)) {
  m_thread = std::thread([name = m_name, body = std::move(body)]() mutable {
    name_current_thread(name);
    body();
  });
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    join();
    m_name = std::move(other.m_name);
    m_thread = std::move(other.m_thread);
  }
  return *this;
}

NamedThread::~NamedThread() { join(); }

void NamedThread::join() {
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

}  // namespace veska::runtime
