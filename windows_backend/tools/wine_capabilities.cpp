// What the Windows system under the test rig (Wine) gives the calls the
// platform layer makes: one line per check, "name: what it answered".
//
// Each check runs in a child process of this program (the same file, started
// with "--check NAME") that gets 20 s: a call that hangs or crashes inside the
// system ends only its own process, and its line says so. The program ends
// with "N passed, N failed", where a check fails only when it gave no line at
// all or when the system does not report Windows 10.

#include <windows.h>

// Media Foundation's headers first: behind Direct3D's they redefine types.
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <activation.h>
#include <audioclient.h>
#include <d3d11.h>
#include <d3dcompiler.h>
#include <dwmapi.h>
#include <dwrite_3.h>
#include <dxgi1_2.h>
#include <mmdeviceapi.h>
#include <roapi.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <wincred.h>
#include <winstring.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Declared by the system's mfidl.h but not by the toolchain's; mfplat
// exports it.
extern "C" HRESULT WINAPI MFCreateMFByteStreamOnStream(IStream* stream, IMFByteStream** byte_stream);

namespace {

// How long the parent waits for one child before ending it. A wait inside a check has to stay
// below this to be reported by the check itself, as the 10 s wait for process loopback does. The
// "20 s" in the hang message is written out separately and has to change along with it.
constexpr DWORD k_check_milliseconds = 20'000;

// Formats the value as eight hex digits, so E_FAIL reads "0x80004005". The text needs 11 bytes
// with its terminator, and the cast keeps the sign bit as a plain digit.
std::string hr_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Converts to UTF-8 in two calls, the first measuring and the second writing. The length -1 makes
// both count the terminator: L"abc" measures 4, the string is sized to 3, and the fourth byte
// lands on the string's own terminator. A size of 0 (failure) or 1 (empty text) gives an empty
// string.
std::string narrow(const wchar_t* wide) {
  std::string out;
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size > 1) {
    out.resize(static_cast<std::size_t>(size - 1));
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  }
  return out;
}

// Owns one COM reference and gives it back when the scope ends. The checks rely on that timing: an
// inner block or a helper function makes these objects go before CoUninitialize, RoUninitialize or
// MFShutdown runs.
template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  // A copy would release the same reference a second time, so copying is ruled out.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  // Hands out the raw slot for a call to fill, without releasing what it already holds. Use it on
  // an empty object, once; the loops here declare a fresh one per pass for that reason.
  T** out() { return &p; }
  void** out_void() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
};

// A plain top-level window for the calls that need one (not shown).
HWND make_window() {
  // The class is registered under a fixed name and the default procedure handles its messages. The
  // caller has to call DestroyWindow on the result.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VeskaWineCapabilities";
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr,
                         wc.hInstance, nullptr);
}

// Looks an export up at run time, so a system that lacks the module or the function gives nullptr,
// which a check can report, instead of keeping the whole program from starting. The module is
// never freed, so the pointer stays valid until the process ends. The step through void* keeps
// compilers from warning about a cast between unrelated function types.
template <typename F>
F proc(const wchar_t* module, const char* name) {
  HMODULE handle = LoadLibraryW(module);
  return handle ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

// Asks for a hardware device on the default adapter, with the feature levels listed from highest
// to lowest because the runtime takes the first one it can give. There is no fallback to a
// software driver: the failing HRESULT goes back to the caller, which puts it in its line.
HRESULT make_device(ID3D11Device** device) {
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                      D3D_FEATURE_LEVEL_10_0};
  return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels,
                           static_cast<UINT>(std::size(levels)), D3D11_SDK_VERSION, device, nullptr, nullptr);
}

std::string check_d3d11() {
  Com<ID3D11Device> device;
  HRESULT hr = make_device(device.out());
  if (FAILED(hr)) return "D3D11CreateDevice " + hr_text(hr);
  char level[16];
  const unsigned fl = device->GetFeatureLevel();
  // A feature level keeps its major number in bits 12 to 15 and its minor number in bits 8 to 11:
  // 0xB000 gives "11_0" and 0xA100 gives "10_1".
  std::snprintf(level, sizeof level, "%u_%u", (fl >> 12) & 0xF, (fl >> 8) & 0xF);
  Com<IDXGIDevice> dxgi;
  Com<IDXGIAdapter> adapter;
  Com<IDXGIAdapter1> adapter1;
  DXGI_ADAPTER_DESC1 desc{};
  // The chain stops at the first failure, so no later step goes through a pointer that was not
  // filled, and hr holds the code of the step that failed.
  if (FAILED(hr = device->QueryInterface(IID_IDXGIDevice, dxgi.out_void())) ||
      FAILED(hr = dxgi->GetAdapter(adapter.out())) ||
      FAILED(hr = adapter->QueryInterface(IID_IDXGIAdapter1, adapter1.out_void())) ||
      FAILED(hr = adapter1->GetDesc1(&desc)))
    return std::string("feature level ") + level + ", adapter not read " + hr_text(hr);
  char rest[128];
  // Starts with the quote that closes the adapter's name, which is added outside this buffer
  // because its length varies. The shift by 20 turns bytes into MiB: 4294967296 bytes print as
  // 4096.
  std::snprintf(rest, sizeof rest, "\", flags 0x%X%s, vendor 0x%04X, device 0x%04X, %llu MiB video memory",
                desc.Flags, (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) ? " (software)" : "", desc.VendorId,
                desc.DeviceId, static_cast<unsigned long long>(desc.DedicatedVideoMemory >> 20));
  return std::string("feature level ") + level + ", adapter \"" + narrow(desc.Description) + rest;
}

// Walks from the device to its DXGI device, its adapter and the factory that made that adapter. A
// swap chain has to come from the factory the device belongs to, so a newly created factory would
// not do. The caller owns the returned reference; the two steps between are released here.
HRESULT dxgi_factory(ID3D11Device* device, IDXGIFactory2** factory) {
  Com<IDXGIDevice> dxgi;
  Com<IDXGIAdapter> adapter;
  HRESULT hr;
  if (FAILED(hr = device->QueryInterface(IID_IDXGIDevice, dxgi.out_void())) ||
      FAILED(hr = dxgi->GetAdapter(adapter.out())))
    return hr;
  return adapter->GetParent(IID_IDXGIFactory2, reinterpret_cast<void**>(factory));
}

// Describes a 320x240 flip-model swap chain for both swap chain checks. The flip model needs at
// least two buffers and no multisampling, hence BufferCount 2 and SampleDesc.Count 1.
DXGI_SWAP_CHAIN_DESC1 swap_chain_desc(DXGI_SCALING scaling) {
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = 320;
  desc.Height = 240;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.Scaling = scaling;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  // The scaling also tells the two uses apart: STRETCH comes from the composition check, whose
  // surface is blended and so has premultiplied alpha, while NONE comes from the window check,
  // where alpha is ignored.
  desc.AlphaMode = scaling == DXGI_SCALING_STRETCH ? DXGI_ALPHA_MODE_PREMULTIPLIED : DXGI_ALPHA_MODE_IGNORE;
  return desc;
}

