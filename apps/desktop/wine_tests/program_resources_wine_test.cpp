// The Windows programs' resources under Wine. This program carries the same
// resource script as the client: its own running module loads icons 1 and 2,
// its manifest makes its threads per-monitor (v2) DPI aware, and its version
// block reads back with the program's version. The client's and the
// launcher's files are read for the same resources and for their subsystem.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/updates/release.hpp"

namespace veska::desktop {
namespace {

std::wstring widen(std::string_view text) {
  return std::wstring(text.begin(), text.end());
}

std::wstring file_of(const char* path) { return widen(path); }

/// Loads an icon resource at a side, freed when the test is done.
struct Icon {
  HICON handle = nullptr;
  Icon(HMODULE module, int id, int side)
      : handle(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, side, side, 0))) {}
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;
  ~Icon() {
    if (handle != nullptr) DestroyIcon(handle);
  }
};

/// The side and whether any pixel is not fully clear, of an icon.
struct Drawn {
  int side = 0;
  bool marked = false;
};

std::optional<Drawn> draw(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return std::nullopt;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  Drawn drawn{bitmap.bmWidth, false};
  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof request.bmiHeader;
  request.bmiHeader.biWidth = bitmap.bmWidth;
  request.bmiHeader.biHeight = -bitmap.bmHeight;
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(bitmap.bmWidth) * static_cast<std::size_t>(bitmap.bmHeight));
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), pixels.data(), &request,
                             DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != bitmap.bmHeight) return std::nullopt;
  for (const std::uint32_t pixel : pixels) drawn.marked = drawn.marked || (pixel >> 24U) != 0;
  return drawn;
}

/// The whole version block of a file.
std::optional<std::vector<std::byte>> version_block(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<std::byte> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return std::nullopt;
  return block;
}

/// A version block's string value, from a whole file or from this program.
std::optional<std::wstring> version_value(const std::wstring& file, const wchar_t* name) {
  auto block = version_block(file);
  if (!block) return std::nullopt;
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (!VerQueryValueW(block->data(), query.c_str(), &value, &length) || length == 0) return std::nullopt;
  return std::wstring(static_cast<const wchar_t*>(value));
}

std::optional<std::uint64_t> fixed_version(const std::wstring& file) {
  auto block = version_block(file);
  if (!block) return std::nullopt;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block->data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return std::nullopt;
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
  return (std::uint64_t{info->dwFileVersionMS} << 32U) | info->dwFileVersionLS;
}

/// The module's application manifest (resource 1 of type 24) as text.
std::optional<std::string> manifest_of(HMODULE module) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const char*>(LockResource(loaded));
  if (bytes == nullptr) return std::nullopt;
  return std::string(bytes, SizeofResource(module, found));
}

std::uint64_t expected_version() {
  const std::string_view text = updates::k_builtin_version_text;
  std::uint64_t parts[3] = {};
  std::size_t at = 0;
  for (std::uint64_t& part : parts) {
    while (at < text.size() && text[at] != '.') part = part * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    ++at;
  }
  return (parts[0] << 48U) | (parts[1] << 32U) | (parts[2] << 16U);
}

TEST(ProgramResources, TheRunningModuleLoadsBothIconsAtEverySideAsked) {
  HMODULE self = GetModuleHandleW(nullptr);
  for (const int id : {1, 2}) {
    for (const int side : {16, 24, 32, 48, 64}) {
      SCOPED_TRACE("icon " + std::to_string(id) + " at " + std::to_string(side) + " px");
      const Icon icon(self, id, side);
      ASSERT_NE(icon.handle, nullptr) << GetLastError();
      const auto drawn = draw(icon.handle);
      ASSERT_TRUE(drawn);
      EXPECT_EQ(drawn->side, side);
      EXPECT_TRUE(drawn->marked) << "the icon is blank";
    }
  }
  // The program icon has the large views' size; the platform's own lookup
  // (LR_DEFAULTSIZE, shared) finds it too.
  const Icon large(self, 1, 256);
  EXPECT_NE(large.handle, nullptr);
  EXPECT_NE(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE), nullptr);
}

