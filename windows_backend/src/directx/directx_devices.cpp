/*
 * Finds the graphics adapters and makes the shared Direct3D 11 device on one of them.
 * create_directx_devices takes a factory and a list of adapters from an AdapterSource, has the
 * selection put them in order, and tries each until a device is made and passes the feature check.
 * The system's source describes each adapter by name and by an identity tried in three ways. The
 * same enumeration also feeds the list of hardware adapters. A separate function makes a text mark
 * of the adapters present.
 */
#include "directx/directx_devices.hpp"

#include <cstdio>
#include <cwchar>
#include <utility>

#include "logs.hpp"
#include "veska/windows_backend/gpu_adapters.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {

namespace {

constexpr std::string_view k_factory_context = "Creating DXGI factory";
constexpr std::string_view k_adapter_context = "Getting DXGI adapter";

// The view points into the array and must not outlive it. The bound N covers an array that is full
// and has no NUL.
template <std::size_t N>
std::wstring_view up_to_nul(const wchar_t (&units)[N]) {
  return {units, wcsnlen(units, N)};
}

quirn::Error hresult_error(HRESULT result) { return quirn::Error(describe_error(result)); }

/// The adapter device path the display configuration reports for the LUID.
std::optional<std::string> display_config_identity(LUID luid) {
  // The header tells the call which record this is, how large it is and which adapter it concerns,
  // so type, size and adapterId must be set before it runs.
  DISPLAYCONFIG_ADAPTER_NAME request{};
  request.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_ADAPTER_NAME;
  request.header.size = sizeof(request);
  request.header.adapterId = luid;
  request.header.id = 0;
  if (DisplayConfigGetDeviceInfo(&request.header) != ERROR_SUCCESS) return std::nullopt;
  const std::wstring_view path = up_to_nul(request.adapterDevicePath);
  if (path.empty()) return std::nullopt;
  return from_wide_lossy(path);
}

// The kernel-mode thunks' records, as gdi32 takes them (the SDK keeps their
// declarations in a driver-kit header).
using KmtHandle = UINT;
struct KmtOpenAdapterFromLuid {
  LUID luid;
  KmtHandle adapter;
};
struct KmtCloseAdapter {
  KmtHandle adapter;
};
struct KmtPhysicalAdapterPnpKey {
  UINT physical_adapter_index;
  UINT pnp_key_type;
  WCHAR* destination;
  UINT* destination_units;
};
// Two UINTs (8 bytes) and two pointers (16) make 24 only where pointers take 8 bytes, so a 32-bit
// build stops here.
static_assert(sizeof(KmtPhysicalAdapterPnpKey) == 24);
struct KmtQueryAdapterInfo {
  KmtHandle adapter;
  UINT type;
  void* private_data;
  UINT private_data_size;
};
constexpr UINT k_query_physical_adapter_pnp_key = 41;
constexpr UINT k_pnp_key_hardware = 1;
constexpr UINT k_pnp_key_units = 1024;

using KmtOpen = LONG(APIENTRY*)(KmtOpenAdapterFromLuid*);
using KmtQuery = LONG(APIENTRY*)(const KmtQueryAdapterInfo*);
using KmtClose = LONG(APIENTRY*)(const KmtCloseAdapter*);

/// The hardware Plug and Play key of the physical adapter, through gdi32's
/// thunks where this system exports them.
std::optional<std::string> pnp_key_identity(LUID luid) {
  // This neither loads the library nor adds a reference, so there is nothing to free; it gives
  // null when gdi32 is not in the process.
  HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
  if (gdi == nullptr) return std::nullopt;
  auto open = reinterpret_cast<KmtOpen>(reinterpret_cast<void*>(GetProcAddress(gdi, "D3DKMTOpenAdapterFromLuid")));
  auto query = reinterpret_cast<KmtQuery>(reinterpret_cast<void*>(GetProcAddress(gdi, "D3DKMTQueryAdapterInfo")));
  auto close = reinterpret_cast<KmtClose>(reinterpret_cast<void*>(GetProcAddress(gdi, "D3DKMTCloseAdapter")));
  // All three are required before anything is opened, since an adapter opened without a close
  // function at hand could not be given back.
  if (open == nullptr || query == nullptr || close == nullptr) return std::nullopt;
  KmtOpenAdapterFromLuid opened{luid, 0};
  // The thunks return an NTSTATUS, in which negative values are failures.
  if (open(&opened) < 0) return std::nullopt;
  std::wstring key(k_pnp_key_units, L'\0');
  // Passed by pointer as the capacity of `key`, counted in characters and not in bytes.
  UINT units = k_pnp_key_units;
  KmtPhysicalAdapterPnpKey request{0, k_pnp_key_hardware, key.data(), &units};
  const KmtQueryAdapterInfo info{opened.adapter, k_query_physical_adapter_pnp_key, &request, sizeof(request)};
  const LONG status = query(&info);
  const KmtCloseAdapter closing{opened.adapter};
  // The handle is closed before the query's status is looked at, so success and failure both
  // release it.
  close(&closing);
  if (status < 0) return std::nullopt;
  // The buffer is 1024 characters long whatever was written, so it is cut at the first NUL; an
  // empty key counts as no identity.
  key.resize(wcsnlen(key.data(), k_pnp_key_units));
  if (key.empty()) return std::nullopt;
  return from_wide_lossy(key);
}

}  // namespace