// Creates the swap chain on a real window and presents one frame if that worked. A refused swap
// chain is still an answer: its HRESULT goes into the line and Present is skipped.
std::string check_swap_chain_hwnd() {
  Com<ID3D11Device> device;
  Com<IDXGIFactory2> factory;
  HRESULT hr = make_device(device.out());
  if (FAILED(hr)) return "no device " + hr_text(hr);
  if (FAILED(hr = dxgi_factory(device.p, factory.out()))) return "no IDXGIFactory2 " + hr_text(hr);
  HWND window = make_window();
  const DXGI_SWAP_CHAIN_DESC1 desc = swap_chain_desc(DXGI_SCALING_NONE);
  Com<IDXGISwapChain1> chain;
  hr = factory->CreateSwapChainForHwnd(device.p, window, &desc, nullptr, nullptr, chain.out());
  std::string out = "CreateSwapChainForHwnd (FLIP_SEQUENTIAL, 2 BGRA buffers) " + hr_text(hr);
  // The interval 1 asks Present to wait for a vertical blank, as a renderer with vertical sync
  // would.
  if (SUCCEEDED(hr)) out += ", Present " + hr_text(chain->Present(1, 0));
  DestroyWindow(window);
  return out;
}

// Makes two independent tests in one line: the DirectComposition device from dcomp.dll, and a swap
// chain without a window from DXGI. A missing export is noted and does not end the check, since
// the swap chain can work without it.
std::string check_direct_composition() {
  using Create = HRESULT(WINAPI*)(IDXGIDevice*, REFIID, void**);
  auto create = proc<Create>(L"dcomp.dll", "DCompositionCreateDevice");
  Com<ID3D11Device> device;
  HRESULT hr = make_device(device.out());
  if (FAILED(hr)) return "no device " + hr_text(hr);
  std::string out;
  if (!create) {
    out = "DCompositionCreateDevice not exported";
  } else {
    Com<IDXGIDevice> dxgi;
    // Held as a plain IUnknown because nothing is called on it but Release.
    Com<IUnknown> composition;
    device->QueryInterface(IID_IDXGIDevice, dxgi.out_void());
    // IDCompositionDevice's identifier.
    static const GUID k_composition_device = {0xC37EA93A, 0xE7AA, 0x450D, {0xB1, 0x6F, 0x97, 0x46, 0xCB, 0x04, 0x07, 0xF3}};
    out = "DCompositionCreateDevice " + hr_text(create(dxgi.p, k_composition_device, composition.out_void()));
  }
  Com<IDXGIFactory2> factory;
  if (FAILED(hr = dxgi_factory(device.p, factory.out()))) return out + ", no IDXGIFactory2 " + hr_text(hr);
  // A composition swap chain accepts no scaling but STRETCH, so the description differs from the
  // window's.
  const DXGI_SWAP_CHAIN_DESC1 desc = swap_chain_desc(DXGI_SCALING_STRETCH);
  Com<IDXGISwapChain1> chain;
  return out + ", CreateSwapChainForComposition " +
         hr_text(factory->CreateSwapChainForComposition(device.p, &desc, nullptr, chain.out()));
}

std::string check_dwm_timing() {
  DWM_TIMING_INFO info{};
  // The call checks this size to know which layout it was given, so it has to be set first. The
  // rest is zeroed, so a failing call prints zeros and not leftover memory.
  info.cbSize = sizeof info;
  const HRESULT hr = DwmGetCompositionTimingInfo(nullptr, &info);
  char text[200];
  std::snprintf(text, sizeof text, "DwmGetCompositionTimingInfo %s (refresh %u/%u, period %llu QPC ticks)",
                hr_text(hr).c_str(), info.rateRefresh.uiNumerator, info.rateRefresh.uiDenominator,
                static_cast<unsigned long long>(info.qpcRefreshPeriod));
  // Copies the text out before the same buffer is used again for the DwmFlush part.
  std::string out = text;
  constexpr int k_flushes = 10;
  HRESULT flush = S_OK;
  const auto start = std::chrono::steady_clock::now();
  // DwmFlush should block until the next composition, so its average time shows whether it really
  // waits: on a 60 Hz display ten calls take about 167 ms, or 16.7 ms per call, while a figure
  // near 0 means it returns at once. The loop ends at the first failure and keeps that code.
  for (int i = 0; i < k_flushes && SUCCEEDED(flush); ++i) flush = DwmFlush();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::snprintf(text, sizeof text, ", DwmFlush %s, %.2f ms per call over %d", hr_text(flush).c_str(), ms / k_flushes,
                k_flushes);
  return out + text;
}

// Tries two ways to learn about the display adapter: whether the kernel-mode query is exported,
// and then the display configuration calls, down to the device path of the first active path's
// adapter. Each failure returns the text gathered so far with the error added.
std::string check_adapter_identity() {
  // Not exported by every Windows (nor by Wine): only ever looked up.
  const bool kmt = proc<FARPROC>(L"gdi32.dll", "D3DKMTQueryAdapterInfo") != nullptr;
  std::string out = kmt ? "D3DKMTQueryAdapterInfo exported" : "D3DKMTQueryAdapterInfo not exported";
  UINT32 paths = 0;
  UINT32 modes = 0;
  // Gives the array sizes needed. The configuration can change before the query below, which then
  // fails with an error code that the line reports.
  LONG status = GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &paths, &modes);
  if (status != ERROR_SUCCESS) return out + ", GetDisplayConfigBufferSizes error " + std::to_string(status);
  std::vector<DISPLAYCONFIG_PATH_INFO> path_info(paths);
  std::vector<DISPLAYCONFIG_MODE_INFO> mode_info(modes);
  // Takes the array sizes in and puts the counts really filled back into the same variables, so
  // paths, not path_info.size(), is the number to use from here on.
  status = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &paths, path_info.data(), &modes, mode_info.data(), nullptr);
  if (status != ERROR_SUCCESS) return out + ", QueryDisplayConfig error " + std::to_string(status);
  out += ", " + std::to_string(paths) + " active path(s)";
  // With no active path, as on a system without a display, path_info[0] below would read past the
  // end of an empty vector.
  if (paths == 0) return out;
  DISPLAYCONFIG_ADAPTER_NAME name{};
  // The header tells the call what is asked for, how large the whole structure is and which
  // adapter is meant. The call gets a pointer to the header alone and fills the fields behind it,
  // so the size has to be that of the full structure.
  name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_ADAPTER_NAME;
  name.header.size = sizeof name;
  name.header.adapterId = path_info[0].targetInfo.adapterId;
  status = DisplayConfigGetDeviceInfo(&name.header);
  out += ", DisplayConfigGetDeviceInfo(GET_ADAPTER_NAME) ";
  out += status == ERROR_SUCCESS ? "\"" + narrow(name.adapterDevicePath) + "\"" : "error " + std::to_string(status);
  return out;
}

