// The adapters this machine lists (EGL devices with a DRM node) and their
// PCI identities; which one a device creation opens, and what the selection
// makes of it.

#include "veska/linux_backend/gpu_adapters.hpp"

#include <gtest/gtest.h>

#include "veska/linux_backend/gl_renderer.hpp"
#include "veska/quirn/scene.hpp"

// EGL last: its platform header brings Xlib's macros.
#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace veska::linux_backend {
namespace {

// The identity is "pci-" followed by the address in lower case, with its colons and dot turned
// into underscores: "0000:0A:1f.3" gives "pci-0000_0a_1f_3". Anything not shaped like a full
// address gives nullopt, as with a missing function, a "g" where a hex digit belongs, or a dash
// for a colon.
TEST(GpuAdapters, PciAddressesBecomeDriPrimeIdentities) {
  struct Row {
    const char* address;
    std::optional<std::string> identity;
  };
  const Row rows[] = {
      {"0000:01:00.0", "pci-0000_01_00_0"},
      {"0000:0A:1f.3", "pci-0000_0a_1f_3"},
      {"0000:01:00", std::nullopt},
      {"card0", std::nullopt},
      {"0000:01:00.g", std::nullopt},
      {"0000-01:00.0", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(pci_identity(r.address), r.identity) << r.address;
}

TEST(GpuAdapters, EveryListedAdapterHasANameAndAnIdentity) {
  // The test machine may have no GPU at all (llvmpipe only): then the list
  // is empty, as software renderers are never listed.
  for (const quirn::GpuAdapterInfo& adapter : list_gpu_adapters()) {
    EXPECT_FALSE(adapter.name.empty());
    // Fatal, because the next check dereferences the optional.
    ASSERT_TRUE(adapter.identity.has_value());
    EXPECT_FALSE(adapter.identity->empty());
    EXPECT_NE(adapter.name, "llvmpipe");
  }
}

// Each row runs one device creation through the selection without opening a device: begin the
// attempt, plan the adapter, find which adapter is active from the renderer's name, then record
// the result.
TEST(GpuAdapters, TheChoiceOpensItsOwnDeviceUnlessTheUserOrEglSaysOtherwise) {
  using Reason = DefaultDisplayReason;
  const quirn::GpuAdapterInfo intel{"Mesa Intel(R) UHD Graphics 620", "pci-0000_00_02_0"};
  const quirn::GpuAdapterInfo radeon{"AMD Radeon RX 6600", "pci-0000_03_00_0"};
  // The rows keep pointers to these lists, and a planned adapter is an index into them: in `both`,
  // 1 is the Radeon, while in `one` the same card is 0.
  const std::vector<quirn::GpuAdapterInfo> both{intel, radeon}, one{radeon}, none{};
  const std::string software = "llvmpipe (LLVM 15.0.6, 256 bits)";
  struct Row {
    const char* what;
    // When set, no adapter is planned even if the saved choice is listed.
    bool user_dri_prime;
    std::optional<std::string> saved;
    const std::vector<quirn::GpuAdapterInfo>* adapters;
    bool explicit_device;
    /// The renderer EGL's default display comes up on.
    std::string default_renderer;
    // An empty plan leaves the default display without a reason. A saved choice that is not listed
    // gives this too, even where explicit devices are unavailable, as the last row shows.
    AdapterPlan plan;
    // A renderer matching no listed adapter, such as llvmpipe, is reported under its own name
    // without an identity.
    quirn::GpuAdapterInfo active;
    /// The saved choice after the creation (dropped: fell back).
    std::optional<std::string> kept;
  };
  const Row rows[] = {
      {"automatic", false, std::nullopt, &both, true, intel.name, {}, intel, std::nullopt},
      {"chosen, opened", false, radeon.identity, &both, true, intel.name, {1, Reason::None}, radeon, radeon.identity},
      {"the only one, opened", false, radeon.identity, &one, true, radeon.name, {0, Reason::None}, radeon,
       radeon.identity},
      {"chosen, EGL cannot", false, radeon.identity, &both, false, intel.name,
       {std::nullopt, Reason::NoExplicitDevice}, intel, std::nullopt},
      {"chosen is EGL's default anyway", false, intel.identity, &both, false, intel.name,
       {std::nullopt, Reason::NoExplicitDevice}, intel, intel.identity},
      {"DRI_PRIME elsewhere", true, radeon.identity, &both, true, intel.name, {std::nullopt, Reason::UserDriPrime},
       intel, std::nullopt},
      {"DRI_PRIME on the choice", true, radeon.identity, &both, true, radeon.name,
       {std::nullopt, Reason::UserDriPrime}, radeon, radeon.identity},
      {"DRI_PRIME, automatic", true, std::nullopt, &both, true, radeon.name, {}, radeon, std::nullopt},
      {"unknown choice", false, std::string("pci-0000_7f_1f_7"), &both, true, intel.name, {}, intel, std::nullopt},
      {"software only, automatic", false, std::nullopt, &none, true, software, {}, {software, std::nullopt},
       std::nullopt},
      {"software only, unknown choice", false, radeon.identity, &none, false, software, {}, {software, std::nullopt},
       std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    quirn::GpuAdapterSelection selection(r.saved);
    const auto attempt = selection.begin_creation();
    const AdapterPlan plan = plan_adapter(r.user_dri_prime, attempt, *r.adapters, r.explicit_device);
    EXPECT_EQ(plan, r.plan);
    // Stands for the renderer name a real device would report: the planned adapter's own, or else
    // the default display's.
    const std::string renderer = plan.adapter ? (*r.adapters)[*plan.adapter].name : r.default_renderer;
    const quirn::GpuAdapterInfo active = active_adapter(plan.adapter, *r.adapters, renderer);
    EXPECT_EQ(active, r.active);
    // The choice survives if the active adapter has its identity, however it came to be opened:
    // Intel saved and EGL defaulting to Intel keeps it, Radeon saved and Intel active drops it.
    selection.record_created(attempt, active);
    const quirn::GpuAdapterStatus status = selection.status();
    EXPECT_EQ(status.preferred, r.kept);
    // Automatic selection has nothing to fall back from, so it reports false although no choice is
    // kept.
    EXPECT_EQ(status.fell_back, r.saved.has_value() && !r.kept.has_value());
  }
}

TEST(GpuAdapters, AnEglDeviceOpensAsItsOwnOffscreenDevice) {
  // Every EGL device here, software ones included, so the path runs on a
  // machine without a GPU.
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  if (!query_devices) GTEST_SKIP() << "EGL cannot enumerate devices";
  EGLDeviceEXT devices[8];
  EGLint count = 0;
  // `count` receives how many entries were written, at most 8, so the loop below stays inside the
  // array.
  ASSERT_TRUE(query_devices(8, devices, &count));
  ASSERT_GT(count, 0);
  for (EGLint i = 0; i < count; ++i) {
    auto device = GlDevice::create_on_device(devices[i]);
    ASSERT_TRUE(device.has_value()) << device.error().message;
    auto renderer = GlRenderer::create(*device, 4, 3);
    ASSERT_TRUE(renderer.has_value()) << renderer.error().message;
    quirn::Scene scene;
    // Nothing was added to the scene, so only the clear colour reaches the pixels.
    scene.finish();
    ASSERT_TRUE((*renderer)->draw(scene, quirn::ClearColor::OpaqueWhite).has_value());
    const quirn::RgbaImage image = (*renderer)->read_pixels();
    // Four by three pixels of four bytes make 48; an empty image would otherwise pass the loop
    // below unchecked.
    ASSERT_EQ(image.pixels.size(), 4u * 3u * 4u);
    for (std::uint8_t channel : image.pixels) EXPECT_EQ(channel, 255);
  }
}

}  // namespace
}  // namespace veska::linux_backend
