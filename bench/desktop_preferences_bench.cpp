// One write of a 64 KiB account preferences record as the preferences writer
// does it (lock, read, unprotect unless the file holds the bytes the writer
// last wrote, parse, three-way merge, serialise, protect, temporary file,
// fsync, rename, folder fsync), beside the bare atomic
// replace of the same number of bytes (temporary file, write, fsync, rename,
// folder fsync) in the same folder. Both write next to the program, in its
// build folder, so they reach a real disk and not a tmpfs /tmp; the folder
// is given by VESKA_BENCH_FOLDER when set.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "desktop_bench_ids.hpp"
#include "veska/client_core/testing/fake_credential_store.hpp"
#include "veska/desktop/account_files/preferences_sync.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/platform/keyring_protection.hpp"
#include "veska/platform/private_data.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veska::desktop;
using veska::desktop_bench::numbered;

/// The process's folder, removed when the program ends; the protection's
/// key file lives there for both benchmarks.
const fs::path& bench_folder() {
  struct Folder {
    fs::path path;
    Folder() {
      std::random_device random;
      const char* given = std::getenv("VESKA_BENCH_FOLDER");
      const fs::path parent = given != nullptr ? fs::path(given) : fs::read_symlink("/proc/self/exe").parent_path();
      path = parent / ("veska-preferences-bench-" + std::to_string(random()));
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

// About 64 KiB once serialised: the settings groups, pins and 30 drafts.
Preferences record_of_64_kib() {
  Preferences preferences;
  preferences.pinned_items = {"fav", "guild:1", "guild:2"};
  preferences.recent_emoji = {"👋", "🔥", "😂"};
  for (std::uint64_t i = 0; i < 30; ++i) {
    preferences.drafts["dm:" + numbered(100 + i).to_string()] =
        SavedDraft{.text = std::string(2150, 'd'), .updated_at_ms = 1'767'000'000'000 + static_cast<std::int64_t>(i)};
  }
  return preferences;
}

bool write_atomically(const fs::path& folder, std::span<const std::uint8_t> bytes) {
  const fs::path temporary = folder / "plain.tmp";
  const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t wrote = ::write(file, bytes.data() + done, bytes.size() - done);
    written = wrote > 0;
    if (written) done += static_cast<std::size_t>(wrote);
  }
  written = written && ::fsync(file) == 0;
  written = ::close(file) == 0 && written;
  if (!written || ::rename(temporary.c_str(), (folder / "plain.v1").c_str()) != 0) return false;
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  const bool synced = ::fsync(directory) == 0;
  return ::close(directory) == 0 && synced;
}

enum class Writer { Veska, PlainAtomic };

void BM_PreferencesWrite(benchmark::State& state, Writer writer) {
  const fs::path& folder = bench_folder();
  if (!veska::platform::private_data_protection_installed()) {
    veska::platform::install_private_data_protection(std::make_unique<veska::platform::KeyringProtection>(
        std::make_shared<veska::client_core::FakeCredentialStore>(), folder / "key"));
  }
  const AccountFilesScope scope{folder / (writer == Writer::Veska ? "veska" : "plain"), numbered(1), numbered(3)};
  fs::create_directories(scope.folder);
  const Preferences initial = record_of_64_kib();
  const std::string text = initial.serialize();
  if (!AccountFiles::write_protected(AccountFiles::preferences_path(scope), text)) state.SkipWithError("write");
  const auto text_bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const auto protected_bytes =
      veska::platform::private_data_roundtrip(text_bytes, veska::platform::PrivateDataOperation::Protect);
  if (!protected_bytes) state.SkipWithError("protect");
  Preferences base = initial;
  // Kept between writes as the client's writer keeps it.
  WrittenPreferences written;
  std::uint8_t volume = 0;
  for (auto _ : state) {
    if (writer == Writer::PlainAtomic) {
      if (!write_atomically(scope.folder, *protected_bytes)) state.SkipWithError("plain write");
      continue;
    }
    // Each write carries one changed setting against the last written record.
    Preferences edited = base;
    edited.notifications.volume = volume = static_cast<std::uint8_t>((volume + 5) % 100);
    if (!AccountFiles::write_preferences(scope, edited, base, written)) state.SkipWithError("preferences write");
    base = std::move(edited);
  }
  state.counters["record_bytes"] = static_cast<double>(text.size());
  state.counters["file_bytes"] = static_cast<double>(protected_bytes ? protected_bytes->size() : 0);
}
BENCHMARK_CAPTURE(BM_PreferencesWrite, veska, Writer::Veska)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PreferencesWrite, plain_atomic, Writer::PlainAtomic)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