// Loads a font from memory without installing it: the file's bytes go through an in-memory loader
// into a font file, a font set and a collection, whose family names are listed. Each step needs
// the object from the one before, so the first failure ends the check with that call's name and
// code.
std::string check_directwrite_font() {
  std::ifstream file(VESKA_PROBE_FONT, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (bytes.empty()) return std::string("font file not read: ") + VESKA_PROBE_FONT;
  Com<IDWriteFactory5> factory;
  HRESULT hr = DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory5),
                                   reinterpret_cast<IUnknown**>(factory.out()));
  if (FAILED(hr)) return "DWriteCreateFactory(IDWriteFactory5) " + hr_text(hr);
  Com<IDWriteInMemoryFontFileLoader> loader;
  if (FAILED(hr = factory->CreateInMemoryFontFileLoader(loader.out())))
    return "CreateInMemoryFontFileLoader " + hr_text(hr);
  // The factory resolves a font file through its registered loaders, so this has to come before
  // the loader's file reference is used.
  if (FAILED(hr = factory->RegisterFontFileLoader(loader.p))) return "RegisterFontFileLoader " + hr_text(hr);
  Com<IDWriteFontFile> font_file;
  // The null argument is the owner of the memory. Without an owner the loader makes its own copy
  // of the bytes.
  if (FAILED(hr = loader->CreateInMemoryFontFileReference(factory.p, bytes.data(), static_cast<UINT32>(bytes.size()),
                                                          nullptr, font_file.out())))
    return "CreateInMemoryFontFileReference " + hr_text(hr);
  Com<IDWriteFontSetBuilder1> builder;
  Com<IDWriteFontSet> set;
  if (FAILED(hr = factory->CreateFontSetBuilder(builder.out()))) return "CreateFontSetBuilder " + hr_text(hr);
  if (FAILED(hr = builder->AddFontFile(font_file.p))) return "AddFontFile " + hr_text(hr);
  if (FAILED(hr = builder->CreateFontSet(set.out()))) return "CreateFontSet " + hr_text(hr);
  Com<IDWriteFontCollection1> collection;
  // The face count is known by now, so it is reported even when the collection cannot be made.
  // Faces and families differ: a file set with regular and bold of one family gives 2 faces and 1
  // name.
  if (FAILED(hr = factory->CreateFontCollectionFromFontSet(set.p, collection.out())))
    return std::to_string(set->GetFontCount()) + " face(s), CreateFontCollectionFromFontSet " + hr_text(hr);
  std::string out = std::to_string(set->GetFontCount()) + " face(s) from memory, families:";
  for (UINT32 i = 0; i < collection->GetFontFamilyCount(); ++i) {
    Com<IDWriteFontFamily1> family;
    Com<IDWriteLocalizedStrings> names;
    // The "?" remains when the family or its names cannot be read, so the entry still shows in the
    // list.
    wchar_t family_name[128] = L"?";
    if (SUCCEEDED(collection->GetFontFamily(i, family.out())) && SUCCEEDED(family->GetFamilyNames(names.out())))
      names->GetString(0, family_name, static_cast<UINT32>(std::size(family_name)));
    out += " \"" + narrow(family_name) + "\"";
  }
  // Undoes the registration above; until then the factory keeps its own reference to the loader.
  factory->UnregisterFontFileLoader(loader.p);
  return out;
}

// Asks UI Automation for a node on a plain window that has no provider of its own. The code and
// the node are reported separately, because a success code alone does not show that a node came
// back.
std::string check_uia_node() {
  using FromHandle = HRESULT(WINAPI*)(HWND, void**);
  using Release = BOOL(WINAPI*)(void*);
  auto from_handle = proc<FromHandle>(L"uiautomationcore.dll", "UiaNodeFromHandle");
  auto release = proc<Release>(L"uiautomationcore.dll", "UiaNodeRelease");
  if (!from_handle) return "UiaNodeFromHandle not exported";
  HWND window = make_window();
  void* node = nullptr;
  const HRESULT hr = from_handle(window, &node);
  std::string out = "UiaNodeFromHandle " + hr_text(hr) + (node ? ", a node" : ", no node");
  // The node is a handle, not a COM object, so it goes back through UiaNodeRelease, and before its
  // window is destroyed.
  if (node && release) release(node);
  DestroyWindow(window);
  return out;
}

// Asks for a runtime class's activation factory, which shows whether the class is registered,
// without creating an instance. The caller must have called RoInitialize. The factory is released
// when this function returns, so callers can uninitialize right after it.
std::string activation_factory(const wchar_t* class_name) {
  HSTRING name = nullptr;
  HRESULT hr = WindowsCreateString(class_name, static_cast<UINT32>(wcslen(class_name)), &name);
  if (FAILED(hr)) return "WindowsCreateString " + hr_text(hr);
  // IActivationFactory's identifier (the import library lacks it).
  static const GUID k_activation_factory = {0x00000035, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  Com<IActivationFactory> factory;
  hr = RoGetActivationFactory(name, k_activation_factory, factory.out_void());
  // The string is needed just for the lookup and is deleted whether or not that succeeded.
  WindowsDeleteString(name);
  return "RoGetActivationFactory " + hr_text(hr);
}

// Wraps one factory lookup in the runtime's start and stop. RoUninitialize is skipped when
// RoInitialize failed, since the two must balance.
std::string check_winrt(const wchar_t* class_name) {
  const HRESULT hr = RoInitialize(RO_INIT_MULTITHREADED);
  if (FAILED(hr)) return "RoInitialize " + hr_text(hr);
  std::string out = activation_factory(class_name);
  RoUninitialize();
  return out;
}

// Tries to store a generic credential with a blob of the given size and says whether the system
// took it. A stored one is deleted at once, so no test entry stays in the user's credential store.
std::string cred_write(std::size_t blob_size) {
  std::vector<BYTE> blob(blob_size, 0x5A);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  // A writable array, because TargetName is a pointer to non-const characters.
  wchar_t target[] = L"veska-wine-capabilities";
  credential.TargetName = target;
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = blob.data();
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  std::string out = std::to_string(blob_size) + " bytes ";
  if (CredWriteW(&credential, 0)) {
    out += "written";
    CredDeleteW(target, CRED_TYPE_GENERIC, 0);
  } else {
    out += "refused (error " + std::to_string(GetLastError()) + ")";
  }
  return out;
}

// Probes both sides of the limit: 2560 bytes is CRED_MAX_CREDENTIAL_BLOB_SIZE (5 * 512), so
// Windows takes the first and refuses the second. A system that writes 2561 bytes does not enforce
// the limit.
std::string check_cred_write() { return "CredWriteW " + cred_write(2560) + ", " + cred_write(2561); }

// Opens a jump list under a test application identifier and drops it again. The apartment is
// single-threaded, as is usual for shell objects.
std::string check_jump_list() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return "CoInitializeEx " + hr_text(hr);
  std::string out;
  {
    // The inner block releases the list and the removed items before CoUninitialize; releasing
    // them later would call into COM after it was shut down.
    Com<ICustomDestinationList> list;
    hr = CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_INPROC_SERVER, IID_ICustomDestinationList,
                          list.out_void());
    out = "CoCreateInstance(DestinationList) " + hr_text(hr);
    if (SUCCEEDED(hr)) {
      out += ", SetAppID " + hr_text(list->SetAppID(L"Veska.Desktop.Probe"));
      UINT slots = 0;
      Com<IObjectArray> removed;
      // Kept apart from the next statement so that slots is filled before it is printed.
      out += ", BeginList " + hr_text(list->BeginList(&slots, IID_IObjectArray, removed.out_void()));
      // Ends the transaction without committing it, so no jump list is changed.
      out += " (" + std::to_string(slots) + " slots), AbortList " + hr_text(list->AbortList());
    }
  }
  CoUninitialize();
  return out;
}

