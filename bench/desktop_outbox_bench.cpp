// The outbox: one enqueue into a 1 MiB outbox file, the whole read-modify-
// write of the store (locks, read, unprotect, parse, serialise, protect,
// temporary file, flush, move) with the Linux protection's AES-256-GCM and a
// key already held (kept in an in-memory credential store).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "desktop_bench_ids.hpp"
#include "veska/client_core/testing/fake_credential_store.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/platform/keyring_protection.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veska::desktop;
using veska::protocol::Uuid;

using veska::desktop_bench::numbered;

// Times one enqueue at a time against a prepared file: the mailbox is built and serialised once,
// written as the starting state, and written again at intervals so that the queue can't grow
// without bound. The same entry builder makes the stored messages, numbered 0 to 9, and the timed
// ones, numbered from 100, so their keys come from different numbers (1000 to 1009 against 1100
// upwards).
Queued entry(std::uint64_t n, std::string content) {
  Queued queued;
  queued.conversation = *veska::protocol::DmKey::create(numbered(1), numbered(2));
  queued.key = numbered(1000 + n);
  queued.content = std::move(content);
  return queued;
}

// About 1 MiB: ten queued messages and twelve cached pages of fifty messages.
Mailbox outbox_of_one_mebibyte() {
  // Message text alone is 10 × 4000 + 12 × 50 × 1400 = 880,000 bytes; ids and the other serialised
  // fields add the rest.
  Mailbox box;
  for (std::uint64_t i = 0; i < 10; ++i) box.queue.push_back(entry(i, std::string(4000, 'q')));
  for (std::uint64_t page = 0; page < 12; ++page) {
    const auto conversation = *veska::protocol::DmKey::create(numbered(1), numbered(100 + page));
    HistoryPage cached;
    for (std::int64_t m = 50; m > 0; --m) {
      MailboxMessage message;
      message.position = *veska::protocol::Position::create(m);
      // Positions run from 50 down to 1 within a page. Page 2 at m = 50 gives message number
      // 10,250 and client number 20,250; the step of 100 per page exceeds the 50 messages, so
      // numbers don't repeat across pages.
      message.message.id = numbered(10'000 + page * 100 + static_cast<std::uint64_t>(m));
      message.message.conversation_id = conversation;
      message.message.author_id = numbered(1);
      message.message.client_message_id = numbered(20'000 + page * 100 + static_cast<std::uint64_t>(m));
      message.message.content = std::string(1400, 'm');
      cached.messages.push_back(std::move(message));
    }
    box.store_page(conversation, std::move(cached));
  }
  return box;
}

void BM_OutboxEnqueue(benchmark::State& state) {
  std::random_device random;
  const fs::path folder = fs::temp_directory_path() / ("veska-outbox-bench-" + std::to_string(random()));
  // The library may call this function several times while it settles the iteration count; the
  // protection is installed only if none is there yet.
  if (!veska::platform::private_data_protection_installed()) {
    veska::platform::install_private_data_protection(std::make_unique<veska::platform::KeyringProtection>(
        std::make_shared<veska::client_core::FakeCredentialStore>(), folder / "key"));
  }
  const AccountFilesScope scope{folder / "accounts" / "key", numbered(1), numbered(3)};
  const std::string initial = outbox_of_one_mebibyte().serialize();
  auto reset = [&] {
    (void)AccountFiles::lock_dir(AccountFiles::mailbox_path(scope));
    if (!AccountFiles::write_protected(AccountFiles::mailbox_path(scope), initial)) state.SkipWithError("write");
  };
  reset();
  std::uint64_t n = 0;
  for (auto _ : state) {
    // The first rewrite comes after 79 enqueues and later ones after 80 each, so the queue holds
    // at most 10 + 80 = 90 entries. The rewrite is kept out of the timing.
    if (n % 80 == 79) {
      state.PauseTiming();
      reset();
      state.ResumeTiming();
    }
    auto queued = Mailbox::enqueue(scope, entry(100 + n++, "новое сообщение"));
    if (!queued) state.SkipWithError(queued.error().message.c_str());
  }
  // Size of the serialised text before protection, not of the file on disk.
  state.counters["outbox_bytes"] = static_cast<double>(initial.size());
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
// Wall time, because waiting for the disk flush uses no CPU time.
BENCHMARK(BM_OutboxEnqueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
