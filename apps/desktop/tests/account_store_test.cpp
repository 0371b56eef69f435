#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "account_files_support.hpp"
#include "records_support.hpp"
#include "veska/client_core/files/temp_file.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/desktop/chat_preview/installation.hpp"

namespace veska::desktop {
namespace {

namespace fs = std::filesystem;
using testing::scramble_protection;
using testing::scrambled;

// Replaces the whole file, in binary so no byte is translated. It neither creates folders nor
// reports a failure, so the parent folder has to exist.
void write_raw(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The mask drops the file type bits and keeps the permissions. If stat fails, the test is marked
// failed and the zeroed status gives mode 0.
unsigned mode_of(const fs::path& path) {
  struct stat status{};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777U;
}

struct AccountStoreTest : ::testing::Test {
  void SetUp() override {
    // This object is shared between tests, so faults set by one would reach the next. Its call
    // counter is not reset here, which is why the tests compare differences.
    auto& protection = scramble_protection();
    protection.protect_fault = 0;
    protection.unprotect_fault = 0;
  }
  testing::TemporaryFolder temp;
  // Declared after temp because its initializer uses it. Neither "accounts" nor "k" exists yet
  // when a test starts.
  fs::path file = temp.path() / "accounts" / "k" / "mail-x.v1";
};

TEST_F(AccountStoreTest, SizeLimitsAtTheirEdges) {
  constexpr std::size_t disk = AccountFiles::k_disk_limit;
  constexpr std::size_t text = AccountFiles::k_text_limit;
  // The literal numbers pin the limits themselves, so changing a constant fails here. The disk
  // limit is the text limit plus 65'536 bytes.
  ASSERT_EQ(disk, 8'454'144U);
  ASSERT_EQ(text, 8'388'608U);
  const std::string empty_box = R"({"queue":[],"pages":[],"cleared":[]})";
  // Trailing spaces leave the JSON document valid, so only its size changes between cases. The
  // size must not be below that of empty_box, or the unsigned subtraction wraps around.
  auto padded = [&](std::size_t size) { return empty_box + std::string(size - empty_box.size(), ' '); };
  fs::create_directories(file.parent_path());
  struct Case {
    const char* name;
    std::string on_disk;
    std::string error;  // empty: reads
    bool worker_called;
  };
  const Case cases[] = {
      // Over the disk limit the worker is never asked; at it, it is (and the
      // plaintext is then over the text limit).
      {"disk limit", std::string(disk, 'x'), unprotect_error_text(static_cast<std::int32_t>(0x80090005U)), true},
      {"disk limit + 1", std::string(disk + 1, 'x'), "Сохранённые данные превышают лимит", false},
      {"text limit", scrambled(padded(text)), "", true},
      {"text limit + 1", scrambled(padded(text + 1)), "Превышен лимит локальных данных", true},
  };
  for (const auto& c : cases) {
    write_raw(file, c.on_disk);
    // The difference in calls shows whether a file was refused by its size alone or only after it
    // had been unprotected.
    const int before = scramble_protection().calls;
    auto read = AccountFiles::read_mailbox(file);
    EXPECT_EQ(scramble_protection().calls - before, c.worker_called ? 1 : 0) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  // Writing: the text limit itself is written, one byte more is refused
  // before the worker is asked.
  EXPECT_TRUE(AccountFiles::write_protected(file, padded(text)).has_value());
  const int before = scramble_protection().calls;
  auto refused = AccountFiles::write_protected(file, padded(text + 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Локальное хранилище заполнено");
  EXPECT_EQ(scramble_protection().calls, before);
  // The protected form is 4 bytes longer than its plaintext, so the accepted write leaves
  // 8'388'612 bytes. The same size after the refused write shows that the file was not touched.
  EXPECT_EQ(read_raw(file).size(), text + 4);
}

// A mailbox may omit fields, carry unknown ones or be a shorter array, but a queue of the wrong
// type or an array of four is refused. Whitespace around a document is fine; anything else after
// it is not.
TEST_F(AccountStoreTest, PlaintextThatIsNoSingleDocumentIsAFormatError) {
  fs::create_directories(file.parent_path());
  struct Case {
    const char* plain;
    bool reads;
    bool document = true;  // false: no record of any type reads from it
  };
  const Case cases[] = {
      {"", false, false},    {" \t\r\n", false, false}, {"{} x", false, false}, {"{}}", false, false},
      {"[[],[],[],[]]", false}, {"{\"queue\":{}}", false}, {"\t{}\r\n", true},        {"[[]]", true},
      {"{\"other\":1}", true},
  };
  for (const auto& c : cases) {
    write_raw(file, scrambled(c.plain));
    auto read = AccountFiles::read_mailbox(file);
    EXPECT_EQ(read.has_value(), c.reads) << '"' << c.plain << '"';
    // The second condition keeps error() from being used when a read unexpectedly succeeds, which
    // the check above has already reported.
    if (!c.reads && !read) {
      EXPECT_EQ(read.error().message, "Не удалось прочитать формат локального файла");
    }
    if (!c.document) {
      EXPECT_FALSE(AccountFiles::read_preferences(file).has_value()) << c.plain;
    }
  }
}

TEST_F(AccountStoreTest, MissingFilesGiveTheDefaultsAndTheFirstLockMakesThePrivateFolder) {
  EXPECT_EQ(AccountFiles::read_preferences(file).value(), Preferences{});
  EXPECT_EQ(AccountFiles::read_mailbox(file).value(), Mailbox{});
  // Reading a missing file has no side effect: the folder appears only with the lock below.
  EXPECT_FALSE(fs::exists(file.parent_path()));
  {
    auto lock = AccountFiles::lock_dir(file);
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
    EXPECT_EQ(lock->length().value(), 0U);
  }
  // Both levels the lock had to create are private, not just the innermost folder.
  EXPECT_EQ(mode_of(temp.path() / "accounts"), 0700U);
  EXPECT_EQ(mode_of(file.parent_path()), 0700U);
  EXPECT_EQ(mode_of(temp.path() / "accounts" / "k" / "mail-x.lock"), 0600U);
  // Taking the lock creates the lock file beside the account file, not the account file itself.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(AccountStoreTest, WrittenFilesHoldOnlyProtectedBytesAndReadBack) {
  Preferences preferences;
  preferences.recent_emoji = {"🙂"};
  preferences.audio_input_device = "Микрофон";
  // Called for the folder it makes. The returned lock is a temporary and is gone by the end of the
  // statement, so it is not held during the write.
  ASSERT_TRUE(AccountFiles::lock_dir(file).has_value());
  ASSERT_TRUE(AccountFiles::write_protected(file, preferences.serialize()).has_value());
  // Comparing the whole content rules out any plaintext or header stored next to the protected
  // bytes.
  EXPECT_EQ(read_raw(file), scrambled(preferences.serialize()));
  EXPECT_EQ(mode_of(file), 0600U);
  EXPECT_EQ(AccountFiles::read_preferences(file).value(), preferences);
  // rfind with position 0 can only match at the start, so this checks that no name begins with
  // ".tmp".
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    EXPECT_NE(entry.path().filename().string().rfind(".tmp", 0), 0U) << entry.path();
}

TEST_F(AccountStoreTest, EveryReplacementFlushesItsFolderAfterTheRename) {
  // The account file (outbox and preferences write through it) and the
  // last origin: each replacement is one more folder flush.
  ASSERT_TRUE(AccountFiles::lock_dir(file).has_value());
  // The counter keeps running across writes, so the checks count from this value: one replacement
  // makes it before + 1, the next before + 2.
  const std::uint64_t before = client_core::files::folder_syncs_done();
  ASSERT_TRUE(AccountFiles::write_protected(file, Preferences{}.serialize()).has_value());
  EXPECT_EQ(client_core::files::folder_syncs_done(), before + 1);
  // The result is an error value: false means the origin was written, just as true below means the
  // flush failed.
  EXPECT_FALSE(chat_preview::write_last_origin(temp.path(), "https://veska.example/"));
  EXPECT_EQ(client_core::files::folder_syncs_done(), before + 2);
  // A folder that cannot be flushed is an error of its own.
  EXPECT_TRUE(client_core::files::sync_folder(temp.path() / "missing"));
}

TEST_F(AccountStoreTest, AFailedMoveKeepsTheTargetAndLeavesNoTemporaryFile) {
  // A non-empty folder stands where the file should go, so the final rename cannot succeed
  // although the steps before it can.
  fs::create_directories(file / "inside");
  auto written = AccountFiles::write_protected(file, "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  // The target is the only entry allowed in the folder, so a leftover temporary file under any
  // name fails the test.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) EXPECT_EQ(entry.path(), file);
}

TEST_F(AccountStoreTest, WorkerFailuresCarryTheirCodeInEightDigits) {
  fs::create_directories(file.parent_path());
  write_raw(file, scrambled("{}"));
  // The codes are signed 32-bit values, so constants with the top bit set need the cast.
  scramble_protection().unprotect_fault = static_cast<std::int32_t>(0x8000FFFFU);
  EXPECT_EQ(AccountFiles::read_mailbox(file).error().message,
            unprotect_error_text(static_cast<std::int32_t>(0x8000FFFFU)));
  scramble_protection().protect_fault = static_cast<std::int32_t>(0x80090016U);
  EXPECT_EQ(AccountFiles::write_protected(file, "{}").error().message,
            protect_error_text(static_cast<std::int32_t>(0x80090016U)));
  // The failed write came after a good file was in place, and that file keeps its bytes.
  EXPECT_EQ(read_raw(file), scrambled("{}"));
#if defined(_WIN32)
  // Small codes show the padding: 0x1A is printed as 0000001A, in upper case. Only the wording
  // differs between platforms.
  EXPECT_EQ(protect_error_text(0), "Не удалось защитить данные Windows (00000000)");
  EXPECT_EQ(unprotect_error_text(0x1A), "Не удалось открыть данные Windows (0000001A)");
#else
  EXPECT_EQ(protect_error_text(0), "Не удалось защитить данные (00000000)");
  EXPECT_EQ(unprotect_error_text(0x1A), "Не удалось открыть данные (0000001A)");
#endif
}

// The lock name replaces the ".v1" ending; a session file has no extension, so ".lock" is simply
// added.
TEST_F(AccountStoreTest, LockFileNames) {
  const struct {
    const char* path;
    const char* lock;
  } cases[] = {
      {"/a/prefs-x.v1", "/a/prefs-x.lock"},
      {"/a/mail-s-a.v1", "/a/mail-s-a.lock"},
      {"/a/00000000-0000-4000-8000-00000000000a", "/a/00000000-0000-4000-8000-00000000000a.lock"},
  };
  for (const auto& c : cases) EXPECT_EQ(AccountFiles::lock_path(c.path), fs::path(c.lock));
  // Preferences are named by the first id alone, so they do not depend on the second. The mailbox
  // name uses both, second id first, and the session file is the bare second id.
  AccountFilesScope scope{temp.path(), testing::uuid(testing::k_a), testing::uuid(testing::k_b)};
  EXPECT_EQ(AccountFiles::preferences_path(scope), temp.path() / ("prefs-" + testing::k_a + ".v1"));
  EXPECT_EQ(AccountFiles::mailbox_path(scope), temp.path() / ("mail-" + testing::k_b + "-" + testing::k_a + ".v1"));
  EXPECT_EQ(AccountFiles::session_path(scope), temp.path() / testing::k_b);
}

}  // namespace
}  // namespace veska::desktop
