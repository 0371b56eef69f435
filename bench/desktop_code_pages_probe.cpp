// Loaded into the client (LD_PRELOAD) by scripts/release-order: writes each
// page of the program's own code that runs, in the order they first run, to
// the file VESKA_CODE_PAGES names (with the process id appended), as 8-byte
// addresses less the program's load bias. It takes the code's execute right
// away before the program's own initialisers run and gives it back a page at
// a time, at the page's first fault; the program's own SIGSEGV handlers are
// not installed meanwhile. A measuring aid only: nothing of the product
// loads it.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uintptr_t k_page = 4096;
int g_out = -1;
std::uintptr_t g_low = 0, g_high = 0, g_bias = 0;

using Sigaction = int (*)(int, const struct sigaction*, struct sigaction*);

Sigaction real_sigaction() {
  static const auto real = reinterpret_cast<Sigaction>(dlsym(RTLD_NEXT, "sigaction"));
  return real;
}

void on_fault(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address >= g_low && address < g_high) {
    const std::uintptr_t page = address & ~(k_page - 1);
    mprotect(reinterpret_cast<void*>(page), k_page, PROT_READ | PROT_EXEC);
    const std::uintptr_t offset = page - g_bias;
    if (write(g_out, &offset, sizeof offset) < 0) g_out = -1;
    return;
  }
  // Any other fault is the program's own: crash as it would.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  real_sigaction()(SIGSEGV, &plain, nullptr);
  raise(SIGSEGV);
}

int find_program_code(dl_phdr_info* info, std::size_t, void*) {
  g_bias = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0) {
      g_low = (g_bias + header.p_vaddr) & ~(k_page - 1);
      g_high = (g_bias + header.p_vaddr + header.p_memsz + k_page - 1) & ~(k_page - 1);
    }
  }
  return 1;  // the first object is the program
}

__attribute__((constructor)) void start_probe() {
  const char* const path = std::getenv("VESKA_CODE_PAGES");
  if (path == nullptr || *path == '\0') return;
  char name[4096];
  std::snprintf(name, sizeof name, "%s.%d", path, static_cast<int>(getpid()));
  g_out = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (g_out < 0) return;
  dl_iterate_phdr(find_program_code, nullptr);
  if (g_low == 0 || g_high <= g_low) return;
  struct sigaction handler {};
  handler.sa_sigaction = on_fault;
  handler.sa_flags = SA_SIGINFO | SA_NODEFER;
  real_sigaction()(SIGSEGV, &handler, nullptr);
  mprotect(reinterpret_cast<void*>(g_low), g_high - g_low, PROT_NONE);
}

}  // namespace

// The program's own SIGSEGV handler would take the probe's faults.
extern "C" int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  if (signal == SIGSEGV && g_out >= 0 && action != nullptr) {
    if (old != nullptr) std::memset(old, 0, sizeof *old);
    return 0;
  }
  return real_sigaction()(signal, action, old);
}
