#include "veska/windows_backend/shell_services.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <string>

#include "veska/base/log.hpp"
#include "wide_text.hpp"
#include "logs.hpp"

namespace veska::windows_backend {
namespace {

/// Frees a shell item-id list when it goes.
struct ItemIdList {
  PIDLIST_ABSOLUTE value = nullptr;
  ItemIdList() = default;
  ItemIdList(const ItemIdList&) = delete;
  ItemIdList& operator=(const ItemIdList&) = delete;
  ~ItemIdList() {
    if (value != nullptr) CoTaskMemFree(value);
  }
};

/// COM on the calling thread for one shell call: a single-threaded apartment
/// (the shell's objects want one) joined for the call's length; a thread
/// already in an apartment keeps its own, and a refusal leaves the call to
/// fail on its own terms.
class ComForCall {
 public:
  ComForCall() : m_joined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ComForCall(const ComForCall&) = delete;
  ComForCall& operator=(const ComForCall&) = delete;
  ~ComForCall() {
    if (m_joined) CoUninitialize();
  }

 private:
  bool m_joined;
};

}  // namespace

ShellOpen system_shell_open() {
  return [](std::wstring_view target) -> std::expected<void, quirn::Error> {
    // ShellExecuteW may hand the target to a shell extension, which is COM.
    const ComForCall com;
    const std::wstring zero_ended(target);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", zero_ended.c_str(), nullptr, nullptr, SW_SHOWDEFAULT));
    if (result <= 32) return std::unexpected(quirn::Error("Unable to open target: " + describe_last_error()));
    return {};
  };
}

std::expected<void, quirn::Error> open_url(std::string_view url, const ShellOpen& shell) {
  if (!is_web_link(url)) {
    const std::string_view scheme = url.substr(0, std::min(url.find(':'), std::size_t{32}));
    k_platform_log.warn("refused to open a link that is not http or https (scheme \"", scheme, "\")");
    return std::unexpected(quirn::Error(std::string(k_not_a_web_link)));
  }
  if (auto opened = shell(to_wide(url)); !opened) {
    k_platform_log.error("Opening url: ", url, ": ", opened.error().message());
    return opened;
  }
  return {};
}

std::expected<void, quirn::Error> open_with_system(std::string_view path, const ShellOpen& shell) {
  const std::wstring wide = to_wide(path);
  // Only a drive path or a share: anything else the shell would look up as a
  // program or a protocol.
  const bool drive = wide.size() >= 3 && iswalpha(wide[0]) && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/');
  const bool share = wide.starts_with(L"\\\\");
  if (!drive && !share) return std::unexpected(quirn::Error("not an absolute path: " + std::string(path)));
  if (auto opened = shell(wide); !opened) {
    k_platform_log.error("Opening ", path, " with system: ", opened.error().message());
    return opened;
  }
  return {};
}

ShellSelect system_shell_select() {
  return [](std::wstring_view folder_path, std::wstring_view item_path) -> std::expected<void, quirn::Error> {
    const std::wstring folder_text(folder_path);
    const std::wstring item_text(item_path);
    ItemIdList folder, item;
    if (const HRESULT hr = SHParseDisplayName(folder_text.c_str(), nullptr, &folder.value, 0, nullptr); FAILED(hr)) {
      return std::unexpected(quirn::Error(describe_error(hr)));
    }
    if (const HRESULT hr = SHParseDisplayName(item_text.c_str(), nullptr, &item.value, 0, nullptr); FAILED(hr)) {
      return std::unexpected(quirn::Error(describe_error(hr)));
    }
    PCUITEMID_CHILD child = ILFindLastID(item.value);
    if (const HRESULT hr = SHOpenFolderAndSelectItems(folder.value, 1, &child, 0); FAILED(hr)) {
      return std::unexpected(quirn::Error("Can not open target path: " + describe_error(hr)));
    }
    return {};
  };
}

std::expected<void, quirn::Error> reveal_path(std::string_view path, const ShellSelect& select) {
  const auto fail = [&](std::string cause) -> std::expected<void, quirn::Error> {
    k_platform_log.error("Revealing path ", path, " in explorer: ", cause);
    return std::unexpected(quirn::Error(std::move(cause)));
  };
  std::wstring wide = to_wide(path);
  while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  const std::size_t cut = wide.find_last_of(L"\\/");
  // "C:\" and "C:" have nothing above them; "C:\a" has the root "C:\".
  if (cut == std::wstring::npos || cut + 1 >= wide.size()) return fail("No parent folder found");
  const std::wstring parent = wide.substr(0, cut == 2 && wide[1] == L':' ? 3 : cut);
  if (parent.empty() || parent == L"\\") return fail("No parent folder found");
  const ComForCall com;
  if (auto shown = select(parent, wide); !shown) return fail(shown.error().message());
  return {};
}

std::optional<std::string> downloads_folder() {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && path != nullptr) {
    if (auto utf8 = from_wide(path); utf8 && !utf8->empty()) out = std::move(*utf8);
  }
  CoTaskMemFree(path);  // freed whatever the outcome; null is fine
  return out;
}

std::expected<std::string, quirn::Error> app_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(quirn::Error(describe_last_error()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return from_wide(buffer);
    }
    // Cut off: a long path (\\?\…) needs a larger buffer.
    if (buffer.size() >= 32768) return std::unexpected(quirn::Error("the program's path is too long"));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace veska::windows_backend
