// A small Windows program that the whole-process runs under Wine use for
// what only a program inside Wine can do or see. Test tooling only: it
// changes nothing the client does on its own.
//
//   veska_wine_client_helper trust-root CA.pem     the certificate added to the current user's "Root" store
//   veska_wine_client_helper distrust-root CA.pem  and taken out again
//   veska_wine_client_helper run FOLDER PROGRAM ARGS...
//                          PROGRAM run with LOCALAPPDATA and APPDATA inside FOLDER (made if missing);
//                          the exit status is the program's
//   veska_wine_client_helper credentials FILTER    "TARGET user=NAME bytes=N" per generic credential matching
//                                                  FILTER (a trailing "*" matches any rest)
//   veska_wine_client_helper forget-credential TARGET
//   veska_wine_client_helper run-value             the current user's Run value "Veska", or "none" (exit 1)
//   veska_wine_client_helper forget-autostart      the Run value "Veska", its StartupApproved mark and the
//                                                  program's "AutostartConfigured" removed
//   veska_wine_client_helper tray-menu X Y         the main window's notification-area icon asked for its
//                                                  menu, as the shell asks when the icon is right-clicked at (X, Y)
//   veska_wine_client_helper put-picture W H       the clipboard replaced by a W × H 24-bit bitmap alone, as a paint
//                                                  program copies one: four quadrants, red, green, blue and yellow
//                                                  from the top left, clockwise
//   veska_wine_client_helper read-picture PNG      the clipboard's "PNG" written to the file PNG; prints
//                                                  "png W H" (its header's size) and "dib W H BITS" (CF_DIB's)
//
// Paths are Windows paths (Z:\… for the Linux file system). Every failure
// prints one line on standard error and exits 2.

#include <windows.h>
#include <shellapi.h>
#include <wincred.h>
#include <wincrypt.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr UINT k_tray_callback_message = 0x8034;
constexpr std::size_t k_max_certificate_file = 64 * 1024;
constexpr long k_max_picture_side = 4096;

int fail(const char* what) {
  std::fprintf(stderr, "veska_wine_client_helper: %s (error %lu)\n", what, GetLastError());
  return 2;
}

std::string narrow(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  }
  return out;
}

/// The DER bytes of the first certificate of a PEM (or DER) file.
std::optional<std::vector<BYTE>> read_certificate(const wchar_t* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  text.resize(k_max_certificate_file + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.empty() || text.size() > k_max_certificate_file) return std::nullopt;
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_ANY, nullptr, &size, nullptr,
                            nullptr) ||
      size == 0) {
    return std::nullopt;
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_ANY, der.data(), &size,
                            nullptr, nullptr)) {
    return std::nullopt;
  }
  der.resize(size);
  return der;
}

HCERTSTORE open_user_root() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

int trust_root(const wchar_t* path, bool trust) {
  const auto der = read_certificate(path);
  if (!der) return fail("no certificate in the file");
  const CERT_CONTEXT* certificate =
      CertCreateCertificateContext(X509_ASN_ENCODING, der->data(), static_cast<DWORD>(der->size()));
  if (certificate == nullptr) return fail("the file's certificate does not parse");
  HCERTSTORE store = open_user_root();
  if (store == nullptr) {
    CertFreeCertificateContext(certificate);
    return fail("the current user's Root store does not open");
  }
  bool done = false;
  if (trust) {
    done = CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
  } else {
    const CERT_CONTEXT* found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                           certificate, nullptr);
    // Deleting frees the context found; one that is not there is gone already.
    done = found == nullptr || CertDeleteCertificateFromStore(found) != FALSE;
  }
  CertFreeCertificateContext(certificate);
  CertCloseStore(store, 0);
  if (!done) return fail(trust ? "the certificate was not added" : "the certificate was not removed");
  std::printf("%s\n", trust ? "trusted" : "distrusted");
  return 0;
}

