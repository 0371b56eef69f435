// Under Wine a Windows test program is a Linux process among the others, so
// BusyCores reads the host's load as it does on Linux, from the host's /proc
// through Wine's drive for the host's root. Without it every stress case
// under Wine spun a thread on every usable core whatever ran beside it, and
// on a two-core machine took both cores from the build and the tests there.

#include <windows.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "veska/testing/busy_cores.hpp"

namespace veska::testing::detail {
namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// The host's root as Wine's default prefix maps it.
constexpr const char* kHostProc = "Z:/proc";
// Linux keeps 15 bytes of a thread's name.
constexpr std::size_t kLinuxNameLength = 15;

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A task of the host's process folder named `name`, as "Z:/proc/PID/task";
// empty when there is none or more than one.
std::string task_folder_named(const std::string& name) {
  DIR* processes = opendir(kHostProc);
  if (processes == nullptr) return {};
  std::string found;
  bool twice = false;
  std::string folder;
  std::string path;
  while (const dirent* process = readdir(processes)) {
    if (process->d_name[0] < '0' || process->d_name[0] > '9') continue;
    folder.assign(kHostProc).append("/").append(process->d_name).append("/task");
    DIR* tasks = opendir(folder.c_str());
    if (tasks == nullptr) continue;  // the process has ended
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      path.assign(folder).append("/").append(task->d_name).append("/comm");
      std::FILE* file = std::fopen(path.c_str(), "r");
      if (file == nullptr) continue;
      char line[64] = {};
      const bool read = std::fgets(line, sizeof(line), file) != nullptr;
      std::fclose(file);
      if (!read) continue;
      line[std::strcspn(line, "\n")] = '\0';
      if (name != line) continue;
      if (!found.empty() && found != folder) twice = true;
      found = folder;
    }
    closedir(tasks);
  }
  closedir(processes);
  return twice ? std::string() : found;
}

// This process's task folder on the host. Wine resolves the host's
// /proc/self in its server, not in this process, so the process is found by
// a name of its own: a helper thread takes a random one (Wine gives a
// thread's description to its Linux thread), is looked for among every
// process's threads, and ends.
std::string own_task_folder() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto describe = kernel == nullptr ? nullptr
                                          : reinterpret_cast<SetThreadDescriptionFn>(
                                                reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (describe == nullptr) return {};
  std::random_device device;
  std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                         static_cast<std::uint64_t>(GetCurrentProcessId()) ^
                         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::string name = "vbc";
  static constexpr char kDigits[] = "0123456789abcdef";
  while (name.size() < kLinuxNameLength) name += kDigits[random() % 16];

  std::mutex mutex;
  std::condition_variable changed;
  bool named = false;
  bool done = false;
  std::thread helper([&] {
    const std::wstring wide(name.begin(), name.end());
    const bool set = SUCCEEDED(describe(GetCurrentThread(), wide.c_str()));
    std::unique_lock lock(mutex);
    named = set;
    done = !set;
    changed.notify_all();
    // Ten seconds at most: the scan of the host's threads takes milliseconds.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  });
  std::string found;
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return named || done; });
  }
  if (named) found = task_folder_named(name);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  helper.join();
  return found;
}

WineHostProc find_host_proc() {
  WineHostProc host;
  if (!under_wine()) return host;
  std::string loadavg = std::string(kHostProc) + "/loadavg";
  std::FILE* file = std::fopen(loadavg.c_str(), "r");
  if (file == nullptr) return host;
  std::fclose(file);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  host.loadavg = std::move(loadavg);
  host.cores = system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1;
  // Without its own threads the load cannot be read (BusyCores then spins
  // on every core), but the host's /proc was there: a test can tell.
  host.own_tasks = own_task_folder();
  return host;
}

}  // namespace

const WineHostProc& wine_host_proc() {
  static const WineHostProc host = find_host_proc();
  return host;
}

}  // namespace veska::testing::detail