std::optional<std::string> hardware_id_identity(std::uint32_t vendor, std::uint32_t device, std::uint32_t subsystem,
                                                std::uint32_t revision) {
  // Only when both ids are zero is there nothing to name; one of them alone still gives a text.
  if (vendor == 0 && device == 0) return std::nullopt;
  char text[64];
  // The masks keep each value within its field, so the text is 44 characters at most and fits.
  // Vendor 0x10DE, device 0x2684, subsystem 0x1 and revision 0x1A1 give VEN_10DE, DEV_2684,
  // SUBSYS_00000001 and REV_A1.
  std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X", vendor & 0xFFFFu, device & 0xFFFFu,
                subsystem, revision & 0xFFu);
  return std::string(text);
}

namespace {

EnumeratedAdapter describe_adapter(ComPtr<IDXGIAdapter1> adapter) {
  EnumeratedAdapter entry;
  entry.adapter = std::move(adapter);
  DXGI_ADAPTER_DESC1 description{};
  // An adapter that cannot be described keeps is_hardware false and has no identity. The list of
  // hardware adapters leaves it out, but it still goes into the creation order.
  if (FAILED(entry.adapter->GetDesc1(&description))) {
    entry.name = "Direct3D";
    return entry;
  }
  entry.name = from_wide_lossy(up_to_nul(description.Description));
  entry.is_hardware = (description.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) == 0;
  if (entry.is_hardware) {
    // Each way is tried only when the one before gave nothing. Changing the order would change the
    // identity of a card that has several, and a choice stored under the old one would no longer
    // match.
    entry.identity = display_config_identity(description.AdapterLuid);
    if (!entry.identity) entry.identity = pnp_key_identity(description.AdapterLuid);
    // Neither (as under Wine): the card's hardware ids, which stay across
    // runs, so a choice of it can still be kept.
    if (!entry.identity) {
      entry.identity = hardware_id_identity(description.VendorId, description.DeviceId, description.SubSysId,
                                            description.Revision);
    }
  }
  return entry;
}

// The default case stands for 10.1, the one level create_device asks for that is not named above.
std::string_view level_line(D3D_FEATURE_LEVEL level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_11_1:
      return "Created device with Direct3D 11.1 feature level.";
    case D3D_FEATURE_LEVEL_11_0:
      return "Created device with Direct3D 11.0 feature level.";
    default:
      return "Created device with Direct3D 10.1 feature level.";
  }
}