/// The rest of the command line, each argument quoted as CommandLineToArgvW reads it back.
std::wstring quoted(const wchar_t* argument) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t* c = argument; *c != L'\0'; ++c) {
    if (*c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(*c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(*c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

int run(int argc, wchar_t** argv) {
  const std::wstring folder = argv[2];
  const std::wstring local = folder + L"\\Local";
  const std::wstring roaming = folder + L"\\Roaming";
  for (const std::wstring& path : {folder, local, roaming}) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail("the data folder cannot be made");
    }
  }
  if (!SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str()) ||
      !SetEnvironmentVariableW(L"APPDATA", roaming.c_str())) {
    return fail("the environment cannot be set");
  }
  std::wstring command = quoted(argv[3]);
  for (int i = 4; i < argc; ++i) command += L" " + quoted(argv[i]);
  // The program ends with this helper, also when a run cut short kills it:
  // the job's last handle goes with the helper's process.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return fail("no job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return fail("the job object takes no limits");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[3], command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &process)) {
    return fail("the program does not start");
  }
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    TerminateProcess(process.hProcess, 2);
    return fail("the program was not put in the job");
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int forget_credential(const wchar_t* target) {
  if (!CredDeleteW(target, CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND) {
    return fail("the credential was not deleted");
  }
  std::printf("forgotten\n");
  return 0;
}

/// One line per generic credential whose name matches `filter` (a trailing
/// "*" matches any rest): "TARGET user=NAME bytes=N". Only the secret's
/// size: the secret itself is never printed.
int list_credentials(const wchar_t* filter) {
  DWORD count = 0;
  CREDENTIALW** records = nullptr;
  if (!CredEnumerateW(filter, 0, &count, &records)) {
    if (GetLastError() == ERROR_NOT_FOUND) return 0;
    return fail("Credential Manager did not answer");
  }
  for (DWORD i = 0; i < count; ++i) {
    const CREDENTIALW& record = *records[i];
    if (record.Type != CRED_TYPE_GENERIC) continue;
    std::printf("%s user=%s bytes=%lu\n", narrow(record.TargetName != nullptr ? record.TargetName : L"").c_str(),
                narrow(record.UserName != nullptr ? record.UserName : L"").c_str(), record.CredentialBlobSize);
    if (record.CredentialBlob != nullptr) SecureZeroMemory(record.CredentialBlob, record.CredentialBlobSize);
  }
  CredFree(records);
  return 0;
}

int run_value() {
  wchar_t value[2048];
  DWORD size = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                      L"Veska", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, value,
                                      &size);
  if (status == ERROR_FILE_NOT_FOUND) {
    std::printf("none\n");
    return 1;
  }
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return fail("the Run key does not read");
  }
  std::printf("%s\n", narrow(value).c_str());
  return 0;
}

int forget_autostart() {
  const struct {
    const wchar_t* key;
    const wchar_t* value;
  } entries[] = {
      {L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Veska"},
      {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", L"Veska"},
      {L"Software\\Veska\\Desktop", L"AutostartConfigured"},
  };
  for (const auto& entry : entries) {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, entry.key, entry.value);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
      SetLastError(static_cast<DWORD>(status));
      return fail("an autostart value was not removed");
    }
  }
  std::printf("forgotten\n");
  return 0;
}

