#include "veska/client_core/files/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "veska/client_core/files/open_folder.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/temp_folder.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace veska::client_core::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The error of a result, none when it has a value (which then fails the
// comparison instead of reading an error that is not there).
template <typename Result>
std::error_code error_of(const Result& result) {
  return result ? std::error_code() : result.error();
}

// Waits for a locking thread; one stuck on a lock would hang the test in
// the future's destructor, so the program ends with the message instead.
template <typename T>
T wait_or_end(std::future<T>& future, std::chrono::seconds limit, const char* what) {
  if (future.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s within %lld s\n", what, static_cast<long long>(limit.count()));
    std::abort();
  }
  return future.get();
}

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_folder = veska::testing::make_temp_folder(std::string("veska-file-io-") + info->name() + "-");
  }
  void TearDown() override { fs::remove_all(m_folder); }

  void put(const fs::path& path, std::string_view bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_folder), {})); }

  fs::path m_folder;
};

TEST_F(FileIoTest, ReplaceFileSwapsTheContentsAndLeavesNothingBehind) {
  const fs::path target = m_folder / "settings.json";
  put(target, "the old and longer contents");
  const std::uint64_t syncs = folder_syncs_done();
  ASSERT_FALSE(replace_file(target, "new"));
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(entries(), 1u);
  EXPECT_GT(folder_syncs_done(), syncs);
  auto reading = OpenFile::open_for_reading(target, OpenFile::AccessTime::Keep);
  ASSERT_TRUE(reading.has_value());
#if defined(_WIN32)
  // Windows keeps a name while a file under it is open: the replacement
  // fails whole, the old bytes and no temporary file left.
  EXPECT_TRUE(replace_file(target, "newer"));
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(entries(), 1u);
  ASSERT_FALSE(reading->close());
#else
  // A file being read keeps its bytes while another replaces it.
  std::string read;
  ASSERT_FALSE(replace_file(target, "newer", {.random_characters = 12, .readable_by_others = true}));
  ASSERT_FALSE(read_bounded(*reading, 100, read));
  EXPECT_EQ(read, "new");
#endif
  ASSERT_FALSE(replace_file(target, "newer", {.random_characters = 12, .readable_by_others = true}));
  EXPECT_EQ(contents(target), "newer");
#if !defined(_WIN32)
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
#endif
  // A folder that is not there: no file anywhere.
  EXPECT_TRUE(replace_file(m_folder / "missing" / "settings.json", "x"));
  EXPECT_EQ(entries(), 1u);

  // Writing in place cuts what was longer.
  ASSERT_FALSE(write_whole_file(target, "in"));
  EXPECT_EQ(contents(target), "in");
  // A temporary file is removed when dropped, or kept under its final name.
  {
    auto temporary = write_temp_file(m_folder, "draft");
    ASSERT_TRUE(temporary.has_value());
    EXPECT_EQ(contents(temporary->path()), "draft");
    EXPECT_EQ(entries(), 2u);
  }
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileIoTest, ReadBoundedStopsOneBytePastTheLimit) {
  constexpr std::size_t k_limit = 1000;
  struct Case {
    std::size_t size;
    std::size_t read;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{k_limit, k_limit}, Case{k_limit + 1, k_limit + 1},
                        Case{5 * k_limit, k_limit + 1}}) {
    const fs::path path = m_folder / "bytes";
    std::string written(c.size, '\0');
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<char>('a' + i % 26);
    put(path, written);
    auto file = OpenFile::open_for_reading(path);
    ASSERT_TRUE(file.has_value());
    // A buffer holding more than the file from an earlier read.
    std::vector<std::uint8_t> bytes(3 * k_limit, 0xff);
    ASSERT_FALSE(read_bounded(*file, k_limit, bytes));
    ASSERT_EQ(bytes.size(), c.read) << c.size;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), written.begin())) << c.size;
  }
  EXPECT_EQ(error_of(OpenFile::open_for_reading(m_folder / "missing")), std::errc::no_such_file_or_directory);
}