class SystemAdapterSource final : public AdapterSource {
 public:
  std::expected<ComPtr<IDXGIFactory6>, quirn::Error> create_factory() override {
    ComPtr<IDXGIFactory6> factory;
    const HRESULT created = CreateDXGIFactory2(0, __uuidof(IDXGIFactory6), reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(created)) return std::unexpected(hresult_error(created));
    // A success without an object is turned into an error, so callers may dereference the factory
    // they get.
    if (!factory) return std::unexpected(hresult_error(E_NOINTERFACE));
    return factory;
  }

  std::expected<std::vector<EnumeratedAdapter>, quirn::Error> enumerate(IDXGIFactory6& factory) override {
    return enumerate_adapters(factory);
  }

  std::expected<CreatedDevice, quirn::Error> create_device(const EnumeratedAdapter& adapter) override {
    // Ordered from highest to lowest, because the runtime takes the first level in the list that
    // the adapter supports.
    static constexpr D3D_FEATURE_LEVEL k_levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                                     D3D_FEATURE_LEVEL_10_1};
    CreatedDevice made;
    const HRESULT created =
        D3D11CreateDevice(adapter.adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                          k_levels, static_cast<UINT>(std::size(k_levels)), D3D11_SDK_VERSION,
                          made.device.GetAddressOf(), &made.level, made.device_context.GetAddressOf());
    if (FAILED(created)) return std::unexpected(hresult_error(created));
    if (!made.device || !made.device_context) return std::unexpected(hresult_error(E_POINTER));
    // At the 10.1 level structured buffers are optional, so a device that was created may still be
    // refused here. create_directx_devices then goes on to the next adapter.
    D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS options{};
    const HRESULT checked =
        made.device->CheckFeatureSupport(D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS, &options, sizeof(options));
    if (auto features = check_device_features(checked, options.ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x);
        !features) {
      return std::unexpected(features.error());
    }
    return made;
  }
};

}  // namespace

quirn::Error with_context(std::string_view context, const quirn::Error& cause) {
  return quirn::Error(std::string(context) + ": " + cause.message());
}

std::shared_ptr<AdapterSource> system_adapter_source() { return std::make_shared<SystemAdapterSource>(); }

std::expected<std::vector<EnumeratedAdapter>, quirn::Error> enumerate_adapters(IDXGIFactory6& factory) {
  std::vector<EnumeratedAdapter> entries;
  // A machine has a handful; the bound only keeps a broken driver from
  // enumerating for ever.
  constexpr UINT k_most_adapters = 64;
  // DXGI_ERROR_NOT_FOUND is the normal end of the list. Any other failure discards the entries
  // gathered so far instead of returning part of them.
  for (UINT index = 0; index < k_most_adapters; ++index) {
    ComPtr<IDXGIAdapter1> adapter;
    const HRESULT found = factory.EnumAdapters1(index, adapter.GetAddressOf());
    if (found == DXGI_ERROR_NOT_FOUND) break;
    if (FAILED(found)) return std::unexpected(hresult_error(found));
    if (!adapter) return std::unexpected(hresult_error(E_POINTER));
    entries.push_back(describe_adapter(std::move(adapter)));
  }
  return entries;
}

std::expected<void, quirn::Error> check_device_features(HRESULT checked, BOOL structured_buffers) {
  // The HRESULT is tested first, because after a failed check the flag holds nothing the driver
  // said.
  if (FAILED(checked)) return std::unexpected(with_context("Checking GPU device feature support", hresult_error(checked)));
  if (structured_buffers == FALSE) {
    return std::unexpected(quirn::Error("Required feature StructuredBuffer is not supported by GPU/driver"));
  }
  return {};
}

