// The GPU devices and the adapter choice: Wine's one adapter for real, the
// preference and the fall-back over a source of several adapters.

#include "directx/directx_devices.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/base/log.hpp"
#include "veska/windows_backend/gpu_adapters.hpp"

namespace veska::windows_backend {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Captures the records of one tag for as long as it lives by taking over the log sink, and hands
// the earlier sink back when destroyed. Instances must therefore end in the reverse order of their
// creation, and the code under test must run while one is alive.
class LogLines {
 public:
  LogLines() {
    // The sink holds this object's address, which stays valid because the mutex member makes the
    // class neither copyable nor movable.
    m_previous = log::set_sink([this](const log::Record& record) {
      if (record.tag != "windows_backend::directx_devices") return;
      std::lock_guard lock(m_mutex);
      // Two marks are enough for the tests: every level other than Error is written as "I ". The
      // text is copied into a string of its own, so the line does not depend on the record after
      // the call.
      m_lines.push_back(std::string(record.level == log::Level::Error ? "E " : "I ") + std::string(record.text));
    });
  }
  ~LogLines() { log::set_sink(std::move(m_previous)); }
  std::vector<std::string> lines() {
    // Returns a copy made under the lock, so matchers work on a snapshot while the sink may still
    // append.
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  log::Sink m_previous;
};

// One scripted adapter. Its name is the key by which create_device finds it again, and the first
// match wins, so names within one list must differ.
struct FakeAdapter {
  // The defaults describe a working hardware adapter at level 11.1, so a test spells out only what
  // deviates from that.
  FakeAdapter(std::string name_, std::optional<std::string> identity_, bool is_hardware_ = true,
              std::string failure_ = {}, D3D_FEATURE_LEVEL level_ = D3D_FEATURE_LEVEL_11_1)
      : name(std::move(name_)), identity(std::move(identity_)), is_hardware(is_hardware_),
        failure(std::move(failure_)), level(level_) {}
  std::string name;
  std::optional<std::string> identity;
  bool is_hardware;
  /// Empty: the device comes up at that level; else the creation's error.
  std::string failure;
  D3D_FEATURE_LEVEL level;
};

// Adapters as listed, devices that come up or fail as told; the factory is
// DXGI's own (nothing is asked of it).
class FakeAdapterSource final : public AdapterSource {
 public:
  explicit FakeAdapterSource(std::vector<FakeAdapter> adapters) : m_adapters(std::move(adapters)) {}

  // enumerate takes the factory by reference, so a real object has to exist even though the fake
  // ignores it.
  std::expected<ComPtr<IDXGIFactory6>, quirn::Error> create_factory() override {
    return system_adapter_source()->create_factory();
  }
  std::expected<std::vector<EnumeratedAdapter>, quirn::Error> enumerate(IDXGIFactory6&) override {
    // Looked up on every call, so a test can list successfully first and then make the same source
    // fail.
    if (m_enumeration_failure) return std::unexpected(quirn::Error(*m_enumeration_failure));
    std::vector<EnumeratedAdapter> entries;
    for (const FakeAdapter& adapter : m_adapters) {
      // The third field stays null: the choice has to be made from the name, the identity and the
      // hardware flag alone.
      entries.push_back({adapter.name, adapter.identity, nullptr, adapter.is_hardware});
    }
    return entries;
  }
  std::expected<CreatedDevice, quirn::Error> create_device(const EnumeratedAdapter& entry) override {
    // Noted before the outcome is known, so failed attempts are recorded too and the list shows
    // the order of the attempts.
    tried.push_back(entry.name);
    for (const FakeAdapter& adapter : m_adapters) {
      if (adapter.name != entry.name) continue;
      if (!adapter.failure.empty()) return std::unexpected(quirn::Error(adapter.failure));
      // Success carries only a level; device and context are null. Tests on this source may check
      // the selection and the log, but must not use the devices.
      return CreatedDevice{nullptr, nullptr, adapter.level};
    }
    return std::unexpected(quirn::Error("unknown adapter"));
  }

  std::optional<std::string> m_enumeration_failure;
  std::vector<std::string> tried;

