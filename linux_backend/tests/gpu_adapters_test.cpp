// The adapters this machine lists (EGL devices with a DRM node) and their
// PCI identities.

#include "veska/linux_backend/gpu_adapters.hpp"

#include <gtest/gtest.h>

namespace veska::linux_backend {
namespace {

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
    ASSERT_TRUE(adapter.identity.has_value());
    EXPECT_FALSE(adapter.identity->empty());
    EXPECT_NE(adapter.name, "llvmpipe");
  }
}

}  // namespace
}  // namespace veska::linux_backend
