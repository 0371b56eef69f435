#include "veska/windows_backend/restart_script.hpp"

#include <cstddef>

namespace veska::windows_backend {

std::string quote_command_line_argument(std::string_view argument) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The run and the quote: 2n + 1 backslashes, then the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote a run must be doubled, or it would escape it.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string restart_argument_string(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& argument : arguments) {
    if (&argument != &arguments.front()) out.push_back(' ');
    out += quote_command_line_argument(argument);
  }
  return out;
}

}  // namespace veska::windows_backend
