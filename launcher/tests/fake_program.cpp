// A stand-in for the messenger, the launcher and the installer in tests. It
// prints its working folder and each of its arguments on a line of its own,
// then, when started as an installer (with "/S") and asked through the
// environment, writes a text into a file (updating `current`), and ends with
// a chosen exit code.
//
//   VESKA_FAKE_WRITE_FILE / VESKA_FAKE_WRITE_TEXT   the file and its new content
//   VESKA_FAKE_EXIT_CODE                             the exit code (default 0)
//   VESKA_FAKE_TRY_WRITE_SELF                        try to open its own file for
//                                                    writing; ends with 99 if it could

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

/// Whether this program's own file can be opened for writing while it runs.
bool can_write_own_file() {
#if defined(_WIN32)
  wchar_t path[MAX_PATH];
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return false;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
#else
  const int fd = ::open("/proc/self/exe", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#endif
}

std::string utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  std::string out = "cwd:" + utf8(std::filesystem::current_path()) + "\n";
  for (int i = 1; i < argc; ++i) out += "arg:" + utf8(std::filesystem::path(argv[i])) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  const char* try_write = std::getenv("VESKA_FAKE_TRY_WRITE_SELF");
  if (try_write != nullptr && *try_write != '\0' && can_write_own_file()) return 99;
  std::fflush(stdout);
  const char* file = std::getenv("VESKA_FAKE_WRITE_FILE");
  const char* text = std::getenv("VESKA_FAKE_WRITE_TEXT");
  const bool installer = argc > 1 && std::filesystem::path(argv[1]) == std::filesystem::path("/S");
  if (installer && file != nullptr && text != nullptr && *file != '\0') {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  const char* code = std::getenv("VESKA_FAKE_EXIT_CODE");
  return code != nullptr && *code != '\0' ? std::atoi(code) : 0;
}