 private:
  std::vector<FakeAdapter> m_adapters;
};

TEST(DirectXDevicesTest, WineAdapterMakesTheDevicesAndIsListed) {
  LogLines log;
  quirn::GpuAdapterSelection selection;
  auto devices = create_directx_devices(selection, *system_adapter_source());
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  ASSERT_TRUE(devices->adapter && devices->dxgi_factory && devices->device && devices->device_context);
  // The device belongs to the adapter it reports.
  ComPtr<IDXGIDevice> dxgi_device;
  // Walks back from the device through IDXGIDevice to the adapter it was really made on,
  // independently of the adapter the result reports.
  ASSERT_TRUE(SUCCEEDED(devices->device.As(&dxgi_device)));
  ComPtr<IDXGIAdapter> device_adapter;
  ASSERT_TRUE(SUCCEEDED(dxgi_device->GetAdapter(device_adapter.GetAddressOf())));
  DXGI_ADAPTER_DESC expected{};
  DXGI_ADAPTER_DESC1 used{};
  ASSERT_TRUE(SUCCEEDED(device_adapter->GetDesc(&expected)));
  ASSERT_TRUE(SUCCEEDED(devices->adapter->GetDesc1(&used)));
  // Two interface pointers need not be equal for the same adapter, so its locally unique id is
  // compared instead.
  EXPECT_EQ(expected.AdapterLuid.LowPart, used.AdapterLuid.LowPart);
  // The feature level constants rise with the level, so this reads as "10.1 or better".
  EXPECT_GE(devices->device->GetFeatureLevel(), D3D_FEATURE_LEVEL_10_1);

  const quirn::GpuAdapterStatus status = selection.status();
  ASSERT_TRUE(status.active.has_value());
  EXPECT_FALSE(status.active->name.empty());
  EXPECT_FALSE(status.fell_back);
  // Exactly two lines, in this order and without an error. The prefix "Direct3D 1" accepts 10.1 as
  // well as 11.0 and 11.1, since the level depends on the machine.
  EXPECT_THAT(log.lines(), ElementsAre("I Using GPU: " + status.active->name,
                                       StartsWith("I Created device with Direct3D 1")));

  // Wine's adapter is hardware to DXGI, and the settings page lists it by the
  // same name; Wine names no path or key for it, so its identity is its
  // hardware ids.
  const std::vector<quirn::GpuAdapterInfo> listed = system_gpu_adapters();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), *status.active);
  // Two calls with nothing changed in between must agree, or a comparison of marks would report a
  // change that never happened.
  EXPECT_EQ(system_adapter_mark(), system_adapter_mark());
  EXPECT_THAT(system_adapter_mark(), HasSubstr(status.active->name));
  ASSERT_TRUE(listed.front().identity.has_value());
  EXPECT_THAT(*listed.front().identity, StartsWith("PCI\\VEN_10DE&DEV_06CD&SUBSYS_"));

  // So a choice of it, saved and read at the next start, is honoured there.
  quirn::GpuAdapterSelection next_start(listed.front().identity);
  auto chosen = create_directx_devices(next_start, *system_adapter_source());
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
  EXPECT_FALSE(next_start.status().fell_back);
  EXPECT_EQ(next_start.status().preferred, listed.front().identity);
}