std::expected<DirectXDevices, quirn::Error> create_directx_devices(quirn::GpuAdapterSelection& selection,
                                                                  AdapterSource& source) {
  auto factory = source.create_factory();
  if (!factory) return std::unexpected(with_context(k_factory_context, factory.error()));
  // Started only once there is a factory, so a failure before this leaves the selection untouched.
  // The same attempt goes to creation_order and to record_created.
  const quirn::GpuAdapterSelection::Attempt attempt = selection.begin_creation();
  auto entries = source.enumerate(*factory->Get());
  if (!entries) return std::unexpected(with_context(k_adapter_context, entries.error()));
  // Built in the order of `entries`, so an index from creation_order fits both lists.
  std::vector<quirn::GpuAdapterInfo> infos;
  infos.reserve(entries->size());
  for (const EnumeratedAdapter& entry : *entries) infos.push_back({entry.name, entry.identity});
  for (const std::size_t index : quirn::GpuAdapterSelection::creation_order(infos, attempt)) {
    EnumeratedAdapter& entry = (*entries)[index];
    auto device = source.create_device(entry);
    if (!device) {
      // A failure on one adapter is logged and the next one tried; the caller gets an error only
      // after the last.
      k_devices_log.error("Failed to create a Direct3D 11 device on ", entry.name, ": ", device.error().message());
      continue;
    }
    k_devices_log.info("Using GPU: ", entry.name);
    selection.record_created(attempt, infos[index]);
    k_devices_log.info(level_line(device->level));
    // Taking the adapter out of its entry and the factory out of its result does no harm, as both
    // lists end with this return. The strings recorded above came from `infos`, a copy.
    return DirectXDevices{std::move(entry.adapter), std::move(*factory), std::move(device->device),
                          std::move(device->device_context)};
  }
  return std::unexpected(with_context(k_adapter_context, quirn::Error("No compatible Direct3D 11 graphics adapter")));
}

std::expected<std::vector<quirn::GpuAdapterInfo>, quirn::Error> list_gpu_adapters(AdapterSource& source) {
  auto factory = source.create_factory();
  if (!factory) return std::unexpected(factory.error());
  auto entries = source.enumerate(*factory->Get());
  if (!entries) return std::unexpected(entries.error());
  std::vector<quirn::GpuAdapterInfo> listed;
  for (EnumeratedAdapter& entry : *entries) {
    // The strings may be moved out because `entries` is local and is not read again. Software
    // adapters are left out.
    if (entry.is_hardware) listed.push_back({std::move(entry.name), std::move(entry.identity)});
  }
  return listed;
}

// A failure is logged and comes back as an empty list, which the caller cannot tell from a machine
// without hardware adapters.
std::vector<quirn::GpuAdapterInfo> system_gpu_adapters() {
  auto listed = list_gpu_adapters(*system_adapter_source());
  if (!listed) {
    k_devices_log.error("Listing the graphics adapters: ", listed.error().message());
    return {};
  }
  return std::move(*listed);
}

// Gives one line per adapter, such as "0:51234 Name" for a LUID with high part 0 and low part
// 51234, so two marks differ when an adapter came, went or got a new LUID. Windows keeps LUIDs
// only until a restart, so marks compare within one session. The factory is made anew for each
// call because an existing one keeps the adapter list it started with.
std::string system_adapter_mark() {
  ComPtr<IDXGIFactory1> factory;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.GetAddressOf())))) return {};
  std::string mark;
  for (UINT index = 0; index < 64; ++index) {
    ComPtr<IDXGIAdapter1> adapter;
    // Any failure ends the walk, the normal end of the list included; an adapter whose description
    // fails is only left out of the mark.
    if (FAILED(factory->EnumAdapters1(index, adapter.GetAddressOf())) || !adapter) break;
    DXGI_ADAPTER_DESC1 description{};
    if (FAILED(adapter->GetDesc1(&description))) continue;
    mark += std::to_string(description.AdapterLuid.HighPart) + ':' + std::to_string(description.AdapterLuid.LowPart) +
            ' ' + from_wide_lossy(up_to_nul(description.Description)) + '\n';
  }
  return mark;
}

}  // namespace veska::windows_backend
