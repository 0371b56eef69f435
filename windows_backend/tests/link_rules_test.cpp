#include <gtest/gtest.h>

#include "veska/windows_backend/shell_services.hpp"

namespace veska::windows_backend {
namespace {

// The shell runs whatever it is handed (a program, a file, any registered
// protocol): only web links may reach it from a link in a message.
TEST(WebLink, OnlyHttpAndHttpsWithoutControlCharactersPass) {
  struct Case {
    const char* url;
    bool passes;
  };
  for (const Case& c : {Case{"https://veska.example/a?b=1#c", true}, Case{"HTTP://veska.example", true},
                        Case{"http:veska.example", false}, Case{"file:///C:/Windows/System32/calc.exe", false},
                        Case{"C:\\Windows\\System32\\calc.exe", false}, Case{"calc", false},
                        Case{"ms-settings:notifications", false}, Case{"javascript:alert(1)", false},
                        Case{"mailto:a@veska.example", false}, Case{"https://veska.example/\r\nx", false},
                        Case{"https://veska.example/\x7f", false}, Case{"", false}}) {
    EXPECT_EQ(is_web_link(c.url), c.passes) << c.url;
  }
}

}  // namespace
}  // namespace veska::windows_backend
