/*
 * Exercises the metadata lookups by path, by open descriptor and by name inside an open folder,
 * and the folder type that lists, removes and opens its entries, all against real files. Each test
 * fills its own temporary folder, which is deleted with the Folder object, so no test sees
 * another's files. Expected values come from the system itself: utimensat sets the times and stat
 * reads the inode and change time, and the lookups have to agree with them.
 */
#include "veska/client_core/files/file_metadata.hpp"
#include "veska/client_core/files/open_folder.hpp"
#include "veska/testing/temp_folder.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veska::client_core::files::file_metadata_test {
namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() : path(veska::testing::make_temp_folder("veska-metadata-")) {}
  ~Folder() {
    // The error_code overload keeps a failed removal from throwing. Destructors are noexcept by
    // default, so an exception here would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  /// "file" (5 bytes), "dir", "link" (to "file") and "fifo".
  bool fill_with_each_kind() const {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the 5 bytes are in the file before the next step runs.
    std::ofstream(path / "file") << "12345";
    fs::create_directory(path / "dir");
    fs::create_symlink(path / "file", path / "link");
    // Only a failed FIFO comes back as false; the two filesystem calls above throw instead.
    return ::mkfifo((path / "fifo").c_str(), 0600) == 0;
  }
  fs::path path;
};

TEST(FileMetadataTest, KindsAreSeenWithoutFollowingALink) {
  Folder folder;
  ASSERT_TRUE(folder.fill_with_each_kind());
  // A lookup that followed links would report "link" as Regular, since its target is the regular
  // "file". The FIFO stands for an entry that is neither file, folder nor link.
  const std::pair<const char*, EntryKind> cases[] = {
      {"file", EntryKind::Regular}, {"dir", EntryKind::Directory}, {"link", EntryKind::Link}, {"fifo", EntryKind::Other}};
  for (const auto& [name, kind] : cases) {
    const auto metadata = metadata_of_path(folder.path / name);
    ASSERT_TRUE(metadata.has_value()) << name;
    EXPECT_EQ(metadata->kind, kind) << name;
  }
  EXPECT_FALSE(metadata_of_path(folder.path / "missing").has_value());
}