// Creates a power request with a reason text, sets it to keep the display on and takes it back.
// The line tells which of these steps the system supports.
std::string check_power_request() {
  REASON_CONTEXT reason{};
  reason.Version = POWER_REQUEST_CONTEXT_VERSION;
  reason.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
  wchar_t text[] = L"A call is in progress";
  reason.Reason.SimpleReasonString = text;
  HANDLE request = PowerCreateRequest(&reason);
  // This call reports failure with INVALID_HANDLE_VALUE, not with null, so a null test would miss
  // it.
  if (request == INVALID_HANDLE_VALUE) return "PowerCreateRequest error " + std::to_string(GetLastError());
  std::string out = "PowerCreateRequest a handle";
  const bool set = PowerSetRequest(request, PowerRequestDisplayRequired) != 0;
  out += set ? ", PowerSetRequest(display) set" : ", PowerSetRequest(display) error " + std::to_string(GetLastError());
  // Clears just what was really set, so that set and clear stay balanced.
  if (set) out += PowerClearRequest(request, PowerRequestDisplayRequired) ? ", cleared" : ", not cleared";
  CloseHandle(request);
  return out;
}

// The version the system reports to a program that asks the kernel directly
// (GetVersionEx answers by the program's manifest, this one does not).
bool windows_version(std::string& out) {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get = proc<GetVersion>(L"ntdll.dll", "RtlGetVersion");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // RtlGetVersion returns an NTSTATUS, where 0 is success. A missing export is treated like a
  // failed call.
  if (!get || get(&info) != 0) {
    out = "RtlGetVersion failed";
    return false;
  }
  out = "RtlGetVersion " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
        " build " + std::to_string(info.dwBuildNumber);
  // Windows 11 also reports major version 10 and differs by its build number, so it passes this
  // test too.
  return info.dwMajorVersion == 10;
}

std::string check_windows_version() {
  std::string out;
  // The parent in wmain looks for exactly "(not Windows 10)" to count this check as failed, so
  // both texts have to change together. A failed version query gets the same suffix and therefore
  // fails as well.
  return windows_version(out) ? out : out + " (not Windows 10)";
}

// The HLSL the system's shader compiler takes: one small shader per construct
// the renderer's shaders use, compiled for shader model 4.1.
std::string check_hlsl_compiler() {
  auto compile = proc<pD3DCompile>(L"d3dcompiler_47.dll", "D3DCompile");
  if (!compile) return "d3dcompiler_47.dll has no D3DCompile";
  // One shader to try: the name is what the list of refusals shows. Its entry point has to be
  // called main, because attempt compiles that one.
  struct Construct {
    const char* name;
    const char* profile;
    const char* source;
  };
  static const Construct constructs[] = {
      {"StructuredBuffer", "ps_4_1",
       "struct R { float4 b; }; StructuredBuffer<R> r : register(t1);\n"
       "float4 main() : SV_Target { return r[0].b; }"},
      {"ByteAddressBuffer", "ps_4_1",
       "ByteAddressBuffer r : register(t1); float4 main() : SV_Target { return float(r.Load(0)); }"},
      {"Buffer", "ps_4_1", "Buffer<float4> r : register(t1); float4 main() : SV_Target { return r.Load(0); }"},
      {"SV_VertexID", "vs_4_1", "float4 main(uint v : SV_VertexID) : SV_Position { return float(v & 1); }"},
      {"SV_InstanceID", "vs_4_1", "float4 main(uint i : SV_InstanceID) : SV_Position { return float(i); }"},
      {"SV_ClipDistance", "vs_4_1",
       "struct V { float4 p : SV_Position; float4 c : SV_ClipDistance0; };\n"
       "V main() { V v; v.p = 0; v.c = 1; return v; }"},
      {"nointerpolation", "ps_4_1",
       "float4 main(nointerpolation uint i : TEXCOORD0) : SV_Target { return float(i); }"},
      {"dual-source output", "ps_4_1",
       "struct O { float4 c : SV_Target0; float4 k : SV_Target1; }; O main() { O o; o.c = 1; o.k = 0; return o; }"},
      {"unsigned literal", "ps_4_1", "float4 main() : SV_Target { return float(3u); }"},
      {"user function", "ps_4_1", "float f(float x) { return x * 2.0; } float4 main() : SV_Target { return f(1.0); }"},
      {"ternary", "ps_4_1", "float4 main(float4 p : SV_Position) : SV_Target { return p.x < 1.0 ? 1.0 : 0.0; }"},
      {"indexed local array", "ps_4_1",
       "float4 main(float4 p : SV_Position) : SV_Target { float a[2]; a[0] = 1; a[1] = 2; return a[int(p.x) & 1]; }"},
      {"asfloat", "ps_4_1", "float4 main(uint u : TEXCOORD0) : SV_Target { return asfloat(u); }"},
      {"discard", "ps_4_1", "float4 main(float4 p : SV_Position) : SV_Target { if (p.x < 1.0) discard; return 1; }"},
      {"Texture2D.Load", "ps_4_1",
       "Texture2D<uint4> t : register(t0); float4 main(float4 p : SV_Position) : SV_Target "
       "{ return float(t.Load(int3(p.xy, 0)).x); }"},
      {"Texture2D.Sample", "ps_4_1",
       "Texture2D t : register(t0); SamplerState s : register(s0); float4 main(float2 c : TEXCOORD0) : SV_Target "
       "{ return t.Sample(s, c); }"},
      {"Texture2D.SampleLevel", "ps_4_1",
       "Texture2D t : register(t0); SamplerState s : register(s0); float4 main(float2 c : TEXCOORD0) : SV_Target "
       "{ return t.SampleLevel(s, c, 0.0); }"},
      {"GetDimensions", "ps_4_1",
       "Texture2D t : register(t0); float4 main() : SV_Target { uint w, h; t.GetDimensions(w, h); return float(w); }"},
      {"Texture2DMS", "ps_4_1",
       "Texture2DMS<float4> t : register(t0); float4 main(float4 p : SV_Position) : SV_Target "
       "{ return t.Load(int2(p.xy), 0); }"},
      {"ddx", "ps_4_1", "float4 main(float2 c : TEXCOORD0) : SV_Target { return ddx(c.x); }"},
  };
  // Intrinsics that need no shader of their own: the loop below builds one around each name. A new
  // entry that takes more than one argument also has to be added to the tests there.
  static const char* const intrinsics[] = {"abs", "sqrt", "floor", "ceil", "frac", "trunc", "sign", "sin", "cos",
                                           "exp", "exp2", "pow", "atan2", "fmod", "radians", "length", "lerp",
                                           "saturate", "clamp", "min", "max", "dot"};
  std::string refused;
  int count = 0;
  // Compiles one shader and adds its name to the list when it is refused. The compiler's messages
  // are released unread, since the line says what is refused and not why. A success code without
  // bytecode counts as refused.
  auto attempt = [&](const std::string& name, const char* profile, const std::string& source) {
    ++count;
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = compile(source.data(), source.size(), "probe.hlsl", nullptr, nullptr, "main", profile,
                               D3DCOMPILE_ENABLE_STRICTNESS, 0, &code, &errors);
    if (FAILED(hr) || !code) refused += (refused.empty() ? "" : ", ") + name;
    if (code) code->Release();
    if (errors) errors->Release();
  };
  for (const Construct& c : constructs) attempt(c.name, c.profile, c.source);
  for (const char* f : intrinsics) {
    const std::string name = f;
    // Picks the arguments: "sin" becomes "sin(p.x)", "pow" becomes "pow(p.x, p.y)" and "lerp"
    // becomes "lerp(p.x, p.y, p.z)". The names with three arguments are also in this test, but the
    // next statement checks them first.
    const bool two = name == "pow" || name == "atan2" || name == "fmod" || name == "min" || name == "max" ||
                     name == "dot" || name == "lerp" || name == "clamp";
    const std::string args = name == "lerp" || name == "clamp" ? "(p.x, p.y, p.z)" : two ? "(p.x, p.y)" : "(p.x)";
    // The arguments come from the pixel's position, which is unknown at compile time, so the
    // compiler cannot fold the call into a constant and has to generate code for it.
    attempt(name + "()", "ps_4_1",
            "float4 main(float4 p : SV_Position) : SV_Target { return float4(" + name + args + ", 0, 0, 1); }");
  }
  // With the tables above, 20 constructs and 22 intrinsics, a compiler that takes everything gives
  // "42 constructs, refused: none".
  return std::to_string(count) + " constructs, refused: " + (refused.empty() ? "none" : refused);
}

