// The preferences writer across threads with every core kept busy: the
// interface side sends versions as fast as it can while another writer (as a
// second copy of the program would) stores its own changes into the same
// file. The last version and every change of the other writer must survive.

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "account_files_support.hpp"
#include "records_support.hpp"
#include "veska/desktop/account_files/preferences_sync.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop {
namespace {

using namespace testing;

TEST(PreferencesSyncStress, TheLastVersionAndTheOtherWritersChangesAreKept) {
  scramble_protection().protect_fault = 0;
  veska::testing::BusyCores busy;
  runtime::RuntimeOptions options;
  options.name = "veska-test-prefs";
  runtime::Runtime rt(options);
  constexpr int k_rounds = 3;
  constexpr int k_versions = 300;
  constexpr std::uint64_t k_other_writes = 30;
  for (int round = 0; round < k_rounds; ++round) {
    TemporaryFolder temp;
    const AccountFilesScope scope{temp.path() / "accounts" / "key", uuid(k_a), uuid(k_b)};
    Preferences p;
    auto [sender, receiver] = runtime::Watch<Preferences>::channel(p);
    auto [synced, published] = runtime::Watch<SyncedState>::channel(SyncedState{});
    auto task = rt.spawn(PreferencesSync::run(p, scope, std::move(receiver), std::move(synced), rt.clock()));
    std::thread other([&] {
      Preferences base;
      for (std::uint64_t i = 1; i <= k_other_writes; ++i) {
        Preferences edited = base;
        edited.general.selected[3] = i;
        ASSERT_TRUE(AccountFiles::write_preferences(scope, edited, base).has_value());
        base = edited;
      }
    });
    for (int i = 1; i <= k_versions; ++i) {
      p.rail_items = {std::to_string(i)};
      sender.send(p);
    }
    { auto closing = std::move(sender); }
    ASSERT_TRUE(rt.block_on(runtime::wait(std::move(task))).has_value());
    other.join();
    const Preferences stored = AccountFiles::read_preferences(AccountFiles::preferences_path(scope)).value();
    EXPECT_EQ(stored.rail_items, std::vector<std::string>{std::to_string(k_versions)}) << "round " << round;
    EXPECT_EQ(stored.general.selected[3], k_other_writes) << "round " << round;
    EXPECT_EQ(published.get().preferences.rail_items, stored.rail_items) << "round " << round;
  }
}

}  // namespace
}  // namespace veska::desktop
