// The restart's argument string: the Windows command-line escaping of each
// argument, and a script that takes everything from its environment.

#include "veska/windows_backend/restart_script.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veska::windows_backend {
namespace {

TEST(RestartScript, ArgumentStringEscapesAsTheWindowsCommandLineReadsIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  // Backslashes are doubled only where a quote follows, whether from the text or the closing one:
  // a\"b gets two for its backslash and one more for the quote, while C:\a\\b stays as it is. An
  // empty argument still gives a pair of quotes, so it is not lost.
  const Case cases[] = {
      {{}, ""},
      {{""}, R"("")"},
      {{"--hardware"}, R"("--hardware")"},
      {{"a b", "c"}, R"("a b" "c")"},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      {{R"(a\"b)"}, R"("a\\\"b")"},
      {{R"(C:\folder\)"}, R"("C:\folder\\")"},
      {{R"(C:\a\\b)"}, R"("C:\a\\b")"},
      {{R"(ends\\)"}, R"("ends\\\\")"},
      {{"it's"}, R"("it's")"},
      {{"$env:PATH", "`whoami`"}, R"("$env:PATH" "`whoami`")"},
      {{"two\nlines"}, "\"two\nlines\""},
      {{"Привет, мир"}, "\"Привет, мир\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restart_argument_string(c.arguments), c.expected) << c.expected;
  }
}

TEST(RestartScript, ScriptReadsOnlyItsThreeVariablesAndCarriesNoQuote) {
  const std::string script(k_restart_script);
  EXPECT_EQ(script.find('"'), std::string::npos) << "it must travel as one argument unchanged";
  for (const std::string_view variable :
       {k_restart_pid_variable, k_restart_executable_variable, k_restart_arguments_variable}) {
    // The search minds case, so a read written as $env: cannot satisfy the second check, which
    // looks for the capital Env: of the removal.
    EXPECT_NE(script.find("$env:" + std::string(variable)), std::string::npos) << variable;
    EXPECT_NE(script.find("Env:" + std::string(variable)), std::string::npos) << variable << " is removed";
  }
  // Starts just past the last read of the arguments variable, so no $env: may follow it.
  EXPECT_EQ(script.find("$env:", script.rfind("$env:QUIRN_RESTART_ARGUMENTS") + 1), std::string::npos)
      << "no other variable is read";
}

}  // namespace
}  // namespace veska::windows_backend
