// The downloads task's check pass: 1,000 known attachments against a
// downloads folder of 1,000 recorded files, the index carried over from
// the pass before (as the task carries it), so a pass lists the folder,
// compares stamps and looks every item up without hashing a file again.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veska::desktop::chat_preview::media::downloads;

// Measures repeated check_downloaded_items passes over files that save_into_downloads has put in a
// temporary folder. The settings file and LOCALAPPDATA are set up first, so that the save and
// check calls run with this folder configured. sha_hex gives the digest an item is checked
// against, as 64 lowercase hex digits, high half of each byte first: 0xAF becomes "af".
std::string sha_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    constexpr std::string_view k_digits = "0123456789abcdef";
    out.push_back(k_digits[digest[i] >> 4]);
    out.push_back(k_digits[digest[i] & 0x0F]);
  }
  return out;
}

void BM_DownloadsCheckPass(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "veska-downloads-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so it needs the mutable buffer of
  // pattern.
  const fs::path root = ::mkdtemp(pattern.data());
  ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
  const fs::path folder = root / "downloads";
  fs::create_directories(root / "data" / "Veska");
  fs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the settings are written out
  // before the first save. Using string() avoids the extra quotes that streaming a path adds.
  std::ofstream(root / "data" / "Veska" / "storage-settings-v1.json")
      << "{\"downloads_dir\":\"" << folder.string() << "\"}";
  std::vector<DownloadItem> items;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "attachment-" + std::to_string(i) + ".pdf";
    const std::string content = "content of attachment " + std::to_string(i);
    auto temporary = veska::client_core::files::TempFile::create(folder).value();
    auto file = temporary.take_file();
    (void)file.write_all(content.data(), content.size());
    (void)file.close();
    (void)save_into_downloads(SaveTarget::folder(folder, name), std::move(temporary));
    // Size and digest come from the content in memory, not from the saved file.
    items.push_back({name, content.size(), sha_hex(content)});
  }
  // The first pass starts from an empty index and stays outside the timing; the loop then hands
  // the index on from pass to pass.
  CheckedItems checked = check_downloaded_items(DownloadIndex{}, items);
  for (auto _ : state) {
    checked = check_downloaded_items(std::move(checked.index), items);
    benchmark::DoNotOptimize(checked.items.data());
  }
  if (checked.items.size() != 1000 || !checked.items.back().second) state.SkipWithError("an item was not found");
  // Runs after a failed check too, since SkipWithError doesn't leave the function.
  fs::remove_all(root);
}
BENCHMARK(BM_DownloadsCheckPass)->Unit(benchmark::kMillisecond);

}  // namespace
