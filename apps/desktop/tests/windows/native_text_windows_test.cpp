// Windows paths and arguments reach the interface as UTF-16: converted to
// UTF-8 whole (never through the ANSI code page), an unpaired surrogate as
// U+FFFD; the folder comparison key is made from that text.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "veska/desktop/native_text.hpp"
#include "veska/desktop/path_compare_key.hpp"

namespace veska::desktop {
namespace {

TEST(WindowsNativeText, ConvertsUtf16WholeAndReplacesUnpairedSurrogates) {
  const std::pair<std::wstring, std::string> cases[] = {
      {L"--server=https://veska.example", "--server=https://veska.example"},
      {L"C:\\Users\\Анна", "C:\\Users\\\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0"},
      // U+1F600 as a pair, and each half alone.
      {L"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z"},
      {L"a\xD83Dz", "a\xEF\xBF\xBDz"},
      {L"a\xDE00z", "a\xEF\xBF\xBDz"},
      {L"\xD83D", "\xEF\xBF\xBD"},
      {L"", ""},
  };
  for (const auto& [native, utf8] : cases) EXPECT_EQ(utf8_of_native(native), utf8);
}

TEST(WindowsNativeText, Utf8TextNamesTheUtf16Path) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"C:\\Users\\\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0", L"C:\\Users\\Анна"},
      {"a\xF0\x9F\x98\x80z", L"a\xD83D\xDE00z"},
      // An ill-formed byte, and a surrogate spelled in UTF-8, are U+FFFD.
      {"a\xFFz", L"a\xFFFDz"},
      {"a\xD0", L"a\xFFFD"},
      {"a\xED\xA0\xBDz", L"a\xFFFD\xFFFD\xFFFDz"},
      {"", L""},
  };
  for (const auto& [utf8, native] : cases) EXPECT_EQ(path_of_utf8(utf8).native(), native) << utf8;
  // Well-formed text comes back byte for byte.
  EXPECT_EQ(utf8_of_native(path_of_utf8(cases[0].first).native()), cases[0].first);
  // A listed name's text never throws, an unpaired surrogate in it included
  // (the standard library's narrow form does).
  EXPECT_EQ(utf8_of_native(std::filesystem::path(L"D:\\x\xD800.png").filename().native()), "x\xEF\xBF\xBD.png");
}

TEST(WindowsNativeText, FolderKeysComeFromTheUtf16Name) {
  EXPECT_EQ(path_compare_key(std::filesystem::path(L"C:\\Users\\Анна\\Downloads\\")),
            "c:\\users\\\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0\\downloads");
  EXPECT_EQ(path_compare_key(std::filesystem::path(L"D:\\Загрузки\xD800\\")),
            "d:\\\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8\xEF\xBF\xBD");
}

}  // namespace
}  // namespace veska::desktop