// Media Foundation's start and stop, as the media runtime makes them.
std::string check_mf_startup() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return "CoInitializeEx " + hr_text(hr);
  hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  std::string out = "MFStartup " + hr_text(hr);
  // MFShutdown is called just for a start that succeeded, and before COM is closed, in the reverse
  // order of the starts.
  if (SUCCEEDED(hr)) out += ", MFShutdown " + hr_text(MFShutdown());
  CoUninitialize();
  return out;
}

// How many transforms MFTEnumEx lists for one H.264 direction, with the given
// flags; each found transform's name follows.
std::string enum_transforms(bool encoder, UINT32 flags) {
  MFT_REGISTER_TYPE_INFO raw{MFMediaType_Video, MFVideoFormat_NV12};
  MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** found = nullptr;
  UINT32 count = 0;
  // An encoder is matched by both ends, NV12 in and H.264 out. A decoder is matched by its H.264
  // input alone; the null output type accepts whatever it produces.
  const HRESULT hr = MFTEnumEx(encoder ? MFT_CATEGORY_VIDEO_ENCODER : MFT_CATEGORY_VIDEO_DECODER, flags,
                               encoder ? &raw : &h264, encoder ? &h264 : nullptr, &found, &count);
  if (FAILED(hr)) return hr_text(hr);
  std::string out = std::to_string(count);
  std::string names;
  // The caller owns the array and each activation object in it, so the objects are released one by
  // one and the array is freed after the loop. The transforms themselves are never created, only
  // listed.
  for (UINT32 i = 0; i < count; ++i) {
    wchar_t* name = nullptr;
    UINT32 length = 0;
    // The name is allocated by the call and has to be freed with CoTaskMemFree. A transform
    // without one is listed as "unnamed", so the names still match the count.
    const bool named = SUCCEEDED(found[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length));
    names += std::string(names.empty() ? "" : ", ") + (named ? "\"" + narrow(name) + "\"" : "unnamed");
    if (named) CoTaskMemFree(name);
    found[i]->Release();
  }
  // Two transforms give a text like 2 ("A", "B"); none gives a bare 0.
  if (!names.empty()) out += " (" + names + ")";
  CoTaskMemFree(found);
  return out;
}

// Lists H.264 encoders and decoders, hardware and software apart, in one line. Media Foundation
// has to be running for the listing, and every path that started COM also closes it.
std::string check_mft_h264() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return "CoInitializeEx " + hr_text(hr);
  hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) {
    CoUninitialize();
    return "MFStartup " + hr_text(hr);
  }
  constexpr UINT32 k_hardware = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER;
  // Synchronous, asynchronous and locally registered transforms together stand for software;
  // hardware ones need their own flag, which is absent here.
  constexpr UINT32 k_software =
      MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;
  const std::string out = "encoders hardware " + enum_transforms(true, k_hardware) + ", software " +
                          enum_transforms(true, k_software) + "; decoders hardware " +
                          enum_transforms(false, k_hardware) + ", software " + enum_transforms(false, k_software);
  MFShutdown();
  CoUninitialize();
  return out;
}

// The name of a video subtype the source reader may offer.
std::string subtype_name(const GUID& subtype) {
  struct Named {
    const GUID* id;
    const char* name;
  };
  const Named names[] = {{&MFVideoFormat_H264, "H.264"}, {&MFVideoFormat_NV12, "NV12"}, {&MFVideoFormat_I420, "I420"},
                         {&MFVideoFormat_IYUV, "IYUV"},  {&MFVideoFormat_YV12, "YV12"}, {&MFVideoFormat_YUY2, "YUY2"},
                         {&MFVideoFormat_RGB32, "RGB32"}, {&MFVideoFormat_ARGB32, "ARGB32"}};
  for (const Named& named : names) {
    if (*named.id == subtype) return named.name;
  }
  char text[16];
  // An unlisted subtype is shown by the first field of its GUID, which for many video formats is
  // the FOURCC with its first letter in the lowest byte: HEVC reads 0x43564548.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(subtype.Data1));
  return text;
}

