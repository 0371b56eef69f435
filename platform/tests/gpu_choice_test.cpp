// The saved graphics-adapter choice: what a reader sees, the conditional
// clear, and writers waiting on the lock.

#include "veska/platform/gpu_choice.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "veska/testing/temp_folder.hpp"

namespace veska::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder for each instance. The destructor removes it through the overload that takes an
// error code, so a failed removal does not throw.
struct Folder {
  fs::path path = veska::testing::make_temp_folder("veska-gpu-choice-");
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  // The stream is a temporary, so the file is closed before the caller reads it back. Writing an
  // empty string still creates the file.
  void write(const std::string& bytes) const {
    std::ofstream(path / "graphics-adapter", std::ios::binary) << bytes;
  }
};

TEST(GpuChoice, ReadSeesNothingOrTheWholeNameAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no file
    std::optional<std::string> read;  // none: nothing saved
    bool error = false;
  };
  // The last case is one byte over the limit: 64 * 1024 + 1 = 65537.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"an empty file", "", ""},
      {"the name exactly, spaces and all", " \\\\?\\PCI#VEN_10DE \n", " \\\\?\\PCI#VEN_10DE \n"},
      {"Cyrillic", "Видеокарта", "Видеокарта"},
      {"not UTF-8", std::string("\xC3\x28", 2), std::nullopt, true},
      {"over 64 KiB", std::string(65537, 'a'), std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    if (c.file) folder.write(*c.file);
    const auto read = read_saved_gpu_choice(folder.path);
    ASSERT_EQ(read.has_value(), !c.error);
    if (read) {
      // Two layers: the outer value says the read worked, the inner one whether a name is saved.
      // An empty file gives an empty name, not none.
      EXPECT_EQ(*read, c.read);
    }
  }
  // A folder under the name cannot be read, nor removed by a save.
  Folder folder;
  // The inner folder keeps the outer one from being empty, so only a recursive delete could take
  // it away.
  fs::create_directories(folder.path / "graphics-adapter" / "older");
  EXPECT_FALSE(read_saved_gpu_choice(folder.path).has_value());
  EXPECT_TRUE(save_gpu_choice(folder.path, std::nullopt));
  EXPECT_TRUE(fs::exists(folder.path / "graphics-adapter" / "older"));
}

TEST(GpuChoice, SaveMakesTheFolderAndClearingTakesOnlyTheSameName) {
  Folder root;
  // Neither Local nor Veska exists yet, so the first save has to create both levels.
  const fs::path folder = root.path / "Local" / "Veska";
  EXPECT_FALSE(save_gpu_choice(folder, "adapter-a"));
  EXPECT_EQ(read_saved_gpu_choice(folder).value(), "adapter-a");
  EXPECT_TRUE(fs::exists(folder / "graphics.lock"));

  // The result is false both when the name is kept and when it is cleared, so the reads that
  // follow show which happened.
  EXPECT_FALSE(clear_saved_gpu_choice_if(folder, "adapter-A")) << "another name: kept";
  EXPECT_FALSE(clear_saved_gpu_choice_if(folder, "adapter-a "));
  EXPECT_EQ(read_saved_gpu_choice(folder).value(), "adapter-a");
  EXPECT_FALSE(clear_saved_gpu_choice_if(folder, "adapter-a"));
  EXPECT_EQ(read_saved_gpu_choice(folder).value(), std::nullopt);
  EXPECT_FALSE(clear_saved_gpu_choice_if(folder, "adapter-a")) << "nothing saved: nothing to do";
  EXPECT_FALSE(delete_saved_gpu_choice(folder)) << "a missing file is no error";

  EXPECT_FALSE(save_gpu_choice(folder, "adapter-b"));
  EXPECT_FALSE(save_gpu_choice(folder, std::nullopt));
  EXPECT_EQ(read_saved_gpu_choice(folder).value(), std::nullopt);
  // The lock file outlives the saves and clears; any other entry would be a leftover of a write.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename(), "graphics.lock") << "nothing left aside";
  }
}

TEST(GpuChoice, WritersWaitWhileTheLockIsHeldElsewhere) {
  Folder folder;
  // Taken before the writer starts, or the writer could finish first.
  auto held = lock_gpu_choice(folder.path);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  // Atomic because it is read while the writer runs; the plain answer below is read only after
  // join.
  std::atomic<bool> saved = false;
  std::error_code answer;
  std::thread writer([&] {
    answer = save_gpu_choice(folder.path, "adapter-a");
    saved = true;
  });
  // The writer cannot finish while the lock is ours (it could only be slow
  // to show it, never wrong).
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(saved.load());
  // The read returns while the lock is still held, so readers do not wait for it.
  EXPECT_EQ(read_saved_gpu_choice(folder.path).value(), std::nullopt);
  // Closing lets the writer go on, so it must come before join, which would otherwise wait for a
  // thread that waits for this lock.
  EXPECT_FALSE(held->close());
  writer.join();
  EXPECT_FALSE(answer);
  EXPECT_EQ(read_saved_gpu_choice(folder.path).value(), "adapter-a");
}

}  // namespace
}  // namespace veska::platform