// The start-up report's driver record: Wine's adapter is an NVIDIA one with
// no NVIDIA library beside it, so its version cannot be read and says so.
TEST(DirectXDevicesTest, TheDriverRecordNamesTheAdapterItsVendorAndItsVersion) {
  struct Case {
    std::uint32_t vendor;
    const char* name;
  };
  // An unlisted vendor shows its id in upper-case hexadecimal without padding: 0x1af4 becomes
  // 0x1AF4, and 0 becomes 0x0.
  for (const Case& c : {Case{0x1002, "AMD Corporation"}, Case{0x10DE, "NVIDIA Corporation"},
                        Case{0x8086, "Intel Corporation"}, Case{0x1af4, "Unknown Vendor (ID: 0x1AF4)"},
                        Case{0, "Unknown Vendor (ID: 0x0)"}}) {
    EXPECT_EQ(gpu_vendor_name(c.vendor), c.name);
  }
  // The version is four 16-bit parts, highest first: 0x001F is 31, 0x0065 is 101, 0x0010 is 16 and
  // 0x0E7A is 3706.
  EXPECT_EQ(user_mode_driver_version(0x001F'0065'0010'0E7AULL), "31.101.16.3706");
  // The number is split by 100 and the remainder is not padded: 56603 gives 566 and 3, 55000 gives
  // 550 and 0. The branch name follows after a space.
  EXPECT_EQ(nvidia_driver_version(56603, "r565_90"), "566.3 r565_90");
  EXPECT_EQ(nvidia_driver_version(55000, "r\xff"), "550.0 r\xEF\xBF\xBD") << "invalid UTF-8 is replaced";

  LogLines log;
  // A null adapter gives no record and logs "devices missing", which is checked below; the capture
  // must already be running here.
  EXPECT_FALSE(adapter_driver_info(nullptr).has_value());
  quirn::GpuAdapterSelection selection;
  auto devices = create_directx_devices(selection, *system_adapter_source());
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  const std::optional<AdapterDriverInfo> info = adapter_driver_info(devices->adapter.Get());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->device_name, selection.status().active->name);
  EXPECT_FALSE(info->is_software_emulated);
  EXPECT_EQ(info->driver_name, "NVIDIA Corporation");
  // An unreadable version costs only this field: the record still comes back with its name and
  // vendor.
  EXPECT_EQ(info->driver_info, "Unknown Driver");
  EXPECT_THAT(log.lines(), ::testing::Contains("E devices missing"));
  // Contains, because creating the devices logs lines of its own; the prefix leaves open the
  // reason that follows the library's name.
  EXPECT_THAT(log.lines(), ::testing::Contains(StartsWith("E Failed to get gpu driver info: Loading dll: nvapi64.dll: ")));
}

TEST(DirectXDevicesTest, AnAdapterWithoutPathOrKeyIsNamedByItsHardwareIds) {
  // Vendor and device take four hexadecimal digits, the subsystem eight and the revision two. The
  // next case shows that a zero subsystem and revision are padded, not left out.
  EXPECT_EQ(hardware_id_identity(0x10DE, 0x06CD, 0x12345678, 0xA1), "PCI\\VEN_10DE&DEV_06CD&SUBSYS_12345678&REV_A1");
  EXPECT_EQ(hardware_id_identity(0x8086, 0x3E92, 0, 0), "PCI\\VEN_8086&DEV_3E92&SUBSYS_00000000&REV_00");
  EXPECT_EQ(hardware_id_identity(0, 0, 0, 0), std::nullopt) << "no ids, no identity";
}

// One row of the table: the inputs, then the expected attempts, result and complete log. When used
// is empty, fell_back is not compared.
struct ChoiceCase {
  std::string label;
  std::optional<std::string> preferred;
  std::vector<FakeAdapter> adapters;
  std::vector<std::string> tried;
  std::string used;  // empty: no devices
  bool fell_back = false;
  std::vector<std::string> log;
};

TEST(DirectXDevicesTest, PreferenceOrderAndFallBack) {
  const FakeAdapter first{"First", "id-first"};
  const FakeAdapter second{"Second", "id-second"};
  // Without an identity no preference can name it, and it is not hardware, yet it still serves as
  // a last resort in the fall-back case.
  const FakeAdapter software{"Software", std::nullopt, false};
  const FakeAdapter old{"Old", "id-old", true, "", D3D_FEATURE_LEVEL_10_1};
  // The copy keeps the name and identity, so a preference still finds this adapter and only its
  // creation fails.
  FakeAdapter broken_second = second;
  broken_second.failure = "0x887A0004";
  FakeAdapter broken_first = first;
  broken_first.failure = "Required feature StructuredBuffer is not supported by GPU/driver";

  // A preferred adapter is tried first, then the others in listed order without repeating it. With
  // "id-second" over First, Second and Software the attempts are Second, First, Software, and each
  // failure logs one error before the adapter that works is announced.
  const std::vector<ChoiceCase> cases = {
      {"automatic takes the first", std::nullopt, {first, second}, {"First"}, "First", false,
       {"I Using GPU: First", "I Created device with Direct3D 11.1 feature level."}},
      {"the preferred comes first", "id-second", {first, second}, {"Second"}, "Second", false,
       {"I Using GPU: Second", "I Created device with Direct3D 11.1 feature level."}},
      {"a missing preference falls back", "id-gone", {first, second}, {"First"}, "First", true,
       {"I Using GPU: First", "I Created device with Direct3D 11.1 feature level."}},
      {"a failing preference falls back in order", "id-second", {broken_first, broken_second, software},
       {"Second", "First", "Software"}, "Software", true,
       {"E Failed to create a Direct3D 11 device on Second: 0x887A0004",
        "E Failed to create a Direct3D 11 device on First: Required feature StructuredBuffer is not supported by "
        "GPU/driver",
        "I Using GPU: Software", "I Created device with Direct3D 11.1 feature level."}},
      {"the lowest level", std::nullopt, {old}, {"Old"}, "Old", false,
       {"I Using GPU: Old", "I Created device with Direct3D 10.1 feature level."}},
      {"nothing works", "id-first", {broken_first}, {"First"}, "", false,
       {"E Failed to create a Direct3D 11 device on First: Required feature StructuredBuffer is not supported by "
        "GPU/driver"}},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.label);
    LogLines log;
    std::vector<std::string> dropped;
    // The callback receives the identity of a preference the selection gives up. The vector it
    // fills is declared first, so it outlives the selection.
    quirn::GpuAdapterSelection selection(c.preferred, [&](const std::string& identity) { dropped.push_back(identity); });
    // A new source for each case, so the attempts start empty.
    FakeAdapterSource source(c.adapters);
    auto devices = create_directx_devices(selection, source);
    EXPECT_EQ(source.tried, c.tried);
    EXPECT_THAT(log.lines(), ElementsAreArray(c.log));
    const quirn::GpuAdapterStatus status = selection.status();
    if (c.used.empty()) {
      ASSERT_FALSE(devices.has_value());
      EXPECT_EQ(devices.error().message(), "Getting DXGI adapter: No compatible Direct3D 11 graphics adapter");
      EXPECT_FALSE(status.active.has_value());
      // When no adapter works, the preference is kept and the callback stays silent, so the saved
      // choice survives a start without devices.
      EXPECT_EQ(status.preferred, c.preferred);
      EXPECT_TRUE(dropped.empty());
      continue;
    }
    ASSERT_TRUE(devices.has_value()) << devices.error().message();
    ASSERT_TRUE(status.active.has_value());
    EXPECT_EQ(status.active->name, c.used);
    EXPECT_EQ(status.fell_back, c.fell_back);
    if (c.fell_back) {
      // A fall-back clears the preference and reports the old identity exactly once. Reading
      // c.preferred is valid here because only rows with a preference expect a fall-back.
      EXPECT_EQ(status.preferred, std::nullopt);
      EXPECT_THAT(dropped, ElementsAre(*c.preferred));
    } else {
      EXPECT_EQ(status.preferred, c.preferred);
      EXPECT_TRUE(dropped.empty());
    }
  }
}

