/*
 * Feeds one mixed list to file_paths_of_uri_list and expects two paths back, in list order: the
 * comment, web link, foreign host, cut-off escape and encoded NUL all drop out.
 */
#include <gtest/gtest.h>

#include "x11_clipboard.hpp"

namespace veska::linux_backend {
namespace {

TEST(UriList, TakesLocalFileUrisOnlyPercentDecoded) {
  std::string list =
      "# copied files\r\n"
      "file:///home/anna/%D0%9E%D1%82%D1%87%D1%91%D1%82%202024.pdf\r\n"
      "file://localhost/tmp/a.txt\n"
      "https://example.org/file.txt\n"
      "file://otherhost/share/b.txt\n"
      "file:///tmp/bad%2\n"
      "file:///tmp/nul%00byte\n";
  EXPECT_EQ(file_paths_of_uri_list(list),
            (std::vector<std::string>{"/home/anna/Отчёт 2024.pdf", "/tmp/a.txt"}));
}

}  // namespace
}  // namespace veska::linux_backend