// The source reader on an MP4 clip given by VESKA_PROBE_CLIP (a Windows path)
// as the clip reader opens one: the bytes in a memory stream, the first video
// stream alone, its native types, RGB32 asked for and then NV12, and the
// samples read to the end; without a clip the check says so.
std::string check_source_reader() {
  const char* clip = std::getenv("VESKA_PROBE_CLIP");
  // An unset variable and an empty one are treated alike. This is an ordinary answer, so a run
  // without a clip does not count as a failure.
  if (!clip || !*clip) return "no clip given (VESKA_PROBE_CLIP)";
  std::ifstream in(clip, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty()) return std::string("the clip ") + clip + " could not be read";
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return "CoInitializeEx " + hr_text(hr);
  std::string out;
  if (FAILED(hr = MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
    out = "MFStartup " + hr_text(hr);
  } else {
    {
      // These objects live in a block of their own so that they are released before MFShutdown and
      // CoUninitialize.
      Com<IStream> memory;
      Com<IMFByteStream> stream;
      Com<IMFAttributes> stream_attributes;
      Com<IMFAttributes> attributes;
      Com<IMFSourceReader> reader;
      // SHCreateMemStream copies the bytes and returns null when it fails, without a code, so
      // E_OUTOFMEMORY stands in for one.
      memory.p = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
      hr = memory.p ? MFCreateMFByteStreamOnStream(memory.p, stream.out()) : E_OUTOFMEMORY;
      if (FAILED(hr)) {
        out = "MFCreateMFByteStreamOnStream " + hr_text(hr);
      } else {
        // A memory stream has no file name whose extension could tell the format, so the content
        // type names it for Media Foundation.
        if (SUCCEEDED(stream->QueryInterface(IID_IMFAttributes, stream_attributes.out_void())))
          stream_attributes->SetString(MF_BYTESTREAM_CONTENT_TYPE, L"video/mp4");
        MFCreateAttributes(attributes.out(), 1);
        // Lets the reader convert the decoder's YUV output to RGB32. Without it the RGB32 request
        // below would normally be refused.
        if (attributes.p) attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
        hr = MFCreateSourceReaderFromByteStream(stream.p, attributes.p, reader.out());
        out = "MFCreateSourceReaderFromByteStream (memory stream) " + hr_text(hr);
      }
      // Null when the byte stream or the reader could not be made; out then already names the call
      // that failed.
      if (reader.p) {
        const DWORD video = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
        PROPVARIANT duration;
        // Initialized first so that PropVariantClear below is valid even if the query fails.
        PropVariantInit(&duration);
        if (SUCCEEDED(reader->GetPresentationAttribute(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE),
                                                       MF_PD_DURATION, &duration)) &&
            duration.vt == VT_UI8)
          out += ", duration " + std::to_string(duration.uhVal.QuadPart);
        PropVariantClear(&duration);
        // The order matters: everything off first, then the first video stream on. The other way
        // round would switch the video off again, and with audio left on the reader would decode
        // data that nobody reads.
        reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
        reader->SetStreamSelection(video, TRUE);
        std::string natives;
        // The reader fails the call once the index is past the last type, which ends the loop; 16
        // is just an upper bound. The frame size is printed for the first type alone.
        for (DWORD i = 0; i < 16; ++i) {
          Com<IMFMediaType> native;
          if (FAILED(reader->GetNativeMediaType(video, i, native.out()))) break;
          GUID subtype{};
          UINT32 width = 0;
          UINT32 height = 0;
          native->GetGUID(MF_MT_SUBTYPE, &subtype);
          MFGetAttributeSize(native.p, MF_MT_FRAME_SIZE, &width, &height);
          natives += (natives.empty() ? "" : " ") + subtype_name(subtype);
          if (i == 0) natives += " " + std::to_string(width) + "x" + std::to_string(height);
        }
        out += ", native types: " + (natives.empty() ? std::string("none") : natives);
        // RGB32 is tried first and NV12 only if it is refused. Afterwards hr holds the result of
        // the last attempt, which decides whether any samples are read.
        for (const GUID* subtype : {&MFVideoFormat_RGB32, &MFVideoFormat_NV12}) {
          Com<IMFMediaType> asked;
          MFCreateMediaType(asked.out());
          asked->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
          asked->SetGUID(MF_MT_SUBTYPE, *subtype);
          hr = reader->SetCurrentMediaType(video, nullptr, asked.p);
          out += ", SetCurrentMediaType(" + subtype_name(*subtype) + ") " + hr_text(hr);
          if (SUCCEEDED(hr)) break;
        }
        if (SUCCEEDED(hr)) {
          Com<IMFMediaType> current;
          UINT32 stride = 0;
          UINT32 aperture = 0;
          // The stride is stored unsigned but means a signed number, negative for an image stored
          // bottom row first: 4294962176 prints as -5120. For the aperture the blob's size is
          // queried just to see whether it is there.
          if (SUCCEEDED(reader->GetCurrentMediaType(video, current.out()))) {
            out += std::string(", stride ") +
                   (SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) ? std::to_string(static_cast<INT32>(stride))
                                                                               : "not stated") +
                   ", aperture " +
                   (SUCCEEDED(current->GetBlobSize(MF_MT_MINIMUM_DISPLAY_APERTURE, &aperture)) ? "stated" : "not stated");
          }
          // Stays 0 when no sample arrives; the line then shows the first frame at -1 with 0
          // bytes.
          int frames = 0;
          LONGLONG first = -1;
          DWORD first_length = 0;
          HRESULT read = S_OK;
          // Bounds the reading at 450 calls, about 15 s of video at 30 frames per second, so a
          // long clip ends with a count instead of using up the check's time.
          for (int i = 0; i < 450; ++i) {
            DWORD flags = 0;
            LONGLONG time = 0;
            Com<IMFSample> sample;
            read = reader->ReadSample(video, 0, nullptr, &flags, &time, sample.out());
            if (FAILED(read) || (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR))) break;
            // A successful read may bring no sample, for instance at a gap in the stream, so this
            // pass is not counted and reading goes on.
            if (!sample.p) continue;
            if (frames++ == 0) {
              first = time;
              // The length helps to tell what was delivered: a 1280x720 frame takes 3686400 bytes
              // as RGB32 and 1382400 as NV12 when its rows have no padding.
              sample->GetTotalLength(&first_length);
            }
          }
          out += ", " + std::to_string(frames) + " frame(s) read (the first at " + std::to_string(first) + ", " +
                 std::to_string(first_length) + " bytes), last ReadSample " + hr_text(read);
        }
      }
    }
    MFShutdown();
  }
  CoUninitialize();
  return out;
}

// Creates the object that shares a Direct3D device with Media Foundation and hands it a device.
// The inner block releases both before MFShutdown.
std::string check_dxgi_device_manager() {
  HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) return "MFStartup " + hr_text(hr);
  std::string out;
  {
    // Given out with the manager; ResetDevice accepts a device only together with this token.
    UINT token = 0;
    Com<IMFDXGIDeviceManager> manager;
    hr = MFCreateDXGIDeviceManager(&token, manager.out());
    out = "MFCreateDXGIDeviceManager " + hr_text(hr);
    Com<ID3D11Device> device;
    if (SUCCEEDED(hr) && SUCCEEDED(hr = make_device(device.out())))
      out += ", ResetDevice " + hr_text(manager->ResetDevice(device.p, token));
  }
  MFShutdown();
  return out;
}