TEST(ProgramResources, TheManifestMakesTheProgramPerMonitorAwareV2) {
  using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using SameContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
  HMODULE user = GetModuleHandleW(L"user32.dll");
  const auto get = reinterpret_cast<GetContext>(
      reinterpret_cast<void*>(GetProcAddress(user, "GetThreadDpiAwarenessContext")));
  const auto same = reinterpret_cast<SameContext>(
      reinterpret_cast<void*>(GetProcAddress(user, "AreDpiAwarenessContextsEqual")));
  ASSERT_NE(get, nullptr);
  ASSERT_NE(same, nullptr);
  using Awareness = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto awareness = reinterpret_cast<Awareness>(
      reinterpret_cast<void*>(GetProcAddress(user, "GetAwarenessFromDpiAwarenessContext")));
  ASSERT_NE(awareness, nullptr);
  // Without the manifest a thread is unaware. Wine 8 takes the manifest's
  // per-monitor awareness but has no v2 context of its own (it answers the
  // per-monitor context); Windows answers v2 itself.
  EXPECT_EQ(awareness(get()), DPI_AWARENESS_PER_MONITOR_AWARE) << "the thread's DPI awareness is not the manifest's";
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine) {
    EXPECT_TRUE(same(get(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
  }
  const auto manifest = manifest_of(GetModuleHandleW(nullptr));
  ASSERT_TRUE(manifest);
  for (const char* entry : {"PerMonitorV2", "true/pm", "asInvoker", "Microsoft.Windows.Common-Controls",
                            "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    EXPECT_NE(manifest->find(entry), std::string::npos) << entry;
  }
}

TEST(ProgramResources, TheClientAndTheLauncherCarryIconsManifestAndVersion) {
  for (const auto& [path, name] : {std::pair{VESKA_TEST_DESKTOP_PROGRAM, L"veska-desktop.exe"},
                                   std::pair{VESKA_TEST_LAUNCHER, L"Veska.exe"}}) {
    SCOPED_TRACE(path);
    const std::wstring file = file_of(path);
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    for (const int id : {1, 2}) {
      const Icon icon(module, id, 32);
      EXPECT_NE(icon.handle, nullptr) << "icon " << id;
    }
    const auto manifest = manifest_of(module);
    ASSERT_TRUE(manifest);
    EXPECT_NE(manifest->find("PerMonitorV2"), std::string::npos);
    FreeLibrary(module);
    EXPECT_EQ(fixed_version(file), expected_version());
    EXPECT_EQ(version_value(file, L"ProductVersion"), widen(updates::k_builtin_version_text));
    EXPECT_EQ(version_value(file, L"ProductName"), L"Veska");
    EXPECT_EQ(version_value(file, L"OriginalFilename"), std::wstring(name));
  }
}

/// The subsystem named by a program file's optional header.
std::optional<WORD> subsystem_of(const std::wstring& file) {
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  IMAGE_DOS_HEADER dos{};
  if (!in.read(reinterpret_cast<char*>(&dos), sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return std::nullopt;
  IMAGE_NT_HEADERS64 headers{};
  if (!in.seekg(dos.e_lfanew) || !in.read(reinterpret_cast<char*>(&headers), sizeof headers) ||
      headers.Signature != IMAGE_NT_SIGNATURE || headers.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return std::nullopt;
  }
  return headers.OptionalHeader.Subsystem;
}

// However Windows starts them (a shortcut, the Run key, a jump-list task, a
// toast), neither program gets a console window: both are windowed programs.
TEST(ProgramResources, TheClientAndTheLauncherAreWindowedPrograms) {
  for (const char* path : {VESKA_TEST_DESKTOP_PROGRAM, VESKA_TEST_LAUNCHER}) {
    EXPECT_EQ(subsystem_of(file_of(path)), std::optional<WORD>(IMAGE_SUBSYSTEM_WINDOWS_GUI)) << path;
  }
}

}  // namespace
}  // namespace veska::desktop
