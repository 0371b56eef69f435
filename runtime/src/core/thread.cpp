#include "veska/runtime/thread.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif
#if defined(_WIN32)
// Without its min and max macros and the rarely used headers: these files
// compile in batches with others.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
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

#if defined(_WIN32)
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

/// kernel32's SetThreadDescription, looked up once: it came with Windows 10
/// 1607, and before it a thread simply keeps no name.
SetThreadDescriptionFn thread_description_setter() noexcept {
  static const auto setter = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<SetThreadDescriptionFn>(
                                   reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return setter;
}
#endif

void set_os_name(std::string_view name) noexcept {
#if defined(__linux__)
  // A refused name only makes tools show the thread less clearly.
  const std::string cut = os_thread_name(name);
  (void)pthread_setname_np(pthread_self(), cut.c_str());
#elif defined(_WIN32)
  // Windows keeps the whole name, as UTF-16, for debuggers and crash dumps.
  const auto setter = thread_description_setter();
  if (setter == nullptr || name.empty() || name.size() > 4096) return;
  const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (length <= 0) return;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length) != length) {
    return;
  }
  (void)setter(GetCurrentThread(), wide.c_str());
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
  set_os_name(name);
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
