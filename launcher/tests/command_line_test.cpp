/*
 * Checks how a program path and its arguments become one Windows command line, comparing whole
 * lines.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/launcher/process.hpp"

namespace veska::launcher {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhereTheStandardParserNeedsIt) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::wstring line;
  };
  const Case cases[] = {
      {{}, LR"(C:\a\b.exe)"},
      {{L"--veska-updated", L"--autostart"}, LR"(C:\a\b.exe --veska-updated --autostart)"},
      {{L"with space"}, LR"(C:\a\b.exe "with space")"},
      {{L""}, LR"(C:\a\b.exe "")"},
      {{LR"(say "hi")"}, LR"(C:\a\b.exe "say \"hi\"")"},
      {{LR"(C:\dir\)"}, LR"(C:\a\b.exe C:\dir\)"},
      {{LR"(C:\my dir\)"}, LR"(C:\a\b.exe "C:\my dir\\")"},
      {{LR"(a\"b)"}, LR"(C:\a\b.exe "a\\\"b")"},
      {{L"tab\there"}, L"C:\\a\\b.exe \"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line(LR"(C:\a\b.exe)", c.arguments), c.line);
  EXPECT_EQ(windows_command_line(LR"(C:\Program Files\V\Veska.exe)", {}), LR"("C:\Program Files\V\Veska.exe")");
}

}  // namespace
}  // namespace veska::launcher