TEST(FileMetadataTest, APathAndItsOpenFileGiveOneStampThatFollowsTheTimes) {
  Folder folder;
  const fs::path file = folder.path / "file";
  std::ofstream(file) << "12345";
  // utimensat takes the access time first and the modification time second. The two differ widely,
  // so a lookup that mixed them up would fail the check on `modified` below.
  const struct timespec times[2] = {{1'000'000, 100}, {1'700'000'000, 123'456'700}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  // The descriptor is closed before this result is checked, because a failed ASSERT returns from
  // the test at once and would leave it open.
  const auto by_file = metadata_of_file(descriptor);
  ::close(descriptor);
  const auto by_path = metadata_of_path(file);
  ASSERT_TRUE(by_file.has_value());
  ASSERT_TRUE(by_path.has_value());
  EXPECT_EQ(by_file->stamp, by_path->stamp);
  EXPECT_EQ(by_path->stamp.size, 5U);
  EXPECT_EQ(by_path->stamp.modified, (EpochTime{1'700'000'000, 123'456'700}));
  // A time before 1970 cannot be recorded: the metadata is refused.
  const struct timespec early[2] = {{0, 0}, {-5, 0}};
  // The access time lies exactly on the epoch and only the modification time, 5 seconds before it,
  // is out of range.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), early, 0), 0);
  EXPECT_FALSE(metadata_of_path(file).has_value());
}

TEST(FileMetadataTest, TheIdentityIsTheInodeAndChangeTimeAndAReplacementHasAnother) {
  Folder folder;
  const fs::path file = folder.path / "file";
  std::ofstream(file) << "12345";
  const int descriptor = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const auto first = metadata_of_path(file);
  const auto by_name = metadata_in_folder(descriptor, "file");
  ::close(descriptor);
  ASSERT_TRUE(first && first->identity && by_name && by_name->identity);
  EXPECT_EQ(*by_name->identity, *first->identity);
  // A separate stat call supplies the expected inode and change time, so the two lookups are not
  // merely compared with each other.
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(first->identity->inode, status.st_ino);
  EXPECT_EQ(first->identity->changed_secs, status.st_ctim.tv_sec);
  // A file of the same size and times renamed over it is another file.
  std::ofstream(folder.path / "other") << "54321";
  const struct timespec times[2] = {{1'000, 0}, {1'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder.path / "other").c_str(), times, 0), 0);
  // Read again instead of reusing `first`: setting the times gave the file a new modification time
  // and also moved its change time.
  const auto before = metadata_of_path(file);
  ASSERT_TRUE(before && before->identity);
  // Both files exist at once up to this call, so their inode numbers must differ. Deleting and
  // recreating the name could hand out the same number again and make the last check unreliable.
  fs::rename(folder.path / "other", file);
  const auto replaced = metadata_of_path(file);
  ASSERT_TRUE(before && replaced && replaced->identity);
  EXPECT_EQ(replaced->stamp.modified, before->stamp.modified);
  EXPECT_NE(replaced->identity->inode, before->identity->inode);
}

TEST(OpenFolderTest, ListingsStartOverAndEntriesAreReachedByName) {
  Folder folder;
  ASSERT_TRUE(folder.fill_with_each_kind());
  auto opened = OpenFolder::open(folder.path);
  ASSERT_TRUE(opened.has_value());
  // Each call asks for a new listing, so repeated calls show that a listing starts from the
  // beginning. The names are sorted because a directory gives them in no fixed order.
  const auto listed = [&] {
    std::vector<std::string> names;
    auto listing = opened->names();
    while (const char* name = listing.next()) names.emplace_back(name);
    std::ranges::sort(names);
    return names;
  };
  const std::vector<std::string> all = {"dir", "fifo", "file", "link"};
  EXPECT_EQ(listed(), all);
  // A listing under way keeps its place while another one and lookups by
  // name run: it still gives every name once.
  auto under_way = opened->names();
  // Takes one of the four names before the interruptions, leaving three for the loop below. A
  // shared position would lose or repeat names, and the final comparison would show it.
  std::vector<std::string> names{under_way.next()};
  EXPECT_EQ(listed(), all);
  const auto link = opened->metadata("link");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->kind, EntryKind::Link);
  while (const char* name = under_way.next()) names.emplace_back(name);
  std::ranges::sort(names);
  EXPECT_EQ(names, all);
  // Removing takes a link itself, never its target, and refuses a folder.
  EXPECT_EQ(opened->remove_file("dir"), std::make_error_code(std::errc::is_a_directory));
  EXPECT_EQ(opened->remove_file("link"), std::error_code{});
  EXPECT_TRUE(fs::exists(folder.path / "file"));
  // Besides the missing link, this shows that the refused "dir" is still there.
  EXPECT_EQ(listed(), (std::vector<std::string>{"dir", "fifo", "file"}));
  EXPECT_FALSE(OpenFolder::open(folder.path / "file").has_value());
  EXPECT_FALSE(OpenFolder::open(folder.path / "missing").has_value());
}

TEST(OpenFolderTest, OnlyRegularFilesOpenByNameAndNothingWaits) {
  Folder folder;
  ASSERT_TRUE(folder.fill_with_each_kind());
  auto opened = OpenFolder::open(folder.path);
  ASSERT_TRUE(opened.has_value());
  // An errc of zero marks the one entry that must open. "link" is refused even though its target
  // would open under its own name.
  const std::pair<const char*, std::errc> cases[] = {
      {"file", std::errc{}},
      {"dir", std::errc::invalid_argument},
      {"link", std::errc::too_many_symbolic_link_levels},
      // A FIFO without a writer is refused at once, never waited on.
      {"fifo", std::errc::invalid_argument},
      {"missing", std::errc::no_such_file_or_directory},
  };
  for (const auto& [name, error] : cases) {
    auto file = opened->open_regular_file(name);
    // With its metadata: the same refusals, and the metadata of the file
    // opened is what a look by name gives while nothing changed.
    auto with_metadata = opened->open_regular_file_with_metadata(name);
    ASSERT_EQ(file.has_value(), error == std::errc{}) << name;
    ASSERT_EQ(with_metadata.has_value(), error == std::errc{}) << name;
    // A refused entry has no file to read, so the loop goes on once both calls have given the same
    // error.
    if (!file) {
      EXPECT_EQ(file.error(), std::make_error_code(error)) << name;
      EXPECT_EQ(with_metadata.error(), std::make_error_code(error)) << name;
      continue;
    }
    const auto by_name = opened->metadata(name);
    ASSERT_TRUE(by_name && by_name->identity && with_metadata->metadata.identity) << name;
    EXPECT_EQ(with_metadata->metadata.kind, EntryKind::Regular);
    EXPECT_EQ(with_metadata->metadata.stamp, by_name->stamp);
    EXPECT_EQ(*with_metadata->metadata.identity, *by_name->identity);
    // The buffer is larger than the 5 bytes in the file, so a read that returned too much would
    // show up instead of being cut to the expected length.
    std::array<char, 8> bytes{};
    const auto got = file->read_some(bytes.data(), bytes.size());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(bytes.data(), *got), "12345");
  }
}

}  // namespace
}  // namespace veska::client_core::files::file_metadata_test