TEST_F(FileIoTest, OpenRegularFileRefusesWhatIsNotARegularFile) {
  const fs::path path = m_folder / "photo.jpg";
  put(path, "jpeg");
  auto file = open_regular_file(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->length().value_or(0), 4u);
  // The open file does not hold its name: it may be renamed and removed.
  put(m_folder / "other", "other");
  EXPECT_FALSE(rename_replacing(path, m_folder / "renamed"));
#if !defined(_WIN32)
  EXPECT_FALSE(rename_replacing(m_folder / "other", m_folder / "renamed"));
  EXPECT_EQ(contents(m_folder / "renamed"), "other");
#endif
  std::error_code removed;
  EXPECT_TRUE(fs::remove(m_folder / "renamed", removed)) << removed.message();
  std::string read;
  ASSERT_FALSE(read_bounded(*file, 100, read));
  EXPECT_EQ(read, "jpeg");

  EXPECT_EQ(error_of(open_regular_file(m_folder / "missing")), std::errc::no_such_file_or_directory);
  EXPECT_EQ(error_of(open_regular_file(m_folder)), std::errc::invalid_argument);
#if !defined(_WIN32)
  // Neither a link nor a FIFO with no writer, which would block an open.
  put(m_folder / "target", "t");
  fs::create_symlink(m_folder / "target", m_folder / "link");
  EXPECT_FALSE(open_regular_file(m_folder / "link").has_value());
  ASSERT_EQ(::mkfifo((m_folder / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of(open_regular_file(m_folder / "fifo")), std::errc::invalid_argument);
#endif
}

TEST_F(FileIoTest, AnExclusiveLockWaitsForTheHolderToClose) {
  const fs::path path = m_folder / "account.lock";
  auto held = lock_file_exclusively(path);
  ASSERT_TRUE(held.has_value());
  // The holder may write the locked file through its own descriptor.
  ASSERT_FALSE(held->write_all("hello", 5));
  ASSERT_FALSE(held->set_length(2));
  ASSERT_FALSE(held->rewind());
  char bytes[8] = {};
  ASSERT_EQ(held->read_some(bytes, sizeof bytes).value_or(0), 2u);
  EXPECT_EQ(std::string_view(bytes, 2), "he");

  std::atomic<bool> locked = false;
  auto second = std::async(std::launch::async, [&] {
    auto lock = lock_file_exclusively(path);
    locked = lock.has_value();
    return lock.has_value();
  });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(locked.load());
  ASSERT_FALSE(held->close());
  EXPECT_TRUE(wait_or_end(second, 10s, "the lock was not handed over"));
}

// Each holder reads a count from the locked file and writes it back one
// higher: a lock that let two holders in at once loses increments.
TEST_F(FileIoTest, LockHoldersOnManyThreadsNeverOverlap) {
  constexpr int k_threads = 4;
  constexpr int k_rounds = 100;
  const fs::path path = m_folder / "count.lock";
  const veska::testing::BusyCores busy;
  std::vector<std::future<bool>> workers;
  for (int t = 0; t < k_threads; ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
      for (int round = 0; round < k_rounds; ++round) {
        auto held = lock_file_exclusively(path);
        if (!held) return false;
        std::string text;
        if (read_bounded(*held, 32, text)) return false;
        const std::string next = std::to_string((text.empty() ? 0 : std::stoi(text)) + 1);
        if (held->rewind() || held->set_length(0) || held->write_all(next.data(), next.size())) return false;
      }
      return true;
    }));
  }
  for (auto& worker : workers) EXPECT_TRUE(wait_or_end(worker, 60s, "a holder did not get the lock"));
  EXPECT_EQ(contents(path), std::to_string(k_threads * k_rounds));
}

TEST_F(FileIoTest, SetModifiedNowAndPrivateFolders) {
  const fs::path path = m_folder / "cached";
  put(path, "x");
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
  ASSERT_FALSE(set_modified_now(path));
  const auto age = fs::file_time_type::clock::now() - fs::last_write_time(path);
  EXPECT_LT(std::chrono::abs(age), 1min);
  EXPECT_TRUE(set_modified_now(m_folder / "missing"));

  const fs::path nested = m_folder / "a" / "b" / "c";
  ASSERT_FALSE(create_private_folders(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_FALSE(create_private_folders(nested));
#if !defined(_WIN32)
  for (const fs::path& folder : {m_folder / "a", nested}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
#endif

  auto temporary = TempFile::create(m_folder, 6, ".ogg");
  ASSERT_TRUE(temporary.has_value());
  const std::u8string name = temporary->path().filename().u8string();
  EXPECT_EQ(name.size(), 14u);
  EXPECT_TRUE(name.starts_with(u8".tmp") && name.ends_with(u8".ogg"));
}

TEST_F(FileIoTest, AnOpenFolderReachesEntriesByTheirUtf8NamesAndLetsThemGoWhileOpen) {
  const std::string name = "\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C.json";  // "запись.json"
  put(m_folder / fs::path(std::u8string(name.begin(), name.end())), "record");
  fs::create_directory(m_folder / "sub");
  auto folder = OpenFolder::open(m_folder);
  ASSERT_TRUE(folder.has_value());
  std::set<std::string> names;
  auto listing = folder->names();
  while (const char* listed = listing.next()) names.insert(listed);
  EXPECT_EQ(names, (std::set<std::string>{name, "sub"}));

  auto file = folder->open_regular_file(name.c_str());
  ASSERT_TRUE(file.has_value());
  // A record being read may be removed by a trim meanwhile.
  EXPECT_FALSE(folder->remove_file(name.c_str()));
  std::string read;
  ASSERT_FALSE(read_bounded(*file, 100, read));
  EXPECT_EQ(read, "record");
  // Gone for good once closed (Windows may keep the name until then).
  ASSERT_FALSE(file->close());
  EXPECT_EQ(error_of(folder->open_regular_file(name.c_str())), std::errc::no_such_file_or_directory);
  EXPECT_EQ(error_of(folder->open_regular_file("sub")), std::errc::invalid_argument);
}

}  // namespace
}  // namespace veska::client_core::files
