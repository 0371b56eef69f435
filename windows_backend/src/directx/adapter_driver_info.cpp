// What the start-up report says of the adapter the windows render with: its
// name, its vendor and the driver's version, read through the vendor's own
// library where the vendor has one, else from DXGI's user-mode driver version.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "directx/directx_devices.hpp"
#include "logs.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {

namespace {

// Stands in for the driver version when the chosen read fails; the name and vendor are still
// reported beside it.
constexpr std::string_view k_unknown_driver = "Unknown Driver";

/// A vendor library loaded for one read and freed after it; a failing free
/// is logged and leaves what was read.
class VendorLibrary {
 public:
  // Only the pointer to the name is kept, so the text has to outlive the object; the callers here
  // pass literals. A failed load does not throw: it leaves a null module and its error code for
  // loaded() to report.
  explicit VendorLibrary(const char* name)
      : m_name(name), m_module(LoadLibraryA(name)), m_load_error(m_module == nullptr ? GetLastError() : 0) {}
  // Runs on every way out of the version readers, after their return value is built. Whatever they
  // return must therefore own its text and not point into the library.
  ~VendorLibrary() {
    if (m_module != nullptr && !FreeLibrary(m_module)) {
      k_devices_log.error("Freeing dll: ", m_name, ": ", describe_last_error());
    }
  }
  // Copying is ruled out because two objects holding the same module would each free it, though it
  // was loaded once.
  VendorLibrary(const VendorLibrary&) = delete;
  VendorLibrary& operator=(const VendorLibrary&) = delete;

  /// The load's error, read at once after it.
  [[nodiscard]] std::expected<void, quirn::Error> loaded() const {
    // Passing this check is the precondition of find(), which hands the module to GetProcAddress
    // without testing it.
    if (m_module != nullptr) return {};
    return std::unexpected(
        quirn::Error("Loading dll: " + std::string(m_name) + ": " + describe_error(HRESULT_FROM_WIN32(m_load_error))));
  }
  // Looks a symbol up and gives null when the library does not export it, so the callers test each
  // result before the call. The pointer is good only while this object lives, since the destructor
  // unloads the code behind it.
  template <typename Function>
  [[nodiscard]] Function find(const char* symbol) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(m_module, symbol)));
  }

 private:
  // Members are initialised in the order they are declared. m_module has to stand before
  // m_load_error, whose initialiser tests the module and reads GetLastError straight after the
  // load, before another call can change it.
  const char* m_name;
  HMODULE m_module;
  DWORD m_load_error;
};

// Two look-ups lead to the version: the library exports one query function by name, and that one
// returns the function that fills in version and branch. Each step that fails returns its own
// error text, so the log shows how far the read got.
std::expected<std::string, quirn::Error> nvidia_version() {
  VendorLibrary library("nvapi64.dll");
  if (auto loaded = library.loaded(); !loaded) return std::unexpected(loaded.error());
  using QueryInterface = void*(__cdecl*)(std::uint32_t);
  using DriverAndBranch = int(__cdecl*)(std::uint32_t*, char*);
  const auto query = library.find<QueryInterface>("nvapi_QueryInterface");
  if (query == nullptr) return std::unexpected(quirn::Error("Failed to get nvapi_QueryInterface address"));
  const auto driver_and_branch = reinterpret_cast<DriverAndBranch>(query(0x2926AAADU));
  if (driver_and_branch == nullptr) {
    return std::unexpected(quirn::Error("Failed to get NVIDIA driver version function pointer"));
  }
  std::uint32_t version = 0;
  char branch[64] = {};
  if (const int status = driver_and_branch(&version, branch); status != 0) {
    return std::unexpected(quirn::Error("Failed to get NVIDIA driver version, error code: " + std::to_string(status)));
  }
  // The buffer is measured with a bound of its own 64 bytes, so a branch that fills it without a
  // closing NUL is still read only to its end. The text is built here, before the library goes.
  return nvidia_driver_version(version, std::string_view(branch, strnlen(branch, sizeof(branch))));
}

// AGS 6.3's start-up record: what it says of the driver comes first.
struct AgsGpuInfo {
  const char* driver_version;
  const char* radeon_software_version;
  int device_count;
  void* devices;
};