/// The client's main window: the top-level window holding the
/// notification-area icon's property.
BOOL CALLBACK find_main_window(HWND window, LPARAM found) {
  if (GetPropW(window, L"Veska.Desktop.Tray.1") != nullptr) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

int tray_menu(const wchar_t* x, const wchar_t* y) {
  HWND window = nullptr;
  for (int attempt = 0; attempt < 100 && window == nullptr; ++attempt) {
    EnumWindows(find_main_window, reinterpret_cast<LPARAM>(&window));
    if (window == nullptr) Sleep(100);
  }
  if (window == nullptr) return fail("no main window with a notification-area icon");
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  AllowSetForegroundWindow(process);
  // Version 4 of the icon's messages: the event and icon id in lParam, the
  // anchor point in wParam.
  const auto anchor_x = static_cast<WORD>(std::wcstol(x, nullptr, 10));
  const auto anchor_y = static_cast<WORD>(std::wcstol(y, nullptr, 10));
  if (!PostMessageW(window, k_tray_callback_message, MAKEWPARAM(anchor_x, anchor_y), MAKELPARAM(WM_CONTEXTMENU, 1))) {
    return fail("the icon's message was not posted");
  }
  std::printf("asked\n");
  return 0;
}

/// The picture's colour at (x, y), red green blue.
std::array<BYTE, 3> quadrant_colour(long x, long y, long width, long height) {
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  if (!bottom) return right ? std::array<BYTE, 3>{0x30, 0xC0, 0x40} : std::array<BYTE, 3>{0xE0, 0x30, 0x30};
  return right ? std::array<BYTE, 3>{0xF0, 0xD0, 0x20} : std::array<BYTE, 3>{0x30, 0x50, 0xE0};
}

/// A window of our own for the clipboard calls, gone with the program.
HWND clipboard_window() {
  return CreateWindowExW(0, L"STATIC", L"veska helper", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

int put_picture(const wchar_t* width_text, const wchar_t* height_text) {
  const long width = std::wcstol(width_text, nullptr, 10);
  const long height = std::wcstol(height_text, nullptr, 10);
  if (width < 2 || height < 2 || width > k_max_picture_side || height > k_max_picture_side) {
    return fail("the picture's sides are 2 to 4096");
  }
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const std::size_t size = sizeof(BITMAPINFOHEADER) + stride * static_cast<std::size_t>(height);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (block == nullptr) return fail("no memory for the bitmap");
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;  // bottom row first
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(stride * static_cast<std::size_t>(height));
  std::memcpy(bytes, &header, sizeof header);
  for (long y = 0; y < height; ++y) {
    BYTE* row = bytes + sizeof header + stride * static_cast<std::size_t>(height - 1 - y);
    for (long x = 0; x < width; ++x) {
      const auto rgb = quadrant_colour(x, y, width, height);
      row[x * 3] = rgb[2];
      row[x * 3 + 1] = rgb[1];
      row[x * 3 + 2] = rgb[0];
    }
  }
  GlobalUnlock(block);
  HWND window = clipboard_window();
  if (window == nullptr || !OpenClipboard(window)) {
    GlobalFree(block);
    return fail("the clipboard did not open");
  }
  EmptyClipboard();
  const bool placed = SetClipboardData(CF_DIB, block) != nullptr;
  if (!placed) GlobalFree(block);
  CloseClipboard();
  if (!placed) return fail("the bitmap was not placed");
  std::printf("put %ld %ld\n", width, height);
  return 0;
}

std::uint32_t big_endian_at(const BYTE* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

int read_picture(const wchar_t* png_path) {
  HWND window = clipboard_window();
  if (window == nullptr || !OpenClipboard(window)) return fail("the clipboard did not open");
  std::vector<BYTE> png;
  if (HANDLE block = GetClipboardData(RegisterClipboardFormatW(L"PNG"))) {
    if (const auto* data = static_cast<const BYTE*>(GlobalLock(block))) {
      png.assign(data, data + GlobalSize(block));
      GlobalUnlock(block);
    }
  }
  std::optional<BITMAPINFOHEADER> dib;
  if (HANDLE block = GetClipboardData(CF_DIB)) {
    if (const auto* data = static_cast<const BYTE*>(GlobalLock(block))) {
      if (GlobalSize(block) >= sizeof(BITMAPINFOHEADER)) {
        dib.emplace();
        std::memcpy(&*dib, data, sizeof *dib);
      }
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  // The signature, then the IHDR chunk's length and type, then its width and height.
  static constexpr BYTE k_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() >= 24 && std::memcmp(png.data(), k_signature, sizeof k_signature) == 0 &&
      std::memcmp(png.data() + 12, "IHDR", 4) == 0) {
    std::ofstream(png_path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                     static_cast<std::streamsize>(png.size()));
    std::printf("png %u %u\n", big_endian_at(png.data() + 16), big_endian_at(png.data() + 20));
  } else {
    std::printf("png none\n");
  }
  if (dib) {
    std::printf("dib %ld %ld %u\n", dib->biWidth, dib->biHeight, unsigned{dib->biBitCount});
  } else {
    std::printf("dib none\n");
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring verb = argc > 1 ? argv[1] : L"";
  if (verb == L"trust-root" && argc == 3) return trust_root(argv[2], true);
  if (verb == L"distrust-root" && argc == 3) return trust_root(argv[2], false);
  if (verb == L"run" && argc >= 4) return run(argc, argv);
  if (verb == L"credentials" && argc == 3) return list_credentials(argv[2]);
  if (verb == L"forget-credential" && argc == 3) return forget_credential(argv[2]);
  if (verb == L"run-value" && argc == 2) return run_value();
  if (verb == L"forget-autostart" && argc == 2) return forget_autostart();
  if (verb == L"tray-menu" && argc == 4) return tray_menu(argv[2], argv[3]);
  if (verb == L"put-picture" && argc == 4) return put_picture(argv[2], argv[3]);
  if (verb == L"read-picture" && argc == 3) return read_picture(argv[2]);
  std::fprintf(stderr,
               "usage: veska_wine_client_helper trust-root|distrust-root CA.pem | run FOLDER PROGRAM ARGS... | "
               "credentials FILTER | forget-credential TARGET | run-value | forget-autostart | tray-menu X Y | "
               "put-picture W H | read-picture PNG\n");
  return 2;
}