// Looks for the parts screen capture needs, namely the bridge from DXGI to the runtime's Direct3D
// device and the activation factories of four classes. Nothing is captured and no picker is
// opened.
std::string check_graphics_capture() {
  const HRESULT hr = RoInitialize(RO_INIT_MULTITHREADED);
  if (FAILED(hr)) return "RoInitialize " + hr_text(hr);
  const bool interop = proc<FARPROC>(L"d3d11.dll", "CreateDirect3D11DeviceFromDXGIDevice") != nullptr;
  std::string out = std::string("CreateDirect3D11DeviceFromDXGIDevice ") + (interop ? "exported" : "not exported");
  static const wchar_t* const classes[] = {L"Windows.Graphics.Capture.GraphicsCaptureItem",
                                           L"Windows.Graphics.Capture.GraphicsCapturePicker",
                                           L"Windows.Graphics.Capture.Direct3D11CaptureFramePool",
                                           L"Windows.Graphics.Capture.GraphicsCaptureSession"};
  // Skips the 25 characters of "Windows.Graphics.Capture." so that the line shows the short class
  // name. An added class has to share that prefix.
  for (const wchar_t* name : classes) out += ", " + narrow(name + 25) + " " + activation_factory(name);
  RoUninitialize();
  return out;
}

// Process loopback's activation: the parameters' layout as the system reads it.
enum class ActivationType : DWORD { Default = 0, ProcessLoopback = 1 };
// The DWORD base fixes the size at four bytes, which the blob layout below depends on.
enum class LoopbackMode : DWORD { IncludeTree = 0, ExcludeTree = 1 };
// Handed over as raw bytes in a PROPVARIANT, so order and sizes are the contract: three 32-bit
// values, 12 bytes without padding.
struct LoopbackActivation {
  ActivationType type;
  DWORD target_process;
  LoopbackMode mode;
};

// Turns the asynchronous activation into something check_process_loopback can wait for: the system
// calls ActivateCompleted on its own thread, which sets the event, and the waiting thread then
// fetches the result from the operation.
class ActivationDone final : public IActivateAudioInterfaceCompletionHandler {
 public:
  // A manual-reset event that starts unset. It stays set once signalled, so a completion that
  // arrives before the wait begins is still seen.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~ActivationDone() { CloseHandle(done); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    // IAgileObject: the system calls back on a thread of its own.
    static const GUID k_agile = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
    // An activation handler has to be agile, so answering for this third identifier matters:
    // without it the system refuses the handler.
    if (id == IID_IUnknown || id == __uuidof(IActivateAudioInterfaceCompletionHandler) || id == k_agile) {
      *out = this;
      // A pointer given out by QueryInterface carries a reference of its own, which the receiver
      // releases.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Counts but never deletes, because the object is a local variable of the check and not on the
  // heap.
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    SetEvent(done);
    return S_OK;
  }

 private:
  // Atomic because the system takes and drops references from another thread. It starts at 1 for
  // the owner.
  std::atomic<ULONG> references_{1};
};

// Activates an audio client that would record what this very process and its children play. It
// stops at the activation and records nothing.
std::string check_process_loopback() {
  using Activate = HRESULT(WINAPI*)(LPCWSTR, REFIID, PROPVARIANT*, IActivateAudioInterfaceCompletionHandler*,
                                    IActivateAudioInterfaceAsyncOperation**);
  auto activate = proc<Activate>(L"mmdevapi.dll", "ActivateAudioInterfaceAsync");
  if (!activate) return "ActivateAudioInterfaceAsync not exported";
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return "CoInitializeEx " + hr_text(hr);
  std::string out;
  {
    LoopbackActivation params{ActivationType::ProcessLoopback, GetCurrentProcessId(), LoopbackMode::IncludeTree};
    PROPVARIANT argument{};
    // The blob points at the local params, so the argument must not go through PropVariantClear,
    // which would try to free that memory.
    argument.vt = VT_BLOB;
    argument.blob.cbSize = sizeof params;
    argument.blob.pBlobData = reinterpret_cast<BYTE*>(&params);
    ActivationDone handler;
    Com<IActivateAudioInterfaceAsyncOperation> operation;
    hr = activate(L"VAD\\Process_Loopback", __uuidof(IAudioClient), &argument, &handler, operation.out());
    out = "ActivateAudioInterfaceAsync(VAD\\Process_Loopback) " + hr_text(hr);
    if (SUCCEEDED(hr) && operation.p) {
      // Shorter than the parent's limit of 20 s, so a missing completion is reported here in words
      // and not as a hang.
      if (WaitForSingleObject(handler.done, 10'000) != WAIT_OBJECT_0) {
        out += ", no completion in 10 s";
      } else {
        HRESULT result = S_OK;
        Com<IUnknown> client;
        // Two codes come back: hr says whether the result could be fetched, and result says
        // whether the activation itself worked. Both are printed, because the first can succeed
        // when the second does not.
        hr = operation->GetActivateResult(&result, client.out());
        out += ", GetActivateResult " + hr_text(hr) + " (activation " + hr_text(result) + ")";
      }
    }
  }
  CoUninitialize();
  return out;
}

// One direction's active endpoints and its default's identifier and shared-mode format.
std::string endpoints(IMMDeviceEnumerator* enumerator, EDataFlow flow) {
  // Goes from the list of endpoints to the default one, its audio client and its mix format. Every
  // failure returns the part gathered so far, so a system with no sound device still gives "0
  // active, no default" and a code.
  Com<IMMDeviceCollection> all;
  HRESULT hr = enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, all.out());
  if (FAILED(hr)) return "EnumAudioEndpoints " + hr_text(hr);
  UINT count = 0;
  all->GetCount(&count);
  std::string out = std::to_string(count) + " active";
  Com<IMMDevice> device;
  if (FAILED(hr = enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.out())))
    return out + ", no default " + hr_text(hr);
  wchar_t* id = nullptr;
  if (SUCCEEDED(device->GetId(&id))) {
    out += ", default \"" + narrow(id) + "\"";
    // The identifier, like the mix format below, is allocated by the call and belongs to the
    // caller.
    CoTaskMemFree(id);
  }
  Com<IAudioClient> client;
  if (FAILED(hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.out_void())))
    return out + ", Activate(IAudioClient) " + hr_text(hr);
  WAVEFORMATEX* format = nullptr;
  if (FAILED(hr = client->GetMixFormat(&format))) return out + ", GetMixFormat " + hr_text(hr);
  char text[96];
  // A typical result is "48000 Hz 2 ch 32 bit tag 0xFFFE", where 0xFFFE is WAVE_FORMAT_EXTENSIBLE:
  // the real sample type is then in the extended part, which is not printed.
  std::snprintf(text, sizeof text, ", mix format %lu Hz %u ch %u bit tag 0x%04X",
                static_cast<unsigned long>(format->nSamplesPerSec), format->nChannels, format->wBitsPerSample,
                format->wFormatTag);
  CoTaskMemFree(format);
  return out + text;
}

