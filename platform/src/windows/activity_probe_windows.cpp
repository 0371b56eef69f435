#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/platform/activity/probes.hpp"
#include "veska/platform/activity/program_identity.hpp"
#include "veska/platform/activity/registry.hpp"

namespace veska::platform::activity {

namespace {

constexpr DWORD k_image_buffer_units = 32'768;
constexpr DWORD k_version_limit = 1'048'576;

bool ascii_equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() {
    if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_handle;
};

std::optional<DWORD> session_of(DWORD pid) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(pid, &session)) return std::nullopt;
  return session;
}

// One process query into the snapshot's shared buffer.
std::optional<RunningProcess> query_running_process(DWORD pid, std::vector<wchar_t>& buffer) {
  if (pid == 0 || pid == GetCurrentProcessId()) return std::nullopt;
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return std::nullopt;
  RunningProcess result{std::filesystem::path(std::wstring(buffer.data(), size)), std::nullopt, pid};
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
    const auto time = static_cast<std::int64_t>((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                                                created.dwLowDateTime);
    if (time >= k_unix_epoch_file_time) result.started_at = time;
  }
  return result;
}

bool counts_as_window(HWND window) {
  return window != nullptr && IsWindowVisible(window) && GetWindowTextLengthW(window) >= 1 &&
         (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) == 0;
}

BOOL CALLBACK collect_windowed_pid(HWND window, LPARAM context) {
  if (counts_as_window(window)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    reinterpret_cast<std::set<std::uint32_t>*>(context)->insert(pid);
  }
  return TRUE;
}

BOOL CALLBACK collect_visible_child(HWND window, LPARAM context) {
  if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
  return TRUE;
}

std::optional<std::wstring> version_text(const std::vector<BYTE>& data, const std::wstring& query) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), query.c_str(), &value, &length) || value == nullptr) return std::nullopt;
  const auto* begin = static_cast<const BYTE*>(value);
  const BYTE* end = data.data() + data.size();
  if (begin < data.data() || begin > end) return std::nullopt;
  const std::size_t room = static_cast<std::size_t>(end - begin) / sizeof(wchar_t);
  const std::size_t units = std::min<std::size_t>(length, room);
  std::wstring text(units, L'\0');
  std::memcpy(text.data(), begin, units * sizeof(wchar_t));
  if (const std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
  return text;
}

