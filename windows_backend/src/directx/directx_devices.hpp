#pragma once

// The Direct3D 11 device set every window renderer, the frame clock and the
// text system's GPU state share, and the choice of the adapter it is made on.
// The enumeration and device creation sit behind `AdapterSource`, so that a
// machine with one adapter can still show the preference and the fall-back.

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/error.hpp"
#include "veska/quirn/gpu_adapter.hpp"
#include "veska/windows_backend/gpu_adapters.hpp"

namespace veska::windows_backend {

template <typename T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

struct DirectXDevices {
  ComPtr<IDXGIAdapter1> adapter;
  ComPtr<IDXGIFactory6> dxgi_factory;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> device_context;
};

struct EnumeratedAdapter {
  /// The description up to its first NUL; "Direct3D" when it cannot be read.
  std::string name;
  /// The identity that names the physical adapter across runs; none for
  /// software adapters and when the system gives none.
  std::optional<std::string> identity;
  ComPtr<IDXGIAdapter1> adapter;
  bool is_hardware = false;
};

struct CreatedDevice {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> device_context;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
};

/// Where adapters and devices come from: the system's, or a test's own.
class AdapterSource {
 public:
  virtual ~AdapterSource() = default;
  [[nodiscard]] virtual std::expected<ComPtr<IDXGIFactory6>, quirn::Error> create_factory() = 0;
  [[nodiscard]] virtual std::expected<std::vector<EnumeratedAdapter>, quirn::Error> enumerate(
      IDXGIFactory6& factory) = 0;
  /// A device at 11_1, 11_0 or 10_1 that passed the feature check.
  [[nodiscard]] virtual std::expected<CreatedDevice, quirn::Error> create_device(const EnumeratedAdapter& adapter) = 0;
};

/// DXGI's factory and adapters, Direct3D 11's devices.
[[nodiscard]] std::shared_ptr<AdapterSource> system_adapter_source();

/// Every adapter of the factory in its order; a failing enumeration releases
/// what it gathered.
[[nodiscard]] std::expected<std::vector<EnumeratedAdapter>, quirn::Error> enumerate_adapters(IDXGIFactory6& factory);

/// The device features the renderer needs: refused when the check fails or
/// says no.
[[nodiscard]] std::expected<void, quirn::Error> check_device_features(HRESULT checked, BOOL structured_buffers);

/// The devices on the preferred adapter when it works, else on the first one
/// that does, in enumeration order; the adapter used is recorded in the
/// selection (which drops a preference it could not honour).
[[nodiscard]] std::expected<DirectXDevices, quirn::Error> create_directx_devices(quirn::GpuAdapterSelection& selection,
                                                                               AdapterSource& source);

/// The identity of an adapter the system names no path or key for: its
/// hardware ids as Plug and Play writes them ("PCI\\VEN_10DE&DEV_06CD&
/// SUBSYS_00000000&REV_00"); none without a vendor and device. Two cards of
/// one model share it, and a choice of it takes the first of them.
[[nodiscard]] std::optional<std::string> hardware_id_identity(std::uint32_t vendor, std::uint32_t device,
                                                              std::uint32_t subsystem, std::uint32_t revision);

/// The hardware adapters, for the settings page.
[[nodiscard]] std::expected<std::vector<quirn::GpuAdapterInfo>, quirn::Error> list_gpu_adapters(
    AdapterSource& source);

/// "Creating DXGI factory: 0x887A0002 (…)": a context and the cause.
[[nodiscard]] quirn::Error with_context(std::string_view context, const quirn::Error& cause);

/// The vendor's name by its PCI id.
[[nodiscard]] std::string gpu_vendor_name(std::uint32_t vendor_id);
/// DXGI's 64-bit user-mode driver version as its four 16-bit parts, highest
/// first, joined by ".".
[[nodiscard]] std::string user_mode_driver_version(std::uint64_t version);
/// NVAPI's driver version (566.3 for 56603) and build branch, the branch's
/// invalid UTF-8 replaced.
[[nodiscard]] std::string nvidia_driver_version(std::uint32_t version, std::string_view branch);
/// The adapter's name, vendor and driver version; none, with the cause
/// logged, without an adapter or its description. A driver version that
/// cannot be read is logged and reads "Unknown Driver".
[[nodiscard]] std::optional<AdapterDriverInfo> adapter_driver_info(IDXGIAdapter1* adapter);

}  // namespace veska::windows_backend