// Reports playback and recording endpoints in one line. The enumerator sits in an inner block so
// that it is released before COM is closed.
std::string check_audio_endpoints() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return "CoInitializeEx " + hr_text(hr);
  std::string out;
  {
    Com<IMMDeviceEnumerator> enumerator;
    hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                          enumerator.out_void());
    if (FAILED(hr))
      out = "CoCreateInstance(MMDeviceEnumerator) " + hr_text(hr);
    else
      out = "render: " + endpoints(enumerator.p, eRender) + "; capture: " + endpoints(enumerator.p, eCapture);
  }
  CoUninitialize();
  return out;
}

// The name serves as the label of the output line and as the argument that selects the check in
// the child. It goes onto the command line unquoted and is widened character by character, so it
// has to be ASCII without spaces.
struct Check {
  const char* name;
  std::string (*run)();
};

// Both modes of the program read this table: the parent runs it from top to bottom, and the child
// finds its check by name. The lambdas capture nothing, so they convert to the plain function
// pointer and can supply a class name. The name "windows_version" is also compared in wmain.
const Check k_checks[] = {
    {"d3d11_device", check_d3d11},
    {"swap_chain_hwnd", check_swap_chain_hwnd},
    {"direct_composition", check_direct_composition},
    {"dwm_timing", check_dwm_timing},
    {"adapter_identity", check_adapter_identity},
    {"directwrite_memory_font", check_directwrite_font},
    {"uia_node_from_handle", check_uia_node},
    {"toast_notification_manager",
     [] { return check_winrt(L"Windows.UI.Notifications.ToastNotificationManager"); }},
    {"xml_document", [] { return check_winrt(L"Windows.Data.Xml.Dom.XmlDocument"); }},
    {"ui_settings", [] { return check_winrt(L"Windows.UI.ViewManagement.UISettings"); }},
    {"data_protection_provider",
     [] { return check_winrt(L"Windows.Security.Cryptography.DataProtection.DataProtectionProvider"); }},
    {"cred_write", check_cred_write},
    {"custom_destination_list", check_jump_list},
    {"power_request", check_power_request},
    {"hlsl_compiler", check_hlsl_compiler},
    {"mf_startup", check_mf_startup},
    {"mft_h264", check_mft_h264},
    {"source_reader_clip", check_source_reader},
    {"dxgi_device_manager", check_dxgi_device_manager},
    {"graphics_capture", check_graphics_capture},
    {"process_loopback", check_process_loopback},
    {"audio_endpoints", check_audio_endpoints},
    {"windows_version", check_windows_version},
};

// Runs one check in a child process; gives its line, or what became of it
// (`gave_line` false when the child ended without one: a hang is an answer).
std::string run_child(const Check& check, bool& gave_line) {
  gave_line = false;
  // TRUE makes both pipe ends inheritable, which the child needs for the write end.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // Asks for a buffer of 65536 bytes. The parent reads only after the child has ended, so the
  // child's output has to fit in it; a child blocked on a full pipe would look like a hang.
  if (!CreatePipe(&read_end, &write_end, &inherit, 1 << 16)) return "no pipe";
  // Keeps the read end out of the child, which has no use for it.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Quoted because the program's path may contain spaces.
  std::wstring command = L"\"" + std::wstring(self) + L"\" --check ";
  for (const char* c = check.name; *c; ++c) command += static_cast<wchar_t>(*c);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  // Handles have to be inherited for the redirected output to work. The command line is passed
  // through data() because CreateProcessW needs a writable buffer.
  const BOOL started =
      CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The child holds its own copy. With this one closed, the parent no longer counts as a writer of
  // the pipe.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return "not started (error " + std::to_string(GetLastError()) + ")";
  }
  std::string answer;
  const DWORD waited = WaitForSingleObject(process.hProcess, k_check_milliseconds);
  if (waited != WAIT_OBJECT_0) {
    // Termination is asynchronous, so the wait after it gives the process up to 5 s to be really
    // gone before its output is read.
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
    answer = "hang (no answer in 20 s)";
    gave_line = true;
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::string output;
  DWORD available = 0;
  // Peeking first takes just what is already there. A plain read would block if another process
  // still held the write end, such as one the check started.
  while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) break;
    output.append(buffer, got);
  }
  CloseHandle(read_end);
  const std::string mark = "answer: ";
  // Standard error shares the pipe, so messages from the system may come before the answer. The
  // mark has to match what the child prints in wmain, and the last one counts.
  const auto at = output.rfind(mark);
  // A hang has filled answer already and keeps its own text, whatever the child wrote before it
  // was stopped.
  if (answer.empty() && at != std::string::npos) {
    gave_line = true;
    answer = output.substr(at + mark.size());
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  } else if (answer.empty()) {
    char text[64];
    // Reached when the child ended in time but printed no answer. An access violation shows as
    // 0xC0000005, and a name missing from the table as 0x00000002, the child's own return value.
    std::snprintf(text, sizeof text, "crashed (exit code 0x%08lX)", static_cast<unsigned long>(exit_code));
    answer = text;
  }
  return answer;
}

}  // namespace

// One program with two roles: with "--check NAME" it runs that check and prints its answer, and
// otherwise it starts itself once per table entry and adds up the results.
int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"--check") == 0) {
    // A check that crashes ends its process with the exception's code, without
    // the system's crash dialog or debugger, which would wait for a user.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
    for (const Check& check : k_checks) {
      std::wstring name;
      for (const char* c = check.name; *c; ++c) name += static_cast<wchar_t>(*c);
      if (name == argv[2]) {
        std::printf("answer: %s\n", check.run().c_str());
        // TerminateProcess does not flush the C library's buffers, so without this the answer
        // would be lost and the check reported as crashed.
        std::fflush(stdout);
        // Past the answer nothing counts; a system DLL's detach code must not hang the check.
        TerminateProcess(GetCurrentProcess(), 0);
      }
    }
    // Reached only when no check has the given name.
    return 2;
  }
  int answered = 0;
  int failed = 0;
  for (const Check& check : k_checks) {
    bool gave_line = true;
    const std::string answer = run_child(check, gave_line);
    std::printf("%s: %s\n", check.name, answer.c_str());
    // Output to a file or pipe is buffered, so this makes each line appear as soon as its check is
    // done.
    std::fflush(stdout);
    // The one check whose content is judged. For the others having a line is enough, so an error
    // code, a missing export or a hang still counts as passed.
    const bool version_wrong = std::strcmp(check.name, "windows_version") == 0 &&
                               answer.find("(not Windows 10)") != std::string::npos;
    (gave_line && !version_wrong ? answered : failed) += 1;
  }
  std::printf("%d passed, %d failed\n", answered, failed);
  std::fflush(stdout);
  // The exit status lets a script tell the outcome without reading the lines.
  return failed == 0 ? 0 : 1;
}