TEST(DirectXDevicesTest, ListingKeepsHardwareAdaptersAndFailuresCarryTheirStep) {
  FakeAdapterSource source({{"First", "id-first"}, {"Software", std::nullopt, false}, {"Second", std::nullopt}});
  auto listed = list_gpu_adapters(source);
  ASSERT_TRUE(listed.has_value());
  // Software is left out for not being hardware; Second stays although it has no identity, which
  // shows that the flag decides and not the identity.
  EXPECT_THAT(*listed, ElementsAre(quirn::GpuAdapterInfo{"First", "id-first"}, quirn::GpuAdapterInfo{"Second", {}}));

  source.m_enumeration_failure = "0x887A0001";
  // Listing passes the enumeration error on unchanged, while creating the devices puts its step in
  // front of the same text.
  EXPECT_EQ(list_gpu_adapters(source).error().message(), "0x887A0001");
  quirn::GpuAdapterSelection selection;
  EXPECT_EQ(create_directx_devices(selection, source).error().message(), "Getting DXGI adapter: 0x887A0001");
  // Covers every call above: listing never creates a device, and a failed enumeration ends the
  // creation before the first attempt.
  EXPECT_TRUE(source.tried.empty());
}

TEST(DirectXDevicesTest, FeatureCheck) {
  EXPECT_TRUE(check_device_features(S_OK, TRUE).has_value());
  EXPECT_EQ(check_device_features(S_OK, FALSE).error().message(),
            "Required feature StructuredBuffer is not supported by GPU/driver");
  // A failed query is reported as such even with the flag set to TRUE, so the result code is
  // judged before the flag. 0x80070057 is E_INVALIDARG.
  EXPECT_THAT(check_device_features(E_INVALIDARG, TRUE).error().message(),
              StartsWith("Checking GPU device feature support: 0x80070057"));
}

}  // namespace
}  // namespace veska::windows_backend