class WindowsProbe final : public DesktopProbe {
 public:
  DesktopSnapshot take_desktop_snapshot(const SnapshotRules& rules) const override {
    DesktopSnapshot snapshot;
    std::vector<wchar_t> buffer(k_image_buffer_units, L'\0');
    const auto eligible = [&](const RunningProcess& process) {
      return is_eligible_executable(process.image_path) ||
             (rules.also_eligible && rules.also_eligible(process.image_path));
    };
    EnumWindows(collect_windowed_pid, reinterpret_cast<LPARAM>(&snapshot.windowed_pids));

    const HWND foreground = GetForegroundWindow();
    if (counts_as_window(foreground) && foreground != GetShellWindow()) {
      DWORD pid = 0;
      GetWindowThreadProcessId(foreground, &pid);
      if (auto process = query_running_process(pid, buffer)) {
        const std::wstring name = process->image_path.filename().native();
        const bool frame_host = rules.frame_host_any_case ? ascii_equal_ignoring_case(name, L"ApplicationFrameHost.exe")
                                                          : name == L"ApplicationFrameHost.exe";
        if (frame_host) {
          std::vector<HWND> children;
          EnumChildWindows(foreground, collect_visible_child, reinterpret_cast<LPARAM>(&children));
          for (HWND child : children) {
            DWORD child_pid = 0;
            GetWindowThreadProcessId(child, &child_pid);
            if (child_pid == pid) continue;
            auto inner = query_running_process(child_pid, buffer);
            if (inner && eligible(*inner)) {
              snapshot.foreground = std::move(inner);
              break;
            }
          }
        } else if (eligible(*process)) {
          snapshot.foreground = std::move(process);
        }
      }
    }

    const std::optional<DWORD> own_session = session_of(GetCurrentProcessId());
    if (!own_session) return snapshot;
    const Handle list(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!list.valid()) return snapshot;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(list.get(), &entry); more; more = Process32NextW(list.get(), &entry)) {
      if (session_of(entry.th32ProcessID) != own_session) continue;
      auto process = query_running_process(entry.th32ProcessID, buffer);
      if (process && eligible(*process)) snapshot.processes.push_back(std::move(*process));
    }
    return snapshot;
  }

  std::optional<RunningProcess> query_process_in_own_session(std::uint32_t pid) const override {
    const auto theirs = session_of(pid);
    if (!theirs || theirs != session_of(GetCurrentProcessId())) return std::nullopt;
    std::vector<wchar_t> buffer(k_image_buffer_units, L'\0');
    return query_running_process(pid, buffer);
  }

  IconBuffer extract_program_icon(const std::filesystem::path& image_path) const override {
    HICON icon = nullptr;
    if (ExtractIconExW(image_path.c_str(), 0, &icon, nullptr, 1) != 1 || icon == nullptr) return {};
    IconBuffer result;
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 32;
    info.bmiHeader.biHeight = -32;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = dc != nullptr ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    HGDIOBJ previous = bitmap != nullptr ? SelectObject(dc, bitmap) : nullptr;
    if (bitmap != nullptr && bits != nullptr && previous != nullptr) {
      // Drawn once on black and once on white: the difference gives alpha.
      IconPixels black{};
      IconPixels white{};
      const auto draw = [&](std::uint8_t fill, IconPixels& out) {
        std::memset(bits, fill, k_icon_bytes);
        const bool drawn = DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL) != 0;
        GdiFlush();
        std::memcpy(out.data(), bits, k_icon_bytes);
        return drawn;
      };
      if (draw(0x00, black) && draw(0xFF, white)) {
        auto pixels = std::make_shared<IconPixels>();
        bool any_alpha = false;
        for (std::size_t i = 0; i < k_icon_bytes; i += 4) {
          int difference = 0;
          for (std::size_t c = 0; c < 3; ++c) difference = std::max(difference, white[i + c] - black[i + c]);
          const int alpha = 255 - difference;
          const int divisor = alpha >= 2 ? alpha : 1;
          const auto channel = [&](std::size_t c) {
            return static_cast<std::uint8_t>(std::min(255, black[i + c] * 255 / divisor));
          };
          (*pixels)[i] = channel(2);
          (*pixels)[i + 1] = channel(1);
          (*pixels)[i + 2] = channel(0);
          (*pixels)[i + 3] = static_cast<std::uint8_t>(alpha);
          any_alpha = any_alpha || alpha != 0;
        }
        if (any_alpha) result = std::move(pixels);
      }
    }
    if (previous != nullptr) SelectObject(dc, previous);
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (dc != nullptr) DeleteDC(dc);
    DestroyIcon(icon);
    return result;
  }

  std::optional<std::string> version_display_name(const std::filesystem::path& exe) const override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size == 0 || size > k_version_limit) return std::nullopt;
    std::vector<BYTE> data(size, 0);
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, data.data())) return std::nullopt;
    std::vector<std::pair<WORD, WORD>> candidates;
    LPVOID table = nullptr;
    UINT table_bytes = 0;
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &table, &table_bytes) && table != nullptr) {
      const auto* begin = static_cast<const BYTE*>(table);
      if (begin >= data.data() && begin + table_bytes <= data.data() + data.size()) {
        for (UINT i = 0; i < table_bytes / 4 && i < 32; ++i) {
          std::uint32_t value = 0;
          std::memcpy(&value, begin + i * 4, 4);
          candidates.emplace_back(static_cast<WORD>(value & 0xFFFF), static_cast<WORD>(value >> 16));
        }
      }
    }
    candidates.emplace_back(0x0409, 0x04B0);
    candidates.emplace_back(0x0409, 0x04E4);
    for (const auto& [language, code_page] : candidates) {
      for (const wchar_t* key : {L"ProductName", L"FileDescription"}) {
        wchar_t query[64];
        std::swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\%ls", language, code_page, key);
        const auto text = version_text(data, query);
        if (!text) continue;
        const std::string value = path_text(std::filesystem::path(*text));
        if (base::trim_white_space(value).empty()) continue;
        if (value.find("Windows\xc2\xae Operating System") != std::string::npos) continue;
        return value;
      }
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> active_steam_account() const override {
    const Registry& registry = system_registry();
    constexpr std::string_view active_key = R"(Software\Valve\Steam\ActiveProcess)";
    const auto user = registry.read_u32(RegistryRoot::CurrentUser, active_key, "ActiveUser");
    if (!user || *user == 0) return std::nullopt;
    const auto pid = registry.read_u32(RegistryRoot::CurrentUser, active_key, "pid");
    if (!pid) return std::nullopt;
    const auto steam = query_process_in_own_session(*pid);
    if (!steam) return std::nullopt;
    const auto steam_path = registry.read_string(RegistryRoot::CurrentUser, R"(Software\Valve\Steam)", "SteamPath");
    if (!steam_path) return std::nullopt;
    const std::filesystem::path expected =
        std::filesystem::path(std::u8string(steam_path->begin(), steam_path->end())) / "steam.exe";
    if (normalize_program_path(expected) != normalize_program_path(steam->image_path)) return std::nullopt;
    if (registry.read_u32(RegistryRoot::CurrentUser, active_key, "ActiveUser") != user ||
        registry.read_u32(RegistryRoot::CurrentUser, active_key, "pid") != pid) {
      return std::nullopt;
    }
    return *user;
  }
};

}  // namespace

const DesktopProbe& system_desktop_probe() {
  static const WindowsProbe probe;
  return probe;
}

}  // namespace veska::platform::activity
