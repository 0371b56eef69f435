// The Windows half of the file metadata: kinds, and the stamp read through a
// path and through an open descriptor alike, with the times Windows keeps.

#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "veska/client_core/files/file_metadata.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::client_core::files::file_metadata_windows_test {
namespace {

namespace fs = std::filesystem;

// seconds since 1970 (may be negative) and 100 ns steps as a FILETIME.
FILETIME file_time(std::int64_t seconds, std::uint32_t steps) {
  const auto ticks = static_cast<std::uint64_t>((seconds + 11644473600LL) * 10000000LL + steps);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool set_modified(const fs::path& file, const FILETIME& time) {
  HANDLE handle = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool set = ::SetFileTime(handle, nullptr, nullptr, &time) != 0;
  ::CloseHandle(handle);
  return set;
}

TEST(FileMetadataOnWindows, KindsAndOneStampThroughAPathAndAnOpenFile) {
  const fs::path folder = veska::testing::make_temp_folder("veska-metadata-");
  const fs::path file = folder / "file";
  std::ofstream(file) << "12345";
  fs::create_directory(folder / "dir");

  EXPECT_EQ(metadata_of_path(file).value().kind, EntryKind::Regular);
  EXPECT_EQ(metadata_of_path(folder / "dir").value().kind, EntryKind::Directory);
  EXPECT_FALSE(metadata_of_path(folder / "missing").has_value());
  // Windows' open folders keep paths, not descriptors.
  EXPECT_EQ(metadata_in_folder(0, "file").error(), std::make_error_code(std::errc::function_not_supported));

  ASSERT_TRUE(set_modified(file, file_time(1'700'000'000, 1'234'567)));
  const int descriptor = ::_wopen(file.c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(descriptor, 0);
  const auto by_file = metadata_of_file(descriptor);
  ::_close(descriptor);
  const auto by_path = metadata_of_path(file);
  ASSERT_TRUE(by_file.has_value());
  ASSERT_TRUE(by_path.has_value());
  EXPECT_EQ(by_file->stamp, by_path->stamp);
  EXPECT_EQ(by_path->stamp.size, 5U);
  EXPECT_EQ(by_path->stamp.modified, (EpochTime{1'700'000'000, 123'456'700}));
  EXPECT_NE(by_path->stamp.created, (EpochTime{0, 0}));
  EXPECT_FALSE(metadata_of_file(-1).has_value());

  // A time before 1970 cannot be recorded: the metadata is refused.
  ASSERT_TRUE(set_modified(file, file_time(-5, 0)));
  EXPECT_EQ(metadata_of_path(file).error(), std::make_error_code(std::errc::value_too_large));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace veska::client_core::files::file_metadata_windows_test
