// The graphics adapter choice: creation order, fall-back when the chosen
// adapter is missing, which choices need new devices, and a creation
// overtaken by a newer choice.

#include "veska/quirn/gpu_adapter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "veska/testing/busy_cores.hpp"

namespace veska::quirn {
namespace {

const GpuAdapterInfo k_intel{"Intel UHD 630", "pci-0000_00_02_0"};
const GpuAdapterInfo k_nvidia{"NVIDIA RTX 3060", "pci-0000_01_00_0"};
const GpuAdapterInfo k_software{"llvmpipe", std::nullopt};

TEST(GpuAdapterSelection, ThePreferredAdapterIsTriedFirstAndTheRestKeepTheirOrder) {
  const std::vector<GpuAdapterInfo> adapters{k_software, k_intel, k_nvidia};
  EXPECT_EQ(GpuAdapterSelection::creation_order(adapters, {std::string("pci-0000_01_00_0"), 0}),
            (std::vector<std::size_t>{2, 0, 1}));
  EXPECT_EQ(GpuAdapterSelection::creation_order(adapters, {std::nullopt, 0}), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(GpuAdapterSelection::creation_order(adapters, {std::string("gone"), 0}),
            (std::vector<std::size_t>{0, 1, 2}));
}

TEST(GpuAdapterSelection, AMissingPreferenceFallsBackDropsItAndTellsOnce) {
  std::vector<std::string> dropped;
  GpuAdapterSelection selection(std::string("pci-0000_05_00_0"),
                                [&](const std::string& identity) { dropped.push_back(identity); });
  const auto attempt = selection.begin_creation();
  selection.record_created(attempt, k_intel);
  EXPECT_EQ(selection.status(), (GpuAdapterStatus{std::nullopt, k_intel, false, true}));
  EXPECT_EQ(dropped, std::vector<std::string>{"pci-0000_05_00_0"});
  // The next creation keeps the automatic choice and tells nothing.
  selection.record_created(selection.begin_creation(), k_intel);
  EXPECT_EQ(dropped.size(), 1u);
}

TEST(GpuAdapterSelection, ChoicesNeedNewDevicesUnlessTheyNameTheAdapterInUse) {
  GpuAdapterSelection selection;
  selection.record_created(selection.begin_creation(), k_intel);
  ASSERT_FALSE(selection.take_recreate_request());

  // The adapter in use: nothing to do.
  selection.set_preferred(k_intel.identity);
  EXPECT_EQ(selection.status(), (GpuAdapterStatus{k_intel.identity, k_intel, false, false}));
  EXPECT_FALSE(selection.take_recreate_request());
  // The same value again changes nothing at all.
  selection.set_preferred(k_intel.identity);
  EXPECT_FALSE(selection.take_recreate_request());

  // Another adapter waits for new devices.
  selection.set_preferred(k_nvidia.identity);
  EXPECT_TRUE(selection.status().change_pending);
  EXPECT_TRUE(selection.take_recreate_request());
  // Back to the one in use while that waits: still new devices.
  selection.set_preferred(k_intel.identity);
  EXPECT_TRUE(selection.status().change_pending);
  EXPECT_TRUE(selection.take_recreate_request());
  selection.record_created(selection.begin_creation(), k_intel);
  EXPECT_EQ(selection.status(), (GpuAdapterStatus{k_intel.identity, k_intel, false, false}));

  // Automatic always makes new devices.
  selection.set_preferred(std::nullopt);
  EXPECT_TRUE(selection.take_recreate_request());
}

TEST(GpuAdapterSelection, ACreationOvertakenByANewerChoiceOnlyRecordsItsAdapter) {
  std::vector<std::string> dropped;
  GpuAdapterSelection selection(std::nullopt, [&](const std::string& identity) { dropped.push_back(identity); });
  const auto started = selection.begin_creation();
  selection.set_preferred(k_nvidia.identity);  // while the devices were being made
  selection.record_created(started, k_intel);
  EXPECT_EQ(selection.status(), (GpuAdapterStatus{k_nvidia.identity, k_intel, true, false}));
  EXPECT_TRUE(dropped.empty());
  selection.record_created(selection.begin_creation(), k_nvidia);
  EXPECT_EQ(selection.status(), (GpuAdapterStatus{k_nvidia.identity, k_nvidia, false, false}));
}

// The settings page chooses on the interface thread while devices are made
// on another; a creation never drops a choice made after it began, and only
// choices that were really missing are reported.
TEST(GpuAdapterSelection, ChoicesRacingCreationsKeepTheirInvariants) {
  veska::testing::BusyCores busy;
  std::atomic<int> wrong_fallbacks{0};
  GpuAdapterSelection selection(std::nullopt, [&](const std::string& identity) {
    if (identity != *k_nvidia.identity) ++wrong_fallbacks;
  });
  constexpr int k_rounds = 3000;
  std::atomic<bool> done{false};
  std::thread creator([&] {
    while (!done.load()) selection.record_created(selection.begin_creation(), k_intel);
  });
  for (int i = 0; i < k_rounds; ++i) selection.set_preferred(i % 2 == 0 ? k_nvidia.identity : k_intel.identity);
  done = true;
  creator.join();
  EXPECT_EQ(wrong_fallbacks.load(), 0);
  selection.set_preferred(k_nvidia.identity);
  selection.record_created(selection.begin_creation(), k_intel);
  EXPECT_EQ(selection.status(), (GpuAdapterStatus{std::nullopt, k_intel, false, true}));
}

}  // namespace
}  // namespace veska::quirn