// Starts the library, copies two strings out of its record and shuts it down again. Nothing of the
// context outlives the call, so each read stands alone.
std::expected<std::string, quirn::Error> amd_version() {
  VendorLibrary library("amd_ags_x64.dll");
  if (auto loaded = library.loaded(); !loaded) return std::unexpected(loaded.error());
  using Initialize = int(__cdecl*)(int, const void*, void**, AgsGpuInfo*);
  using DeInitialize = int(__cdecl*)(void*);
  const auto initialize = library.find<Initialize>("agsInitialize");
  if (initialize == nullptr) return std::unexpected(quirn::Error("Failed to get agsInitialize address"));
  // The shut-down function is looked up before the library is started. If it were looked up later
  // and turned out to be missing, a context would exist that nothing could release.
  const auto deinitialize = library.find<DeInitialize>("agsDeInitialize");
  if (deinitialize == nullptr) return std::unexpected(quirn::Error("Failed to get agsDeInitialize address"));
  void* context = nullptr;
  // Zeroed, so a string the library does not set stays null and gets its placeholder text below.
  AgsGpuInfo info{};
  if (const int status = initialize(0x1803000, nullptr, &context, &info); status != 0) {
    return std::unexpected(quirn::Error("Failed to initialize AMD AGS, error code: " + std::to_string(status)));
  }
  // Both strings are copied into `text` before deinitialize, because the record's pointers belong
  // to the library. The result reads "software version (driver version)", with a placeholder for
  // whichever pointer is null.
  std::string text = info.radeon_software_version != nullptr ? info.radeon_software_version
                                                             : "Unknown Radeon Software Version";
  text += " (";
  text += info.driver_version != nullptr ? info.driver_version : "Unknown Radeon Driver Version";
  text += ")";
  deinitialize(context);
  return text;
}

// The driver version comes back as a side result of asking whether the adapter supports
// IDXGIDevice; a refusal is reported as the HRESULT's description.
std::expected<std::string, quirn::Error> user_mode_version(IDXGIAdapter1& adapter) {
  LARGE_INTEGER version{};
  if (const HRESULT checked = adapter.CheckInterfaceSupport(__uuidof(IDXGIDevice), &version); FAILED(checked)) {
    return std::unexpected(quirn::Error(describe_error(checked)));
  }
  return user_mode_driver_version(static_cast<std::uint64_t>(version.QuadPart));
}

}  // namespace

std::string gpu_vendor_name(std::uint32_t vendor_id) {
  switch (vendor_id) {
    case 0x1002:
      return "AMD Corporation";
    case 0x10DE:
      return "NVIDIA Corporation";
    case 0x8086:
      return "Intel Corporation";
    default: {
      // The longest text is 22 characters, 8 hex digits, the bracket and the NUL, 32 in all, so 40
      // holds every 32-bit id. An id of 0x1414 gives "Unknown Vendor (ID: 0x1414)".
      char text[40];
      std::snprintf(text, sizeof(text), "Unknown Vendor (ID: 0x%X)", static_cast<unsigned>(vendor_id));
      return text;
    }
  }
}

std::string user_mode_driver_version(std::uint64_t version) {
  // Each part is shifted down and masked to 16 bits; the top one needs no mask, as the shift
  // leaves only 16. For example 0x001F0000000F1640 gives 31, 0, 15 and 0x1640 = 5696, so
  // "31.0.15.5696".
  return std::to_string(version >> 48) + "." + std::to_string((version >> 32) & 0xFFFF) + "." +
         std::to_string((version >> 16) & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
}

std::string nvidia_driver_version(std::uint32_t version, std::string_view branch) {
  // The first call only counts the UTF-16 units and the second writes them. An empty branch has
  // length 0, for which the call fails and returns 0; `wide` then stays empty and the result ends
  // with the space after the number.
  const int units = MultiByteToWideChar(CP_UTF8, 0, branch.data(), static_cast<int>(branch.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, branch.data(), static_cast<int>(branch.size()), wide.data(), units);
  return std::to_string(version / 100) + "." + std::to_string(version % 100) + " " + from_wide_lossy(wide);
}

std::optional<AdapterDriverInfo> adapter_driver_info(IDXGIAdapter1* adapter) {
  if (adapter == nullptr) {
    k_devices_log.error("devices missing");
    return std::nullopt;
  }
  DXGI_ADAPTER_DESC1 description{};
  if (const HRESULT got = adapter->GetDesc1(&description); FAILED(got)) {
    k_devices_log.error("Getting the adapter's description: ", describe_error(got));
    return std::nullopt;
  }
  // NULs trimmed at the front, then cut at the first one: Wine leaves
  // whatever the buffer held after the name.
  std::wstring_view name(description.Description, std::size(description.Description));
  while (!name.empty() && name.front() == L'\0') name.remove_prefix(1);
  // A buffer of "\0\0Card\0rest" has become "Card\0rest" by now and is cut to "Card". With no NUL
  // left, find gives npos and substr keeps the whole rest; an all-NUL buffer has already become
  // empty.
  name = name.substr(0, name.find(L'\0'));

  AdapterDriverInfo info;
  info.is_software_emulated = (description.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
  info.device_name = from_wide_lossy(name);
  info.driver_name = gpu_vendor_name(description.VendorId);
  // The vendor id alone picks the reader. A vendor library that is absent or fails is not followed
  // by a try at the DXGI version: the error goes to the log below and the report gets the
  // placeholder.
  std::expected<std::string, quirn::Error> version = description.VendorId == 0x10DE   ? nvidia_version()
                                                     : description.VendorId == 0x1002 ? amd_version()
                                                                                      : user_mode_version(*adapter);
  if (version) {
    info.driver_info = std::move(*version);
  } else {
    k_devices_log.error("Failed to get gpu driver info: ", version.error().message());
    info.driver_info = k_unknown_driver;
  }
  return info;
}

}  // namespace veska::windows_backend
